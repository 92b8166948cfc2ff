#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "results/alpha_beta_lpr.h"
#include "results/plate_shape.h"
#include "segmentation/photo_bits.h"

namespace {

AlphaBetaLPR Reading(const char* text, float score = 0, uint8_t weak = 0) {
    AlphaBetaLPR r;
    r = text;
    r.score.value = score;
    r.score.valid = score > 0 ? 1 : 0;
    r.score.weakCount = weak;
    return r;
}

std::vector<int> Classes(const AlphaBetaLPR& r, int n) {
    return std::vector<int>(r.classes, r.classes + n);
}

struct FormatCase {
    const char* text;
    bool withEnglish;  // NeedEnglish 1
    bool withoutEnglish;  // NeedEnglish 0
};

TEST(PlateFormat, AcceptsAndRejectsByTheFormatRules) {
    const FormatCase cases[] = {
        {"BBH-6303", true, true},
        {"AB-12", true, true},
        {"1234567", false, true},   // no letter
        {"ABCD-12", false, false},  // 4 letters of 6
        {"ABC1234", false, true},   // no dash: nothing after it
        {"12A-34", false, false},   // letter in the middle of an odd text
        {"AB-12C3", false, true},   // letters in both halves
        {"ABC-12%", true, true},    // a placeholder stands for any character
        {"%BC-1234", true, true},
        {"**-1234", false, true},   // still no letter
        {"1WD-45461", false, true},  // a stray "1" from the plate's frame at both ends
        {"1234-AB1", false, true},
        {"ABC1-234", false, true},  // no plate has these groups
        {"ABC-12345", false, true},
        {"abc-1234", false, true},  // plate letters are capitals
        {"A*%*-123", false, false},  // three placeholders
        {"AB-1-23", false, true},   // a second dash
        {"A-1234", false, true},    // one character before the dash
        {"1234-A", false, true},    // one character after it
        {"-AB12", false, true},     // dash in front
        {"", false, true},
        {"-", false, true},          // dashes only: no division by zero
        {"---", false, true},
    };
    for (const FormatCase& c : cases) {
        AlphaBetaLPR a = Reading(c.text);
        EXPECT_EQ(a.AlphaBetaNumericOK(kEnglishNeeded, 0), c.withEnglish) << c.text;
        EXPECT_EQ(a.numericOK, c.withEnglish ? 1 : 0) << c.text;
        AlphaBetaLPR b = Reading(c.text);
        EXPECT_EQ(b.AlphaBetaNumericOK(kEnglishOptional, 0), c.withoutEnglish) << c.text;
        EXPECT_EQ(b.numericOK, c.withoutEnglish ? 1 : 0) << c.text;
    }
}

TEST(PlateShape, TaiwaneseShapesOnly) {
    const char* accepted[] = {
        "BBH-6303", "EAA-1234",             // cars since 2012, electric cars
        "WM-8888", "0808-GY",               // older cars
        "MXP-863", "223-NLH",               // motorcycles
        "687-WB", "QM-12",
        "M8-5768", "S9-8726", "B9-1880",    // mixed letter groups
        "6V-9026", "4235-E5", "1051-K7", "8810-E3",
        "AG2-869", "H5W-398", "2GQ-393", "G59-098", "386-G3",
    };
    for (const char* text : accepted) EXPECT_TRUE(IsTaiwanPlateShape(text)) << text;
    const char* refused[] = {
        "1WD-45461", "1234-AB1", "ABC1-234", "ABC-12345", "1BBH-6303", "BBH-63031",
        "BBH6303", "BBH--6303", "-BBH-6303", "BBH-6303-", "BB-H6303",
        "1234-5A", "12A-345", "WB-687", "12-QM",  // never issued
        "123-456", "ABC-DEF", "A-1", "", "bbh-6303", "BBH-63O3", "BBH-6303 ",
        "B%H-6303", "*BH-6303",  // a placeholder is no character of its own
    };
    for (const char* text : refused) EXPECT_FALSE(IsTaiwanPlateShape(text)) << text;
    EXPECT_FALSE(IsTaiwanPlateShape(nullptr));
    // Placeholders may fit any position but the dash.
    EXPECT_TRUE(IsTaiwanPlateShape("B%H-6303", true));
    EXPECT_TRUE(IsTaiwanPlateShape("*%H-6303", true));
    EXPECT_FALSE(IsTaiwanPlateShape("BBH%6303", true));
    EXPECT_FALSE(IsTaiwanPlateShape("1WD-4546%", true));
    // How common a shape is on the road.
    EXPECT_EQ(TaiwanPlateShapeCount("BBH-6303"), 1265);
    EXPECT_EQ(TaiwanPlateShapeCount("386-G3"), 1);
    EXPECT_EQ(TaiwanPlateShapeCount("1WD-45461"), 0);
    EXPECT_EQ(TaiwanPlateShapeCount("B%H-6303"), 0);
    EXPECT_EQ(TaiwanPlateShapeCount(nullptr), 0);
}

// The labels of the real photos, when they are next to the repository:
// every plate text on them has one of the shapes.
TEST(PlateShape, EveryLabelOfTheRealPhotos) {
    for (const char* set : {"/eval-dev/labels.tsv", "/train-real/labels.tsv"}) {
        const std::string table = std::string(QORIM_SHARED_DIR) + set;
        std::ifstream in(table);
        if (!in) GTEST_SKIP() << table << " not found; the real photos are not here";
        std::string line;
        std::getline(in, line);  // header: file, plates, ...
        int plates = 0;
        while (std::getline(in, line)) {
            std::istringstream row(line);
            std::string file, labels, plate;
            std::getline(row, file, '\t');
            std::getline(row, labels, '\t');
            std::istringstream each(labels);
            while (std::getline(each, plate, '|')) {
                if (plate.empty()) continue;
                ++plates;
                EXPECT_TRUE(IsTaiwanPlateShape(plate.c_str())) << set << " " << file << " " << plate;
            }
        }
        EXPECT_GT(plates, 40) << table;
    }
}

TEST(PlateFormat, ClassesPerCharacterSkipDashes) {
    AlphaBetaLPR r = Reading("BBH-6303");
    ASSERT_TRUE(r.AlphaBetaNumericOK(kEnglishNeeded));
    EXPECT_EQ(Classes(r, 7), (std::vector<int>{1, 1, 1, 0, 0, 0, 0}));
    AlphaBetaLPR p = Reading("*B%-12");
    p.AlphaBetaNumericOK(kEnglishOptional);
    // A letter is 1, a digit 0, % is -1 and * is -2. The dash takes no slot, so index 3 already
    // belongs to the 1 after it.
    EXPECT_EQ(Classes(p, 5), (std::vector<int>{-2, 1, -1, 0, 0}));
}

TEST(PlateFormat, MiniAutoTurnsItsDigitPartIntoDigits) {
    AlphaBetaLPR r = Reading("AA-1B3Z");
    EXPECT_TRUE(r.MiniAuto());
    EXPECT_TRUE(r.AlphaBetaNumericOK(kEnglishNeeded));
    EXPECT_STREQ(r.text, "AA-1832");
    // On this path the call returns true while numericOK is 0, so here the flag cannot stand in
    // for the return value as it can in the format table.
    EXPECT_EQ(r.numericOK, 0);
    AlphaBetaLPR d = Reading("AAXDOIZ");
    EXPECT_TRUE(d.AlphaBetaNumericOK(kEnglishOptional));
    EXPECT_STREQ(d.text, "AAX0012");
    EXPECT_FALSE(Reading("AA-1234X").MiniAuto());  // eight characters
    EXPECT_FALSE(Reading("AB-1234").MiniAuto());
}

// In the case notes S is the shorter text and L the longer. The output is empty when the match
// fails, when no gap was filled and when L still has one.
struct MatchCase {
    const char* self;
    const char* other;
    bool match;
    const char* out;
};

TEST(PlateMatch, WildcardMatchFillsOnlyPlaceholders) {
    const MatchCase cases[] = {
        {"BBH-6303", "BBH-6303", true, ""},         // the same text
        {"A%Z-123", "AKZ-123", true, "AKZ-123"},    // equal sizes: the other is L
        {"AKZ-123", "A%Z-123", true, "AKZ-123"},
        {"ABC-123", "AB%-1234", true, "ABC-1234"},  // S fills L's gap
        {"ABC-123", "ABC-12%4", true, "ABC-1234"},
        {"A%C-123", "AB%-1234", true, "ABC-1234"},  // gaps on both sides
        {"A%C-12", "ABC-12%4", true, ""},           // L keeps a gap
        {"*BC-123", "ABC-1234", true, ""},          // S with a gap may skip L's characters
        {"**", "ABC-123", true, ""},                // S of placeholders only
        // Complete texts that differ compete instead of merging.
        {"ABC-123", "ABC-1234", false, ""},
        {"WD-4546", "1WD-45461", false, ""},
        {"1WD-45461", "WD-4546", false, ""},
        {"ABC-123", "ABD-123", false, ""},
        {"", "ABC-123", false, ""},
        // A complete S that fills none of L's gaps is only contained in it.
        {"WD-4546", "WD-45461%", false, ""},
        {"ABC-123", "ABC-123*", false, ""},
        {"", "A%C-123", false, ""},
        {"A%C-123", "ABD-1234", false, ""},  // no skipping after a gap
        {"AB%-1239", "XY-12", false, ""},
    };
    for (const MatchCase& c : cases) {
        const AlphaBetaLPR self = Reading(c.self);
        char out[64];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(self.MatchAny(Reading(c.other), out), c.match) << c.self << " / " << c.other;
        EXPECT_STREQ(out, c.out) << c.self << " / " << c.other;
        EXPECT_STREQ(self.text, c.self);  // the match works on a copy
    }
}

struct MergeCase {
    const char* self;
    const char* other;
    uint8_t otherWeak;
    bool merged;
    const char* text;  // this reading's text afterwards
};

TEST(PlateMerge, TakesAFilledOrLongerTextOnlyThroughPlaceholders) {
    const MergeCase cases[] = {
        {"BBH-6303", "BBH-6303", 0, true, "BBH-6303"},
        {"A%Z-123", "AKZ-123", 0, true, "AKZ-123"},   // the gap is filled
        {"AKZ-123", "A%Z-123", 1, true, "AKZ-123"},
        {"ABC-123", "ABC-12%4", 1, true, "ABC-1234"},  // the longer text, its gap filled
        {"*H-6303", "BBH-6303", 0, true, "BBH-6303"},  // the longer complete text
        {"A%C-12", "ABC-12%4", 1, true, "A%C-12"},    // a weak longer text is not copied
        {"WD-4546", "1WD-45461", 0, false, "WD-4546"},
        {"1WD-45461", "WD-4546", 0, false, "1WD-45461"},
        {"ABC-123", "ABC-1234", 0, false, "ABC-123"},
        {"WD-45461%", "WD-4546", 0, false, "WD-45461%"},
        {"ABC-123", "ABD-1234", 0, false, "ABC-123"},
    };
    for (const MergeCase& c : cases) {
        AlphaBetaLPR a = Reading(c.self, 0.6f);
        EXPECT_EQ(a.Merge2By1(Reading(c.other, 0.9f, c.otherWeak)), c.merged) << c.self << " / " << c.other;
        EXPECT_STREQ(a.text, c.text) << c.self << " / " << c.other;
        EXPECT_NEAR(a.score.value, c.merged ? 1.5f : 0.6f, 1e-6) << c.self << " / " << c.other;
        EXPECT_EQ(a.score.valid, c.merged ? 2 : 1) << c.self << " / " << c.other;
    }
}

TEST(PlateMerge, FilledGapTakesTheTextAndTheFussyKind) {
    AlphaBetaLPR a = Reading("A%Z-123", 0.5f, 1);
    a.score.fussy = 3;
    AlphaBetaLPR b = Reading("AKZ-123", 0.9f);
    b.score.fussy = 5;
    ASSERT_TRUE(a.Merge2By1(b));
    EXPECT_STREQ(a.text, "AKZ-123");
    EXPECT_EQ(a.textSize, 7);
    EXPECT_EQ(a.score.fussy, 5);
}

TEST(PlateMerge, LongerTextIsCopiedButTheSummedScoreStays) {
    PhotoBits* plate = new PhotoBits;
    AlphaBetaLPR shorter = Reading("*H-6303", 2.7f);  // its first character not found
    shorter.score.valid = 3;
    AlphaBetaLPR longer = Reading("BBH-6303", 0.8f);
    longer.charHeight = 31;
    longer.bits = plate;  // `longer` holds the one reference
    ASSERT_TRUE(shorter.Merge2By1(longer));
    EXPECT_STREQ(shorter.text, "BBH-6303");
    EXPECT_EQ(shorter.charHeight, 31);
    EXPECT_EQ(shorter.bits, plate);
    EXPECT_EQ(plate->retainCount.load(), 2);
    EXPECT_NEAR(shorter.score.value, 3.5f, 1e-5);
    EXPECT_EQ(shorter.score.valid, 4);
}

TEST(Reading, SelfAssignmentKeepsTheImages) {
    AlphaBetaLPR r = Reading("ABC-123", 0.5f);
    r.bits = new PhotoBits;
    r.photoBits = new PhotoBits;
    AlphaBetaLPR& same = r;
    // Source and target are one object here. Releasing the old images before retaining the new
    // ones would free them, and an unpaired retain would leave a count of 2.
    r = same;
    EXPECT_STREQ(r.text, "ABC-123");
    ASSERT_NE(r.bits, nullptr);
    EXPECT_EQ(r.bits->retainCount.load(), 1);
    EXPECT_EQ(r.photoBits->retainCount.load(), 1);
}

struct ArrangeCase {
    const char* in;
    int n;
    const char* out;
    bool ok;
};

// A letter one place in from an end pulls in its neighbour at the edge, as 0A000 to AA000; one two
// places in, at length 7, completes a group of three, as 00A0000 to AAA0000. In 0A0A0 both ends
// qualify and only the front is completed. Eight characters without a letter are refused.
TEST(ArrangeFormat, CompletesTheLetterGroups) {
    const ArrangeCase cases[] = {
        {"0A000", 5, "AA000", true},       {"000A0", 5, "000AA", true},
        {"0A0A0", 5, "AA0A0", true},       {"00000", 5, "00000", true},
        {"0A0000", 6, "AA0000", true},     {"0000A0", 6, "0000AA", true},
        {"00A0000", 7, "AAA0000", true},   {"0000A00", 7, "0000AAA", true},
        {"0A00000", 7, "AA00000", true},   {"00000A0", 7, "00000AA", true},
        {"00A00000", 8, "AAA00000", true}, {"00000000", 8, "00000000", false},
        {"00?00000", 8, "00000000", false}, {"0A00", 4, "0A00", true},
    };
    for (const ArrangeCase& c : cases) {
        char buf[16];
        std::strcpy(buf, c.in);
        EXPECT_EQ(AlphaBetaLPR::ArrangeFormat(buf, c.n), c.ok) << c.in;
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST(ArrangeFormat, ShorterPatternIsLoggedAndNeverWrittenPast) {
    LogCapture log;
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    // The five bytes include the terminator at position 4, the place that 000A0 gets its second
    // letter in.
    std::memcpy(buf, "000A", 5);  // n 5 would write position 4
    EXPECT_TRUE(AlphaBetaLPR::ArrangeFormat(buf, 5));
    EXPECT_STREQ(buf, "000A");
    EXPECT_EQ(buf[5], 'x');
    EXPECT_EQ(log.Count("(len != strlen(buff))\n"), 1);
}

}  // namespace
