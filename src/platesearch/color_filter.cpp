// Colour and shape checks of a candidate: per glyph the letter colour and the
// plate background next to it, the contrast and polarity of the whole row,
// and the run of consecutive glyphs that is geometrically a plate.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "foundation/globals.h"
#include "platesearch/find_vorl.h"
#include "platform/log.h"
#include "segmentation/contours.h"
#include "segmentation/glink_info.h"
#include "segmentation/point_cluster.h"

namespace {

// Glyphs below this many pixels are read whole. Otherwise the stride is n / 18 rounded down, so
// 100 pixels are read at indexes 0, 5, up to 85, and the last index 17 * stride stays below n.
constexpr int kLetterSamples = 18;
constexpr float kBackgroundMargin = 0.07f;
constexpr int kBackgroundSpreadDiff = 29;
// A glyph whose letter pixels deviate by 10 grey levels needs a letter to background contrast
// above 19.
constexpr float kGlyphContrastFactor = 1.9f;
constexpr int kMemberContrast = 15;
constexpr double kRunAngle = 22;
constexpr double kRunArc = 0.4;
constexpr double kRunRadiusRatio = 2.2;
constexpr double kRunSpacing = 2.0;
constexpr double kPi = 3.14159265358979323846;

// Spread of each channel over the added pixels. The inverted start values let the first pixel set
// both ends.
struct ChannelRange {
    int lo[3] = {255, 255, 255};
    int hi[3] = {0, 0, 0};
    bool any = false;
    void Add(const MyRGB& p) {
        const int v[3] = {p.b, p.g, p.r};
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], v[c]);
            hi[c] = std::max(hi[c], v[c]);
        }
        any = true;
    }
    MyRGBFloat Result() const {
        // Without this guard an empty range would give -255 per channel. The last value tells the
        // cases apart: 0 for no pixel, 1 for at least one.
        if (!any) return MyRGBFloat{0, 0, 0, 0, 0};
        return MyRGBFloat{static_cast<float>(hi[0] - lo[0]), static_cast<float>(hi[1] - lo[1]),
                          static_cast<float>(hi[2] - lo[2]), 0, 1};
    }
};

// Tests the coordinates before they are cast to int, because a cast would turn -0.5 into 0 and let
// it through.
bool InImage(const MyBitMapClass& image, double x, double y) {
    return x >= 0 && y >= 0 && x < image.width && y < image.height;
}

// Takes channel sums and truncates each mean, so 509 over 2 gives 254. A count of zero gives
// opaque black instead of a division by zero.
MyRGB MeanColor(double b, double g, double r, int n) {
    if (n <= 0) return MyRGB{0, 0, 0, 0xff};
    return MyRGB{static_cast<uint8_t>(static_cast<int>(b / n)),
                 static_cast<uint8_t>(static_cast<int>(g / n)),
                 static_cast<uint8_t>(static_cast<int>(r / n)), 0xff};
}

}  // namespace

// Placement of this level in the photo; its x and y are added to glyph coordinates before a pixel
// is read. A cluster without an owner sits at the origin, and its Photo() is null, so sampling
// fails there.
IntRect PointCluster::LevelRect() const {
    return owner != nullptr ? owner->rect : IntRect{0, 0, width, height};
}

const MyBitMapClass* PointCluster::Photo() const {
    return owner != nullptr ? owner->photo : nullptr;
}

namespace {

// Letter colour of a glyph: every pixel of a small glyph, else 18 at a fixed
// stride of its pixel list.
LetterSample SampleLetter(const GLinkInfo& g, const MyBitMapClass& image, const IntRect& level) {
    std::vector<MyRGB> samples;
    const int n = g.points != nullptr ? g.ptCounts : 0;
    const int take = n <= kLetterSamples - 1 ? n : kLetterSamples;
    const int stride = n <= kLetterSamples - 1 ? 1 : n / kLetterSamples;
    samples.reserve(static_cast<size_t>(take));
    for (int i = 0; i < take; ++i) {
        const double x = static_cast<int>(g.points[i * stride].x) + level.x;
        const double y = static_cast<int>(g.points[i * stride].y) + level.y;
        if (InImage(image, x, y))
            samples.push_back(image.Pixel(static_cast<int>(x), static_cast<int>(y)));
    }
    double sb = 0, sg = 0, sr = 0;
    ChannelRange letterRange;
    for (const MyRGB& p : samples) {
        sb += p.b;
        sg += p.g;
        sr += p.r;
        letterRange.Add(p);
    }
    LetterSample out;
    // Counts only the points that fell inside the image, so the mean is not pulled towards black
    // by those that were skipped.
    const int count = static_cast<int>(samples.size());
    out.letter = MeanColor(sb, sg, sr, count);
    out.spread = letterRange.Result();
    if (count > 0) {
        // The deviation is the root mean square distance of the sample greys from the grey of the
        // mean colour. It later sets how much contrast the glyph must show.
        const int grey = RGBGray(out.letter);
        double sq = 0;
        for (const MyRGB& p : samples) {
            const double d = RGBGray(p) - grey;
            sq += d * d;
        }
        out.deviation = static_cast<float>(std::sqrt(sq / count));
    }
    return out;
}

// Background: the corners, edge midpoints and centre of the box grown by
// 7 percent on each side; the one least like the letter.
bool SampleBase(const MyRect& box, const MyBitMapClass& image, const IntRect& level,
                const MyRGB& letter, MyRGB& base, MyRGBFloat& baseSpread) {
    // At least one pixel, so that the outer samples of a small box still leave it. For a width of
    // 40 the margin is 2, and the columns lie at box.x - 2, box.x + 20 and box.x + 42.
    const int mx = std::max(1, static_cast<int>(kBackgroundMargin * box.width));
    const int my = std::max(1, static_cast<int>(kBackgroundMargin * box.height));
    // Starting below zero lets the first sample inside the image set the base even when it equals
    // the letter colour.
    int bestDiff = -1;
    bool inside = false;
    ChannelRange baseRange;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            const double x = box.x - mx + i * (box.width + 2.0 * mx) / 2 + level.x;
            const double y = box.y - my + j * (box.height + 2.0 * my) / 2 + level.y;
            if (!InImage(image, x, y)) continue;
            inside = true;
            const MyRGB p = image.Pixel(static_cast<int>(x), static_cast<int>(y));
            const int diff =
                std::abs(p.b - letter.b) + std::abs(p.g - letter.g) + std::abs(p.r - letter.r);
            if (diff > bestDiff) {
                bestDiff = diff;
                base = p;
                base.a = 0xff;
            }
            // Only samples clearly unlike the letter count towards the spread, so a grid point
            // that lands on a stroke does not widen it. The difference is summed over three
            // channels: 29 is left out, 30 is added.
            if (diff > kBackgroundSpreadDiff) baseRange.Add(p);
        }
    baseSpread = baseRange.Result();
    // Fails when no sample lies in the image or when they all match the letter exactly.
    return inside && bestDiff > 0;
}

// SampleColor, with the letter part of each segmented glyph measured once
// per capture when `letters` is given (its pixels and the photo stay put).
bool SampleMember(GLinkInfo& g, MyRect& box, PointCluster& cluster, MyRGB& letter, MyRGB& base,
                  MyRGBFloat& letterSpread, MyRGBFloat& baseSpread, float* letterDeviation,
                  LetterCache* letters) {
    // The outputs are reset before the first possible return, so a failed call leaves opaque black
    // and zero spreads, not values of an earlier call.
    letter = MyRGB{0, 0, 0, 0xff};
    base = MyRGB{0, 0, 0, 0xff};
    letterSpread = MyRGBFloat{0, 0, 0, 0, 0};
    baseSpread = MyRGBFloat{0, 0, 0, 0, 0};
    if (letterDeviation != nullptr) *letterDeviation = 0;
    const MyBitMapClass* image = cluster.Photo();
    if (image == nullptr || image->bits == nullptr) return false;
    const IntRect level = cluster.LevelRect();
    LetterSample measured;
    const LetterSample* sample = nullptr;
    if (letters != nullptr) {
        // The key is the glyph's address, so an entry holds only while that glyph lives with the
        // same pixels. The background is measured on each call because it depends on the box,
        // which changes with the levelling.
        auto it = letters->find(&g);
        if (it == letters->end()) it = letters->emplace(&g, SampleLetter(g, *image, level)).first;
        sample = &it->second;
    } else {
        measured = SampleLetter(g, *image, level);
        sample = &measured;
    }
    letter = sample->letter;
    letterSpread = sample->spread;
    if (letterDeviation != nullptr) *letterDeviation = sample->deviation;
    return SampleBase(box, *image, level, letter, base, baseSpread);
}

}  // namespace

// Passes no cache, so the letter is measured anew on each call.
bool GLinkInfo::SampleColor(TimerThread*, MyRect& box, int, int, PointCluster& cluster,
                            MyRGB& letter, MyRGB& base, MyRGBFloat& letterSpread,
                            MyRGBFloat& baseSpread, float* letterDeviation, int) {
    return SampleMember(*this, box, cluster, letter, base, letterSpread, baseSpread,
                        letterDeviation, nullptr);
}

// Works in two passes: the first samples each member and counts those with enough contrast, the
// second copies the good ones into a new group. The colours and colorsOK are written to the
// members of the incoming group. On a return of 0 from the first pass, base and letter are left
// untouched.
int FindVORL::FilterByBaseColor0(TimerThread* job, GroupSorting* group, int count,
                                 GroupSorting** out, MyRGB& base, MyRGB& letter, MyRGB&, MyRGB&,
                                 int log) {
    *out = nullptr;
    if (group == nullptr) return 0;
    std::vector<GroupSorting*> members;
    for (GroupSorting* m = group; m != nullptr; m = m->next) {
        if (count > 0 && static_cast<int>(members.size()) >= count) break;
        members.push_back(m);
    }
    // The first member's plane decides for the whole group.
    const int plane = group->oldInfo->pixelPlane;
    double lb = 0, lg = 0, lr = 0, bb = 0, bg = 0, br = 0;
    int sampled = 0, ok = 0;
    for (GroupSorting* m : members) {
        float deviation = 0;
        // The letter is read at the segmented glyph's pixels, while the background is taken around
        // the box of the current, possibly levelled glyph.
        if (!SampleMember(*m->oldInfo, m->newInfo->rect, *cluster, m->letterColor, m->baseColor,
                          m->letterSpread, m->baseSpread, &deviation, letters)) {
            m->colorsOK = 0;
            continue;
        }
        lb += m->letterColor.b;
        lg += m->letterColor.g;
        lr += m->letterColor.r;
        bb += m->baseColor.b;
        bg += m->baseColor.g;
        br += m->baseColor.r;
        ++sampled;
        const int contrast = std::abs(RGBGray(m->letterColor) - RGBGray(m->baseColor));
        // A plane above 2 waives the test against the deviation, but not the fixed minimum
        // contrast in the second pass.
        m->colorsOK = (plane > 2 || contrast > kGlyphContrastFactor * deviation) ? 1 : 0;
        ok += m->colorsOK;
    }
    // The share is over the members actually examined (count 0 means all).
    const int examined = static_cast<int>(members.size());
    // Exactly half may fail: 4 bad of 8 goes on, 5 of 8 ends here. Getting past this line means at
    // least one member was sampled, so the means below have a nonzero count.
    if (examined == 0 || static_cast<double>(examined - ok) / examined > 0.5) return 0;
    letter = MeanColor(lb, lg, lr, sampled);
    base = MeanColor(bb, bg, br, sampled);
    std::vector<GroupSorting*> kept;
    for (GroupSorting* m : members) {
        // Applies even to members that passed the first test: a uniform letter has a deviation
        // near 0, so a tiny contrast would satisfy that one. Greys 60 and 75 are dropped, 60 and
        // 76 are kept.
        if (std::abs(RGBGray(m->baseColor) - RGBGray(m->letterColor)) <= kMemberContrast) {
            m->colorsOK = 0;
            if (log) LogD("current->colorsOK = 0;\n");
        } else if (m->colorsOK) {
            kept.push_back(m);
        }
    }
    *out = NewGroupOfCopies(kept.data(), static_cast<int>(kept.size()));
    return static_cast<int>(kept.size());
}

// Returns null for a rejected group, the incoming group itself when no member was dropped, or else
// what Rotate1Candidate makes of the remaining copies. A caller must compare the result with its
// argument before freeing either.
GroupSorting* FindVORL::DoFilterByColor(TimerThread* job, GroupSorting* group, MyRGB& base,
                                        MyRGB& letter, MyRGB& spare1, MyRGB& spare2, int mode,
                                        int count, int* outCount) {
    if (outCount != nullptr) *outCount = 0;
    GroupSorting* filtered = nullptr;
    const int k =
        FilterByBaseColor0(job, group, count, &filtered, base, letter, spare1, spare2, mode);
    struct FreeOnExit {
        // Holds a reference to the pointer, so the filtered copies are deleted on every return
        // path.
        GroupSorting*& g;
        ~FreeOnExit() { delete g; }
    } freeFiltered{filtered};
    if (k == 0) return nullptr;
    // Absolute differences are weighted per channel, so opposite changes cannot cancel. Red 200
    // against green 102 have nearly the same luma, yet give about 120 here.
    const double contrast = 0.299 * std::abs(letter.r - base.r) +
                            0.587 * std::abs(letter.g - base.g) +
                            0.114 * std::abs(letter.b - base.b);
    if (contrast < myGrayDeltaThreshold) return nullptr;
    const int gl = RGBGray(letter);
    const int gb = RGBGray(base);
    // A very dark letter on an even darker ground, or a very bright one on
    // an even brighter ground, is a shadow or a glare, not print.
    if ((gl < 64 && gb < gl) || (gl > 192 && gb > gl)) return nullptr;
    if (k < cluster->minChars) return nullptr;
    if (k > cluster->maxChars) {
        const int32_t tag = filtered->newInfo->memberSetID;
        // The mark goes on the segmented glyphs, since the copies are deleted on return.
        for (GroupSorting* m = filtered; m != nullptr; m = m->next) m->oldInfo->overflowSetID = tag;
        return nullptr;
    }
    // With a count of 0, meaning all members, this never matches, because k is at least 1 here;
    // such a group is always levelled again.
    if (k == count) {
        if (outCount != nullptr) *outCount = count;
        return group;
    }
    // Members were dropped: level the rest again from the segmented glyphs.
    unsigned tag = static_cast<unsigned>(filtered->newInfo->memberSetID);
    for (GroupSorting* m = filtered; m != nullptr; m = m->next) {
        m->angle = 0;
        m->pushPerHeight = 0;
        // Retained before the old one is released, so a glyph that is both oldInfo and newInfo
        // keeps a reference throughout.
        GLinkInfo* segmented = m->oldInfo->RetainGInfo(m);
        m->newInfo->ReleaseGInfo(m, 0);
        m->newInfo = segmented;
    }
    return Rotate1Candidate(job, filtered, k, &tag, 0, mode, outCount);
}

// Walks neighbouring pairs and copies out the first run of at least minChars glyphs that fit
// together. Spacing, size and direction come from the segmented glyphs, validity and height from
// the current ones.
bool PointCluster::LPlateReasonable(TimerThread*, GroupSorting* group, GroupSorting** out, int,
                                    int log, int total, int* outCount) {
    *out = nullptr;
    if (outCount != nullptr) *outCount = 0;
    if (group == nullptr) return false;
    std::vector<GroupSorting*> m;
    for (GroupSorting* g = group; g != nullptr; g = g->next) m.push_back(g);
    const int length = total > 0 ? total : static_cast<int>(m.size());
    auto usable = [&](GroupSorting* g) {
        return g->newInfo->rect.height >= minDiagonal && g->newInfo->CheckValid();
    };
    if (!usable(m[0])) return false;
    std::vector<GroupSorting*> run{m[0]};
    bool haveReference = false;
    double reference = 0;
    for (size_t i = 0; i + 1 < m.size(); ++i) {
        // One unusable glyph rejects the whole group, unless a long enough run has already ended
        // before it.
        if (!usable(m[i + 1])) return false;
        const GLinkInfo* a = m[i]->oldInfo;
        const GLinkInfo* b = m[i + 1]->oldInfo;
        const double dx = b->center.x - a->center.x;
        const double dy = b->center.y - a->center.y;
        const double distance = std::sqrt(dx * dx + dy * dy);
        bool fits = true;
        double direction = 0;
        if (!Pt2Angle360(a->center.x, a->center.y, b->center.x, b->center.y, direction)) {
            fits = false;
        } else if (!haveReference) {
            // The first pair of a run fixes the direction. Later pairs are compared with it and
            // not with the pair before, so a slow bend adds up.
            reference = direction;
            haveReference = true;
        } else {
            double delta = std::fabs(reference - direction);
            // Takes the shorter way round the circle: 359 against 2 degrees gives 3, not 357.
            if (delta > 180) delta = 360 - delta;
            // Sideways drift in glyph heights. A distance of 30 at 10 degrees is an arc of about
            // 5.2: at height 20 the ratio is 0.26 and fits, at height 12 it is 0.44 and fails
            // despite the small angle.
            const double arc = distance * (delta * kPi / 180) / b->rect.height;
            if (log) LogD("delta_angle %.2f, ratioArc %.4f,info2.radius %.2f\n", delta, arc, b->radius);
            if (delta > kRunAngle || !(arc < kRunArc)) fits = false;
        }
        const double big = std::max(a->radius, b->radius);
        const double small = std::min(a->radius, b->radius);
        // The negated comparison also rejects the NaN that two zero radii would give; the spacing
        // test below works the same way.
        if (!(big / small <= kRunRadiusRatio)) fits = false;
        if (!(distance / (a->radius + b->radius) <= kRunSpacing)) fits = false;
        if (fits) {
            run.push_back(m[i + 1]);
            continue;
        }
        if (static_cast<int>(run.size()) >= minChars) break;  // the plate ends here
        // Gives up early when the glyphs outside this run are too few for a plate: 7 in all with a
        // run of 3 leaves 4, too few for a minimum of 5.
        if (length - static_cast<int>(run.size()) < minChars) return false;
        // The glyph that did not fit starts the next run, and the following pair sets a new
        // direction.
        run.assign(1, m[i + 1]);
        haveReference = false;
    }
    // Catches a last run that reached the end of the group while still too short.
    if (static_cast<int>(run.size()) < minChars) return false;
    *out = NewGroupOfCopies(run.data(), static_cast<int>(run.size()));
    if (outCount != nullptr) *outCount = static_cast<int>(run.size());
    return true;
}
