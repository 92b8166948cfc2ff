// Re-capture of a candidate's glyphs from the cut plate image, splitting of
// joined characters, de-slanting of overlapping ones, and the dash: an
// invented one in the widest gap, or a real one among the loose blobs.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "completion/completion.h"
#include "foundation/bitmap.h"
#include "interface/paths.h"
#include "platesearch/find_vorl.h"
#include "platesearch/group_sorting.h"
#include "platform/log.h"
#include "segmentation/glink_info.h"
#include "segmentation/point_cluster.h"

namespace {

// Checked twice in ReCapture: a further class met once the scan holds more than this many
// collections ends the capture, and so does a collection whose index reaches this number when
// blobs are made.
constexpr int kMaxCollections = 400;
constexpr float kPieceWidth = 24;   // one character on the plate scale
constexpr float kPieceHeight = 48;
constexpr float kFatWidth = 36;     // wider than this is more than one character
constexpr float kSmallBlob = 13;    // a dash fits in this square
// In plate rows, up or down from the middle of the band, inclusive.
constexpr int kMiddleLineReach = 7;
constexpr float kMergeReach = 10;

// Walks the links instead of trusting lastGroup, which the insertions here leave stale until they
// finish. An empty list gives null.
GroupSorting* LastOf(GroupSorting* head) {
    while (head != nullptr && head->next != nullptr) head = head->next;
    return head;
}

// Callers that drop a single blob pass one that Detach has already unlinked, so the rest of the
// list survives.
void DestroyChain(GroupSorting* head) { delete head; }

// Pops the head and advances `list` to the remainder. The popped blob loses both its next and its
// lastGroup, so it can be linked elsewhere or destroyed alone. The remainder's new head gets no
// lastGroup here; the list builders set it when they are done. An empty list gives null.
GroupSorting* Detach(GroupSorting*& list) {
    GroupSorting* b = list;
    if (b != nullptr) {
        list = b->next;
        b->next = nullptr;
        b->lastGroup = nullptr;
    }
    return b;
}

// Uses malloc because a glyph adopts the array, as GroupsCollects::pixels does. At least one
// element is requested, since malloc(0) may return null and null has to mean that the allocation
// failed.
FloatPoint* NewPointArray(int n) {
    return static_cast<FloatPoint*>(std::malloc(sizeof(FloatPoint) * static_cast<size_t>(n > 0 ? n : 1)));
}

// A fresh glyph assigned from `from` that adopts `pts`.
GLinkInfo* GlyphFrom(GLinkInfo* from, FloatPoint* pts, int n) {
    GLinkInfo* g = new GLinkInfo();
    if (from != nullptr) *g = *from;
    // Set after the assignment from `from`, so that points, count and capacity describe the
    // adopted array and not the one `from` has.
    g->points = pts;
    g->ptCounts = n;
    g->pointsCapacity = n;
    g->fixedCopy = 1;
    MyRect box;
    g->Reset1ClipRect(nullptr, box);
    return g;
}

// Replaces a member's glyph slot, releasing what it held.
void SetGlyph(GroupSorting* m, GLinkInfo*& slot, GLinkInfo* glyph) {
    // The slot takes over the reference passed in, so a caller that stores one glyph in several
    // slots has to retain it for each further slot.
    if (slot != nullptr) slot->ReleaseGInfo(m, 0);
    slot = glyph;
}

// Writes the recognition result directly, with no OCR. The score of 1 then enters the mean that
// RebuildReading takes over the members.
void MakeDash(GLinkInfo* g) {
    g->ocrChar = '-';
    g->ior1Class = 255;
    g->ocrScore.value = 1.0f;
    g->ocrScore.valid = 1;
}

MyRGB MeanOf(const MyRGBFloat& sums) {
    // Without samples the mean is opaque black, which also avoids a division by zero. Otherwise
    // each channel is cut down to a whole number: a sum of 1003 over 8 samples gives 125.
    if (sums.count <= 0) return MyRGB{0, 0, 0, 255};
    return MyRGB{static_cast<uint8_t>(sums.b / sums.count), static_cast<uint8_t>(sums.g / sums.count),
                 static_cast<uint8_t>(sums.r / sums.count), 255};
}

// The first consecutive pair whose gap, right edge of A to left edge of B,
// holds x strictly; null when none.
GroupSorting* GapHolding(GroupSorting* group, int x) {
    for (GroupSorting* a = group; a != nullptr && a->next != nullptr; a = a->next) {
        const GroupSorting* b = a->next;
        // A pair lacking a captured glyph is passed over and the search goes on with the next
        // pair.
        if (a->catchedInfo == nullptr || b->catchedInfo == nullptr) continue;
        // Both edges are cut to whole pixels before the strict test. With A at x 10 and 24.6 wide,
        // and B at x 40.9, the edges are 34 and 40, so x from 35 to 39 is accepted.
        const int right = static_cast<int>(a->catchedInfo->rect.x + a->catchedInfo->rect.width);
        if (right < x && x < static_cast<int>(b->catchedInfo->rect.x)) return a;
    }
    return nullptr;
}

// Leaves lastGroup alone; the callers refresh it with LastOf once their insertions are finished.
void InsertAfter(GroupSorting* a, GroupSorting* m) {
    m->next = a->next;
    a->next = m;
}

// The pixels 0 <= i < length whose float coordinate lies in [start,
// start + size), the test PtInRect makes; they are consecutive.
struct PixelSpan {
    int begin = 0;
    int end = 0;
};

// Clips to the image by testing just the existing indices, so a start below 0 or a size past the
// edge needs no special case. For length 100, start 2.5 and size 3 the pixels 3, 4 and 5 qualify,
// giving begin 3 and end 6. No match leaves 0 and 0, an empty span.
PixelSpan SpanIn(int length, float start, float size) {
    PixelSpan s;
    bool found = false;
    for (int i = 0; i < length; ++i) {
        const float f = static_cast<float>(i);
        if (!(start <= f && f < start + size)) continue;
        if (!found) s.begin = i;
        s.end = i + 1;
        found = true;
    }
    return s;
}

// The collection of each class met: a table for the usual small class
// values, a map beyond.
class ClassSlots {
public:
    // Returns -1 for a class that has not been met, whether it lies past the table's present size,
    // in an unfilled entry, or is absent from the map.
    int Find(unsigned v) const {
        if (v < kTableLimit) return v < table_.size() ? table_[v] : -1;
        const auto it = far_.find(v);
        return it != far_.end() ? it->second : -1;
    }
    void Set(unsigned v, int slot) {
        if (v < kTableLimit) {
            // New entries are filled with -1, so classes skipped over by the growth still read as
            // not met. The table limit bounds this growth at 65536 entries, whatever value the
            // class buffer holds.
            if (v >= table_.size()) table_.resize(v + 1, -1);
            table_[v] = slot;
        } else {
            far_[v] = slot;
        }
    }

private:
    static constexpr unsigned kTableLimit = 1u << 16;
    std::vector<int> table_;
    std::unordered_map<unsigned, int> far_;
};

}  // namespace

GroupSorting* NewBlobOf(GLinkInfo* glyph) {
    GroupSorting* m = new GroupSorting();
    m->newInfo = glyph;
    // The three slots share one glyph, so a character written through one of them is seen through
    // the others. Each slot needs its own reference because SetGlyph releases them one by one.
    m->oldInfo = glyph->RetainGInfo(m);
    m->catchedInfo = glyph->RetainGInfo(m);
    m->center = glyph->center;
    return m;
}

// The glyph gets a character, a full score and a horizontal centre, but no points. Code that needs
// a dash's extent on the plate cannot get it from this one.
GroupSorting* NewFakeDash(float x) {
    GLinkInfo* g = new GLinkInfo();
    g->ocrChar = '-';
    g->ocrScore.value = 1.0f;
    g->ocrScore.valid = 1;
    g->center.x = x;
    return NewBlobOf(g);
}

// The weights add up to 1, so the result stays in the 0 to 255 range of the channels.
float GreyOf(const MyRGB& c) { return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b; }

// Two tests have to pass: the weighted sum of the channel differences, and the largest weighted
// difference rescaled so that green counts fully. For differences of 10 red, 20 green and 30 blue
// the sum is 18.15 and the largest is 20, so a tolerance of 20 fails, the comparison being strict,
// and 20.5 passes. Alpha is ignored.
bool ColorFits(const MyRGB& a, const MyRGB& b, double t) {
    if (t <= 0) return true;
    const double dr = std::fabs(static_cast<double>(a.r) - b.r);
    const double dg = std::fabs(static_cast<double>(a.g) - b.g);
    const double db = std::fabs(static_cast<double>(a.b) - b.b);
    if (!(t > 0.299 * dr + 0.587 * dg + 0.114 * db)) return false;
    double m = 0.299 * dr / 0.587;
    if (dg > m) m = dg;
    if (0.114 * db / 0.587 > m) m = 0.114 * db / 0.587;
    return t > m;
}

// Tabulates the terms of ColorFits for each possible channel value. The expressions have to stay
// the same as there, down to the order of multiplication and division, or the two could disagree
// on a borderline colour.
ColorFitter::ColorFitter(const MyRGB& reference, double tolerance)
    : tolerance_(tolerance), acceptsAll_(tolerance <= 0) {
    for (int v = 0; v < 256; ++v) {
        const double dr = std::fabs(static_cast<double>(v) - reference.r);
        const double dg = std::fabs(static_cast<double>(v) - reference.g);
        const double db = std::fabs(static_cast<double>(v) - reference.b);
        red_[v] = Term{0.299 * dr, 0.299 * dr / 0.587};
        green_[v] = Term{0.587 * dg, dg};
        blue_[v] = Term{0.114 * db, 0.114 * db / 0.587};
    }
}

// One walk over memberResult collects the text, the score sum and the weak count, and ends on the
// last member for lastGroup.
void RebuildReading(LPCandidates& c, char placeholder) {
    char text[kMaxCompletedMembers + 4] = {0};
    int n = 0, weak = 0;
    float sum = 0;
    GroupSorting* last = nullptr;
    for (GroupSorting* m = c.memberResult; m != nullptr; m = m->next) {
        const char ch = m->newInfo != nullptr ? m->newInfo->ocrChar : 0;
        if (ch == 0) ++weak;
        // Members past the limit are left out of the text but still count in the mean and the weak
        // count. The buffer is zeroed and longer than the limit, so the text stays terminated.
        if (n < kMaxCompletedMembers) text[n] = ch != 0 ? ch : placeholder;
        if (m->newInfo != nullptr) sum += m->newInfo->ocrScore.value;
        ++n;
        last = m;
    }
    // Saved ahead of the assignment from text and written back afterwards, so the flag survives
    // whatever that assignment does to it.
    const uint8_t redundant = c.reading.giveUp;
    c.reading = static_cast<const char*>(text);
    c.reading.giveUp = redundant;
    // Members without a glyph add nothing to the sum but do count in the divisor: scores of 0.9
    // and 0.8 plus one such member give about 0.57. An empty group gives 0, which marks the score
    // as not valid.
    const float mean = n > 0 ? sum / static_cast<float>(n) : 0;
    c.reading.score.value = mean;
    c.reading.score.valid = mean > 0 ? 1 : 0;
    c.reading.score.weakCount = static_cast<uint8_t>(weak);
    if (c.memberResult != nullptr) c.memberResult->lastGroup = last;
}

float PlateCharHeight(const LPCandidates& c, IntRect rect) {
    float sum = 0;
    int n = 0;
    for (const GroupSorting* m = c.memberResult; m != nullptr; m = m->next) {
        const GLinkInfo* g = m->catchedInfo;
        // Small glyphs are left out along with marked dashes, because a dash not yet recognised
        // would pull the mean down. Heights of 48, 46 and 10 give 47.
        if (g == nullptr || g->ocrChar == '-' || g->rect.height <= kSmallBlob) continue;
        sum += g->rect.height;
        ++n;
    }
    return n > 0 ? sum / static_cast<float>(n) : static_cast<float>(rect.height);
}

GroupSorting* LPCandidates::GetNewCatchedChars_FindRedundants(MyBitMapClass& plate, IntRect rect,
                                                              unsigned int* classBuffer, int mode,
                                                              char* allCatched,
                                                              MyRGBFloat* letterSums,
                                                              MyRGBFloat* baseSums) {
    return ReCapture(*this, plate, rect, classBuffer, mode, allCatched, letterSums, baseSums, true);
}

// Works in three passes: the rows are cut into runs of equal class and counted, each wanted class
// then gets an array of exactly its size, and the collections finally become member glyphs or
// loose blobs. Null means either that no loose blob was left or that the capture failed;
// `allCatched` tells these apart, but it is written only near the end, so after an early return it
// still holds the caller's value.
GroupSorting* ReCapture(LPCandidates& candidate, MyBitMapClass& plate, IntRect rect,
                        unsigned int* classBuffer, int mode, char* allCatched,
                        MyRGBFloat* letterSums, MyRGBFloat* baseSums, bool keepLoose) {
    if (classBuffer == nullptr || plate.bits == nullptr) return nullptr;
    const PixelSpan xs = SpanIn(plate.width, static_cast<float>(rect.x), static_cast<float>(rect.width));
    const PixelSpan ys = SpanIn(plate.height, static_cast<float>(rect.y), static_cast<float>(rect.height));
    // Without loose blobs only the members' classes need their pixels, and
    // the colour sums only when the caller takes the letters' share.
    const bool sums = keepLoose || letterSums != nullptr;
    std::vector<GroupsCollects> collects;
    std::vector<char> wanted;
    // The scan stops before a 402nd collection, so this capacity suffices and neither vector
    // reallocates.
    collects.reserve(kMaxCollections + 1);
    wanted.reserve(kMaxCollections + 1);
    collects.emplace_back(0);
    wanted.push_back(keepLoose ? 1 : 0);  // class 0 is nobody's
    ClassSlots slots;
    slots.Set(0, 0);
    // The runs of one class in a row that belong to wanted classes, in scan
    // order: the pixels are placed once each collection's size is known.
    struct ClassRun {
        int y, begin, end, slot;
    };
    std::vector<ClassRun> runs;
    for (int y = ys.begin; y < ys.end; ++y) {
        // The class buffer covers the whole plate with a stride of plate.width, so rows and
        // columns are plate coordinates, not offsets within `rect`.
        const unsigned* classes = classBuffer + static_cast<size_t>(y) * plate.width;
        const MyRGB* row = plate.Row(y);
        int x = xs.begin;
        while (x < xs.end) {
            const unsigned v = classes[x];
            const int begin = x;
            // The increment comes first, so a run is at least one pixel long and the outer loop
            // advances.
            while (++x < xs.end && classes[x] == v) {
            }
            int slot = slots.Find(v);
            if (slot < 0) {
                // More classes than that are no plate: nothing is captured.
                if (collects.size() > kMaxCollections) return nullptr;
                slot = static_cast<int>(collects.size());
                collects.emplace_back(static_cast<int32_t>(v));
                // Ownership is looked up once per class, when it is first met, and not for each of
                // its runs.
                wanted.push_back(keepLoose || collects.back().OwnerIn(candidate.memberResult) != nullptr);
                slots.Set(v, slot);
            }
            int32_t blue = 0, green = 0, red = 0;
            if (sums)
                for (int i = begin; i < x; ++i) {
                    blue += row[i].b;
                    green += row[i].g;
                    red += row[i].r;
                }
            collects[static_cast<size_t>(slot)].AddRun(y, begin, x, blue, green, red);
            // An unwanted class is still counted but leaves no runs, and the later passes skip it
            // by its `wanted` entry.
            if (wanted[static_cast<size_t>(slot)]) runs.push_back(ClassRun{y, begin, x, slot});
        }
    }

    // Each collection's array is filled from its end, which leaves the most
    // recent pixel first.
    std::vector<PtPairs*> cursor(collects.size(), nullptr);
    for (size_t i = 0; i < collects.size(); ++i) {
        GroupsCollects& c = collects[i];
        if (c.count <= 0 || !wanted[i]) continue;
        c.pixels.reset(NewPointArray(c.count));
        if (c.pixels != nullptr)
            cursor[i] = c.pixels.get() + c.count;
        else
            LogD("error: re-capture pixels malloc == 0\n");  // that class is not captured
    }
    // Runs come in scan order while the cursor moves down. A class with pixels (5,0), (6,0) and
    // (5,1) is stored as (5,1), (6,0), (5,0), and its cursor ends on the start of the array.
    for (const ClassRun& r : runs) {
        PtPairs*& at = cursor[static_cast<size_t>(r.slot)];
        if (at == nullptr) continue;
        const float y = static_cast<float>(r.y);
        for (int x = r.begin; x < r.end; ++x) *--at = PtPairs{static_cast<float>(x), y};
    }

    GroupSorting* blobs = nullptr;
    GroupSorting* blobsTail = nullptr;
    for (size_t i = 0; i < collects.size(); ++i) {
        // This index exists only when the scan ended with 401 collections, class 0 included. The
        // earlier ones have been converted by then, so members keep the glyphs they received while
        // the loose blobs are freed.
        if (i >= kMaxCollections) {
            DestroyChain(blobs);
            candidate.reading.giveUp = 1;
            return nullptr;
        }
        if (!wanted[i]) continue;
        GroupSorting* b = collects[i].Convert1ToGroup(candidate.memberResult, mode, letterSums, baseSums);
        // Null here is normal: the class became a member's glyph, or it was too small to keep.
        if (b == nullptr) continue;
        if (blobs == nullptr)
            blobs = b;
        else
            blobsTail->next = b;
        blobsTail = b;
    }
    // Tests just the slot, so a member whose class was not met in this pass still counts if it
    // holds a glyph from before. A group without members counts as not captured.
    bool every = candidate.memberResult != nullptr;
    for (GroupSorting* m = candidate.memberResult; m != nullptr; m = m->next)
        if (m->catchedInfo == nullptr) every = false;
    if (allCatched != nullptr) *allCatched = every ? 1 : 0;
    if (!every) {
        DestroyChain(blobs);
        return nullptr;
    }
    if (blobs != nullptr) blobs->lastGroup = blobsTail;
    return blobs;
}

// Matches on oldInfo, so replacing a member's catchedInfo does not change whom a class belongs to.
// When several members carry the same index the first one wins, and MadeFatPatch deals out its
// strips from that member onwards.
GroupSorting* GroupsCollects::OwnerIn(GroupSorting* group) const {
    // Glyphs of a bank are numbered from 1: class 0 is nobody's.
    for (GroupSorting* m = group; m != nullptr && classValue != 0; m = m->next)
        if (m->oldInfo != nullptr && m->oldInfo->groupIndex == classValue) return m;
    return nullptr;
}

GroupSorting* GroupsCollects::Convert1ToGroup(GroupSorting* group, int, MyRGBFloat* letterSums,
                                              MyRGBFloat* baseSums) {
    // Ownership leaves the collection at once, so each path below has to free the array or hand it
    // to a glyph.
    PtPairs* pts = pixels.release();
    if (count <= 0 || pts == nullptr) {
        std::free(pts);
        return nullptr;
    }
    const int n = count;
    GroupSorting* owner = OwnerIn(group);
    if (owner != nullptr) {
        // Strips are cut only if the pixels are still wide enough to be joined characters. With an
        // extent of 48 rows the width has to exceed 38.4; a narrower capture goes whole to the
        // owner.
        if (owner->splitCount != 0 && (maxX - minX) > 0.8f * (maxY - minY)) {
            MadeFatPatch(owner, pts, n, minX, maxX);
        } else {
            GLinkInfo* t = GlyphFrom(owner->newInfo, pts, n);
            SetGlyph(owner, owner->catchedInfo, t);
        }
        // The letter sums count pixels, so large glyphs weigh more. The base sums below count one
        // sample per converted class, taken from its owner's stored base colour.
        if (letterSums != nullptr) {
            letterSums->b += static_cast<float>(blueSum);
            letterSums->g += static_cast<float>(greenSum);
            letterSums->r += static_cast<float>(redSum);
            letterSums->count += static_cast<float>(weight);
        }
        if (baseSums != nullptr) {
            baseSums->b += owner->baseColor.b;
            baseSums->g += owner->baseColor.g;
            baseSums->r += owner->baseColor.r;
            baseSums->count += 1;
        }
        return nullptr;
    }
    // Specks of up to three pixels are dropped, but only if no member owns them.
    if (n <= 3) {
        std::free(pts);
        return nullptr;
    }
    GLinkInfo* t = GlyphFrom(nullptr, pts, n);
    // Has to precede NewBlobOf, which copies the glyph's centre into the blob.
    t->CalcGroupCenter(0);
    GroupSorting* blob = NewBlobOf(t);
    // The mean colour of the blob's own pixels, which FilterByGroupColor later compares with the
    // letter and base colours.
    blob->letterColor =
        weight > 0 ? MyRGB{static_cast<uint8_t>(blueSum / weight), static_cast<uint8_t>(greenSum / weight),
                           static_cast<uint8_t>(redSum / weight), 255}
                   : MyRGB{0, 0, 0, 255};
    return blob;
}

void GroupsCollects::MadeFatPatch(GroupSorting* member, PtPairs* pts, int n, float minX,
                                  float maxX) {
    const int k = member->splitCount;
    const float s = k > 0 ? (maxX - minX) / static_cast<float>(k) : 0;
    // Pixels in a single column have no width to divide; the members then keep the glyphs they
    // had.
    if (k <= 0 || !(s > 0)) {
        std::free(pts);
        return;
    }
    std::vector<std::vector<FloatPoint>> strips(static_cast<size_t>(k));
    for (int i = 0; i < n; ++i) {
        // With minX 10, maxX 82 and three members a strip is 24 wide: x 33 falls in strip 0 and x
        // 34 in strip 1. The rightmost pixel, x 82, computes to 3 and is moved back into strip 2.
        int j = static_cast<int>((pts[i].x - minX) / s);
        if (j >= k) j = k - 1;
        if (j < 0) j = 0;
        strips[static_cast<size_t>(j)].push_back(pts[i]);
    }
    GroupSorting* m = member;
    // Strips go left to right to the owner and the members after it, so the parts of a split glyph
    // have to be consecutive in the list. An empty strip yields a glyph without points.
    for (int j = 0; j < k && m != nullptr; ++j, m = m->next) {
        const std::vector<FloatPoint>& strip = strips[static_cast<size_t>(j)];
        const int count = static_cast<int>(strip.size());
        FloatPoint* own = count > 0 ? NewPointArray(count) : nullptr;
        if (count > 0 && own == nullptr) break;
        if (count > 0) std::memcpy(own, strip.data(), sizeof(FloatPoint) * static_cast<size_t>(count));
        GLinkInfo* g = GlyphFrom(member->newInfo, own, count);
        SetGlyph(m, m->catchedInfo, g);
    }
    // The strips were copied into arrays of their own, so the original is no longer needed.
    std::free(pts);
}

// Consumes `list` and returns a new one in the same order, where a wide blob is replaced by its
// pieces or dropped. Blobs without a captured glyph, or no wider than kFatWidth, pass unchanged.
GroupSorting* LPCandidates::LPSplitFatChars(GroupSorting* list, int) {
    GroupSorting* out = nullptr;
    GroupSorting* outTail = nullptr;
    auto emit = [&](GroupSorting* m) {
        if (out == nullptr)
            out = m;
        else
            outTail->next = m;
        outTail = m;
    };
    while (list != nullptr) {
        GroupSorting* b = Detach(list);
        GLinkInfo* g = b->catchedInfo;
        const float w = g != nullptr ? g->rect.width : 0;
        if (g == nullptr || w <= kFatWidth) {
            emit(b);
            continue;
        }
        // The 5 added pixels let slightly narrow joins reach the next count: a width of 67 gives
        // 72 / 24 = 3 pieces, and 50 gives 2.
        int k = static_cast<int>((w + 5) / kPieceWidth);
        if (k > 3) k = 3;
        if (k < 1) k = 1;
        // Width beyond the pieces becomes spacing. For a width of 50 and two pieces the pitch is
        // 26, so they start at 0 and 26.
        const float pitch = kPieceWidth + std::max(0.0f, w - kPieceWidth * static_cast<float>(k));
        std::vector<std::vector<FloatPoint>> parts(static_cast<size_t>(k));
        for (int i = 0; i < g->ptCounts && g->points != nullptr; ++i) {
            const float d = g->points[i].x - g->rect.x;
            int j = static_cast<int>(d / pitch);
            if (j >= k) j = k - 1;
            if (j < 0) j = 0;
            // Points in the spacing belong to neither piece and are dropped; in the example above
            // these are offsets from 24 up to 26.
            if (d - static_cast<float>(j) * pitch < kPieceWidth) parts[static_cast<size_t>(j)].push_back(g->points[i]);
        }
        std::vector<GLinkInfo*> pieces;
        bool acceptable = true;
        for (const std::vector<FloatPoint>& part : parts) {
            const int count = static_cast<int>(part.size());
            FloatPoint* own = count > 0 ? NewPointArray(count) : nullptr;
            if (count > 0) std::memcpy(own, part.data(), sizeof(FloatPoint) * static_cast<size_t>(count));
            GLinkInfo* piece = GlyphFrom(g, own, count);
            piece->fixedCopy = g->fixedCopy;
            // The copied character belonged to the joined blob and says nothing about a piece.
            piece->ocrChar = 0;
            pieces.push_back(piece);
            if (!(std::fabs(piece->rect.width - kPieceWidth) < 4 &&
                  std::fabs(piece->rect.height - kPieceHeight) < 4))
                acceptable = false;
        }
        // One piece that is not within 4 pixels of 24 by 48 rejects the whole blob, since it then
        // does not look like a row of characters. No copies exist yet, so releasing the pieces and
        // the blob is enough.
        if (!acceptable) {
            for (GLinkInfo* piece : pieces) piece->ReleaseGInfo(nullptr, 0);
            DestroyChain(b);
            continue;
        }
        for (GLinkInfo* piece : pieces) {
            GroupSorting* copy = new GroupSorting();
            *copy = *b;
            // The copy retained B's glyphs; the piece takes their place.
            SetGlyph(copy, copy->newInfo, piece);
            SetGlyph(copy, copy->oldInfo, piece->RetainGInfo(copy));
            SetGlyph(copy, copy->catchedInfo, piece->RetainGInfo(copy));
            copy->center = piece->center;
            emit(copy);
        }
        // The copies hold the pieces by now, so the joined blob can go.
        DestroyChain(b);
    }
    if (out != nullptr) out->lastGroup = outTail;
    return out;
}

// Measures the slant of the first and last glyph and shears the plate row by row, blending between
// the two slants across the width. The plate's pixels are replaced; the members' captured glyphs
// are not updated, so their rectangles still describe the picture before the shear.
void LPCandidates::ArrangNarrowRatio(TimerThread* job, MyBitMapClass& plate) {
    GroupSorting* first = memberResult;
    GroupSorting* last = LastOf(memberResult);
    if (first == nullptr || first->catchedInfo == nullptr || last->catchedInfo == nullptr) return;
    if (plate.bits == nullptr || plate.width <= 0 || plate.height <= 0) return;
    // The measure never reads the cluster; a scratch one serves without it.
    PointCluster scratch;
    PointCluster& c = cluster != nullptr ? *cluster : scratch;
    const FloatPoint pivot{0, static_cast<float>(catchedHeight) * 0.5f};
    auto slopeOf = [&](GLinkInfo* g) {
        double angle = 0;
        MySize size{0, 0};
        float slope = 0;
        g->CalcAngle1CharByReduce(job, c, &angle, &size, 0, &slope, 0, pivot);
        // A slant that changes the width by less than a fifth of its own size is treated as none.
        // A width of 30 reduced to 28 with slope 12 gives 0.167, so it becomes 0.
        if (slope != 0 && std::fabs((g->rect.width - size.width) / slope) < 0.2f) slope = 0;
        return slope;
    };
    const float a1 = slopeOf(first->catchedInfo);
    const float a2 = slopeOf(last->catchedInfo);
    if (a1 == 0 && a2 == 0) return;

    const MyRect& b1 = first->catchedInfo->rect;
    const float x1 = b1.x, y1 = b1.y, h1 = b1.height;
    const float x2 = last->catchedInfo->rect.x;
    const int w = plate.width, h = plate.height;
    uint8_t* bits = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(w) * h * 4));
    if (bits == nullptr) return;
    MyBitMapClass out(bits, w * 4, w, h, 0);
    for (int y = 0; y < h; ++y) {
        // The shift is full down to the first glyph's top, fades to nothing at its foot and
        // changes sign below. With y1 10 and h1 48, row 34 gets 0.5 and row 58 gets 0.
        float f = 1;
        if (static_cast<float>(y) > y1) f = h1 > 0 ? 1 - (static_cast<float>(y) - y1) / h1 : 0;
        for (int x = 0; x < w; ++x) {
            // One glyph, or two starting in the same column: nothing to
            // interpolate between.
            const float t = x2 != x1 ? (static_cast<float>(x) - x1) / (x2 - x1) : 0;
            // Left of x1 and right of x2 the same line is extended. With slants 4 and 8, a column
            // midway and f 0.5 the shift is 3 pixels.
            const float s = (a1 + (a2 - a1) * t) * f;
            // Looks backwards from the target to its source, so each target pixel is written once
            // and no holes appear. A positive shift moves the picture to the right.
            const float u = static_cast<float>(x) - s;
            MyRGB& dst = out.Pixel(x, y);
            if (!(u >= 0 && u < static_cast<float>(w))) {
                dst = MyRGB{255, 255, 255, 255};
                continue;
            }
            const int i = static_cast<int>(u);
            const int i2 = i + 1 < w ? i + 1 : i;
            // Rows do not move, so blending the two horizontal neighbours is enough.
            const float frac = u - static_cast<float>(i);
            const MyRGB p = plate.Pixel(i, y), q = plate.Pixel(i2, y);
            dst = MyRGB{static_cast<uint8_t>(p.b + (q.b - p.b) * frac),
                        static_cast<uint8_t>(p.g + (q.g - p.g) * frac),
                        static_cast<uint8_t>(p.r + (q.r - p.r) * frac), 255};
        }
    }
    // The swap waits until the loop is done because the loop still reads the old pixels. The plate
    // takes over the malloc'ed buffer, which therefore is not freed here.
    plate.FreeBits();
    plate.bits = bits;
    plate.rowBytes = w * 4;
    plate.width = w;
    plate.height = h;
    plate.ownsBits = 1;
}

void LPCandidates::Insert1FakeDash(GroupSorting* group) {
    if (group == nullptr || reading.MiniAuto()) return;
    GroupSorting* chosen = nullptr;
    int widest = 0;
    GroupSorting* fallback = nullptr;
    for (GroupSorting* a = group; a->next != nullptr; a = a->next) {
        GroupSorting* b = a->next;
        if (a->catchedInfo == nullptr || b->catchedInfo == nullptr) {
            LogD("catchedLink == 0 error\n");
            continue;
        }
        if (fallback == nullptr) fallback = a;
        // Measured between centres, not edges. For centres at 20, 48, 96 and 124 the widest gap is
        // 48, so the dash goes after the second member, at 72. The strict comparison keeps the
        // leftmost of equal gaps.
        const int gap = static_cast<int>(b->catchedInfo->center.x) -
                        static_cast<int>(a->catchedInfo->center.x);
        if (gap > widest) {
            widest = gap;
            chosen = a;
        }
    }
    // Without a positive gap the first pair that has both glyphs serves.
    if (chosen == nullptr) chosen = fallback;
    if (chosen != nullptr && chosen->next != nullptr) {
        const float x = (chosen->catchedInfo->center.x + chosen->next->catchedInfo->center.x) / 2;
        InsertAfter(chosen, NewFakeDash(x));
    }
    // The text is rebuilt from the group so that it includes the dash, with '%' for members
    // without a character. Unlike RebuildReading, no score is computed here.
    char text[kMaxCompletedMembers + 4] = {0};
    int n = 0;
    for (GroupSorting* m = group; m != nullptr; m = m->next) {
        const char ch = m->newInfo != nullptr ? m->newInfo->ocrChar : 0;
        if (n < kMaxCompletedMembers) text[n] = ch != 0 ? ch : '%';
        ++n;
    }
    group->lastGroup = LastOf(group);
    reading = static_cast<const char*>(text);
}

GroupSorting* LPCandidates::FilterByGroupColor(GroupSorting* list, MyRGB letter, MyRGB base) {
    // A blob passes if it is close to the letter colour, or if its grey lies on the letters' side
    // of this midpoint. With letters at 40 and base at 200 the midpoint is 120, so a blob of grey
    // 100 passes even though it is far from the letter colour.
    const float m = (GreyOf(letter) + GreyOf(base)) / 2;
    const bool darkLetters = GreyOf(letter) < GreyOf(base);
    GroupSorting* kept = nullptr;
    while (list != nullptr) {
        GroupSorting* b = Detach(list);
        const float g = GreyOf(b->letterColor);
        const bool fits = ColorFits(b->letterColor, letter, 30) || (darkLetters ? g < m : g > m);
        if (!fits) {
            DestroyChain(b);
            continue;
        }
        // Prepending reverses the order of the kept blobs.
        b->next = kept;
        kept = b;
    }
    if (kept != nullptr) kept->lastGroup = LastOf(kept);
    return kept;
}

// Captures the glyphs anew, then narrows the loose blobs by colour, by width and by position, and
// joins fragments lying close together. The blobs are returned unlinked from memberResult, and the
// caller owns them; InsertDashToGroups takes such a list.
GroupSorting* LPCandidates::FindConcatenateDash(MyBitMapClass& plate, IntRect rect,
                                                unsigned int* classBuffer, int mode,
                                                char* allCatched) {
    MyRGBFloat letterSums{0, 0, 0, 0, 0};
    MyRGBFloat baseSums{0, 0, 0, 0, 0};
    GroupSorting* blobs = GetNewCatchedChars_FindRedundants(plate, rect, classBuffer, mode,
                                                            allCatched, &letterSums, &baseSums);
    if (blobs == nullptr) return nullptr;
    if (reading.GetAverageCharWidth(memberResult) == 0) {
        DestroyChain(blobs);
        return nullptr;
    }
    blobs = FilterByGroupColor(blobs, MeanOf(letterSums), MeanOf(baseSums));
    blobs = LPSplitFatChars(blobs, 0);

    GroupSorting* loose = nullptr;
    while (blobs != nullptr) {
        GroupSorting* b = Detach(blobs);
        const MyPoint c{b->catchedInfo->center.x, b->catchedInfo->center.y};
        bool covered = false;
        for (GroupSorting* m = memberResult; m != nullptr && !covered; m = m->next)
            if (m->catchedInfo != nullptr && PtInMyRect(c, m->catchedInfo->rect)) covered = true;
        // A blob centred inside a member's rectangle is taken as part of that character, not as
        // one that is absent from the reading.
        if (covered) {
            DestroyChain(b);
            continue;
        }
        b->next = loose;
        loose = b;
    }

    GroupSorting* result = nullptr;
    while (loose != nullptr) {
        GroupSorting* b = Detach(loose);
        GroupSorting* near = nullptr;
        for (GroupSorting* r = result; r != nullptr && near == nullptr; r = r->next) {
            const double d = D2Distance(r->catchedInfo->center.x - b->catchedInfo->center.x,
                                        r->catchedInfo->center.y - b->catchedInfo->center.y);
            // Takes the first accepted blob within reach, which need not be the nearest.
            if (d < kMergeReach) near = r;
        }
        if (near != nullptr) {
            near->MergePoints(b);
            // Its points have been merged into `near`, so the emptied role of this blob ends here.
            DestroyChain(b);
            continue;
        }
        b->next = result;
        result = b;
    }
    if (result != nullptr) result->lastGroup = LastOf(result);
    return result;
}

// Consumes `blobs`: each one ends up in memberResult or is destroyed. The result counts the
// dashes, not the characters inserted, and the reading's text is left as it was.
int LPCandidates::InsertDashToGroups(TimerThread* job, GroupSorting* blobs, IntRect rect) {
    const float w = reading.averageCharWidth;
    // Taken before the loop, so members inserted along the way do not shift the measure for later
    // blobs.
    const float h = PlateCharHeight(*this, rect);
    int dashes = 0;
    while (blobs != nullptr) {
        GroupSorting* b = Detach(blobs);
        GLinkInfo* g = b->catchedInfo;
        if (g == nullptr ||
            std::abs(static_cast<int>(g->center.y) - rect.y - rect.height / 2) > kMiddleLineReach) {
            DestroyChain(b);
            continue;
        }
        if (g->rect.width <= kSmallBlob && g->rect.height <= kSmallBlob) {
            GroupSorting* a = GapHolding(memberResult, static_cast<int>(g->center.x));
            // A dash has to lie between two members; a small blob before the first or after the
            // last is dropped.
            if (a == nullptr) {
                DestroyChain(b);
                continue;
            }
            MakeDash(g);
            InsertAfter(a, b);
            ++dashes;
            continue;
        }
        if (std::fabs(g->rect.width - w) < 4 && std::fabs(g->rect.height - h) < 4) {
            // On success the group owns the blob; on failure it is still ours and has to be
            // destroyed here.
            if (!Insert1Groups(job, memberResult, b, 0)) DestroyChain(b);
            continue;
        }
        DestroyChain(b);
    }
    if (memberResult != nullptr) memberResult->lastGroup = LastOf(memberResult);
    return dashes;
}

// Inserts the blob where its centre fits between two members, either as a dash or after reading
// its character. On false the blob is not linked and stays with the caller, though its glyph may
// already carry the rejected OCR result.
bool LPCandidates::Insert1Groups(TimerThread* job, GroupSorting* group, GroupSorting* blob,
                                 char asDash) {
    if (group == nullptr || group->next == nullptr || blob == nullptr ||
        blob->catchedInfo == nullptr || blob->newInfo == nullptr)
        return false;
    GroupSorting* a = GapHolding(group, static_cast<int>(blob->catchedInfo->center.x));
    if (a == nullptr) return false;
    GLinkInfo* g = blob->newInfo;
    if (asDash) {
        MakeDash(g);
    } else {
        g->DoOCRSingleChar(job, font_learnedPattern, 1, 0);
        // Written as a negation so that a score that is not a number is rejected as well.
        if (!(g->ocrScore.value >= 0.3f)) return false;
    }
    GLinkInfo* c = blob->catchedInfo;
    // Copied because the captured glyph may be a different object from newInfo, and
    // PlateCharHeight recognises dashes by the character of the captured one.
    c->ocrChar = g->ocrChar;
    c->ocrScore = g->ocrScore;
    c->ior1Class = g->ior1Class;
    InsertAfter(a, blob);
    group->lastGroup = LastOf(group);
    return true;
}
