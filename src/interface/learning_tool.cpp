// The learning tool's exports: levels to inspect, glyph lines and bit
// blocks, the plate search on a level, bitmap helpers and platform hooks.
#include "interface/learning_tool.h"

#include <sys/time.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "interface/guarded.h"
#include "interface/image_sel.h"
#include "interface/paths.h"
#include "interface/recognition.h"
#include "ocr/ocr_match_pattern.h"
#include "platesearch/find_vorl.h"
#include "platform/log.h"
#include "qorim/qorim.h"
#include "results/reconition_confidence.h"
#include "segmentation/contours.h"
#include "segmentation/point_cluster.h"
#include "foundation/string_buffer.h"

namespace {

constexpr short kBitsBlockSize = 24;  // the side reading paints a glyph at
constexpr int kDarkPlane = 2;

bool UsableBitmap(const MyBitMapClass& b) {
    // The width limit comes before the stride test because it keeps 4 * width from overflowing
    // there. A stride of at least four bytes per pixel lets later loops index any x below width
    // within its row, and it also refuses negative strides.
    return b.bits != nullptr && b.width > 0 && b.height > 0 && b.width <= INT32_MAX / 4 &&
           b.rowBytes >= 4 * b.width;
}

// A view on a host's bitmap record, or false when the record is unusable.
bool ViewOf(const QorimBitmap* b, MyBitMapClass& view, const char* what) {
    if (b != nullptr) view = MyBitMapClass(b->bits, b->rowBytes, b->width, b->height, 0);
    // The null test comes first, since view is filled only when there is a record.
    if (b == nullptr || !UsableBitmap(view)) {
        LogD("%s: bitmap refused\n", what);
        return false;
    }
    return true;
}

// Frees what a host's out bitmap owns and clears it.
void ClearOut(QorimBitmap* out) {
    if (out == nullptr) return;
    // Owned pixels are released with free, so whatever sets ownsBits must have allocated them to
    // match. Pixels the host still owns are left alone, but the record is zeroed either way.
    if (out->ownsBits && out->bits != nullptr) std::free(out->bits);
    *out = QorimBitmap{nullptr, 0, 0, 0, 0};
}

// Moves owned pixels into a host's out bitmap.
void HandOver(MyBitMapClass& from, QorimBitmap* out) {
    *out = QorimBitmap{from.bits, from.rowBytes, from.width, from.height, from.ownsBits};
    // The source gives up its claim, otherwise two records would own the same pixels and free them
    // twice.
    from.bits = nullptr;
    from.ownsBits = 0;
}

void ClearBitmap(MyBitMapClass* out) {
    out->FreeBits();
    // Zeroed sizes go with the freed pixels, so a cleared bitmap is refused by UsableBitmap
    // instead of being read with its old dimensions.
    out->rowBytes = out->width = out->height = 0;
}

// The description of one glyph the tool lists.
std::string GlyphLine(const GLinkInfo& g) {
    char line[256];
    // snprintf stops at the buffer's size, so a longer description would be cut short, still
    // terminated.
    std::snprintf(line, sizeof line,
                  "id%d,flag%d,x%d(%.1f,%.1f: %.1f,%.1f)members%d,count%d,radius%.2f,plane %d,"
                  "neighbor%d,linked%d\n",
                  g.gInfoID, g.status, g.memberSetID, g.rect.x, g.rect.y, g.rect.width,
                  g.rect.height, g.memberCount, g.ptCounts, g.radius, g.pixelPlane,
                  g.linked1WayCounts, g.linkedCount);
    return line;
}

// One buffer per text function: a returned text stays valid until the next
// call of the same function.
const char* Reply(StringBuffer& buffer, const std::string& text) {
    // Starts from an empty buffer, because += would otherwise append to the previous reply. The
    // pointer returned belongs to the buffer, not to text, which may be a temporary of the caller.
    buffer = StringBuffer();
    buffer += text.c_str();
    return buffer.c_str();
}

StringBuffer& ItemsByIndexText() {
    static StringBuffer text;
    return text;
}

StringBuffer& ItemsByIdText() {
    static StringBuffer text;
    return text;
}

// The newer glyph record wins over the older one. A candidate without members, or whose first
// member has neither record, gives 0.
int FirstMemberSetID(const LPCandidates& c) {
    const GroupSorting* first = c.memberResult;
    if (first == nullptr) return 0;
    const GLinkInfo* g = first->newInfo != nullptr ? first->newInfo : first->oldInfo;
    return g != nullptr ? g->memberSetID : 0;
}

// Restores a selector's kept level when the call ends: the level may be
// destroyed long before the selector.
class KeptLevelScope {
public:
    explicit KeptLevelScope(ImageSelClass* s) : selector(s), before(s->keptLevels) {}
    // Runs on every way out, early returns included, so a caller never finds the selector pointing
    // at a level that was lent for one call.
    ~KeptLevelScope() { selector->keptLevels = before; }
    KeptLevelScope(const KeptLevelScope&) = delete;
    KeptLevelScope& operator=(const KeptLevelScope&) = delete;

private:
    ImageSelClass* selector;
    Contours* before;
};

// Searches a level for plates, or shows again what an earlier search kept. Readings go out through
// the working selector's callback, while the return value is the number of glyphs in the level. It
// is 0 whenever the level, pattern package, glyph bank, selector or two-pass collection is
// missing.
int GetRectListsOf(TimerThread* job, Contours* level, ImageSelClass* selector) {
    if (level == nullptr) return 0;
    if (!LearningPackageUsable()) {
        LogD("ocr pattern is empty\n");
        return 0;
    }
    PointCluster* cluster = level->cluster;
    if (cluster == nullptr || cluster->bankCount <= 0 || !cluster->banks) return 0;
    if (selector == nullptr) {
        LogD("GetRectLists: no selector\n");
        return 0;
    }
    // The default constructor leaves the fields unset, so InitSecondary has to run before anything
    // reads them.
    ImageSelClass secondary;
    selector->InitSecondary(secondary);

    // Must be created before keptLevels is changed below, as it records the value to put back.
    KeptLevelScope keep(selector);
    ImageSelClass* working = selector;
    if (selector->twoPass != 0) {
        LogD("two pass 還沒完善，可能找不到車牌\n");
        // The second pass reads every plate image into this collection.
        if (selector->collection == nullptr) {
            LogD("two pass without a collection refused\n");
            return 0;
        }
        // Both selectors need the level: the secondary runs the search, and it names this selector
        // as its owner. Only the selector's pointer needs restoring, as the secondary ends with
        // the call.
        selector->keptLevels = level;
        secondary.keptLevels = level;
        working = &secondary;
    } else {
        // In single-pass use the selector itself does the work. Unlike keptLevels, passMark is not
        // put back when the call ends.
        selector->passMark = 1;
    }

    FindVORL* finder = cluster->finder;
    // Both conditions are needed, because a ready cluster may have no finder yet, for example when
    // its level was only segmented.
    if (cluster->centerReady && finder != nullptr) {
        // Searched before: the readings it kept are shown again.
        for (LPCandidates* c = finder->candidates.next; c != nullptr; c = c->next)
            if (c->reading.bits != nullptr) c->ShowToCallBack(job, working, FirstMemberSetID(*c), 0);
    } else {
        // A finder the level already has is searched again, never replaced:
        // the cluster owns exactly one.
        if (finder == nullptr) {
            finder = new FindVORL(cluster);
            cluster->finder = finder;
        } else {
            // The earlier candidates go before the new search so that old and new readings do not
            // mix. The list head is part of the finder and stays, so its next pointer must be
            // nulled or it would point at freed memory.
            delete finder->candidates.next;
            finder->candidates.next = nullptr;
        }
        // Null is passed as the collection argument, but working still carries the selector's own
        // collection for its callback to use.
        finder->ProcessCandidate(job, working, nullptr, 0, level->name);
    }
    return LevelGlyphCount(level);
}

// Grey value midway between the darkest and brightest pixel; -1 for a
// bitmap too flat to hold strokes.
int MidGrey(const MyBitMapClass& b) {
    // The limits start crossed over, so the first pixel sets both of them.
    int low = 255, high = 0;
    for (int y = 0; y < b.height; y++) {
        const MyRGB* row = b.Row(y);
        for (int x = 0; x < b.width; x++) {
            const int g = RGBGray(row[x]);
            if (g < low) low = g;
            if (g > high) high = g;
        }
    }
    // Greys from 100 to 115 differ by 15 and count as flat. Greys from 40 to 200 give (40 + 200) /
    // 2 = 120.
    if (high - low < 16) return -1;
    const int mid = (low + high) / 2;
    // A spread of at least 16 already puts the middle between 8 and 247. The clamp to 2..254 keeps
    // the range should that limit be lowered.
    return mid < 2 ? 2 : (mid > 254 ? 254 : mid);
}

}  // namespace

// ---- Levels and glyphs ------------------------------------------------

int LevelGlyphCount(const Contours* level) {
    // These checks are what make banks[0] and its glyph array usable, so the other functions rely
    // on a nonzero count instead of repeating them.
    if (level == nullptr || level->cluster == nullptr) return 0;
    const PointCluster& c = *level->cluster;
    if (c.bankCount <= 0 || !c.banks || c.banks[0].ptGroups == nullptr) return 0;
    return c.banks[0].count;
}

// The pointer is borrowed and ends with the level. Null can mean an index out of range or an empty
// slot within range, so callers test the result even inside a counted loop.
GLinkInfo* LevelGlyph(Contours* level, int index) {
    if (index < 0 || index >= LevelGlyphCount(level)) return nullptr;
    return level->cluster->banks[0].ptGroups[index];
}

// The pattern must be there, have loaded with status 0 and hold at least one character list. A
// single list is enough, so this does not show that the package is complete.
bool LearningPackageUsable() {
    const OCRMatchPattern* p = font_learnedPattern;
    if (p == nullptr || p->package == nullptr || p->loadStatus != 0) return false;
    for (const Letter3377* list : p->package->block.charLists)
        if (list != nullptr) return true;
    return false;
}

Contours* SeparateLearningLevel(const MyBitMapClass& bitmap, IntRect rect, int division) {
    if (!UsableBitmap(bitmap)) {
        LogD("learning level: bitmap refused\n");
        return nullptr;
    }
    // Checked before the cast below, which would turn -1 into 65535.
    if (division < 0 || division > 255) {
        LogD("learning level: division %d refused\n", division);
        return nullptr;
    }
    // No owner, callback or collection is needed, because nothing is searched here. The caller
    // owns the returned level, or gets null when segmentation fails or the rectangle misses the
    // bitmap.
    ImageSelClass selector(nullptr, nullptr, nullptr, static_cast<uint16_t>(division));
    selector.twoPass = 1;  // segmented only, handed back
    MyBitMapClass view(bitmap);
    Contours* level = selector.SeparateByGrayLayer(nullptr, "learning tool", &view, rect, nullptr, 0);
    // The caller's pixels may go before the level does: it views its own copy.
    if (level != nullptr && level->photo != nullptr) level->bitmap = *level->photo;
    return level;
}

bool CutByClip(const MyBitMapClass* source, int32_t x, int32_t y, int32_t w, int32_t h,
               MyBitMapClass* out) {
    if (out == nullptr) return false;
    MyBitMapClass copy;
    // The sums are 64-bit, so a large x plus w cannot wrap round and pass as inside. Unlike the
    // level rectangle, a region that sticks out is refused, not clipped.
    bool inside = source != nullptr && UsableBitmap(*source) && w > 0 && h > 0 && x >= 0 &&
                  y >= 0 && static_cast<int64_t>(x) + w <= source->width &&
                  static_cast<int64_t>(y) + h <= source->height;
    if (!inside) {
        LogD("CutByClip: region %d,%d %dx%d not inside the source\n", x, y, w, h);
    } else if (static_cast<int64_t>(w) * h * 4 > INT32_MAX) {
        // The pixel bytes must fit a signed 32-bit count: 23170 x 23170 needs 2,147,395,600 and
        // passes, while 23171 x 23171 needs 2,147,580,964 and is refused.
        LogD("CutByClip: region %dx%d too large\n", w, h);
        inside = false;
    } else if (copy.AllocateOwned(w, h)) {
        // Copied row by row because the source's stride can be wider than the region.
        for (int32_t row = 0; row < h; row++)
            std::memcpy(copy.Row(row), &source->Row(y + row)[x], static_cast<size_t>(w) * 4);
    }
    // Cleared only now: the source may be the out bitmap itself.
    ClearBitmap(out);
    // A failed allocation is noticed only here, through the null pixels. The out bitmap is already
    // empty by then.
    if (!inside || copy.bits == nullptr) return false;
    *out = copy;  // a view of the copy's pixels...
    out->ownsBits = 1;
    copy.ownsBits = 0;  // ...which the out bitmap now owns
    copy.bits = nullptr;
    return true;
}

bool GetBitsBlock(TimerThread* job, MyBitMapClass* out, Contours* level, int32_t index,
                  char colourMode, float* aspect, int32_t* tag) {
    // Outputs are cleared before any check, so each refusal leaves an empty bitmap and a tag of 0.
    // The aspect is not touched by the checks here.
    if (out != nullptr) ClearBitmap(out);
    if (tag != nullptr) *tag = 0;
    if (out == nullptr || level == nullptr) return false;
    if (index < 0 || aspect == nullptr) {
        LogD("GetBitsBlock: index %d or aspect refused\n", index);
        return false;
    }
    GLinkInfo* glyph = LevelGlyph(level, index);
    if (glyph == nullptr) return false;
    // Set before painting, so the tag names the glyph's member set even when painting then fails.
    if (tag != nullptr) *tag = glyph->memberSetID;
    return glyph->GetBits1Buff(job, out, colourMode, kBitsBlockSize, aspect, 0);
}

// ---- Stroke trace -----------------------------------------------------

void TraceStrokeCenter(uint8_t* mask, int w, int h) {
    if (mask == nullptr || w <= 0 || h <= 0) return;
    // Two-step parallel thinning: each step peels the border pixels whose
    // removal keeps the stroke connected, until nothing changes.
    auto at = [&](int x, int y) -> int {
        return (x >= 0 && y >= 0 && x < w && y < h && mask[static_cast<size_t>(y) * w + x]) ? 1 : 0;
    };
    // Pixels to remove are collected first and cleared after the full scan. Clearing them at once
    // would change the neighbours of pixels not yet visited, and the result would depend on scan
    // direction.
    std::vector<size_t> peel;
    bool changed = true;
    while (changed) {
        changed = false;
        for (int step = 0; step < 2; step++) {
            peel.clear();
            for (int y = 0; y < h; y++) {
                for (int x = 0; x < w; x++) {
                    if (!at(x, y)) continue;
                    // Neighbours clockwise from the one above.
                    const int p[8] = {at(x, y - 1), at(x + 1, y - 1), at(x + 1, y),
                                      at(x + 1, y + 1), at(x, y + 1), at(x - 1, y + 1),
                                      at(x - 1, y), at(x - 1, y - 1)};
                    int count = 0, turns = 0;
                    // turns counts the changes from blank to stroke around the ring. One change
                    // means the neighbours form a single connected run; more mean that the pixel
                    // joins separate parts.
                    for (int k = 0; k < 8; k++) {
                        count += p[k];
                        turns += (p[k] == 0 && p[(k + 1) % 8] == 1);
                    }
                    // Fewer than two neighbours marks a line's end or a lone dot, and more than
                    // six an inner pixel, so both stay. In the middle of a one-pixel horizontal
                    // line, left and right are set: count is 2 but turns is 2, so it stays and the
                    // line is not broken.
                    if (count < 2 || count > 6 || turns != 1) continue;
                    // The first step peels bottom and right edges, the second top and left ones.
                    // On a thick bar's top edge the upper three neighbours are blank and the other
                    // five set, so p[2], p[4] and p[6] keep it in step 0 and p[0] = 0 releases it
                    // in step 1. Without the split, both rows of a two-pixel line would go at
                    // once.
                    const bool keep = step == 0 ? (p[0] && p[2] && p[4]) || (p[2] && p[4] && p[6])
                                                : (p[0] && p[2] && p[6]) || (p[0] && p[4] && p[6]);
                    if (!keep) peel.push_back(static_cast<size_t>(y) * w + x);
                }
            }
            for (size_t i : peel) mask[i] = 0;
            // Thinning ends after a round in which neither step removed anything. Every other
            // round clears at least one pixel, so the loop must finish.
            changed = changed || !peel.empty();
        }
    }
}

// Draws the centre lines of the dark strokes in black on white, at the size of the input. A bitmap
// too flat to hold strokes still succeeds and gives an all-white picture; false means refused
// input or no memory.
bool ParseTraceStroke(const MyBitMapClass* bitmap, MyBitMapClass* out) {
    if (out == nullptr) return false;
    if (bitmap == nullptr || !UsableBitmap(*bitmap)) {
        LogD("ParseTraceStroke: bitmap refused\n");
        ClearBitmap(out);
        return false;
    }
    const int w = bitmap->width, h = bitmap->height;
    std::vector<uint8_t> mask(static_cast<size_t>(w) * h, 0);
    const int division = MidGrey(*bitmap);
    // A negative division marks a flat bitmap. The mask then stays blank, and the value never
    // reaches the unsigned cast below.
    if (division >= 0) {
        MyBitMapClass view(*bitmap);
        IntRect rect{0, 0, w, h};
        ImageSelClass selector(nullptr, nullptr, nullptr, static_cast<uint16_t>(division));
        // The level lives on the stack, so its glyphs must be copied into the mask before this
        // block ends.
        Contours level(nullptr, "ParseTraceStroke", &view, rect, nullptr, 0);
        if (level.ProcessByLayer(nullptr, &selector, &level.bitmap, 0, 0) &&
            level.cluster != nullptr) {
            const ClusterBanner& bank = level.cluster->banks[0];
            for (int i = 0; i < bank.count; i++) {
                const GLinkInfo* g = bank.ptGroups[i];
                // Only valid glyphs of the dark plane with stored points are drawn; the others
                // would put shapes that are not dark strokes into the mask.
                if (g == nullptr || !g->CheckValid() || g->pixelPlane != kDarkPlane ||
                    g->points == nullptr)
                    continue;
                for (int k = 0; k < g->ptCounts; k++) {
                    // The casts drop any fraction, and the bounds test must come before the write,
                    // as x and y form the index into the mask.
                    const int x = static_cast<int>(g->points[k].x);
                    const int y = static_cast<int>(g->points[k].y);
                    if (x >= 0 && y >= 0 && x < w && y < h) mask[static_cast<size_t>(y) * w + x] = 1;
                }
            }
        }
    }
    TraceStrokeCenter(mask.data(), w, h);
    MyBitMapClass trace;
    if (!trace.AllocateOwned(w, h)) {
        ClearBitmap(out);
        return false;
    }
    for (int y = 0; y < h; y++) {
        MyRGB* row = trace.Row(y);
        for (int x = 0; x < w; x++) {
            // Stroke pixels become 0 and the rest 255, the same in all three colours and with full
            // alpha.
            const uint8_t v = mask[static_cast<size_t>(y) * w + x] ? 0 : 255;
            row[x] = MyRGB{v, v, v, 255};
        }
    }
    // The input has been read for the last time well before this, so out may be the very bitmap
    // that was passed in.
    ClearBitmap(out);
    *out = trace;
    out->ownsBits = 1;
    trace.ownsBits = 0;
    trace.bits = nullptr;
    return true;
}

// ---- Exports ----------------------------------------------------------

extern "C" QORIM_API Contours* NewLearningLevel(const QorimBitmap* image, int32_t x, int32_t y,
                                                int32_t w, int32_t h, int32_t division) {
    // The view borrows the host's pixels for this call only, since SeparateLearningLevel points
    // the level at its own photo. The level returned must be given back through
    // DeleteLearningLevel.
    MyBitMapClass view;
    if (!ViewOf(image, view, "NewLearningLevel")) return nullptr;
    return Guarded("NewLearningLevel", [&] {
        return SeparateLearningLevel(view, IntRect{x, y, w, h}, division);
    });
}

// Null is accepted, because delete ignores it.
extern "C" QORIM_API void DeleteLearningLevel(Contours* level) { delete level; }

extern "C" QORIM_API ImageSelClass* NewLearningSelector(int32_t division, int32_t twoPass) {
    if (division < 0 || division > 255) {
        LogD("NewLearningSelector: division %d refused\n", division);
        return nullptr;
    }
    return Guarded("NewLearningSelector", [&]() -> ImageSelClass* {
        ReconitionConfidence* collection = new ReconitionConfidence();
        // The selector is a member of the collection, so the address handed out is inside a larger
        // object. It must be released through DeleteLearningSelector and not deleted by itself.
        ImageSelClass& s = collection->selector;
        s.ResetClass(nullptr, flutter_async_ios_ShowImageInList1, collection,
                     static_cast<uint16_t>(division));
        // Any nonzero value from the host is stored as 1.
        s.twoPass = twoPass != 0 ? 1 : 0;
        return &s;
    });
}

extern "C" QORIM_API void DeleteLearningSelector(ImageSelClass* selector) {
    if (selector == nullptr) return;
    ReconitionConfidence* collection = selector->collection;
    // Only a selector that sits inside the collection it points to came from NewLearningSelector.
    // For another one, deleting the collection would free an object this call does not own and
    // leave the selector itself behind.
    if (collection == nullptr || &collection->selector != selector) {
        LogD("DeleteLearningSelector: not a learning selector\n");
        return;
    }
    delete collection;
}

extern "C" QORIM_API int32_t GetLearningResults(ImageSelClass* selector,
                                                apii_ocr_callback callback, intptr_t userData) {
    // The results are those held by the selector's collection, so this belongs after a search with
    // the same selector. Without a collection or callback it delivers nothing and returns 0.
    if (selector == nullptr || selector->collection == nullptr || callback == nullptr) return 0;
    return Guarded("GetLearningResults",
                   [&] { return DeliverResults(*selector->collection, callback, userData); });
}

extern "C" QORIM_API int32_t GetRectLists(TimerThread* job, Contours* level,
                                          ImageSelClass* selector) {
    return Guarded("GetRectLists", [&] { return GetRectListsOf(job, level, selector); });
}

extern "C" QORIM_API const char* GetRectListItemsByIndex(Contours* level, int32_t index) {
    StringBuffer& text = ItemsByIndexText();
    if (level == nullptr) return Reply(text, "");
    if (!LearningPackageUsable()) {
        LogD("ocr pattern is empty\n");
        return Reply(text, "");
    }
    // An index out of range gives an empty string, not null, so the host can read every reply in
    // the same way.
    const GLinkInfo* glyph = LevelGlyph(level, index);
    return Reply(text, glyph != nullptr ? GlyphLine(*glyph) : "");
}

extern "C" QORIM_API const char* GetRectListItemsByGInfoID(Contours* level, int32_t id) {
    StringBuffer& text = ItemsByIdText();
    if (level == nullptr) return Reply(text, "");
    if (!LearningPackageUsable()) {
        LogD("ocr pattern is empty\n");
        return Reply(text, "");
    }
    const int n = LevelGlyphCount(level);
    // An id is not a position, so the bank is scanned and the first glyph with that id wins. Empty
    // slots are skipped, and an unknown id gives an empty string.
    for (int i = 0; i < n; i++) {
        const GLinkInfo* glyph = LevelGlyph(level, i);
        if (glyph != nullptr && glyph->gInfoID == id) return Reply(text, GlyphLine(*glyph));
    }
    return Reply(text, "");
}

extern "C" QORIM_API bool GetBitsBlock(TimerThread* job, QorimBitmap* out, Contours* level,
                                       int32_t index, char colourMode, float* aspect,
                                       int32_t* tag) {
    // The host's record is released first, so its old pixels are gone even when the call fails.
    ClearOut(out);
    MyBitMapClass painted;
    const bool done = Guarded("GetBitsBlock", [&] {
        // Without a host record the inner function gets null as well: it resets the tag and
        // returns false without painting.
        return GetBitsBlock(job, out != nullptr ? &painted : nullptr, level, index, colourMode,
                            aspect, tag);
    });
    // Depends on whether pixels exist and not on done, so anything painted reaches the host, which
    // then has to free it with FreeBitmapBits.
    if (out != nullptr && painted.bits != nullptr) HandOver(painted, out);
    return done;
}

extern "C" QORIM_API void SelectByToggle(Contours* level, int32_t index) {
    // An invalid index leaves the current selection as it is. A valid one also proves that
    // banks[0] and the slot used at the end are present.
    if (LevelGlyph(level, index) == nullptr) return;
    const ClusterBanner& bank = level->cluster->banks[0];
    // All marks are cleared first so that at most one glyph is selected. Choosing the glyph that
    // is already selected keeps it selected.
    for (int i = 0; i < bank.count; i++)
        if (bank.ptGroups[i] != nullptr) bank.ptGroups[i]->selected = 0;
    bank.ptGroups[index]->selected = 1;
}

extern "C" QORIM_API bool CutByClip(const QorimBitmap* source, int32_t x, int32_t y, int32_t w,
                                    int32_t h, QorimBitmap* out) {
    if (out == nullptr) return false;
    MyBitMapClass view, copy;
    const bool usable = ViewOf(source, view, "CutByClip");
    // The cut runs only on a usable source and writes into a local bitmap, leaving the host's out
    // record alone until the pixels have been copied.
    const bool done = usable && Guarded("CutByClip", [&] { return CutByClip(&view, x, y, w, h, &copy); });
    // Has to follow the cut: when source and out are the same record, clearing it earlier would
    // free the pixels being read.
    ClearOut(out);
    if (done) HandOver(copy, out);
    return done;
}

extern "C" QORIM_API bool ParseTraceStroke(const QorimBitmap* bitmap, QorimBitmap* out) {
    if (out == nullptr) return false;
    MyBitMapClass view, trace;
    const bool usable = ViewOf(bitmap, view, "ParseTraceStroke");
    const bool done =
        usable && Guarded("ParseTraceStroke", [&] { return ParseTraceStroke(&view, &trace); });
    // Cleared after tracing for the same reason as in CutByClip, since the host may pass one
    // record as both input and output.
    ClearOut(out);
    if (done) HandOver(trace, out);
    return done;
}

// Frees only pixels the record owns and zeroes it, so a second call on the same record finds
// nothing to free.
extern "C" QORIM_API void FreeBitmapBits(QorimBitmap* bitmap) { ClearOut(bitmap); }

// Hooks other platforms fill.
extern "C" QORIM_API void SendBitmap2Save(void) { LogD("iOS SendBitmap2NSImage \n"); }
extern "C" QORIM_API void SaveBitmapDotMatrix(void) {}
extern "C" QORIM_API void MyTerminal(const char*) {}
extern "C" QORIM_API void CheckBitmap(const QorimBitmap*) {}
extern "C" QORIM_API void CheckBitmapCatched(const QorimBitmap*) {}

extern "C" QORIM_API int32_t GetPlatform(void) { return 2; }

extern "C" QORIM_API int64_t GetImageID(void) {
    timeval now;
    gettimeofday(&now, nullptr);
    // Microseconds since the Unix epoch: 1700000000 s and 250000 us give 1700000000250000. The
    // cast comes before the multiplication so that it is done in 64 bits. Two calls within one
    // microsecond return the same id, and setting the system clock back can repeat earlier ones.
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

extern "C" QORIM_API double GetImageTimeStamp(void) {
    timeval now;
    gettimeofday(&now, nullptr);
    // The same clock in seconds, so the moment above reads 1700000000.25. At this size a double
    // resolves about a quarter of a microsecond, enough to keep the microseconds apart.
    return static_cast<double>(now.tv_sec) + now.tv_usec / 1e6;
}
