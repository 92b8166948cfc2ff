/*
 * Checks simulated traffic in which cars cross the view over many frames, from the plan through
 * labels and pixels to the files the command writes. A SynthSequence must first succeed in Plan;
 * after that Cars gives the timetable of each plate, and Labels and Render answer for a frame
 * number in any order. The tests play these against each other: labels against timetable, pixels
 * against labels, and neighbouring frames against the motion detector. The last test runs the
 * command itself and reads its tables, stills and video back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/image_io.h"
#include "common/labels.h"
#include "common/video_io.h"
#include "folder_entries.h"
#include "interface/motion.h"
#include "synth/synth_sequence.h"
#include "tool_test_files.h"

namespace {

// The length of 150 is relied on below: SameSeedGivesTheSameFrames asks for frame 150 as the first
// one past the end.
SynthSequenceOptions SmallSequence(uint64_t seed) {
    SynthSequenceOptions options;
    options.width = 640;
    options.height = 360;
    options.frames = 150;
    options.seed = seed;
    return options;
}

int PixelGrey(const Image& image, int x, int y) {
    const uint8_t* p = &image.bgra[(size_t(y) * image.width + x) * 4];
    return (299 * p[2] + 587 * p[1] + 114 * p[0]) / 1000;
}

size_t Characters(const std::string& text) { return text.size() - std::count(text.begin(), text.end(), '-'); }

}  // namespace

// Every car drives in from one side and out at the other within the
// sequence; its plate is listed in exactly the frames that show a part of
// it, "whole" exactly while all of it is inside, with boxes in the frame.
TEST(SynthSequence, PlatesEnterCrossAndLeave) {
    SynthSequence sequence;
    std::string error;
    ASSERT_TRUE(sequence.Plan(SmallSequence(3), error)) << error;
    const int w = sequence.Width(), h = sequence.Height(), n = sequence.Frames();
    const std::vector<SequenceCar>& cars = sequence.Cars();
    ASSERT_GE(cars.size(), 3u);
    std::set<std::string> texts;
    std::set<int> lanes;
    for (size_t i = 0; i < cars.size(); ++i) {
        const SequenceCar& car = cars[i];
        SCOPED_TRACE(car.text);
        // Ids run from 1 without gaps, which lets the loop below find a plate's car at index id -
        // 1.
        EXPECT_EQ(car.id, int(i) + 1);
        EXPECT_TRUE(texts.insert(car.text).second) << "two cars carry " << car.text;
        lanes.insert(car.lane);
        // Together these checks keep the first and last frames free of plates and leave at least
        // one frame at each end of a passage where the plate is cut off, so both partial and whole
        // labels get tested below.
        EXPECT_GT(car.enters, 0);
        EXPECT_LT(car.enters, car.firstWhole);
        EXPECT_LE(car.firstWhole, car.lastWhole);
        EXPECT_LT(car.lastWhole, car.leaves);
        EXPECT_LT(car.leaves, n - 1);
    }
    EXPECT_EQ(lanes.size(), 2u);

    // Both maps are keyed by car id. The first sighting stores just x, the second stores a step,
    // and from the third on each step must have the sign of the one before: x of 10, 14, 17 gives
    // steps 4 and 3, whose product 12 is positive.
    std::map<int, float> lastX, direction;
    int framesWithTwo = 0;
    for (int f = 0; f < n; ++f) {
        const std::vector<SequencePlate> plates = sequence.Labels(f);
        int whole = 0;
        for (size_t k = 0; k < plates.size(); ++k) {
            const SequencePlate& p = plates[k];
            SCOPED_TRACE("frame " + std::to_string(f) + " " + p.plate.text);
            ASSERT_GE(p.id, 1);
            ASSERT_LE(p.id, int(cars.size()));
            if (k) {
                EXPECT_LT(plates[k - 1].id, p.id);
            }
            const SequenceCar& car = cars[size_t(p.id - 1)];
            EXPECT_EQ(p.plate.text, car.text);
            EXPECT_TRUE(f >= car.enters && f <= car.leaves);
            EXPECT_EQ(p.whole, f >= car.firstWhole && f <= car.lastWhole);
            // The box is clipped to the frame, while the quad below keeps its true corners, which
            // may lie outside.
            EXPECT_TRUE(p.left >= 0 && p.left < p.right && p.right <= w);
            EXPECT_TRUE(p.top >= 0 && p.top < p.bottom && p.bottom <= h);
            bool inside = true;
            for (const SynthPoint& q : p.plate.quad) inside = inside && q.x >= 0 && q.x <= w && q.y >= 0 && q.y <= h;
            // Whole is derived here a second time, from the corners instead of the timetable; a
            // corner exactly on the frame's edge still counts as inside.
            EXPECT_EQ(p.whole, inside);
            // A plate that is partly out of view may list fewer characters, so the full count is
            // asked of whole ones.
            if (p.whole) {
                ++whole;
                EXPECT_EQ(p.plate.chars.size(), Characters(p.plate.text));
            }
            for (const SynthChar& c : p.plate.chars) {
                EXPECT_TRUE(c.left >= p.left && c.right <= p.right && c.left < c.right);
                EXPECT_TRUE(c.top >= p.top && c.bottom <= p.bottom && c.top < c.bottom);
            }
            // Always the same way across the frame.
            const float x = p.plate.quad[0].x;
            if (lastX.count(p.id)) {
                const float step = x - lastX[p.id];
                EXPECT_NE(step, 0);
                if (direction.count(p.id)) {
                    EXPECT_GT(step * direction[p.id], 0);
                }
                direction[p.id] = step;
            }
            lastX[p.id] = x;
        }
        if (whole >= 2) ++framesWithTwo;
        // Frames outside a car's passage do not list it.
        for (const SequenceCar& car : cars) {
            // The loop above proves that listed plates are due; this adds the reverse, that a car
            // due in this frame is not missing from the list.
            const bool listed = std::any_of(plates.begin(), plates.end(),
                                            [&](const SequencePlate& p) { return p.id == car.id; });
            EXPECT_EQ(listed, f >= car.enters && f <= car.leaves) << "frame " << f << " " << car.text;
        }
    }
    EXPECT_GT(framesWithTwo, 0);
}

// The pixels agree with the labels: ink in every character box, the light
// plate paper around it.
TEST(SynthSequence, FramesShowThePlatesTheirLabelsName) {
    SynthSequence sequence;
    std::string error;
    ASSERT_TRUE(sequence.Plan(SmallSequence(11), error)) << error;
    for (const SequenceCar& car : sequence.Cars()) {
        SCOPED_TRACE(car.text);
        SequenceFrame frame;
        // The midpoint falls within the whole range, as firstWhole is at most lastWhole: 40 and 61
        // give frame 50.
        ASSERT_TRUE(sequence.Render((car.firstWhole + car.lastWhole) / 2, frame, error)) << error;
        ASSERT_EQ(frame.image.width, sequence.Width());
        ASSERT_EQ(frame.image.height, sequence.Height());
        const auto plate = std::find_if(frame.plates.begin(), frame.plates.end(),
                                        [&](const SequencePlate& p) { return p.id == car.id; });
        ASSERT_NE(plate, frame.plates.end());
        ASSERT_TRUE(plate->whole);
        int bright = 0, area = 0;
        for (int y = plate->top; y < plate->bottom; ++y)
            for (int x = plate->left; x < plate->right; ++x, ++area) bright += PixelGrey(frame.image, x, y) > 150;
        EXPECT_GT(bright, area / 2);
        // Tight boxes: ink on each of their edge lines, none on the lines
        // just outside them.
        const Image& im = frame.image;
        auto darkestColumn = [&](int x, const SynthChar& c) {
            int d = 255;
            for (int y = c.top; y < c.bottom; ++y) d = std::min(d, PixelGrey(im, x, y));
            return d;
        };
        auto darkestRow = [&](int y, const SynthChar& c) {
            int d = 255;
            for (int x = c.left; x < c.right; ++x) d = std::min(d, PixelGrey(im, x, y));
            return d;
        };
        for (const SynthChar& c : plate->plate.chars) {
            SCOPED_TRACE(std::string(1, c.ch));
            // The two limits overlap to allow for pixels partly covered by ink: an edge line needs
            // something below 185, while a line just outside must stay above 70, so a blended grey
            // of 120 passes on either side.
            EXPECT_LT(darkestColumn(c.left, c), 185);
            EXPECT_LT(darkestColumn(c.right - 1, c), 185);
            EXPECT_LT(darkestRow(c.top, c), 185);
            EXPECT_LT(darkestRow(c.bottom - 1, c), 185);
            EXPECT_GT(darkestColumn(c.left - 1, c), 70);
            // right and bottom are exclusive, so c.right is already the first column outside the
            // box.
            EXPECT_GT(darkestColumn(c.right, c), 70);
            EXPECT_GT(darkestRow(c.top - 1, c), 70);
            EXPECT_GT(darkestRow(c.bottom, c), 70);
        }
    }
}

// Cars drift up or down as they cross, as in front of a real camera, so a
// moving plate changes pixels along all four of its edges: the motion
// detector sees it as one area holding the whole plate, not as loose
// pieces of its sides and characters that are each too small to keep.
TEST(SynthSequence, MovingPlateIsOneMotionArea) {
    SynthSequenceOptions options;  // full size: a far plate is over 50 pixels tall
    options.frames = 300;
    options.seed = 7;
    SynthSequence sequence;
    std::string error;
    ASSERT_TRUE(sequence.Plan(options, error)) << error;
    std::set<int> lanes;
    for (const SequenceCar& car : sequence.Cars()) {
        SCOPED_TRACE(car.text);
        if (car.firstWhole < 1) continue;
        // The frame before must show the plate whole too, so the car needs at least three whole
        // frames: 40 to 42 gives f = 41 and 40 before it, while 40 to 41 would give f = 40 and a
        // cut-off plate at 39.
        const int f = (car.firstWhole + car.lastWhole) / 2;
        SequenceFrame before, now;
        ASSERT_TRUE(sequence.Render(f - 1, before, error)) << error;
        ASSERT_TRUE(sequence.Render(f, now, error)) << error;
        const auto find = [&](const SequenceFrame& frame) {
            return *std::find_if(frame.plates.begin(), frame.plates.end(),
                                 [&](const SequencePlate& p) { return p.id == car.id; });
        };
        const SequencePlate was = find(before), is = find(now);
        ASSERT_TRUE(was.whole && is.whole);
        // The frame made here is a temporary that is gone after this statement; find returns the
        // plate by value, so the copy outlives it.
        const SequencePlate first = find([&] {
            SequenceFrame frame;
            EXPECT_TRUE(sequence.Render(car.firstWhole, frame, error));
            return frame;
        }());
        EXPECT_NE(first.top, is.top) << "the plate only slides along its rows";

        // A new detector for each car starts with no earlier picture, so the first call must
        // report 0 areas and the second compares exactly these two neighbouring frames.
        StreamPictureCapture detector;
        MyBitMapClass a(before.image.data(), before.image.rowBytes(), before.image.width, before.image.height, 0);
        MyBitMapClass b(now.image.data(), now.image.rowBytes(), now.image.width, now.image.height, 0);
        const IntRect all{0, 0, now.image.width, now.image.height};
        ASSERT_EQ(detector.FindMotionArea(nullptr, &a, all), 0);
        const int n = detector.FindMotionArea(nullptr, &b, all);
        bool holds = false;
        for (int k = 0; k < n; ++k) {
            const MyRect& r = detector.areas[size_t(k)];
            // Areas are stored as position and size, the plate as edges, with one pixel of slack
            // on each side: a plate from 100 to 180 is held by an area starting at 101 or less and
            // ending at 179 or more.
            holds = holds || (r.x <= is.left + 1 && r.y <= is.top + 1 && r.x + r.width >= is.right - 1 &&
                              r.y + r.height >= is.bottom - 1);
        }
        EXPECT_TRUE(holds) << "no motion area holds the plate at " << is.left << "," << is.top << " - "
                           << is.right << "," << is.bottom << " in frame " << f;
        lanes.insert(car.lane);
    }
    // Skipped cars add no lane, so this demands that a car in each of two lanes reached the
    // detector check.
    EXPECT_EQ(lanes.size(), 2u);
}

TEST(SynthSequence, SameSeedGivesTheSameFrames) {
    SynthSequence a, b, c;
    std::string error;
    ASSERT_TRUE(a.Plan(SmallSequence(5), error)) << error;
    ASSERT_TRUE(b.Plan(SmallSequence(5), error)) << error;
    ASSERT_TRUE(c.Plan(SmallSequence(6), error)) << error;
    ASSERT_EQ(a.Cars().size(), b.Cars().size());
    for (size_t i = 0; i < a.Cars().size(); ++i) EXPECT_EQ(a.Cars()[i].text, b.Cars()[i].text);
    // Frames in any order: a frame depends on its number alone.
    for (int f : {70, 10, 71}) {
        SequenceFrame fa, fb, fc;
        ASSERT_TRUE(a.Render(f, fa, error)) << error;
        ASSERT_TRUE(b.Render(f, fb, error)) << error;
        ASSERT_TRUE(c.Render(f, fc, error)) << error;
        EXPECT_EQ(fa.image.bgra, fb.image.bgra) << f;
        EXPECT_NE(fa.image.bgra, fc.image.bgra) << f;
        ASSERT_EQ(fa.plates.size(), fb.plates.size());
        for (size_t i = 0; i < fa.plates.size(); ++i) EXPECT_EQ(fa.plates[i].left, fb.plates[i].left);
    }
    SequenceFrame frame;
    EXPECT_FALSE(a.Render(150, frame, error));
    EXPECT_FALSE(a.Render(-1, frame, error));
}

TEST(SynthSequence, RefusesBadOptions) {
    SynthSequence sequence;
    std::string error;
    SynthSequenceOptions options = SmallSequence(1);
    options.frames = kMinSequenceFrames - 1;
    EXPECT_FALSE(sequence.Plan(options, error));
    EXPECT_NE(error.find("frames"), std::string::npos) << error;
    options = SmallSequence(1);
    options.width = 20;
    EXPECT_FALSE(sequence.Plan(options, error));
    // A refused plan leaves this sequence with no frames, so even frame 0 cannot be drawn.
    EXPECT_EQ(sequence.Frames(), 0);
    SequenceFrame frame;
    EXPECT_FALSE(sequence.Render(0, frame, error));
}

// The command's files: the same seed gives the same bytes whatever the
// number of workers, the tables agree with each other, and the video holds
// the frames.
TEST(SynthSequence, CommandWritesFramesTablesAndVideo) {
    // mkdtemp replaces the X's in place, so this must be a writable array rather than a pointer to
    // a literal.
    char tmpl[] = "/tmp/qorim_sequence_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    const std::string dir = tmpl, cmd = std::string(QORIM_CMD) + " synth --sequence 30 --size 320x192 --seed 5 ";
    int status = 0;
    std::string out = RunCommand(cmd + "--jobs 3 --out " + dir + "/a", status);
    ASSERT_EQ(status, 0) << out;
    out = RunCommand(cmd + "--jobs 1 --out " + dir + "/b", status);
    ASSERT_EQ(status, 0) << out;
    const std::vector<std::string> files = VisibleEntries(dir + "/a");
    // Comparing the name lists first catches a file that exists in just one of the folders, which
    // the loop over a's names could miss.
    ASSERT_EQ(files, VisibleEntries(dir + "/b"));
    for (const std::string& f : files) EXPECT_EQ(Slurp(dir + "/a/" + f), Slurp(dir + "/b/" + f)) << f;
    const std::string video = dir + "/a/sequence." + VideoFileExtension();
    EXPECT_TRUE(Exists(video));
    EXPECT_NE(Slurp(dir + "/a/synth.txt").find("sequence 2 seed 5 frames 30 size 320x192 fps 25"), std::string::npos);

    // labels.tsv lists the whole plates of sequence.tsv, frame by frame.
    LabelSet set;
    std::string error;
    ASSERT_TRUE(ReadLabels(dir + "/a", set, error)) << error;
    ASSERT_EQ(set.frames.size(), 30u);
    std::vector<std::vector<std::string>> whole(30);
    std::istringstream rows(Slurp(dir + "/a/sequence.tsv"));
    std::string line;
    std::getline(rows, line);
    EXPECT_EQ(line, "frame\tfile\tseconds\tid\tplate\twhole\tx0\ty0\tx1\ty1\tcharHeight");
    size_t rowCount = 0;
    while (std::getline(rows, line)) {
        const std::vector<std::string> cells = SplitTabs(line);
        ASSERT_EQ(cells.size(), 11u) << line;
        const int frame = std::stoi(cells[0]);
        ASSERT_TRUE(frame >= 0 && frame < 30) << line;
        EXPECT_EQ(cells[1], set.frames[size_t(frame)].file);
        if (cells[5] == "1") whole[size_t(frame)].push_back(cells[4]);
        ++rowCount;
    }
    EXPECT_GT(rowCount, 0u);
    // Compared as ordered lists, so both tables must name the plates of a frame in the same order;
    // a frame with no whole plate must have an empty list in both.
    for (size_t f = 0; f < 30; ++f) EXPECT_EQ(set.frames[f].plates, whole[f]) << "frame " << f;

    VideoReader reader;
    ASSERT_TRUE(reader.Open(video, error)) << error;
    Image frame;
    size_t count = 0;
    while (reader.Next(frame, error)) {
        ASSERT_LT(count, set.frames.size());
        Image still;
        ASSERT_TRUE(LoadImage(set.frames[count].path, still, error)) << error;
        ASSERT_EQ(frame.width, still.width);
        ASSERT_EQ(frame.height, still.height);
        // A lossy encoder changes pixel values, so then just the size and time are compared.
        if (VideoEncoderLossless()) {
            EXPECT_EQ(frame.bgra, still.bgra) << "frame " << count;
        }
        // count is still the zero-based number of this frame: at 25 frames per second frame 10 is
        // due at 0.4 seconds, give or take 2 ms.
        EXPECT_NEAR(reader.Seconds(), count / 25.0, 0.002);
        ++count;
    }
    // Next returns false at the end as well as on failure; the empty error and the full count tell
    // the two apart.
    EXPECT_EQ(error, "");
    EXPECT_EQ(count, 30u);

    // An existing set is kept without --force; still-set options are refused.
    const std::string labels = Slurp(dir + "/a/labels.tsv");
    out = RunCommand(cmd + "--seed 6 --out " + dir + "/a", status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("--force"), std::string::npos) << out;
    EXPECT_EQ(Slurp(dir + "/a/labels.tsv"), labels);
    const std::string mine = dir + "/d/sequence." + VideoFileExtension();
    ASSERT_EQ(mkdir((dir + "/d").c_str(), 0755), 0);
    // This folder holds no labels, just a file under the video's name, and that alone must be
    // enough to stop the command.
    WriteFile(mine, "someone's video");
    out = RunCommand(cmd + "--out " + dir + "/d", status);
    EXPECT_NE(status, 0);
    EXPECT_EQ(Slurp(mine), "someone's video");
    out = RunCommand(cmd + "--count 3 --out " + dir + "/c", status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("--count does not go with --sequence"), std::string::npos) << out;
}
