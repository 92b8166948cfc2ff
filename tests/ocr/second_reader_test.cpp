// The second reader: its file is refused whole when anything in it is off,
// it is found beside the package, and it reads by margin with a junk class.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "log_capture.h"
#include "ocr/ocr_match_pattern.h"
#include "ocr/second_reader.h"
#include "ocr_fixtures.h"

using namespace ocrtest;

namespace {

// Two hidden units: unit 0 sees the top half, unit 1 the bottom half.
// Class 'A' follows the top, 'B' the bottom, junk a constant.
SecondReader TopBottomReader() {
    SecondReader r;
    r.Shape(2, "AB#");
    // Weights are stored input by input, two units each; this sets one of the two and counts on
    // Shape leaving the other at 0.
    for (int i = 0; i < kReaderInputs; i++) r.w1[i * 2 + (i < kReaderInputs / 2 ? 0 : 1)] = 0.01f;
    // w2 is indexed unit * 3 + class, in the order of the class string.
    r.w2[0 * 3 + 0] = 1;  // unit 0 -> A
    r.w2[1 * 3 + 1] = 1;  // unit 1 -> B
    r.b2[2] = 1.0f;       // junk unless one half is clearly darker
    r.acceptMargin = 0.5f;
    return r;
}

std::vector<uint8_t> Darkness(int topInk, int bottomInk) {
    std::vector<uint8_t> d(kReaderInputs);
    for (int i = 0; i < kReaderInputs; i++) d[i] = static_cast<uint8_t>(i < kReaderInputs / 2 ? topInk : bottomInk);
    return d;
}

// FNV-1a over the first n bytes; the unsigned product is meant to wrap at 32 bits.
uint32_t Fnv(const std::vector<uint8_t>& b, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 16777619u;
    return h;
}
// Rewrites the trailing four bytes, the checksum of all before them, so that an edited file gets
// past the checksum and reaches the check under test.
void Reseal(std::vector<uint8_t>& b) { PutLE32(b, b.size() - 4, static_cast<int32_t>(Fnv(b, b.size() - 4))); }

}  // namespace

TEST(SecondReader, ReadsByMarginAndRefusesJunk) {
    const SecondReader r = TopBottomReader();
    // Top half fully dark: unit 0 = 288 * 0.01 = 2.88, logits A 2.88, B 0, junk 1.
    SecondReader::Reading top = r.Read(Darkness(255, 0).data());
    EXPECT_EQ(top.code, 'A');
    EXPECT_NEAR(top.margin, 1.88f, 1e-4);
    EXPECT_EQ(r.Read(Darkness(0, 255).data()).code, 'B');
    // Paper only: junk wins.
    SecondReader::Reading paper = r.Read(Darkness(0, 0).data());
    // best still names the winning class when code is 0, which tells junk from an unsure
    // character.
    EXPECT_EQ(paper.code, 0);
    EXPECT_EQ(paper.best, kReaderJunk);
    // Both halves alike: A and B tie, the margin is 0 and nothing is sure.
    SecondReader::Reading even = r.Read(Darkness(255, 255).data());
    // A and B both reach 2.88 and beat junk, yet a margin of 0 is under the accepting 0.5.
    EXPECT_EQ(even.code, 0);
    EXPECT_EQ(even.margin, 0.0f);
    // Scores: 0.3 at the accepting margin, 0.5 from twice that on.
    EXPECT_FLOAT_EQ(r.ScoreOf(0.5f), kReaderScoreLow);
    // 0.75 lies midway between 0.5 and 1.0, so the score is midway between 0.3 and 0.5.
    EXPECT_FLOAT_EQ(r.ScoreOf(0.75f), 0.4f);
    EXPECT_FLOAT_EQ(r.ScoreOf(5.0f), kReaderScoreHigh);
}

TEST(SecondReader, FileRoundTripsAndDamageIsRefused) {
    const SecondReader r = TopBottomReader();
    const std::vector<uint8_t> good = r.Serialise();
    SecondReader back;
    std::string why;
    ASSERT_TRUE(SecondReader::Parse(good.data(), good.size(), back, why)) << why;
    EXPECT_EQ(back.Serialise(), good);
    EXPECT_EQ(back.Read(Darkness(255, 0).data()).code, 'A');

    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* says;
    };
    // The header takes 20 bytes, with the version at 4, inputs at 8 and hidden units at 12; the
    // three class characters follow, then the margin at 23 and the weights from 27.
    const size_t marginAt = 20 + 3;
    // The text in says pins the reason, so a file refused by the wrong check fails too. The first
    // four cases leave the checksum stale because they must be refused at or before it; the later
    // ones reseal. Claiming 3 hidden units is caught by length, since the file holds weights for
    // 2.
    const std::vector<Case> cases = {
        {"bad magic", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, "magic"},
        {"truncated", [](std::vector<uint8_t>& b) { b.resize(b.size() - 9); }, "size"},
        {"header only", [](std::vector<uint8_t>& b) { b.resize(10); }, "too short"},
        {"flipped weight", [](std::vector<uint8_t>& b) { b[marginAt + 40] ^= 1; }, "checksum"},
        {"other version", [](std::vector<uint8_t>& b) { PutLE32(b, 4, 2), Reseal(b); }, "version"},
        {"wrong inputs", [](std::vector<uint8_t>& b) { PutLE32(b, 8, 100), Reseal(b); }, "shapes"},
        {"no hidden unit", [](std::vector<uint8_t>& b) { PutLE32(b, 12, 0), Reseal(b); }, "shapes"},
        {"more hidden units than weights", [](std::vector<uint8_t>& b) { PutLE32(b, 12, 3), Reseal(b); }, "size"},
        {"class twice", [](std::vector<uint8_t>& b) { b[21] = 'A', Reseal(b); }, "class list"},
        {"no junk class", [](std::vector<uint8_t>& b) { b[22] = 'C', Reseal(b); }, "no-character"},
        {"not a plate character", [](std::vector<uint8_t>& b) { b[20] = 'a', Reseal(b); }, "class list"},
        {"NaN weight",
         [](std::vector<uint8_t>& b) {
             const float nan = std::numeric_limits<float>::quiet_NaN();
             // Offset 27 is not a multiple of 4, so the float is copied bytewise rather than
             // stored through a float pointer.
             std::memcpy(&b[marginAt + 4], &nan, 4);
             Reseal(b);
         },
         "finite"},
        {"negative margin",
         [](std::vector<uint8_t>& b) {
             const float m = -1;
             std::memcpy(&b[marginAt], &m, 4);
             Reseal(b);
         },
         "margin"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        c.damage(bad);
        SecondReader out;
        std::string reason;
        EXPECT_FALSE(SecondReader::Parse(bad.data(), bad.size(), out, reason)) << c.what;
        EXPECT_NE(reason.find(c.says), std::string::npos) << c.what << ": " << reason;
        // A refused file must leave the reader unshaped, with nothing half loaded.
        EXPECT_FALSE(out.Shaped()) << c.what;
    }
}

TEST(SecondReader, PathBesideThePackage) {
    // Only an extension after the last slash is replaced, and only its last part; a dot that
    // starts the name begins no extension, so .hidden is kept whole.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"data/patterns/plates.pkg", "data/patterns/plates.reader"},
        {"/a.b/pkg", "/a.b/pkg.reader"},
        {"plates", "plates.reader"},
        {"dir/.hidden", "dir/.hidden.reader"},
        {"x.tar.gz", "x.tar.reader"},
    };
    for (const auto& c : cases) EXPECT_EQ(ReaderPathFor(c.first), c.second) << c.first;
}

TEST(SecondReader, LoadsWithThePackageOrLogsWhyNot) {
    // An empty package file loads (no entries); the reader lies beside it.
    const std::string pkg = TempDir() + "/reader_pkg.pkg", reader = TempDir() + "/reader_pkg.reader";
    WriteAll(pkg, Section(0, {}, {}));
    // The constructor loads package and reader from this path, so it has to be set first.
    SetPatternPath(pkg);
    // A reader left by an earlier run would be loaded and spoil the not-found case.
    std::remove(reader.c_str());
    {
        LogCapture log;
        OCRMatchPattern p(nullptr);
        ASSERT_EQ(p.loadStatus, 0);
        EXPECT_EQ(p.secondReader, nullptr);
        EXPECT_TRUE(log.Contains("reader_pkg.reader> not found; the matcher reads alone"));
    }
    std::vector<uint8_t> bytes = TopBottomReader().Serialise();
    WriteAll(reader, bytes);
    {
        OCRMatchPattern p(nullptr);
        ASSERT_NE(p.secondReader, nullptr);
        EXPECT_EQ(p.secondReader->classes, "AB#");
    }
    bytes.pop_back();
    WriteAll(reader, bytes);
    {
        LogCapture log;
        OCRMatchPattern p(nullptr);
        EXPECT_EQ(p.loadStatus, 0);  // the package itself still serves
        EXPECT_EQ(p.secondReader, nullptr);
        EXPECT_TRUE(log.Contains("refused: size"));
    }
}

TEST(SecondReader, AsksOnlyWhenSwitchedOn) {
    const std::string pkg = TempDir() + "/switch_pkg.pkg";
    WriteAll(pkg, Section(0, {}, {}));
    WriteAll(TempDir() + "/switch_pkg.reader", TopBottomReader().Serialise());
    SetPatternPath(pkg);
    OCRMatchPattern p(nullptr);
    ASSERT_NE(p.secondReader, nullptr);
    // The switch lies outside the pattern and counts at each reading, so it can be turned on and
    // off with p already loaded.
    SetSecondReaderOn(true);
    // A glyph dark in its top half only.
    MyBitMapClass glyph;
    White(glyph, 12, 24);
    for (int y = 0; y < 12; y++)
        for (int x = 0; x < 12; x++) Paint(glyph, x, y);
    char code = 0;
    float score = 0;
    ASSERT_TRUE(p.SecondReading(glyph, code, score));
    EXPECT_EQ(code, 'A');
    // The bounds are the two ends of ScoreOf, as the exact margin depends on how the glyph is
    // brought to the reader's inputs.
    EXPECT_GE(score, 0.3f);
    EXPECT_LE(score, 0.5f);
    // Glyph and reader are unchanged, so the refusal can come only from the switch. Turning it off
    // also keeps it from staying on for later tests.
    SetSecondReaderOn(false);
    EXPECT_FALSE(p.SecondReading(glyph, code, score));
}
