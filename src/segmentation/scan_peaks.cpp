/*
 * Reduces the gray values along one scan line to a linked list of extremes and then cleans that
 * list up. FindPeaks_good builds the list with hysteresis from nodes owned by a MarkPtPool, so
 * nothing here frees a node; removal only unlinks it. DoSmoothsOld takes the list, flattens lone
 * sharp extremes, smooths once in each direction and then marks ranges of dense oscillation on
 * their opening nodes. These steps share the delta field, the distance to the preceding node,
 * which is rebuilt before the marking because values, links and list direction have changed by
 * then. Nodes are dropped in even numbers, so that high and low extremes keep alternating.
 */
#include "segmentation/scan_peaks.h"

#include <algorithm>
#include <cmath>

#include "foundation/globals.h"
#include "segmentation/color_delta.h"

// Reached when the current block is full or no block exists yet. With 1024 nodes per block, the
// 1025th node becomes entry 0 of the second block. After Clear() the later blocks are still there
// and are reused before a new one is made. Growing the vector moves only the owning pointers, so
// nodes already handed out keep their addresses.
MarkPt_y* MarkPtPool::NewSlow(float value, int32_t pos) {
    if (block < blocks.size() && used == kBlockNodes) {
        ++block;
        used = 0;
    }
    if (block == blocks.size()) {
        blocks.emplace_back(new MarkPt_y[kBlockNodes]);
        used = 0;
    }
    MarkPt_y* node = &blocks[block][used++];
    // A block's nodes start uninitialised or hold data of an earlier line, so Init has to set
    // every field.
    node->Init(value, pos);
    return node;
}

int CountPeaks(const MarkPt_y* head) {
    int n = 0;
    for (const MarkPt_y* p = head; p != nullptr; p = p->next) ++n;
    return n;
}

namespace {

// The extreme and the node that follows it take opposite peak types.
void SetPeakTypes(MarkPt_y* extreme, MarkPt_y* after) {
    if (after->value > extreme->value) {
        extreme->peakType = 2;
        after->peakType = 1;
    } else {
        extreme->peakType = 1;
        after->peakType = 2;
    }
}

// Integer gray of a pixel, as the glint test reads its neighbours.
int PixelGrayByte(const MyRGB* pixels, int pixelStep, int index) {
    const MyRGB& p = pixels[static_cast<intptr_t>(index) * pixelStep];
    return static_cast<int>(PixelGrayDouble(p)) % 256;
}

// True when a pixel two steps away from the peak is within 47 levels of it,
// i.e. the peak is wider than a glint.
bool PeakIsWide(const MyRGB* pixels, int pixelStep, int count, const MarkPt_y* peak) {
    if (peak->pos >= 3 &&
        std::fabs(PixelGrayByte(pixels, pixelStep, peak->pos - 2) - peak->value) < 47)
        return true;
    if (peak->pos + 2 < count &&
        std::fabs(PixelGrayByte(pixels, pixelStep, peak->pos + 2) - peak->value) < 47)
        return true;
    return false;
}

// Recomputes delta of up to `n` nodes after `from`, each against its predecessor.
void RecomputeDeltas(MarkPt_y* from, int n) {
    MarkPt_y* prev = from;
    for (MarkPt_y* p = from->next; p != nullptr && n > 0; p = p->next, --n) {
        p->delta = std::fabs(p->value - prev->value);
        prev = p;
    }
}

// Needs a non-null head. Besides the deltas it drops old range marks, which may point to nodes
// that have since been unlinked.
void ResetDeltas(MarkPt_y* head) {
    head->delta = 0;
    head->inMargin = 0;
    head->rangeEnd = nullptr;
    for (MarkPt_y* p = head; p->next != nullptr; p = p->next) {
        p->next->delta = std::fabs(p->next->value - p->value);
        p->next->rangeEnd = nullptr;
    }
}

MarkPt_y* ReverseList(MarkPt_y* head) {
    MarkPt_y* prev = nullptr;
    while (head != nullptr) {
        MarkPt_y* next = head->next;
        head->next = prev;
        prev = head;
        head = next;
    }
    return prev;
}

}  // namespace

// The anchor is the last settled peak and the extreme is the end of the current run, which still
// moves. With threshold 10 and grays 100, 105, 130, 128, 140, 125, the step to 130 starts a rising
// run, 128 is ignored, 140 extends it, and 125 lies 15 below and reverses it. The list becomes 100
// at 0, 140 at 4 and 125 at 5.
MarkPt_y* FindPeaks_good(MarkPtPool& pool, const MyRGB* pixels, int pixelStep,
                         const MyPixelDeltaBuffer* cells, int cellStep, int count,
                         float threshold, int* nodeCount) {
    *nodeCount = 0;
    if (count < 1) return nullptr;
    const float first = cells[0].gray;
    MarkPt_y* anchor = pool.New(first, 0);
    MarkPt_y* extreme = pool.New(first, 0);
    MarkPt_y* head = nullptr;
    MarkPt_y* tail = nullptr;
    auto append = [&](MarkPt_y* node) {
        node->next = nullptr;
        if (tail == nullptr)
            head = node;
        else
            tail->next = node;
        tail = node;
    };
    int reversals = 0;
    // The extreme moves on almost every pixel; it is kept in locals and
    // written to its node (as a fresh node: no peak type) only when needed.
    float anchorValue = first;
    int anchorPos = 0;
    float e = first;
    int ePos = 0;
    bool moved = false;
    auto reverse = [&](float v, int i) {
        // The node must receive the local values before SetPeakTypes reads it below. It is not
        // linked yet, so Init clearing its next pointer loses nothing.
        if (moved) extreme->Init(e, ePos);
        append(anchor);
        MarkPt_y* node = pool.New(v, i);
        SetPeakTypes(extreme, node);
        anchor = extreme;
        anchorValue = e;
        anchorPos = ePos;
        extreme = node;
        e = v;
        ePos = i;
        moved = false;
        ++reversals;
    };
    auto gray = [cells, cellStep](int i) {
        return cells[static_cast<intptr_t>(i) * cellStep].gray;
    };
    if (threshold >= 0) {
        // Once the first step beyond the threshold has set the run's way,
        // every later step beyond it either extends the run, as a small
        // step would, or reverses it: only the reversal needs a branch.
        int i = 1;
        while (i < count && !(std::fabs(gray(i) - e) > threshold)) ++i;
        if (i < count) {
            e = gray(i);
            ePos = i;
            moved = true;
            ++i;
        }
        // If no step exceeded the threshold, i already equals count and the loop below is skipped,
        // so the direction does not matter.
        bool up = e > anchorValue;
        const float down = -threshold;
        while (i < count) {
            // Whether a step extends the run is a coin flip on a noisy
            // line: taken without a branch.
            if (up) {
                for (; i < count; ++i) {
                    const float v = gray(i);
                    if (v - e < down) break;
                    const bool take = v > e;
                    e = take ? v : e;
                    ePos = take ? i : ePos;
                    moved |= take;
                }
            } else {
                for (; i < count; ++i) {
                    const float v = gray(i);
                    if (v - e > threshold) break;
                    const bool take = v < e;
                    e = take ? v : e;
                    ePos = take ? i : ePos;
                    moved |= take;
                }
            }
            if (i == count) break;
            reverse(gray(i), i);
            up = !up;
            ++i;
        }
    } else {
        // With a negative threshold even an equal gray counts as a step. On a rising run it causes
        // a reversal, on a falling run it extends the run. The first step has no direction to
        // compare with and just moves the extreme.
        for (int i = 1; i < count; ++i) {
            const float v = gray(i);
            if (std::fabs(v - e) > threshold) {
                if (anchorPos == ePos || (v - e > 0) == (e - anchorValue >= 0)) {
                    e = v;
                    ePos = i;
                    moved = true;
                } else {
                    reverse(v, i);
                }
            } else if (e > anchorValue || e < anchorValue) {
                // The extreme follows a monotone run even in small steps
                // (max/min pick v exactly when it extends).
                const float extended = e > anchorValue ? std::max(e, v) : std::min(e, v);
                const bool take = extended != e;
                e = extended;
                ePos += (i - ePos) & -static_cast<int>(take);
                moved |= take;
            }
        }
    }
    // Each reversal appended one anchor; the last anchor and the open extreme are still missing,
    // hence reversals + 2 nodes before the line end is considered.
    if (moved) extreme->Init(e, ePos);
    append(anchor);
    append(extreme);

    const double lastGray = PixelGrayDouble(pixels[static_cast<intptr_t>(count - 1) * pixelStep]);
    // Integer part of the threshold; out-of-range values must not overflow the cast.
    const int lim = threshold < 1e6f ? (threshold > -1e6f ? static_cast<int>(threshold) : -1000000)
                                     : 1000000;
    // The list has to end at the last pixel. An extreme of 140 at 40 with a last gray of 135 at 99
    // and threshold 10 is moved to 99 and becomes 135. A threshold below 1 gives lim 0 or less, so
    // the last pixel then gets its own node, even if the extreme is already there.
    if (lim > std::fabs(lastGray - extreme->value)) {
        extreme->pos = count - 1;
        extreme->value = static_cast<float>(lastGray);
        *nodeCount = reversals + 2;
    } else {
        MarkPt_y* node = pool.New(static_cast<float>(lastGray), count - 1);
        SetPeakTypes(extreme, node);
        append(node);
        *nodeCount = reversals + 3;
    }
    return head;
}

void RemoveSharpPeaks(const MyRGB* pixels, int pixelStep, int count, MarkPt_y* head,
                      int nodeCount) {
    if (nodeCount < 5 || head == nullptr) return;
    // A runner-up exists only once some node has beaten the head, so a head that is itself the
    // highest or lowest node is left alone. Two nodes tied for the extreme give a distance of 0
    // and are not flattened either.
    MarkPt_y* maxNode = head;
    MarkPt_y* maxRunner = nullptr;
    MarkPt_y* minNode = head;
    MarkPt_y* minRunner = nullptr;
    for (MarkPt_y* p = head->next; p != nullptr; p = p->next) {
        if (p->value > maxNode->value) {
            maxRunner = maxNode;
            maxNode = p;
        } else if (maxRunner != nullptr && p->value > maxRunner->value) {
            maxRunner = p;
        }
        if (p->value < minNode->value) {
            minRunner = minNode;
            minNode = p;
        } else if (minRunner != nullptr && p->value < minRunner->value) {
            minRunner = p;
        }
    }
    if (maxRunner != nullptr) {
        const float d = maxNode->value - maxRunner->value;
        // A peak of 200 over a runner-up of 90 passes by ratio, 110 / 200 = 0.55, although 110 is
        // under 128. Only the value changes; the node stays, so deltas must be recomputed
        // afterwards.
        if ((d > 128 || (maxNode->value > 128 && d / maxNode->value > 0.5)) &&
            !PeakIsWide(pixels, pixelStep, count, maxNode))
            maxNode->value = maxRunner->value;
    }
    if (minRunner != nullptr) {
        const float d = minRunner->value - minNode->value;
        // The + 1 keeps the divisor above zero when two nodes tie at gray 0.
        if ((d > 128 || (minNode->value < 128 && d / (minRunner->value + 1) > 0.5)) &&
            !PeakIsWide(pixels, pixelStep, count, minNode))
            minNode->value = minRunner->value;
    }
}

// Follows the oscillation after start until a swing back toward the anchor's side reaches 60% of
// the largest swing so far. With anchor 20, start 200 and then 180, 190, 30, the swing to 30
// closes the range: steps is 3, end is the 190 node, highCount 2 and lowCount 0. If the list runs
// out first, the result is 0 and end stays null. startDelta must be above zero because maxD is a
// divisor.
int FindRange(MarkPt_y* anchor, MarkPt_y* start, float startDelta, PeakRange& range) {
    range = PeakRange();
    if (start->next == nullptr) return 0;
    const float mid = (anchor->value + start->value) / 2;
    const float minor = iMinorDeltaIgnored;
    float maxD = startDelta;
    float runMax = 0;
    float runMin = 256;
    float h = start->value;
    // The first step sees h == g and never counts as a return.
    const float g = h;
    bool returned = false;
    float f = 0;
    // The counts follow the line's texture step by step: kept without
    // branches, and the high count follows from the others.
    int steps = 0;
    int smallCount = 0;
    int lowCount = 0;
    bool big = false;
    MarkPt_y* p = start;
    MarkPt_y* x = start->next;
    for (;;) {
        runMax = h > runMax ? h : runMax;
        runMin = h < runMin ? h : runMin;
        const float toMax = std::fabs(x->value - runMax);
        const float toMin = std::fabs(x->value - runMin);
        const float o = toMax > toMin ? toMax : toMin;
        if (o > maxD) maxD = o;
        const float t = o / maxD;
        steps += 1;
        smallCount += t < minor;
        // Odd steps look at nodes on the opposite side from start. The range therefore closes with
        // an odd step count, and end lies steps - 1 nodes after start, on start's own side.
        if (t >= 0.6 && (steps & 1) != 0) break;
        big |= t > 0.5;
        lowCount += h < mid;
        returned |= (steps > 1) & (std::fabs(h - g) < 30);
        f = f < p->delta ? o : f;
        p = x;
        x = x->next;
        if (x == nullptr) {
            range.steps = steps;
            range.smallCount = smallCount;
            range.big = big;
            range.lowCount = lowCount;
            range.highCount = steps - lowCount;
            return 0;
        }
        h = p->value;
    }
    if (f / maxD == 1 || (maxD > 128 && f / maxD > 0.2)) big = true;
    range.steps = steps;
    range.smallCount = smallCount;
    range.big = big;
    range.end = p;
    // The breaking step counts as neither high nor low.
    if (returned) {
        range.lowCount = lowCount;
        range.highCount = steps - 1 - lowCount;
    }
    const int span = x->pos - start->pos;
    // Positions fall along a reversed list, so the sign is dropped.
    return span < 0 ? -span : span;
}

// Expects positions to rise along the list, since pos decides when the range is left. Returns null
// whenever x or n is the range end, even if n stays linked, and the caller must then look at the
// range afresh.
MarkPt_y* DeleteSmallInRange(MarkPt_y* anchor, MarkPt_y* start, MarkPt_y* end, float maxDelta) {
    if (start->next == nullptr || start->next->pos > end->pos) return end;
    MarkPt_y* pp = anchor;
    MarkPt_y* p = start;
    MarkPt_y* x = start->next;
    while (x != nullptr && x->next != nullptr) {
        MarkPt_y* n = x->next;
        if (x->delta > maxDelta) maxDelta = x->delta;
        if (x->delta / maxDelta < iMinorDeltaIgnored) {
            int hit = (x == end || n == end) ? 1 : 0;
            // Of the small swing the more extreme node survives. For p 200 and x 190, an n of 195
            // removes x and n and keeps 200, while an n of 210 removes p and x and keeps 210.
            if (x->delta >= n->delta) {
                if (n->next == end) hit = 2;
                p->next = n->next;  // x and n leave the list
                n->next = nullptr;
            } else {
                pp->next = n;  // p and x leave the list
                x->next = nullptr;
            }
            // The new link lies within two nodes of pp, so four recomputed deltas cover it.
            RecomputeDeltas(pp, 4);
            if (hit == 1) return nullptr;
            if (hit == 2) return end;
            p = pp->next;
            x = p->next;
            if (x == nullptr || x->pos > end->pos) return end;
        } else {
            pp = p;
            p = x;
            x = n;
            if (x->pos > end->pos) return end;
        }
    }
    return end;
}

// Looks at each node x through the swing into it and the swing out of it. After a removal, x is
// examined again with its new neighbours, so a chain of small wiggles collapses step by step.
void SmoothNextPeak(MarkPt_y* head, int nodeCount, int* newCount) {
    int removed = 0;
    MarkPt_y* p = nullptr;
    MarkPt_y* x = head;
    while (x != nullptr) {
        float dPrev = 0;
        if (p != nullptr) {
            x->delta = std::fabs(x->value - p->value);
            dPrev = x->delta;
        }
        if (x->next == nullptr) break;
        const float dNext = std::fabs(x->next->value - x->value);
        if (p == nullptr) {
            p = x;
            x = x->next;
            continue;
        }
        bool smallSwing = true;  // false: the range rule decided what follows
        if (dPrev > 50) {
            PeakRange range;
            const int span = FindRange(p, x, dPrev, range);
            // No closing swing before the end of the list ends the whole pass.
            if (span == 0) break;
            if (range.steps >= 2) {
                if (dPrev > 128) {
                    // A closed range has an odd step count, so k is steps - 1 and the nodes
                    // dropped below run from x's successor through range.end. For 20, 200, 180,
                    // 190, 30 that leaves 20, 200, 30.
                    const int k = (range.steps & 1) != 0 ? range.steps - 1 : range.steps - 2;
                    smallSwing = false;
                    if (k == 0) {
                        p = x;
                        x = x->next;
                    } else if (range.big) {
                        // A range with a large swing inside is kept whole, and the pass resumes at
                        // the node that closed it.
                        p = range.end;
                        x = range.end->next;
                    } else {
                        MarkPt_y* last = x;
                        for (int i = 0; i < k && last->next != nullptr; ++i) last = last->next;
                        MarkPt_y* after = last->next;
                        last->next = nullptr;
                        x->next = after;
                        removed += k;
                    }
                } else if (!(range.steps < 8 || span / (range.steps / 2) < 21)) {
                    smallSwing = false;
                    p = range.end;
                    x = range.end->next;
                }
            }
        }
        if (!smallSwing) continue;
        if (dPrev > 0 && dNext / dPrev < 0.5) {
            const float lim = 0.4 * dPrev > 46 ? static_cast<float>(0.4 * dPrev) : 46.0f;
            if (dNext < lim && dNext < 15) {
                MarkPt_y* n1 = x->next;
                MarkPt_y* n2 = n1->next;
                // Stopping here keeps the last node of the list from being removed.
                if (n2 == nullptr || n2->next == nullptr) break;
                MarkPt_y* n3 = n2->next;
                const float dNext2 = std::fabs(n2->value - n1->value);
                if (dNext2 < lim || (dNext < 30 && dNext2 < 30)) {
                    // For p 100, x 140 and n1 130, an n2 of 150 goes beyond x and replaces it,
                    // while an n2 of 135 is dropped together with n1 and 140 stays.
                    if (dNext2 > dNext) {
                        p->next = n2;  // x and n1 leave the list
                        n1->next = nullptr;
                        x = n2;
                    } else {
                        x->next = n3;  // n1 and n2 leave the list
                        n2->next = nullptr;
                    }
                    removed += 2;
                    continue;
                }
            }
        }
        p = x;
        x = x->next;
    }
    *newCount = nodeCount - removed;
}

MarkPt_y* DoSmoothsOld(const MyRGB* pixels, int pixelStep, int count, MarkPt_y* head,
                       int nodeCount) {
    RemoveSharpPeaks(pixels, pixelStep, count, head, nodeCount);
    ResetDeltas(head);
    int afterFirst = nodeCount;
    SmoothNextPeak(head, nodeCount, &afterFirst);
    // A swing is judged against the one before it, so the backward pass catches wiggles whose
    // large neighbour lies on the other side.
    MarkPt_y* tail = ReverseList(head);
    int afterSecond = afterFirst;
    SmoothNextPeak(tail, afterFirst, &afterSecond);
    // Neither pass removes the first or the last node, so head stays the head.
    head = ReverseList(tail);
    // The backward pass left deltas measured against what are now the following nodes.
    ResetDeltas(head);

    MarkPt_y* anchor = head;
    MarkPt_y* cur = head->next;
    while (cur != nullptr && cur->next != nullptr) {
        if (cur->delta > 60 && cur->next->delta / cur->delta < 0.7) {
            PeakRange range;
            const int span = FindRange(anchor, cur, cur->delta, range);
            if (span == 0 || range.steps < 3 || range.steps > 15) {
                anchor = cur;
                cur = cur->next;
                continue;
            }
            if (range.smallCount > 0) {
                MarkPt_y* end = DeleteSmallInRange(anchor, cur, range.end, cur->delta);
                // Either result means that two nodes were unlinked, possibly cur itself, so cur is
                // read again from the anchor. The list shrinks each time, so the repetition ends.
                if (end == nullptr || anchor->next != cur) {
                    cur = anchor->next;
                    continue;
                }
            }
            // The counts date from before the deletion. On a tie neither side leads, and the walk
            // goes on node by node.
            if (range.highCount != range.lowCount) {
                cur->rangeEnd = range.end;
                cur->rangeBig = static_cast<int16_t>(range.big);
                cur->brightLed = range.highCount > range.lowCount ? 1 : 0;
                // Resuming at the closing node keeps marked ranges from overlapping.
                anchor = range.end;
                cur = range.end->next;
                continue;
            }
        }
        anchor = cur;
        cur = cur->next;
    }
    return head;
}
