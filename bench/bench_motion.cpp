// Time per 1280 x 720 frame through the recognition export with motion
// areas off and on: a static street scene with one plate-sized block moving
// across it, and the same scene standing still. Read against BM_PlainPass.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qorim/qorim.h"

#ifdef QORIM_BENCH_SYNTH
#include "synth/synth.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kBlockW = 200;
constexpr int kBlockH = 60;
constexpr int kPositions = 8;
constexpr int kStep = 30;

// White with dark bars, about the size and texture of a plate.
void PaintBlock(std::vector<uint8_t>& bits, int x0, int y0) {
    for (int y = y0; y < y0 + kBlockH; ++y)
        for (int x = x0; x < x0 + kBlockW; ++x) {
            const int u = x - x0, v = y - y0;
            const bool ink = v >= 10 && v < 50 && u >= 10 && u < 190 && (u - 10) % 25 < 12;
            uint8_t* p = &bits[(static_cast<size_t>(y) * kWidth + x) * 4];
            p[0] = p[1] = p[2] = ink ? 30 : 235;
            p[3] = 255;
        }
}

// Frames of the scene with the block at kPositions places, rendered once.
const std::vector<std::vector<uint8_t>>& Frames() {
    static std::vector<std::vector<uint8_t>> frames;
    if (!frames.empty()) return frames;
    SynthOptions options;
    options.width = kWidth;
    options.height = kHeight;
    options.preset = SynthPreset::Realistic;
    options.seed = 31;
    options.fixedTexts = true;
    options.texts = {};
    SynthFrame scene;
    std::string error;
    if (!RenderSynthFrame(options, scene, error)) {
        std::fprintf(stderr, "bench_motion: %s\n", error.c_str());
        return frames;
    }
    for (int i = 0; i < kPositions; ++i) {
        frames.push_back(scene.image.bgra);
        PaintBlock(frames.back(), 300 + i * kStep, 420);
    }
    const std::string path = std::string(QORIM_SOURCE_DIR) + "/data/patterns/plates.pkg";
    if (apii_init_ocr_pattern(path.c_str()) == nullptr)
        std::fprintf(stderr, "bench_motion: %s not loaded\n", path.c_str());
    return frames;
}

void CountResult(intptr_t userData, const QorimResult*, float, float, intptr_t) {
    ++*reinterpret_cast<long*>(userData);
}

// Argument: 0 motion areas off, 1 on with the block moving, 2 on with the
// scene standing still. The frame is copied in untimed: with motion areas
// on, outlines are drawn into it.
void BM_MotionFrame(benchmark::State& state) {
    const std::vector<std::vector<uint8_t>>& frames = Frames();
    if (frames.empty()) return state.SkipWithError("no synthetic frame (fonts missing?)");
    const int mode = static_cast<int>(state.range(0));
    qorim_set_motion_areas(mode != 0);
    std::vector<uint8_t> work(frames[0].size());
    long results = 0;
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<uint8_t>& source = frames[mode == 2 ? 0 : i % kPositions];
        std::memcpy(work.data(), source.data(), work.size());
        ++i;
        state.ResumeTiming();
        apii_DoOCRImage(work.data(), kWidth * 4, kWidth, kHeight, 0, 0, kWidth, kHeight, 9,
                        CountResult, reinterpret_cast<intptr_t>(&results));
    }
    qorim_set_motion_areas(0);
    state.counters["results_per_frame"] = double(results) / double(state.iterations());
}

}  // namespace

BENCHMARK(BM_MotionFrame)
    ->ArgName("motion")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

#endif  // QORIM_BENCH_SYNTH
