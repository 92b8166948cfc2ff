/*
 * Checks the plate candidate search by direct calls, the reading of box tables that hold the true
 * plate positions, and the two commands built on them. CleanPlate renders one frame with a known
 * plate box, and the rendered plate test and both command tests share it. The table tests write
 * small files into a temporary folder, read them through ReadPlateBoxes and compare frames, boxes,
 * tags or error texts. JsonCheck and Lines take the program's output apart. The command tests are
 * compiled only where QORIM_CMD is defined, since they start that program.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/image_io.h"
#include "common/plate_boxes.h"
#include "common/plate_search.h"
#include "common/reader.h"
#include "synth/synth.h"
#include "synth_test_boxes.h"
#include "tool_test_files.h"

namespace {

// One plate with large clean characters on a flat scene: any working search
// finds it.
struct Fixture {
    // Stays as constructed when rendering fails, so each test that uses the fixture first asserts
    // a width above zero.
    Image image;
    // Right and bottom edges are exclusive: Bounds adds one before it cuts to int, so a rightmost
    // corner at 299.4 gives x1 = 300.
    PixelBox plate;
};

// The frame is rendered on the first call and kept for the rest of the process. The tests share
// it, so it is handed out const.
const Fixture& CleanPlate() {
    static const Fixture fixture = [] {
        SynthOptions options;
        options.preset = SynthPreset::Clean;
        options.plainBackground = true;
        options.fixedTexts = true;
        options.texts = {"ABC-1234"};
        options.charHeight = 40;
        options.width = 640;
        options.height = 360;
        // A fixed seed asks for the same frame on every run, so a failure can be repeated.
        options.seed = 7;
        SynthFrame frame;
        std::string error;
        Fixture f;
        // With any number of plates but one there would be no single true box to compare with, so
        // the fixture is then left unfilled.
        if (RenderSynthFrame(options, frame, error) && frame.plates.size() == 1) {
            f.image = frame.image;
            f.plate = Bounds(frame.plates[0].quad);
        }
        return f;
    }();
    return fixture;
}

// The caller owns the folder and removes it as its last step. A test that stops at a failed ASSERT
// leaves its files there to look at.
std::string TempDir() { return MakeTempDir("qorim_candidates"); }

// A strict little JSON reader: true when `text` from `at` holds one value.
struct JsonCheck {
    // Only a reference is kept, so the text has to outlive the checker.
    const std::string& s;
    // Index of the next unread character. The methods move it forward as they accept text; after a
    // false result it may stand in the middle of a token, so the check ends there.
    size_t at = 0;

    void Blank() {
        while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
    }
    // Moves on only after a full match. Near the end of the text compare sees a shorter piece, so
    // "tru" does not pass for "true".
    bool Word(const char* w) {
        const size_t n = std::char_traits<char>::length(w);
        if (s.compare(at, n, w) != 0) return false;
        at += n;
        return true;
    }
    bool String() {
        if (at >= s.size() || s[at] != '"') return false;
        for (++at; at < s.size(); ++at) {
            // The character after a backslash is stepped over, so an escaped quote does not end
            // the string.
            if (s[at] == '\\') ++at;
            else if (s[at] == '"') return ++at, true;
            else if (static_cast<unsigned char>(s[at]) < 0x20) return false;
        }
        return false;
    }
    // Takes an optional minus, then digits and points. The last character taken must be a digit,
    // which turns down "-" alone and "5.".
    bool Number() {
        const size_t start = at;
        if (at < s.size() && s[at] == '-') ++at;
        while (at < s.size() && (std::isdigit(static_cast<unsigned char>(s[at])) || s[at] == '.')) ++at;
        // The test for at > start comes first: with nothing taken, s[at - 1] would be a character
        // before the number, or before the text itself.
        return at > start && std::isdigit(static_cast<unsigned char>(s[at - 1]));
    }
    // Recursive descent: a container calls Value again for each of its members, so nesting is
    // followed to the depth of the text. Blanks are skipped in front of a value, and the caller
    // skips those behind it.
    bool Value() {
        Blank();
        if (at >= s.size()) return false;
        const char c = s[at];
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++at;
            Blank();
            // The empty container is settled here because the loop below expects a member on each
            // round. That is also why "[1,]" fails: after the comma, Value meets the bracket and
            // finds no value.
            if (at < s.size() && s[at] == close) return ++at, true;
            for (;;) {
                // Objects and arrays share the loop; an object only has a key and a colon to pass
                // before each value.
                if (c == '{') {
                    Blank();
                    if (!String()) return false;
                    Blank();
                    if (at >= s.size() || s[at++] != ':') return false;
                }
                if (!Value()) return false;
                Blank();
                if (at >= s.size()) return false;
                if (s[at] == close) return ++at, true;
                if (s[at++] != ',') return false;
            }
        }
        if (c == '"') return String();
        // A Word that does not match leaves the position alone, so the three can be tried in turn
        // and Number still starts at the same place.
        if (Word("true") || Word("false") || Word("null")) return true;
        return Number();
    }
};

// The whole text must be one value with nothing but blanks around it. A log line or a second
// object after the first makes it false, which is what lets the command tests check a clean output
// stream.
bool IsJson(const std::string& text) {
    JsonCheck check{text};
    if (!check.Value()) return false;
    check.Blank();
    return check.at == text.size();
}

// Empty lines are dropped, so the size of the result is the number of lines that carry text.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

// Two rules are tried on both sides of their limits: every glyph lies in the plate widened by the
// slack, and the glyphs together span at least half its width. The 200 by 50 plate has a slack of
// a twentieth of each side; the small box would get 1 and 0.5 px that way, yet its cases expect 2.
// For the span, 110 to 210 is 100 of 200 and passes, 110 to 209 is 99 and fails.
TEST(PlateSearch, CoverageNeedsGlyphsInsideAndHalfTheWidth) {
    const PixelBox plate{100, 50, 300, 100};  // slack: 10 px sideways, 2.5 px up and down
    const PixelBox small{0, 0, 20, 10};        // slack: 2 px
    const struct {
        PixelBox plate;
        std::vector<PixelBox> glyphs;
        bool covers;
    } cases[] = {
        {plate, {{110, 55, 130, 95}, {180, 55, 200, 95}, {270, 55, 290, 95}}, true},
        {plate, {{91, 55, 111, 95}, {180, 55, 200, 95}}, true},     // within the side slack
        {plate, {{89, 55, 109, 95}, {180, 55, 200, 95}}, false},    // 11 px out
        {plate, {{110, 48, 130, 95}, {180, 55, 210, 95}}, true},    // 2 px above
        {plate, {{110, 47, 130, 95}, {180, 55, 210, 95}}, false},   // 3 px above
        {plate, {{110, 55, 130, 95}, {190, 55, 210, 95}}, true},    // spans exactly half
        {plate, {{110, 55, 130, 95}, {190, 55, 209, 95}}, false},   // one pixel short
        {plate, {}, false},
        {small, {{-2, 0, 8, 10}, {10, 0, 22, 12}}, true},
        {small, {{-3, 0, 8, 10}, {10, 0, 20, 10}}, false},
        {PixelBox{5, 5, 5, 9}, {{5, 5, 6, 9}}, false},              // empty box
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(CoversPlate(cases[i].glyphs, cases[i].plate), cases[i].covers) << "case " << i;
}

// The probe's events come together into one record per raw candidate.
TEST(PlateSearch, ARenderedPlateIsFoundAndDrawn) {
    const Fixture& f = CleanPlate();
    ASSERT_GT(f.image.width, 0) << "no plate font to render with";
    // The plate's geometry needs the reader: a plain-bar 1 must be known as
    // a 1, or it would set the width the other characters are split by.
    std::string error;
    ASSERT_TRUE(LoadPatterns(DefaultPatternPath(), error)) << error;
    const DivisionSearch search = SearchPlates(f.image, 128);
    ASSERT_TRUE(search.segmented);
    EXPECT_GE(search.glyphs, search.searched);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(search.candidates.empty());
    // Starting from 0 with a strict comparison, the first ordinal must be at least 1 and no two
    // candidates may share one.
    int previous = 0, handed = 0;
    for (const SearchCandidate& c : search.candidates) {
        EXPECT_GT(c.ordinal, previous);  // raw list order
        previous = c.ordinal;
        EXPECT_FALSE(c.glyphs.empty());
        // The checks after this line are promises about handed candidates only; the others may
        // have failed at any stage.
        if (!c.handed) continue;
        ++handed;
        EXPECT_TRUE(c.captured && c.colorOK && c.reasonable && !c.overflow);
        EXPECT_GE(c.readOrdinal, 1);
        EXPECT_TRUE(c.hasPlate);
        EXPECT_TRUE(c.sampled);
    }
    // Guards the loop above: with no handed candidate its stricter checks would never have run.
    EXPECT_GE(handed, 1);
    EXPECT_TRUE(PlateFound(search, f.plate, false));
    EXPECT_TRUE(PlateFound(search, f.plate, true));
    EXPECT_GT(Closeness(search, f.plate), 0.5);
    // A box in the top left corner of the plain scene. Its closeness has to be exactly 0, not
    // merely small.
    const PixelBox elsewhere{0, 0, 60, 20};
    EXPECT_FALSE(PlateFound(search, elsewhere, false));
    EXPECT_EQ(Closeness(search, elsewhere), 0);

    // The glyphs of a read candidate are outlined in green.
    const Image drawn = DrawSearch(f.image, search, {});
    // The glyph boxes are in the input's pixels and index straight into the drawing below, so both
    // images must be equally large.
    ASSERT_EQ(drawn.bgra.size(), f.image.bgra.size());
    int green = 0, edge = 0;
    for (const SearchCandidate& c : search.candidates) {
        if (c.Fate() != CandidateFate::kRead) continue;
        // Looks at one glyph of the first read candidate, along its bottom row. The lower edge is
        // exclusive, so that row is y1 - 1.
        const PixelBox& g = c.readGlyphs.back();
        for (int x = g.x0; x < g.x1; ++x, ++edge) {
            const uint8_t* p = &drawn.bgra[(size_t(g.y1 - 1) * drawn.width + x) * 4];
            // Bytes run blue, green, red, so this is the exact outline colour 0, 230, 0.
            green += p[0] == 0 && p[1] == 230 && p[2] == 0;
        }
        break;
    }
    // This also demands that a candidate was read at all: without one both counts stay 0, and 0 >
    // 0 fails.
    EXPECT_GT(green, edge / 2);
    const std::string json = SearchJson(search);
    EXPECT_TRUE(IsJson(json)) << json;
    // The 16 characters compared are the opening brace and the whole division entry, so that key
    // must come first.
    EXPECT_EQ(json.compare(0, 16, "{\"division\":128,"), 0) << json;
    // LoadPatterns hands back no object, so the patterns are state shared by the process; this
    // undoes the load above.
    UnloadPatterns();
}

// One BoxSet goes through three reads in turn: a table with a header, one without, and a folder in
// the synthetic form. Each read must replace what the last one left.
TEST(PlateBoxes, BothTableFormsRead) {
    const std::string dir = TempDir();
    ASSERT_FALSE(dir.empty());
    WriteFile(dir + "/rect.tsv", "file\tx0\ty0\tx1\ty1\n"
                                 "a.jpg\t10\t20\t110\t60\n"
                                 "\n"
                                 "b.jpg\t0\t0\t5\t5\r\n"
                                 "a.jpg\t200\t20\t260\t44\n");
    BoxSet set;
    std::string error;
    ASSERT_TRUE(ReadPlateBoxes(dir + "/rect.tsv", set, error)) << error;
    // Four lines follow the header but only three are rows, as the empty one is skipped. The two
    // rows of a.jpg form one frame although b.jpg stands between them, and the carriage return on
    // b.jpg's row does no harm.
    ASSERT_EQ(set.frames.size(), 2u);
    EXPECT_EQ(set.frames[0].file, "a.jpg");
    // File names in the table are taken relative to the folder the table lies in.
    EXPECT_EQ(set.frames[0].path, dir + "/a.jpg");
    ASSERT_EQ(set.frames[0].plates.size(), 2u);
    EXPECT_EQ(set.frames[0].plates[1].x0, 200);
    EXPECT_EQ(set.frames[0].plates[1].Height(), 24);
    EXPECT_TRUE(set.tagColumns.empty());

    // Without a header the first line is already data, in the order file, x0, y0, x1, y1.
    WriteFile(dir + "/bare.tsv", "c.png\t1\t2\t30\t12\n");
    ASSERT_TRUE(ReadPlateBoxes(dir + "/bare.tsv", set, error)) << error;
    ASSERT_EQ(set.frames.size(), 1u);
    EXPECT_EQ(set.frames[0].plates[0].x1, 30);

    // The synthetic form: corners of the outline, tags from labels.tsv.
    const std::string synth = dir + "/synth";
    ASSERT_EQ(mkdir(synth.c_str(), 0777), 0);
    WriteFile(synth + "/boxes.tsv",
              "file\tplate\tcharHeight\tx0\ty0\tx1\ty1\tx2\ty2\tx3\ty3\tchars\n"
              "f1.png\tABC-123\t20.0\t10.5\t20.2\t90.1\t15.0\t91.2\t40.7\t11.0\t45.9\tA:1,2,3,4\n");
    // The tags are joined by file name and not by position: f1.png is the second row here but the
    // only frame in the box table, and must get night and large.
    WriteFile(synth + "/labels.tsv", "file\tplates\tlight\tsize\nf0.png\t\tday\tsmall\nf1.png\tABC-123\tnight\tlarge\n");
    ASSERT_TRUE(ReadPlateBoxes(synth, set, error)) << error;
    ASSERT_EQ(set.frames.size(), 1u);  // a frame without a plate has no row
    const PixelBox b = set.frames[0].plates[0];
    // The box encloses the four corners with whole pixels: the smallest x of 10.5 goes down to 10
    // and the largest of 91.2 up to 92, while y runs from 15.0 to 45.9 and becomes 15 to 46.
    EXPECT_EQ(b.x0, 10);
    EXPECT_EQ(b.y0, 15);
    EXPECT_EQ(b.x1, 92);
    EXPECT_EQ(b.y1, 46);
    EXPECT_EQ(set.tagColumns, (std::vector<std::string>{"light", "size"}));
    EXPECT_EQ(set.frames[0].tags, (std::vector<std::string>{"night", "large"}));
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

TEST(PlateBoxes, MalformedTablesNameTheLine) {
    const std::string dir = TempDir();
    ASSERT_FALSE(dir.empty());
    const std::string head = "file\tx0\ty0\tx1\ty1\n";
    const struct {
        std::string text, message;
    } cases[] = {
        {"", "empty box table"},
        {"file\tx0\ty0\tx1\n", "line 1: the header needs"},
        {"file\tx0\tx0\ty0\tx1\ty1\n", "line 1: column 'x0' appears twice"},
        {"file\tx0\ty0\tx1\ty1\tx2\n", "line 1: the corner columns"},
        {head + "a.jpg\t1\t2\t3\t4\na.jpg\t1\t2\tabc\t4\n", "line 3: x1 'abc' is not a coordinate"},
        {head + "a.jpg\t1\t2\t3\n", "line 2: y1 '' is not a coordinate"},
        {head + "a.jpg\t1\t2\t3\t4\t5\n", "line 2: 6 fields, expected 5"},
        {head + "a.jpg\t5\t2\t5\t4\n", "line 2: empty box"},
        {head + "a.jpg\t1\t2\tnan\t4\n", "line 2: x1 'nan'"},
        {head + "a.jpg\t1\t2\t1e300\t4\n", "line 2: x1 '1e300'"},
        {head + "\t1\t2\t3\t4\n", "line 2: empty file"},
        {head + "/etc/a.jpg\t1\t2\t3\t4\n", "line 2: file '/etc/a.jpg' must be relative"},
        {"a.jpg\t1\t2\t3\tx\n", "line 1: y1 'x'"},
    };
    for (const auto& c : cases) {
        WriteFile(dir + "/boxes.tsv", c.text);
        BoxSet set;
        std::string error;
        EXPECT_FALSE(ReadPlateBoxes(dir, set, error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // The reader is given the folder, but the message must name the table it opened inside it.
        EXPECT_NE(error.find(dir + "/boxes.tsv"), std::string::npos) << error;
    }
    BoxSet set;
    std::string error;
    EXPECT_FALSE(ReadPlateBoxes(dir + "/missing", set, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

// The real photos, when they are next to the repository: every row reads.
TEST(PlateBoxes, SharedRealBoxesRead) {
    const std::string table = std::string(QORIM_SHARED_DIR) + "/eval-real-boxed/boxes.tsv";
    // The photos are optional, so a missing table skips the test instead of failing it.
    if (!Exists(table)) GTEST_SKIP() << table << " not found; the real boxed photos are not here";
    BoxSet set;
    std::string error;
    ASSERT_TRUE(ReadPlateBoxes(table, set, error)) << error;
    size_t plates = 0;
    for (const BoxedFrame& frame : set.frames) plates += frame.plates.size();
    // Exact totals of that table: a row lost or merged wrongly shows up here, and a change to the
    // photo set needs new numbers.
    EXPECT_EQ(set.frames.size(), 300u);
    EXPECT_EQ(plates, 442u);
}

#ifdef QORIM_CMD
// Exit code 0 goes with finished work and 2 with each refusal below. The name after -o is used as
// given for a single division and as a pattern for all of them: out.png becomes out-0.png and so
// on.
TEST(CandidatesCommand, PicturesJsonAndRefusals) {
    const Fixture& f = CleanPlate();
    ASSERT_GT(f.image.width, 0) << "no plate font to render with";
    const std::string dir = TempDir(), cmd = std::string(QORIM_CMD) + " candidates ";
    ASSERT_FALSE(dir.empty());
    std::string error;
    ASSERT_TRUE(SavePNG(dir + "/in.png", f.image, error)) << error;
    int status = -1;

    std::string out = RunForExitCode(cmd + dir + "/in.png -o " + dir + "/out.png", status);
    EXPECT_EQ(status, 0) << out;
    for (int d : RotationDivisions()) {
        Image picture;
        EXPECT_TRUE(LoadImage(dir + "/out-" + std::to_string(d) + ".png", picture, error)) << error;
        EXPECT_EQ(picture.width, f.image.width);
        EXPECT_NE(out.find("division " + std::to_string(d) + ":"), std::string::npos) << out;
    }
    EXPECT_EQ(RotationDivisions().size(), 7u);
    // With several divisions only the numbered names are written, not the plain one.
    EXPECT_FALSE(Exists(dir + "/out.png"));

    // stdout holds only JSON, one object per division.
    out = RunForExitCode(cmd + dir + "/in.png --json", status, false);
    EXPECT_EQ(status, 0);
    const std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), 7u) << out;
    bool anyRead = false;
    for (const std::string& line : lines) {
        EXPECT_TRUE(IsJson(line)) << line;
        EXPECT_NE(line.find("\"candidates\":["), std::string::npos);
        // One division that reads the plate is enough; the others need not.
        anyRead = anyRead || line.find("\"fate\":\"read\"") != std::string::npos;
    }
    EXPECT_TRUE(anyRead) << out;
    // With --division the output shrinks to one object and one picture, and --json and -o work
    // together.
    out = RunForExitCode(cmd + dir + "/in.png --json --division 128 -o " + dir + "/one.png", status, false);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(Lines(out).size(), 1u) << out;
    for (const char* key : {"\"ordinal\":", "\"glyphs\":[[", "\"colorOK\":", "\"reasonable\":", "\"letter\":[",
                            "\"base\":[", "\"plate\":[", "\"readGlyphs\":"})
        EXPECT_NE(out.find(key), std::string::npos) << key;
    EXPECT_TRUE(Exists(dir + "/one.png"));

    // The input is never written over, whatever name leads to it.
    const std::string before = Slurp(dir + "/in.png");
    out = RunForExitCode(cmd + dir + "/in.png --division 128 -o " + dir + "/in.png", status);
    EXPECT_EQ(status, 2);
    EXPECT_NE(out.find("would overwrite the input"), std::string::npos) << out;
    // Here the clash is with a derived name: x.png becomes x-88.png for division 88, which is the
    // input. Comparing only the name after -o would miss it.
    ASSERT_EQ(std::system(("cp " + dir + "/in.png " + dir + "/x-88.png").c_str()), 0);
    out = RunForExitCode(cmd + dir + "/x-88.png -o " + dir + "/x.png", status);
    EXPECT_EQ(status, 2) << out;
    EXPECT_FALSE(Exists(dir + "/x-0.png"));  // refused before anything is written
    EXPECT_EQ(Slurp(dir + "/in.png"), before);
    EXPECT_EQ(Slurp(dir + "/x-88.png"), before);

    // Besides wrong arguments the table holds an input that does not exist and a folder that
    // cannot be written to. For the latter the message names the first derived picture, a-0.png.
    const struct {
        std::string args, message;
    } usage[] = {
        {"", "usage: qorim candidates"},
        {dir + "/in.png", "usage: qorim candidates"},  // neither -o nor --json
        {dir + "/in.png --division 300 -o " + dir + "/a.png", "--division takes 0 ... 255"},
        {dir + "/in.png --division 12x -o " + dir + "/a.png", "--division takes 0 ... 255"},
        {dir + "/in.png -o", "-o needs a value"},
        {dir + "/in.png --bogus -o " + dir + "/a.png", "unknown option '--bogus'"},
        {dir + "/in.png " + dir + "/in.png -o " + dir + "/a.png", "one image at a time"},
        {dir + "/none.png -o " + dir + "/a.png", "none.png"},
        {dir + "/in.png -o " + dir + "/no/such/folder/a.png", "a-0.png"},
    };
    for (const auto& u : usage) {
        out = RunForExitCode(cmd + u.args, status);
        EXPECT_EQ(status, 2) << u.args;
        EXPECT_NE(out.find(u.message), std::string::npos) << u.args << "\n" << out;
    }
    out = RunForExitCode(cmd + "--help", status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("green"), std::string::npos);
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

// The set has three boxes in two frames, one of them on empty ground, so the expected figures are
// known: two of three found. The missed pictures go to a folder beside the set, not into it.
TEST(EvalCandidatesCommand, CountsCoveredPlatesAndReadsBothTables) {
    const Fixture& f = CleanPlate();
    ASSERT_GT(f.image.width, 0) << "no plate font to render with";
    const std::string dir = TempDir(), cmd = std::string(QORIM_CMD) + " eval --candidates ";
    ASSERT_FALSE(dir.empty());
    const std::string set = dir + "/set";
    ASSERT_EQ(mkdir(set.c_str(), 0777), 0);
    std::string error;
    ASSERT_TRUE(SavePNG(set + "/a.png", f.image, error)) << error;
    ASSERT_TRUE(SavePNG(set + "/b.png", f.image, error)) << error;
    const PixelBox& p = f.plate;
    char row[128];
    // The row starts with a tab so that any file name can be put in front of it.
    std::snprintf(row, sizeof row, "\t%d\t%d\t%d\t%d\n", p.x0, p.y0, p.x1, p.y1);
    // The real plate in two frames, and an empty 20 px box where nothing is.
    WriteFile(set + "/boxes.tsv", std::string("file\tx0\ty0\tx1\ty1\n") + "a.png" + row + "a.png\t0\t0\t60\t20\n" +
                                      "b.png" + row);
    int status = -1;
    std::string out = RunForExitCode(cmd + set + " --failures " + dir + "/missed", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("plates found: 2/3 (66.7%)\n"), std::string::npos) << out;
    // The search for the last line start begins at size - 2 to step over the final newline;
    // otherwise it would find that one and give an empty string.
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), "plates found: 2/3 (66.7%)\n");
    const std::vector<std::string> missed = Lines(Slurp(dir + "/missed/missed.tsv"));
    // A heading and the one missed plate.
    ASSERT_EQ(missed.size(), 2u);
    // A rfind from position 0 tests the beginning only. The second 20 equals the height of the
    // box.
    EXPECT_EQ(missed[1].rfind("a.png\t0\t0\t60\t20\t20\t", 0), 0u) << missed[1];
    const std::string picture = missed[1].substr(missed[1].rfind('\t') + 1);
    Image image;
    EXPECT_TRUE(LoadImage(dir + "/missed/" + picture, image, error)) << error;

    // Figures do not depend on how many images are searched at once.
    std::string one = RunForExitCode(cmd + set + " --json --jobs 1", status, false);
    EXPECT_EQ(status, 0);
    std::string two = RunForExitCode(cmd + set + " --json --jobs 2", status, false);
    EXPECT_TRUE(IsJson(one)) << one;
    // Timings differ from run to run, so the text from msMedian up to the unreadable entry is cut
    // from both outputs before they are compared. Both keys must be there, in that order.
    for (std::string* s : {&one, &two}) s->erase(s->find("\"msMedian\""), s->find(",\"unreadable\"") - s->find("\"msMedian\""));
    EXPECT_EQ(one, two);
    EXPECT_NE(one.find("\"plates\":3,\"found\":2,"), std::string::npos) << one;
    // The groups go by box height: the empty box is 20 px tall and falls here, the two rendered
    // plates are over 24. Frame a.png has a box in each group, so it counts once in both.
    EXPECT_NE(one.find("\"16to24\":{\"frames\":1,\"plates\":1,\"found\":0,"), std::string::npos) << one;
    EXPECT_NE(one.find("\"over24\":{\"frames\":2,\"plates\":2,\"found\":2,"), std::string::npos) << one;

    // Condition columns from labels.tsv beside the table.
    WriteFile(set + "/labels.tsv", "file\tplates\tlight\na.png\tABC-1234\tnight\nb.png\tABC-1234\tday\n");
    out = RunForExitCode(cmd + set, status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("by light:\n"), std::string::npos) << out;
    // Frame a.png is the night one and has two boxes, of which only the real plate is found.
    EXPECT_NE(out.find("found    1/2"), std::string::npos) << out;  // the night frame

    // Errors: a malformed row names its line; nothing is written into the set.
    WriteFile(set + "/boxes.tsv", std::string("file\tx0\ty0\tx1\ty1\n") + "a.png" + row + "b.png\t1\t2\t3,5\t9\n");
    out = RunForExitCode(cmd + set, status);
    EXPECT_EQ(status, 2);
    EXPECT_NE(out.find("boxes.tsv: line 3: x1 '3,5' is not a coordinate"), std::string::npos) << out;
    WriteFile(set + "/boxes.tsv", std::string("file\tx0\ty0\tx1\ty1\n") + "gone.png" + row);
    out = RunForExitCode(cmd + set, status);
    EXPECT_EQ(status, 2) << out;  // an image that cannot be loaded is bad input, after the report
    EXPECT_NE(out.find("gone.png"), std::string::npos) << out;
    EXPECT_NE(out.find("plates found: 0/1"), std::string::npos) << out;
    // The set itself is refused as the folder for failures, and no missed.tsv may appear in it.
    out = RunForExitCode(cmd + set + " --failures " + set, status);
    EXPECT_EQ(status, 2);
    EXPECT_FALSE(Exists(set + "/missed.tsv"));
    for (const std::string& bad : {std::string("--patterns x.pkg"), std::string("--jobs 0"), std::string("--bogus")}) {
        out = RunForExitCode(cmd + set + " " + bad, status);
        EXPECT_EQ(status, 2) << bad << "\n" << out;
    }
    out = RunForExitCode(cmd + dir + "/nothing", status);
    EXPECT_EQ(status, 2);
    EXPECT_NE(out.find("cannot open box table"), std::string::npos) << out;
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

#endif
