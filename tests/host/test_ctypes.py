"""Calls the shared library's exports exactly as an FFI host does."""
import ctypes
import os
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import zlib

LIB_PATH = sys.argv.pop(1) if len(sys.argv) > 1 else os.environ.get("QORIM_LIB", "libqorim.so")
# The qorim command, which draws the frames with plates; optional.
QORIM_CMD = sys.argv.pop(1) if len(sys.argv) > 1 else os.environ.get("QORIM_CMD", "")

PLAIN_EXPORTS = [
    "apii_init_ocr_pattern", "apii_DoOCRImage", "apii_dispose_ocr_pattern",
    "init_pattern_path", "init_charbits_path", "init_lpr_temp_path",
    "flutter_async_ios_ShowImageInList1", "middleware_ImageFunc_ShowImageInList",
    "qorim_set_log_sink", "qorim_set_motion_areas", "qorim_set_learn_flag",
    "NewLearningLevel", "DeleteLearningLevel", "NewLearningSelector", "DeleteLearningSelector",
    "GetLearningResults", "GetRectLists", "GetRectListItemsByIndex", "GetRectListItemsByGInfoID",
    "GetBitsBlock", "SelectByToggle", "CutByClip", "ParseTraceStroke", "FreeBitmapBits",
    "SendBitmap2Save", "SaveBitmapDotMatrix", "MyTerminal", "CheckBitmap", "CheckBitmapCatched",
    "GetPlatform", "GetImageID", "GetImageTimeStamp", "qorim_set_handoff_hook",
    "qorim_set_adaptive_size", "qorim_set_second_reader", "qorim_still_default_options", "qorim_read_still", "qorim_still_plate_count",
    "qorim_still_plate", "qorim_still_times", "qorim_free_still",
]


class QorimResult(ctypes.Structure):
    _fields_ = [("text", ctypes.c_char * 16), ("textSize", ctypes.c_int16),
                ("charHeight", ctypes.c_int16), ("division", ctypes.c_int16),
                ("value", ctypes.c_float), ("valid", ctypes.c_int32)]


RESULT_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_ssize_t, ctypes.POINTER(QorimResult),
                                   ctypes.c_float, ctypes.c_float, ctypes.c_ssize_t)
LOG_SINK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p)


class IntRect(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int32), ("y", ctypes.c_int32), ("width", ctypes.c_int32),
                ("height", ctypes.c_int32)]


class QorimPhotoBits(ctypes.Structure):
    _fields_ = [("bits", ctypes.c_void_p), ("rowBytes", ctypes.c_int32), ("width", ctypes.c_int32),
                ("height", ctypes.c_int32), ("ownsBits", ctypes.c_uint8), ("retainCount", ctypes.c_int32)]


def read_png_bgra(path):
    """Width, height and b, g, r, a rows of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat = 8, b""
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", chunk[:10])
        elif kind == b"IDAT":
            idat += chunk
    assert depth == 8 and colour in (2, 6), (depth, colour)
    channels = 3 if colour == 2 else 4
    raw, stride = zlib.decompress(idat), width * channels
    out, prev, i = bytearray(), bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - channels] if x >= channels else 0
            b, c = prev[x], prev[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        for x in range(width):
            px = line[x * channels:x * channels + channels]
            out += bytes((px[2], px[1], px[0], 255))
        prev = line
    return width, height, bytes(out)


class QorimBitmap(ctypes.Structure):
    _fields_ = [("bits", ctypes.c_void_p), ("rowBytes", ctypes.c_int32), ("width", ctypes.c_int32),
                ("height", ctypes.c_int32), ("ownsBits", ctypes.c_uint8)]


class QorimScore(ctypes.Structure):
    _fields_ = [("value", ctypes.c_float), ("valid", ctypes.c_int32), ("fussy", ctypes.c_uint8),
                ("weakCount", ctypes.c_uint8)]


class QorimHandoffRecord(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_char * 32), ("image", QorimBitmap), ("fileName", ctypes.c_char * 64),
                ("text", ctypes.c_char * 128), ("division", ctypes.c_int32),
                ("charHeight", ctypes.c_int32), ("score", QorimScore), ("message", ctypes.c_char_p),
                ("photoId", ctypes.c_char * 64), ("ordinalText", ctypes.c_char * 32),
                ("lprFile", ctypes.c_char * 300), ("photoFile", ctypes.c_char * 300)]


HANDOFF_HOOK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(QorimHandoffRecord))


class QorimPoint(ctypes.Structure):
    _fields_ = [("x", ctypes.c_float), ("y", ctypes.c_float)]


class QorimCandidate(ctypes.Structure):
    _fields_ = [("text", ctypes.c_char * 16), ("confidence", ctypes.c_int32), ("averageScore", ctypes.c_float),
                ("scoreSum", ctypes.c_float), ("readings", ctypes.c_int32), ("divisions", ctypes.c_int32),
                ("plateShape", ctypes.c_uint8)]


class QorimPlate(ctypes.Structure):
    _fields_ = [("text", ctypes.c_char * 16), ("confidence", ctypes.c_int32), ("corners", QorimPoint * 4),
                ("located", ctypes.c_uint8), ("charHeight", ctypes.c_float), ("division", ctypes.c_int32),
                ("candidateCount", ctypes.c_int32), ("candidates", ctypes.POINTER(QorimCandidate)),
                ("image", QorimBitmap)]


class QorimStillOptions(ctypes.Structure):
    _fields_ = [("structSize", ctypes.c_int32), ("adaptiveSize", ctypes.c_int32),
                ("maxCandidates", ctypes.c_int32), ("threads", ctypes.c_int32), ("minDiagonal", ctypes.c_int32),
                ("minConfidence", ctypes.c_int32)]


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
    lib.qorim_set_motion_areas.argtypes = [ctypes.c_int32]
    lib.qorim_set_motion_areas.restype = None
    lib.qorim_still_default_options.argtypes = [ctypes.POINTER(QorimStillOptions), ctypes.c_int32]
    lib.qorim_read_still.argtypes = [ctypes.c_void_p] + [ctypes.c_int32] * 7 + [
        ctypes.POINTER(QorimStillOptions), ctypes.POINTER(ctypes.c_void_p)]
    lib.qorim_read_still.restype = ctypes.c_int32
    lib.qorim_still_plate_count.argtypes = [ctypes.c_void_p]
    lib.qorim_still_plate_count.restype = ctypes.c_int32
    lib.qorim_still_plate.argtypes = [ctypes.c_void_p, ctypes.c_int32]
    lib.qorim_still_plate.restype = ctypes.POINTER(QorimPlate)
    lib.qorim_free_still.argtypes = [ctypes.c_void_p]
    lib.qorim_free_still.restype = None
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

    def test_motion_areas_search_only_what_moved(self):
        # Without a package every rectangle searched logs one line, so the
        # lines count the areas; each area is outlined in red in our frame.
        self.lib.apii_dispose_ocr_pattern()
        searched_line = "(font_learnedPattern == 0) error"
        width, height = 400, 300

        def frame_with_block(x0, y0, w, h):
            pixels = bytearray(b"\x80" * (width * 4 * height))
            for y in range(y0, y0 + h):
                pixels[(y * width + x0) * 4:(y * width + x0 + w) * 4] = b"\xf0" * (w * 4)
            return ctypes.create_string_buffer(bytes(pixels), len(pixels))

        def recognise(buf):
            del self.lines[:]
            self.lib.apii_DoOCRImage(buf, width * 4, width, height, 0, 0, width, height, 9,
                                     self.callback, 0)
            return sum(1 for _, _, line in self.lines if line == searched_line)

        def outlined(buf):
            raw = buf.raw
            return {(i // 4 % width, i // 4 // width) for i in range(0, width * 4 * height, 4)
                    if raw[i:i + 4] == b"\x00\x00\xff\xff"}

        def edge(x0, y0, x1, y1):
            return ({(x, y) for x in range(x0, x1) for y in (y0, y1 - 1)} |
                    {(x, y) for y in range(y0, y1) for x in (x0, x1 - 1)})

        try:
            self.lib.qorim_set_motion_areas(1)
            first = frame_with_block(40, 40, 60, 60)
            self.assertEqual(recognise(first), 0, "the first frame only primes")
            self.assertEqual(outlined(first), set())
            # The block moved 60 pixels right: one area over both places.
            moved = frame_with_block(100, 40, 60, 60)
            self.assertEqual(recognise(moved), 1)
            self.assertEqual(outlined(moved), edge(40, 40, 160, 100))
            self.assertEqual(recognise(frame_with_block(100, 40, 60, 60)), 0, "nothing moved")
        finally:
            self.lib.qorim_set_motion_areas(0)
        # Off again: the whole rectangle is searched and the frame left alone.
        still = frame_with_block(100, 40, 60, 60)
        self.assertEqual(recognise(still), 1)
        self.assertEqual(outlined(still), set())
        self.assertEqual(self.calls, [])

    def test_learning_tool_lists_and_paints_glyphs(self):
        package = os.path.join(os.path.dirname(__file__), "..", "..", "data", "patterns",
                               "plates.pkg")
        if not os.path.exists(package):
            self.skipTest("no default package at " + package)

        class Bitmap(ctypes.Structure):
            _fields_ = [("bits", ctypes.POINTER(ctypes.c_uint8)), ("rowBytes", ctypes.c_int32),
                        ("width", ctypes.c_int32), ("height", ctypes.c_int32),
                        ("ownsBits", ctypes.c_uint8)]

        lib, bitmap_p = self.lib, ctypes.POINTER(Bitmap)
        lib.NewLearningLevel.argtypes = [bitmap_p] + [ctypes.c_int32] * 5
        lib.NewLearningLevel.restype = ctypes.c_void_p
        lib.DeleteLearningLevel.argtypes = [ctypes.c_void_p]
        lib.NewLearningSelector.argtypes = [ctypes.c_int32, ctypes.c_int32]
        lib.NewLearningSelector.restype = ctypes.c_void_p
        lib.DeleteLearningSelector.argtypes = [ctypes.c_void_p]
        lib.GetRectLists.argtypes = [ctypes.c_void_p] * 3
        lib.GetRectLists.restype = ctypes.c_int32
        lib.GetRectListItemsByIndex.argtypes = [ctypes.c_void_p, ctypes.c_int32]
        lib.GetRectListItemsByIndex.restype = ctypes.c_char_p
        lib.GetBitsBlock.argtypes = [ctypes.c_void_p, bitmap_p, ctypes.c_void_p, ctypes.c_int32,
                                     ctypes.c_char, ctypes.POINTER(ctypes.c_float),
                                     ctypes.POINTER(ctypes.c_int32)]
        lib.GetBitsBlock.restype = ctypes.c_bool
        lib.CutByClip.argtypes = [bitmap_p] + [ctypes.c_int32] * 4 + [bitmap_p]
        lib.CutByClip.restype = ctypes.c_bool
        lib.FreeBitmapBits.argtypes = [bitmap_p]
        lib.GetPlatform.restype = ctypes.c_int32

        # A dark 10 x 20 bar at (5, 6) on a light page.
        width, height, ink = 60, 40, b"\x14\x14\x14\xff"
        pixels = bytearray(b"\xe6" * (width * 4 * height))
        for y in range(6, 26):
            pixels[(y * width + 5) * 4:(y * width + 15) * 4] = ink * 10
        buf = ctypes.create_string_buffer(bytes(pixels), len(pixels))
        image = Bitmap(ctypes.cast(buf, ctypes.POINTER(ctypes.c_uint8)), width * 4, width, height,
                       0)
        self.assertIsNotNone(lib.apii_init_ocr_pattern(package.encode()))
        level = selector = None
        out, aspect, tag = Bitmap(), ctypes.c_float(), ctypes.c_int32(5)
        try:
            level = lib.NewLearningLevel(ctypes.byref(image), 0, 0, width, height, 128)
            selector = lib.NewLearningSelector(128, 0)
            self.assertTrue(level and selector)
            count = lib.GetRectLists(None, level, selector)
            self.assertGreater(count, 0)
            lines = [lib.GetRectListItemsByIndex(level, i).decode() for i in range(count)]
            bar = [i for i, line in enumerate(lines)
                   if "(5.0,6.0: 10.0,20.0)" in line and "plane 2" in line]
            self.assertEqual(len(bar), 1, lines)
            self.assertTrue(lines[bar[0]].startswith("id%d,flag1,x0(" % bar[0]), lines)
            self.assertTrue(lines[bar[0]].endswith(",count200,radius11.18,plane 2,"
                                                   "neighbor0,linked0\n"), lines)
            for bad in (count, -1):
                self.assertEqual(lib.GetRectListItemsByIndex(level, bad), b"")

            self.assertTrue(lib.GetBitsBlock(None, ctypes.byref(out), level, bar[0], b"\x00",
                                             ctypes.byref(aspect), ctypes.byref(tag)))
            self.assertEqual((out.width, out.height, out.ownsBits), (10, 20, 1))
            self.assertAlmostEqual(aspect.value, 0.5)
            self.assertEqual(bytes(out.bits[0:3]), b"\x00\x00\x00")  # black ink
            for index, aspect_out in ((count, ctypes.byref(aspect)), (-1, ctypes.byref(aspect)),
                                      (bar[0], None)):
                tag.value = 5
                self.assertFalse(lib.GetBitsBlock(None, ctypes.byref(out), level, index, b"\x00",
                                                  aspect_out, ctypes.byref(tag)))
                self.assertEqual((bool(out.bits), out.width, tag.value), (False, 0, 0))

            self.assertTrue(lib.CutByClip(ctypes.byref(image), 4, 6, 2, 2, ctypes.byref(out)))
            self.assertEqual(bytes(out.bits[0:8]), b"\xe6" * 4 + ink)
            self.assertFalse(lib.CutByClip(ctypes.byref(image), 59, 0, 2, 2, ctypes.byref(out)))
            self.assertFalse(out.bits)
        finally:
            lib.FreeBitmapBits(ctypes.byref(out))
            lib.DeleteLearningSelector(selector)
            lib.DeleteLearningLevel(level)
            lib.apii_dispose_ocr_pattern()
        self.assertEqual(lib.GetPlatform(), 2)

    def test_path_setters_refuse_long_paths(self):
        with tempfile.TemporaryDirectory() as d:
            self.lib.init_charbits_path(d.encode())
            self.lib.init_lpr_temp_path(d.encode())
            del self.lines[:]
            self.lib.init_pattern_path(b"p" * 300)
            self.assertTrue(any("300" in line for _, _, line in self.lines))


class HandoffHostTest(unittest.TestCase):
    def test_hook_receives_records_until_removed(self):
        lib = load()
        lib.qorim_set_handoff_hook.argtypes = [HANDOFF_HOOK, ctypes.c_void_p]
        lib.qorim_set_handoff_hook.restype = None
        report = lib.flutter_async_ios_ShowImageInList1
        report.argtypes = [ctypes.c_void_p, ctypes.c_void_p, IntRect, ctypes.c_int,
                           ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p]
        report.restype = None
        records = []

        def copy(context, record):
            r = record.contents  # valid during the call only: copy it out
            records.append((context, r.kind, r.fileName, r.text, r.message, r.ordinalText,
                            r.image.bits, r.division, r.score.valid))

        hook = HANDOFF_HOOK(copy)
        try:
            lib.qorim_set_handoff_hook(hook, 4321)
            # The selector callback's "error" report, as the plate stage makes it
            # when the package is empty; a host may call it by its plain name.
            report(None, None, IntRect(0, 0, 0, 0), 9, b"pattern empty error", b"error", 0, None)
        finally:
            lib.qorim_set_handoff_hook(ctypes.cast(None, HANDOFF_HOOK), None)
        self.assertEqual(records, [(4321, b"error", b"error", b"error", b"pattern empty error",
                                    b"9", None, 0, 0)])
        # No hook: the record is dropped.
        report(None, None, IntRect(0, 0, 0, 0), 10, b"pattern empty error", b"error", 0, None)
        self.assertEqual(len(records), 1)


class QorimFloatRect(ctypes.Structure):
    _fields_ = [("x", ctypes.c_float), ("y", ctypes.c_float), ("width", ctypes.c_float),
                ("height", ctypes.c_float)]


class LearningExportsTest(unittest.TestCase):
    """The learning tool's package round: new, teach, save, load, delete."""

    def test_taught_package_saves_and_loads(self):
        lib = ctypes.CDLL(LIB_PATH)
        lib.NewFontPatternPackage.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        lib.NewFontPatternPackage.restype = ctypes.c_void_p
        lib.MyInsert1Char_Learn1Char.argtypes = [
            ctypes.c_void_p, ctypes.c_void_p, ctypes.c_short, ctypes.POINTER(QorimBitmap), ctypes.c_int32,
            QorimFloatRect, ctypes.c_float, ctypes.c_char_p, ctypes.c_int32, ctypes.c_char_p]
        lib.MyInsert1Char_Learn1Char.restype = ctypes.c_bool
        lib.SavePackageBinary.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
        lib.SavePackageBinary.restype = ctypes.c_int32
        lib.DeleteFontPatternPackage.argtypes = [ctypes.c_void_p]
        lib.apii_init_ocr_pattern.argtypes = [ctypes.c_char_p]
        lib.apii_init_ocr_pattern.restype = ctypes.c_char_p

        status = ctypes.create_string_buffer(1)
        package = lib.NewFontPatternPackage(status, None)
        self.assertTrue(package)
        # A 24 x 24 ring taught as 0 and a bar taught as 1, dark on white.
        def sample(inked):
            pixels = bytearray()
            for y in range(24):
                for x in range(24):
                    g = 0 if inked(x, y) else 255
                    pixels += bytes((g, g, g, 255))
            buf = ctypes.create_string_buffer(bytes(pixels), len(pixels))
            return buf, QorimBitmap(ctypes.cast(buf, ctypes.c_void_p), 24 * 4, 24, 24, 0)
        ring = sample(lambda x, y: 5 <= ((x - 11.5) ** 2 + (y - 11.5) ** 2) ** 0.5 <= 11)
        bar = sample(lambda x, y: 9 <= x <= 14)
        out = ctypes.create_string_buffer(2)
        area = QorimFloatRect(0, 0, 24, 24)
        for code, (buf, bitmap) in ((ord("0"), ring), (ord("1"), bar)):
            self.assertTrue(lib.MyInsert1Char_Learn1Char(None, package, code, ctypes.byref(bitmap), 1, area, 0,
                                                         b"host", 0, out))
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "two.pkg").encode()
            self.assertNotEqual(lib.SavePackageBinary(package, path), 0)
            lib.DeleteFontPatternPackage(package)
            self.assertFalse(os.path.exists(path + b".temp"))
            self.assertIsNotNone(lib.apii_init_ocr_pattern(path))
            lib.apii_dispose_ocr_pattern()
            # A failed save keeps what was there.
            with open(path, "rb") as f:
                before = f.read()
            package = lib.NewFontPatternPackage(status, None)
            self.assertEqual(lib.SavePackageBinary(package, os.path.join(tmp, "missing", "x.pkg").encode()), 0)
            lib.DeleteFontPatternPackage(package)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), before)
        lib.DeleteFontPatternPackage(None)  # ignored


class PlateFrameTest(unittest.TestCase):
    """A frame with a plate, read as a phone app's FFI layer reads it."""

    @classmethod
    def setUpClass(cls):
        package = os.path.join(os.path.dirname(__file__), "..", "..", "data", "patterns", "plates.pkg")
        if not QORIM_CMD or not os.path.exists(package):
            raise unittest.SkipTest("needs the qorim command and the default package")
        cls.lib = load()
        cls.tmp = tempfile.mkdtemp(prefix="qorim_host_")
        # A clean frame of one large plate (7702-CS under renderer 6).
        subprocess.run([QORIM_CMD, "synth", "--out", cls.tmp, "--count", "1", "--seed", "5", "--preset",
                        "clean", "--size", "640x360"], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(cls.tmp, "labels.tsv")) as f:
            label = f.read().splitlines()[1].split("\t")
        cls.plate = label[1].encode()
        assert cls.plate and b"|" not in cls.plate, label
        cls.width, cls.height, pixels = read_png_bgra(os.path.join(cls.tmp, label[0]))
        cls.pixels = ctypes.create_string_buffer(pixels, len(pixels))
        assert cls.lib.apii_init_ocr_pattern(package.encode()) is not None

    @classmethod
    def tearDownClass(cls):
        cls.lib.apii_dispose_ocr_pattern()
        subprocess.run(["rm", "-rf", cls.tmp], check=False)

    def read(self, user_data, calls):
        """One call; each result is copied inside the callback, as a host must."""
        def on_result(user, result, average, height, image):
            record = result.contents
            copy = {"user": user, "text": record.text, "size": record.textSize, "average": average,
                    "height": height, "value": record.value, "valid": record.valid, "image": None}
            if image:
                bits = QorimPhotoBits.from_address(image)
                row = ctypes.string_at(bits.bits, bits.width * 4) if bits.bits else b""
                copy["image"] = (bits.width, bits.height, bits.rowBytes, row)
            calls.append(copy)
        callback = RESULT_CALLBACK(on_result)
        self.lib.apii_DoOCRImage(self.pixels, self.width * 4, self.width, self.height, 0, 0, self.width,
                                 self.height, 9, callback, user_data)

    def test_plate_comes_back_with_its_record_and_image(self):
        user = 0x7FEDCBA987654321  # returned bit for bit
        found = []
        for _ in range(8):  # successive calls rotate the grey level
            calls = []
            self.read(user, calls)
            found += [c for c in calls if c["text"] == self.plate]
            for c in calls:
                self.assertEqual(c["user"], user)
                self.assertEqual(c["size"], len(c["text"]))
        self.assertTrue(found, "%s never read" % self.plate)
        for c in found:
            self.assertAlmostEqual(c["average"], c["value"] / c["valid"], places=5)
            self.assertTrue(0.3 <= c["average"] <= 1.0, c)
            self.assertGreater(c["height"], 20)
            width, height, row_bytes, row = c["image"]
            self.assertGreater(width, height)
            self.assertGreaterEqual(row_bytes, 4 * width)
            self.assertEqual(len(row), 4 * width)
            self.assertTrue(any(row[i] != row[0] for i in range(0, len(row), 4)), "a flat plate image")

    def test_still_gives_one_answer_with_corners_and_candidates(self):
        options = QorimStillOptions()
        self.lib.qorim_still_default_options(ctypes.byref(options), ctypes.sizeof(options))
        self.assertEqual(options.structSize, ctypes.sizeof(QorimStillOptions))
        options.threads = 2
        still = ctypes.c_void_p()
        status = self.lib.qorim_read_still(self.pixels, self.width * 4, self.width, self.height, 0, 0, self.width,
                                           self.height, ctypes.byref(options), ctypes.byref(still))
        self.assertEqual(status, 0)
        try:
            self.assertEqual(self.lib.qorim_still_plate_count(still), 1)
            self.assertFalse(self.lib.qorim_still_plate(still, 1))
            plate = self.lib.qorim_still_plate(still, 0).contents
            self.assertEqual(plate.text, self.plate)
            self.assertTrue(0 <= plate.confidence <= 100)
            self.assertEqual(plate.candidates[0].text, self.plate)
            self.assertTrue(1 <= plate.candidateCount <= options.maxCandidates)
            self.assertEqual(plate.located, 1)
            for p in plate.corners:
                self.assertTrue(0 <= p.x <= self.width and 0 <= p.y <= self.height, (p.x, p.y))
            self.assertGreater(plate.image.width, plate.image.height)
            row = ctypes.string_at(plate.image.bits, 4 * plate.image.width)
            self.assertEqual(len(row), 4 * plate.image.width)
        finally:
            self.lib.qorim_free_still(still)
        # A refused frame leaves no still to free.
        still = ctypes.c_void_p(1)
        self.assertEqual(self.lib.qorim_read_still(self.pixels, 3, self.width, self.height, 0, 0, self.width,
                                                   self.height, None, ctypes.byref(still)), 1)
        self.assertFalse(still.value)

    def test_calls_from_several_threads_at_once(self):
        results = [[] for _ in range(4)]

        def worker(k):
            for _ in range(6):
                self.read(k + 1, results[k])
        threads = [threading.Thread(target=worker, args=(k,)) for k in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for k, calls in enumerate(results):
            self.assertTrue(all(c["user"] == k + 1 for c in calls))
        self.assertTrue(any(c["text"] == self.plate for calls in results for c in calls))


if __name__ == "__main__":
    unittest.main(verbosity=2)
