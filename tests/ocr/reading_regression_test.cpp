// The glyph road against a plain, slow reading written out step by step:
// painting, normalising, cells, keys, the trie walk and the ranking walk.
// The engine's reading is tuned for speed; any change in a bitmap, a cell,
// a candidate's order or a score shows up here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "ocr/ocr_match_pattern.h"
#include "ocr_fixtures.h"
#include "segmentation/glink_info.h"

using namespace ocrtest;

namespace {

// A grey picture: the road only ever paints black on white.
struct Grey {
    // Ink is 0 and paper 255. at() checks no range, so callers keep x below w and y below h.
    int w = 0, h = 0;
    std::vector<uint8_t> v;
    uint8_t at(int x, int y) const { return v[static_cast<size_t>(y) * w + x]; }
};

// Points are moved to the box's corner, shrunk to at most 24 a side and inked. A fraction of one
// half or more also inks the next pixel, down first and then right: a point at 3.6, 5.7 inks
// (3,5), (3,6) and (4,6), while (4,5) stays white.
Grey Paint(const GLinkInfo& g) {
    Grey out;
    float width = g.rect.width, height = g.rect.height, fx = 1, fy = 1;
    if (width > 24) fx = 24 / width, width = 24;
    if (height > 24) fy = 24 / height, height = 24;
    // Sides are rounded, so 17.5 gives 18 columns, and 23.6 gives 24, which needs no enlarging
    // later.
    out.w = static_cast<int>(width + 0.5f);
    out.h = static_cast<int>(height + 0.5f);
    out.v.assign(static_cast<size_t>(out.w) * out.h, 255);
    for (int i = 0; i < g.ptCounts; i++) {
        const float dx = g.points[i].x - g.rect.x, dy = g.points[i].y - g.rect.y;
        // Negative offsets are rejected before the cast, which truncates towards zero and would
        // put -0.5 into column 0.
        if (dx < 0 || dy < 0) continue;
        const float px = dx * fx, py = dy * fy;
        if (px >= out.w || py >= out.h) continue;
        int ix = static_cast<int>(px), iy = static_cast<int>(py);
        auto ink = [&] { out.v[static_cast<size_t>(iy) * out.w + ix] = 0; };
        if (py - static_cast<float>(iy) >= 0.5f) {
            ink();
            if (iy + 1 < out.h) iy++;
        }
        if (px - static_cast<float>(ix) >= 0.5f) {
            ink();
            if (ix + 1 < out.w) ix++;
        }
        ink();
    }
    return out;
}

int Limited(double at, float start, float size) {
    int c = static_cast<int>(at);
    if (!(c < start + size)) c = static_cast<int>(start + size - 1);
    return c;
}

// Enlarging to 24 x 24 with the blend of four samples, then thresholding.
Grey Normalise(const Grey& src) {
    // Paint yields just 0 and 255, so a picture of full size needs no thresholding either.
    if (src.w == 24 && src.h == 24) return src;
    const float aw = static_cast<float>(src.w), ah = static_cast<float>(src.h);
    const float sx = 24.0f / aw, sy = 24.0f / ah;
    Grey out;
    out.w = static_cast<int>(aw * sx);
    out.h = static_cast<int>(ah * sy);
    out.v.resize(static_cast<size_t>(out.w) * out.h);
    for (int y = 0; y < out.h; y++)
        for (int x = 0; x < out.w; x++) {
            // Which sample is picked hangs on float factors and double quotients, so the types
            // must stay as they are. For a width of 9 the float factor lies just above 24 / 9, and
            // column 8 gives 2.9999999, hence sample 2 and not 3.
            const double fx = x / static_cast<double>(sx), fy = y / static_cast<double>(sy);
            const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
            // When enlarging, 1 / sx is below 1 and x0 + 1 / sx truncates back to x0, so both
            // columns are the same sample. At sx = 1 they can differ, but then ax is 1 and bx is
            // 0.
            const int x0 = Limited(ix + 0.0f, 0, aw), x1 = Limited(x0 + 1.0 / sx, 0, aw);
            const int y0 = Limited(iy + 0.0f, 0, ah), y1 = Limited(y0 + 1.0 / sy, 0, ah);
            const double ax = (1 - (fx - ix)) * sx, bx = 1 - ax;
            const double ay = (1 - (fy - iy)) * sy, by = 1 - ay;
            const double v = src.at(x0, y0) * ax * ay + src.at(x1, y0) * bx * ay +
                             src.at(x0, y1) * ax * by + src.at(x1, y1) * bx * by;
            const int g = static_cast<int>(std::min(v, 255.0));
            const int lum = static_cast<int>(0.299 * g + 0.587 * g + 0.114 * g);
            out.v[static_cast<size_t>(y) * out.w + x] = lum >= 128 ? 255 : 0;
        }
    return out;
}

// Cuts the bitmap into 6 x 6 cells and stores 255 minus the mean luminance. At 24 x 24 a cell
// covers 4 x 4 pixels; with 8 of its 16 black the mean is 127.5, and the cell becomes 127.
void Cells(const Grey& b, uint8_t cells[36]) {
    const float cw = static_cast<float>(b.w) / 6, ch = static_cast<float>(b.h) / 6;
    for (int i = 0; i < 6; i++)
        for (int j = 0; j < 6; j++) {
            const float x = j * cw, y = i * ch;
            const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
            const int x1 = std::min(b.w, static_cast<int>(x + cw + 0.5f));
            const int y1 = std::min(b.h, static_cast<int>(y + ch + 0.5f));
            double sum = 0;
            for (int yy = y0; yy < y1; yy++)
                for (int xx = x0; xx < x1; xx++) {
                    const int g = b.at(xx, yy);
                    sum += static_cast<float>(0.299 * g + 0.587 * g + 0.114 * g);
                }
            const double count = static_cast<double>(x1 - x0) * (y1 - y0);
            cells[i * 6 + j] = static_cast<uint8_t>(static_cast<float>(255.0 - sum / count));
        }
}

// Folds the 36 cells into twelve means: the whole, the upper three rows, the left three columns,
// then nine blocks of 2 x 2 cells in row order. The high four bits of the first six become the
// trie path in Lookup.
void Keys(const uint8_t c[36], uint8_t k[12]) {
    double all = 0, upper = 0, left = 0;
    for (int i = 0; i < 36; i++) {
        all += c[i];
        if (i < 18) upper += c[i];
        if (i % 6 < 3) left += c[i];
    }
    k[0] = static_cast<uint8_t>(all / 36);
    k[1] = static_cast<uint8_t>(upper / 18);
    k[2] = static_cast<uint8_t>(left / 18);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            const int r = 2 * i, col = 2 * j;
            k[3 + 3 * i + j] = static_cast<uint8_t>(
                (c[r * 6 + col] + c[r * 6 + col + 1] + c[(r + 1) * 6 + col] + c[(r + 1) * 6 + col + 1]) / 4);
        }
}

struct Score {
    float value = 0;
    int32_t valid = 0;
    char fussy = 0;
};

struct Candidate {
    Score s;
    const Letter3377* entry;
};

struct Element {
    Score s;
    int32_t count = 0;
    std::vector<Candidate> candidates;  // oldest first
    float Current() const { return count > 0 ? s.value / static_cast<float>(count) : 0.0f; }
    void SetMax(Score score, const Letter3377* e) {
        // The mean is read before s changes. A losing candidate is listed too, since Lookup sorts
        // the code's whole list into buckets; a tie keeps the earlier score.
        const float cur = Current();
        candidates.push_back(Candidate{score, e});
        if (cur < score.value) s = score, count = 1;
    }
};

struct Board {
    Element peak[128], average[128];
    bool activeIsAverage = false;
    Element* Active() { return activeIsAverage ? average : peak; }
};

struct Ranked {
    char code;
    Score s;
    // Floats are compared exactly, because the plain reading is meant to give the same value to
    // the last bit.
    bool operator==(const Ranked& o) const {
        return code == o.code && s.value == o.s.value && s.valid == o.s.valid && s.fussy == o.s.fussy;
    }
};

// Ranks codes by falling value and leaves out those at 0 or below. A newcomer goes behind equal
// values, and codes are visited in rising order, so A = 0.5, B = 0.9, C = 0.5 come out as B, A, C.
std::vector<Ranked> Sort(Element* board) {
    std::vector<Ranked> out;
    for (int code = 0; code < 128; code++) {
        if (!(board[code].s.value > 0)) continue;
        auto at = out.begin();
        while (at != out.end() && !(at->s.value < board[code].s.value)) ++at;
        out.insert(at, Ranked{static_cast<char>(code), board[code].s});
    }
    return out;
}

// Factor for differences, 1 when the two overall means are both 128 and larger the further their
// product lies from that. Means 64 and 128 give 0.5, inverted to 2, so 1.1. A product under 128
// gives 0, whose inverse is infinite, so callers multiply only differences above 0.
float Weight(uint8_t q, uint8_t e) {
    float m = static_cast<float>((q * e) >> 7) / 128.0f;
    if (m < 1) m = 1 / m;
    return 1 + 0.1f * (m - 1);
}

struct Query {
    uint8_t cells[36];
    uint8_t keys[12];
};

void Walk(const VectorEntrys& node, const uint8_t* digits, int depth, int spread, const Query& q,
          Board& t, int& hits, int& seen) {
    // Spread 3 takes the digit and its two neighbours, spread 1 the digit alone. The loop bounds
    // clip this to 0 to 15, so digit 0 with spread 3 visits links 0 and 1.
    const int d = digits[0], half = spread / 2;
    // Applied to key differences divided by 16: spread 3 lets a difference of 31 pass and drops
    // 32, spread 1 lets 15 pass and drops 16.
    const float limit = std::max(static_cast<float>(half), 0.9f);
    for (int l = std::max(0, d - half); l < std::min(16, d - half + spread); l++) {
        if (depth >= 2) {
            if (node.links[l].child != nullptr)
                Walk(*node.links[l].child, digits + 1, depth - 1, spread, q, t, hits, seen);
            continue;
        }
        for (const Letter3377* e = node.links[l].bucket; e != nullptr; e = e->bucketNext) {
            bool skip = false;
            for (int b = 6; b < 12; b++)
                skip = skip || (std::abs(q.keys[b] - e->keys.bytes[b]) >> 4) > limit;
            if (skip) continue;
            const float w = Weight(q.keys[0], e->keys.bytes[0]);
            float sum = 0, maximum = 0;
            for (int b = 3; b < 12; b++) {
                float diff = static_cast<float>(std::abs(q.keys[b] - e->keys.bytes[b]));
                // Without this test an infinite weight times a zero difference would be NaN.
                if (diff > 0) diff *= w;
                sum += diff;
                maximum = std::max(maximum, diff);
            }
            // The peak score rests on the worst of nine differences, the average score on their
            // mean. The worst is capped, so p stays within 0 to 1; a has no cap and may go below
            // 0.
            const float p = 1 - std::min(maximum, 255.0f) / 255;
            const float a = 1 - sum / 9 / 255;
            const int code = static_cast<uint8_t>(e->code);
            if (p >= 0.3f) {
                t.peak[code].SetMax(Score{p, p > 0, 0}, e);
                hits++;
            }
            seen++;
            if (a >= 0.8f) t.average[code].SetMax(Score{a, a > 0, 3}, e);
        }
    }
}

Score Match(const uint8_t* q, const uint8_t* c, char code, float w, Score* average) {
    float sum = 0, upper = 0, largestM = 0, largestE = 0;
    for (int k = 0; k < 36; k++) {
        float d = static_cast<float>(std::abs(q[k] - c[k]));
        if (d > 0) d *= w;
        const float e = emphasizeTable[static_cast<int>(code)][k];
        const float m = e > 0 ? e * d : d;
        // Giving up early is allowed just when no average is wanted, as the average needs the sum
        // over all 36 cells.
        if (average == nullptr && m > 128) return Score{};
        sum += d;
        if (k < 19) upper += d;
        largestM = std::max(largestM, m);
        if (e > 0) largestE = std::max(largestE, e);
    }
    if (average != nullptr) {
        average->value = 1 - sum / 36 / 255;
        average->valid = average->value > 0;
    }
    // This exit comes after the average is stored, so a candidate without a peak score can still
    // supply an average.
    if (largestM > 255) return Score{};
    float h = std::max(0.0f, 1 - upper / 19 / 255) * (1 - largestM / 255);
    // Codes with an emphasis entry gain half as much again, held below 1: 0.5 becomes 0.75 and 0.8
    // becomes 0.9999.
    if (largestE != 0 && h < 1) {
        h *= 1.5f;
        if (h >= 1) h = 0.9999f;
    }
    return Score{h, h > 0, 0};
}

// One lookup and ranking onto a new method board.
void Lookup(const Block3377& block, const Query& q, int spread, int fussy, Board& out) {
    Board t;
    uint8_t digits[6];
    for (int i = 0; i < 6; i++) digits[i] = q.keys[i] >> 4;
    int hits = 0, seen = 0;
    Walk(block.keyRoot, digits, 6, spread, q, t, hits, seen);
    int f = 0;
    // The average board takes over only in a fussy lookup with fewer than 11 peak hits. f then
    // lowers the candidates' scores further down and marks the results.
    t.activeIsAverage = fussy != 0 && hits < 11;
    if (t.activeIsAverage) f = seen > 0 ? 3 : 0;
    const std::vector<Ranked> top = Sort(t.Active());
    if (top.empty()) return;
    // One bucket per hundredth: 0.857 goes to 85, while 1 would give 100 and is held to 99. Within
    // a bucket, candidates stand by the rank of their code, then newest first.
    std::vector<Candidate> buckets[100];
    for (size_t i = 0; i < top.size() && i < 6; i++) {
        const std::vector<Candidate>& list = t.Active()[static_cast<uint8_t>(top[i].code)].candidates;
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            buckets[std::min(99, std::max(0, static_cast<int>(it->s.value * 100)))].push_back(*it);
    }
    float best = 0;
    Score running;
    bool armed = true, anyPassed = false;
    // Stores one result. Above 0.3 it goes to the peak board and zeroes the running average, so
    // the average step below changes nothing; otherwise the running average may raise the average
    // board. With fussy set, the average board stays active until a result passes.
    auto record = [&](int ch, Score r) {
        if (r.value > 0.3f) {
            Element& peak = out.peak[ch];
            peak.candidates.clear();
            if (r.value > peak.Current()) peak.s = r, peak.count = 1;
            armed = false;
            running.value = 0;
            anyPassed = true;
        }
        Element& avg = out.average[ch];
        if (running.value > avg.Current()) avg.s = running, avg.count = 1;
        out.activeIsAverage = fussy != 0 && !anyPassed;
    };
    for (int b = 99; b >= 0; b--)
        for (const Candidate& c : buckets[b]) {
            const int ch = static_cast<uint8_t>(c.entry->code);
            float s = c.s.value;
            if (s == 1.0f) {
                record(ch, c.s);
                return;
            }
            if (f != 0) {
                if (s < 0.8f) return;
                s *= 0.4f;
            }
            running.fussy = static_cast<char>(f + 7);
            const float w = Weight(q.keys[0], c.entry->keys.bytes[0]);
            const Score r = Match(q.cells, c.entry->cells.bits, c.entry->code, w, armed ? &running : nullptr);
            const float v = r.value * s;
            // Both routes bring the running average down by 0.4 once: with f set, s already holds
            // that factor. An average of 0.9 on a key score of 0.8 ends at 0.288.
            running.value *= s;
            if (f == 0) running.value *= 0.4f;
            // Match returns at most 1, so a product cannot exceed s. Once best is above s this
            // candidate cannot win, and the walk stops before recording it.
            if (std::max(v, best) > s) return;
            record(ch, Score{v, v > 0, static_cast<char>(f)});
            best = std::max(v, best);
        }
}

// The caller's board after a reading of one normalised bitmap, and whether
// the reading counts.
bool Read(const Block3377& block, const Grey& normalised, int fussy, Board& caller) {
    Query q;
    Cells(normalised, q.cells);
    Keys(q.cells, q.keys);
    Board method;
    Lookup(block, q, 3, fussy, method);
    const std::vector<Ranked> top = Sort(method.Active());
    for (size_t k = 0; k < top.size() && k < 5; k++) {
        const Element& from = method.Active()[static_cast<uint8_t>(top[k].code)];
        Element& to = caller.peak[static_cast<uint8_t>(top[k].code)];
        to.s.value += from.s.value;
        to.s.valid += from.s.valid;
        if (from.s.fussy != 0) to.s.fussy = from.s.fussy;
        to.count += 1;
    }
    // A count other than 1 wipes value and valid: codes not read have 0, and a code read twice
    // onto the same board would have 2. count and fussy stay.
    for (Element& p : caller.peak)
        if (p.count != 1) p.s.value = 0, p.s.valid = 0;
    const std::vector<Ranked> ranking = Sort(caller.peak);
    // Two empty rankings compare as 0 and 0 and count as a success, so the caller must also check
    // for an empty ranking.
    const char best = ranking.empty() ? 0 : ranking[0].code;
    return best == (top.empty() ? 0 : top[0].code);
}

std::vector<Ranked> RankingOf(const CharMaps& board) {
    std::vector<Ranked> out;
    for (auto* e = board.Ranking(); e != nullptr; e = e->next)
        out.push_back(Ranked{e->code, Score{e->value, e->valid, e->fussy}});
    return out;
}

void ExpectSameElement(const MatchPercentage& got, const Element& want, const char* board, int code,
                       size_t glyph) {
    EXPECT_TRUE(got.value == want.s.value && got.valid == want.s.valid &&
                got.fussy == want.s.fussy && got.count == want.count)
        << board << " board, code " << code << ", glyph " << glyph << ": " << got.value << " vs "
        << want.s.value;
}

// Points of a learnt entry drawn in a box of the given size, at fractional
// positions, with a few pixels flipped and a few points off the box.
void DrawEntry(GLinkInfo& g, const Letter3377& e, float w, float h, std::mt19937& rng) {
    std::vector<FloatPoint> pts;
    std::uniform_real_distribution<float> jitter(0.0f, 1.0f);
    for (int v = 0; v < 24; v++)
        for (int u = 0; u < 24; u++) {
            // The stored shade of the pixel's 4 x 4 cell becomes a number of black pixels out of
            // 16, filled row by row: 127 gives 8 and 255 gives 16.
            const int cell = v / 4 * 6 + u / 4;
            const int black = (e.cells.bits[cell] * 16 + 127) / 255;
            // A pixel is skipped when shade and flip agree, so about one in 30 is turned over.
            if (((v % 4) * 4 + u % 4 < black) == (rng() % 30 == 0)) continue;
            pts.push_back(FloatPoint{37.0f + (u + jitter(rng)) * w / 24, 11.0f + (v + jitter(rng)) * h / 24});
        }
    pts.push_back(FloatPoint{37.0f + w, 11.0f});  // on the right edge
    pts.push_back(FloatPoint{36.0f, 12.0f});      // left of the box
    // Old points are released before the pointer is replaced. The two edge points keep the list
    // from being empty, so the allocation is never of size zero.
    g.FreePoints();
    g.points = static_cast<FloatPoint*>(std::malloc(sizeof(FloatPoint) * pts.size()));
    std::copy(pts.begin(), pts.end(), g.points);
    g.ptCounts = static_cast<int32_t>(pts.size());
    g.pointsCapacity = g.ptCounts;
    g.rect = MyRect{37, 11, w, h};
}

// Takes every 157th learnt entry, draws it with noise and checks the steps in turn: painting,
// enlarging, the matcher alone, then the whole reading. In this order the first failure points to
// the step that changed.
TEST(ReadingRegression, GlyphRoadMatchesThePlainReading) {
    const std::string path = std::string(QORIM_SOURCE_DIR) + "/data/patterns/plates.pkg";
    if (!Exists(path)) GTEST_SKIP() << "no default package at " << path;
    SetPatternPath(path);
    OCRMatchPattern pattern(nullptr);
    ASSERT_EQ(pattern.loadStatus, 0);
    Block3377& block = pattern.package->block;
    // The sizes lie on both sides of 24 and include fractions, so shrinking, enlarging, rounding
    // and the untouched 24 x 24 case all occur.
    const float sizes[][2] = {{24, 48}, {12, 24}, {24, 24}, {30, 12}, {9, 17}, {17.5f, 40.3f},
                              {40, 64}, {6, 30}, {23.6f, 23.6f}, {14, 47}};
    std::mt19937 rng(11);
    size_t glyphs = 0, recognised = 0;
    int n = 0;
    for (int code = 0; code < kCharLists; code++)
        for (const Letter3377* e = block.charLists[code]; e != nullptr; e = e->charNext) {
            if (n++ % 157 != 0) continue;
            const float* size = sizes[glyphs % (sizeof(sizes) / sizeof(sizes[0]))];
            GLinkInfo g;
            DrawEntry(g, *e, size[0], size[1], rng);
            const size_t id = glyphs++;

            MyBitMapClass painted;
            ASSERT_TRUE(g.GetBits1Buff(nullptr, &painted, 0, 24, nullptr, 0));
            const Grey want = Paint(g);
            // Sizes are asserted first, because the pixel loops index both pictures by them.
            ASSERT_EQ(painted.width, want.w);
            ASSERT_EQ(painted.height, want.h);
            for (int y = 0; y < want.h; y++)
                for (int x = 0; x < want.w; x++)
                    ASSERT_EQ(painted.Pixel(x, y).g, want.at(x, y)) << "glyph " << id;
            const Grey normal = Normalise(want);
            if (painted.width != 24 || painted.height != 24) {
                FloatRect area{0, 0, static_cast<float>(painted.width), static_cast<float>(painted.height)};
                MyBitMapClass scaled;
                Fix64WithPushSlope(painted, area, 1, 24, 24, scaled);
                ASSERT_EQ(scaled.width, 24);
                ASSERT_EQ(scaled.height, 24);
                for (int y = 0; y < 24; y++)
                    for (int x = 0; x < 24; x++)
                        ASSERT_EQ(scaled.Pixel(x, y).g, normal.at(x, y)) << "glyph " << id;
            }

            // The matcher alone, with both spreads (learning looks up with 1).
            MyBitMapClass normalised(const_cast<uint8_t*>(normal.v.data()), 0, 24, 24, 0);
            std::vector<MyRGB> pixels(576);
            for (int k = 0; k < 576; k++) pixels[k] = MyRGB{normal.v[k], normal.v[k], normal.v[k], 255};
            // The bitmap merely points into the vector, which must outlive the lookups. Four bytes
            // a pixel make rows of 24 * 4 = 96 bytes.
            normalised.bits = reinterpret_cast<uint8_t*>(pixels.data());
            normalised.rowBytes = 96;
            for (int spread : {1, 3}) {
                Query q;
                Cells(normal, q.cells);
                Keys(q.cells, q.keys);
                Board expected;
                Lookup(block, q, spread, 1, expected);
                CharMaps board;
                block.Process1Char(nullptr, 0, spread == 3, &board, normalised, 1,
                                   FloatRect{0, 0, 24, 24}, 0.5f, nullptr);
                EXPECT_EQ(board.blocks->activeBoard == board.blocks->averageBoard, expected.activeIsAverage);
                for (int c = 0; c < 128; c++) {
                    ExpectSameElement(board.blocks->peakBoard[c], expected.peak[c], "method peak", c, id);
                    ExpectSameElement(board.blocks->averageBoard[c], expected.average[c], "method average", c, id);
                }
            }

            for (int fussy : {0, 1}) {
                // The plain reading adds to the board it is given, so both boards are made anew
                // for each fussy value.
                Board expected;
                const bool expectRead = Read(block, normal, fussy, expected);
                CharMaps board;
                char out = 1;
                const bool read = pattern.package->Process1CharWithDelete(
                    nullptr, 0, &board, painted, fussy,
                    FloatRect{0, 0, static_cast<float>(painted.width), static_cast<float>(painted.height)},
                    0.5f, nullptr, &out);
                EXPECT_EQ(read, expectRead) << "glyph " << id;
                EXPECT_EQ(RankingOf(board), Sort(expected.peak)) << "glyph " << id << " fussy " << fussy;
                for (int c = 0; c < 128; c++) {
                    ExpectSameElement(board.blocks->peakBoard[c], expected.peak[c], "peak", c, id);
                    ExpectSameElement(board.blocks->averageBoard[c], expected.average[c], "average", c, id);
                }
                if (fussy == 1) {
                    const std::vector<Ranked> ranking = Sort(expected.peak);
                    // A character is kept only if the reading counts, the ranking has an entry and
                    // its value reaches 0.3; otherwise code and score must both be 0.
                    const bool take = expectRead && !ranking.empty() && ranking[0].s.value >= 0.3f;
                    g.DoOCRSingleChar(nullptr, &pattern, 1, 0);
                    EXPECT_EQ(g.ocrChar, take ? ranking[0].code : 0) << "glyph " << id;
                    EXPECT_EQ(g.ocrScore.value, take ? ranking[0].s.value : 0.0f) << "glyph " << id;
                    recognised += take && ranking[0].code == code;
                }
            }
        }
    // Guards against a nearly empty run: 201 samples at a step of 157 need at least 31401 entries.
    EXPECT_GT(glyphs, 200u);
    EXPECT_GT(recognised, glyphs / 4);  // squeezed boxes read worse
}

}  // namespace
