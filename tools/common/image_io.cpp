// Placeholder until the image codecs land.
#include "common/image_io.h"

bool LoadImage(const std::string& path, Image&, std::string& error) {
    error = path + ": image decoding not built";
    return false;
}
bool SavePNG(const std::string& path, const Image&, std::string& error) {
    error = path + ": image encoding not built";
    return false;
}
bool SaveJPEG(const std::string& path, const Image&, int, std::string& error) {
    error = path + ": image encoding not built";
    return false;
}
