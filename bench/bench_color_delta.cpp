// Colour-delta marking of whole camera frames.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "common/plain_pass.h"
#include "foundation/bitmap.h"
#include "foundation/globals.h"
#include "segmentation/color_delta.h"

namespace {

// A camera-like frame: uneven light, noise, and rows of dark character strokes.
void PaintStreetFrame(MyBitMapClass& frame, int w, int h) {
    frame.AllocateOwned(w, h);
    // The fixed start value makes every run paint the same pixels, so timings of different runs
    // compare like with like.
    uint32_t state = 12345;
    for (int y = 0; y < h; ++y) {
        MyRGB* row = frame.Row(y);
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            // The top four bits give noise of -8 to 7 after the subtraction; the low bits of such
            // a generator repeat too soon to serve. At x = 0, y = 0 the grey lands between 62 and
            // 77.
            int g = 70 + (x * 120) / w + (y * 40) / h + static_cast<int>(state >> 28) - 8;
            // Rows 24 to 47 of each 96 carry strokes, 4 pixels wide and 18 apart.
            const bool plateRow = (y / 24) % 4 == 1;
            const bool stroke = plateRow && (x % 18) >= 4 && (x % 18) < 8;
            if (stroke) g -= 60;
            if ((y / 60 + x / 90) % 5 == 0) g += 40;  // bright patches
            const uint8_t v = static_cast<uint8_t>(std::min(255, std::max(0, g)));
            // The second channel is capped too: 252 + 6 would otherwise wrap to 2.
            row[x] = MyRGB{v, static_cast<uint8_t>(std::min(255, v + 6)), v, 255};
        }
    }
}

void BM_ProcessByColorDelta(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    const int mode = static_cast<int>(state.range(2));
    const uint8_t saved = globals.singleThread;
    // The flag is the inverse of the argument: threads = 1 stores 0. It is global, hence the saved
    // value put back after the loop.
    globals.singleThread = state.range(3) != 0 ? 0 : 1;
    MyBitMapClass frame;
    PaintStreetFrame(frame, w, h);
    MyDeltaBitsClass cells;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        ProcessByColorDelta(nullptr, frame, IntRect{0, 0, w, h}, cells, nullptr, 0, mode);
        benchmark::DoNotOptimize(cells.cells);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    globals.singleThread = saved;
    // Wall time as plain passes over the same frame, measured in this run.
    const double plain = PlainPassSeconds(frame.bits, frame.rowBytes, w, h);
    // Mean seconds per iteration over one plain pass: 0.5 s for 100 iterations against 1 ms gives
    // 5.
    if (plain > 0 && state.iterations() > 0)
        state.counters["plain_passes"] = seconds / double(state.iterations()) / plain;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w) * h);
    // The inverted rate is time over pixels, in seconds: 10 frames of 1280 x 720 in 9.2 ms give
    // about 1e-9.
    state.counters["ns_per_pixel"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * w * h,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

// Arguments: width, height, mode, threaded.
BENCHMARK(BM_ProcessByColorDelta)
    ->ArgNames({"w", "h", "mode", "threads"})
    ->Args({1280, 720, 0, 0})
    ->Args({1280, 720, 1, 0})
    ->Args({1280, 720, 0, 1})
    ->Args({1280, 720, 1, 1})
    ->Args({640, 480, 0, 0})
    ->Args({1920, 1080, 0, 0})
    ->Unit(benchmark::kMillisecond);
