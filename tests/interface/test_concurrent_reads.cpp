// Several recognition calls at once from different threads, each on a frame
// of its own: every call must deliver exactly what that frame gives when it
// is read alone. Run under ThreadSanitizer by `make tsan`.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "interface/division.h"
#include "qorim/qorim.h"

#if defined(QORIM_HAVE_SYNTH)
#include "synth/synth.h"

namespace {

// Everything a host sees of one result, floats in exact hex form, with a
// checksum of the plate image (reading it all also lets the race detector
// see every pixel the host touches).
void Describe(intptr_t userData, const QorimResult* result, float averageScore, float charHeight,
              intptr_t plateImage) {
    std::vector<std::string>* lines = reinterpret_cast<std::vector<std::string>*>(userData);
    char line[256];
    std::snprintf(line, sizeof line,
                  "%s size %d height %d division %d score %a/%d f%d w%d avg %a ch %a", result->text,
                  result->textSize, result->charHeight, result->division, result->score.value,
                  result->score.valid, result->score.fussy, result->score.weakCount, averageScore,
                  charHeight);
    std::string text = line;
    const QorimPhotoBits* image = reinterpret_cast<const QorimPhotoBits*>(plateImage);
    if (image != nullptr && image->bits != nullptr && image->width > 0 && image->height > 0) {
        uint64_t hash = 1469598103934665603ull;
        for (int32_t y = 0; y < image->height; ++y) {
            const uint8_t* row = image->bits + static_cast<size_t>(y) * image->rowBytes;
            for (int32_t i = 0; i < 4 * image->width; ++i)
                hash = (hash ^ row[i]) * 1099511628211ull;
        }
        std::snprintf(line, sizeof line, " image %dx%d %016llx", image->width, image->height,
                      static_cast<unsigned long long>(hash));
        text += line;
    }
    lines->push_back(text);
}

// One call's delivery, in delivery order.
using Outcome = std::vector<std::string>;

Outcome ReadOnce(Image& image) {
    Outcome out;
    apii_DoOCRImage(image.data(), image.rowBytes(), image.width, image.height, 0, 0, image.width,
                    image.height, 9, Describe, reinterpret_cast<intptr_t>(&out));
    return out;
}

std::string Show(const Outcome& o) {
    std::string s;
    for (const std::string& line : o) s += "\n    " + line;
    return o.empty() ? "(nothing)" : s;
}

// The grey divisions handed out one per call, in rotation order.
const int kCycle[] = {208, 48, 255, 168, 128, 88};
constexpr int kCycleLength = 6;

// Turns the rotation until the next call gets the cycle's first division;
// the once-only colour-delta division is used up on the way.
void AlignRotation() {
    int turned = 0;
    for (;;) {
        DivisionQueue* entry = GetDivision();
        ASSERT_NE(entry, nullptr);
        ++turned;
        if (turned >= kCycleLength + 1 && entry->value == kCycle[kCycleLength - 1]) return;
        ASSERT_LT(turned, 3 * (kCycleLength + 1)) << "division rotation out of order";
    }
}

TEST(ConcurrentReads, EachCallGetsWhatItsFrameGivesAlone) {
    const std::string path = std::string(QORIM_SOURCE_DIR) + "/data/patterns/plates.pkg";
    ASSERT_NE(apii_init_ocr_pattern(path.c_str()), nullptr)
        << "the default pattern package did not load";

    struct Case {
        const char* text;
        uint64_t seed;
    };
    const Case cases[] = {{"BBH-6303", 11}, {"0808-GY", 12}, {"ABC-1234", 13}, {"825-KMN", 14}};
    constexpr int kThreads = sizeof cases / sizeof cases[0];
    std::vector<SynthFrame> frames(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        SynthOptions options;
        options.preset = SynthPreset::Realistic;
        options.seed = cases[t].seed;
        options.fixedTexts = true;
        options.texts = {cases[t].text};
        options.charHeight = 44;
        std::string error;
        if (!RenderSynthFrame(options, frames[t], error))
            GTEST_SKIP() << "no plate font: " << error;
    }

    // Alone: every frame under every division, one call after the other.
    AlignRotation();
    if (HasFatalFailure()) return;
    std::vector<std::map<int, Outcome>> alone(kThreads);
    int withPlate = 0;
    for (int t = 0; t < kThreads; ++t) {
        bool readPlate = false;
        for (int d : kCycle) {
            alone[t][d] = ReadOnce(frames[t].image);
            for (const std::string& line : alone[t][d])
                if (line.rfind(std::string(cases[t].text) + " ", 0) == 0) readPlate = true;
        }
        withPlate += readPlate;
    }
    // The frames must give something to compare: most plates are read.
    ASSERT_GE(withPlate, kThreads - 1) << "plates read alone";

    // At once: one thread per frame, started together, a full cycle each.
    std::vector<std::vector<Outcome>> together(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int call = 0; call < kCycleLength; ++call)
                together[t].push_back(ReadOnce(frames[t].image));
        });
    }
    for (std::thread& th : threads) th.join();

    // Which division a call got depends on the interleaving, so each call
    // must match its frame's result under one of them; a reading of another
    // thread's frame, a changed score or a damaged image matches none.
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(together[t].size(), static_cast<size_t>(kCycleLength));
        for (int call = 0; call < kCycleLength; ++call) {
            const Outcome& got = together[t][call];
            bool matched = false;
            for (const auto& [division, expected] : alone[t]) matched |= got == expected;
            std::string known;
            for (const auto& [division, expected] : alone[t])
                known += "\n  division " + std::to_string(division) + ":" + Show(expected);
            EXPECT_TRUE(matched) << "frame " << cases[t].text << " call " << call << " got:"
                                 << Show(got) << "\nalone it gives:" << known;
        }
    }
}

}  // namespace

#endif  // QORIM_HAVE_SYNTH
