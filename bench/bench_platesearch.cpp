// The plate search of one level next to the segmentation that feeds it, on
// a realistic 1280 x 720 synthetic frame, single thread, default package;
// with a plain pass over the frame as the yardstick both are read against.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/plain_pass.h"
#include "foundation/bitmap.h"
#include "foundation/globals.h"
#include "interface/image_sel.h"
#include "platesearch/find_vorl.h"
#include "qorim/qorim.h"
#include "segmentation/contours.h"
#include "segmentation/point_cluster.h"

#ifdef QORIM_BENCH_SYNTH
#include "synth/synth.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

const Image& RealisticFrame() {
    static Image image;
    if (image.bgra.empty()) {
        SynthOptions options;
        options.width = kWidth;
        options.height = kHeight;
        options.preset = SynthPreset::Realistic;
        options.seed = 20261;
        SynthFrame frame;
        std::string error;
        if (!RenderSynthFrame(options, frame, error))
            std::fprintf(stderr, "bench_platesearch: %s\n", error.c_str());
        image = std::move(frame.image);
        const std::string path = std::string(QORIM_SOURCE_DIR) + "/data/patterns/plates.pkg";
        if (apii_init_ocr_pattern(path.c_str()) == nullptr)
            std::fprintf(stderr, "bench_platesearch: %s not loaded\n", path.c_str());
    }
    return image;
}

// Frame 17 of the "negative" evaluation set: dense colour-delta texture under
// division 0, where the walks find some hundred thousand rows of glyphs.
const Image& DenseFrame() {
    static Image image;
    if (image.bgra.empty()) {
        RealisticFrame();  // loads the package
        SynthOptions options;
        options.width = kWidth;
        options.height = kHeight;
        options.preset = SynthPreset::Negative;
        options.seed = 20263;
        options.index = 17;
        SynthFrame frame;
        std::string error;
        if (!RenderSynthFrame(options, frame, error))
            std::fprintf(stderr, "bench_platesearch: %s\n", error.c_str());
        image = std::move(frame.image);
    }
    return image;
}

// A loop that reads every pixel once and writes its grey value: the unit
// every stage's cost is given in.
void BM_PlainPass(benchmark::State& state) {
    const Image& image = RealisticFrame();
    if (image.bgra.empty()) return state.SkipWithError("no synthetic frame (fonts missing?)");
    std::vector<uint8_t> grey(static_cast<size_t>(kWidth) * kHeight);
    for (auto _ : state) {
        PlainPass(image.data(), image.rowBytes(), kWidth, kHeight, grey.data());
        benchmark::DoNotOptimize(grey.data());
        benchmark::ClobberMemory();
    }
}

// One level under a division: segmentation and search timed apart. The
// search's iterations also segment, untimed, so their count is fixed.
void RunLevel(benchmark::State& state, bool search, const Image& image) {
    if (image.bgra.empty()) return state.SkipWithError("no synthetic frame (fonts missing?)");
    const uint8_t keep = globals.singleThread;
    globals.singleThread = 1;
    const int division = static_cast<int>(state.range(0));
    MyBitMapClass frame(const_cast<uint8_t*>(image.data()), image.rowBytes(), kWidth, kHeight, 0);
    long captured = 0;
    double total = 0;
    for (auto _ : state) {
        IntRect rect{0, 0, kWidth, kHeight};
        ImageSelClass sel(nullptr, nullptr, nullptr, static_cast<uint16_t>(division));
        auto t0 = std::chrono::steady_clock::now();
        Contours level(nullptr, "bench", &frame, rect, nullptr, 1);
        level.ProcessByLayer(nullptr, &sel, &level.bitmap, 1, 0);
        auto t1 = std::chrono::steady_clock::now();
        double seconds = std::chrono::duration<double>(t1 - t0).count();
        if (search && level.cluster != nullptr) {
            CaptureProbe probe;
            probe.data = &captured;
            probe.event = [](void* data, CaptureEvent what, const CaptureTrace&) {
                if (what == kCaptureRead) ++*static_cast<long*>(data);
            };
            level.cluster->finder = new FindVORL(level.cluster);
            level.cluster->finder->probe = &probe;
            t0 = std::chrono::steady_clock::now();
            level.cluster->finder->ProcessCandidate(nullptr, &sel, nullptr, 0, "bench");
            t1 = std::chrono::steady_clock::now();
            seconds = std::chrono::duration<double>(t1 - t0).count();
        }
        state.SetIterationTime(seconds);
        total += seconds;
    }
    globals.singleThread = keep;
    const double plain = PlainPassSeconds(image.data(), image.rowBytes(), kWidth, kHeight);
    if (plain > 0) state.counters["plain_passes"] = total / double(state.iterations()) / plain;
    if (search) state.counters["captured"] = double(captured) / double(state.iterations());
}

void BM_SegmentationOfLevel(benchmark::State& state) { RunLevel(state, false, RealisticFrame()); }
void BM_PlateSearchOfLevel(benchmark::State& state) { RunLevel(state, true, RealisticFrame()); }
void BM_PlateSearchOfDenseLevel(benchmark::State& state) { RunLevel(state, true, DenseFrame()); }

}  // namespace

BENCHMARK(BM_PlainPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentationOfLevel)
    ->ArgName("division")
    ->Arg(128)->Arg(88)->Arg(168)->Arg(48)->Arg(208)->Arg(0)->Arg(1)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlateSearchOfLevel)
    ->ArgName("division")
    ->Arg(128)->Arg(88)->Arg(168)->Arg(48)->Arg(208)->Arg(0)->Arg(1)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_PlateSearchOfDenseLevel)
    ->ArgName("division")
    ->Arg(0)->Arg(128)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

#endif  // QORIM_BENCH_SYNTH
