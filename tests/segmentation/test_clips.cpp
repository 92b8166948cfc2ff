/*
 * Checks the step after linking, in which each glyph gets a status code, valid ones get points,
 * box, centre and radius, and the level gets its bounds. Most tests draw black shapes on a white
 * frame, segment it in one call and look at the dark glyphs; a few call the clip or the extents
 * directly. CalcCenter then applies a size rule that depends on glyph counts and compacts the
 * bank. The last tests cover what a level owns and which input it refuses.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "foundation/globals.h"
#include "foundation/timer_thread.h"
#include "seg_fixture.h"

namespace {

// Segments a whole frame as one level and returns it.
std::unique_ptr<Contours> Segment(Frame& frame, int division, int minDiagonal = 9) {
    IntRect rect{0, 0, frame.bits.width, frame.bits.height};
    // The level's bitmap borrows the pixels of the frame instead of copying them, so the frame
    // must outlive the processing.
    auto level = std::make_unique<Contours>(nullptr, "test", &frame.bits, rect, nullptr, 1);
    ImageSelClass sel = MakeSelector(division);
    sel.minDiagonal = static_cast<int16_t>(minDiagonal);
    // EXPECT and not ASSERT, because the fatal form returns without a value and cannot be used in
    // a function that returns one.
    EXPECT_TRUE(level->ProcessByLayer(nullptr, &sel, &level->bitmap, 1, 0));
    return level;
}

// The only listed, not absorbed glyph of plane 2.
GLinkInfo* OnlyDark(PointCluster& c) {
    // Stays null when no dark glyph is listed, so callers check it before use. With several, the
    // test is marked failed and the last one is returned.
    GLinkInfo* found = nullptr;
    for (int i = 0; i < c.banks[0].count; ++i) {
        GLinkInfo* g = c.banks[0].ptGroups[i];
        if (g->pixelPlane != 2 || g->status == 0) continue;
        EXPECT_EQ(found, nullptr) << "more than one dark glyph";
        found = g;
    }
    return found;
}

struct ShapeCase {
    const char* name;
    int frameW, frameH;
    std::function<void(Frame&)> draw;
    int status;
};

TEST(Clips, StatusCodesOfShapes) {
    const ShapeCase cases[] = {
        // 3 x 9 boxes (diagonal 9.5) holding 15 and 14 pixels.
        {"15 pixels pass", 60, 40, [](Frame& f) { f.Fill(10, 10, 1, 9, kBlack); f.Fill(11, 10, 2, 3, kBlack); }, 1},
        {"14 pixels", 60, 40, [](Frame& f) { f.Fill(10, 10, 1, 9, kBlack); f.Fill(11, 10, 2, 3, kBlack); f.Set(12, 12, kWhite); }, kStatusFewPixels},
        {"1 x 40 stroke", 60, 60, [](Frame& f) { f.Fill(10, 10, 1, 40, kBlack); }, kStatusThin},
        {"5 x 5 block", 60, 40, [](Frame& f) { f.Fill(10, 10, 5, 5, kBlack); }, kStatusTiny},
        {"3 x 120 stroke", 60, 130, [](Frame& f) { f.Fill(10, 5, 3, 120, kBlack); }, kStatusElongated},
        {"3 x 111 stroke", 60, 130, [](Frame& f) { f.Fill(10, 5, 3, 111, kBlack); }, 1},
        {"120 x 3 stroke", 130, 60, [](Frame& f) { f.Fill(5, 10, 120, 3, kBlack); }, kStatusElongated},
        {"4 x 4 ring", 60, 40, [](Frame& f) { f.Outline(10, 10, 4, 4, kBlack); }, kStatusFewPixels},
        {"20 x 20 outline", 60, 40, [](Frame& f) { f.Outline(10, 10, 20, 20, kBlack); }, 1},
        {"40 x 40 outline", 60, 60, [](Frame& f) { f.Outline(10, 10, 40, 40, kBlack); }, 1},
        {"80 x 80 outline", 100, 100, [](Frame& f) { f.Outline(10, 10, 80, 80, kBlack); }, kStatusSparse},
        {"6 x 6 block, diagonal 8.5", 60, 40, [](Frame& f) { f.Fill(10, 10, 6, 6, kBlack); }, kStatusSmallDiagonal},
        {"7 x 7 block", 60, 40, [](Frame& f) { f.Fill(10, 10, 7, 7, kBlack); }, 1},
    };
    // A glyph gets one code even when several rules would refuse it. The 4 x 4 ring has 12 pixels
    // and a diagonal of 5.7 and is reported for its pixels; the 5 x 5 block, diagonal 7.1, is tiny
    // and not short of the minimum diagonal of 9. Near the limits, 3 x 111 (ratio 37) passes and 3
    // x 120 (ratio 40) does not, and the 40 x 40 outline fills 156 of 1600 pixels, about 10%,
    // against about 5% for the 80 x 80 one.
    for (const ShapeCase& sc : cases) {
        SCOPED_TRACE(sc.name);
        Frame frame(sc.frameW, sc.frameH);
        sc.draw(frame);
        auto level = Segment(frame, 128);
        GLinkInfo* g = OnlyDark(*level->cluster);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->StatusCode(), sc.status);
    }
}

TEST(Clips, PointsBoxCentreAndRadiusOfAValidGlyph) {
    Frame frame(60, 40);
    frame.Fill(10, 5, 4, 12, kBlack);
    auto level = Segment(frame, 128);
    GLinkInfo* g = OnlyDark(*level->cluster);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->status, 1);
    EXPECT_EQ(g->ptCounts, 48);
    ASSERT_NE(g->points, nullptr);
    for (int i = 0; i < g->ptCounts; ++i) {
        EXPECT_GE(g->points[i].x, 10);
        EXPECT_LT(g->points[i].x, 14);
        EXPECT_GE(g->points[i].y, 5);
        EXPECT_LT(g->points[i].y, 17);
    }
    EXPECT_FLOAT_EQ(g->rect.x, 10);
    EXPECT_FLOAT_EQ(g->rect.y, 5);
    EXPECT_FLOAT_EQ(g->rect.width, 4);
    EXPECT_FLOAT_EQ(g->rect.height, 12);
    // The centre is the middle of the box, 10 + 4 / 2 and 5 + 12 / 2, and the radius is half its
    // diagonal, about 6.32.
    EXPECT_FLOAT_EQ(g->center.x, 12);
    EXPECT_FLOAT_EQ(g->center.y, 11);
    EXPECT_NEAR(g->radius, std::sqrt(16.0 + 144.0) / 2, 1e-5);
}

TEST(Clips, SmallDiagonalGlyphStaysInBounds) {
    // Taller than 100 rows: the white ground is oversized and left out.
    Frame frame(200, 120);
    frame.Fill(30, 40, 6, 6, kBlack);
    auto level = Segment(frame, 128);
    PointCluster& c = *level->cluster;
    // Its diagonal is 8.5, under the default minimum of 9. The glyph is refused as a letter but
    // still counts for the bounds, unlike an oversized one.
    EXPECT_EQ(OnlyDark(c)->StatusCode(), kStatusSmallDiagonal);
    EXPECT_FLOAT_EQ(c.bounds.x, 30);
    EXPECT_FLOAT_EQ(c.bounds.y, 40);
    EXPECT_FLOAT_EQ(c.bounds.width, 6);
    EXPECT_FLOAT_EQ(c.bounds.height, 6);
}

TEST(Clips, LevelWithoutGlyphsHasEmptyBounds) {
    PointCluster empty;
    empty.InitCluster(nullptr, nullptr, 10, 10);
    // The last two arguments are a range of bank entries, empty here. The result shows the
    // starting extents: a minimum of 32767 that no glyph has lowered, and no size.
    MyRect b = empty.GetClipSingleThread(nullptr, 0, 0, 0, 0);
    EXPECT_EQ(b.x, 32767);
    EXPECT_EQ(b.y, 32767);
    EXPECT_EQ(b.width, 0);
    EXPECT_EQ(b.height, 0);

    // Only an oversized glyph: it keeps its code and adds nothing.
    Frame white(200, 120);
    auto level = Segment(white, 128);
    PointCluster& c = *level->cluster;
    ASSERT_EQ(c.banks[0].count, 1);
    EXPECT_EQ(c.banks[0].ptGroups[0]->StatusCode(), kStatusOversized);
    EXPECT_EQ(c.bounds.x, 32767);
    EXPECT_EQ(c.bounds.width, 0);
}

TEST(Clips, OversizedGlyphOnTallLevelKeepsNoPoints) {
    Frame frame(800, 600);
    frame.Fill(100, 100, 130, 130, kBlack);  // 16900 > 800 * 600 / 30
    auto level = Segment(frame, 128);
    GLinkInfo* g = OnlyDark(*level->cluster);
    // The limit is 480000 / 30 = 16000 pixels. Above it neither points nor a box are filled in, so
    // the status has to be read before either is used.
    EXPECT_EQ(g->StatusCode(), kStatusOversized);
    EXPECT_EQ(g->points, nullptr);
    EXPECT_EQ(g->rect.width, 0);

    Frame fits(800, 600);
    fits.Fill(100, 100, 120, 130, kBlack);  // 15600: within the limit
    auto ok = Segment(fits, 128);
    EXPECT_EQ(OnlyDark(*ok->cluster)->status, 1);
}

TEST(Clips, StrictModeKeepsSmallAndOddGlyphs) {
    Frame frame(60, 40);
    frame.Fill(10, 10, 1, 20, kBlack);  // 249 in normal mode
    frame.Fill(30, 10, 2, 3, kBlack);   // 254 in normal mode
    auto c = NewCluster(frame, 128);
    ImageSelClass sel = MakeSelector(128);
    // Linking alone leaves the glyphs unclipped, so the call below is their first clip and can run
    // in strict mode, chosen by its second argument.
    LinkOnly(*c, frame, sel, 0);
    // The 2 x 3 block has a diagonal of 3.6 and would fail any usual minimum.
    c->minDiagonal = 0;
    c->GetClipSingleThread(nullptr, 1, 0, 0, c->banks[0].count);
    EXPECT_EQ(ValidGlyphs(*c, 2).size(), 2u);
}

TEST(Clips, FinalSizeRuleAndCompaction) {
    // 60 dark dots of 4 x 4 (16 pixels, diagonal 5.7) and one 7 x 7 block.
    Frame frame(400, 90);
    for (int i = 0; i < 60; ++i) frame.Fill(5 + (i % 30) * 12, 5 + (i / 30) * 12, 4, 4, kBlack);
    frame.Fill(50, 50, 7, 7, kBlack);
    frame.Fill(200, 40, 20, 30, kBlack);
    // A minimum diagonal of 0 leaves the size decision to CalcCenter.
    auto level = Segment(frame, 128, 0);
    PointCluster& c = *level->cluster;
    // 4 x 4 dots are "tiny" already; the big ones survive the clip.
    ImageSelClass sel = MakeSelector(128);
    sel.adaptiveSize = 1;
    // Refused dots still count here: the rule goes by listed glyphs, not by valid ones.
    const int listed = c.banks[0].count;
    ASSERT_GT(listed, 50);
    ClusterBanner* bank = c.CalcCenter(nullptr, &sel);
    ASSERT_EQ(bank, &c.banks[0]);
    // Listed > 50 makes the minimum 28: the 7 x 7 block (9.9) goes, the
    // 20 x 30 block (36.1) and the white ground stay.
    ASSERT_EQ(bank->count, 2);
    EXPECT_EQ(bank->capacity, 2 + 1000);
    for (int i = 0; i < bank->count; ++i) {
        // Compaction closes the gaps, so identities are given anew to match the new indexes; an
        // identity saved before this call may name another glyph.
        EXPECT_EQ(bank->ptGroups[i]->gInfoID, i);
        EXPECT_GT(bank->ptGroups[i]->status, 0);
    }
    EXPECT_FLOAT_EQ(bank->ptGroups[1]->rect.width, 20);
}

TEST(Clips, FinalSizeRuleCountsMoreThanAHundredValidGlyphs) {
    // Blocks of 20 x 25 (diagonal 32) pass the minimum of 28 and fail 36;
    // the ground (taller than 100 rows) is oversized and not valid.
    for (int blocks : {100, 101}) {
        Frame frame(335, 355);
        for (int i = 0; i < blocks; ++i)
            frame.Fill(5 + (i % 11) * 30, 5 + (i / 11) * 35, 20, 25, kBlack);
        auto level = Segment(frame, 128, 0);
        PointCluster& c = *level->cluster;
        ASSERT_EQ(static_cast<int>(ValidGlyphs(c).size()), blocks);
        ASSERT_GT(c.banks[0].count, 50);
        ImageSelClass sel = MakeSelector(128);
        sel.adaptiveSize = 2;
        ClusterBanner* bank = c.CalcCenter(nullptr, &sel);
        ASSERT_NE(bank, nullptr);
        // With 100 blocks the minimum stays 28 and a diagonal of 32 passes; one more raises it to
        // 36 and nothing is left. The listed ground would already make 101 entries in the first
        // case, so counting listed glyphs would break it. An emptied bank is still returned, not
        // null.
        EXPECT_EQ(bank->count, blocks == 100 ? 100 : 0) << blocks << " blocks";
    }
}

// The united box decides, not the single ones. Two boxes one pixel wide in the same column stay
// one wide and lose both sizes, while the pair at x 10 and 11 spans 10 to 12 and keeps its width
// of 2.
TEST(Clips, BoundsOneWideOrHighAreEmpty) {
    const struct {
        std::vector<MyRect> boxes;
        MyRect bounds;
    } cases[] = {
        {{{10, 20, 1, 30}}, {10, 20, 0, 0}},
        {{{10, 20, 30, 1}}, {10, 20, 0, 0}},
        {{{10, 20, 1, 30}, {10, 25, 1, 30}}, {10, 20, 0, 0}},
        {{{10, 20, 2, 30}}, {10, 20, 2, 30}},
        {{{10, 20, 1, 30}, {11, 20, 1, 30}}, {10, 20, 2, 30}},
        {{{10, 20, 30, 2}}, {10, 20, 30, 2}},
        {{{0, 0, 1, 30}}, {0, 0, 0, 0}},
        {{{-3, 20, 1, 30}}, {-3, 20, 1, 30}},  // a negative origin keeps its size
        {{}, {32767, 32767, 0, 0}},
    };
    for (const auto& c : cases) {
        ClipExtents one, left, right;
        for (size_t i = 0; i < c.boxes.size(); ++i) {
            one.Add(c.boxes[i]);
            (i == 0 ? left : right).Add(c.boxes[i]);
        }
        // With one box or none the right side is empty, and adding it must change nothing;
        // otherwise a range without glyphs would spoil the bounds.
        left.Add(right);  // threaded ranges unite the same way
        for (const ClipExtents* e : {&one, &left}) {
            const MyRect r = e->Result();
            EXPECT_FLOAT_EQ(r.x, c.bounds.x) << c.boxes.size();
            EXPECT_FLOAT_EQ(r.y, c.bounds.y) << c.boxes.size();
            EXPECT_FLOAT_EQ(r.width, c.bounds.width) << c.bounds.x << "," << c.boxes.size();
            EXPECT_FLOAT_EQ(r.height, c.bounds.height) << c.bounds.x << "," << c.boxes.size();
        }
    }
}

TEST(Contours, PhotoHandleAndIdentity) {
    Frame frame(30, 20);
    IntRect rect{0, 0, 30, 20};
    Contours level(nullptr, "a name", &frame.bits, rect, nullptr, 1);
    ASSERT_NE(level.photo, nullptr);
    EXPECT_NE(level.photo->bits, frame.bits.bits);
    EXPECT_EQ(level.photo->ownsBits, 1);
    EXPECT_EQ(level.bitmap.bits, frame.bits.bits);
    EXPECT_EQ(level.bitmap.ownsBits, 0);
    EXPECT_STREQ(level.name, "a name");
    PhotoBits* handle = level.GetPhotoBitsHandle();
    // The handle adds a reference that the caller must give back, which takes the count from 2 to
    // 1 again.
    EXPECT_EQ(handle->retainCount, 2);
    ReleasePhotoBits(handle);
    EXPECT_EQ(level.photo->retainCount, 1);
    const std::string id = level.GetPhotoId();
    EXPECT_EQ(id.size(), 20u);
    EXPECT_EQ(id, level.GetPhotoId());

    // A long kept chain is destroyed with its head.
    Contours* head = new Contours(nullptr, "head", &frame.bits, rect, nullptr, 1);
    Contours* tail = head;
    for (int i = 0; i < 2000; ++i) {
        tail->next = new Contours(nullptr, "kept", &frame.bits, rect, nullptr, 1);
        tail = tail->next;
    }
    // Deleting the head is enough, since each level owns the one in its next field. None of the
    // 2000 others may be deleted here, and tail is invalid afterwards.
    delete head;
}

TEST(Contours, RefusesBadInput) {
    Frame frame(30, 20);
    // Reaches column 50 of 30 and row 30 of 20. The other refusals are rows of 116 bytes where 30
    // pixels need 120, and a null selector.
    IntRect outside{20, 10, 30, 20};
    Contours level(nullptr, "x", &frame.bits, outside, nullptr, 1);
    ImageSelClass sel = MakeSelector(128);
    EXPECT_FALSE(level.ProcessByLayer(nullptr, &sel, &level.bitmap, 1, 0));
    EXPECT_EQ(level.cluster, nullptr);
    IntRect inside{0, 0, 30, 20};
    MyBitMapClass shortRows(frame.bits.bits, 30 * 4 - 4, 30, 20, 0);
    Contours badRows(nullptr, "z", &shortRows, inside, nullptr, 1);
    EXPECT_FALSE(badRows.ProcessByLayer(nullptr, &sel, &badRows.bitmap, 1, 0));
    Contours ok(nullptr, "y", &frame.bits, inside, nullptr, 1);
    EXPECT_FALSE(ok.ProcessByLayer(nullptr, nullptr, &ok.bitmap, 1, 0));
    // The same level was refused just before for its null selector, so a refusal must leave it fit
    // for another run.
    EXPECT_TRUE(ok.ProcessByLayer(nullptr, &sel, &ok.bitmap, 1, 0));
    EXPECT_EQ(ok.cluster->owner, &ok);
    EXPECT_EQ(ok.cluster->Get_photo_id(), std::string(ok.GetPhotoId()));
    EXPECT_DOUBLE_EQ(ok.cluster->GetLaunchTime(), TimeToSeconds(ok.created));
    EXPECT_EQ(ok.cluster->deltaBits.cells, nullptr);
}

}  // namespace
