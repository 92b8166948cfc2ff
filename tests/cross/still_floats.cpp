// Reads still photos as `qorim read` does (every division, merged, one
// thread), or with --frames each once through the camera-frame export as a
// phone app does, or with --second-reader as stills with the second reader
// on, and prints every result with its floats in hexadecimal,
// so that two builds of the engine, for two processors, can be compared
// byte for byte. Frames come as binary PPM (P6), which needs no image
// library: the program builds wherever the engine builds.
//
//   still_floats [--frames | --second-reader] PACKAGE FRAME.ppm...
//
// Exit status: 0 when every frame was read, 2 for a frame or package that
// cannot be used.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/reader.h"
#include "qorim/qorim.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// A P6 frame with 255 as its largest value, as b, g, r, a.
bool LoadPpm(const char* path, Image& image, std::string& error) {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path, "rb"));
    int maxValue = 0;
    if (!f || std::fscanf(f.get(), "P6 %d %d %d", &image.width, &image.height, &maxValue) != 3 ||
        maxValue != 255 || image.width <= 0 || image.height <= 0 || image.width > 16384 ||
        image.height > 16384 || std::fgetc(f.get()) == EOF) {
        error = std::string(path) + ": not a binary PPM of 8-bit samples";
        return false;
    }
    const size_t pixels = size_t(image.width) * size_t(image.height);
    std::vector<unsigned char> rgb(pixels * 3);
    if (std::fread(rgb.data(), 1, rgb.size(), f.get()) != rgb.size()) {
        error = std::string(path) + ": ends early";
        return false;
    }
    image.bgra.resize(pixels * 4);
    for (size_t i = 0; i < pixels; ++i) {
        image.bgra[4 * i] = rgb[3 * i + 2];
        image.bgra[4 * i + 1] = rgb[3 * i + 1];
        image.bgra[4 * i + 2] = rgb[3 * i];
        image.bgra[4 * i + 3] = 255;
    }
    return true;
}

// The plate image's bytes folded into one number.
unsigned long long Checksum(const Image& plate) {
    unsigned long long sum = 1469598103934665603ull;
    for (uint8_t byte : plate.bgra) sum = (sum ^ byte) * 1099511628211ull;
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool frames = mode == "--frames", secondReader = mode == "--second-reader";
    const int first = frames || secondReader ? 2 : 1;
    if (argc < first + 2) {
        std::fprintf(stderr, "usage: still_floats [--frames | --second-reader] PACKAGE FRAME.ppm...\n");
        return 2;
    }
    qorim_set_second_reader(secondReader ? 1 : 0);
    std::string error;
    if (!LoadPatterns(argv[first], error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    int status = 0;
    for (int a = first + 1; a < argc; ++a) {
        Image image;
        if (!LoadPpm(argv[a], image, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            status = 2;
            continue;
        }
        std::printf("%s\n", argv[a]);
        ReadOptions options;
        options.asFrame = frames;
        options.jobs = 1;
        for (const PlateResult& r : ReadImage(image, options)) {
            std::printf("  %s sum %a mean %a readings %d height %a division %d", r.text.c_str(), r.scoreSum,
                        r.averageScore, r.readings, r.charHeight, r.division);
            std::printf(" box %a %a %a %a plate %dx%d %016llx divisions %d confidence %d corners", r.box.x, r.box.y,
                        r.box.width, r.box.height, r.plate.width, r.plate.height, Checksum(r.plate), r.divisionCount,
                        r.confidence);
            for (const FramePoint& p : r.corners) std::printf(" %a %a", p.x, p.y);
            for (const PlateCandidate& c : r.candidates) std::printf(" | %s %a %d", c.text.c_str(), c.scoreSum, c.confidence);
            std::printf("\n");
        }
    }
    UnloadPatterns();
    return status;
}
