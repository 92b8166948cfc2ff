/*
 * Manages glyph records from allocation to release and turns their linked pixels into point lists
 * and boxes. A bank hands out records from slabs and lists them; linking strings pixels together
 * by 1-based plane indices, where 0 ends a chain, and Get1ClipOld walks that chain once to fill
 * the points. Listed glyphs are ended by their bank through a forced release, unlisted ones by
 * their last reference. A slab record is not deleted by itself: its memory goes with the slab.
 */
#include "segmentation/glink_info.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/log.h"
#include "segmentation/group_sums.h"

namespace {

constexpr int kFirstBankSlots = 50;
// A bank grows in large steps, from 50 slots to 100050 and then 200050, so long listings seldom
// reallocate.
constexpr int kBankGrowth = 100000;

}  // namespace

void ReportZeroGroupIndex(const char* message) { LogD("%s", message); }

GroupSums::~GroupSums() { std::free(points); }

GLinkInfo::~GLinkInfo() { std::free(points); }

void GLinkInfo::FreePoints() {
    std::free(points);
    points = nullptr;
}

// The chain ends and groupIndex are copied too, so the copy still refers to the source's pixels in
// the plane. pointsCapacity is taken over although the array is not; CloneGInfo sets it again to
// match its own array.
void GLinkInfo::CopyFieldsFrom(const GLinkInfo& o) {
    groupIndex = o.groupIndex;
    gInfoID = o.gInfoID;
    ptCounts = o.ptCounts;
    pointsCapacity = o.pointsCapacity;
    memberSetID = o.memberSetID;
    memberCount = o.memberCount;
    overflowSetID = o.overflowSetID;
    center = o.center;
    radius = o.radius;
    rect = o.rect;
    firstPoint = o.firstPoint;
    lastPoint = o.lastPoint;
    averageColor = o.averageColor;
    ocrScore = o.ocrScore;
    plateAspect = o.plateAspect;
    expectedAspect = o.expectedAspect;
    positionFactor = o.positionFactor;
    shapeRatio = o.shapeRatio;
    linked1WayCounts = o.linked1WayCounts;
    linkedCount = o.linkedCount;
    holdInLists = o.holdInLists;
    inCache = o.inCache;
    selected = o.selected;
    pixelPlane = o.pixelPlane;
    status = o.status;
    fixedCopy = o.fixedCopy;
    ocrChar = o.ocrChar;
    ior1Class = o.ior1Class;
}

GLinkInfo& GLinkInfo::operator=(GLinkInfo& other) {
    // Without this test, assigning a glyph to itself would free its own points.
    if (&other == this) return *this;
    // These two flags say where this record lives and who frees it. Taking inCache from the other
    // glyph could delete a record inside a slab or leak one from the heap.
    const uint8_t ownHold = holdInLists;
    const uint8_t ownCache = inCache;
    FreePoints();
    CopyFieldsFrom(other);
    holdInLists = ownHold;
    inCache = ownCache;
    points = nullptr;
    return *this;
}

GLinkInfo* GLinkInfo::NewCopy() const {
    GLinkInfo* copy = new (std::nothrow) GLinkInfo();
    if (copy == nullptr) return nullptr;
    copy->CopyFieldsFrom(*this);
    // The copy comes from the heap and no bank lists it, so its last normal release deletes it.
    copy->holdInLists = 0;
    copy->inCache = 0;
    copy->points = nullptr;
    return copy;
}

GLinkInfo* GLinkInfo::CloneGInfo() {
    GLinkInfo* copy = NewCopy();
    if (copy == nullptr) return nullptr;
    if (points != nullptr && ptCounts > 0) {
        // The array is sized by the pixels in use, not by the source's capacity. If it cannot be
        // allocated the whole copy is given up, so a caller never gets a clone that lacks its
        // points.
        copy->points = static_cast<FloatPoint*>(
            std::malloc(sizeof(FloatPoint) * static_cast<size_t>(ptCounts)));
        if (copy->points == nullptr) {
            delete copy;
            return nullptr;
        }
        std::memcpy(copy->points, points, sizeof(FloatPoint) * static_cast<size_t>(ptCounts));
        copy->pointsCapacity = ptCounts;
    } else {
        copy->pointsCapacity = 0;
    }
    return copy;
}

GLinkInfo* GLinkInfo::RetainGInfo(GroupSorting*) {
    // Relaxed order is enough: the caller already holds a reference, so the count cannot reach
    // zero meanwhile.
    retainCount.fetch_add(1, std::memory_order_relaxed);
    return this;
}

void GLinkInfo::ReleaseGInfo(GroupSorting*, char force) {
    // A forced release ignores retainCount: the glyph ends here even if references remain.
    // Clearing holdInLists makes a second forced release do nothing.
    if (force) {
        if (!holdInLists) return;
        holdInLists = 0;
        FreePoints();
        if (!inCache) delete this;
        return;
    }
    // For a listed glyph a normal release returns before the count is lowered.
    if (holdInLists) return;
    // The decrement and the last-reference test are one atomic step, so
    // workers sharing a glyph free it exactly once.
    if (retainCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        FreePoints();
        if (!inCache) delete this;
    }
}

// Call this before AppendLast, which raises ptCounts and would spoil the weights. Three pixels
// averaging 100 and one of 200 give (300 + 200) / 4 = 125.
void GLinkInfo::AddColor(GLinkInfo& other) {
    const float n = static_cast<float>(ptCounts);
    const float m = static_cast<float>(other.ptCounts);
    if (n + m <= 0) return;
    averageColor.b = (averageColor.b * n + other.averageColor.b * m) / (n + m);
    averageColor.g = (averageColor.g * n + other.averageColor.g * m) / (n + m);
    averageColor.r = (averageColor.r * n + other.averageColor.r * m) / (n + m);
}

// Joins two chains by one link, without walking either. The other glyph needs at least one pixel,
// as its tail is taken unchecked. Its pixels keep their old glyph index until Get1ClipOld rewrites
// them.
void GLinkInfo::AppendLast(GLinkInfo* other, GLinkPoints* planeBase) {
    if (lastPoint > 0)
        planeBase[lastPoint - 1].nextPoint = other->firstPoint;
    else
        firstPoint = other->firstPoint;
    lastPoint = other->lastPoint;
    ptCounts += other->ptCounts;
}

void GLinkInfo::Get1ClipOld(TimerThread*, MyRect& out, GLinkPoints* plane, int width,
                            int height, GLinkInfo** groups, int plane1) {
    const int64_t area = static_cast<int64_t>(width) * height;
    // Levels of up to 100 rows have no limit. A 640 x 480 level allows 307200 / 10 = 30720 pixels,
    // a 1000 x 600 level 600000 / 30 = 20000. An oversized glyph leaves out and rect untouched,
    // and a status already rejected or absorbed is kept.
    if (height > 100) {
        const int64_t limit = height <= 500 ? area / 10 : area / 30;
        if (ptCounts > limit) {
            if (status > 0) status = StatusByte(kStatusOversized);
            return;
        }
    }
    FreePoints();
    pointsCapacity = 0;
    if (ptCounts > 0) {
        points = static_cast<FloatPoint*>(
            std::malloc(sizeof(FloatPoint) * static_cast<size_t>(ptCounts)));
        if (points == nullptr) {
            LogD("error: glyph points malloc == 0\n");
            return;
        }
        pointsCapacity = ptCounts;
    }
    if (groupIndex > 0 && groups != nullptr && groups[groupIndex - 1] != nullptr &&
        groups[groupIndex - 1]->pixelPlane != plane1)
        LogD("2(info->pixelPlane %d != plane1 %d) error\n", groups[groupIndex - 1]->pixelPlane,
             plane1);
    float minX = 32767, minY = 32767, maxX = -32767, maxY = -32767;
    int visited = 0;
    FloatPoint* const kept = points;
    const int32_t self = groupIndex;
    const int32_t maxSteps = ptCounts;
    int32_t index = firstPoint;
    // Row and column of an index without an integer division per pixel:
    // the estimate is off by at most one row and then corrected.
    const double perRow = 1.0 / width;
    // Pixels were linked row by row, so a chain climbs a glyph row after
    // row: the entries two rows up are fetched while this row is walked.
    const int32_t ahead = 2 * width;
    // The chain is walked at most ptCounts steps: a damaged chain can
    // neither loop nor write past the point array.
    while (index > 0 && index <= area && visited < maxSteps) {
        const int32_t i0 = index - 1;
        // With width 100 and i0 250 this gives row 2, column 50. With width 49 and i0 49 the
        // product falls just below 1, so row 0, column 49 is corrected to row 1, column 0.
        int32_t row = static_cast<int32_t>(i0 * perRow);
        int32_t column = i0 - row * width;
        if (column < 0) {
            --row;
            column += width;
        } else if (column >= width) {
            ++row;
            column -= width;
        }
        // Most links go to the pixel on the left: that index is known before
        // the link is read, so the walk waits on memory only where the chain
        // jumps elsewhere.
        for (;;) {
            GLinkPoints& entry = plane[index - 1];
            // The guard keeps the fetched address inside the plane, and the 1 announces a write,
            // since each entry visited has its glyph index rewritten.
            if (index > ahead) __builtin_prefetch(&entry - ahead, 1);
            entry.gInfoLink_1base = self;
            const float x = static_cast<float>(column);
            const float y = static_cast<float>(row);
            kept[visited++] = FloatPoint{x, y};
            if (x < minX) minX = x;
            if (y < minY) minY = y;
            if (x > maxX) maxX = x;
            if (y > maxY) maxY = y;
            const int32_t next = entry.nextPoint;
            // The test for 0 matters at index 1, where the end marker equals index - 1 and would
            // pass for a left neighbour.
            if (next != index - 1 || next <= 0 || visited >= maxSteps) {
                index = next;
                break;
            }
            --index;
            // The index before column 0 is the last pixel of the row above.
            if (--column < 0) {
                column += width;
                --row;
            }
        }
    }
    // The count now equals the points stored, even if the chain ended early.
    ptCounts = visited;
    ocrChar = 0;
    // Both edges are inclusive, so columns 3 to 7 give a width of 5. With no pixel visited the
    // start values give -32767 - 32767 + 1 = -65533, and the size is set to 0 x 0.
    MyRect box{minX, minY, maxX - minX + 1, maxY - minY + 1};
    if (box.width < 0 || box.height < 0) box.width = box.height = 0;
    out = box;
    rect = box;
}

uint8_t ShapeRejection(int w, int h, int ptCounts) {
    // This test comes first because it also keeps zero out of the divisions below.
    if (w < 2 || h < 2) return kStatusThin;
    if (w <= 5 && h <= 5) return kStatusTiny;
    // Integer division makes the limit coarse: 75 x 2 gives 37 and passes, 76 x 2 gives 38 and is
    // rejected.
    if (w / h > 37 || h / w > 37) return kStatusElongated;
    // A 20 x 30 box with 53 pixels is filled to 0.088 and rejected. Very narrow upright shapes,
    // such as 2 x 40 with a ratio of 0.05, skip the test.
    if (static_cast<double>(w) / h > 0.06 &&
        static_cast<double>(ptCounts) / (static_cast<double>(w) * h) < 0.09)
        return kStatusSparse;
    return 0;
}

// ---- Banks ----

ClusterBanner::~ClusterBanner() { DestroyBank(); }

void ClusterBanner::InitBank(int index, const IntRect& bandRect) {
    DestroyBank();
    bankIndex = index;
    band = bandRect;
    count = 0;
    offset = 0;
    ready = 0;
    pending = 1;
    ptGroups = static_cast<GLinkInfo**>(std::malloc(sizeof(GLinkInfo*) * kFirstBankSlots));
    if (ptGroups == nullptr) {
        LogD("error1:ptGroups malloc == 0,errno %d\n", errno);
        // With capacity 0 and a null array, the first AddGroup0 tries the allocation again, as
        // realloc of null acts like malloc.
        capacity = 0;
    } else {
        capacity = kFirstBankSlots;
    }
}

GLinkInfo* ClusterBanner::GetGLinkInfo() {
    if (cache == nullptr || cache->count >= kGLinkSlabSize) {
        GLinkBufferCache* slab = new (std::nothrow) GLinkBufferCache();
        if (slab == nullptr) {
            LogD("error: glyph slab malloc == 0\n");
            return nullptr;
        }
        slab->next = cache;
        // The tail pointer moves on to each new head, so AppendCache can join chains without
        // walking them.
        slab->last = cache != nullptr ? cache->last : slab;
        cache = slab;
    }
    GLinkInfo* record = &cache->records[cache->count++];
    record->inCache = 1;
    return record;
}

int ClusterBanner::AddGroup0(GLinkInfo* glyph) {
    if (glyph->holdInLists) LogD("gLink->holdInLists\n");
    if (count >= capacity) {
        const size_t slots = static_cast<size_t>(capacity) + kBankGrowth;
        void* grown = std::realloc(ptGroups, sizeof(GLinkInfo*) * slots);
        if (grown == nullptr) {
            LogD("error2:ptGroups malloc == 0, errno %d\n", errno);
            return count;
        }
        // Stored only after the check, because a failed realloc leaves the old array valid and
        // still owned by the bank.
        ptGroups = static_cast<GLinkInfo**>(grown);
        capacity = static_cast<int32_t>(slots);
    }
    glyph->RetainGInfo(nullptr);
    ptGroups[count++] = glyph;
    glyph->holdInLists = 1;
    // Taken after the increment, so the glyph in slot 0 gets index 1 and 0 stays free to mean
    // none.
    glyph->groupIndex = count;
    return count;
}

void ClusterBanner::GrowGroups(unsigned n) {
    if (n >= static_cast<unsigned>(capacity) && n > 0) {
        void* grown = std::realloc(ptGroups, sizeof(GLinkInfo*) * n);
        if (grown == nullptr) {
            LogD("error3:ptGroups malloc == 0,errno %d \n", errno);
            return;
        }
        ptGroups = static_cast<GLinkInfo**>(grown);
        capacity = static_cast<int32_t>(n);
    }
    // New slots stay null until their bank hands its glyphs over.
    for (unsigned i = static_cast<unsigned>(count); i < n; ++i) ptGroups[i] = nullptr;
    // n must not be below the old count, or the glyphs past it would drop off the list unreleased.
    // Banded linking meets this, as its total includes bank 0's own glyphs.
    count = static_cast<int32_t>(n);
}

void ClusterBanner::AppendCache(GLinkBufferCache* chain) {
    if (chain == nullptr) return;
    if (cache == nullptr) {
        cache = chain;
        return;
    }
    // The chain goes behind the current slab, so GetGLinkInfo goes on filling that one. The giving
    // bank has to let go of the chain, or both banks would delete it.
    GLinkBufferCache* tail = cache->last != nullptr ? cache->last : cache;
    tail->next = chain;
    cache->last = chain->last != nullptr ? chain->last : chain;
}

void ClusterBanner::DestroyBank() {
    // Glyphs are released before the slabs go, since listed records may live in them. Slots can be
    // null after GrowGroups.
    for (int i = 0; i < count; ++i) {
        GLinkInfo* glyph = ptGroups[i];
        if (glyph != nullptr && glyph->holdInLists) glyph->ReleaseGInfo(nullptr, 1);
    }
    std::free(ptGroups);
    ptGroups = nullptr;
    // Zeroed so that a second call finds nothing to free: InitBank and the destructor both come
    // through here.
    count = capacity = 0;
    while (cache != nullptr) {
        GLinkBufferCache* older = cache->next;
        delete cache;  // each record's destructor frees its points
        cache = older;
    }
}
