/*
 * Checks how readings of a still, made at several divisions, are merged into plates with ranked
 * candidate texts. Hand-made readings go through GroupStillReadings, which joins them by
 * overlapping boxes or, without a box, by text. SamePlateBox, RanksBefore and StillConfidence are
 * also called directly with small tables of cases. No image is read, so the expected sums and
 * shares follow from the scores written in the tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "results/still_plates.h"

namespace {

// Builds a valid reading with the same division in the outer and the inner record. The corners go
// round the box from its origin, along x first and then along y.
StillReading Reading(const char* text, float score, int division, MyRect box, bool located = true) {
    StillReading r;
    r.reading = text;
    r.reading.score.value = score;
    r.reading.score.valid = 1;
    r.reading.division = static_cast<int16_t>(division);
    r.reading.launchTime = 1.0;  // long ago: a still's readings never go stale
    r.division = division;
    r.located = located;
    r.corners[0] = FloatPoint{box.x, box.y};
    r.corners[1] = FloatPoint{box.x + box.width, box.y};
    r.corners[2] = FloatPoint{box.x + box.width, box.y + box.height};
    r.corners[3] = FloatPoint{box.x, box.y + box.height};
    return r;
}

std::vector<std::string> Texts(const StillPlate& plate) {
    std::vector<std::string> out;
    for (const StillCandidate& c : plate.candidates) out.push_back(c.text);
    return out;
}

// The shared area is held against the smaller box. A shift of 33 leaves 67 of 100 columns shared,
// so the boxes match; a shift of 51 leaves 49, so they do not. The 20 by 10 box lies wholly inside
// and matches despite its size, while a box without area matches nothing. Both argument orders
// must agree.
TEST(StillPlates, BoxesOverlappingByHalfTheSmallerAreOnePlate) {
    const MyRect a{100, 100, 100, 30};
    struct Case {
        const char* what;
        MyRect b;
        bool same;
    } const cases[] = {
        {"the same box", a, true},
        {"shifted by a third", MyRect{133, 100, 100, 30}, true},
        {"a small box inside", MyRect{120, 105, 20, 10}, true},
        {"shifted by more than half", MyRect{151, 100, 100, 30}, false},
        {"touching edges", MyRect{200, 100, 100, 30}, false},
        {"far away", MyRect{500, 400, 100, 30}, false},
        {"no size", MyRect{120, 110, 0, 0}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SamePlateBox(a, c.b), c.same) << c.what;
        EXPECT_EQ(SamePlateBox(c.b, a), c.same) << c.what;
    }
}

// Seven divisions' readings of two plates: each plate once, its texts
// ranked, the divisions behind each counted.
TEST(StillPlates, ReadingsOfTwoPlatesGiveTwoPlatesWithRankedTexts) {
    const MyRect left{50, 200, 120, 40}, right{600, 210, 110, 36};
    const std::vector<StillReading> readings = {
        Reading("2358-PT", 0.43f, 0, left),
        Reading("235-PTE", 0.48f, 128, MyRect{52, 201, 118, 40}),
        Reading("2358-PT", 0.45f, 88, MyRect{48, 199, 121, 41}),
        Reading("235B-PT", 0.44f, 255, left),
        Reading("BBH-6303", 0.60f, 0, right),
        Reading("BBH-6303", 0.55f, 48, MyRect{602, 211, 108, 35}),
    };
    const std::vector<StillPlate> plates = GroupStillReadings(readings, 5);
    ASSERT_EQ(plates.size(), 2u);
    // The tops are sorted before the comparison because the test does not depend on the order in
    // which the plates come back.
    std::vector<std::string> tops = {plates[0].candidates[0].text, plates[1].candidates[0].text};
    std::sort(tops.begin(), tops.end());
    EXPECT_EQ(tops, (std::vector<std::string>{"2358-PT", "BBH-6303"}));
    for (const StillPlate& p : plates) {
        if (std::string(p.candidates[0].text) == "BBH-6303") {
            EXPECT_EQ(Texts(p), (std::vector<std::string>{"BBH-6303"}));
            EXPECT_EQ(p.candidates[0].divisions, 2);
            EXPECT_NEAR(p.candidates[0].scoreSum, 1.15f, 1e-5);
            EXPECT_NEAR(p.candidates[0].share, 1.0f, 1e-6);
        } else {
            // The text 2358-PT has 0.43 + 0.45 = 0.88 of the plate's 1.80, a share of about 0.49.
            // It leads although 235-PTE has the highest single score, 0.48. The expected reading
            // is index 2, the 0.45 one: the best of the winning text, not of the whole plate.
            ASSERT_EQ(p.candidates.size(), 3u);
            EXPECT_EQ(p.candidates[0].divisions, 2);
            EXPECT_EQ(p.candidates[0].scoreCount, 2);
            EXPECT_NEAR(p.candidates[0].share, 0.88f / 1.80f, 1e-5);
            // Its corners and image come from its best reading.
            EXPECT_EQ(p.reading, 2);
        }
        for (size_t k = 1; k < p.candidates.size(); ++k)
            EXPECT_GE(p.candidates[k - 1].confidence, 0) << k;
    }
    // Cut to the kept number, the plate's own text first.
    const std::vector<StillPlate> one = GroupStillReadings(readings, 1);
    // The limit applies to the candidates within a plate, not to the plates, so both plates must
    // remain.
    ASSERT_EQ(one.size(), 2u);
    for (const StillPlate& p : one) EXPECT_EQ(p.candidates.size(), 1u);
}

// Each rule is set against the ones below it: AB-12 has the plate shape and beats a longer text
// with ten times its sum, and ABC-1234 beats the shorter AB-1234 despite 0.4 against 2.0.
TEST(StillPlates, RankingPutsAPlateShapeFirstThenTheLongerTextThenTheSum) {
    auto candidate = [](const char* text, bool shape, float sum) {
        StillCandidate c;
        std::strncpy(c.text, text, sizeof c.text - 1);
        c.plateShape = shape;
        c.scoreSum = sum;
        return c;
    };
    struct Case {
        StillCandidate a, b;
        bool aFirst;
    } const cases[] = {
        {candidate("AB-12", true, 0.3f), candidate("ABC-12345", false, 3.0f), true},
        {candidate("ABC-1234", true, 0.4f), candidate("AB-1234", true, 2.0f), true},
        {candidate("ABC-1234", true, 0.9f), candidate("ABD-1234", true, 0.8f), true},
        {candidate("ABD-1234", true, 0.8f), candidate("ABC-1234", true, 0.9f), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RanksBefore(c.a, c.b), c.aFirst) << c.a.text << " / " << c.b.text;
        EXPECT_EQ(RanksBefore(c.b, c.a), !c.aFirst) << c.b.text << " / " << c.a.text;
    }
}

// Readings without a box join the plate of their text; weak readings are
// no answer of their own.
TEST(StillPlates, UnlocatedReadingsGoByTextAndWeakOnesAreLeftOut) {
    // Its score equals the best one here and its box is its own, so if it were kept it would show
    // up as a second plate.
    StillReading weak = Reading("AKZ-12%4", 0.5f, 168, MyRect{300, 300, 80, 30});
    weak.reading.score.weakCount = 1;
    const std::vector<StillReading> readings = {
        Reading("AKZ-1234", 0.5f, 0, MyRect{0, 0, 0, 0}, false),
        Reading("AKZ-1234", 0.4f, 88, MyRect{0, 0, 0, 0}, false),
        weak,
    };
    const std::vector<StillPlate> plates = GroupStillReadings(readings, 5);
    ASSERT_EQ(plates.size(), 1u);
    EXPECT_EQ(Texts(plates[0]), (std::vector<std::string>{"AKZ-1234"}));
    EXPECT_EQ(plates[0].candidates[0].divisions, 2);
    EXPECT_TRUE(GroupStillReadings({}, 5).empty());
}

TEST(StillPlates, ConfidenceStaysWithinZeroToAHundredAndGrowsWithAgreement) {
    StillCandidate c;
    // Starting below zero lets the first round pass. Only the number of divisions changes between
    // rounds, and equal confidences in a row are allowed, so the value may level off.
    int last = -1;
    for (int divisions = 1; divisions <= 7; ++divisions) {
        c.divisions = divisions;
        c.averageScore = 0.45f;
        c.plateShape = true;
        c.share = 0.8f;
        const int confidence = StillConfidence(c, true);
        EXPECT_GE(confidence, 0);
        EXPECT_LE(confidence, 100);
        EXPECT_GE(confidence, last) << divisions;
        last = confidence;
    }
}

}  // namespace
