"""Calls the shared library's exports exactly as an FFI host does."""
import ctypes
import os
import subprocess
import sys
import tempfile
import unittest

LIB_PATH = sys.argv.pop(1) if len(sys.argv) > 1 else os.environ.get("QORIM_LIB", "libqorim.so")

PLAIN_EXPORTS = [
    "apii_init_ocr_pattern", "apii_DoOCRImage", "apii_dispose_ocr_pattern",
    "init_pattern_path", "init_charbits_path", "init_lpr_temp_path",
    "flutter_async_ios_ShowImageInList1", "middleware_ImageFunc_ShowImageInList",
    "qorim_set_log_sink",
]


class QorimResult(ctypes.Structure):
    _fields_ = [("text", ctypes.c_char * 16), ("textSize", ctypes.c_int16),
                ("charHeight", ctypes.c_int16), ("division", ctypes.c_int16),
                ("value", ctypes.c_float), ("valid", ctypes.c_int32)]


RESULT_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_ssize_t, ctypes.POINTER(QorimResult),
                                   ctypes.c_float, ctypes.c_float, ctypes.c_ssize_t)
LOG_SINK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p)


def load():
    lib = ctypes.CDLL(LIB_PATH)
    lib.apii_init_ocr_pattern.argtypes = [ctypes.c_char_p]
    lib.apii_init_ocr_pattern.restype = ctypes.c_char_p
    lib.apii_DoOCRImage.argtypes = [ctypes.c_void_p] + [ctypes.c_int32] * 8 + [
        RESULT_CALLBACK, ctypes.c_ssize_t]
    lib.apii_DoOCRImage.restype = None
    lib.apii_dispose_ocr_pattern.argtypes = []
    for name in ("init_pattern_path", "init_charbits_path", "init_lpr_temp_path"):
        getattr(lib, name).argtypes = [ctypes.c_char_p]
    lib.qorim_set_log_sink.argtypes = [LOG_SINK, ctypes.c_void_p]
    return lib


class HostTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()
        cls.lines = []
        cls.sink = LOG_SINK(lambda ctx, prio, tag, line: cls.lines.append(
            (prio, tag.decode(), line.decode())))
        cls.lib.qorim_set_log_sink(cls.sink, None)
        cls.calls = []
        cls.callback = RESULT_CALLBACK(
            lambda user, result, avg, height, image: cls.calls.append(
                (user, result.contents.text, avg, height, image)))

    def setUp(self):
        del self.lines[:]
        del self.calls[:]

    def frame(self, width, height, rowBytes=None):
        rowBytes = rowBytes or width * 4
        return ctypes.create_string_buffer(b"\x80" * (rowBytes * height)), rowBytes

    def test_plain_exports_are_visible_by_name(self):
        out = subprocess.run(["nm", "-D", "--defined-only", LIB_PATH], capture_output=True,
                             text=True, check=True).stdout
        names = {line.split()[-1] for line in out.splitlines() if line.strip()}
        for name in PLAIN_EXPORTS:
            self.assertIn(name, names)
        # Internals stay hidden: no unmangled engine names leak out.
        self.assertNotIn("LogD", names)
        self.assertNotIn("globals", names)

    def test_init_with_missing_package_returns_null(self):
        self.assertIsNone(self.lib.apii_init_ocr_pattern(b"/nonexistent/package.bin"))
        self.assertIsNone(self.lib.apii_init_ocr_pattern(b"x" * 300))

    def test_bad_frames_are_refused_without_callback(self):
        buf, row = self.frame(32, 16)
        cases = [
            (None, row, 32, 16, 0, 0, 32, 16),          # null frame
            (buf, 127, 32, 16, 0, 0, 32, 16),           # rows shorter than the pixels
            (buf, row, 32, 16, 0, 0, 0, 0),             # empty rectangle
            (buf, row, 32, 16, 40, 0, 8, 8),            # wholly outside
            (buf, row, -32, 16, 0, 0, 8, 8),            # negative width
        ]
        for args in cases:
            del self.lines[:]
            self.lib.apii_DoOCRImage(*args, 9, self.callback, 0)
            self.assertEqual(self.calls, [], args)
            self.assertTrue(self.lines, "refusal must be logged: %r" % (args[1:],))
        self.lib.apii_DoOCRImage(buf, row, 32, 16, 0, 0, 32, 16, 9,
                                 ctypes.cast(None, RESULT_CALLBACK), 0)
        self.assertEqual(self.calls, [])

    def test_frame_without_package_gives_no_callback(self):
        buf, row = self.frame(64, 48, 64 * 4 + 32)
        self.lib.apii_DoOCRImage(buf, row, 64, 48, 0, 0, 64, 48, 9, self.callback, 12345)
        self.assertEqual(self.calls, [])
        self.assertIn((3, "qorim", "(font_learnedPattern == 0) error"), self.lines)

    def test_package_loads_disposes_and_loads_again(self):
        package = os.path.join(os.path.dirname(__file__), "..", "..", "data", "patterns",
                               "plates.pkg")
        if not os.path.exists(package):
            self.skipTest("no default package at " + package)
        for _ in range(2):
            self.assertIsNotNone(self.lib.apii_init_ocr_pattern(package.encode()))
            buf, row = self.frame(160, 120)
            # With a package the frame is segmented; a flat frame holds no plate.
            self.lib.apii_DoOCRImage(buf, row, 160, 120, -20, -20, 400, 400, 9, self.callback, 7)
            self.assertEqual(self.calls, [])
            self.lib.apii_dispose_ocr_pattern()
        self.lib.apii_dispose_ocr_pattern()  # twice is harmless

    def test_path_setters_refuse_long_paths(self):
        with tempfile.TemporaryDirectory() as d:
            self.lib.init_charbits_path(d.encode())
            self.lib.init_lpr_temp_path(d.encode())
            del self.lines[:]
            self.lib.init_pattern_path(b"p" * 300)
            self.assertTrue(any("300" in line for _, _, line in self.lines))


if __name__ == "__main__":
    unittest.main(verbosity=2)
