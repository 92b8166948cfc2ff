// The threaded plate search must capture exactly what one thread captures:
// the same glyph sets, the same plate boxes, the same colour decisions.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/bitmap.h"
#include "foundation/globals.h"
#include "interface/image_sel.h"
#include "platesearch/find_vorl.h"
#include "segmentation/contours.h"
#include "segmentation/glink_info.h"
#include "segmentation/point_cluster.h"

#if defined(QORIM_HAVE_SYNTH)
#include "synth/synth.h"

namespace {

// What capture saw, in a form that does not depend on event order.
struct Seen {
    std::mutex lock;
    std::vector<std::string> raw;
    std::vector<std::string> read;
};

std::string Describe(const CaptureTrace& t, bool withBox) {
    std::string s;
    for (const GroupSorting* m = t.group; m != nullptr; m = m->next)
        s += std::to_string(m->oldInfo->gInfoID) + ",";
    s += " c" + std::to_string(t.colorOK) + " r" + std::to_string(t.reasonable) + " k" +
         std::to_string(t.captured != nullptr) + " rep" + std::to_string(t.repeat);
    if (withBox && t.captured != nullptr && t.captured->cutInfo != nullptr) {
        const QueueParam& q = *t.captured->cutInfo;
        s += " box " + std::to_string(q.plateX) + " " + std::to_string(q.plateY) + " " +
             std::to_string(q.plateWidth) + " " + std::to_string(q.plateHeight) + " ok" +
             std::to_string(t.readable);
    }
    return s;
}

void Record(void* data, CaptureEvent what, const CaptureTrace& t) {
    Seen* seen = static_cast<Seen*>(data);
    std::lock_guard<std::mutex> hold(seen->lock);
    if (what == kCaptureRaw) seen->raw.push_back(Describe(t, false));
    if (what == kCaptureRead) seen->read.push_back(Describe(t, true));
}

// Segments on one thread (banded linking may split glyphs differently), then
// searches with or without workers.
void SearchFrame(const Image& image, int division, bool workers, Seen& seen) {
    const uint8_t keep = globals.singleThread;
    globals.singleThread = 1;
    MyBitMapClass frame(const_cast<uint8_t*>(image.data()), image.rowBytes(), image.width,
                        image.height, 0);
    IntRect rect{0, 0, image.width, image.height};
    ImageSelClass sel(nullptr, nullptr, nullptr, static_cast<uint16_t>(division));
    Contours level(nullptr, "threads", &frame, rect, nullptr, 1);
    ASSERT_TRUE(level.ProcessByLayer(nullptr, &sel, &level.bitmap, 1, 0));
    CaptureProbe probe;
    probe.data = &seen;
    probe.event = Record;
    level.cluster->finder = new FindVORL(level.cluster);
    level.cluster->finder->probe = &probe;
    globals.singleThread = workers ? 0 : 1;
    level.cluster->finder->ProcessCandidate(nullptr, &sel, nullptr, 0, "threads");
    globals.singleThread = keep;
    std::sort(seen.raw.begin(), seen.raw.end());
    std::sort(seen.read.begin(), seen.read.end());
}

TEST(ThreadedSearch, CapturesWhatOneThreadCaptures) {
    int compared = 0;
    for (uint64_t index = 0; index < 4; ++index) {
        SynthOptions options;
        options.preset = SynthPreset::Realistic;
        options.seed = 20261;
        options.index = index;
        SynthFrame frame;
        std::string error;
        if (!RenderSynthFrame(options, frame, error)) GTEST_SKIP() << "no plate font: " << error;
        // A grey division and the colour-delta one, which has by far the
        // most glyphs.
        for (int division : {128, 0}) {
            Seen one, many;
            SearchFrame(frame.image, division, false, one);
            SearchFrame(frame.image, division, true, many);
            EXPECT_EQ(one.raw, many.raw) << "frame " << index << " division " << division;
            EXPECT_EQ(one.read, many.read) << "frame " << index << " division " << division;
            compared += static_cast<int>(one.read.size());
        }
    }
    // The frames hold plates: the comparison must have had candidates to compare.
    EXPECT_GT(compared, 0);
}

}  // namespace

#endif  // QORIM_HAVE_SYNTH
