// Plates read end to end through the exported C interface, the way a phone
// app calls it: one frame per call, the division rotating from call to call.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "qorim/qorim.h"

#if defined(QORIM_HAVE_SYNTH)
#include "synth/synth.h"

namespace {

struct Seen {
    std::vector<std::string> texts;  // in delivery order, per call appended
    std::vector<float> scores;
    bool imagesValid = true;
    bool heightsValid = true;
    unsigned touched = 0;
};

void Collect(intptr_t userData, const QorimResult* result, float averageScore, float charHeight,
             intptr_t plateImage) {
    Seen* seen = reinterpret_cast<Seen*>(userData);
    seen->texts.emplace_back(result->text);
    seen->scores.push_back(averageScore);
    if (!(charHeight > 0)) seen->heightsValid = false;
    // A delivered plate carries its cut image, alive during the call.
    const QorimPhotoBits* image = reinterpret_cast<const QorimPhotoBits*>(plateImage);
    if (image == nullptr || image->bits == nullptr || image->width <= 0 || image->height <= 0 ||
        image->rowBytes < 4 * image->width)
        seen->imagesValid = false;
    else
        seen->touched += image->bits[0] +  // ASan catches an image already freed
                         image->bits[static_cast<size_t>(image->rowBytes) * image->height - 1];
}

// A miss is reported, not failed: one plate of four may still be misread.
#define REPORT_MISS(text, seed, got) \
    std::printf("note: %s not read (seed %llu), read: %s\n", (text).c_str(), \
                static_cast<unsigned long long>(seed), (got).c_str())

class ReadPlates : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string path = std::string(QORIM_SOURCE_DIR) + "/data/patterns/plates.pkg";
        loaded = apii_init_ocr_pattern(path.c_str()) != nullptr;
    }
    static bool loaded;
};
bool ReadPlates::loaded = false;

TEST_F(ReadPlates, LabelledFramesAreReadThroughTheExport) {
    ASSERT_TRUE(loaded) << "the default pattern package did not load";
    struct Case {
        std::vector<std::string> texts;
        uint64_t seed;
    };
    // Character heights a phone held at a plate sees; old and new formats.
    const Case cases[] = {{{"BBH-6303"}, 11}, {{"0808-GY"}, 12}, {{"ABC-1234"}, 13},
                          {{"825-KMN"}, 14}};
    int read = 0;
    for (const Case& c : cases) {
        SynthOptions options;
        options.preset = SynthPreset::Realistic;
        options.seed = c.seed;
        options.fixedTexts = true;
        options.texts = c.texts;
        options.charHeight = 44;
        SynthFrame frame;
        std::string error;
        if (!RenderSynthFrame(options, frame, error)) GTEST_SKIP() << "no plate font: " << error;
        Image& image = frame.image;
        Seen seen;
        // One call per division of the rotation.
        for (int call = 0; call < 8; ++call)
            apii_DoOCRImage(image.data(), image.rowBytes(), image.width, image.height, 0, 0,
                            image.width, image.height, 9, Collect,
                            reinterpret_cast<intptr_t>(&seen));
        const std::set<std::string> texts(seen.texts.begin(), seen.texts.end());
        std::string got;
        for (const std::string& x : texts) got += x + " ";
        for (const std::string& t : c.texts) {
            if (texts.count(t)) ++read;
            else REPORT_MISS(t, c.seed, got);
        }
        EXPECT_TRUE(seen.imagesValid) << c.texts[0];
        EXPECT_TRUE(seen.heightsValid) << c.texts[0];
        for (float s : seen.scores) EXPECT_GT(s, 0.0f);
    }
    // The whole chain works when most plates come out exact; reading
    // accuracy itself is measured by qorim eval, not here.
    EXPECT_GE(read, 3) << "exact plates read through the export";
}

}  // namespace

#endif  // QORIM_HAVE_SYNTH
