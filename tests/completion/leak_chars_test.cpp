// The falling shadow (column runs, reading the blobs, the ends) and the
// clips read between and beside the characters.
#include <gtest/gtest.h>

#include <cstring>

#include "completion_fixture.h"
#include "log_capture.h"
#include "segmentation/group_sums.h"

using namespace completionfix;

namespace {

// A filled box of ink: w columns starting at x, and in each of them h rows starting at y.
struct ColumnRun {
    int x, w, y, h;
};

// Column sums holding the given runs' pixels, as the column pass makes them.
std::vector<GroupSums> ColumnsOf(const std::vector<ColumnRun>& runs, int width) {
    // One entry per image column. A column that no run touches keeps a null points pointer and a
    // count of 0, which is the gap that separates one run from the next.
    std::vector<GroupSums> cols(static_cast<size_t>(width));
    for (const ColumnRun& r : runs)
        for (int x = r.x; x < r.x + r.w; ++x) {
            GroupSums& s = cols[static_cast<size_t>(x)];
            // The buffer is allocated once per column, so runs sharing a column append to the same
            // points. Nothing checks count against the 1200 places, so the heights of the runs in
            // one column must not add up to more than that.
            s.capacity = 1200;
            if (s.points == nullptr) s.points = static_cast<FloatPoint*>(std::malloc(sizeof(FloatPoint) * 1200));
            for (int y = r.y; y < r.y + r.h; ++y) s.points[s.count++] = FloatPoint{static_cast<float>(x), static_cast<float>(y)};
        }
    return cols;
}

// Both shapes lie on the middle line, row 30, which the tests pass to the conversion: Tall covers
// rows 6..53 and Short rows 28..32. A case that should miss the line has to spell out its own run.
ColumnRun Tall(int x) { return ColumnRun{x, 24, 6, 48}; }
ColumnRun Short(int x) { return ColumnRun{x, 6, 28, 5}; }

}  // namespace

// A short run becomes the dash with two, three or four members before it. With one or five before
// it, it stays as an ordinary member, so those cases expect one 'C' more than they have tall runs
// and no dash found.
TEST(ColumnRuns, ShortRunIsTheDashOnlyAfterTwoToFourCharacters) {
    struct Case {
        std::vector<ColumnRun> runs;
        const char* members;  // '-' the dash, 'C' any other member
        int dashFound;
    } cases[] = {
        {{Tall(0), Short(30), Tall(40), Tall(70)}, "CCC", 0},
        {{Tall(0), Tall(30), Short(60), Tall(70)}, "CC-C", 1},
        {{Tall(0), Tall(30), Tall(60), Short(90), Tall(100)}, "CCC-C", 1},
        {{Tall(0), Tall(30), Tall(60), Tall(90), Short(120), Tall(130)}, "CCCC-C", 1},
        {{Tall(0), Tall(30), Tall(60), Tall(90), Tall(120), Short(150), Tall(160)}, "CCCCCC", 0},
        // After the dash a short run stays as a member.
        {{Tall(0), Tall(30), Short(60), Tall(70), Short(100), Tall(110)}, "CC-CCC", 1},
        // Off the middle line by 8 rows: dropped.
        {{Tall(0), ColumnRun{30, 24, 14, 48}, Tall(60)}, "CC", 0},
    };
    for (const Case& c : cases) {
        std::vector<GroupSums> cols = ColumnsOf(c.runs, 200);
        LPCandidates cand("t", nullptr, nullptr, nullptr);
        // Starts at 7, a value no case expects, so that an expected 0 proves the conversion wrote
        // the result instead of leaving it alone.
        int dash = 7;
        GroupSorting* g = cand.ConvertGroupSumsToGroupSorting(nullptr, cols.data(), 200, 30, &dash, 0);
        std::string got;
        for (GroupSorting* m : Members(g)) got += m->newInfo->ocrChar == '-' ? '-' : 'C';
        EXPECT_EQ(got, c.members);
        EXPECT_EQ(dash, c.dashFound) << c.members;
        if (g != nullptr) {
            EXPECT_EQ(g->lastGroup, Members(g).back());
        }
        // The candidate was built without a group and is never given this one, so the test has to
        // delete the chain itself.
        delete g;
    }
}

TEST(ColumnRuns, ShortRunsCloseTogetherBecomeOneBlob) {
    // Centres 6 apart: the second merges into the dash.
    std::vector<GroupSums> cols = ColumnsOf({Tall(0), Tall(30), ColumnRun{60, 3, 28, 5}, ColumnRun{66, 3, 28, 5}, Tall(80)}, 200);
    LPCandidates cand("t", nullptr, nullptr, nullptr);
    int dash = 0;
    GroupSorting* g = cand.ConvertGroupSumsToGroupSorting(nullptr, cols.data(), 200, 30, &dash, 0);
    std::vector<GroupSorting*> m = Members(g);
    ASSERT_EQ(m.size(), 4u);
    // Two runs of 3 x 5 pixels give 30 points. The merged box spans columns 60..68, so its width
    // of 9 includes the empty columns 63..65.
    EXPECT_EQ(m[2]->catchedInfo->ptCounts, 30);
    EXPECT_FLOAT_EQ(m[2]->catchedInfo->rect.width, 9);
    delete g;
}

// Adds six taught characters to the pattern package. Shape is seeded by the character code, so
// painting or passing Shape(c) later repeats exactly the points that were taught.
class Reading : public TaughtPatterns {
protected:
    void SetUp() override {
        // The base has to run first, because it creates the pattern object that Teach inserts
        // into.
        TaughtPatterns::SetUp();
        for (char c : std::string("AB2345")) Teach(Shape(c), c);
    }
    // The caller owns the result. The colour means are those of Plate and Paint with their default
    // greys, black letters on white. A test that paints in other greys must set the means again.
    static LPCandidates* Candidate(GroupSorting* g) {
        LPCandidates* c = new LPCandidates("t", nullptr, nullptr, g);
        c->letterColorMean = MyRGB{0, 0, 0, 255};
        c->baseColorMean = MyRGB{255, 255, 255, 255};
        return c;
    }
};

TEST_F(Reading, TwoSmallBlobsFailAndNoneGetsAnInventedDash) {
    MyBitMapClass plate;
    Plate(plate, 200, 60);
    {
        std::unique_ptr<LPCandidates> c(Candidate(nullptr));
        // The two 5 x 5 blobs are both dash-sized, which a single plate cannot have. The reading
        // is given up with a null group, and dash keeps the 5 it came in with.
        GroupSorting* blobs = Chain({Member(Moved(Shape('A'), 0, 6)), Member(Rect(30, 28, 5, 5)),
                                     Member(Moved(Shape('2'), 40, 6)), Member(Rect(70, 28, 5, 5))});
        LogCapture log;
        int dash = 5, flags = 0;
        EXPECT_EQ(c->RecognitionByFallingCatched(nullptr, plate, blobs, c->letterColorMean, &dash, 1, &flags), nullptr);
        EXPECT_EQ(dash, 5);
        EXPECT_EQ(log.Count("太多分節記號 dash error\n"), 1);
    }
    {
        std::unique_ptr<LPCandidates> c(Candidate(nullptr));
        // No blob here is dash-sized. The boxes start at 0, 30 and 70, so the step from B to 2 is
        // 40 columns against 30 before it, and the invented dash goes into that wider gap.
        GroupSorting* blobs = Chain({Member(Moved(Shape('A'), 0, 6)), Member(Moved(Shape('B'), 30, 6)),
                                     Member(Moved(Shape('2'), 70, 6))});
        int dash = 0, flags = 0;
        GroupSorting* g = c->RecognitionByFallingCatched(nullptr, plate, blobs, c->letterColorMean, &dash, 0, &flags);
        EXPECT_EQ(Chars(g), "AB-2");
        EXPECT_EQ(dash, 1);
        delete g;
    }
}

TEST_F(Reading, FirstOneThatRunsOnIsThePlateFrame) {
    // A "1" 8 x 48 whose stroke goes on 2 rows above and below it.
    const std::vector<FloatPoint> one = Rect(0, 0, 8, 48);
    Teach(one, '1');
    MyBitMapClass plate;
    Plate(plate, 200, 60);
    // The painted stroke covers rows 0..59, while the blob passed below holds only rows 6..53. The
    // image therefore shows ink beyond both ends of the blob, which the blob's own points cannot
    // tell.
    Paint(plate, Rect(2, 0, 8, 60));
    std::unique_ptr<LPCandidates> c(Candidate(nullptr));
    GroupSorting* blobs = Chain({Member(Rect(2, 6, 8, 48)), Member(Moved(Shape('A'), 20, 6)),
                                 Member(Moved(Shape('2'), 60, 6)), Member(Moved(Shape('3'), 90, 6))});
    int dash = 0, flags = 0;
    GroupSorting* g = c->RecognitionByFallingCatched(nullptr, plate, blobs, c->letterColorMean, &dash, 0, &flags);
    EXPECT_EQ(flags, 2);
    ASSERT_NE(g, nullptr);
    // The leading '1' has been taken out, so the returned head is the member that came second.
    EXPECT_EQ(g->newInfo->ocrChar, 'A');
    delete g;
}

TEST_F(Reading, ClipsAtTheImageEdges) {
    // 21 columns is what remains of a 24-wide clip placed at 79 in an image 100 wide, so the
    // clipped reading still matches the taught shape in full.
    const std::vector<FloatPoint> narrow = Shape('N', 21);
    Teach(narrow, 'N');
    MyBitMapClass plate;
    Plate(plate, 100, 60);
    Paint(plate, Moved(narrow, 0, 6));
    Paint(plate, Moved(narrow, 79, 6));
    std::unique_ptr<LPCandidates> c(Candidate(nullptr));
    struct Case {
        IntRect clip;
        bool found;
    } cases[] = {
        {{-2, 6, 24, 48}, true},   // read from column 0
        {{-4, 6, 24, 48}, false},
        {{79, 6, 24, 48}, true},   // 3 columns past the right edge
        {{79, 6, 25, 48}, false},  // 4 columns past
    };
    // A clip may overhang the image by a few columns: 2 on the left and 3 on the right are read, 4
    // on either side is refused. Each member found belongs to the test, and deleting a null one
    // does nothing.
    for (const Case& k : cases) {
        GroupSorting* m = c->FindCharInClip(nullptr, plate, k.clip, 0);
        EXPECT_EQ(m != nullptr, k.found) << k.clip.x << " w " << k.clip.width;
        if (m != nullptr) {
            EXPECT_EQ(m->newInfo->ocrChar, 'N');
        }
        delete m;
    }
}

TEST_F(Reading, AOneOrIFillingItsClipIsRefused) {
    // A narrow "1" or "I" that fills its clip is as likely a stroke of the
    // plate frame or of a neighbour: those pass only when small in the clip
    // and centred in it; other characters pass on the fill alone. Every
    // clip holds its glyph whole.
    const std::vector<FloatPoint> one = Rect(0, 0, 8, 48);
    std::vector<FloatPoint> eye = Rect(0, 0, 14, 5);
    for (const std::vector<FloatPoint>& part : {Rect(4, 5, 6, 38), Rect(0, 43, 14, 5)})
        eye.insert(eye.end(), part.begin(), part.end());
    const std::vector<FloatPoint> en = Shape('N', 21);
    Teach(one, '1');
    Teach(eye, 'I');
    Teach(en, 'N');
    MyBitMapClass plate;
    Plate(plate, 220, 60);
    Paint(plate, Moved(one, 40, 6));   // box centre (44, 30), 384 pixels of box
    Paint(plate, Moved(eye, 100, 6));  // (107, 30), 672
    Paint(plate, Moved(en, 150, 6));   // (160.5, 30), 1008
    std::unique_ptr<LPCandidates> c(Candidate(nullptr));
    struct Case {
        IntRect clip;
        char read;  // 0: refused
    } cases[] = {
        {{37, 6, 14, 48}, '1'},   // fill 0.57, centred
        {{34, 6, 14, 48}, '1'},   // centre 3 pixels off
        {{33, 6, 15, 48}, 0},     // 4 pixels off
        {{39, 6, 10, 48}, 0},     // fill 0.8
        {{40, 6, 8, 48}, 0},      // the clip is the glyph's box
        {{99, 6, 16, 48}, 0},     // "I", fill 0.88
        {{93, 6, 24, 48}, 'I'},   // fill 0.58, centre 2 pixels off
        {{144, 6, 27, 48}, 'N'},  // fill 0.78, centre 3.5 pixels off
        {{145, 6, 31, 48}, 'N'},  // fill 0.68, centred
        {{138, 6, 33, 48}, 0},    // fill 0.64, centre 6.5 pixels off
    };
    for (const Case& k : cases) {
        GroupSorting* m = c->FindCharInClip(nullptr, plate, k.clip, 0);
        EXPECT_EQ(m != nullptr ? m->newInfo->ocrChar : 0, k.read) << "clip x " << k.clip.x << " w " << k.clip.width;
        delete m;
    }
}

TEST_F(Reading, InsertBetweenStopsAfterOneInsertPerGap) {
    // The pitch exceeds the gap limit (1.6 W): after an insert the gap from
    // the new member to B is still "wide" and yields the same clip again.
    MyBitMapClass plate;
    Plate(plate, 200, 60);
    // Only the '3' is painted; its neighbours exist just as glyphs in the group. It starts at 90,
    // one pitch of 40 left of the '2' at 130. Once it is inserted, the distance to the '2' is 40,
    // still above 1.6 * 24 = 38.4, so a search without a stop would insert it again.
    Paint(plate, Moved(Shape('3'), 90, 6));
    std::unique_ptr<LPCandidates> c(Candidate(
        Chain({Member(Moved(Shape('A'), 10, 6), 'A', 1), Member(Moved(Shape('2'), 130, 6), '2', 1)})));
    c->reading.averageCharWidth = 24;
    c->reading.charPitch = 40;
    EXPECT_EQ(c->FindBetween(nullptr, plate, IntRect{0, 6, 200, 48}), 1);
    EXPECT_EQ(Chars(c->memberResult), "A32");
    EXPECT_EQ(c->memberResult->lastGroup, Members(c->memberResult).back());
}

TEST_F(Reading, InsertBetweenCapsTheGroupAtTwelveMembers) {
    MyBitMapClass plate;
    Plate(plate, 500, 60);
    // The '3' sits one pitch before the last member, 470 - 30 = 440, in a gap far above the limit
    // of 38.4. It could be read there, so the count of twelve is what keeps it out.
    Paint(plate, Moved(Shape('3'), 440, 6));
    std::vector<GroupSorting*> m;
    for (int i = 0; i < 11; ++i) m.push_back(Member(Moved(Shape('2'), 10 + 30 * i, 6), '2', 1));
    m.push_back(Member(Moved(Shape('4'), 470, 6), '4', 1));  // wide gap before it
    std::unique_ptr<LPCandidates> c(Candidate(Chain(m)));
    c->reading.averageCharWidth = 24;
    c->reading.charPitch = 30;
    EXPECT_EQ(c->FindBetween(nullptr, plate, IntRect{0, 6, 500, 48}), 0);
    EXPECT_EQ(c->memberResult->CountSorting(), 12);
}

TEST_F(Reading, ReplacingAWeakMemberKeepsTheRestOfTheGroup) {
    // The middle member has no character: the clip one pitch right of the
    // first member reads "B", which takes its place; the tail stays.
    MyBitMapClass plate;
    Plate(plate, 200, 60);
    // Column 40 is the first member's 10 plus the pitch of 30. The weak member's box starts at 44
    // and overlaps this clip, so B has to replace it and not be added beside it.
    Paint(plate, Moved(Shape('B'), 40, 6));
    std::unique_ptr<LPCandidates> c(Candidate(Chain({Member(Moved(Shape('A'), 10, 6), 'A', 1),
                                                     Member(Rect(44, 10, 12, 40)),
                                                     Member(Moved(Shape('2'), 70, 6), '2', 1),
                                                     Member(Moved(Shape('3'), 100, 6), '3', 1)})));
    c->reading.averageCharWidth = 24;
    c->reading.charPitch = 30;
    // A replacement counts as one find although the number of members stays at four.
    EXPECT_EQ(c->FindBetween(nullptr, plate, IntRect{0, 6, 200, 48}), 1);
    EXPECT_EQ(Chars(c->memberResult), "AB23");
    EXPECT_EQ(c->memberResult->lastGroup, Members(c->memberResult).back());
}

TEST_F(Reading, NoEndIsSearchedForAPatternStartingWithFourDigits) {
    MyBitMapClass plate;
    Plate(plate, 220, 60);
    // One A lies a pitch before the first member, 40 - 30 = 10. The other starts at 155, just
    // after the last member, which ends at column 153. Both groups below are searched on this same
    // image, so the different outcome comes from their characters alone.
    for (int x : {10, 155}) Paint(plate, Moved(Shape('A'), static_cast<float>(x), 6));
    std::vector<GroupSorting*> m;
    for (int i = 0; i < 4; ++i) m.push_back(Member(Moved(Shape('2'), 40 + 30 * i, 6), '2', 1));
    std::unique_ptr<LPCandidates> c(Candidate(Chain(m)));
    // This test does not set the character width and pitch by hand as the ones above do, so the
    // members are measured here before the ends are searched.
    ASSERT_EQ(c->reading.GetAverageCharWidth(c->memberResult), 4);
    EXPECT_EQ(c->FindBothEnd(nullptr, plate, nullptr, IntRect{0, 6, 220, 48}, 0), 0);
    EXPECT_EQ(Chars(c->memberResult), "2222");

    // The same ends are found for letters followed by digits.
    std::unique_ptr<LPCandidates> d(Candidate(Chain({Member(Moved(Shape('B'), 40, 6), 'B', 1),
                                                     Member(Moved(Shape('2'), 70, 6), '2', 1),
                                                     Member(Moved(Shape('3'), 100, 6), '3', 1),
                                                     Member(Moved(Shape('4'), 130, 6), '4', 1)})));
    ASSERT_EQ(d->reading.GetAverageCharWidth(d->memberResult), 4);
    EXPECT_EQ(d->FindBothEnd(nullptr, plate, nullptr, IntRect{0, 6, 220, 48}, 0), 2);
    EXPECT_EQ(Chars(d->memberResult), "AB234A");
    EXPECT_EQ(d->memberResult->lastGroup, Members(d->memberResult).back());
}

// "AB-2345" in letter grey 100 on a base of 170, and one more "A" left of it
// in grey 128: too far from the letter colour for the column pass (t =
// 26.25), close enough for a clip (30), so only the left end finds it.
class FallingShadow : public Reading {
protected:
    MyBitMapClass plate;
    IntRect rect{0, 6, 240, 48};

    void SetUp() override {
        Reading::SetUp();
        Plate(plate, 240, 60, 170);
        Paint(plate, Moved(Shape('A'), 10, 6), 128);
        Paint(plate, Moved(Shape('A'), 40, 6), 100);
        Paint(plate, Moved(Shape('B'), 70, 6), 100);
        // The dash fills columns 98..103, between B, which ends at 93, and the '2' at 110. Its
        // rows 28..32 lie on the middle line of rect.
        Paint(plate, Rect(98, 28, 6, 5), 100);
        int x = 110;
        for (char ch : std::string("2345")) Paint(plate, Moved(Shape(ch), static_cast<float>(x), 6), 100), x += 30;
    }
    // Builds the reading to be beaten. The text and score are set apart from the group, which
    // holds just A and B whatever the text says. The score is a sum with its count: "AB2345" at
    // 0.8 gives 4.8 over 6 characters. The caller takes ownership.
    LPCandidates* Old(const char* text, float mean) {
        std::unique_ptr<LPCandidates> c(Candidate(Chain({Member(Rect(40, 6, 24, 48), 'A', mean),
                                                         Member(Rect(70, 6, 24, 48), 'B', mean)})));
        c->letterColorMean = MyRGB{100, 100, 100, 255};
        c->baseColorMean = MyRGB{170, 170, 170, 255};
        c->reading = text;
        c->reading.score.value = mean * static_cast<float>(std::strlen(text));
        c->reading.score.valid = static_cast<int32_t>(std::strlen(text));
        return c.release();
    }
};

// The new reading is "AAB-2345", eight characters with a score of 1. It wins against six
// characters at 0.8 and seven at 0.9, and loses to nine characters at 1.0.
TEST_F(FallingShadow, ReplacesTheReadingOnlyWhenBetter) {
    struct Case {
        const char* oldText;
        float oldMean;
        bool replaced;
    } cases[] = {
        {"AB2345", 0.8f, true},       // fewer characters
        {"AB23456", 0.9f, true},      // lower mean
        {"AAB-23456", 1.0f, false},   // as good and longer
    };
    for (const Case& k : cases) {
        std::unique_ptr<LPCandidates> c(Old(k.oldText, k.oldMean));
        // Kept to prove by address that a refused search leaves the very same group in place.
        // After a replacement the pointer must not be used, and that branch does not touch it.
        GroupSorting* old = c->memberResult;
        int dash = 0;
        EXPECT_EQ(c->FindLeakChars_by_falling_shadow(nullptr, plate, nullptr, rect, &dash, 0), k.replaced)
            << k.oldText;
        // Holds for the refused case as well: dash tells what the search saw in the image, not
        // whether its reading was accepted.
        EXPECT_EQ(dash, 1);
        if (k.replaced) {
            EXPECT_STREQ(c->reading.text, "AAB-2345");
            EXPECT_EQ(Chars(c->memberResult), "AAB-2345");
            // The stored value is now 1 for eight characters, whereas Old stored a sum.
            EXPECT_FLOAT_EQ(c->reading.score.value, 1.0f);
            EXPECT_EQ(c->memberResult->lastGroup, Members(c->memberResult).back());
        } else {
            // The group with the left end found for it is dropped whole.
            EXPECT_EQ(c->memberResult, old);
            EXPECT_STREQ(c->reading.text, k.oldText);
            EXPECT_EQ(Chars(c->memberResult), "AB");
        }
    }
}

TEST_F(FallingShadow, TakesMoreCharactersAtALowerMean) {
    // A blot in the "B" leaves it read, but below a perfect score.
    Paint(plate, Rect(78, 24, 6, 4), 100);
    struct Case {
        const char* oldText;
        bool replaced;
    } cases[] = {
        {"AB2345", true},     // fewer characters, higher mean
        {"AAB23456", false},  // as many characters, higher mean
    };
    for (const Case& k : cases) {
        std::unique_ptr<LPCandidates> c(Old(k.oldText, 0.99f));
        int dash = 0;
        EXPECT_EQ(c->FindLeakChars_by_falling_shadow(nullptr, plate, nullptr, rect, &dash, 0), k.replaced)
            << k.oldText;
        if (k.replaced) {
            EXPECT_STREQ(c->reading.text, "AAB-2345");
            const float mean = c->reading.score.value / static_cast<float>(c->reading.score.valid);
            EXPECT_GT(mean, 0.3f);
            EXPECT_LT(mean, 0.99f);
        } else {
            EXPECT_STREQ(c->reading.text, k.oldText);
        }
    }
}
