// Segmentation of one level: time per frame, time per pixel across frame
// sizes, and the peak memory a level holds while it lives.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "common/plain_pass.h"
#include "foundation/bitmap.h"
#include "foundation/globals.h"
#include "interface/image_sel.h"
#include "segmentation/contours.h"
#include "segmentation/point_cluster.h"
#if defined(QORIM_BENCH_SYNTH)
#include "synth/synth.h"
#endif

namespace {

// A street-like frame: shaded ground, noise, and plate-sized clusters of
// character strokes at a fixed density per pixel, so the work per pixel
// does not depend on the frame size.
std::unique_ptr<MyBitMapClass> MakeFrame(int w, int h) {
    auto frame = std::make_unique<MyBitMapClass>();
    frame->AllocateOwned(w, h);
    uint32_t s = 12345;
    auto next = [&s](int n) {
        s = s * 1664525u + 1013904223u;
        return static_cast<int>((s >> 8) % static_cast<uint32_t>(n));
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int shade = 90 + (x * 80) / w + (y * 40) / h + next(24);
            frame->Pixel(x, y) = MyRGB{static_cast<uint8_t>(shade), static_cast<uint8_t>(shade + 5),
                                       static_cast<uint8_t>(shade + 10), 255};
        }
    auto fill = [&](int x0, int y0, int fw, int fh, MyRGB c) {
        for (int y = std::max(0, y0); y < std::min(h, y0 + fh); ++y)
            for (int x = std::max(0, x0); x < std::min(w, x0 + fw); ++x) frame->Pixel(x, y) = c;
    };
    const int plates = std::max(1, static_cast<int>((static_cast<int64_t>(w) * h) / 60000));
    for (int p = 0; p < plates; ++p) {
        const int px = next(std::max(1, w - 200)), py = next(std::max(1, h - 60));
        fill(px, py, 190, 50, MyRGB{235, 235, 235, 255});
        for (int c = 0; c < 7; ++c) {
            const int cx = px + 8 + c * 26, cy = py + 8;
            fill(cx, cy, 4, 34, MyRGB{20, 20, 20, 255});
            fill(cx + 14, cy, 4, 34, MyRGB{20, 20, 20, 255});
            fill(cx, cy + 15, 18, 4, MyRGB{20, 20, 20, 255});
            if (next(2)) fill(cx, cy, 18, 4, MyRGB{20, 20, 20, 255});
        }
    }
    return frame;
}

// Seconds of one plain pass over a frame of this size, measured once per size.
double PlainSecondsOf(const MyBitMapClass& frame) {
    static std::map<std::pair<int, int>, double> seconds;
    double& s = seconds[{frame.width, frame.height}];
    if (s == 0) s = PlainPassSeconds(frame.bits, frame.rowBytes, frame.width, frame.height);
    return s;
}

// Time per level as plain passes over the same frame, beside ns per pixel.
void ReportLevel(benchmark::State& state, const MyBitMapClass& frame, double seconds) {
    const double plain = PlainSecondsOf(frame);
    if (plain > 0 && state.iterations() > 0)
        state.counters["plain_passes"] = seconds / double(state.iterations()) / plain;
}

double SegmentOnce(MyBitMapClass& frame, int division) {
    IntRect rect{0, 0, frame.width, frame.height};
    ImageSelClass sel(nullptr, nullptr, nullptr, static_cast<uint16_t>(division));
    const auto start = std::chrono::steady_clock::now();
    Contours level(nullptr, "bench", &frame, rect, nullptr, 1);
    level.ProcessByLayer(nullptr, &sel, &level.bitmap, 1, 0);
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(level.cluster->bounds);
    return std::chrono::duration<double>(end - start).count();
}

void BM_SegmentLevel(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const int division = static_cast<int>(state.range(2));
    auto frame = MakeFrame(w, h);
    double seconds = 0;
    for (auto _ : state) seconds += SegmentOnce(*frame, division);
    ReportLevel(state, *frame, seconds);
    const double pixels = static_cast<double>(w) * h;
    state.counters["ns_per_pixel"] = benchmark::Counter(
        pixels * state.iterations() * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(globals.singleThread ? "single thread" : "worker threads");
}

// The same with the thread switch cleared: banded linking and threaded
// clips on pooled workers.
void BM_SegmentLevelWorkers(benchmark::State& state) {
    const uint8_t saved = globals.singleThread;
    globals.singleThread = 0;
    BM_SegmentLevel(state);
    globals.singleThread = saved;
}

// Reads one "Name:   123 kB" line of /proc/self/status, in bytes.
long StatusBytes(const char* name) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long value = -1;
    const size_t n = std::strlen(name);
    while (std::fgets(line, sizeof(line), f) != nullptr)
        if (std::strncmp(line, name, n) == 0 && line[n] == ':') {
            value = std::atol(line + n + 1) * 1024;
            break;
        }
    std::fclose(f);
    return value;
}

bool ResetPeak() {
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (f == nullptr) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

#if defined(QORIM_BENCH_SYNTH)
// A street frame from the plate renderer (preset realistic), as a bitmap
// that owns a copy of its pixels; null when no font is installed.
std::unique_ptr<MyBitMapClass> SynthFrameBits(int w, int h) {
    SynthOptions options;
    options.width = w;
    options.height = h;
    options.preset = SynthPreset::Realistic;
    options.seed = 4;
    SynthFrame frame;
    std::string error;
    if (!RenderSynthFrame(options, frame, error)) return nullptr;
    auto bits = std::make_unique<MyBitMapClass>();
    bits->AllocateOwned(w, h);
    for (int y = 0; y < h; ++y)
        std::memcpy(bits->Row(y), frame.image.data() + static_cast<size_t>(y) * frame.image.rowBytes(),
                    static_cast<size_t>(w) * 4);
    return bits;
}

void BM_SegmentStreetFrame(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const int division = static_cast<int>(state.range(2));
    auto frame = SynthFrameBits(w, h);
    if (frame == nullptr) {
        state.SkipWithError("no plate font installed");
        return;
    }
    double seconds = 0;
    for (auto _ : state) seconds += SegmentOnce(*frame, division);
    ReportLevel(state, *frame, seconds);
    state.counters["ns_per_pixel"] =
        benchmark::Counter(static_cast<double>(w) * h * state.iterations() * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SegmentStreetFrame)
    ->ArgNames({"w", "h", "division"})
    ->Args({1280, 720, 128})
    ->Args({1280, 720, 0})
    ->Args({1920, 1080, 128})
    ->Unit(benchmark::kMillisecond);
#endif

// Peak resident memory of one living level (frame copy, planes, cells,
// glyph records and point lists), per frame pixel.
void BM_LevelPeakMemory(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const int division = static_cast<int>(state.range(2));
    std::unique_ptr<MyBitMapClass> frame;
#if defined(QORIM_BENCH_SYNTH)
    if (state.range(3) == 1) frame = SynthFrameBits(w, h);
#endif
    if (state.range(3) == 0) frame = MakeFrame(w, h);
    if (frame == nullptr) {
        state.SkipWithError("no street frame (plate renderer or font missing)");
        return;
    }
    SegmentOnce(*frame, division);  // warm the allocator
    long peak = 0;
    for (auto _ : state) {
        // Free heap pages go back first, so memory the level reuses counts.
        malloc_trim(0);
        const long before = StatusBytes("VmRSS");
        if (!ResetPeak()) {
            state.SkipWithError("cannot reset the peak resident size");
            return;
        }
        IntRect rect{0, 0, w, h};
        ImageSelClass sel(nullptr, nullptr, nullptr, static_cast<uint16_t>(division));
        {
            Contours level(nullptr, "bench", frame.get(), rect, nullptr, 1);
            level.ProcessByLayer(nullptr, &sel, &level.bitmap, 1, 0);
            peak = std::max(peak, StatusBytes("VmHWM") - before);
        }
    }
    const double pixels = static_cast<double>(w) * h;
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["peak_bytes_per_pixel"] = peak / pixels;
}

// Time per pixel at 1920 x 1080 over time per pixel at 640 x 480: 1 is
// exactly linear.
void BM_LinearInPixels(benchmark::State& state) {
    const int division = static_cast<int>(state.range(0));
    auto small = MakeFrame(640, 480);
    auto large = MakeFrame(1920, 1080);
    std::vector<double> ts, tl;
    for (auto _ : state) {
        ts.push_back(SegmentOnce(*small, division));
        tl.push_back(SegmentOnce(*large, division));
    }
    std::sort(ts.begin(), ts.end());
    std::sort(tl.begin(), tl.end());
    const double perSmall = ts[ts.size() / 2] / (640.0 * 480);
    const double perLarge = tl[tl.size() / 2] / (1920.0 * 1080);
    state.counters["ratio_to_proportional"] = perLarge / perSmall;
    state.counters["ms_640x480"] = ts[ts.size() / 2] * 1e3;
    state.counters["ms_1920x1080"] = tl[tl.size() / 2] * 1e3;
}

}  // namespace

BENCHMARK(BM_SegmentLevel)
    ->ArgNames({"w", "h", "division"})
    ->Args({1280, 720, 128})
    ->Args({1280, 720, 0})
    ->Args({1280, 720, 1})
    ->Args({1280, 720, 255})
    ->Args({640, 480, 128})
    ->Args({1920, 1080, 128})
    ->Args({640, 480, 0})
    ->Args({1920, 1080, 0})
    ->Unit(benchmark::kMillisecond);
// street 0: the drawn noisy frame; street 1: a frame from the plate renderer.
BENCHMARK(BM_SegmentLevelWorkers)
    ->ArgNames({"w", "h", "division"})
    ->Args({1280, 720, 128})
    ->Args({1920, 1080, 128})
    ->Args({1920, 1080, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LevelPeakMemory)
    ->ArgNames({"w", "h", "division", "street"})
    ->Args({1280, 720, 128, 0})
    ->Args({1920, 1080, 128, 0})
    ->Args({1280, 720, 0, 0})
    ->Args({1920, 1080, 0, 0})
    ->Args({1280, 720, 128, 1})
    ->Args({1920, 1080, 128, 1})
    ->Args({1280, 720, 0, 1})
    ->Args({1920, 1080, 0, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinearInPixels)->ArgName("division")->Arg(128)->Arg(0)->Iterations(7)->Unit(
    benchmark::kMillisecond);
