// Image files of any content through the tools' decoder.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/image_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char path[] = "/tmp/qorim-fuzz-imageXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 0;
    const bool written = write(fd, data, size) == static_cast<ssize_t>(size);
    close(fd);
    if (written) {
        Image image;
        std::string error;
        if (LoadImage(path, image, error)) {
            // A decoded image must be as large as it says.
            if (image.bgra.size() != static_cast<size_t>(image.width) * image.height * 4) __builtin_trap();
        }
    }
    std::remove(path);
    return 0;
}
