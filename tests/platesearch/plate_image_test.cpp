// The upright plate cut: its size and band, the glyph class of every plate
// pixel (for levels anywhere in the photo), lean and rotation undone, the
// records that give no plate, the 180-degree turn and the colour stretch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "level_fixture.h"
#include "platesearch/plate_image.h"

using levelfx::Grey;
using levelfx::HandLevel;

namespace {

constexpr int kGlyphY = 14;
constexpr int kGlyphW = 10;
constexpr int kGlyphH = 20;
constexpr int kPitch = 16;
constexpr int kFirstX = 12;
const MyRGB kInk = Grey(30);

// A plate of upright 10 x 20 glyphs measured by the plate geometry, then
// painted into the photo (with the level's plane marked under the ink)
// turned by `angle` about the record's pivot and leaning by `lean` pixels
// from top to bottom row.
struct DrawnPlate {
    HandLevel level;
    std::unique_ptr<LPCandidates> candidate;
    QueueParam record{};

    explicit DrawnPlate(int margin, int glyphs = 5, double angle = 0, double lean = 0,
                        bool longPlate = false)
        : level(160, 56, Grey(230), margin) {
        std::vector<int> order;
        for (int k = 0; k < glyphs; ++k) {
            GLinkInfo* g =
                level.Add(kFirstX + kPitch * k, kGlyphY, kGlyphW, kGlyphH, 2, kInk, false);
            g->ior1Class = 255;  // no "1": nothing is read with a pattern package
            order.push_back(k);
        }
        candidate = std::make_unique<LPCandidates>("plate", &level.Cluster(), nullptr,
                                                   level.Group(order));
        MyBitMapClass plate;
        int bad = 0;
        level.Finder().Capture1CandidateLP(nullptr, candidate.get(), &plate, 0, longPlate ? 1 : 0,
                                           nullptr, longPlate ? 48 : 60, longPlate ? 1.0f : 1.25f,
                                           &bad);
        record = *candidate->cutInfo;
        Paint(margin, angle, lean);
    }

    PointCluster& cluster() { return level.Cluster(); }
    MyBitMapClass& photo() { return *level.level->photo; }

    void Paint(int margin, double angle, double lean) {
        const double a = -angle * 3.14159265358979323846 / 180;
        const double px = record.centerX, py = record.centerY;
        PointCluster& c = cluster();
        for (int ly = 0; ly < c.height; ++ly)
            for (int lx = 0; lx < c.width; ++lx) {
                // Pixel centres, so a turned drawing is sampled back within a pixel.
                const double dx = lx + 0.5 + margin - px, dy = ly + 0.5 + margin - py;
                const double ux = std::cos(a) * dx - std::sin(a) * dy + px - margin;
                const double uy = std::sin(a) * dx + std::cos(a) * dy + py - margin;
                const int k = GlyphAt(ux - lean * (uy - kGlyphY) / kGlyphH, uy);
                if (k < 0) continue;
                photo().Pixel(lx + margin, ly + margin) = kInk;
                c.bits5Buffer[2][ly * c.width + lx].gInfoLink_1base = level.glyphs[k]->groupIndex;
            }
    }

    int GlyphAt(double x, double y) const {
        if (y < kGlyphY || y >= kGlyphY + kGlyphH) return -1;
        for (size_t k = 0; k < level.glyphs.size(); ++k) {
            const double left = kFirstX + kPitch * static_cast<double>(k);
            if (x >= left && x < left + kGlyphW) return static_cast<int>(k);
        }
        return -1;
    }
};

// One cut and what came with it.
struct Cut {
    MyBitMapClass plate;
    uint8_t* returned = nullptr;
    int w = -1, h = -1;
    IntRect rect{-1, -1, -1, -1};
    unsigned* classes = nullptr;

    Cut() = default;
    Cut(const Cut&) = delete;
    Cut& operator=(const Cut&) = delete;
    ~Cut() { std::free(classes); }

    void Run(QueueParam& q, DrawnPlate& d, bool withClasses = true) {
        returned = q.Cut(nullptr, d.photo(), plate, &w, &h, 0, d.candidate.get(), &rect,
                         withClasses ? &classes : nullptr);
    }
    unsigned ClassAt(int x, int y) const { return classes[static_cast<size_t>(y) * w + x]; }
    std::vector<unsigned> Classes() const {
        return std::vector<unsigned>(classes, classes + static_cast<size_t>(w) * h);
    }
    std::vector<MyRGBa> Pixels() const {
        std::vector<MyRGBa> out;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) out.push_back(PackRGBa(plate.Pixel(x, y)));
        return out;
    }
};

struct Extent {
    int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

// The output box of every glyph class found in the buffer.
std::map<unsigned, Extent> ExtentsOf(const Cut& c) {
    std::map<unsigned, Extent> out;
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            const unsigned k = c.ClassAt(x, y);
            if (k == 0) continue;
            Extent& e = out[k];
            e.left = std::min(e.left, x);
            e.right = std::max(e.right, x);
            e.top = std::min(e.top, y);
            e.bottom = std::max(e.bottom, y);
        }
    return out;
}

// Every plate pixel carries the class of the source pixel it was taken
// from: inked pixels a glyph of the plate, ground none.
void ExpectClassesMatchInk(const Cut& c, const DrawnPlate& d) {
    int mismatches = 0, inked = 0;
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            const bool ink = PackRGBa(c.plate.Pixel(x, y)) == PackRGBa(kInk);
            inked += ink;
            const unsigned k = c.ClassAt(x, y);
            const bool known = k >= 1 && k <= static_cast<unsigned>(d.level.glyphs.size());
            if (ink != (k != 0) || (k != 0 && !known)) ++mismatches;
        }
    EXPECT_GT(inked, 0);
    EXPECT_EQ(mismatches, 0);
}

// Column of the glyph's ink in the given output row (-1 when none).
int InkLeft(const Cut& c, unsigned k, int y) {
    for (int x = 0; x < c.w; ++x)
        if (c.ClassAt(x, y) == k) return x;
    return -1;
}

// --- Size, band and classes ------------------------------------------------------------

TEST(PlateImage, CutSizeAndPlateBand) {
    struct Case {
        const char* name;
        int glyphs;
        bool longPlate;
        int height, bandY, bandH;
        bool wholeBand;
        int narrowest;  // the long plate's size trend narrows it towards the right
    };
    const Case cases[] = {
        {"short plate: 60 rows, band of 48 from row 6", 5, false, 60, 6, 48, false, 23},
        {"long plate: 48 rows, band is the image", 7, true, 48, 0, 48, true, 18},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        DrawnPlate d(0, k.glyphs, 0, 0, k.longPlate);
        Cut c;
        c.Run(d.record, d);
        ASSERT_NE(c.returned, nullptr);
        EXPECT_EQ(c.returned, c.plate.bits);
        EXPECT_EQ(c.plate.ownsBits, 1);
        EXPECT_EQ(c.plate.width, c.w);
        EXPECT_EQ(c.plate.height, c.h);
        EXPECT_EQ(c.plate.rowBytes, 4 * c.w);
        EXPECT_EQ(c.h, k.height);
        EXPECT_EQ(c.rect.y, k.bandY);
        EXPECT_EQ(c.rect.height, k.bandH);
        ASSERT_NE(c.classes, nullptr);
        ExpectClassesMatchInk(c, d);

        // Every character about 24 wide and 48 tall, in order, inside the band.
        const std::map<unsigned, Extent> boxes = ExtentsOf(c);
        ASSERT_EQ(boxes.size(), static_cast<size_t>(k.glyphs));
        int previous = -1;
        for (const auto& [id, e] : boxes) {
            EXPECT_NEAR(e.height(), 48, 1) << "glyph " << id;
            EXPECT_GE(e.width(), k.narrowest) << "glyph " << id;
            EXPECT_LE(e.width(), 25) << "glyph " << id;
            EXPECT_GE(e.top, c.rect.y);
            EXPECT_LE(e.bottom, c.rect.y + c.rect.height - 1);
            EXPECT_GE(e.left, c.rect.x - 1);
            EXPECT_LE(e.right, c.rect.x + c.rect.width);
            if (previous >= 0) {
                EXPECT_GE(e.left - previous, kPitch * 2.4 * k.narrowest / 24 - 1.5);
                EXPECT_LE(e.left - previous, kPitch * 2.4 + 1.5);
            }
            previous = e.left;
        }
        if (k.wholeBand) {
            EXPECT_EQ(c.rect.x, 0);
            EXPECT_EQ(c.rect.width, c.w);
        } else {
            // Room for about one more character on either side.
            EXPECT_GT(boxes.begin()->second.left, 24);
            EXPECT_GT(c.w - 1 - boxes.rbegin()->second.right, 24);
        }
    }
}

// The planes cover the level's own rectangle: a level away from the photo's
// origin gives the same plate and the same classes.
TEST(PlateImage, ClassesOfALevelAtAnOffset) {
    DrawnPlate atOrigin(0);
    Cut origin;
    origin.Run(atOrigin.record, atOrigin);
    ASSERT_NE(origin.returned, nullptr);
    for (int margin : {9, 23}) {
        SCOPED_TRACE(testing::Message() << "margin " << margin);
        DrawnPlate shifted(margin);
        Cut c;
        c.Run(shifted.record, shifted);
        ASSERT_NE(c.returned, nullptr);
        ASSERT_EQ(c.w, origin.w);
        ASSERT_EQ(c.h, origin.h);
        ExpectClassesMatchInk(c, shifted);
        EXPECT_EQ(c.Classes(), origin.Classes());
        // Where the cut at the origin reached past the photo, the larger
        // photo has its margin; everywhere else the pixels agree.
        const std::vector<MyRGBa> a = c.Pixels(), b = origin.Pixels();
        int differ = 0, outside = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            if (b[i] == 0x00ffffffu) {
                ++outside;
                EXPECT_EQ(a[i], PackRGBa(levelfx::kMarginColour));
            } else {
                differ += a[i] != b[i];
            }
        }
        EXPECT_EQ(differ, 0);
        EXPECT_LT(outside, static_cast<int>(a.size()) / 10);
    }
}

// A box reaching past the level and the photo: photo pixels outside the
// level have no class, positions from the photo's right edge on are white
// with alpha 0.
TEST(PlateImage, BoxPastTheLevelAndThePhoto) {
    const int margin = 6;
    DrawnPlate d(margin);
    const PointCluster& level = d.cluster();
    // Mark the level's last column, so a class right at its edge is looked up.
    for (int y = 0; y < level.height; ++y)
        level.bits5Buffer[2][y * level.width + level.width - 1].gInfoLink_1base = 3;
    QueueParam q{};
    q.plateX = static_cast<float>(d.photo().width - 10);  // 4 columns of level, 6 of margin
    q.plateY = 20;
    q.plateWidth = 14;  // 4 columns past the photo
    q.plateHeight = 10;
    q.spanY = 20;
    q.spanHeight = 10;
    q.heightRatio = q.slantRatio = q.arcFactor = q.scale = q.sizeScale = 1;
    q.firstHeight2 = q.lastHeight = 1;
    q.centerX = q.plateX + 7;
    q.centerY = 25;
    Cut c;
    c.Run(q, d);
    ASSERT_NE(c.returned, nullptr);
    ASSERT_EQ(c.w, 14);
    ASSERT_EQ(c.h, 10);
    EXPECT_EQ(c.rect.x, 0);
    EXPECT_EQ(c.rect.width, 14);
    for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < 14; ++x) {
            const MyRGBa p = PackRGBa(c.plate.Pixel(x, y));
            if (x < 4) {
                EXPECT_EQ(p, PackRGBa(Grey(230))) << x;
                EXPECT_EQ(c.ClassAt(x, y), x == 3 ? 3u : 0u) << x;
            } else if (x < 10) {
                EXPECT_EQ(p, PackRGBa(levelfx::kMarginColour)) << x;
                EXPECT_EQ(c.ClassAt(x, y), 0u) << x;
            } else {
                EXPECT_EQ(p, 0x00ffffffu) << x;
                EXPECT_EQ(c.ClassAt(x, y), 0u) << x;
            }
        }
    }
}

TEST(PlateImage, ClassBufferOnlyWhenAskedAndNotInterpolated) {
    DrawnPlate d(4);
    Cut asked;
    asked.Run(d.record, d);
    ASSERT_NE(asked.returned, nullptr);

    Cut notAsked;
    notAsked.Run(d.record, d, false);
    ASSERT_NE(notAsked.returned, nullptr);
    EXPECT_EQ(notAsked.Pixels(), asked.Pixels());

    QueueParam smooth = d.record;
    smooth.interpolate = 1;
    Cut interpolated;
    unsigned* earlier = static_cast<unsigned*>(std::malloc(sizeof(unsigned)));
    interpolated.classes = earlier;  // the caller's to free: it is only replaced
    interpolated.Run(smooth, d);
    std::free(earlier);
    ASSERT_NE(interpolated.returned, nullptr);
    EXPECT_EQ(interpolated.classes, nullptr);
    EXPECT_EQ(interpolated.w, asked.w);
    EXPECT_EQ(interpolated.h, asked.h);
}

// --- Lean and rotation ------------------------------------------------------------------

// Output columns where a glyph's ink starts, top and bottom of its rows.
int Drift(const Cut& c, unsigned k) {
    const Extent e = ExtentsOf(c).at(k);
    return InkLeft(c, k, e.bottom - 2) - InkLeft(c, k, e.top + 2);
}

TEST(PlateImage, LeanIsStraightened) {
    const double lean = 6;  // the bottom row lies 6 pixels right of the top
    DrawnPlate d(5, 5, 0, lean);
    QueueParam q = d.record;
    Cut asIs;
    asIs.Run(q, d);
    ASSERT_NE(asIs.returned, nullptr);
    // The drawing leans as asked: about 2.4 output pixels per source pixel.
    for (unsigned k = 1; k <= 5; ++k) EXPECT_NEAR(Drift(asIs, k), lean * 2.4 * 44 / 48, 2.5);

    q.leftPush = static_cast<float>(lean);  // both ends lean alike: slantRatio stays 1
    Cut straight;
    straight.Run(q, d);
    ASSERT_NE(straight.returned, nullptr);
    ExpectClassesMatchInk(straight, d);
    for (unsigned k = 1; k <= 5; ++k) {
        // Within one source pixel (2.4 output pixels) of upright.
        EXPECT_LE(std::abs(Drift(straight, k)), 3) << "glyph " << k;
        EXPECT_NEAR(ExtentsOf(straight).at(k).width(), 24, 3) << "glyph " << k;
    }
}

TEST(PlateImage, RotationIsUndone) {
    DrawnPlate upright(0);
    Cut reference;
    reference.Run(upright.record, upright);
    ASSERT_NE(reference.returned, nullptr);
    const std::map<unsigned, Extent> expected = ExtentsOf(reference);
    for (double angle : {8.0, -8.0}) {
        SCOPED_TRACE(testing::Message() << "angle " << angle);
        DrawnPlate turned(7, 5, angle);
        QueueParam q = turned.record;
        q.angle = static_cast<float>(angle < 0 ? 360 + angle : angle);
        Cut c;
        c.Run(q, turned);
        ASSERT_NE(c.returned, nullptr);
        ASSERT_EQ(c.w, reference.w);
        ExpectClassesMatchInk(c, turned);
        const std::map<unsigned, Extent> boxes = ExtentsOf(c);
        ASSERT_EQ(boxes.size(), expected.size());
        for (const auto& [id, e] : boxes) {
            const Extent& r = expected.at(id);
            EXPECT_NEAR(e.top, r.top, 2) << "glyph " << id;
            EXPECT_NEAR(e.bottom, r.bottom, 2) << "glyph " << id;
            EXPECT_NEAR(e.left, r.left, 2) << "glyph " << id;
            EXPECT_NEAR(e.right, r.right, 2) << "glyph " << id;
        }

        // Cut without the angle, the end glyphs sit at different heights.
        q.angle = 0;
        Cut level;
        level.Run(q, turned);
        ASSERT_NE(level.returned, nullptr);
        const std::map<unsigned, Extent> skew = ExtentsOf(level);
        ASSERT_FALSE(skew.empty());
        EXPECT_GT(std::abs(skew.begin()->second.top - skew.rbegin()->second.top), 10);
    }
}

// --- Records that give no plate -----------------------------------------------------------

TEST(PlateImage, DegenerateRecordsFailCleanly) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::function<void(QueueParam&, DrawnPlate&)> change;
        bool cut;
    };
    auto firstGlyph = [](DrawnPlate& d) { return d.candidate->memberResult->newInfo; };
    const std::vector<Case> cases = {
        {"zero span width", [](QueueParam& q, DrawnPlate&) { q.spanWidth2 = 0; }, false},
        {"NaN span width", [](QueueParam& q, DrawnPlate&) { q.spanWidth2 = nan; }, false},
        {"zero span height", [](QueueParam& q, DrawnPlate&) { q.spanHeight = 0; }, false},
        {"zero scale", [](QueueParam& q, DrawnPlate&) { q.scale = 0; }, false},
        {"NaN slant push", [](QueueParam& q, DrawnPlate&) { q.leftPush = nan; }, false},
        {"infinite angle", [](QueueParam& q, DrawnPlate&) { q.angle = inf; }, false},
        {"zero size scale", [](QueueParam& q, DrawnPlate&) { q.sizeScale = 0; }, false},
        {"negative target height", [](QueueParam& q, DrawnPlate&) { q.targetHeight = -60; },
         false},
        {"target height past the byte count", [](QueueParam& q, DrawnPlate&) {
             q.targetHeight = 3e9f;
         }, false},
        {"huge first height", [](QueueParam& q, DrawnPlate&) { q.firstHeight = 1e30f; }, false},
        {"huge last height", [](QueueParam& q, DrawnPlate&) { q.lastHeight = 1e30f; }, false},
        {"right height extended below 0", [](QueueParam& q, DrawnPlate&) {
             q.lastHeight = -100;
         }, false},
        {"zero position factor", [&](QueueParam&, DrawnPlate& d) {
             firstGlyph(d)->positionFactor = 0;
         }, false},
        {"no group", [](QueueParam&, DrawnPlate& d) {
             delete d.candidate->memberResult;
             d.candidate->memberResult = nullptr;
         }, false},
        {"box mode past the byte count", [](QueueParam& q, DrawnPlate&) {
             q.firstHeight = 0;
             q.angle = 0;
             q.plateWidth = q.plateHeight = 60000;
             q.targetHeight = 0;
         }, false},
        {"box mode of no height", [](QueueParam& q, DrawnPlate&) {
             q.firstHeight = 0;
             q.plateHeight = 0;
         }, false},
        // The left height is 0: the width comes from the span instead.
        {"no left height", [](QueueParam& q, DrawnPlate&) { q.firstHeight2 = 0; }, true},
        // Pivot row 0: the lean still shifts every row by a finite amount.
        {"pivot on the span's top row", [](QueueParam& q, DrawnPlate&) {
             q.centerY = q.spanY;
             q.leftPush = 4;
         }, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        DrawnPlate d(3);
        QueueParam q = d.record;
        k.change(q, d);
        Cut c;
        c.plate.AllocateOwned(8, 8);  // an earlier plate, freed by the cut
        c.Run(q, d);
        if (k.cut) {
            ASSERT_NE(c.returned, nullptr);
            EXPECT_GT(c.w, 0);
            EXPECT_GT(c.h, 0);
            ExpectClassesMatchInk(c, d);
            continue;
        }
        EXPECT_EQ(c.returned, nullptr);
        EXPECT_EQ(c.plate.bits, nullptr);
        EXPECT_EQ(c.plate.ownsBits, 0);
        EXPECT_EQ(c.plate.width, 0);
        EXPECT_EQ(c.plate.height, 0);
        EXPECT_EQ(c.w, 0);
        EXPECT_EQ(c.h, 0);
        EXPECT_EQ(c.classes, nullptr);
        EXPECT_EQ(c.rect.width, 0);
        EXPECT_EQ(c.rect.height, 0);
    }
}

// The band is clipped to the image whatever the record places it at.
TEST(PlateImage, BandStaysInsideTheImage) {
    struct Case {
        const char* name;
        std::function<void(QueueParam&, DrawnPlate&)> change;
    };
    const std::vector<Case> cases = {
        {"no room after the last glyph",
         [](QueueParam&, DrawnPlate& d) {
             d.candidate->memberResult->lastGroup->newInfo->plateAspect = 0;
         }},
        {"size scale below 1", [](QueueParam& q, DrawnPlate&) { q.sizeScale = 0.8f; }},
        {"wide span in a narrow cut", [](QueueParam& q, DrawnPlate&) { q.spanWidth2 = 6000; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        DrawnPlate d(0);
        QueueParam q = d.record;
        k.change(q, d);
        Cut c;
        c.Run(q, d);
        ASSERT_NE(c.returned, nullptr);
        EXPECT_GE(c.rect.x, 0);
        EXPECT_GE(c.rect.y, 0);
        EXPECT_GE(c.rect.width, 0);
        EXPECT_GE(c.rect.height, 0);
        EXPECT_LE(c.rect.x + c.rect.width, c.w);
        EXPECT_LE(c.rect.y + c.rect.height, c.h);
        EXPECT_GT(c.rect.width, 0);
    }
}

// --- Rotated boxes, the 180-degree turn, the colour stretch ------------------------------

TEST(PlateImage, RotateRectBoundsTheTurnedCorners) {
    const MyRect quarter = RotateRect(MyRect{10, 20, 40, 10}, FloatPoint{10, 20}, 90);
    EXPECT_NEAR(quarter.x, 0, 1e-4);
    EXPECT_NEAR(quarter.y, 20, 1e-4);
    EXPECT_NEAR(quarter.width, 10, 1e-4);
    EXPECT_NEAR(quarter.height, 40, 1e-4);
    const MyRect none = RotateRect(MyRect{3, 4, 5, 6}, FloatPoint{100, -7}, 0);
    EXPECT_FLOAT_EQ(none.x, 3);
    EXPECT_FLOAT_EQ(none.width, 5);
    const MyRect diamond = RotateRect(MyRect{-1, -1, 2, 2}, FloatPoint{0, 0}, 45);
    EXPECT_NEAR(diamond.width, 2 * std::sqrt(2.0), 1e-4);
    const MyRect huge = RotateRect(MyRect{-50000, 0, 100000, 10}, FloatPoint{0, 0}, 0);
    EXPECT_FLOAT_EQ(huge.x, -32767);
    EXPECT_FLOAT_EQ(huge.width, 65534);
}

TEST(PlateImage, TurnUpsideDownReversesPixelsAndClasses) {
    MyBitMapClass plate;
    ASSERT_TRUE(plate.AllocateOwned(3, 2));
    unsigned classes[6];
    for (int k = 0; k < 6; ++k) {
        plate.Pixel(k % 3, k / 3) = Grey(10 * k);
        classes[k] = static_cast<unsigned>(k + 1);
    }
    TurnPlateUpsideDown(plate, classes);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(plate.Pixel(k % 3, k / 3).r, 10 * (5 - k));
        EXPECT_EQ(classes[k], static_cast<unsigned>(6 - k));
    }
    TurnPlateUpsideDown(plate, nullptr);  // no class buffer: the pixels alone
    EXPECT_EQ(plate.Pixel(0, 0).r, 0);
    MyBitMapClass empty;
    TurnPlateUpsideDown(empty, nullptr);
}

TEST(PlateImage, ColourStretchPlacesLetterAndBase) {
    levelfx::HandLevel level(4, 4);
    LPCandidates candidate("colours", &level.Cluster(), nullptr, nullptr);
    candidate.letterColorMean = MyRGB{40, 100, 90, 0xff};
    candidate.baseColorMean = MyRGB{200, 20, 90, 0xff};
    MyBitMapClass image;
    ASSERT_TRUE(image.AllocateOwned(4, 1));
    image.Pixel(0, 0) = MyRGB{40, 100, 90, 7};  // the letter colour
    image.Pixel(1, 0) = MyRGB{200, 20, 90, 8};  // the base colour
    image.Pixel(2, 0) = MyRGB{0, 255, 91, 9};   // far out; red just above an equal middle
    image.Pixel(3, 0) = MyRGB{120, 60, 89, 9};  // the middles; red just below
    IntRect rect{0, 0, 0, 0};
    FixBitsByColorBase(&image, rect, &candidate);
    const MyRGB a = image.Pixel(0, 0), b = image.Pixel(1, 0), c = image.Pixel(2, 0),
                d = image.Pixel(3, 0);
    EXPECT_EQ(a.b, 64);
    EXPECT_EQ(a.g, 192);
    EXPECT_EQ(b.b, 192);
    EXPECT_EQ(b.g, 64);
    EXPECT_EQ(a.a, 7) << "alpha is kept";
    EXPECT_EQ(c.b, 32) << "(0 - 120) * 64 / 80 + 128";
    EXPECT_EQ(c.g, 255) << "clamped";
    EXPECT_EQ(c.r, 255) << "equal colours: above the middle is 255";
    EXPECT_EQ(d.b, 128);
    EXPECT_EQ(d.g, 128);
    EXPECT_EQ(d.r, 0) << "equal colours: below the middle is 0";

    MyBitMapClass none;
    FixBitsByColorBase(&none, rect, &candidate);  // no rows: nothing happens
    EXPECT_EQ(none.bits, nullptr);
}

}  // namespace
