// Whole synthetic camera frames through the recognition export, as the
// phone app calls it: time per frame, and the peak memory one call adds.
// Every time is also given as plain passes over the same frame
// (`plain_passes`), measured in the same run: run with
// --benchmark_repetitions=5 and read the medians.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/plain_pass.h"
#include "foundation/timer_thread.h"
#include "interface/recognition.h"
#include "qorim/qorim.h"
#include "results/reconition_confidence.h"

#ifdef QORIM_BENCH_SYNTH
#include "synth/synth.h"

namespace {

// One realistic frame per size, with two plates whose characters grow with
// the frame, rendered once.
const Image& FrameOf(int w, int h) {
    static std::map<std::pair<int, int>, Image> frames;
    Image& image = frames[{w, h}];
    if (image.bgra.empty()) {
        SynthOptions options;
        options.width = w;
        options.height = h;
        options.preset = SynthPreset::Realistic;
        options.seed = 7;
        options.fixedTexts = true;
        options.texts = {"BBH-6303", "0808-GY"};
        options.charHeight = float(h) / 20;
        SynthFrame frame;
        std::string error;
        if (!RenderSynthFrame(options, frame, error)) std::fprintf(stderr, "bench_frames: %s\n", error.c_str());
        image = std::move(frame.image);
    }
    return image;
}

void LoadPatternsOnce() {
    static bool tried = false;
    if (tried) return;
    tried = true;
    const std::string path = std::string(QORIM_SOURCE_DIR) + "/data/patterns/plates.pkg";
    if (apii_init_ocr_pattern(path.c_str()) == nullptr)
        std::fprintf(stderr, "bench_frames: %s not loaded; frames run without patterns\n", path.c_str());
}

void CountResult(intptr_t userData, const QorimResult*, float, float, intptr_t) {
    ++*reinterpret_cast<long*>(userData);
}

long StatusKilobytes(const char* key) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0;
    char line[256];
    long value = 0;
    const size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, n) == 0 && line[n] == ':') value = std::atol(line + n + 1);
    std::fclose(f);
    return value;
}

bool ResetPeakResident() {
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (f == nullptr) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// The frame of the benchmark's size, with the patterns loaded.
bool Prepare(benchmark::State& state, int w, int h, Image& image) {
    LoadPatternsOnce();
    image = FrameOf(w, h);
    if (image.bgra.empty()) state.SkipWithError("no synthetic frame (fonts missing?)");
    return !image.bgra.empty();
}

// Seconds of one plain pass over the frame of that size, measured once.
double PlainPassOf(const Image& image) {
    static std::map<std::pair<int, int>, double> seconds;
    double& s = seconds[{image.width, image.height}];
    if (s == 0) s = PlainPassSeconds(image.data(), image.rowBytes(), image.width, image.height);
    return s;
}

// The figures every frame benchmark gives beside its time.
void Report(benchmark::State& state, const Image& image, double seconds) {
    const double perFrame = seconds / double(state.iterations());
    const double plain = PlainPassOf(image);
    if (plain > 0) state.counters["plain_passes"] = perFrame / plain;
    state.counters["ns_per_pixel"] = 1e9 * perFrame / (double(image.width) * image.height);
}

// The plain pass itself, over each frame size: the unit of the figures.
void BM_PlainPassFrame(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    Image image;
    if (!Prepare(state, w, h, image)) return;
    std::vector<uint8_t> grey(static_cast<size_t>(w) * h);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        PlainPass(image.data(), image.rowBytes(), w, h, grey.data());
        benchmark::DoNotOptimize(grey.data());
        benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["ns_per_pixel"] = 1e9 * seconds / double(state.iterations()) / (double(w) * h);
}

// Through the export: after the process's first frame the rotation hands
// out grey divisions only (the colour-delta one comes once).
void BM_Frame(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    Image image;
    if (!Prepare(state, w, h, image)) return;
    long results = 0;
    // The first call of the process takes the colour-delta division.
    apii_DoOCRImage(image.data(), image.rowBytes(), w, h, 0, 0, w, h, 9, CountResult,
                    reinterpret_cast<intptr_t>(&results));
    results = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        apii_DoOCRImage(image.data(), image.rowBytes(), w, h, 0, 0, w, h, 9, CountResult,
                        reinterpret_cast<intptr_t>(&results));
    }
    Report(state, image, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.counters["results_per_frame"] = double(results) / double(state.iterations());
}

// One division, through the driver the export runs (the export itself
// reaches the colour-delta division only once per process).
void BM_FrameDivision(benchmark::State& state) {
    const int division = int(state.range(0));
    Image image;
    if (!Prepare(state, 1280, 720, image)) return;
    MyBitMapClass view(image.data(), image.rowBytes(), image.width, image.height, 0);
    const IntRect whole{0, 0, image.width, image.height};
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto collection = std::make_unique<ReconitionConfidence>();
        collection->selector.ResetClass(nullptr, flutter_async_ios_ShowImageInList1, collection.get(),
                                        static_cast<uint16_t>(division));
        TimerThread job(nullptr);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        Do1ImageOCR(&job, &view, whole, &collection->selector, 0);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    Report(state, image, seconds);
}

// What linking cannot go below without other floats: every pixel of a
// grey level updates its glyph's mean colour, (mean * n + pixel) / (n + 1)
// in single precision, and each update waits for the last. Here the whole
// frame is one glyph, so every update sits on one chain, as in a uniform
// region; the frame through the export can be no faster than this.
typedef float Lanes4 __attribute__((vector_size(16)));

void BM_MeanColourChain(benchmark::State& state) {
    Image image;
    if (!Prepare(state, 1280, 720, image)) return;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        Lanes4 mean = {0, 0, 0, 0};
        int32_t count = 0;
        for (int y = 0; y < image.height; ++y) {
            const uint8_t* row = image.data() + static_cast<size_t>(y) * image.rowBytes();
            for (int x = 0; x < image.width; ++x) {
                const Lanes4 pixel = {float(row[4 * x]), float(row[4 * x + 1]), float(row[4 * x + 2]), 0.0f};
                const float n = static_cast<float>(count++);
                mean = (mean * n + pixel) / (n + 1);
            }
        }
        benchmark::DoNotOptimize(mean);
    }
    Report(state, image, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// Resident memory one call adds at its peak, above what the process held.
void BM_FramePeakMemory(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    Image image;
    if (!Prepare(state, w, h, image)) return;
    long results = 0, peak = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const long before = StatusKilobytes("VmRSS");
        if (!ResetPeakResident()) {
            state.SkipWithError("cannot reset the peak resident size");
            return;
        }
        apii_DoOCRImage(image.data(), image.rowBytes(), w, h, 0, 0, w, h, 9, CountResult,
                        reinterpret_cast<intptr_t>(&results));
        peak = std::max(peak, StatusKilobytes("VmHWM") - before);
    }
    state.counters["peak_MB"] = double(peak) / 1024.0;
    state.counters["bytes_per_pixel"] = 1024.0 * double(peak) / (double(w) * h);
}

}  // namespace

BENCHMARK(BM_PlainPassFrame)->Args({640, 480})->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame)->Args({640, 480})->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameDivision)->ArgName("division")->Arg(128)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeanColourChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramePeakMemory)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

#endif  // QORIM_BENCH_SYNTH
