// Search for characters segmentation missed in a found plate: the falling
// shadow segments the plate band again by its column profile; the character
// frame keeps the glyphs and reads clips where a character should stand.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "completion/completion.h"
#include "foundation/bitmap.h"
#include "interface/paths.h"
#include "platesearch/find_vorl.h"
#include "platesearch/group_sorting.h"
#include "platform/log.h"
#include "segmentation/glink_info.h"
#include "segmentation/group_sums.h"

namespace {

// Pixels between a run's centre and the plate's middle line. A run at 8 or more is dropped, so
// with the line at 20 a centre at 27.5 stays and one at 28 goes.
constexpr float kMiddleLineReach = 8;
// Serves as two limits in pixels: the height below which a run counts as short, and the centre
// distance below which two short runs merge.
constexpr float kShortRun = 10;
// Used in two places: a glyph must score above it to stay in the falling shadow's group, and a new
// reading that wins by length must have a mean above it.
constexpr float kMinScore = 0.3f;
// A member that scores below this is read a second time from its own box by FindBetween.
constexpr float kWeakScore = 0.5f;
// End flags are bits, so one value can carry both ends: 2 | 1 = 3 means a "1" was refused at each
// end, and the search beyond the ends is then skipped.
constexpr int kEndFlagFirst = 2;
constexpr int kEndFlagLast = 1;

// Walks the next links instead of trusting lastGroup, so it also works while a chain is being
// relinked. A null head gives null.
GroupSorting* LastOf(GroupSorting* head) {
    while (head != nullptr && head->next != nullptr) head = head->next;
    return head;
}

int CountOf(const GroupSorting* head) { return head != nullptr ? head->CountSorting() : 0; }

// The score's value is a sum and valid its divisor; a reading with no valid scores gives 0 instead
// of dividing by zero.
float MeanOf(const AlphaBetaLPR& r) {
    return r.score.valid != 0 ? r.score.value / static_cast<float>(r.score.valid) : 0;
}

bool ReadsOne(char c) { return c == '1' || c == 'I'; }

// The falling shadow's column pass, kept per thread so that each plate
// reuses the memory of the one before.
struct ColumnPass {
    std::vector<FloatPoint> letters;  // letter pixels, column by column
    // Holds one entry more than there are columns: column x owns letters[starts[x]] up to, but not
    // including, letters[starts[x + 1]]. Entries of letters beyond the last start are leftovers
    // and mean nothing.
    std::vector<int> starts;          // where each column begins in letters
};

// The reference stays good for the life of the thread, but the next pass on that thread overwrites
// what it refers to.
ColumnPass& ColumnScratch() {
    thread_local ColumnPass pass;
    return pass;
}

// The letter-colour test of the clips, kept per thread: every clip of a
// plate is tested against the same colour.
const ColorFitter& LetterFitter(const MyRGB& letter, double tolerance) {
    // One fitter is cached and replaced when the colour or tolerance changes, so a returned
    // reference must not be kept across a call with another key. Alpha is not part of the key.
    thread_local std::unique_ptr<ColorFitter> fitter;
    thread_local MyRGB key{0, 0, 0, 0};
    thread_local double keyTolerance = 0;
    // The null test covers the first call, when a black letter with tolerance 0 would otherwise
    // match the initial key and dereference an empty pointer.
    if (fitter == nullptr || key.b != letter.b || key.g != letter.g || key.r != letter.r ||
        keyTolerance != tolerance) {
        fitter = std::make_unique<ColorFitter>(letter, tolerance);
        key = letter;
        keyTolerance = tolerance;
    }
    return *fitter;
}

// The casts cut fractions towards zero, so the integer box can lie up to a pixel off the glyph's
// own rectangle.
IntRect BoxOf(const GLinkInfo* g) {
    return IntRect{static_cast<int>(g->rect.x), static_cast<int>(g->rect.y),
                   static_cast<int>(g->rect.width), static_cast<int>(g->rect.height)};
}

// The letter colour for the frame test: members rebuilt from plate pixels
// were never sampled and carry none, so the candidate's mean stands in.
MyRGB LetterOf(const GroupSorting* m, MyRGB fallback) {
    const MyRGB c = m->letterColor;
    // All four channels must be zero to count as no colour: opaque black has alpha 255 and is kept
    // as a real letter colour.
    return (c.b | c.g | c.r | c.a) != 0 ? c : fallback;
}

// Glyphs from the runs of consecutive non-empty columns, left to right:
// `fill(glyph, begin, end)` gives a glyph the points of columns [begin, end).
// Runs off the middle line go; short runs close together merge; the first
// short run is the dash when two to four characters stand before it.
template <typename NonEmpty, typename Fill>
GroupSorting* GroupsOfColumnRuns(TimerThread* job, int count, float midY, int* dashFound,
                                 NonEmpty nonEmpty, Fill fill) {
    // head and k are the first and last kept runs. Dropped runs leave k alone, so the next short
    // run is still compared with the last one that was kept.
    GroupSorting* head = nullptr;
    GroupSorting* k = nullptr;
    int kept = 0;
    bool dash = false;
    int x = 0;
    while (x < count) {
        if (!nonEmpty(x)) {
            ++x;
            continue;
        }
        // The run is half open: if columns 4, 5 and 6 are filled, begin is 4 and x stops at 7,
        // which is what fill expects.
        const int begin = x;
        while (x < count && nonEmpty(x)) ++x;
        GLinkInfo* g = new GLinkInfo();
        fill(g, begin, x);
        MyRect box;
        g->Reset1ClipRect(job, box);
        // The centre is read after Reset1ClipRect because the points were filled in just before.
        // At this stage no blob holds the glyph, so it is released directly; the later exits
        // delete the blob instead.
        if (std::fabs(g->center.y - midY) >= kMiddleLineReach) {
            g->ReleaseGInfo(nullptr, 0);
            continue;
        }
        GroupSorting* run = NewBlobOf(g);
        // This comes before the dash test so that the pieces of a broken dash join into one.
        // Tested afterwards, a second piece would be counted as a character of its own.
        if (k != nullptr && k->catchedInfo->rect.height < kShortRun && g->rect.height < kShortRun &&
            D2Distance(k->catchedInfo->center.x - g->center.x,
                       k->catchedInfo->center.y - g->center.y) < kShortRun) {
            k->MergePoints(run);
            delete run;
            continue;
        }
        if (!dash && g->rect.height < kShortRun) {
            // kept counts the runs accepted so far. With 3 before it a short run becomes the dash;
            // with 1 or 5 it is dropped and the search for a dash goes on. Once the dash is set,
            // later short runs pass as ordinary runs.
            if (kept < 2 || kept > 4) {
                delete run;
                continue;
            }
            g->ocrChar = '-';
            // The dash gets a full score without being read, since its shape and place decided it.
            g->ocrScore.value = 1.0f;
            g->ocrScore.valid = 1;
            dash = true;
            if (dashFound != nullptr) *dashFound = 1;
        }
        if (head == nullptr)
            head = run;
        else
            k->next = run;
        k = run;
        ++kept;
    }
    // Only the head carries the tail pointer, so code that changes the head or the tail has to
    // move it.
    if (head != nullptr) head->lastGroup = k;
    return head;
}

}  // namespace

// Tells a real "1" from a vertical bar such as a frame edge: it averages the pixels two rows above
// and two rows below the box and refuses the glyph when that mean is still letter-coloured. For a
// box at y 10 with height 20 these are rows 8 and 32. Any other character, or no glyph at all,
// passes.
bool GroupSorting::CheckValid1BothEnd(MyBitMapClass& plate, MyRGB letter) {
    const GLinkInfo* g = catchedInfo;
    if (g == nullptr) return true;
    const int x = static_cast<int>(g->rect.x), y = static_cast<int>(g->rect.y);
    const int w = static_cast<int>(g->rect.width), h = static_cast<int>(g->rect.height);
    // With y below 2 there is no row two above the box, so the glyph passes untested.
    if (g->ocrChar != '1' || y < 2) return true;
    double b = 0, gr = 0, r = 0;
    int n = 0;
    // Columns and rows outside the plate add nothing, and n counts the pixels really read, so a
    // box that hangs over the edge still gets a true mean.
    auto addRow = [&](int row) {
        if (row < 0 || row >= plate.height) return;
        for (int c = x; c < x + w; ++c) {
            if (c < 0 || c >= plate.width) continue;
            const MyRGB p = plate.Pixel(c, row);
            b += p.b;
            gr += p.g;
            r += p.r;
            ++n;
        }
    };
    addRow(y - 2);
    if (y + h + 2 >= plate.height)
        LogD("overflow\n");
    else
        addRow(y + h + 2);
    const MyRGB mean = n > 0 ? MyRGB{static_cast<uint8_t>(b / n), static_cast<uint8_t>(gr / n),
                                     static_cast<uint8_t>(r / n), 255}
                             : MyRGB{0, 0, 0, 255};
    // True means the strip beyond the ends differs from the letter colour, so the stroke stops
    // where the glyph does.
    return !ColorFits(mean, letter, 45);
}

// Builds the chain from per-column sums instead of pixel lists; the rules for runs, merging and
// the dash are those of GroupsOfColumnRuns. Columns must hold count entries. Null or empty input
// gives null with the dash flag cleared. The caller owns the chain.
GroupSorting* LPCandidates::ConvertGroupSumsToGroupSorting(TimerThread* job, GroupSums* columns,
                                                           int count, float midY, int* dashFound,
                                                           int) {
    if (dashFound != nullptr) *dashFound = 0;
    if (columns == nullptr || count < 1) return nullptr;
    return GroupsOfColumnRuns(
        job, count, midY, dashFound, [&](int x) { return columns[x].count > 0; },
        [&](GLinkInfo* g, int begin, int end) {
            for (int x = begin; x < end; ++x) g->MergePoints_bySums(columns[x]);
        });
}

// Takes over the whole blob chain: each blob is either moved to the result or deleted, so the
// caller must not use its pointer again. Small blobs become dashes, the rest go through OCR, and
// weak or misshapen glyphs drop out. Null comes back when nothing is left or when more than one
// dash was found.
GroupSorting* LPCandidates::RecognitionByFallingCatched(TimerThread* job, MyBitMapClass& plate,
                                                        GroupSorting* blobs, MyRGB letter,
                                                        int* dashFound, int debugIndex,
                                                        int* endFlags) {
    if (blobs == nullptr) {
        if (debugIndex) LogD("分節記號 dash count %d\n", 0);
        if (dashFound != nullptr) *dashFound = 1;
        return nullptr;
    }
    GroupSorting* result = nullptr;
    GroupSorting* tail = nullptr;
    int dashes = 0, valid = 0;
    bool first = true;
    while (blobs != nullptr) {
        // The blob is cut out of its chain before any test, because deleting a blob takes along
        // whatever still hangs on its next link.
        GroupSorting* b = blobs;
        blobs = b->next;
        b->next = nullptr;
        b->lastGroup = nullptr;
        // First and last refer to the incoming chain, not to the survivors: if the first blob is
        // dropped, the second does not become an end. isLast depends on blobs having moved on
        // already.
        const bool isFirst = first, isLast = blobs == nullptr;
        first = false;
        GLinkInfo* g = b->catchedInfo;
        if (g == nullptr) {
            delete b;
            continue;
        }
        // Both sides must be under 7: a 6 x 5 blob is taken as a dash, while a 6 x 7 one goes to
        // OCR.
        if (g->rect.width < 7 && g->rect.height < 7) {
            g->ocrChar = '-';
            g->ocrScore.value = 1.0f;
            g->ocrScore.valid = 1;
            ++dashes;
        } else {
            g->DoOCRSingleChar(job, font_learnedPattern, 1, 0);
            // Written as a negated comparison so that a score that is not a number is refused too,
            // as is a score of exactly 0.3.
            if (g->ocrChar == 0 || !(g->ocrScore.value > kMinScore)) {
                delete b;
                continue;
            }
            if (ReadsOne(g->ocrChar)) {
                // A "1" or "I" must be at least 5 wide yet slim: 7 x 20 gives 0.35 and stays, 8 x
                // 20 gives 0.4 and goes.
                if (g->rect.width < 5 || g->rect.width / g->rect.height > 0.36f) {
                    delete b;
                    continue;
                }
                if (g->ocrChar == '1' && (isFirst || isLast) &&
                    !b->CheckValid1BothEnd(plate, letter)) {
                    // The flags tell the caller that the plate seems to end here, so FindBothEnd
                    // does not look for a character on that side. A sole blob is first and last at
                    // once and sets both bits.
                    if (endFlags != nullptr) *endFlags |= (isFirst ? kEndFlagFirst : 0) |
                                                          (isLast ? kEndFlagLast : 0);
                    delete b;
                    continue;
                }
            }
        }
        if (result == nullptr)
            result = b;
        else
            tail->next = b;
        tail = b;
        ++valid;
        if (debugIndex)
            LogD("RecognitionByFallingCatched validCount %d, theChar %c,score %.4f\n", valid,
                 g->ocrChar, g->ocrScore.value);
    }
    if (debugIndex) LogD("分節記號 dash count %d\n", dashes);
    // Two or more dashes make the split unreliable, so the whole group is given up. The dash flag
    // keeps the value it had on entry.
    if (dashes > 1) {
        if (debugIndex) LogD("太多分節記號 dash error\n");
        delete result;
        return nullptr;
    }
    if (dashFound != nullptr) *dashFound = 1;
    if (result != nullptr) {
        // The chain gets its tail pointer before Insert1FakeDash works on it.
        result->lastGroup = tail;
        if (dashes == 0) Insert1FakeDash(result);
    }
    return result;
}

// Reads one character from a rectangle of the plate. Pixels are split into letter and background
// by colour, the background must match the plate's, and the letter pixels go through OCR and a
// check of size and position against the clip. The result is a new blob the caller owns, or null.
GroupSorting* LPCandidates::FindCharInClip(TimerThread* job, MyBitMapClass& plate, IntRect clip,
                                           int) {
    // A clip may stick out by up to 3 pixels on the left. It is then shifted, not trimmed: x -2
    // with width 12 covers columns 0 to 11.
    if (plate.bits == nullptr || clip.x < -3) return nullptr;
    if (clip.x < 0) clip.x = 0;
    if (clip.y < 0) clip.y = 0;
    int cutColumns = 0;
    // The right side is trimmed instead, and more than 3 lost columns refuse the clip. On a plate
    // 100 wide, x 91 with width 12 loses 3 and is read with width 9; x 92 loses 4 and is refused.
    if (clip.x + clip.width > plate.width) {
        cutColumns = clip.x + clip.width - plate.width;
        clip.width = plate.width - clip.x;
    }
    if (clip.y + clip.height > plate.height) clip.height = plate.height - clip.y;
    if (clip.height <= 0 || clip.width <= 0 || cutColumns > 3) return nullptr;

    const ColorFitter& fits = LetterFitter(letterColorMean, 30);
    std::vector<FloatPoint> letters;
    letters.reserve(static_cast<size_t>(clip.width) * static_cast<size_t>(clip.height));
    double b = 0, g = 0, r = 0;
    int background = 0;
    for (int y = clip.y; y < clip.y + clip.height; ++y)
        for (int x = clip.x; x < clip.x + clip.width; ++x) {
            const MyRGB p = plate.Pixel(x, y);
            if (fits.Fits(p)) {
                letters.push_back(FloatPoint{static_cast<float>(x), static_cast<float>(y)});
            } else {
                b += p.b;
                g += p.g;
                r += p.r;
                ++background;
            }
        }
    const MyRGB base = background > 0
                           ? MyRGB{static_cast<uint8_t>(b / background), static_cast<uint8_t>(g / background),
                                   static_cast<uint8_t>(r / background), 255}
                           : MyRGB{0, 0, 0, 255};
    // The mean of the remaining pixels has to match the plate's base colour, which turns away
    // clips lying on a border or beside the plate before the costly OCR.
    if (letters.empty() || !ColorFits(base, baseColorMean, 30)) return nullptr;

    GLinkInfo* glyph = new GLinkInfo();
    glyph->points = static_cast<FloatPoint*>(std::malloc(sizeof(FloatPoint) * letters.size()));
    if (glyph->points == nullptr) {
        delete glyph;
        return nullptr;
    }
    std::memcpy(glyph->points, letters.data(), sizeof(FloatPoint) * letters.size());
    // Count and capacity are equal because the array was allocated for exactly these points.
    glyph->ptCounts = glyph->pointsCapacity = static_cast<int32_t>(letters.size());
    MyRect box;
    glyph->Reset1ClipRect(job, box);
    glyph->DoOCRSingleChar(job, font_learnedPattern, 1, 0);

    const double boxArea = static_cast<double>(box.width) * box.height;
    const double clipArea = static_cast<double>(clip.width) * clip.height;
    const double big = std::max(boxArea, clipArea);
    // Smaller area over larger, so 1 means equal size whichever is bigger. A 9 x 18 box in a 10 x
    // 20 clip gives 162 / 200 = 0.81; a 4 x 20 box gives 0.4.
    const double fill = big > 0 ? std::min(boxArea, clipArea) / big : 0;
    const double dist = D2Distance(box.x + 0.5 * box.width - (clip.x + clip.width / 2),
                                   box.y + 0.5 * box.height - (clip.y + clip.height / 2));
    const char c = glyph->ocrChar;
    // A glyph that fills the clip is accepted unless it reads as "1" or "I", which should be
    // narrow. One that fills 0.7 or less must have its centre within 3 of the clip's, so a slim
    // "1" in the middle passes and a sliver of a neighbour at the side does not.
    const bool accept = c != 0 && ((fill > 0.7 && !ReadsOne(c)) || (fill <= 0.7 && dist <= 3));
    if (!accept) {
        glyph->ReleaseGInfo(nullptr, 0);
        return nullptr;
    }
    return NewBlobOf(glyph);
}

// Tries one character beyond each end of the group and returns how many were added, 0 to 2. Both
// callers run GetAverageCharWidth first, since the clips are built from the reading's average
// width and pitch, and again afterwards because the members have changed.
int LPCandidates::FindBothEnd(TimerThread* job, MyBitMapClass& plate, unsigned int*, IntRect,
                              int endFlags) {
    if (memberResult == nullptr || reading.MiniAuto()) return 0;
    const float w = reading.averageCharWidth;
    const int pitch = static_cast<int>(reading.charPitch);
    // ArrangeFormat works on a copy so that the reading's own format stays as it is; the forced
    // terminator keeps strlen inside the array.
    char pattern[sizeof reading.format];
    std::memcpy(pattern, reading.format, sizeof pattern);
    pattern[sizeof pattern - 1] = 0;
    AlphaBetaLPR::ArrangeFormat(pattern, reading.textSize);
    const size_t len = std::strlen(pattern);
    // A pattern with a full block at an end has no room there. "AAA-0000" is closed on both sides:
    // its start bars the left search and its end the right one. A leading "0000" bars both.
    const bool startsAAA = len >= 3 && std::strncmp(pattern, "AAA", 3) == 0;
    const bool endsAAA = len >= 3 && std::strcmp(pattern + len - 3, "AAA") == 0;
    const bool starts0000 = len >= 4 && std::strncmp(pattern, "0000", 4) == 0;
    const bool ends0000 = len >= 4 && std::strcmp(pattern + len - 4, "0000") == 0;
    const MyRGB letter = LetterOf(memberResult, letterColorMean);

    // The clip of a character one step beside `g`: a "1" is narrower than
    // the character that may stand there.
    auto clipBeside = [&](const GLinkInfo* g, bool left) {
        IntRect box = BoxOf(g);
        int width = box.width;
        // The narrow box is widened to the average width around its centre. With average width 12,
        // pitch 14 and a "1" at x 50 of width 4, x becomes 46: the left clip starts at 32 and the
        // right one at 59.
        if (ReadsOne(g->ocrChar)) {
            width = static_cast<int>(w);
            box.x -= static_cast<int>((w - static_cast<float>(box.width)) / 2);
        }
        const int x = left ? box.x - pitch : box.x + width + 1;
        return IntRect{x, box.y, width, box.height};
    };
    int added = 0;
    if (!(endFlags & kEndFlagFirst) && !startsAAA && !starts0000 &&
        memberResult->catchedInfo != nullptr && CountOf(memberResult) < kMaxCompletedMembers) {
        GroupSorting* found = FindCharInClip(job, plate, clipBeside(memberResult->catchedInfo, true), 0);
        if (found != nullptr && found->CheckValid1BothEnd(plate, letter)) {
            // The new head must take over the tail pointer, and the old head gives its own up, as
            // it is now an inner member.
            found->lastGroup = LastOf(memberResult);
            memberResult->lastGroup = nullptr;
            found->next = memberResult;
            memberResult = found;
            ++added;
        } else {
            delete found;
        }
    }
    // Looked up after the left side is done, because memberResult may by now point to a new head.
    GroupSorting* last = LastOf(memberResult);
    if (!(endFlags & kEndFlagLast) && !starts0000 && !ends0000 && !endsAAA &&
        last->catchedInfo != nullptr && CountOf(memberResult) < kMaxCompletedMembers) {
        GroupSorting* found = FindCharInClip(job, plate, clipBeside(last->catchedInfo, false), 0);
        if (found != nullptr && found->CheckValid1BothEnd(plate, letter)) {
            last->next = found;
            memberResult->lastGroup = found;
            ++added;
        } else {
            delete found;
        }
    }
    return added;
}

// Walks neighbouring pairs A and B, with Z the member before A, and searches a clip in three
// cases: A is unread, A is weak, or the gap to B is wide enough for a missing character. The last
// member serves only as B. Returns how many clips gave a character.
int LPCandidates::FindBetween(TimerThread* job, MyBitMapClass& plate, IntRect) {
    GroupSorting* head = memberResult;
    if (head == nullptr || head->catchedInfo == nullptr || head->next == nullptr) return 0;
    const int w = static_cast<int>(reading.averageCharWidth);
    const int pitch = static_cast<int>(reading.charPitch);
    // Largest normal distance between neighbouring centres. An average width of 12 gives 19, so
    // centres 20 apart count as a gap.
    const int limit = static_cast<int>(static_cast<float>(w) * 1.6f);
    int found = 0;
    GroupSorting* z = nullptr;
    GroupSorting* a = head;
    while (a != nullptr && a->next != nullptr && a->next->catchedInfo != nullptr) {
        GroupSorting* b = a->next;
        auto advance = [&] {
            z = a;
            a = b;
        };
        if (a->catchedInfo == nullptr || a->newInfo == nullptr) {
            advance();
            continue;
        }
        const int xA = static_cast<int>(a->catchedInfo->center.x);
        bool insert = false;
        IntRect clip;
        if (a->newInfo->ocrChar == 0) {
            // An unread A has no box to rely on, so its place is worked out from a neighbour: one
            // pitch right of Z or, at the head, one pitch left of B.
            if (z != nullptr && z->catchedInfo != nullptr) {
                clip = BoxOf(z->catchedInfo);
                clip.x += pitch;
            } else {
                clip = BoxOf(b->catchedInfo);
                clip.x -= pitch;
            }
        } else if (a->newInfo->ocrScore.value < kWeakScore && a->newInfo != a->catchedInfo) {
            // Reading again makes sense only when newInfo is a separate object from the caught
            // glyph; members where the two are the same are left alone.
            clip = BoxOf(a->catchedInfo);
        } else if (static_cast<int>(b->catchedInfo->center.x) - xA > limit &&
                   CountOf(head) < kMaxCompletedMembers) {
            insert = true;
            // In ASCII "-" lies just below ".", so a dash or an unread B (0) fails this test. Its
            // box would not have a character's size, so the clip is taken from A instead.
            if (b->catchedInfo->ocrChar >= '.') {
                clip = BoxOf(b->catchedInfo);
                clip.x -= pitch;
            } else {
                clip = BoxOf(a->catchedInfo);
                clip.x += pitch;
            }
        } else {
            advance();
            continue;
        }
        // Widens about the centre: x 40 with width 5 and an average of 12 becomes x 37 with width
        // 12.
        if (clip.width < w) {
            clip.x -= (w - clip.width) / 2;
            clip.width = w;
        }
        GroupSorting* m = FindCharInClip(job, plate, clip, 0);
        if (m != nullptr && insert) {
            m->next = b;
            a->next = m;
            ++found;
            // The clip is not searched again: the walk goes on behind B.
            z = m;
            a = b;
            continue;
        }
        if (m != nullptr) {
            // The second reading replaces A only when it scores higher; otherwise A stays and the
            // new blob is just deleted.
            if (m->newInfo->ocrScore.value > a->newInfo->ocrScore.value) {
                // operator= drops its target's chain: A keeps its place and
                // its tail only when they are taken out first.
                GroupSorting* after = a->next;
                GroupSorting* last = a->lastGroup;
                a->next = nullptr;
                *a = *m;
                a->next = after;
                a->lastGroup = last;
            }
            delete m;
            ++found;
        }
        advance();
    }
    head->lastGroup = LastOf(head);
    return found;
}

// Builds a second group from the plate's pixels and swaps it in only if it reads better. Letter
// pixels are gathered by column, cut into runs, split where too wide, recognised and extended at
// the ends. True means memberResult and reading are the new ones. On false the old group stays,
// though the recapture at the start may already have changed it.
bool LPCandidates::FindLeakChars_by_falling_shadow(TimerThread* job, MyBitMapClass& plate,
                                                   unsigned int* classBuffer, IntRect rect,
                                                   int* dashFound, int debugIndex) {
    if (memberResult == nullptr || plate.bits == nullptr || plate.width <= 0) return false;
    if (classBuffer != nullptr) {
        // Only the members' glyphs matter here: no loose blob is made.
        ReCapture(*this, plate, rect, classBuffer, 0, nullptr, nullptr, nullptr, false);
        if (memberResult->catchedInfo != nullptr) {
            const GLinkInfo* prev = nullptr;
            bool overlap = false;
            for (GroupSorting* m = memberResult; m != nullptr; m = m->next) {
                if (m->catchedInfo == nullptr) continue;
                // Glyphs need at least 2 pixels between them: after one at x 10 with width 12 the
                // next must start at 24, and a start at 23 counts as overlap.
                if (prev != nullptr && m->catchedInfo->rect.x < prev->rect.x + prev->rect.width + 2)
                    overlap = true;
                prev = m->catchedInfo;
            }
            if (overlap) ArrangNarrowRatio(job, plate);
        }
    }
    // Saved now because the reading is rebuilt further down; the mark is set again if the new
    // group wins.
    const uint8_t redundant = reading.giveUp;

    // The tolerance is three eighths of the grey contrast, so it follows the plate: greys of 200
    // and 40 give 60.
    const float t = std::fabs(GreyOf(letterColorMean) - GreyOf(baseColorMean)) * 0.375f;
    // The letter pixels column by column, in the order the columns are
    // merged: each run of columns is one stretch of `letters`.
    const int top = std::max(0, rect.y), bottom = std::min(plate.height, rect.y + rect.height);
    std::vector<FloatPoint>& letters = ColumnScratch().letters;
    std::vector<int>& starts = ColumnScratch().starts;
    // The extra entry closes the last column, so that every column's end can be read as the next
    // one's start.
    starts.resize(static_cast<size_t>(plate.width) + 1);
    // Every pixel is written and kept only when it fits, which needs no
    // branch; the scratch only grows, so it is not cleared each time.
    const size_t band = bottom > top ? static_cast<size_t>(bottom - top) : 0;
    if (letters.size() < band * static_cast<size_t>(plate.width))
        letters.resize(band * static_cast<size_t>(plate.width));
    // Taken after the resize, which may move the storage. kept cannot exceed the number of pixels
    // visited, so the write stays inside band * width.
    FloatPoint* const out = letters.data();
    int kept = 0;
    const ColorFitter letter(letterColorMean, t);
    for (int x = 0; x < plate.width; ++x) {
        starts[static_cast<size_t>(x)] = kept;
        for (int y = top; y < bottom; ++y) {
            out[kept] = FloatPoint{static_cast<float>(x), static_cast<float>(y)};
            kept += letter.Fits(plate.Pixel(x, y)) ? 1 : 0;
        }
    }
    starts[static_cast<size_t>(plate.width)] = kept;

    if (dashFound != nullptr) *dashFound = 0;
    GroupSorting* blobs = GroupsOfColumnRuns(
        job, plate.width, static_cast<float>(plate.height / 2), dashFound,
        [&](int x) { return starts[static_cast<size_t>(x) + 1] > starts[static_cast<size_t>(x)]; },
        [&](GLinkInfo* g, int begin, int end) {
            // With starts 0, 0, 3, 5, 5 the filled columns are 1 and 2; the run [1, 3) starts at
            // point 0 and has 5 points. n is above zero because a run has at least one filled
            // column.
            const int from = starts[static_cast<size_t>(begin)];
            const int n = starts[static_cast<size_t>(end)] - from;
            g->points = static_cast<FloatPoint*>(std::malloc(sizeof(FloatPoint) * static_cast<size_t>(n)));
            if (g->points == nullptr) {
                LogD("error: glyph points malloc == 0\n");
                return;
            }
            std::memcpy(g->points, letters.data() + from, sizeof(FloatPoint) * static_cast<size_t>(n));
            g->ptCounts = g->pointsCapacity = n;
        });
    if (blobs == nullptr) return false;
    // Has to be taken before GetAverageCharWidth and FindBothEnd work on the reading; the exits
    // after recognition restore it from here.
    const AlphaBetaLPR before = reading;
    blobs = LPSplitFatChars(blobs, 0);
    if (blobs == nullptr) return false;
    int endFlags = 0;
    GroupSorting* fresh = RecognitionByFallingCatched(job, plate, blobs, letterColorMean, dashFound,
                                                      debugIndex, &endFlags);
    if (fresh == nullptr) {
        reading = before;
        return false;
    }
    const int n = reading.GetAverageCharWidth(fresh);
    if (n <= 1) {
        // The old group stays, so its reading does too.
        delete fresh;
        reading = before;
        return false;
    }
    // The old group is kept aside, not deleted, until the comparison is decided, since FindBothEnd
    // and RebuildReading work on memberResult.
    GroupSorting* old = memberResult;
    memberResult = fresh;
    // Skipped when the group already has more than 7 members by this count or when both ends were
    // marked as closed.
    if (n <= 7 && endFlags != (kEndFlagFirst | kEndFlagLast)) {
        FindBothEnd(job, plate, classBuffer, rect, endFlags);
        reading.GetAverageCharWidth(memberResult);
    }
    GroupSorting* last1 = LastOf(memberResult);
    if (memberResult->lastGroup != last1) LogD("(this->memberResult->lastGroup != last1) error\n");
    RebuildReading(*this, '?');
    const float mean = MeanOf(reading);
    // A longer text can win with a lower mean: 7 characters at 0.6 beat 6 at 0.8, but at 0.3 or
    // less they do not. The text must also pass AlphaBetaNumericOK.
    const bool better = mean > MeanOf(before) || (mean > kMinScore && reading.textSize > before.textSize);
    if (better && reading.AlphaBetaNumericOK(kEnglishNeeded)) {
        if (redundant) reading.giveUp = 1;
        delete old;
        return true;
    }
    reading = before;
    // FindBothEnd may have put a new head in front: the whole chain goes.
    delete memberResult;
    memberResult = old;
    return false;
}

// Keeps the existing group and repairs it in place: first the dash, then the ends, then the gaps.
// The ends and gaps are searched only when allCatched is set and the reading has not given up.
// Returns the number of changes counted.
int LPCandidates::FindLeakChars_by_char_frame(TimerThread* job, MyBitMapClass& plate,
                                              unsigned int* classBuffer, IntRect rect,
                                              int debugIndex) {
    (void)debugIndex;
    if (classBuffer == nullptr || memberResult == nullptr) return 0;
    char allCatched = 0;
    GroupSorting* dashes = FindConcatenateDash(plate, rect, classBuffer, 0, &allCatched);
    if (reading.giveUp) {
        // The dashes have not been handed to InsertDashToGroups on this path, so they are freed
        // here.
        delete dashes;
        return 0;
    }
    int changes = 0;
    const bool some = dashes != nullptr;
    if (some && InsertDashToGroups(job, dashes, rect) > 0) {
        char text[kMaxCompletedMembers + 4] = {0};
        int i = 0;
        for (GroupSorting* m = memberResult; m != nullptr; m = m->next, ++i) {
            const char ch = m->newInfo != nullptr ? m->newInfo->ocrChar : 0;
            // An unread member is written as "%" so that each character keeps the position of its
            // member. The array is zeroed and longer than the limit, which leaves the text
            // terminated.
            if (i < kMaxCompletedMembers) text[i] = ch != 0 ? ch : '%';
        }
        // The cast selects assignment from a C string. This sets the text at once, which is why
        // the dash adds nothing to changes.
        reading = static_cast<const char*>(text);
    } else if (allCatched && (some || !reading.MiniAuto())) {
        Insert1FakeDash(memberResult);
        ++changes;
    }
    if (allCatched && !reading.giveUp) {
        const int n = reading.GetAverageCharWidth(memberResult);
        if (n != 0) {
            int ends = 0;
            if (n <= 7) {
                ends = FindBothEnd(job, plate, classBuffer, rect, 0);
                // Characters added at the ends alter the averages that FindBetween uses for its
                // gap limit and clips, so they are computed again first.
                reading.GetAverageCharWidth(memberResult);
            }
            if (!reading.giveUp) changes += ends + FindBetween(job, plate, rect);
        }
    }
    if (changes > 0) RebuildReading(*this, '?');
    return changes;
}
