/*
 * Marks the pixels of a bitmap rect as dark or bright by following the gray along its rows and
 * then along its columns. ProcessByColorDelta drives both passes, and each line goes through
 * Parse1LineVH2_good, which finds the peaks and lets the mode choose how the pixels between them
 * are judged. All rows must be done before a column starts, because the column pass builds on the
 * marks and grays that the rows leave. Large rects are split into shares for worker threads, which
 * are joined between the passes. The result is either full cells, which can be painted into a
 * view, or one kind byte per pixel when a compact run needs no view.
 */
#include "segmentation/color_delta.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "foundation/globals.h"
#include "foundation/timer_thread.h"
#include "foundation/worker_threads.h"
#include "platform/log.h"
#include "segmentation/scan_peaks.h"

namespace {

// Buffers of at least 2 MiB are mapped directly, so that huge pages can back them.
constexpr size_t kLargePage = size_t(2) << 20;

bool RectInsideBitmap(const IntRect& rect, const MyBitMapClass& bitmap) {
    if (bitmap.bits == nullptr || rect.width <= 0 || rect.height <= 0) return false;
    if (rect.x < 0 || rect.y < 0) return false;
    // Widened to 64 bits before the addition, so a huge x plus width cannot wrap round and pass.
    if (static_cast<int64_t>(rect.x) + rect.width > bitmap.width) return false;
    if (static_cast<int64_t>(rect.y) + rect.height > bitmap.height) return false;
    // Columns step by whole pixels, so rows must hold whole pixels.
    if (bitmap.rowBytes % 4 != 0) return false;
    // This also refuses a negative row step, since the width is positive by now.
    return static_cast<int64_t>(bitmap.rowBytes) >= static_cast<int64_t>(bitmap.width) * 4;
}

// The sum is formed in double and narrowed once. CellGray4 must keep the same weights and order of
// operations, or the last pixels of a line would differ from the rest. For b 10, g 20, r 30 the
// gray is 1.14 + 11.74 + 8.97 = 21.85.
inline float CellGray(const MyRGB& p) {
    return static_cast<float>(0.114 * p.b + 0.587 * p.g + 0.299 * p.r);
}

// Four lanes in each type: __builtin_convertvector needs equal lane counts, so the double vector
// is twice as many bytes wide.
typedef int32_t Pixel4 __attribute__((vector_size(16)));
typedef double Double4 __attribute__((vector_size(32)));
typedef float Gray4 __attribute__((vector_size(16)));

// CellGray of four pixels: the same double products and sums, lane by lane.
inline Gray4 CellGray4(const MyRGB* p) {
    static_assert(sizeof(MyRGB) == 4, "a pixel is b, g, r, a in one word");
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "b is the word's low byte");
    Pixel4 v;
    // memcpy allows a pixel address that is not aligned to 16 bytes.
    std::memcpy(&v, p, sizeof v);
    // The word 0x001E140A gives b 10, g 20 and r 30. The mask also removes the sign bits that a
    // right shift drags in when the top byte is 128 or more.
    const Double4 b = __builtin_convertvector(v & 255, Double4);
    const Double4 g = __builtin_convertvector((v >> 8) & 255, Double4);
    const Double4 r = __builtin_convertvector((v >> 16) & 255, Double4);  // signed: exact cvtdq2pd
    return __builtin_convertvector(0.114 * b + 0.587 * g + 0.299 * r, Gray4);
}

// Sets the gray of cells[0..n) (one apart) from pixels[0..n).
void FillCellGrays(const MyRGB* pixels, MyPixelDeltaBuffer* cells, int n) {
    // Ten pixels make two groups of four, and the last two go through CellGray. The grays are
    // stored one by one because other fields lie between them in the cells.
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        const Gray4 g = CellGray4(pixels + j);
        cells[j].gray = g[0];
        cells[j + 1].gray = g[1];
        cells[j + 2].gray = g[2];
        cells[j + 3].gray = g[3];
    }
    for (; j < n; ++j) cells[j].gray = CellGray(pixels[j]);
}

// Cells are addressed relative to the rect, the bitmap absolutely: with rect.y at 100, cell row 3
// reads bitmap row 103.
void FillGrayRows(MyDeltaBitsClass& cells, const MyBitMapClass& bitmap, const IntRect& rect,
                  int firstRow, int endRow) {
    for (int i = firstRow; i < endRow; ++i)
        FillCellGrays(bitmap.Row(rect.y + i) + rect.x, &cells.Cell(0, i), rect.width);
}

// Marks are only set here, never cleared, so a cell can collect dark and bright marks from both
// directions.
inline void MarkDark(MyPixelDeltaBuffer& cell, bool horizontal) {
    if (horizontal)
        cell.darkH = 1;
    else
        cell.darkV = 1;
}

inline void MarkBright(MyPixelDeltaBuffer& cell, bool horizontal) {
    if (horizontal)
        cell.brightH = 1;
    else
        cell.brightV = 1;
}

inline void MarkKind(MyPixelDeltaBuffer& cell, bool dark, bool horizontal) {
    if (dark)
        MarkDark(cell, horizontal);
    else
        MarkBright(cell, horizontal);
}

// A uniform or monotone line decides the cell for both directions at once.
void MarkUniformLine(const MarkPt_y* a, const MarkPt_y* b, MyPixelDeltaBuffer* cells,
                     int cellStep, int count) {
    bool allBright = false;
    bool allDark = false;
    // Stays 0 when the ends are neither both bright, both dark nor more than 64 apart. No gray
    // lies below 0, so the whole line then becomes bright, as with ends 100 and 140. Ends 40 and
    // 200 give 120, and a gray of 119 is dark.
    float mid = 0;
    if (a->value > 192 && b->value > 192)
        allBright = true;
    else if (a->value < 64 && b->value < 64)
        allDark = true;
    else if (std::fabs(a->value - b->value) > 64)
        mid = (a->value + b->value) / 2;
    for (int i = 0; i < count; ++i) {
        MyPixelDeltaBuffer& cell = cells[static_cast<intptr_t>(i) * cellStep];
        const bool dark = allDark || (!allBright && cell.gray < mid);
        // Assigned, not or-ed: a row writes the V marks ahead of the column pass, and a column of
        // this kind replaces what the rows left in its cells.
        cell.darkV = cell.darkH = dark ? 1 : 0;
        cell.brightV = cell.brightH = dark ? 0 : 1;
    }
}

// One worker's share of the gray fill.
struct GrayFillRows {
    MyDeltaBitsClass* cells;
    const MyBitMapClass* bitmap;
    IntRect rect;
    int first;
    int end;
    MyThreadID* worker;

    static void proc(void* data) {
        GrayFillRows* share = static_cast<GrayFillRows*>(data);
        FillGrayRows(*share->cells, *share->bitmap, share->rect, share->first, share->end);
    }
};

void FillGrayThreaded(MyDeltaBitsClass& cells, const MyBitMapClass& bitmap, const IntRect& rect) {
    // The last worker takes the remainder: 100 rows over 4 parts give 26 rows each and 3 workers,
    // with ranges 0 to 26, 26 to 52 and 52 to 100.
    const int rowsEach = rect.height / SegmentationParts() + 1;
    const int workers = rect.height / rowsEach;
    std::vector<GrayFillRows> shares(workers);
    for (int i = 0; i < workers; ++i) {
        const int end = i == workers - 1 ? rect.height : (i + 1) * rowsEach;
        shares[i] = GrayFillRows{&cells, &bitmap, rect, i * rowsEach, end, nullptr};
        mthread_create(&shares[i].worker, nullptr, GrayFillRows::proc, &shares[i], ThreadJoined);
    }
    // The shares live on this stack frame, so every worker must end before the return.
    for (GrayFillRows& share : shares) mthread_join(share.worker, nullptr, nullptr);
}

}  // namespace

// Releases cells and kinds and zeroes the size. Pointers are cleared as well, so calling it again
// has no effect.
void MyDeltaBitsClass::Free() {
    DropCells();
    std::free(kinds);
    kinds = nullptr;
    width = height = rowBytes = 0;
}

bool MyDeltaBitsClass::Reset(IntRect rect, MyBitMapClass& bitmap) {
    return Reset(rect, bitmap, true);
}

// Any earlier content goes first, so a failed call leaves an empty buffer of size 0. With
// `fillGray` false the grays stay zero, and the caller must fill them before a line is parsed;
// ParseRows does so row by row.
bool MyDeltaBitsClass::Reset(IntRect rect, MyBitMapClass& bitmap, bool fillGray) {
    Free();
    if (!RectInsideBitmap(rect, bitmap)) return false;
    const size_t count = static_cast<size_t>(rect.width) * static_cast<size_t>(rect.height);
    const size_t bytes = count * sizeof(MyPixelDeltaBuffer);
    if (bytes >= kLargePage) {
        // Columns walk the cells one row apart: on small pages nearly
        // every step of a column is a TLB miss. Fresh mappings are zeroed.
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // A failed mapping is no error yet: `cells` stays null and calloc is tried next.
        if (p != MAP_FAILED) {
#if defined(MADV_HUGEPAGE)
            // Only a hint to the kernel; the mapping works the same if it is refused, so the
            // result is not checked.
            madvise(p, bytes, MADV_HUGEPAGE);
#endif
            cells = static_cast<MyPixelDeltaBuffer*>(p);
            // A non-zero size tells DropCells to use munmap instead of free.
            mappedBytes = bytes;
        }
    }
    // calloc: untouched pages of a large level cost no physical memory.
    if (cells == nullptr)
        cells = static_cast<MyPixelDeltaBuffer*>(std::calloc(count, sizeof(MyPixelDeltaBuffer)));
    if (cells == nullptr) return false;
    width = rect.width;
    height = rect.height;
    rowBytes = static_cast<int>(sizeof(MyPixelDeltaBuffer)) * rect.width;
    if (!fillGray) return true;
    if (SplitSegmentation(&rect))
        FillGrayThreaded(*this, bitmap, rect);
    else
        FillGrayRows(*this, bitmap, rect, 0, height);
    return true;
}

// Replaces the cells by one kind byte per pixel. The kinds are complete before the cells go, so a
// failed allocation returns false with the cells intact. After success the size remains but Cell
// must not be used.
bool MyDeltaBitsClass::Compact() {
    if (cells == nullptr || width <= 0 || height <= 0) return false;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    uint8_t* k = static_cast<uint8_t*>(std::malloc(count));
    if (k == nullptr) return false;
    for (size_t i = 0; i < count; ++i) k[i] = CellKind(cells[i]);
    std::free(kinds);
    kinds = k;
    DropCells();
    return true;
}

// Releases the cells by the way they were obtained and leaves the kinds and the size alone, so a
// compact result outlives them.
void MyDeltaBitsClass::DropCells() {
    if (mappedBytes != 0)
        munmap(cells, mappedBytes);
    else
        std::free(cells);
    cells = nullptr;
    mappedBytes = 0;
}

// The margin a swing allows on one side. The factor drops at 55, so 54 gives 27 while 55 gives
// 24.75. From about 78 up the cap of 35 decides: 100 would give 45 and returns 35. A swing of 0
// gives 0, which the caller tests for.
float CalcThreshold(float swing) {
    const double s = swing;
    const double f = s < 55 ? 0.5 : (s > 128 ? 0.3 : 0.45);
    const double m = s * f;
    return static_cast<float>(m < 35 ? m : 35);
}

// Stores the margins, nature and direction of `cur`. Inside an LED range, a swing below 0.4 of the
// range's reference is also divided anew between `prev` and `cur`, and the two get opposite votes
// for FillPixelBuffColor.
void MarkVHColor(LeadingStyle style, float rangeRef, MarkPt_y* prev, MarkPt_y* cur,
                 float inMargin, float outMargin, BlackOrWhite nature,
                 MarkVorHColorValue horizontal, MarkPt_y* rangeOwner) {
    cur->inMargin = inMargin;
    cur->outMargin = outMargin;
    cur->nature = nature;
    cur->horizontal = horizontal;
    // Without a reference swing or an owner the margins stay as passed and no vote is given.
    if (prev == cur || rangeOwner == nullptr || rangeRef == 0) return;
    const float r = cur->delta / rangeRef;
    if (!(r < 0.4) || (style != kBrightLedRange && style != kDarkLedRange)) return;
    MarkPt_y* lower;
    MarkPt_y* upper;
    if (prev->value > cur->value) {
        // The two margins always add up to the swing here, leaving no undecided gap. With a
        // reference of 100, a swing of 30 and inMargin 15, r is 0.3, cur gets 4.5 and prev gets
        // 25.5.
        const float m = r * inMargin;
        cur->inMargin = m > 1 ? m : 1;
        prev->outMargin = cur->delta - cur->inMargin;
        lower = cur;
        upper = prev;
    } else {
        const float m = r * prev->outMargin;
        prev->outMargin = m > 1 ? m : 1;
        cur->inMargin = cur->delta - prev->outMargin;
        lower = prev;
        upper = cur;
    }
    // In a bright range the lower node votes 1 and the upper one -1; a dark range reverses this. A
    // node shared by two such pairs keeps the vote of the later call.
    lower->vote = style == kBrightLedRange ? 1 : -1;
    upper->vote = style == kBrightLedRange ? -1 : 1;
}

// Walks the peaks of one line once and gives each its margins, nature and, in LED ranges, its
// vote. Small swings are unlinked on the way, so the list can be shorter afterwards. `delta` is
// the swing from the predecessor and has to be renewed whenever a neighbour is removed.
void MarkVHForFillColor_with_delete(TimerThread* job, MarkPt_y* head, MyPixelDeltaBuffer* cells,
                                    int cellStep, int count, float threshold, bool horizontal) {
    if (head == nullptr || head->next == nullptr) return;
    const MarkVorHColorValue hv = horizontal ? kLineIsRow : kLineIsColumn;
    if (head->next->next == nullptr) {
        MarkPt_y* b = head->next;
        head->inMargin = head->outMargin = b->inMargin = b->outMargin = 0;
        head->vote = b->vote = 0;
        // The line is marked as a whole below, and nature 0 makes FillPixelBuffColor skip its only
        // segment.
        head->nature = b->nature = 0;
        MarkUniformLine(head, b, cells, cellStep, count);
        return;
    }

    // The head has no swing leading into it, so both margins start at half of the first swing out
    // of it: values 200 and 120 give 40.
    head->inMargin = head->outMargin = std::fabs(head->value - head->next->value) / 2;
    head->nature = head->value > head->next->value ? kNatureBright : kNatureDark;
    head->horizontal = hv;

    // rangeEnd, owner and style describe the LED range being walked. rangeRef holds the swing of
    // its opening node for one pass and then moves into t, so the reference takes effect one node
    // after the opening.
    MarkPt_y* rangeEnd = nullptr;
    MarkPt_y* owner = nullptr;
    LeadingStyle style = kNoRange;
    float runMax = 0;
    int runMaxPos = 0;
    int rangeRef = 0;
    float t = 0;
    bool reset = false;
    MarkPt_y* prev = head;
    MarkPt_y* cur = head->next;
    for (;;) {
        // Done at the start of the next pass, so the node that closes a range is still handled in
        // that range's style.
        if (reset) {
            t = 0;
            rangeEnd = owner = nullptr;
            style = kNoRange;
        }
        if (rangeRef != 0) t = static_cast<float>(rangeRef);
        if (cur->rangeEnd != nullptr && cur->rangeBig == 0) {
            // A range that ends with the list gets reference 0. The swing is cut to an integer, so
            // 62.7 becomes 62.
            rangeRef = cur->rangeEnd->next != nullptr ? static_cast<int>(cur->delta) : 0;
            style = cur->brightLed ? kBrightLedRange : kDarkLedRange;
            runMax = 0;
            reset = false;
            rangeEnd = cur->rangeEnd;
            owner = cur;
        } else {
            reset = cur == rangeEnd;
            rangeRef = 0;
        }
        const float u = cur->delta;
        MarkPt_y* next = cur->next;
        if (next == nullptr) break;
        if (u > runMax) {
            runMax = u;
            runMaxPos = cur->pos;
        } else if (runMax > 0) {
            // The maximum fades with the distance from where it stood. With 100 at position 50, a
            // successor at 60 leaves 90 and the next one, at 65, takes off another 15 and leaves
            // 75.
            runMax -= next->pos - runMaxPos;
        }
        // A swing far below the recent maximum is noise: drop two nodes.
        if (0.12 * runMax > next->delta && next->next != nullptr && next->next->next != nullptr) {
            // With a recent maximum of 200, swings under 24 get here. Two nodes leave together, so
            // alternating highs and lows go on alternating. The look-ahead over three successors
            // ensures that `cur` and `next` both exist afterwards.
            MarkPt_y* next2 = next->next;
            if (next->delta > next2->delta) {
                cur->next = next2->next;  // next and next2 leave the list
                next2->next = nullptr;
                next = cur->next;
                // The swing now spans the removed pair, so it is measured again from the remaining
                // neighbour.
                next->delta = std::fabs(cur->value - next->value);
            } else {
                // Unlinking frees nothing: the nodes belong to the pool, which is cleared after
                // the line.
                prev->next = next2;  // cur and next leave the list
                next->next = nullptr;
                next2->delta = std::fabs(prev->value - next2->value);
                cur = next2;
                next = next2->next;
            }
            // The range pointers may name a node that has just left the list, so the next pass
            // drops them.
            reset = true;
        }
        // eIn is the margin allowed by the swing into `cur`, eOut the one allowed by the swing out
        // of it.
        const float eIn = CalcThreshold(u);
        float eOut = CalcThreshold(std::fabs(next->value - cur->value));
        const float g = next->delta;
        float mIn;
        if (eIn <= 0) {
            mIn = eOut;
        } else if (std::fabs(u - g) >= 40 && g / (t != 0 ? t : u) < 0.4) {
            // A weak swing follows a much stronger one. With u 120, g 30 and no range, eIn is 35
            // and eOut is 15; mIn becomes 35, and as 35 exceeds g, eOut becomes g - 1 = 29, nearly
            // the whole weak swing.
            const float x = eIn > eOut ? eIn : eOut;
            if (eIn < eOut) {
                // For example t 200, u 20 and g 70 give eIn 10 and eOut 31.5. Unless the swing
                // before was larger, h falls below 0 and is set to 1, so prev keeps a margin of 1
                // and cur takes the other 19.
                if (prev->delta > cur->delta) {
                    mIn = cur->delta - prev->outMargin;
                } else {
                    float h = cur->delta - x;
                    if (h < 0) h = 1;
                    prev->outMargin = h;
                    mIn = cur->delta - h;
                }
            } else {
                mIn = eIn;
            }
            if (eOut < eIn) eOut = g - x >= 0 ? x : g - 1;
        } else {
            // After a swing at least 40 larger, cur takes what prev left over: a swing of 60 with
            // prev->outMargin at 35 gives 25. Otherwise the plain margin stands.
            mIn = prev->delta - cur->delta >= 40 ? cur->delta - prev->outMargin : eIn;
        }
        const BlackOrWhite nature = cur->value > next->value ? kNatureBright : kNatureDark;
        MarkVHColor(style, t, prev, cur, mIn, eOut, nature, hv, owner);
        // `next` was read after any unlinking, so the walk continues on the shortened list.
        prev = cur;
        cur = next;
    }
    if (cur->pos != 0) {
        const float half = std::fabs(prev->value - cur->value) / 2;
        // The last node has no swing out, so it gets half of the swing into it, but at least the
        // line's threshold: a swing of 80 with threshold 15 gives 40.
        cur->inMargin = cur->outMargin = threshold > half ? threshold : half;
        cur->nature = prev->value > cur->value ? kNatureDark : kNatureBright;
        cur->horizontal = hv;
    }
}

// Turns the margins and votes of a list into marks for one direction. Each segment runs from a
// node up to, but not including, its successor, and w adds up the segment lengths to find the
// first cell.
void FillPixelBuffColor(TimerThread* job, MarkPt_y* head, MyPixelDeltaBuffer* cells,
                        int cellStep, bool horizontal) {
    intptr_t w = 0;  // cell index of the segment's first pixel
    for (const MarkPt_y* x = head; x != nullptr && x->next != nullptr; x = x->next) {
        const MarkPt_y* n = x->next;
        // The two-node case leaves nature 0 after marking its whole line, so there is nothing to
        // add.
        if (x->nature == 0) continue;
        const int count = n->pos - x->pos;
        const bool xDark = n->value > x->value;
        MyPixelDeltaBuffer* cell = cells + w * cellStep;
        // Opposite votes come from MarkVHColor and replace the gray tests for this segment.
        const bool led = x->vote != 0 && n->vote != 0 && (x->vote < 0) != (n->vote < 0);
        if (led) {
            // A negative vote spreads the kind of x over the segment; a positive one leaves x its
            // first pixel and gives the others the kind of n. In a bright range this keeps the
            // segments bright except for the low nodes' own pixels, and a dark range mirrors it.
            if (x->vote < 0) {
                for (int i = 0; i < count; ++i) MarkKind(cell[i * cellStep], xDark, horizontal);
            } else {
                MarkKind(cell[0], xDark, horizontal);
                for (int i = 1; i < count; ++i) MarkKind(cell[i * cellStep], !xDark, horizontal);
            }
        } else {
            float darkLimit;
            float brightLimit;
            // Grays between the two limits stay unmarked. A dark x of 50 with outMargin 20 and an
            // n of 150 with inMargin 35 make grays below 70 dark and those from 115 up bright.
            if (x->nature == kNatureDark) {
                darkLimit = x->value + x->outMargin;
                brightLimit = n->value - n->inMargin;
            } else {
                darkLimit = n->value + n->inMargin;
                brightLimit = x->value - x->outMargin;
            }
            // Without branches: on a noisy line the tests are coin flips.
            // Marks are 0 or 1, so or-ing a test sets exactly what marking would.
            const size_t darkAt = horizontal ? offsetof(MyPixelDeltaBuffer, darkH)
                                             : offsetof(MyPixelDeltaBuffer, darkV);
            const size_t brightAt = horizontal ? offsetof(MyPixelDeltaBuffer, brightH)
                                               : offsetof(MyPixelDeltaBuffer, brightV);
            for (int i = 0; i < count; ++i) {
                MyPixelDeltaBuffer& c = cell[static_cast<intptr_t>(i) * cellStep];
                uint8_t* bytes = reinterpret_cast<uint8_t*>(&c);
                const float g = c.gray;
                // Grays under 15 are dark and those above 240 bright whatever the margins say.
                // Where the limits overlap, dark wins, because bright is tested only for cells
                // that are not dark.
                const bool dark = (g < darkLimit) | (g < 15);
                const bool bright = (!dark) & ((g >= brightLimit) | (g > 240));
                bytes[darkAt] |= static_cast<uint8_t>(dark);
                bytes[brightAt] |= static_cast<uint8_t>(bright);
            }
        }
        w += count;
    }
}

// The judgement of mode 1: stores each gray's distance to the bright and the dark peak of its
// segment, and marks the nearer side if it is less than 30 away. Between 200 and 100, a gray of
// 185 is 15 from bright and is marked bright, while 150 is 50 from both and gets no mark.
void NewFillColor(const MarkPt_y* a, const MarkPt_y* b, MyPixelDeltaBuffer* cells, int cellStep,
                  bool horizontal) {
    // The head of a list never gets a peak type; it is a maximum when it
    // lies above its successor.
    const bool aIsMax = a->peakType == 1 || (a->peakType == 0 && a->value > b->value);
    const int n = b->pos - a->pos;
    MyPixelDeltaBuffer* cell = cells + static_cast<intptr_t>(a->pos) * cellStep;
    for (int i = 0; i < n; ++i) {
        MyPixelDeltaBuffer& c = cell[static_cast<intptr_t>(i) * cellStep];
        const float dA = std::fabs(c.gray - a->value);
        const float dB = std::fabs(c.gray - b->value);
        const float toBright = aIsMax ? dA : dB;
        const float toDark = aIsMax ? dB : dA;
        // Only the fields of this direction are written, so a cell ends with the row's and the
        // column's distances side by side.
        if (horizontal) {
            c.toDarkH = toDark;
            c.toBrightH = toBright;
        } else {
            c.toDarkV = toDark;
            c.toBrightV = toBright;
        }
        // A tie goes to the bright side.
        if (toBright > toDark) {
            if (toDark < 30) MarkDark(c, horizontal);
        } else if (toBright < 30) {
            MarkBright(c, horizontal);
        }
    }
}

// Parses one line whose cells already hold their grays. Mode 0 smooths the peaks, sets the margins
// and fills by them; mode 1 fills by distance; any other mode leaves no marks. The nodes live in
// `pool`: with keepList set the caller receives the list and must clear the pool itself, otherwise
// it is cleared here and null is returned.
MarkPt_y* Parse1LineVH2_good(TimerThread* job, MarkPtPool& pool, const MyRGB* pixels,
                             int pixelStep, MyPixelDeltaBuffer* cells, int cellStep, int count,
                             float threshold, bool horizontal, char keepList, int mode) {
    int nodeCount = 0;
    MarkPt_y* head =
        FindPeaks_good(pool, pixels, pixelStep, cells, cellStep, count, threshold, &nodeCount);
    if (head != nullptr) {
        if (mode == 0) {
            head = DoSmoothsOld(pixels, pixelStep, count, head, nodeCount);
            MarkVHForFillColor_with_delete(job, head, cells, cellStep, count, threshold,
                                           horizontal);
            FillPixelBuffColor(job, head, cells, cellStep, horizontal);
        } else if (mode == 1) {
            for (const MarkPt_y* a = head; a->next != nullptr; a = a->next)
                NewFillColor(a, a->next, cells, cellStep, horizontal);
        }
    }
    if (keepList) return head;
    // Clearing after each line lets the next one use the pool again.
    pool.Clear();
    return nullptr;
}

namespace {

// Paints bright cells white, dark ones black and unmarked ones green. Cells marked both ways are
// red, except in mode 1, where Arbitrator decides between white and black. If the view cannot be
// allocated, the marks are unaffected and only the picture is missing.
void PaintView(const MyDeltaBitsClass& cells, MyBitMapClass& view, int mode) {
    if (!view.AllocateOwned(cells.width, cells.height)) {
        LogD("ProcessByColorDelta: no memory for the view %dx%d", cells.width, cells.height);
        return;
    }
    for (int y = 0; y < cells.height; ++y) {
        MyRGB* out = view.Row(y);
        for (int x = 0; x < cells.width; ++x) {
            const MyPixelDeltaBuffer& c = cells.Cell(x, y);
            const bool dark = c.darkH || c.darkV;
            const bool bright = c.brightH || c.brightV;
            // Starts as opaque black, so a cell that is only dark needs no branch of its own.
            MyRGB p{0, 0, 0, 255};
            if (dark && bright) {
                if (mode == 1) {
                    const uint8_t v = c.Arbitrator() == 1 ? 255 : 0;
                    p.b = p.g = p.r = v;
                } else {
                    p.r = 255;
                }
            } else if (bright) {
                p.b = p.g = p.r = 255;
            } else if (!dark) {
                p.g = 255;
            }
            out[x] = p;
        }
    }
}

// Columns are marked a band at a time in a transposed copy: walking a column
// in place touches one cache line (and often one page) per pixel.
constexpr int kColumnBand = 32;
// How far ahead of the current row the copies fetch. The last 16 rows fetch nothing, since the
// address would lie past the end.
constexpr int kPrefetchRows = 16;

// What the row pass of mode 1 leaves in a cell besides its marks.
struct RowDistances {
    // Copies of toDarkH and toBrightH, needed because a kinds run rebuilds its cells for the
    // column pass.
    float toDark;
    float toBright;
};

// Line buffers of one thread, kept across bands.
struct LineScratch {
    // Each thread has a scratch of its own, so none of this is locked. The buffers only grow, and
    // their content is void between uses.
    MarkPtPool pool;
    std::vector<MyRGB> pixels;
    std::vector<MyPixelDeltaBuffer> cells;
    std::vector<uint8_t> marks;           // a band's marks, then its kinds, column-major
    std::vector<RowDistances> distances;  // a band's row distances, column-major
};

// Marks rows first to end - 1. A row touches only its own cells, so shares of rows can run side by
// side.
void ParseRows(TimerThread* job, LineScratch& scratch, MyBitMapClass& bitmap,
               const IntRect& rect, MyDeltaBitsClass& cells, float threshold, int mode,
               int first, int end) {
    for (int i = first; i < end; ++i) {
        // A row reads only its own gray: filled here, while the row is in cache.
        FillGrayRows(cells, bitmap, rect, i, i + 1);
        Parse1LineVH2_good(job, scratch.pool, bitmap.Row(rect.y + i) + rect.x, 1,
                           &cells.Cell(0, i), 1, rect.width, threshold, true, 0, mode);
    }
}

// Marks columns first to end - 1, up to 32 at a time: a band is copied so that each column lies
// contiguously, parsed, and copied back. The row pass must be complete, since the cells are copied
// with their grays and row marks.
void ParseColumns(TimerThread* job, LineScratch& scratch, MyBitMapClass& bitmap,
                  const IntRect& rect, MyDeltaBitsClass& cells, float threshold, int mode,
                  int first, int end) {
    const int h = rect.height;
    const size_t bandCells = static_cast<size_t>(kColumnBand) * h;
    // Cells and pixels grow together here, so one size check covers both.
    if (scratch.cells.size() < bandCells) {
        scratch.cells.resize(bandCells);
        scratch.pixels.resize(bandCells);
    }
    for (int band = first; band < end; band += kColumnBand) {
        // The last band can be narrower; the stride in the scratch stays h either way.
        const int n = std::min(kColumnBand, end - band);
        for (int y = 0; y < h; ++y) {
            const MyRGB* pixelRow = bitmap.Row(rect.y + y) + rect.x + band;
            const MyPixelDeltaBuffer* cellRow = &cells.Cell(band, y);
            // Rows lie far apart: fetch a few rows ahead, or every row waits.
            if (y + kPrefetchRows < h) {
                const MyPixelDeltaBuffer* later = &cells.Cell(band, y + kPrefetchRows);
                const char* ahead = reinterpret_cast<const char*>(later);
                for (int b = 0; b < n * static_cast<int>(sizeof(MyPixelDeltaBuffer)); b += 64)
                    __builtin_prefetch(ahead + b);
                __builtin_prefetch(bitmap.Row(rect.y + y + kPrefetchRows) + rect.x + band);
            }
            for (int k = 0; k < n; ++k) {
                // Column k starts at k * h: with h at 480, row 10 of column 2 is entry 970.
                scratch.pixels[static_cast<size_t>(k) * h + y] = pixelRow[k];
                scratch.cells[static_cast<size_t>(k) * h + y] = cellRow[k];
            }
        }
        for (int k = 0; k < n; ++k) {
            Parse1LineVH2_good(job, scratch.pool, &scratch.pixels[static_cast<size_t>(k) * h], 1,
                               &scratch.cells[static_cast<size_t>(k) * h], 1, h, threshold, false,
                               0, mode);
        }
        for (int y = 0; y < h; ++y) {
            MyPixelDeltaBuffer* cellRow = &cells.Cell(band, y);
            if (y + kPrefetchRows < h) {
                const MyPixelDeltaBuffer* later = &cells.Cell(band, y + kPrefetchRows);
                const char* ahead = reinterpret_cast<const char*>(later);
                // The second argument announces a write, as these rows are about to be
                // overwritten.
                for (int b = 0; b < n * static_cast<int>(sizeof(MyPixelDeltaBuffer)); b += 64)
                    __builtin_prefetch(ahead + b, 1);
            }
            for (int k = 0; k < n; ++k) cellRow[k] = scratch.cells[static_cast<size_t>(k) * h + y];
            // Kinds exist only in a compact run. This is the last write to the cell, so its kind
            // is final.
            if (cells.kinds != nullptr) {
                uint8_t* kindRow = cells.kinds + static_cast<size_t>(y) * cells.width + band;
                for (int k = 0; k < n; ++k) kindRow[k] = CellKind(cellRow[k]);
            }
        }
    }
}

// A run for linking only needs the kinds, so it never makes the cells: the
// row pass leaves each cell's four marks in its kinds byte (and in mode 1
// the row distances aside), the column pass rebuilds every cell of its band
// from those, its pixel and its gray, and ends the byte as the cell's kind.
constexpr uint8_t kDarkVBit = 1;
constexpr uint8_t kDarkHBit = 2;
constexpr uint8_t kBrightVBit = 4;
constexpr uint8_t kBrightHBit = 8;

uint8_t PackMarks(const MyPixelDeltaBuffer& c) {
    // Marks are 0 or 1: all four are gathered from one load.
    static_assert(offsetof(MyPixelDeltaBuffer, darkV) == 0 &&
                      offsetof(MyPixelDeltaBuffer, darkH) == 1 &&
                      offsetof(MyPixelDeltaBuffer, brightV) == 2 &&
                      offsetof(MyPixelDeltaBuffer, brightH) == 3,
                  "the marks are the first four bytes");
    // With darkH and brightV set the byte is 2 | 4 = 6. UnpackCell reverses this.
    uint8_t b[4];
    std::memcpy(b, &c, sizeof b);
    return static_cast<uint8_t>(b[0] * kDarkVBit | b[1] * kDarkHBit | b[2] * kBrightVBit |
                                b[3] * kBrightHBit);
}

// Makes `c` a fresh cell with the marks of `marks` (PackMarks); its gray
// is left to FillCellGrays. Written field by field: a cell built aside and
// copied whole stalls on reading back its narrow stores.
void UnpackCell(uint8_t marks, MyPixelDeltaBuffer& c) {
    c.darkV = (marks & kDarkVBit) != 0;
    c.darkH = (marks & kDarkHBit) != 0;
    c.brightV = (marks & kBrightVBit) != 0;
    c.brightH = (marks & kBrightHBit) != 0;
    // The line buffer is used again for each column, so the distances of the one before must go.
    c.toDarkV = c.toBrightV = c.toDarkH = c.toBrightH = 0;
}

// Row pass of a kinds run: a single line of cells serves all rows, and only the packed marks and,
// in mode 1, the row distances outlast a row.
void ParseRowsToKinds(TimerThread* job, LineScratch& scratch, const MyBitMapClass& bitmap,
                      const IntRect& rect, uint8_t* kinds, RowDistances* distances,
                      float threshold, int mode, int first, int end) {
    const int w = rect.width;
    if (scratch.cells.size() < static_cast<size_t>(w)) scratch.cells.resize(w);
    MyPixelDeltaBuffer* line = scratch.cells.data();
    for (int i = first; i < end; ++i) {
        const MyRGB* pixel = bitmap.Row(rect.y + i) + rect.x;
        // Parsing mostly adds marks, so those of the row before have to be cleared first.
        for (int j = 0; j < w; ++j) line[j] = MyPixelDeltaBuffer{};
        FillCellGrays(pixel, line, w);
        Parse1LineVH2_good(job, scratch.pool, pixel, 1, line, 1, w, threshold, true, 0, mode);
        uint8_t* kindRow = kinds + static_cast<size_t>(i) * w;
        for (int j = 0; j < w; ++j) kindRow[j] = PackMarks(line[j]);
        if (distances != nullptr) {
            RowDistances* d = distances + static_cast<size_t>(i) * w;
            for (int j = 0; j < w; ++j) d[j] = RowDistances{line[j].toDarkH, line[j].toBrightH};
        }
    }
}

// Column pass of a kinds run. On entry the bytes of `kinds` hold packed marks, on return the
// cells' final kinds, so it must run exactly once after the row pass. Shares write only the bytes
// of their own columns.
void ParseColumnsToKinds(TimerThread* job, LineScratch& scratch, const MyBitMapClass& bitmap,
                         const IntRect& rect, uint8_t* kinds, const RowDistances* distances,
                         float threshold, int mode, int first, int end) {
    const int h = rect.height;
    const size_t w = static_cast<size_t>(rect.width);
    const size_t bandCells = static_cast<size_t>(kColumnBand) * h;
    // The band is copied aside as pixels and marks only; each column's cells
    // are made just before it is parsed, so they are still in cache while
    // it is parsed and while its kinds are read off.
    if (scratch.cells.size() < static_cast<size_t>(h)) scratch.cells.resize(h);
    if (scratch.pixels.size() < bandCells) scratch.pixels.resize(bandCells);
    if (scratch.marks.size() < bandCells) scratch.marks.resize(bandCells);
    if (distances != nullptr && scratch.distances.size() < bandCells)
        scratch.distances.resize(bandCells);
    MyPixelDeltaBuffer* line = scratch.cells.data();
    for (int band = first; band < end; band += kColumnBand) {
        const int n = std::min(kColumnBand, end - band);
        for (int y = 0; y < h; ++y) {
            const MyRGB* pixelRow = bitmap.Row(rect.y + y) + rect.x + band;
            const uint8_t* kindRow = kinds + y * w + band;
            if (y + kPrefetchRows < h) {
                const char* ahead =
                    reinterpret_cast<const char*>(bitmap.Row(rect.y + y + kPrefetchRows) + rect.x + band);
                for (int b = 0; b < n * static_cast<int>(sizeof(MyRGB)); b += 64)
                    __builtin_prefetch(ahead + b);
                // A band is at most 32 bytes of kinds, so a single fetch is issued for it, unlike
                // the wider pixels and distances.
                __builtin_prefetch(kindRow + kPrefetchRows * w);
                if (distances != nullptr) {
                    const char* later = reinterpret_cast<const char*>(
                        distances + (y + kPrefetchRows) * w + band);
                    for (int b = 0; b < n * static_cast<int>(sizeof(RowDistances)); b += 64)
                        __builtin_prefetch(later + b);
                }
            }
            for (int k = 0; k < n; ++k) {
                const size_t at = static_cast<size_t>(k) * h + y;
                scratch.pixels[at] = pixelRow[k];
                scratch.marks[at] = kindRow[k];
            }
            if (distances != nullptr) {
                const RowDistances* d = distances + y * w + band;
                for (int k = 0; k < n; ++k) scratch.distances[static_cast<size_t>(k) * h + y] = d[k];
            }
        }
        for (int k = 0; k < n; ++k) {
            const MyRGB* pixel = &scratch.pixels[static_cast<size_t>(k) * h];
            uint8_t* marks = &scratch.marks[static_cast<size_t>(k) * h];
            // UnpackCell zeroes the distances, so the row's values can be put back only after it.
            for (int y = 0; y < h; ++y) UnpackCell(marks[y], line[y]);
            FillCellGrays(pixel, line, h);
            if (distances != nullptr) {
                const RowDistances* d = &scratch.distances[static_cast<size_t>(k) * h];
                for (int y = 0; y < h; ++y) {
                    line[y].toDarkH = d[y].toDark;
                    line[y].toBrightH = d[y].toBright;
                }
            }
            Parse1LineVH2_good(job, scratch.pool, pixel, 1, line, 1, h, threshold, false, 0, mode);
            // The kinds overwrite the column's marks, which are no longer needed, and save another
            // buffer.
            for (int y = 0; y < h; ++y) marks[y] = CellKind(line[y]);
        }
        for (int y = 0; y < h; ++y) {
            uint8_t* kindRow = kinds + y * w + band;
            for (int k = 0; k < n; ++k) kindRow[k] = scratch.marks[static_cast<size_t>(k) * h + y];
        }
    }
}

// Marking input shared by every worker of one level. With `marks` set the
// run is for the kinds only (cells is then not used).
struct ColorDistanceJob {
    // The pointers are borrowed: bitmap, cells and buffers must outlive the workers, which
    // RunLineShares ensures by joining them.
    MyBitMapClass* bitmap;
    IntRect rect;
    MyDeltaBitsClass* cells;
    float threshold;
    int mode;
    uint8_t* marks = nullptr;
    RowDistances* distances = nullptr;
};

}  // namespace

// One worker's share: rows [first, end) or columns [first, end).
struct ProcessColorDistanceThread {
    // Shared by all shares of a pass and only read by them.
    const ColorDistanceJob* lines;
    bool rows;
    int first;
    int end;
    MyThreadID* worker;
    TimerThread* parent;

    static void proc(void* data) {
        const ProcessColorDistanceThread* share = static_cast<ProcessColorDistanceThread*>(data);
        const ColorDistanceJob& l = *share->lines;
        // Job context and scratch belong to this worker alone, so peak pools and line buffers are
        // never shared.
        WorkerJobContext context(share->parent);
        LineScratch scratch;
        if (l.marks != nullptr && share->rows)
            ParseRowsToKinds(context.get(), scratch, *l.bitmap, l.rect, l.marks, l.distances,
                             l.threshold, l.mode, share->first, share->end);
        else if (l.marks != nullptr)
            ParseColumnsToKinds(context.get(), scratch, *l.bitmap, l.rect, l.marks, l.distances,
                                l.threshold, l.mode, share->first, share->end);
        else if (share->rows)
            ParseRows(context.get(), scratch, *l.bitmap, l.rect, *l.cells, l.threshold, l.mode,
                      share->first, share->end);
        else
            ParseColumns(context.get(), scratch, *l.bitmap, l.rect, *l.cells, l.threshold,
                         l.mode, share->first, share->end);
    }
};

namespace {

// Splits `total` lines into contiguous shares over pooled workers and waits
// for all of them.
void RunLineShares(TimerThread* job, const ColorDistanceJob& lines, bool rows, int total) {
    // With 480 rows and 4 parts, k is 3 and the chunk 121, giving four shares, the last with 117
    // rows. For 640 columns the chunk of 161 is rounded up to 192, and the last share has 64.
    const int k = total / (total / SegmentationParts() + 1);
    int chunk = total / (k + 1) + 1;
    // Whole bands per worker keep the column copies full.
    if (!rows) chunk = (chunk + kColumnBand - 1) / kColumnBand * kColumnBand;
    std::vector<ProcessColorDistanceThread> shares;
    shares.reserve(k + 1);
    for (int first = 0; first < total; first += chunk)
        shares.push_back(ProcessColorDistanceThread{&lines, rows, first,
                                                    std::min(first + chunk, total), nullptr, job});
    // Threads start only once the vector is complete, since each one receives the address of its
    // element.
    for (ProcessColorDistanceThread& share : shares)
        mthread_create(&share.worker, nullptr, ProcessColorDistanceThread::proc, &share,
                       ThreadJoined);
    // Waiting here is what keeps rows and columns apart: the caller starts the next pass only
    // after this returns.
    for (ProcessColorDistanceThread& share : shares) mthread_join(share.worker, nullptr, nullptr);
}

// The kinds of `rect` without cells (see PackMarks). False, with `cells`
// untouched, when the rect is unusable or memory is short.
bool MarkKindsOnly(TimerThread* job, MyBitMapClass& bitmap, const IntRect& rect,
                   MyDeltaBitsClass& cells, float threshold, int mode) {
    if (!RectInsideBitmap(rect, bitmap)) return false;
    const size_t count = static_cast<size_t>(rect.width) * static_cast<size_t>(rect.height);
    // Left uninitialised, because the row pass writes every byte before the column pass reads it.
    uint8_t* kinds = static_cast<uint8_t*>(std::malloc(count));
    if (kinds == nullptr) return false;
    std::unique_ptr<RowDistances[]> distances;
    if (mode == 1) {
        // The nothrow form turns a lack of memory into a false return, and the caller then falls
        // back to full cells.
        distances.reset(new (std::nothrow) RowDistances[count]);
        if (distances == nullptr) {
            std::free(kinds);
            return false;
        }
    }
    // Old content goes only after all allocations have succeeded. From here `cells` owns the
    // kinds, and its own cell array stays null.
    cells.Free();
    cells.kinds = kinds;
    cells.width = rect.width;
    cells.height = rect.height;
    cells.rowBytes = static_cast<int>(sizeof(MyPixelDeltaBuffer)) * rect.width;
    if (SplitSegmentation(&rect)) {
        ColorDistanceJob lines{&bitmap, rect, &cells, threshold, mode};
        lines.marks = kinds;
        lines.distances = distances.get();
        RunLineShares(job, lines, true, rect.height);
        RunLineShares(job, lines, false, rect.width);
    } else {
        // One scratch serves both passes; the column pass enlarges the buffers that the rows left
        // too small.
        LineScratch scratch;
        ParseRowsToKinds(job, scratch, bitmap, rect, kinds, distances.get(), threshold, mode, 0,
                         rect.height);
        ParseColumnsToKinds(job, scratch, bitmap, rect, kinds, distances.get(), threshold, mode,
                            0, rect.width);
    }
    return true;
}

}  // namespace

// Runs without compacting, so the cells remain available to the caller.
void ProcessByColorDelta(TimerThread* job, MyBitMapClass& bitmap, IntRect rect,
                         MyDeltaBitsClass& cells, MyBitMapClass* view, float threshold, int mode) {
    ProcessByColorDelta(job, bitmap, rect, cells, view, threshold, mode, false);
}

// Fills `cells` for the rect, with full cells or, when `compact` is set and no view is asked for,
// with kinds only. If memory for the kinds is short, the full cells stay, so a compact caller has
// to check which of the two it received.
void ProcessByColorDelta(TimerThread* job, MyBitMapClass& bitmap, IntRect rect,
                         MyDeltaBitsClass& cells, MyBitMapClass* view, float threshold, int mode,
                         bool compact) {
    // A threshold of 0 asks for the default: the global setting, or 15 if that is 0 too.
    if (threshold == 0) threshold = myGrayDeltaThreshold;
    if (threshold == 0) threshold = 15;
    // A view is painted from cells, so the shortcut is taken only without one. If it fails, the
    // run goes on with full cells.
    if (compact && view == nullptr && MarkKindsOnly(job, bitmap, rect, cells, threshold, mode))
        return;
    // The row pass fills the gray of each row before it reads it; columns
    // start after every row is done.
    if (!cells.Reset(rect, bitmap, false)) {
        // Reset has already released the old content, so the caller is left with an empty buffer.
        LogD("ProcessByColorDelta: rect %d,%d %dx%d not in bitmap %dx%d", rect.x, rect.y,
             rect.width, rect.height, bitmap.width, bitmap.height);
        return;
    }
    // The column pass writes each cell for the last time: it fills the kinds
    // as it goes (without memory for them the cells stay).
    if (compact && view == nullptr)
        cells.kinds = static_cast<uint8_t*>(
            std::malloc(static_cast<size_t>(rect.width) * static_cast<size_t>(rect.height)));

    if (SplitSegmentation(&rect)) {
        // The uniform-line rule of a row writes the V marks of its cells, so
        // every row is done before any column starts.
        const ColorDistanceJob lines{&bitmap, rect, &cells, threshold, mode};
        RunLineShares(job, lines, true, rect.height);
        RunLineShares(job, lines, false, rect.width);
    } else {
        LineScratch scratch;
        ParseRows(job, scratch, bitmap, rect, cells, threshold, mode, 0, rect.height);
        ParseColumns(job, scratch, bitmap, rect, cells, threshold, mode, 0, rect.width);
    }

    if (view != nullptr) PaintView(cells, *view, mode);
    // Kinds exist here only in a compact run without a view, so no cells that a view needs are
    // dropped.
    if (cells.kinds != nullptr) cells.DropCells();
}
