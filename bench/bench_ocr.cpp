// Reading one character with the default pattern package.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "interface/paths.h"
#include "ocr/ocr_match_pattern.h"
#include "segmentation/glink_info.h"

namespace {

std::string PackagePath() {
    if (const char* env = std::getenv("QORIM_PATTERNS")) return env;
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/../data/patterns/plates.pkg";
}

struct Queries {
    OCRMatchPattern* pattern = nullptr;
    std::vector<std::vector<FloatPoint>> glyphs;  // black pixels of 24 x 48 glyphs
    std::vector<std::vector<FloatPoint>> small;   // the same at 12 x 24

    Queries() {
        StorePath(pattern_path_bin, PackagePath().c_str(), "bench");
        pattern = new OCRMatchPattern(nullptr);
        if (pattern->loadStatus != 0) {
            delete pattern;
            pattern = nullptr;
            return;
        }
        // Learnt entries drawn back as glyphs (each cell's darkness as that
        // share of its pixels), a few pixels flipped: close to what the
        // package knows, never identical.
        std::mt19937 rng(5);
        const Block3377& b = pattern->package->block;
        int n = 0;
        for (int code = 0; code < kCharLists; code++)
            for (const Letter3377* e = b.charLists[code]; e != nullptr; e = e->charNext)
                if (n++ % 211 == 0) {
                    glyphs.push_back(Draw(*e, rng, 4, 8));
                    small.push_back(Draw(*e, rng, 2, 4));
                }
    }
    ~Queries() { delete pattern; }

    // Each cell a cw x ch block with its darkness as that share of pixels.
    static std::vector<FloatPoint> Draw(const Letter3377& e, std::mt19937& rng, int cw, int ch) {
        std::vector<FloatPoint> pts;
        const int size = cw * ch;
        for (int cell = 0; cell < 36; cell++) {
            const int black = (e.cells.bits[cell] * size + 127) / 255;
            const int cx = cell % 6, cy = cell / 6;
            for (int k = 0; k < size; k++) {
                const bool on = (k < black) != (rng() % 40 == 0);
                if (!on) continue;
                pts.push_back(FloatPoint{100.0f + cx * cw + k % cw, 50.0f + cy * ch + k / cw});
            }
        }
        return pts;
    }
};

Queries& TheQueries() {
    static Queries q;
    return q;
}

std::vector<GLinkInfo> MakeGlyphs(const Queries& q, bool small) {
    const auto& source = small ? q.small : q.glyphs;
    std::vector<GLinkInfo> glyphs(source.size());
    for (size_t i = 0; i < glyphs.size(); i++) {
        GLinkInfo& g = glyphs[i];
        g.points = static_cast<FloatPoint*>(std::malloc(sizeof(FloatPoint) * (source[i].size() + 1)));
        for (size_t k = 0; k < source[i].size(); k++) g.points[k] = source[i][k];
        g.ptCounts = static_cast<int32_t>(source[i].size());
        g.rect = small ? MyRect{100, 50, 12, 24} : MyRect{100, 50, 24, 48};
    }
    return glyphs;
}

// The glyph road: paint, normalise, look up, rank. Argument 0: a 48 pixel
// high glyph (painted at half size); 1: a 24 pixel one (stretched).
void BM_ReadOneCharacter(benchmark::State& state) {
    Queries& q = TheQueries();
    if (q.pattern == nullptr || q.glyphs.empty()) {
        state.SkipWithError("default pattern package not found");
        return;
    }
    std::vector<GLinkInfo> glyphs = MakeGlyphs(q, state.range(0) == 1);
    size_t i = 0, read = 0;
    for (auto _ : state) {
        GLinkInfo& g = glyphs[i++ % glyphs.size()];
        g.DoOCRSingleChar(nullptr, q.pattern, 1, 0);
        read += g.ocrChar != 0;
        benchmark::DoNotOptimize(g.ocrChar);
    }
    state.counters["recognised"] =
        benchmark::Counter(static_cast<double>(read) / static_cast<double>(state.iterations()));
    state.counters["entries"] = q.pattern->package->block.EntryCount();
}
BENCHMARK(BM_ReadOneCharacter)->Arg(0)->Arg(1);

// Only the painting part of the road.
void BM_PaintOneGlyph(benchmark::State& state) {
    Queries& q = TheQueries();
    if (q.glyphs.empty()) {
        state.SkipWithError("default pattern package not found");
        return;
    }
    std::vector<GLinkInfo> glyphs = MakeGlyphs(q, false);
    size_t i = 0, points = 0;
    MyBitMapClass bitmap;
    for (auto _ : state) {
        GLinkInfo& g = glyphs[i++ % glyphs.size()];
        g.GetBits1Buff(nullptr, &bitmap, 0, 24, nullptr, 0);
        points += static_cast<size_t>(g.ptCounts);
        benchmark::DoNotOptimize(bitmap.bits);
    }
    state.counters["points"] =
        benchmark::Counter(static_cast<double>(points) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PaintOneGlyph);

}  // namespace
