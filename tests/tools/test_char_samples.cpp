/*
 * Checks the way from a labelled plate to one picture per character. Rendered frames or hand-made
 * candidates go into MatchPlates, which pairs each label with at most one candidate and returns
 * its glyph boxes in label order; CharacterCrop cuts such a box out, and SaveNewPNG writes a
 * picture without replacing a file. The command test then runs synth, eval, train and char one
 * after the other in one temporary folder, each step using what the earlier ones wrote. The last
 * test covers cuts that are off by one character.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/char_samples.h"
#include "common/image_io.h"
#include "common/labels.h"
#include "common/reader.h"
#include "folder_entries.h"
#include "platesearch/group_sorting.h"
#include "segmentation/glink_info.h"
#include "synth/synth.h"
#include "synth_test_boxes.h"
#include "tool_test_files.h"

namespace {

std::string TempDir() { return MakeTempDir("qorim_chars"); }

// The box is half-open: one from 10 to 20 holds 10 and 19 but not 20, so two boxes that touch
// never both hold a point.
bool Inside(int x, int y, const PixelBox& b) { return x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1; }

// Draws exactly the given texts on a plain background with characters 30 pixels high, so a caller
// knows the truth beforehand. The same seed is passed for each use of a frame's index.
SynthFrame Render(const std::vector<std::string>& texts, uint64_t seed) {
    SynthOptions options;
    options.preset = SynthPreset::Clean;
    options.plainBackground = true;
    options.fixedTexts = true;
    options.texts = texts;
    options.charHeight = 30;
    options.width = 800;
    options.height = 450;
    options.seed = seed;
    SynthFrame frame;
    std::string error;
    // ASSERT works only in functions returning void, so a failure is recorded here and the caller
    // must check the number of plates before using them.
    EXPECT_TRUE(RenderSynthFrame(options, frame, error)) << error;
    return frame;
}

// Works on its own copy and leaves alpha alone. Inverting twice gives back the first image, since
// 255 - (255 - v) is v; the crop test relies on that.
Image Inverted(Image image) {
    for (size_t i = 0; i < image.bgra.size(); i += 4)
        for (int k = 0; k < 3; ++k) image.bgra[i + k] = uint8_t(255 - image.bgra[i + k]);
    return image;
}

// A candidate with glyphs `height` tall and 10 wide side by side from x,
// one of them (`dash`, or -1) a short bar.
ReadCandidate Candidate(int x, int count, std::vector<std::string> texts, int dash = -1, int height = 30) {
    ReadCandidate c;
    for (int i = 0; i < count; ++i) {
        // Glyphs start every 14 pixels and are 10 wide, which leaves gaps of 4. With a height of
        // 30 they span rows 40 to 70, and the dash spans rows 53 to 57, centred on the same middle
        // row 55.
        const int top = i == dash ? 40 + height / 2 - 2 : 40;
        c.members.push_back(PixelBox{x + 14 * i, top, x + 14 * i + 10, i == dash ? top + 4 : top + height});
    }
    c.texts = std::move(texts);
    return c;
}

}  // namespace

// The glyphs handed to the label's characters are those characters, in
// order, whether the plate is placed by its box or by a reading, on dark
// and on light ink.
TEST(CharSamples, GlyphsLieOnTheirLabelledCharacters) {
    std::string error;
    // The patterns must be loaded before ReadCandidates and ReadImage are called below.
    ASSERT_TRUE(LoadPatterns(DefaultPatternPath(), error)) << error;
    // The frame with two plates makes the matching tell them apart; with one plate a mix-up could
    // not show.
    const std::vector<std::vector<std::string>> frames = {{"ABC-1234"}, {"5678-XY", "KLM-902"}};
    int matched = 0, plates = 0;
    for (size_t f = 0; f < frames.size(); ++f) {
        const SynthFrame frame = Render(frames[f], 11 + f);
        // The plates are taken to come in the order of the texts: boxes, labels and matches below
        // share one index. The check also keeps that index in range.
        ASSERT_EQ(frame.plates.size(), frames[f].size());
        std::vector<PixelBox> boxes;
        for (const SynthPlate& p : frame.plates) boxes.push_back(Bounds(p.quad));
        // Inverting the frame gives light ink with the same geometry, so the same boxes and
        // character positions serve as truth for both.
        for (bool light : {false, true}) {
            const Image image = light ? Inverted(frame.image) : frame.image;
            const std::vector<ReadCandidate> candidates = ReadCandidates(image);
            // The candidates read what recognition reads: every label read
            // exactly is the reading of one of them.
            for (const PlateResult& r : ReadImage(image, false)) {
                // A misreading is no failure here; only readings equal to a label must turn up
                // among the candidates.
                if (std::find(frames[f].begin(), frames[f].end(), r.text) == frames[f].end()) continue;
                bool found = false;
                for (const ReadCandidate& c : candidates)
                    found = found || std::find(c.texts.begin(), c.texts.end(), r.text) != c.texts.end();
                EXPECT_TRUE(found) << r.text;
            }
            // An empty list of boxes leaves the readings alone to place the plates.
            for (bool boxed : {true, false}) {
                const std::vector<PlateMatch> matches =
                    MatchPlates(candidates, frames[f], boxed ? boxes : std::vector<PixelBox>());
                ASSERT_EQ(matches.size(), frames[f].size());
                for (size_t p = 0; p < matches.size(); ++p) {
                    const SynthPlate& truth = frame.plates[p];
                    SCOPED_TRACE(truth.text + (light ? " light" : " dark") + (boxed ? " boxed" : " by reading"));
                    // Counts each plate once per ink and per way of placing: three plates, two
                    // inks and two ways make 12, so at least 6 must be matched at the end.
                    ++plates;
                    // A plate that is not matched is passed over here and only lowers the total
                    // checked after the loops. What is matched, though, has to be right.
                    if (matches[p].outcome != PlateOutcome::kMatched) continue;
                    ++matched;
                    EXPECT_EQ(matches[p].lightInk, light);
                    // The loop below indexes the glyphs by the true characters, so the counts must
                    // agree first. The dash is in neither list.
                    ASSERT_EQ(matches[p].glyphs.size(), truth.chars.size());
                    for (size_t i = 0; i < truth.chars.size(); ++i) {
                        const PixelBox& g = matches[p].glyphs[i];
                        const SynthChar& c = truth.chars[i];
                        EXPECT_EQ(matches[p].characters[i], c.ch);
                        // The glyph's centre must lie in the ink box of its own character; the
                        // edges may differ a little.
                        EXPECT_TRUE(Inside((g.x0 + g.x1) / 2, (g.y0 + g.y1) / 2,
                                           PixelBox{c.left, c.top, c.right, c.bottom}))
                            << "glyph " << i << " at " << g.x0 << "," << g.y0 << " not on " << c.ch;
                    }
                }
            }
        }
    }
    // Clean large plates: most are read, whichever way they are placed.
    EXPECT_GE(matched, plates / 2);
    // Ends what LoadPatterns began. The tests that follow use hand-made data or run the command as
    // a process of its own.
    UnloadPatterns();
}

// A wide glyph the capture split in two gives two boxes side by side
// within its own, in chain order between its neighbours.
TEST(CharSamples, SplitGlyphsGiveABoxEach) {
    // The three glyphs are 10, 40 and 10 wide; only the middle one is shared by two members of the
    // chain.
    GLinkInfo* left = new GLinkInfo();
    GLinkInfo* wide = new GLinkInfo();
    GLinkInfo* right = new GLinkInfo();
    left->rect = MyRect{10, 20, 10, 30};
    wide->rect = MyRect{30, 20, 40, 30};
    right->rect = MyRect{80, 20, 10, 30};
    GroupSorting* head = nullptr;
    // tail points at the link to fill next, so members are appended in order without a special
    // case for the first.
    GroupSorting** tail = &head;
    // A split glyph is two neighbouring members with the same GLinkInfo, hence wide twice. It is
    // retained once for each member.
    for (GLinkInfo* g : {left, wide, wide, right}) {
        *tail = new GroupSorting();
        (*tail)->oldInfo = g->RetainGInfo(*tail);
        tail = &(*tail)->next;
    }
    const std::vector<PixelBox> boxes = MemberBoxes(head);
    // The boxes are plain values and outlive the chain. The test gives up its own hold on the
    // glyphs only after the chain's head is deleted, because members still refer to them until
    // then.
    delete head;
    for (GLinkInfo* g : {left, wide, right}) g->ReleaseGInfo(nullptr, 0);
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].x0, 10);
    EXPECT_EQ(boxes[0].x1, 20);
    EXPECT_EQ(boxes[1].x0, 30);
    // The wide glyph spans 30 to 70, so its halves would meet at 50. The boxes are expected to
    // stop about two columns short of that on either side, at 48 and 52, while the outer edges
    // stay exact.
    EXPECT_NEAR(boxes[1].x1, 48, 1);
    EXPECT_NEAR(boxes[2].x0, 52, 1);
    EXPECT_EQ(boxes[2].x1, 70);
    EXPECT_EQ(boxes[3].x0, 80);
    // A split divides only the width; rows 20 to 50 are kept by both halves.
    for (const PixelBox& b : boxes) {
        EXPECT_EQ(b.y0, 20);
        EXPECT_EQ(b.y1, 50);
    }
}

namespace {

// The candidate with a reading it completed and then dropped.
ReadCandidate Dropped(ReadCandidate c, const std::string& text) {
    // Only completed is extended. texts stays as it was, so the matching can find this reading
    // nowhere else.
    c.completed.push_back(text);
    return c;
}

}  // namespace

// Runs MatchPlates on hand-made candidates, so each rule of the pairing is tested without the
// reader. A label that gets no match, or a differing count, must come back without glyphs, because
// a wrong glyph under a character would teach the wrong thing.
TEST(CharSamples, LabelsArePairedWithOneFittingCandidate) {
    // Seven glyphs from x = 0 reach to 6 * 14 + 10 = 94 and span rows 40 to 70, so such a
    // candidate lies wholly inside plate and wholly outside elsewhere.
    const PixelBox plate{0, 30, 120, 80};
    const PixelBox elsewhere{400, 30, 520, 80};
    const struct Case {
        const char* what;
        std::vector<std::string> labels;
        // Either empty or one box for each label, in the same order.
        std::vector<PixelBox> boxes;
        std::vector<ReadCandidate> candidates;
        // One outcome for each label; glyphs below runs parallel to it.
        std::vector<PlateOutcome> outcomes;
        std::vector<size_t> glyphs;  // with kMatched: the glyph count
    } cases[] = {
        {"no candidate", {"ABC-1234"}, {}, {}, {PlateOutcome::kNotFound}, {0}},
        {"only letters, digits and a dash", {"AB*-12", "ab-12"}, {}, {Candidate(0, 4, {"AB-12"})},
         {PlateOutcome::kBadLabel, PlateOutcome::kBadLabel}, {0, 0}},
        {"a far reading is another plate", {"ABC-1234"}, {}, {Candidate(0, 7, {"XY-99"})},
         {PlateOutcome::kNotFound}, {0}},
        {"a wrong reading still names the glyphs", {"ABC-1234"}, {}, {Candidate(0, 7, {"A8C-1Z34"})},
         {PlateOutcome::kMatched}, {7}},
        {"the dash is no character", {"ABC-1234"}, {}, {Candidate(0, 8, {"ABC-1234"}, 3)},
         {PlateOutcome::kMatched}, {7}},
        {"a character short", {"ABC-1234"}, {}, {Candidate(0, 6, {"ABC-1234"})}, {PlateOutcome::kCountDiffers}, {0}},
        {"of equal readings the fitting one", {"ABC-1234"}, {},
         {Candidate(0, 6, {"ABC-1234"}), Candidate(0, 7, {"ABC-1234"}), Candidate(0, 8, {"ABC-1234"})},
         {PlateOutcome::kMatched}, {7}},
        {"the nearest reading decides", {"ABC-1234"}, {},
         {Candidate(0, 7, {"ABC-1284"}), Candidate(0, 6, {"ABC-1234"})}, {PlateOutcome::kCountDiffers}, {0}},
        {"a box rules out what lies elsewhere", {"ABC-1234"}, {elsewhere}, {Candidate(0, 7, {"ABC-1234"})},
         {PlateOutcome::kNotFound}, {0}},
        {"a box places a plate nothing read", {"ABC-1234"}, {plate}, {Candidate(0, 7, {})},
         {PlateOutcome::kMatched}, {7}},
        {"without a box nothing read is nowhere", {"ABC-1234"}, {}, {Candidate(0, 7, {})},
         {PlateOutcome::kNotFound}, {0}},
        {"a reading dropped for a character not recognised places it", {"ABC-1234"}, {},
         {Candidate(0, 6, {}), Dropped(Candidate(0, 7, {}), "ABC-12?4")}, {PlateOutcome::kMatched}, {7}},
        {"one candidate serves one label", {"ABC-1234", "ABC-1234"}, {}, {Candidate(0, 7, {"ABC-1234"})},
         {PlateOutcome::kMatched, PlateOutcome::kNotFound}, {7, 0}},
        {"two plates, each its own", {"12-AB", "ABC-1234"}, {},
         {Candidate(0, 7, {"ABC-1234"}), Candidate(400, 4, {"12-AB"})},
         {PlateOutcome::kMatched, PlateOutcome::kMatched}, {4, 7}},
    };
    // Two cases show how nearness and count work together. A8C-1Z34 differs from ABC-1234 in two
    // characters and still matches, since seven glyphs fit. But where ABC-1284 has seven glyphs
    // and the exact ABC-1234 only six, the exact reading wins and the result is kCountDiffers: the
    // count chooses only between equally near readings.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<PlateMatch> m = MatchPlates(c.candidates, c.labels, c.boxes);
        // There is one match per label, also for labels that are refused; the loop below indexes
        // by it.
        ASSERT_EQ(m.size(), c.outcomes.size());
        for (size_t l = 0; l < m.size(); ++l) {
            EXPECT_EQ(m[l].outcome, c.outcomes[l]) << "label " << l;
            EXPECT_EQ(m[l].glyphs.size(), c.glyphs[l]) << "label " << l;
            // The candidate index is negative when no candidate was assigned. With kCountDiffers
            // it still names the candidate found, although no glyphs are handed out.
            EXPECT_EQ(m[l].candidate < 0, c.outcomes[l] == PlateOutcome::kNotFound || c.outcomes[l] == PlateOutcome::kBadLabel)
                << "label " << l;
        }
    }
    // The dash left out, the glyphs keep their order.
    const std::vector<PlateMatch> m = MatchPlates({Candidate(0, 8, {"ABC-1234"}, 3)}, {"ABC-1234"}, {});
    // Eight boxes start at 0, 14, 28, 42 and so on, and the one at 42 is the dash. Without it the
    // third glyph is at 28 and the fourth at 56, so the characters after the dash move up by one
    // place.
    ASSERT_EQ(m[0].glyphs.size(), 7u);
    EXPECT_EQ(m[0].characters, "ABC1234");
    EXPECT_EQ(m[0].glyphs[2].x0, 28);
    EXPECT_EQ(m[0].glyphs[3].x0, 56);
}

TEST(CharSamples, CropsHaveMarginsStayInsideAndAreDarkOnLight) {
    Image frame;
    frame.width = 200;
    frame.height = 300;
    frame.bgra.assign(size_t(frame.width) * frame.height * 4, 230);
    auto ink = [&](const PixelBox& b) {
        for (int y = b.y0; y < b.y1; ++y)
            for (int x = b.x0; x < b.x1; ++x)
                for (int k = 0; k < 3; ++k) frame.bgra[(size_t(y) * frame.width + x) * 4 + k] = 20;
    };
    // The three lie far enough apart that no crop's margin reaches another one's ink.
    const PixelBox small{50, 50, 62, 70}, corner{0, 0, 10, 20}, tall{100, 40, 140, 240};
    ink(small);
    ink(corner);
    ink(tall);
    const struct {
        PixelBox glyph;
        int width, height;
    } cases[] = {
        {small, 12 + 2 * 3, 20 + 2 * 3},  // 15% of 20 rows each side
        {corner, 10 + 3, 20 + 3},         // clipped at the frame's edge
        {tall, 0, kMaxSampleHeight},      // shrunk, its shape kept
    };
    for (const auto& c : cases) {
        const Image crop = CharacterCrop(frame, c.glyph, false);
        EXPECT_EQ(crop.height, c.height);
        // A width of 0 means not checked here; the shape of the shrunk crop is tested after the
        // loop.
        if (c.width) {
            EXPECT_EQ(crop.width, c.width);
        }
        // Ink in the middle, paper at the corner.
        EXPECT_LT(crop.bgra[(size_t(crop.height / 2) * crop.width + crop.width / 2) * 4], 60);
        // The corner glyph has no margin at the top left, so its first pixel is ink and not paper.
        if (c.glyph.x0 > 0) {
            EXPECT_GT(crop.bgra[0], 200);
        }
    }
    const Image shrunk = CharacterCrop(frame, tall, false);
    // The margin is 15% of 200 rows, or 30 on each side, which makes 100 by 260 pixels before
    // shrinking, an aspect of about 0.385. The tolerance below allows for rounding to whole
    // pixels.
    const double aspect = double(tall.Width() + 60) / (tall.Height() + 60);
    EXPECT_NEAR(double(shrunk.width) / shrunk.height, aspect, 0.02);

    // Light ink on a dark plate comes out as the same dark-on-light sample.
    const Image dark = CharacterCrop(frame, small, false);
    const Image light = CharacterCrop(Inverted(frame), small, true);
    // The bytes can be compared exactly because this crop is small enough not to be resized.
    EXPECT_EQ(light.bgra, dark.bgra);
}

// Samples go into folders where users may keep files of their own, so a name already taken must be
// reported and its content left alone.
TEST(CharSamples, SavingNeverReplacesAFile) {
    const std::string dir = TempDir();
    ASSERT_FALSE(dir.empty());
    Image image;
    image.width = 3;
    image.height = 2;
    // Six opaque pixels with mostly unequal channels, so swapped channels or rows would show when
    // the file is read back.
    image.bgra = {0, 0, 0, 255, 50, 60, 70, 255, 255, 255, 255, 255, 9, 8, 7, 255, 1, 2, 3, 255, 200, 100, 0, 255};
    std::string error;
    EXPECT_EQ(SaveNewPNG(dir + "/new.png", image, error), NewFile::kWritten) << error;
    Image back;
    ASSERT_TRUE(LoadImage(dir + "/new.png", back, error)) << error;
    EXPECT_EQ(back.bgra, image.bgra);
    WriteFile(dir + "/mine.png", "the user's own file");
    // The file in the way is not even a picture: that the name exists is enough.
    EXPECT_EQ(SaveNewPNG(dir + "/mine.png", image, error), NewFile::kExists);
    EXPECT_EQ(Slurp(dir + "/mine.png"), "the user's own file");
    EXPECT_EQ(SaveNewPNG(dir + "/new.png", image, error), NewFile::kExists);
    // No temporary file is left behind.
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"mine.png", "new.png"}));
    // Cleared so that the check below sees the message of this call and not an older one.
    error.clear();
    // A missing folder is a failure of its own kind, apart from kExists, and it must leave a
    // message.
    EXPECT_EQ(SaveNewPNG(dir + "/missing/x.png", image, error), NewFile::kFailed);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

#ifdef QORIM_CMD
// Samples written by eval land in their label's character folders, teach a
// package that reads them back, and a second run keeps every file.
TEST(CharSamplesCommand, SavedSamplesTeachAndAreNeverReplaced) {
    const std::string dir = TempDir(), cmd = QORIM_CMD;
    ASSERT_FALSE(dir.empty());
    int status = 0;
    RunCommand(cmd + " synth --count 4 --seed 5 --size 640x360 --preset clean --out " + dir + "/set", status);
    // A raw wait status of 0 means a normal exit with code 0. Other exit codes have to be unpacked
    // first, as done for the refusals at the end.
    ASSERT_EQ(status, 0);
    LabelSet set;
    std::string error;
    ASSERT_TRUE(ReadLabels(dir + "/set", set, error)) << error;
    std::map<std::string, std::vector<std::string>> labels;  // by frame stem
    int labelled = 0;
    for (const LabelledFrame& f : set.frames) {
        // Sample names begin with the frame's file name up to its first dot, so the same stem is
        // the key here.
        labels[f.file.substr(0, f.file.find('.'))] = f.plates;
        labelled += int(f.plates.size());
    }

    const std::string chars = dir + "/chars";
    const std::string report = RunCommand(cmd + " eval " + dir + "/set --save-chars " + chars, status);
    ASSERT_EQ(status, 0) << report;
    std::smatch line;
    // The summary must stand directly before the plates read line, and that line must be the last
    // of the report.
    ASSERT_TRUE(std::regex_search(report, line,
                                  std::regex("\nsaved ([0-9]+) character samples of ([0-9]+) plates to " + chars +
                                             "[^\n]*\nplates read: [^\n]*\n$")))
        << report;
    const int saved = std::stoi(line[1]), plates = std::stoi(line[2]);

    // Every file is named for a label's character at its place; every
    // saved plate is complete.
    std::map<std::string, std::set<size_t>> perPlate;  // "stem-p" -> character places
    std::map<std::string, int> perFolder;
    int files = 0;
    for (const std::string& folder : Entries(chars)) {
        for (const std::string& file : Entries(chars + "/" + folder)) {
            std::smatch m;
            // The name holds the frame's stem, the plate's index in the frame and the character's
            // place in the label, the latter two counted from 0.
            ASSERT_TRUE(std::regex_match(file, m, std::regex("(f[0-9]+)-([0-9]+)-([0-9]+)\\.png"))) << file;
            // An unknown stem gives an empty list here, which the range check on p then reports.
            const std::vector<std::string>& plateTexts = labels[m[1]];
            const size_t p = std::stoul(m[2]), i = std::stoul(m[3]);
            ASSERT_LT(p, plateTexts.size()) << file;
            const std::string text = LabelCharacters(plateTexts[p]);
            ASSERT_LT(i, text.size()) << file;
            // The folder is the label's character and not what was read, which is what makes the
            // file usable as a sample.
            EXPECT_EQ(folder, std::string(1, text[i])) << file;
            perPlate[m[1].str() + "-" + m[2].str()].insert(i);
            ++perFolder[folder];
            ++files;
        }
    }
    EXPECT_EQ(files, saved);
    EXPECT_EQ(int(perPlate.size()), plates);
    EXPECT_GE(plates, 2) << "of " << labelled << " labelled plates";
    for (const auto& p : perPlate) {
        // The stem has no dash, as the pattern above ensures, so the first dash separates it from
        // the plate index: f1-0 gives f1 and 0.
        const std::string stem = p.first.substr(0, p.first.find('-'));
        const size_t index = std::stoul(p.first.substr(p.first.find('-') + 1));
        // A plate is saved whole or not at all.
        EXPECT_EQ(p.second.size(), LabelCharacters(labels[stem][index]).size()) << p.first;
    }

    // Taught alone, the samples make a package with their characters...
    const std::string taught =
        RunCommand(cmd + " train --keep-below 0 --samples " + chars + " --out " + dir + "/p.pkg", status);
    ASSERT_EQ(status, 0) << taught;
    for (const auto& f : perFolder) {
        std::smatch m;
        // The training report has a row for each character with two numbers; the second must equal
        // the files in its folder and the first must not be zero.
        ASSERT_TRUE(std::regex_search(taught, m, std::regex(" " + f.first + " +([0-9]+)/([0-9]+)"))) << taught;
        EXPECT_EQ(std::stoi(m[2]), f.second) << f.first;  // every sample read
        EXPECT_GT(std::stoi(m[1]), 0) << f.first;
    }
    // ...which reads them back as their folders' characters.
    int right = 0;
    for (const auto& f : perFolder) {
        // A folder is in perFolder only if it held a file, so front() has something to return.
        const std::string sample = chars + "/" + f.first + "/" + Entries(chars + "/" + f.first).front();
        const std::string read = RunCommand(cmd + " char --patterns " + dir + "/p.pkg " + sample, status);
        // The output must begin with the sample's path followed by its folder's character, so only
        // the first reading counts.
        if (read.find(sample + ": " + f.first + " ") == 0) ++right;
    }
    // One sample per folder is tried and three quarters must be right, rounded down: with 10
    // folders that is 7.
    EXPECT_GE(right, int(perFolder.size()) * 3 / 4);

    // A second run keeps every file, the user's own among them.
    const std::string folder = perFolder.begin()->first;
    const std::string theirs = chars + "/" + folder + "/" + Entries(chars + "/" + folder).front();
    // Puts foreign content under a name that the next run wants to write.
    WriteFile(theirs, "not a sample of ours");
    const std::string again = RunCommand(cmd + " eval " + dir + "/set --save-chars " + chars, status);
    EXPECT_EQ(status, 0) << again;
    EXPECT_NE(again.find("saved 0 character samples of 0 plates to " + chars + "; "), std::string::npos) << again;
    // The overwritten file is among those kept, so the number equals what the first run saved.
    EXPECT_NE(again.find(std::to_string(saved) + " existing files kept"), std::string::npos) << again;
    EXPECT_NE(again.find("warning: " + chars + "/"), std::string::npos) << again;
    EXPECT_EQ(Slurp(theirs), "not a sample of ours");
    // The total must not change either, which rules out samples written beside the old ones under
    // new names.
    int after = 0;
    for (const std::string& f : Entries(chars)) after += int(Entries(chars + "/" + f).size());
    EXPECT_EQ(after, files);

    // With --json stdout stays one JSON object.
    const std::string json =
        RunCommand("(" + cmd + " eval " + dir + "/set --json --save-chars " + dir + "/chars2 2>/dev/null)", status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(json.compare(0, 9, "{\"table\":"), 0) << json;
    // The summary line must not get into stdout, where it would break the JSON. A fresh folder is
    // used so that there is something to save.
    EXPECT_EQ(json.find("saved "), std::string::npos) << json;

    // A folder that cannot be made is a usage error, before any reading.
    WriteFile(dir + "/file", "x");
    // The first two use the plain file made above, once as the folder itself and once as its
    // parent. The third ends the command line, so the option has no value, and the quotes in the
    // last pass an empty one through the shell.
    const struct {
        std::string args;
        const char* message;
    } refusals[] = {
        {"--save-chars " + dir + "/file", "not a folder"},
        {"--save-chars " + dir + "/file/sub", "cannot create folder"},
        {"--save-chars", "--save-chars needs a value"},
        {"--save-chars ''", "needs a value, not an empty one"},
    };
    for (const auto& r : refusals) {
        const std::string out = RunCommand(cmd + " eval " + dir + "/set " + r.args, status);
        // The exit code has to be unpacked from the wait status, since a code of 2 is not a status
        // of 2.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << r.args << "\n" << out;
        EXPECT_NE(out.find(r.message), std::string::npos) << r.args << "\n" << out;
        // Without a count of plates read, the command gave up before it evaluated the set.
        EXPECT_FALSE(std::regex_search(out, std::regex("plates read: [0-9]"))) << r.args;
    }
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}
#endif

// A cut with a spurious first member and the last character lost reads as
// the label moved one place right; plates with repeated characters, a few
// misreadings or nothing read must not look shifted.
TEST(CharSamples, ShiftedCutsAreToldFromMisreadings) {
    struct Case {
        const char* label;
        // One entry for each member of the cut, in order. It is empty where nothing was recognised
        // and may hold more than one character, as in 2Z.
        std::vector<std::string> readings;
        bool shifted;
    } cases[] = {
        {"MVM8689", {"", "M", "V", "M", "8", "6", "8"}, true},             // spurious first member
        {"MZJ9205", {"", "J", "9", "2Z", "2Z", "D0", "5E"}, true},         // as a real cut read
        {"ABC1234", {"A", "B", "C", "", "1", "2", "3"}, true},             // spurious member in the gap
        {"MVM8689", {"M", "V", "M", "8", "6", "8", "9"}, false},           // read right
        {"BBH6303", {"B", "B", "H", "6", "3", "0", "3"}, false},           // repeats read right
        {"BBH6303", {"B", "8", "", "G", "", "", "8"}, false},              // misread, not shifted
        {"888AAA", {"8", "8", "8", "A", "A", "A"}, false},
        {"KU2809", {"", "", "", "", "", ""}, false},
        {"", {}, false},
    };
    // In the first case the label's first six characters M, V, M, 8, 6, 8 agree with the readings
    // one place further on and none agrees in place, so the gain is large. For 888AAA a move by
    // one still fits four of five, but in place all six fit, so repeats alone must not reach
    // kShiftedGain. An empty label must stay below it too.
    for (const Case& c : cases)
        EXPECT_EQ(LabelShiftGain(c.label, c.readings) >= kShiftedGain, c.shifted) << c.label;
}
