/*
 * Checks that work spread over threads gives the same results as work done in order. Describe
 * turns plate results into text, so that readings made with several jobs can be compared whole
 * with a default reading of the same frame. The number of division workers for a still photo is
 * checked against a table of image sizes, and OrderedWork is run with uneven sleeps that make its
 * items finish out of order. The fixture loads the patterns before the reading test and unloads
 * them afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "clean_plate_frame.h"
#include "common/ordered_work.h"
#include "common/reader.h"
#include "interface/still.h"
#include "synth/synth.h"

namespace {

// Everything a reader of the results sees, as one comparable text.
std::string Describe(const std::vector<PlateResult>& results) {
    std::string out;
    // Each result ends in a newline, so only an empty list gives an empty text; the reading test
    // uses that to tell whether a frame had readings.
    for (const PlateResult& r : results) {
        out += r.text + " sum=" + std::to_string(r.scoreSum) + " n=" + std::to_string(r.readings) +
               " avg=" + std::to_string(r.averageScore) + " h=" + std::to_string(r.charHeight) +
               " d=" + std::to_string(r.division) + " box=" + std::to_string(r.box.known) + "," +
               std::to_string(r.box.x) + "," + std::to_string(r.box.y) + "," + std::to_string(r.box.width) +
               " plate=" + std::to_string(r.plate.width) + "x" + std::to_string(r.plate.height) +
               " c=" + std::to_string(r.confidence) + " by " + std::to_string(r.divisionCount);
        for (const PlateCandidate& c : r.candidates) out += " " + c.text + "/" + std::to_string(c.confidence);
        out += "\n";
    }
    return out;
}

class ParallelRead : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A skip here leaves out the test body, but TearDown still runs, so UnloadPatterns is also
        // called when loading failed.
        if (!LoadPatterns(DefaultPatternPath(), error)) GTEST_SKIP() << error;
    }
    void TearDown() override { UnloadPatterns(); }
};

TEST_F(ParallelRead, DivisionsOnWorkersGiveTheSameResultAsOneThread) {
    std::vector<SynthFrame> frames(3);
    std::string error;
    ASSERT_TRUE(RenderCleanPlateFrame(frames[0], error)) << error;
    for (int k = 1; k < 3; ++k) {
        SynthOptions options;
        options.preset = SynthPreset::Realistic;
        options.seed = 20261;
        options.index = static_cast<uint64_t>(k + 5);
        ASSERT_TRUE(RenderSynthFrame(options, frames[k], error)) << error;
    }
    bool anyPlate = false;
    for (const SynthFrame& frame : frames) {
        ReadOptions options;
        const std::string alone = Describe(ReadImage(frame.image, options));
        anyPlate = anyPlate || !alone.empty();
        for (int jobs : {2, 7, 16}) {
            options.jobs = jobs;
            EXPECT_EQ(Describe(ReadImage(frame.image, options)), alone) << jobs;
        }
    }
    EXPECT_TRUE(anyPlate) << "the comparison needs frames with readings";
}

TEST(DivisionWorkers, LargePhotosReadFewerDivisionsAtOnce) {
    struct Case {
        int jobs, width, height, expected;
    } const cases[] = {
        {1, 640, 480, 1},       {8, 640, 480, 8},     {4, 1280, 720, 4},
        {16, 1920, 1080, 2},    {16, 4000, 3000, 1},  {16, 6000, 4000, 3},
        {16, 8000, 8000, 9},
        {16, 0, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StillDivisionWorkers(c.jobs, c.width, c.height), c.expected) << c.width << "x" << c.height;
}

TEST(OrderedWork, HandsResultsOnInOrderWhateverFinishesFirst) {
    std::atomic<int> running{0}, most{0};
    std::vector<size_t> seen;
    OrderedWork<size_t>(
        40, 4,
        [&](size_t i) {
            const int now = ++running;
            // A failed exchange reloads m with the current peak, so the loop ends once this
            // thread's count is stored or another thread has stored one at least as high.
            for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
            }
            // Early items take longest, so later ones finish first.
            std::this_thread::sleep_for(std::chrono::microseconds(200 * (40 - i)));
            --running;
            return i * 10;
        },
        [&](size_t i, size_t r) {
            EXPECT_EQ(r, i * 10);
            // There is no lock around seen: the test counts on results being handed on one at a
            // time.
            seen.push_back(i);
        });
    ASSERT_EQ(seen.size(), 40u);
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i);
    EXPECT_LE(most.load(), 4);
    EXPECT_GE(most.load(), 2) << "nothing ran side by side";
}

}  // namespace
