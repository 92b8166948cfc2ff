// Built with -O3 and a clone for each vector width (in both targets that
// build it): the plain pass is the best a simple loop does on this machine,
// so the ratios do not flatter, and an installed command still runs on any
// x86-64.
#include "plain_pass.h"

#include <algorithm>
#include <chrono>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#endif
void PlainPass(const uint8_t* bgra, int32_t rowBytes, int32_t width, int32_t height, uint8_t* grey) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* p = bgra + static_cast<size_t>(y) * static_cast<size_t>(rowBytes);
        uint8_t* out = grey + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int32_t x = 0; x < width; ++x, p += 4)
            out[x] = static_cast<uint8_t>((p[2] * 77 + p[1] * 150 + p[0] * 29) >> 8);
    }
}

double PlainPassSeconds(const uint8_t* bgra, int32_t rowBytes, int32_t width, int32_t height) {
    if (bgra == nullptr || width <= 0 || height <= 0) return 0;
    std::vector<uint8_t> grey(static_cast<size_t>(width) * static_cast<size_t>(height));
    std::vector<double> runs;
    // The first passes fault the output's pages in: not counted.
    for (int i = 0; i < 3; ++i) PlainPass(bgra, rowBytes, width, height, grey.data());
    for (int i = 0; i < 41; ++i) {
        const auto start = std::chrono::steady_clock::now();
        PlainPass(bgra, rowBytes, width, height, grey.data());
        // Keeps the stores: the compiler cannot see who reads them.
        asm volatile("" : : "r"(grey.data()) : "memory");
        runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::nth_element(runs.begin(), runs.begin() + runs.size() / 2, runs.end());
    return runs[runs.size() / 2];
}
