/*
 * Runs the plate search on one image at one division, records what became of each group of glyphs
 * it tried, and judges or shows that record. SearchPlates segments the image, then SearchWatched
 * runs the finder with a probe whose events Recorder joins into SearchCandidate entries.
 * PlateFound and Closeness compare these with a known plate box, while DrawSearch and SearchJson
 * present them. Fate() reduces a candidate's flags to one stage, and the numeric order of those
 * stages is relied on by the score, the colour table and the drawing order.
 */
#include "common/plate_search.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

#include "common/draw.h"
#include "common/reader.h"
#include "foundation/bitmap.h"
#include "interface/division.h"
#include "interface/image_sel.h"
#include "interface/still.h"
#include "platesearch/find_vorl.h"
#include "platesearch/group_sorting.h"
#include "segmentation/contours.h"
#include "segmentation/glink_info.h"
#include "segmentation/point_cluster.h"

namespace {

// Rounds outwards, so the whole-pixel box holds all of the fractional rectangle: x 10.4 with width
// 5.2 ends at 15.6 and becomes 10 to 16, the right edge exclusive.
PixelBox GlyphBox(const GLinkInfo& g) {
    PixelBox b;
    b.x0 = static_cast<int>(std::floor(g.rect.x));
    b.y0 = static_cast<int>(std::floor(g.rect.y));
    b.x1 = static_cast<int>(std::ceil(g.rect.x + g.rect.width));
    b.y1 = static_cast<int>(std::ceil(g.rect.y + g.rect.height));
    return b;
}

// Boxes keep the order of the chain, which DrawCandidate needs to join neighbours with lines. A
// null group gives an empty list.
std::vector<PixelBox> GroupBoxes(const GroupSorting* group) {
    std::vector<PixelBox> boxes;
    // Bounded: a chain longer than any plate search makes is cut short.
    for (const GroupSorting* m = group; m != nullptr && boxes.size() < 4096; m = m->next)
        if (m->oldInfo != nullptr) boxes.push_back(GlyphBox(*m->oldInfo));
    return boxes;
}

Swatch ToSwatch(const MyRGB& c) { return Swatch{c.r, c.g, c.b}; }

// Gathers the probe's events. Pointers in an event live only for the call;
// a captured candidate is known by its address from its capture until it is
// dropped or read, so the address joins the later events to the raw one.
struct Recorder {
    // Held for the whole of Take, so the candidate list and the map change together even if events
    // arrive on different threads.
    std::mutex lock;
    DivisionSearch* out = nullptr;
    // Maps to an index, not a pointer, because the candidate vector may move its elements as it
    // grows.
    std::map<const LPCandidates*, size_t> byCaptured;

    // The probe holds a plain function and a data pointer, so this static function turns the
    // pointer back into the Recorder that SearchPlates stored there.
    static void Event(void* data, CaptureEvent what, const CaptureTrace& trace) {
        auto* self = static_cast<Recorder*>(data);
        std::lock_guard<std::mutex> hold(self->lock);
        self->Take(what, trace);
    }

    void Take(CaptureEvent what, const CaptureTrace& trace) {
        std::vector<SearchCandidate>& list = out->candidates;
        if (what == kCaptureRaw) {
            SearchCandidate c;
            c.ordinal = trace.ordinal;
            c.glyphs = GroupBoxes(trace.group);
            c.repeat = trace.repeat != 0;
            c.colorOK = trace.colorOK != 0;
            c.reasonable = trace.reasonable != 0;
            c.captured = trace.captured != nullptr;
            c.letter = ToSwatch(trace.letter);
            c.base = ToSwatch(trace.base);
            // Repeats are skipped before any colour is measured, and a group
            // with too few contrasting glyphs keeps the unmeasured black.
            const bool black = c.letter.r + c.letter.g + c.letter.b + c.base.r + c.base.g + c.base.b == 0;
            c.sampled = !c.repeat && !black;
            list.push_back(std::move(c));
            // Assigned, not inserted: a read candidate's address stays in the map, so a later
            // capture at the same address has to replace the old index.
            if (trace.captured != nullptr) byCaptured[trace.captured] = list.size() - 1;
            return;
        }
        // A completed reading is a candidate of its own, whose address may
        // be one a read candidate had.
        if (what != kCaptureOverflow && what != kCaptureRead) return;
        const auto found = byCaptured.find(trace.captured);
        // Only addresses seen in a raw event are known; an event for another one is ignored. Null
        // never enters the map, so `captured` can be dereferenced below.
        if (found == byCaptured.end()) return;
        SearchCandidate& c = list[found->second];
        if (what == kCaptureOverflow) {
            c.overflow = true;
            byCaptured.erase(found);  // freed now: its address may come back
            return;
        }
        c.handed = true;
        c.readable = trace.readable != 0;
        c.readOrdinal = trace.ordinal;
        // Kept apart from `glyphs`, which stays as the raw event gave it, so both the group as
        // found and the group as read can be shown.
        c.readGlyphs = GroupBoxes(trace.group);
        // The plate's numbers are copied out now because the pointer does not outlive the event.
        // Without cut information hasPlate is left unset, and no plate is drawn or written.
        const QueueParam* q = trace.captured->cutInfo;
        if (q != nullptr) {
            c.hasPlate = true;
            c.plateX = q->plateX;
            c.plateY = q->plateY;
            c.plateWidth = q->plateWidth;
            c.plateHeight = q->plateHeight;
        }
    }
};

// Counts the glyphs with a positive status. SearchPlates calls it before and after the search on
// the same cluster, so a difference between the two counts shows glyphs whose status the search
// changed.
int ValidGlyphs(const PointCluster& cluster) {
    int n = 0;
    for (int b = 0; b < cluster.bankCount; ++b) {
        const ClusterBanner& bank = cluster.banks[b];
        for (int i = 0; i < bank.count; ++i)
            if (bank.ptGroups[i] != nullptr && bank.ptGroups[i]->status > 0) ++n;
    }
    return n;
}

// The larger of a fixed number of pixels and a share of the side, so that small plates still get a
// minimum tolerance.
double Slack(int side) { return std::max<double>(kCoverSlackPixels, kCoverSlackShare * side); }

}  // namespace

// These names go into the JSON as they are, so renaming one changes the output. The "?" is reached
// only by a value outside the enum.
const char* FateName(CandidateFate fate) {
    switch (fate) {
        case CandidateFate::kRepeat: return "repeat";
        case CandidateFate::kColour: return "colour";
        case CandidateFate::kShape: return "shape";
        case CandidateFate::kDropped: return "dropped";
        case CandidateFate::kCutFailed: return "cutFailed";
        case CandidateFate::kRead: return "read";
    }
    return "?";
}

// The first failed stage wins, so the order of the tests matters: a repeat is skipped before its
// colours are measured, and its unset colorOK must not make it a colour failure. A candidate that
// overflowed without being handed on counts as dropped.
CandidateFate SearchCandidate::Fate() const {
    if (repeat) return CandidateFate::kRepeat;
    if (!colorOK) return CandidateFate::kColour;
    if (!reasonable) return CandidateFate::kShape;
    if (!handed) return CandidateFate::kDropped;
    return readable ? CandidateFate::kRead : CandidateFate::kCutFailed;
}

std::vector<int> RotationDivisions() { return StillDivisions(); }

// The result tells how far the run got: an empty image or a failed segmentation returns early with
// `segmented` false and no candidates, while a finished search that found nothing has it true.
DivisionSearch SearchPlates(const Image& image, int division, bool fixedSize) {
    DivisionSearch result;
    result.division = division;
    if (image.width <= 0 || image.height <= 0 || image.bgra.empty()) return result;
    // The engine only reads the frame; the view is not const by type.
    uint8_t* bits = const_cast<uint8_t*>(image.data());
    MyBitMapClass frame(bits, image.rowBytes(), image.width, image.height, 0);
    IntRect rect{0, 0, image.width, image.height};
    ImageSelClass sel(nullptr, nullptr, nullptr, static_cast<uint16_t>(division));
    sel.adaptiveSize = fixedSize ? 0 : static_cast<uint32_t>(StillAdaptiveSize());
    Contours level(nullptr, "qorim search", &frame, rect, nullptr, 1);
    if (!level.ProcessByLayer(nullptr, &sel, &level.bitmap, 1, 0) || level.cluster == nullptr)
        return result;
    result.segmented = true;
    // Has to be counted before the search, which works on this same cluster.
    result.glyphs = ValidGlyphs(*level.cluster);

    Recorder recorder;
    // Events write straight into `result`, so it and the recorder must both outlive the
    // SearchWatched call.
    recorder.out = &result;
    CaptureProbe probe;
    probe.data = &recorder;
    probe.event = Recorder::Event;
    char name[] = "qorim search";
    SearchWatched(nullptr, *level.cluster, &sel, nullptr, probe, name);
    result.searched = ValidGlyphs(*level.cluster);
    return result;
}

// Two conditions: every glyph lies within the plate grown by the slack, so one stray glyph refuses
// the group, and together the glyphs span at least half the plate's width. For a plate 100 wide,
// glyphs from 210 to 255 span 45 and fail; up to 260 they span 50 and pass.
bool CoversPlate(const std::vector<PixelBox>& glyphs, const PixelBox& plate) {
    if (glyphs.empty() || plate.Width() <= 0 || plate.Height() <= 0) return false;
    const double sx = Slack(plate.Width()), sy = Slack(plate.Height());
    int left = glyphs[0].x0, right = glyphs[0].x1;
    for (const PixelBox& g : glyphs) {
        if (g.x0 < plate.x0 - sx || g.x1 > plate.x1 + sx || g.y0 < plate.y0 - sy ||
            g.y1 > plate.y1 + sy)
            return false;
        left = std::min(left, g.x0);
        right = std::max(right, g.x1);
    }
    // Doubling the span avoids rounding half of an odd width down: a width of 101 needs a span of
    // 51.
    return 2 * (right - left) >= plate.Width();
}

// Looks at the glyphs as read, so a candidate that was never handed on cannot count. With
// `readable` its cut must have succeeded too.
bool PlateFound(const DivisionSearch& search, const PixelBox& plate, bool readable) {
    for (const SearchCandidate& c : search.candidates)
        if (c.handed && (!readable || c.readable) && CoversPlate(c.readGlyphs, plate)) return true;
    return false;
}

// Scores the best near miss from the raw glyphs, so candidates refused early count too. The
// covered share of the width leads, and the fate adds at most 0.05 to settle near ties: glyphs
// spanning 60 of 100 pixels in a dropped candidate (fate 3) give 0.63.
double Closeness(const DivisionSearch& search, const PixelBox& plate) {
    if (plate.Width() <= 0) return 0;
    double best = 0;
    for (const SearchCandidate& c : search.candidates) {
        int left = plate.x1, right = plate.x0, inside = 0;
        // Only glyphs about the plate's size count: a blob around the whole
        // car is no near miss.
        const int mx = plate.Width() / 4, my = plate.Height() / 4;
        for (const PixelBox& g : c.glyphs) {
            if (g.x0 < plate.x0 - mx || g.x1 > plate.x1 + mx || g.y0 < plate.y0 - my || g.y1 > plate.y1 + my)
                continue;
            ++inside;
            left = std::min(left, g.x0);
            right = std::max(right, g.x1);
        }
        if (inside == 0) continue;
        // Capped because glyphs may stick out by a quarter of the width on either side, which
        // would otherwise give up to 1.5.
        const double span = std::min(1.0, double(right - left) / plate.Width());
        best = std::max(best, span + 0.01 * static_cast<int>(c.Fate()));
    }
    return best;
}

namespace {

// Indexed by the numeric value of Fate(), so it needs one entry per stage, in the order of the
// enum.
const Colour kFateColours[] = {
    {150, 150, 150},  // repeat
    {255, 40, 40},    // colour
    {255, 160, 0},    // shape
    {255, 0, 255},    // dropped
    {0, 140, 255},    // cut failed
    {0, 230, 0},      // read
};
const Colour kWhite{255, 255, 255};
const Colour kBlack{0, 0, 0};

void DrawCandidate(Image& img, const SearchCandidate& c) {
    const Colour colour = kFateColours[static_cast<int>(c.Fate())];
    const std::vector<PixelBox>& glyphs = c.handed ? c.readGlyphs : c.glyphs;
    // Nothing is drawn for an empty group; the label below needs a first glyph to stand at.
    if (glyphs.empty()) return;
    for (const PixelBox& g : glyphs) Box(img, g.x0, g.y0, g.Width(), g.Height(), colour);
    for (size_t i = 1; i < glyphs.size(); ++i) {
        const PixelBox& a = glyphs[i - 1];
        const PixelBox& b = glyphs[i];
        // Joins the centres of consecutive glyphs, which makes the order of the chain visible.
        Line(img, (a.x0 + a.x1) / 2, (a.y0 + a.y1) / 2, (b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2, colour);
    }
    if (c.hasPlate) {
        const int x = static_cast<int>(std::floor(c.plateX)), y = static_cast<int>(std::floor(c.plateY));
        const int w = static_cast<int>(std::ceil(c.plateWidth)), h = static_cast<int>(std::ceil(c.plateHeight));
        // Drawn twice, two and three pixels outside the plate, to stand out from the glyph boxes.
        Box(img, x - 2, y - 2, w + 4, h + 4, colour);
        Box(img, x - 3, y - 3, w + 6, h + 6, colour);
    }
    // Ordinal and the two colours above the first glyph: letter, then base.
    const PixelBox& first = glyphs[0];
    // The label goes below the glyph when it would leave the top of the image: with y0 at 5 and y1
    // at 30 it starts at 32.
    const int top = first.y0 - 8 >= 0 ? first.y0 - 8 : first.y1 + 2;
    const std::string digits = std::to_string(c.ordinal);
    // Four pixels are reserved per digit, so ordinal 12 takes 9 and the swatches start 10 pixels
    // right of the glyph's edge.
    const int labelWidth = 4 * static_cast<int>(digits.size()) + 1;
    FillBox(img, first.x0 - 1, top - 1, labelWidth + 1, 7, kBlack);
    Number(img, first.x0, top, c.ordinal, colour);
    if (c.sampled) {
        const int sx = first.x0 + labelWidth + 1;
        // The black ground leaves a one-pixel margin around the two 5-pixel swatches and two
        // pixels between them.
        FillBox(img, sx - 1, top - 1, 14, 7, kBlack);
        FillBox(img, sx, top, 5, 5, Colour{c.letter.r, c.letter.g, c.letter.b});
        FillBox(img, sx + 7, top, 5, 5, Colour{c.base.r, c.base.g, c.base.b});
    }
}

// Corners with right and bottom exclusive, not a width and height. Four ints of 11 characters at
// most fit the buffer easily.
std::string BoxJson(const PixelBox& b) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "[%d,%d,%d,%d]", b.x0, b.y0, b.x1, b.y1);
    return buf;
}

std::string BoxesJson(const std::vector<PixelBox>& boxes) {
    std::string out = "[";
    for (size_t i = 0; i < boxes.size(); ++i) out += (i ? "," : "") + BoxJson(boxes[i]);
    return out + "]";
}

std::string SwatchJson(const Swatch& s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "[%d,%d,%d]", s.r, s.g, s.b);
    return buf;
}

const char* Bool(bool b) { return b ? "true" : "false"; }

}  // namespace

// Works on a copy, so the caller's image keeps its pixels. Marks are drawn first and may be
// covered by candidates; their white ring inside a black one shows on both light and dark ground.
Image DrawSearch(const Image& image, const DivisionSearch& search,
                 const std::vector<PixelBox>& marks) {
    Image out = image;
    for (const PixelBox& m : marks) {
        Box(out, m.x0 - 1, m.y0 - 1, m.Width() + 2, m.Height() + 2, kWhite);
        Box(out, m.x0 - 2, m.y0 - 2, m.Width() + 4, m.Height() + 4, kBlack);
    }
    // The furthest-got candidates last, so they are drawn on top.
    for (int fate = 0; fate <= static_cast<int>(CandidateFate::kRead); ++fate)
        for (const SearchCandidate& c : search.candidates)
            if (static_cast<int>(c.Fate()) == fate) DrawCandidate(out, c);
    return out;
}

// Some keys are optional: the colours appear only when sampled, the read fields only when handed
// on, and the plate only with cut information. A reader has to test for them. No text is escaped,
// since the only strings written are the fixed fate names.
std::string SearchJson(const DivisionSearch& search) {
    std::string out = "{\"division\":" + std::to_string(search.division) +
                      ",\"segmented\":" + Bool(search.segmented) +
                      ",\"glyphs\":" + std::to_string(search.glyphs) +
                      ",\"searched\":" + std::to_string(search.searched) + ",\"candidates\":[";
    for (size_t i = 0; i < search.candidates.size(); ++i) {
        const SearchCandidate& c = search.candidates[i];
        out += i ? "," : "";
        out += "{\"ordinal\":" + std::to_string(c.ordinal) + ",\"fate\":\"" + FateName(c.Fate()) + "\"";
        out += ",\"glyphs\":" + BoxesJson(c.glyphs);
        // The std::string is needed: a literal plus the char pointer from Bool would not compile.
        out += std::string(",\"repeat\":") + Bool(c.repeat) + ",\"colorOK\":" + Bool(c.colorOK) +
               ",\"reasonable\":" + Bool(c.reasonable) + ",\"captured\":" + Bool(c.captured) +
               ",\"overflow\":" + Bool(c.overflow) + ",\"handed\":" + Bool(c.handed) +
               ",\"readable\":" + Bool(c.readable);
        if (c.sampled) out += ",\"letter\":" + SwatchJson(c.letter) + ",\"base\":" + SwatchJson(c.base);
        if (c.handed) {
            out += ",\"readOrdinal\":" + std::to_string(c.readOrdinal);
            out += ",\"readGlyphs\":" + BoxesJson(c.readGlyphs);
        }
        if (c.hasPlate) {
            char buf[128];
            // Unlike the glyph boxes, this is x, y, width and height, to a tenth of a pixel.
            std::snprintf(buf, sizeof buf, ",\"plate\":[%.1f,%.1f,%.1f,%.1f]", c.plateX, c.plateY,
                          c.plateWidth, c.plateHeight);
            out += buf;
        }
        out += "}";
    }
    return out + "]}";
}

// Makes the finder on first use and leaves it with the cluster, so a later call on the same
// cluster uses it again. The probe is attached just for the one ProcessCandidate call and must
// stay alive until that returns.
void SearchWatched(TimerThread* job, PointCluster& cluster, ImageSelClass* sel,
                   ReconitionConfidence* collection, CaptureProbe& probe, char* name) {
    if (cluster.finder == nullptr) cluster.finder = new FindVORL(&cluster);
    FindVORL* finder = cluster.finder;  // the cluster owns and deletes it
    finder->probe = &probe;
    finder->ProcessCandidate(job, sel, collection, 0, name);
    finder->probe = nullptr;  // the probe goes out of scope before the level
}
