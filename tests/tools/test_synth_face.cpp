// New-format plates in the plate typeface, old ones in the fonts.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "face/plate_face.h"
#include "synth/synth.h"
#include "synth/synth_plate.h"
#include "tool_test_files.h"

namespace {

const std::string kFaceDir = std::string(QORIM_SOURCE_DIR) + "/data/plate-font/solid";

const PlateFace& Face() {
    static const std::unique_ptr<const PlateFace> face = [] {
        auto f = std::make_unique<PlateFace>();
        std::string error;
        EXPECT_TRUE(f->Load(kFaceDir, error)) << error;
        return f;
    }();
    return *face;
}

// Ink share of a canvas pixel, from the plate's own paper and ink greys.
struct InkScale {
    float paper = 1, ink = 0;
    explicit InkScale(const PlateCanvas& plate) {
        std::vector<float> grey;
        for (const PlateCanvas::Box& b : plate.chars)
            for (int y = int(b.y0); y < int(b.y1); ++y)
                for (int x = int(b.x0) - 2; x < int(b.x1) + 2; ++x) grey.push_back(plate.image.At(x, y).Grey());
        std::sort(grey.begin(), grey.end());
        ink = grey[grey.size() / 50];
        paper = grey[grey.size() * 19 / 20];
    }
    float At(const PlateCanvas& plate, int x, int y) const {
        if (x < 0 || y < 0 || x >= plate.image.width || y >= plate.image.height) return 0;
        return (paper - plate.image.At(x, y).Grey()) / (paper - ink);
    }
};

PlateCanvas Draw(const std::string& text, float wear, uint64_t seed, const PlateFace* face) {
    std::string error;
    SynthFonts* fonts = SynthFonts::ForThisThread(error);
    PlateCanvas plate;
    EXPECT_NE(fonts, nullptr) << error;
    if (!fonts) return plate;
    SynthRng rng(seed);
    EXPECT_TRUE(DrawPlate(*fonts, face, text, 64, wear, rng, plate, error)) << error;
    return plate;
}

// Overlap (intersection over union) of the character's ink with the face
// glyph drawn into the same ink box.
float OverlapWithFace(const PlateCanvas& plate, const InkScale& scale, const PlateCanvas::Box& box) {
    const PlateFace::Glyph* glyph = Face().Find(box.ch);
    if (!glyph) return 0;
    const float w = box.x1 - box.x0, h = box.y1 - box.y0;
    FaceBitmap fit;
    if (!DrawFaceGlyph(*glyph, h, w / (h * glyph->InkWidth() / glyph->InkHeight()), 0, fit)) return 0;
    int both = 0, either = 0;
    for (int y = 0; y < int(h); ++y)
        for (int x = 0; x < int(w); ++x) {
            const int fx = int(fit.inkX0) + x, fy = int(fit.inkY0) + y;
            const bool face = fx < fit.width && fy < fit.rows && fit.coverage[size_t(fy) * fit.width + fx] >= 128;
            const bool drawn = scale.At(plate, int(box.x0) + x, int(box.y0) + y) >= 0.5f;
            both += face && drawn;
            either += face || drawn;
        }
    return either ? float(both) / float(either) : 0;
}

}  // namespace

TEST(SynthFace, NewFormatTextsAreToldByLayout) {
    const struct {
        const char* text;
        bool isNew;
    } cases[] = {
        {"ABC-1234", true}, {"ABC-123", true},  {"123-ABC", true},    {"1234-ABC", true},
        {"ABC1234", true},  {"123ABC", true},   {"AB-1234", false},   {"1234-AB", false},
        {"M8-5768", false}, {"AB-123", false},  {"ABCD-123", false},  {"ABC-12345", false},
        {"ABC-12A4", false}, {"AB1-234", false}, {"A-BC-123", false}, {"ABC", false},
        {"-ABC123", false},  {"ABC-", false},
    };
    for (const auto& c : cases) EXPECT_EQ(NewFormatPlateText(c.text), c.isNew) << c.text;
}

// Every character of a new-format plate is the face's glyph, on fresh and
// worn plates; old formats keep the fonts, whose shapes differ.
TEST(SynthFace, NewFormatPlatesAreDrawnInTheFace) {
    const struct {
        const char* text;
        bool face;
    } cases[] = {{"ABC-1234", true}, {"KMW-5917", true}, {"086-QXZ", true},  {"RTY-380", true},
                 {"AB-1234", false}, {"1234-AB", false}, {"KMW-59", false}, {"5917-QX", false}};
    for (float wear : {0.0f, 0.7f}) {
        for (uint64_t seed = 1; seed <= 3; ++seed) {
            for (const auto& c : cases) {
                const PlateCanvas plate = Draw(c.text, wear, seed, &Face());
                ASSERT_FALSE(plate.chars.empty()) << c.text;
                const InkScale scale(plate);
                float sum = 0, least = 1;
                for (const PlateCanvas::Box& box : plate.chars) {
                    const float overlap = OverlapWithFace(plate, scale, box);
                    sum += overlap;
                    least = std::min(least, overlap);
                }
                const float mean = sum / float(plate.chars.size());
                // Even with the heavier strokes of worn plates the face's
                // glyphs overlap by 0.85 or more; font glyphs by 0.5 to 0.75.
                if (c.face) {
                    EXPECT_GT(least, 0.8f) << c.text << " wear " << wear << " seed " << seed;
                } else {
                    EXPECT_LT(mean, 0.8f) << c.text << " wear " << wear << " seed " << seed;
                }
            }
        }
    }
    // Without a face even new-format plates fall to the fonts.
    const PlateCanvas plate = Draw("ABC-1234", 0, 1, nullptr);
    const InkScale scale(plate);
    float sum = 0;
    for (const PlateCanvas::Box& box : plate.chars) sum += OverlapWithFace(plate, scale, box);
    EXPECT_LT(sum / float(plate.chars.size()), 0.8f);
}

// The proportions are the face's own, scaled alike across the plate:
// narrow and tall, and '1' a bar.
TEST(SynthFace, FaceCharactersKeepTheFaceProportions) {
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        const PlateCanvas plate = Draw("LMW-1018", seed % 2 ? 0.0f : 0.7f, seed, &Face());
        ASSERT_EQ(plate.chars.size(), 7u);
        const float eight = (plate.chars[6].x1 - plate.chars[6].x0) / (plate.chars[6].y1 - plate.chars[6].y0);
        EXPECT_GT(eight, 0.44f);
        EXPECT_LT(eight, 0.58f);
        for (const PlateCanvas::Box& box : plate.chars) {
            const PlateFace::Glyph& g = *Face().Find(box.ch);
            const float aspect = (box.x1 - box.x0) / (box.y1 - box.y0);
            const float own = g.InkWidth() / g.InkHeight();
            // Relative to the '8', as each plate scales its width a little;
            // a pixel of rounding either side.
            const float expected = eight * own / (Face().Find('8')->InkWidth() / Face().Find('8')->InkHeight());
            EXPECT_NEAR(aspect, expected, 2.5f / (box.y1 - box.y0) + 0.02f) << box.ch << " seed " << seed;
            EXPECT_NEAR(box.y1 - box.y0, 64, 4) << box.ch;
        }
    }
}

// The dash of a new plate is a short bar at mid height, never a dot.
TEST(SynthFace, FaceDashIsAShortBar) {
    for (uint64_t seed = 1; seed <= 24; ++seed) {
        const PlateCanvas plate = Draw(seed % 2 ? "ABC-1234" : "123-ABC", seed % 3 ? 0.0f : 0.7f, seed, &Face());
        ASSERT_EQ(plate.chars.size(), 6u + (seed % 2));
        const InkScale scale(plate);
        // Both layouts have three characters before the dash.
        const PlateCanvas::Box &a = plate.chars[2], &b = plate.chars[3];
        int x0 = 1 << 20, x1 = -1, y0 = 1 << 20, y1 = -1;
        for (int y = int(a.y0); y < int(a.y1); ++y)
            for (int x = int(a.x1) + 1; x < int(b.x0) - 1; ++x)
                if (scale.At(plate, x, y) >= 0.5f) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
                    y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
                }
        ASSERT_GE(x1, 0) << "no dash, seed " << seed;
        // Twice as wide as tall, give or take a pixel each way.
        EXPECT_GE(x1 - x0 + 1, 2 * (y1 - y0 - 1)) << "seed " << seed;
        EXPECT_NEAR((y0 + y1) / 2.0, (a.y0 + a.y1) / 2.0, 3) << "seed " << seed;
    }
}

// The boxes and outline points fed to the labels hold the drawn ink
// exactly: no ink just outside a box, ink on each of its sides, and every
// outline point between an inked and a bare pixel.
TEST(SynthFace, FaceBoxesAndOutlinesHugTheInk) {
    for (float wear : {0.0f, 0.7f}) {
        for (uint64_t seed = 1; seed <= 4; ++seed) {
            for (const char* text : {"ABC-1234", "WMX-570", "369-KQZ"}) {
                const PlateCanvas plate = Draw(text, wear, seed, &Face());
                const InkScale scale(plate);
                for (const PlateCanvas::Box& b : plate.chars) {
                    SCOPED_TRACE(std::string(text) + " " + b.ch + " wear " + std::to_string(wear) + " seed " +
                                 std::to_string(seed));
                    const int x0 = int(b.x0), y0 = int(b.y0), x1 = int(b.x1), y1 = int(b.y1);
                    ASSERT_EQ(float(x0), b.x0);
                    ASSERT_EQ(float(y1), b.y1);
                    float outside = 0, left = 0, right = 0, top = 0, bottom = 0;
                    for (int y = y0; y < y1; ++y) {
                        outside = std::max({outside, scale.At(plate, x0 - 1, y), scale.At(plate, x1, y)});
                        left = std::max(left, scale.At(plate, x0, y));
                        right = std::max(right, scale.At(plate, x1 - 1, y));
                    }
                    for (int x = x0; x < x1; ++x) {
                        outside = std::max({outside, scale.At(plate, x, y0 - 1), scale.At(plate, x, y1)});
                        top = std::max(top, scale.At(plate, x, y0));
                        bottom = std::max(bottom, scale.At(plate, x, y1 - 1));
                    }
                    EXPECT_LT(outside, 0.6f);
                    EXPECT_GT(std::min({left, right, top, bottom}), 0.4f);
                    ASSERT_FALSE(b.outline.empty());
                    int bad = 0;
                    for (const auto& p : b.outline) {
                        // A vertical edge at a whole x, or a horizontal one at a whole y.
                        const bool vertical = p.first == std::floor(p.first);
                        const int x = int(std::floor(p.first)), y = int(std::floor(p.second));
                        const float a = vertical ? scale.At(plate, x - 1, y) : scale.At(plate, x, y - 1);
                        const float c = scale.At(plate, x, y);
                        if (std::max(a, c) < 0.4f || std::min(a, c) > 0.6f) ++bad;
                    }
                    EXPECT_EQ(bad, 0);
                }
            }
        }
    }
}

#ifdef QORIM_CMD
// A face that cannot be used stops the command before any file is written.
TEST(SynthFaceCommand, UnusableFaceIsRefused) {
    const std::string dir = MakeTempDir("qorim_synth_face"), cmd = QORIM_CMD;
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(std::system(("mkdir " + dir + "/empty " + dir + "/partial && cp " + kFaceDir + "/[0-9A-H].jpg " +
                           dir + "/partial/").c_str()),
              0);
    // A face named on the command line is bad input (2); the default one,
    // here through $QORIM_PLATE_FACE, is the tool's failure (3).
    const struct {
        std::string prefix, option, message;
        int code;
    } cases[] = {
        {"", "--plate-face " + dir + "/none", dir + "/none: cannot open the folder", 2},
        {"QORIM_PLATE_FACE=" + dir + "/none ", "", dir + "/none: cannot open the folder", 3},
        {"", "--plate-face " + dir + "/empty", "no character images", 2},
        {"", "--plate-face " + dir + "/partial", "has no image of JKLMNPQRSTUVWXYZ", 2},
    };
    for (const auto& c : cases) {
        int status = 0;
        const std::string out =
            RunCommand(c.prefix + cmd + " synth --count 2 --seed 1 --size 320x240 " + c.option + " --out " + dir + "/set",
                       status);
        EXPECT_EQ(ExitCode(status), c.code) << out;
        EXPECT_NE(out.find("plate face"), std::string::npos) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_FALSE(Exists(dir + "/set")) << out;
    }
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

// The face comes from --plate-face, else $QORIM_PLATE_FACE, else the
// bundled one; whichever it is, the worker threads draw the same set as a
// single one does.
TEST(SynthFaceCommand, FaceIsChosenAndSharedAlike) {
    const std::string dir = MakeTempDir("qorim_synth_face"), cmd = QORIM_CMD;
    ASSERT_FALSE(dir.empty());
    const std::string grey = std::string(QORIM_SOURCE_DIR) + "/data/plate-font/raw";
    const std::string synth = " synth --count 6 --seed 20261 --size 480x320 --preset realistic --out " + dir;
    const struct {
        std::string name, prefix, option;
    } runs[] = {
        {"bundled", "env -u QORIM_PLATE_FACE ", " --jobs 4"},
        {"one", "env -u QORIM_PLATE_FACE ", " --jobs 1"},
        {"named", "QORIM_PLATE_FACE=/nonexistent ", " --jobs 3 --plate-face " + kFaceDir},
        {"grey", "", " --jobs 4 --plate-face " + grey},
        {"greyEnv", "QORIM_PLATE_FACE=" + grey + " ", " --jobs 1"},
    };
    for (const auto& r : runs) {
        int status = 0;
        const std::string out = RunCommand(r.prefix + cmd + synth + "/" + r.name + r.option, status);
        ASSERT_EQ(ExitCode(status), 0) << r.name << ": " << out;
    }
    const std::string boxes = Slurp(dir + "/bundled/boxes.tsv");
    ASSERT_TRUE(std::regex_search(boxes, std::regex("\t[A-Z]{3}-[0-9]{3,4}\t"))) << boxes;
    auto frames = [&](const std::string& name) {
        std::string all;
        for (int i = 0; i < 6; ++i) all += Slurp(dir + "/" + name + "/f0000" + std::to_string(i) + ".png");
        return all;
    };
    const std::string bundled = frames("bundled");
    EXPECT_EQ(frames("one"), bundled);
    EXPECT_EQ(frames("named"), bundled);
    EXPECT_EQ(Slurp(dir + "/one/boxes.tsv"), boxes);
    EXPECT_EQ(Slurp(dir + "/named/boxes.tsv"), boxes);
    EXPECT_NE(frames("grey"), bundled);
    EXPECT_EQ(frames("greyEnv"), frames("grey"));
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}
#endif
