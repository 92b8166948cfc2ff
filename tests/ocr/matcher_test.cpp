// Keys, the index, cell scores, ranking and learning.
#include <gtest/gtest.h>

#include "ocr/ocr_match_pattern.h"
#include "ocr_fixtures.h"
#include "qorim/qorim.h"

#include <memory>
#include <tuple>
#include <vector>

using namespace ocrtest;

namespace {

// Owns one package that starts empty and gives a test the two ways in: Teach goes through the
// public learning call, Read goes straight to the matcher. The destructor deletes p, so an object
// of this type must not be copied, or two destructors would delete the same package.
struct Package {
    OCRMatchPattern* p;
    Package() {
        // Set before the package is created, so that a path left by an earlier test does not
        // decide what this package starts with.
        SetPatternPath(TempDir() + "/absent.bin");
        char status = 0;
        p = NewFontPatternPackage(&status, nullptr);
    }
    ~Package() { DeleteFontPatternPackage(p); }
    OCRMatching& m() { return *p->package; }

    // Wraps the glyph's own pixels without copying them and passes the whole glyph as the area.
    // True means a new entry was learnt; false covers both refused arguments and a shape already
    // known under this code.
    bool Teach(char code, const MyBitMapClass& glyph) {
        QorimBitmap host{glyph.bits, glyph.rowBytes, glyph.width, glyph.height, 0};
        char out = 1;
        return MyInsert1Char_Learn1Char(nullptr, p, code, &host, 0,
                                        QorimFloatRect{0, 0, static_cast<float>(glyph.width),
                                                       static_cast<float>(glyph.height)},
                                        0, const_cast<char*>("sample"), 0, &out);
    }
    // Reads the glyph the way the glyph road does.
    bool Read(MyBitMapClass& glyph, CharMaps& board, WithFussy fussy = 1) {
        char out = 1;
        // The aspect is given as 0.5 because a 24 x 24 glyph has a width / height of 1.0 and would
        // be refused as too wide if the bitmap's own ratio were used.
        return m().Process1CharWithDelete(
            nullptr, 0, &board, glyph, fussy,
            FloatRect{0, 0, static_cast<float>(glyph.width), static_cast<float>(glyph.height)},
            0.5f, nullptr, &out);
    }
};

PixelCellDelta Delta(const uint8_t* a, const uint8_t* b) { return PixelCellDelta{36, a, b}; }

// Walks the ranked list, so the board must have been sorted first. Only positive values are
// ranked, so 0 means that the code is absent.
float ValueOf(CharMaps& board, char code) {
    for (auto* e = board.Ranking(); e != nullptr; e = e->next)
        if (e->code == code) return e->value;
    return 0;
}

TEST(Keys, SummaryOfTheCells) {
    Letter3377 l;
    for (int i = 0; i < 36; i++) l.cells.bits[i] = 0;
    for (int k : {0, 1, 6, 7}) l.cells.bits[k] = 255;  // top-left 2 x 2 cells
    l.cells.bits[35] = 100;
    l.GetVector33();
    // The expected bytes are means, rounded down. Byte 0 covers all 36 cells: (4 x 255 + 100) / 36
    // = 31.1. Bytes 1 and 2 are 1020 / 18 = 56.7, a half that holds the four dark cells but not
    // cell 35, as the top and left halves both do. The other nine are 2 x 2 blocks: the first is
    // fully dark, the last gives 100 / 4 = 25.
    const uint8_t expected[12] = {31, 56, 56, 255, 0, 0, 0, 0, 0, 0, 0, 25};
    for (int i = 0; i < 12; i++) EXPECT_EQ(l.keys.bytes[i], expected[i]) << i;
}

TEST(Matcher, IdenticalCellsScoreOneAndEmphasisRejects) {
    uint8_t a[36], b[36];
    // The largest value is 35 x 5 = 175 and b[20] starts at 100, so the additions below reach 140
    // and 170 without wrapping the byte.
    for (int i = 0; i < 36; i++) a[i] = b[i] = static_cast<uint8_t>(i * 5);
    LPRScore avg;
    EXPECT_EQ(Delta(a, b).MatchRatiosAverage77(&avg, 'A', 1.0f).value, 1.0f);
    EXPECT_EQ(avg.value, 1.0f);
    b[20] += 40;  // 4 x 40 = 160: above 128, below 255
    // The factor 4 is the emphasis weight of 'A'. Without a place for the average score a weighted
    // difference above 128 rejects the pair at once; with one, as in the next call, the limit is
    // 255 and the same cells still score.
    EXPECT_EQ(Delta(a, b).MatchRatiosAverage77(nullptr, 'A', 1.0f).value, 0.0f);
    const LPRScore armed = Delta(a, b).MatchRatiosAverage77(&avg, 'A', 1.0f);
    EXPECT_GT(armed.value, 0.0f);
    EXPECT_LT(armed.value, 1.0f);
    b[20] += 30;  // 4 x 70 = 280: above 255 whatever the mode
    EXPECT_EQ(Delta(a, b).MatchRatiosAverage77(&avg, 'A', 1.0f).value, 0.0f);
}

TEST(Ranking, DescendingWithTiesInCodeOrderAndSixAtMost) {
    CharMaps board;
    const std::pair<char, float> values[] = {{'Z', 0.5f}, {'B', 0.5f}, {'C', 0.9f}, {'D', 0.2f},
                                             {'E', 0.7f}, {'F', 0.1f}, {'G', 0.3f}, {'H', 0}};
    // Peaks are written straight into the board, indexed by character code, so that only the
    // sorting is under test. 'Z' is stored before 'B' with the same value, yet 'B' must come out
    // first.
    for (auto& v : values) board.blocks->peakBoard[static_cast<int>(v.first)].value = v.second;
    board.DoSortText();
    EXPECT_STREQ(board.TopText(), "CEBZGD");
    int n = 0;
    for (auto* e = board.Ranking(); e != nullptr; e = e->next) n++;
    // F, with 0.1, is seventh: it is missing from the six characters of TopText but present in the
    // list. H, with 0, is in neither.
    EXPECT_EQ(n, 7);  // every positive value is ranked
    board.Clear();
    // Sorting again after Clear shows that the peaks themselves are gone, not just the text made
    // from them.
    board.DoSortText();
    EXPECT_STREQ(board.TopText(), "");
}

TEST(LookupBoard, TopSixKeepCodeOrderOnTies) {
    const struct {
        const char* name;
        std::vector<std::pair<char, float>> peaks;
        const char* top;
    } cases[] = {
        {"seven equal", {{'Z', .5f}, {'Q', .5f}, {'B', .5f}, {'M', .5f}, {'A', .5f}, {'K', .5f},
                         {'C', .5f}},
         "ABCKMQ"},
        {"tie at the sixth place",
         {{'G', .4f}, {'A', .9f}, {'B', .8f}, {'C', .7f}, {'D', .6f}, {'E', .5f}, {'F', .4f}},
         "ABCDEF"},
        {"tie above the sixth place",
         {{'A', .9f}, {'B', .8f}, {'Y', .8f}, {'C', .7f}, {'D', .6f}, {'E', .5f}, {'F', .4f}},
         "ABYCDE"},
        {"a later, higher code moves ahead",
         {{'A', .4f}, {'B', .4f}, {'C', .4f}, {'D', .4f}, {'E', .4f}, {'F', .4f}, {'X', .5f}},
         "XABCDE"},
        {"best score per character", {{'B', .6f}, {'A', .3f}, {'A', .6f}, {'C', .2f}}, "ABC"},
    };
    for (const auto& c : cases) {
        auto board = std::make_unique<LookupBoard>();
        // Peaks go in exactly in the order listed, since the order of arrival must not show in the
        // result. In the sixth-place case G arrives first, but F has the same 0.4 and the lower
        // code, so F takes the last place. X at 0.5 has to push F out of a list that is already
        // full.
        for (const auto& [code, value] : c.peaks) board->SetMax33(false, code, value, 0, nullptr);
        // With 0.99 this would head the first board's text if the two boards shared any state.
        board->SetMax33(true, 'W', 0.99f, 3, nullptr);  // the other board
        // Six characters and the terminating zero.
        char top[7];
        board->TopText(false, top);
        EXPECT_STREQ(top, c.top) << c.name;
        board->TopText(true, top);
        EXPECT_STREQ(top, "W") << c.name;
    }
}

TEST(Matcher, EmptyPackageReadsNothing) {
    Package pk;
    MyBitMapClass glyph;
    RandomGlyph(glyph, 1);
    CharMaps board;
    // Nothing proposed equals nothing read: the reading itself succeeds.
    EXPECT_TRUE(pk.Read(glyph, board));
    EXPECT_STREQ(board.TopText(), "");
    EXPECT_EQ(board.Ranking(), nullptr);
}

TEST(Matcher, LearntSampleReadsBackExactly) {
    Package pk;
    MyBitMapClass glyph, other;
    RandomGlyph(glyph, 11);
    RandomGlyph(other, 12);
    // The node counter is global to the program, so only differences between two readings of it
    // mean anything.
    const int32_t nodes = vEntryCount;
    ASSERT_TRUE(pk.Teach('5', glyph));
    EXPECT_EQ(pk.m().block.learnedCount, 1);
    EXPECT_GE(vEntryCount - nodes, 1);
    // The index path has five child links below the root, so one entry can add at most five nodes.
    EXPECT_LE(vEntryCount - nodes, 5);
    EXPECT_EQ(pk.m().modified, 1);
    ASSERT_TRUE(pk.Teach('S', other));
    // Both glyphs are read with both entries in the package, so each code has to win against the
    // other one.
    for (auto [g, code] : {std::pair<MyBitMapClass*, char>{&glyph, '5'}, {&other, 'S'}}) {
        CharMaps board;
        for (WithFussy fussy : {0, 1}) {
            board.Clear();
            EXPECT_TRUE(pk.Read(*g, board, fussy));
            EXPECT_EQ(board.BestCode(), code);
            // An exact match keeps the full 1.0 in fussy mode too, although its code has a single
            // entry. The nearly equal glyph in FussyFallbackCapsScoresOfFewHits is held to 0.4
            // there.
            EXPECT_EQ(ValueOf(board, code), 1.0f);
        }
    }
}

TEST(Matcher, TeachingTwiceLearnsOnce) {
    Package pk;
    MyBitMapClass glyph;
    RandomGlyph(glyph, 21, 14, 22);  // normalised on the way in
    ASSERT_TRUE(pk.Teach('8', glyph));
    const int32_t nodes = vEntryCount;
    EXPECT_FALSE(pk.Teach('8', glyph));
    EXPECT_EQ(pk.m().block.learnedCount, 1);
    EXPECT_EQ(pk.m().block.CountOf('8'), 1);
    // Teaching a known shape must fail before the index is touched; an unchanged node count shows
    // that no part of a path was added for it.
    EXPECT_EQ(vEntryCount, nodes);
    // The same shape under another code is not known as that code: learnt.
    EXPECT_TRUE(pk.Teach('B', glyph));
    EXPECT_EQ(pk.m().block.CountOf('B'), 1);
}

TEST(Matcher, BadLearningArgumentsAreRefused) {
    Package pk;
    MyBitMapClass glyph;
    RandomGlyph(glyph, 3);
    EXPECT_FALSE(pk.Teach(0, glyph));
    // Where char is signed this arrives as a negative number, elsewhere as 200. Either way it lies
    // outside the codes that can index a board.
    EXPECT_FALSE(pk.Teach(static_cast<char>(200), glyph));
    EXPECT_FALSE(pk.Teach('a', glyph));  // past "Z": no board or file slot
    QorimBitmap broken{nullptr, 96, 24, 24, 0};
    char out = 0;
    EXPECT_FALSE(MyInsert1Char_Learn1Char(nullptr, pk.p, 'A', &broken, 0,
                                          QorimFloatRect{0, 0, 24, 24}, 0, nullptr, 0, &out));
    EXPECT_FALSE(MyInsert1Char_Learn1Char(nullptr, nullptr, 'A', &broken, 0,
                                          QorimFloatRect{0, 0, 24, 24}, 0, nullptr, 0, &out));
    // One check after all the refusals: none of them may have left an entry behind.
    EXPECT_EQ(pk.m().block.EntryCount(), 0);
}

// A copy of the glyph with a few pixels changed: close, not identical.
void Nudge(const MyBitMapClass& from, MyBitMapClass& to) {
    White(to, from.width, from.height);
    for (int y = 0; y < from.height; y++)
        for (int x = 0; x < from.width; x++) to.Pixel(x, y) = from.Pixel(x, y);
    // One pixel of a cell the emphasis table leaves at its default weight.
    Paint(to, 10, 14, to.Pixel(10, 14).g ? 0 : 255);
}

// Nudge flips one pixel of the 16 in cell 20, which moves that cell's darkness by about 16. At
// weight 4 that is some 64, well below the limit of 128, so the near copy is still accepted but
// cannot score 1.0.
TEST(Matcher, FussyFallbackCapsScoresOfFewHits) {
    Package pk;
    MyBitMapClass glyph, near;
    RandomGlyph(glyph, 31);
    Nudge(glyph, near);
    ASSERT_TRUE(pk.Teach('7', glyph));
    CharMaps normal, fussy;
    pk.Read(near, normal, 0);
    pk.Read(near, fussy, 1);
    const float vNormal = ValueOf(normal, '7'), vFussy = ValueOf(fussy, '7');
    // This lower bound and the upper bound on the fussy value meet at 0.4, so the two readings
    // cannot both pass with the same score.
    EXPECT_GT(vNormal, 0.4f);
    EXPECT_LT(vNormal, 1.0f);
    // One peak hit, fewer than 11: ranked from the average board at 0.4 of
    // the lookup score.
    EXPECT_LE(vFussy, 0.4f);
    EXPECT_GT(vFussy, 0.0f);
}

TEST(Matcher, GlobalDoOCR1CharGuards) {
    Package pk;
    MyBitMapClass glyph;
    RandomGlyph(glyph, 41);
    ASSERT_TRUE(pk.Teach('4', glyph));
    QorimBitmap host{glyph.bits, glyph.rowBytes, glyph.width, glyph.height, 0};
    CharMaps board;
    // The refused calls come before the good one and share its board. In the reverse order a "4"
    // left over from the good reading could not be told from a reading that should have been
    // refused: here the area is 1 pixel wide, next the aspect is above 0.9, then the package is
    // null.
    GlobalDoOCR1Char(nullptr, pk.p, &board, &host, 1, QorimFloatRect{0, 0, 1, 24}, 0.5f);
    EXPECT_STREQ(board.TopText(), "");
    GlobalDoOCR1Char(nullptr, pk.p, &board, &host, 1, QorimFloatRect{0, 0, 24, 24}, 0.95f);
    EXPECT_STREQ(board.TopText(), "");
    GlobalDoOCR1Char(nullptr, nullptr, &board, &host, 1, QorimFloatRect{0, 0, 24, 24}, 0.5f);
    EXPECT_STREQ(board.TopText(), "");
    GlobalDoOCR1Char(nullptr, pk.p, &board, &host, 1, QorimFloatRect{0, 0, 24, 24}, 0.5f);
    EXPECT_STREQ(board.TopText(), "4");
    EXPECT_NE(GetCharFilePath(), nullptr);
    // Called only to show that it returns; it has no result to check.
    CompareTraitsBits();
}

TEST(Matcher, WideGlyphsAreRefusedByTheGivenOrTheBitmapsAspect) {
    const struct {
        int w, h;
        float aspect;  // 0: width / height of the bitmap
        bool reads;
    } cases[] = {
        {18, 20, 0, true},      // exactly 0.9
        {23, 24, 0, false},     // 0.96
        {24, 24, 0, false},     // 1.0
        {23, 24, 0.5f, true},   // the caller's aspect wins
        {24, 24, 0.9f, true},
        {24, 24, 0.9001f, false},
        {24, 24, 0.95f, false},
    };
    for (const auto& c : cases) {
        Package pk;
        MyBitMapClass glyph;
        RandomGlyph(glyph, 51, c.w, c.h);
        // Learning is not subject to the aspect limit: even the 24 x 24 glyph must be learnt, so
        // an empty reading below comes from the refusal and not from an empty package.
        ASSERT_TRUE(pk.Teach('4', glyph));
        CharMaps board;
        char out = 1;
        const bool read = pk.m().Process1CharWithDelete(
            nullptr, 0, &board, glyph, 0,
            FloatRect{0, 0, static_cast<float>(c.w), static_cast<float>(c.h)}, c.aspect, nullptr,
            &out);
        EXPECT_EQ(read, c.reads) << c.w << "x" << c.h << " aspect " << c.aspect;
        // The flag starts at 1, so 0 proves that it was written, on a refusal as well as on a
        // reading.
        EXPECT_EQ(out, 0);
        // Sorting here brings out any peak that a refused reading might have left on the board.
        board.DoSortText();
        EXPECT_STREQ(board.TopText(), c.reads ? "4" : "") << c.w << "x" << c.h;
    }
}

}  // namespace

namespace {

// The flat copy of a loaded index must find what the trie finds, in the
// same order, or rankings would differ.
struct Reading {
    bool result;
    std::vector<std::tuple<char, float, char>> ranking;
    // Scores are compared exactly. A tolerance would accept a flat lookup that does different
    // arithmetic or visits entries in another order.
    bool operator==(const Reading& o) const { return result == o.result && ranking == o.ranking; }
};

TEST(Matcher, FlatIndexReadsLikeTheTrie) {
    const std::string path = std::string(QORIM_SOURCE_DIR) + "/data/patterns/plates.pkg";
    if (!Exists(path)) GTEST_SKIP() << "no default package at " << path;
    SetPatternPath(path);
    OCRMatchPattern p(nullptr);
    ASSERT_EQ(p.loadStatus, 0);
    Block3377& b = p.package->block;
    // Without a ready flat index both passes below would walk the trie and the comparison would
    // prove nothing.
    ASSERT_TRUE(b.FlatIndexReady());
    std::mt19937 rng(3);
    std::vector<std::unique_ptr<MyBitMapClass>> glyphs;
    std::vector<char> codes;
    for (int code = 0; code < kCharLists; code++) {
        int n = 0;
        for (const Letter3377* e = b.charLists[code]; e != nullptr && n < 12; e = e->charNext, n++) {
            // The entry drawn as a 24 x 24 glyph, a few pixels flipped.
            auto glyph = std::make_unique<MyBitMapClass>();
            White(*glyph, 24, 24);
            for (int cell = 0; cell < 36; cell++) {
                // Turns darkness back into a number of black pixels out of 16, rounded to the
                // nearest: 255 gives 16, and 127 gives (2032 + 127) / 255 = 8.
                const int black = (e->cells.bits[cell] * 16 + 127) / 255;
                // The first black pixels of the cell are painted, row by row, and about one pixel
                // in 30 is inverted, which is some 19 of the 576 in a glyph.
                for (int k = 0; k < 16; k++)
                    if ((k < black) != (rng() % 30 == 0))
                        Paint(*glyph, cell % 6 * 4 + k % 4, cell / 6 * 4 + k / 4);
            }
            glyphs.push_back(std::move(glyph));
            codes.push_back(static_cast<char>(code));
        }
    }
    // Reads each glyph twice, normal and then fussy, on a fresh board each time. Readings 2g and
    // 2g + 1 therefore belong to glyph g, which the check of codes[i / 2] relies on.
    auto readAll = [&]() {
        std::vector<Reading> out;
        for (auto& g : glyphs)
            for (WithFussy fussy : {0, 1}) {
                CharMaps board;
                char unused = 0;
                Reading r;
                r.result = p.package->Process1CharWithDelete(nullptr, 0, &board, *g, fussy,
                                                             FloatRect{0, 0, 24, 24}, 0.5f,
                                                             nullptr, &unused);
                for (auto* x = board.Ranking(); x != nullptr; x = x->next)
                    r.ranking.emplace_back(x->code, x->value, x->fussy);
                out.push_back(r);
            }
        return out;
    };
    // The flat pass must come first, because dropping the flat index changes the loaded package
    // for the pass that follows.
    const std::vector<Reading> flat = readAll();
    b.DropFlatIndex();
    const std::vector<Reading> trie = readAll();
    ASSERT_EQ(flat.size(), trie.size());
    int recognised = 0;
    for (size_t i = 0; i < flat.size(); i++) {
        ASSERT_TRUE(flat[i] == trie[i]) << "query " << i;
        recognised += !flat[i].ranking.empty() && std::get<0>(flat[i].ranking[0]) == codes[i / 2];
    }
    // Guards against a pass over almost nothing: more than 500 readings means more than 250 glyphs
    // drawn from the package.
    EXPECT_GT(flat.size(), 500u);
    EXPECT_GT(recognised, static_cast<int>(flat.size()) / 2);  // close to what is known
}

}  // namespace
