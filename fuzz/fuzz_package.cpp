// Pattern package files of any content: loaded or refused, never a crash,
// never a read past the data, and the file is left where it was.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "interface/paths.h"
#include "ocr/ocr_match_pattern.h"
#include "ocr/char_maps.h"
#include "qorim/qorim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char path[] = "/tmp/qorim-fuzz-packageXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 0;
    const bool written = write(fd, data, size) == static_cast<ssize_t>(size);
    close(fd);
    if (written && StorePath(pattern_path_bin, path, "fuzz")) {
        OCRMatchPattern* pattern = new OCRMatchPattern(nullptr);
        if (pattern->loadStatus == 0) {
            // A package that loads must also read: one all-black glyph.
            MyBitMapClass glyph;
            if (glyph.AllocateOwned(24, 24)) {
                for (int y = 0; y < 24; ++y)
                    for (int x = 0; x < 24; ++x) glyph.Pixel(x, y) = MyRGB{0, 0, 0, 255};
                CharMaps board;
                GlobalDoOCR1Char(nullptr, pattern, &board,
                                 reinterpret_cast<QorimBitmap*>(&glyph), 1,
                                 QorimFloatRect{0, 0, 24, 24}, 0.5f);
            }
        }
        DeleteFontPatternPackage(pattern);
        if (access(path, F_OK) != 0) __builtin_trap();  // a user's file must survive
    }
    std::remove(path);
    return 0;
}
