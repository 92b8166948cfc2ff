#include "segmentation/point_cluster.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/globals.h"
#include "foundation/timer_thread.h"
#include "interface/image_sel.h"
#include "platesearch/find_vorl.h"
#include "platform/log.h"

namespace {

constexpr int kColorDeltaTolerance = 30;
constexpr int kColorOnlyTolerance = 35;
// Colour-delta linking feeds four planes a pixel: their hot glyphs do not
// fit in registers, and spilled they cost more than they save.
constexpr bool kDeltaHot = false;
constexpr size_t kPlaneAlign = ZeroedPages::kLargePage;

// Planes a division links into: the ones a hand-over renumbers.
int PlanesInUse(int division, int* planes) {
    if (division <= 1) {
        for (int p = 1; p <= 4; ++p) planes[p - 1] = p;
        return 4;
    }
    if (division == 255) {
        planes[0] = 0;
        return 1;
    }
    planes[0] = 1;
    planes[1] = 2;
    return 2;
}

}  // namespace

// ---- Zeroed pages ----

bool ZeroedPages::Allocate(size_t bytes, bool largePages) {
    Free();
    if (bytes == 0) return false;
    // Mapped with room to start on a large-page boundary.
    const size_t span = largePages ? bytes + kLargePage : bytes;
    void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
        const uintptr_t align = largePages ? kLargePage : 1;
        const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + align - 1) & ~(align - 1);
        base = reinterpret_cast<void*>(start);
        mapping = p;
        size = span;
        mapped = true;
#if defined(MADV_HUGEPAGE)
        // Large pages cut the page faults of the planes a division writes;
        // refused where the system has none, which changes nothing.
        if (largePages) madvise(base, bytes, MADV_HUGEPAGE);
#endif
        return true;
    }
    base = std::calloc(1, bytes);
    mapping = base;
    size = bytes;
    mapped = false;
    return base != nullptr;
}

void ZeroedPages::Free() {
    if (mapping != nullptr) {
        if (mapped)
            munmap(mapping, size);
        else
            std::free(mapping);
    }
    base = mapping = nullptr;
    size = 0;
    mapped = false;
}

// ---- Colour compatibility ----

namespace {

// Largest x with x / 0.587 (rounded) below t, for the tolerances 1 ... 255:
// the quotient is monotone in x, so comparing x with this limit decides
// exactly what the division would, without dividing.
struct QuotientLimits {
    double limit[256];
    QuotientLimits() {
        limit[0] = 0;
        for (int t = 1; t < 256; ++t) {
            double x = t * 0.587;
            while (!(x / 0.587 < t)) x = std::nextafter(x, 0.0);
            for (double up = std::nextafter(x, 1e9); up / 0.587 < t; up = std::nextafter(up, 1e9))
                x = up;
            limit[t] = x;
        }
    }
};

// Built at load time: no first-use guard in the linking loop.
const QuotientLimits kLimits;

// Colour compatibility (see ColorCompatible), inlined into linking.
__attribute__((always_inline)) inline bool ColorFits(double b1, double g1, double r1, double b2,
                                                     double g2, double r2, int tolerance) {
    if (tolerance <= 0) return true;
    const double dr = std::fabs(r1 - r2);
    const double dg = std::fabs(g1 - g2);
    const double db = std::fabs(b1 - b2);
    const double t = tolerance;
    if (!(t > 0.299 * dr + 0.587 * dg + 0.114 * db)) return false;
    // t > max(0.299 dr / 0.587, dg, 0.114 db / 0.587), term by term.
    if (!(t > dg)) return false;
    if (tolerance < 256) {
        const double lim = kLimits.limit[tolerance];
        return 0.299 * dr <= lim && 0.114 * db <= lim;
    }
    return t > 0.299 * dr / 0.587 && t > 0.114 * db / 0.587;
}

}  // namespace

bool ColorCompatible(double b1, double g1, double r1, double b2, double g2, double r2,
                     int tolerance) {
    return ColorFits(b1, g1, r1, b2, g2, r2, tolerance);
}

// The tolerance test comes first: without a tolerance the mean colour,
// which the previous pixel may still be writing, is never read.
static inline bool PixelFits(const GLinkInfo& glyph, MyRGB pixel, int tolerance) {
    if (tolerance <= 0) return true;
    return ColorFits(glyph.averageColor.b, glyph.averageColor.g, glyph.averageColor.r, pixel.b,
                     pixel.g, pixel.r, tolerance);
}

static inline bool GlyphsFit(const GLinkInfo& a, const GLinkInfo& b, int tolerance) {
    if (tolerance <= 0) return true;
    return ColorFits(a.averageColor.b, a.averageColor.g, a.averageColor.r, b.averageColor.b,
                     b.averageColor.g, b.averageColor.r, tolerance);
}

// 0.299 r + 0.587 g + 0.114 b >= d, computed in double, decided in
// integers: the double sum is within 1e-12 of the exact sum, which lies at
// least 0.001 from d unless it equals d.
static inline bool GrayAtLeast(MyRGB pixel, int d) {
    const int thousandths = 299 * pixel.r + 587 * pixel.g + 114 * pixel.b;
    if (thousandths != 1000 * d) return thousandths > 1000 * d;
    return (0.299 * pixel.r + 0.587 * pixel.g + 0.114 * pixel.b) >= d;
}

namespace {

// The glyph of a plane that took the last pixel, with its mean colour and
// pixel count in registers: runs of pixels joining one glyph need not wait
// for the previous pixel's stores to come back from memory. The record is
// always written too, so readers of the glyph see the same values.
struct HotGlyph {
    GLinkInfo* glyph = nullptr;
    float b = 0, g = 0, r = 0;
    int32_t n = 0;
};

// Starts a glyph at one pixel; out of line, it is the cold path.
__attribute__((noinline)) void NewGlyph(PointCluster& c, GLinkPoints* entry, int32_t index,
                                        unsigned char plane, MyRGB pixel, int bank) {
    GLinkInfo* glyph = c.banks[bank].GetGLinkInfo();
    if (glyph == nullptr) return;
    glyph->ptCounts = 1;
    glyph->firstPoint = glyph->lastPoint = index + 1;
    glyph->pixelPlane = static_cast<int8_t>(plane);
    glyph->averageColor.b = pixel.b;
    glyph->averageColor.g = pixel.g;
    glyph->averageColor.r = pixel.r;
    entry->gInfoLink_1base = c.banks[bank].AddGroup0(glyph);
    entry->nextPoint = 0;
    if (entry->gInfoLink_1base == 0) LogD("new11->gInfoLink_1base == 0\n");
    glyph->ReleaseGInfo(nullptr, 0);
}

// Insert1PtInPlane with the colour running through `hot`.
template <bool kHot, class Forget>
__attribute__((always_inline)) inline void InsertHot(GLinkInfo& glyph, GLinkPoints* entry,
                                                     GLinkPoints* base, int plane, MyRGB pixel,
                                                     HotGlyph& hot, const Forget& forget) {
    entry->nextPoint = glyph.firstPoint;
    entry->gInfoLink_1base = glyph.groupIndex;
    if (__builtin_expect(glyph.groupIndex == 0, 0)) {
        ReportZeroGroupIndex("new12->gInfoLink_1base == 0\n");
        forget();
    }
    glyph.firstPoint = static_cast<int32_t>(entry - base) + 1;
    if (glyph.lastPoint == 0) glyph.lastPoint = glyph.firstPoint;
    float b, g, r;
    int32_t count;
    if (kHot && hot.glyph == &glyph) {
        b = hot.b;
        g = hot.g;
        r = hot.r;
        count = hot.n;
    } else {
        b = glyph.averageColor.b;
        g = glyph.averageColor.g;
        r = glyph.averageColor.r;
        count = glyph.ptCounts;
    }
    // The same operations, in the same order, as GLinkInfo::AddColor.
    const float n = static_cast<float>(count);
    b = (b * n + pixel.b) / (n + 1);
    g = (g * n + pixel.g) / (n + 1);
    r = (r * n + pixel.r) / (n + 1);
    glyph.averageColor.b = b;
    glyph.averageColor.g = g;
    glyph.averageColor.r = r;
    glyph.pixelPlane = static_cast<int8_t>(plane);
    glyph.ptCounts = count + 1;
    if (kHot) {
        hot.glyph = &glyph;
        hot.b = b;
        hot.g = g;
        hot.r = r;
        hot.n = count + 1;
    }
}

// A glyph's fit for a pixel of its plane's array, with the pixel-plane
// test and, for the hot glyph, the colour from registers. A record's
// plane never changes once made, and the hot glyph was made or joined in
// this plane, so it needs no test.
template <bool kHot>
__attribute__((always_inline)) inline bool Joins(const GLinkInfo* glyph, const HotGlyph& hot,
                                                 unsigned char plane, MyRGB pixel, int tolerance) {
    if (kHot && glyph == hot.glyph && glyph != nullptr) {
        if (tolerance <= 0) return true;
        return ColorFits(hot.b, hot.g, hot.r, pixel.b, pixel.g, pixel.r, tolerance);
    }
    return glyph != nullptr && glyph->pixelPlane == plane && PixelFits(*glyph, pixel, tolerance);
}

// A bank's glyph list, read once: the record stores of linking would
// otherwise make every lookup read it again. Reload after listing a glyph.
struct BankView {
    GLinkInfo* const* groups;
    int32_t count;
    explicit BankView(const ClusterBanner& b) : groups(b.ptGroups), count(b.count) {}
    GLinkInfo* Of(const GLinkPoints& entry) const {
        const int32_t index = entry.gInfoLink_1base;
        return (index > 0 && index <= count) ? groups[index - 1] : nullptr;
    }
};

// One pixel into one plane; inlined into the linking loops. `hot` is the
// plane's hot glyph (unused unless kHot); `forget` clears every hot glyph
// of the loop after a call, so that nothing hot lives across a call and
// the compiler keeps them in registers instead of on the stack, where each
// pixel would wait for the last one's stores. `base` (the plane) and
// `width` come from the caller's locals: glyph stores cannot alias them.
template <bool kHot, class Forget>
__attribute__((always_inline)) inline void LinkPixel(PointCluster& c, TimerThread* job, int x,
                                                     int y, const IntRect& band, MyRGB pixel,
                                                     int tol, unsigned char plane,
                                                     GLinkPoints* base, int32_t width, int bank,
                                                     BankView& view, HotGlyph& hot,
                                                     const Forget& forget) {
    const int32_t index = y * width + x;
    GLinkPoints* entry = base + index;
    if (entry->gInfoLink_1base != 0) return;

    const int32_t leftIndex = x > band.x ? base[index - 1].gInfoLink_1base : 0;
    const int32_t upIndex = y > band.y ? base[index - width].gInfoLink_1base : 0;
    GLinkInfo* up = view.Of(GLinkPoints{upIndex, 0});
    if (leftIndex == upIndex) {
        // One glyph above and on the left: it takes the pixel, or a new
        // glyph starts.
        if (Joins<kHot>(up, hot, plane, pixel, tol)) {
            InsertHot<kHot>(*up, entry, base, plane, pixel, hot, forget);
            return;
        }
        NewGlyph(c, entry, index, plane, pixel, bank);
        view = BankView(c.banks[bank]);
        forget();
        return;
    }
    GLinkInfo* left = view.Of(GLinkPoints{leftIndex, 0});
    bool joinedUp = false;
    if (Joins<kHot>(up, hot, plane, pixel, tol)) {
        InsertHot<kHot>(*up, entry, base, plane, pixel, hot, forget);
        joinedUp = true;
        // Joined to its own glyph from above: nothing left to do.
        if (left == up) return;
    }
    if (Joins<kHot>(left, hot, plane, pixel, tol)) {
        if (entry->gInfoLink_1base == 0) {
            InsertHot<kHot>(*left, entry, base, plane, pixel, hot, forget);
            return;
        }
        GLinkInfo* current = view.Of(*entry);
        if (current == nullptr || current == left || current->pixelPlane != left->pixelPlane)
            return;
        if (tol != 0 && !GlyphsFit(*current, *left, tol)) return;
        c.MergePixelWithColor(job, left, current, bank, base, nullptr);
        forget();  // the keeper's colour and count changed
        return;
    }
    if (joinedUp) return;
    NewGlyph(c, entry, index, plane, pixel, bank);
    view = BankView(c.banks[bank]);
    forget();
}

// ---- Grey divisions ----
//
// Divisions 2 ... 254 put each pixel into exactly one of planes 1 and 2,
// without tolerance. The code below is LinkPixel for that case, with a
// short path for the pixel whose glyph above and on the left are both the
// plane's hot glyph; stores, merges and colour operations come in the same
// order as through LinkPixel.

// The hot glyph of a grey plane: its mean colour packed as b, g, r, - (lane
// by lane the same single-precision operations as InsertHot), and the bank
// index that lists it, or -1 (no plane entry is negative) when it is not
// listed under its groupIndex.
// Four floats in one vector register wherever GCC or Clang build (SSE,
// NEON); operations on it are lane by lane, in single precision.
typedef float Float4 __attribute__((vector_size(16)));

struct HotGray {
    GLinkInfo* glyph = nullptr;
    int32_t index = -1;
    Float4 color = {0, 0, 0, 0};
};

__attribute__((always_inline)) inline Float4 ColorOf(const GLinkInfo& glyph) {
    return Float4{glyph.averageColor.b, glyph.averageColor.g, glyph.averageColor.r, 0.0f};
}

__attribute__((always_inline)) inline Float4 ColorOf(MyRGB pixel) {
    return Float4{static_cast<float>(pixel.b), static_cast<float>(pixel.g),
                  static_cast<float>(pixel.r), 0.0f};
}

// The mean with one more pixel, as GLinkInfo::AddColor (lane 3 is never
// stored), and the count.
__attribute__((always_inline)) inline Float4 AddPixel(GLinkInfo& glyph, Float4 color,
                                                      Float4 pixel) {
    const int32_t count = glyph.ptCounts;
    const float n = static_cast<float>(count);
    const Float4 mean = (color * n + pixel) / (n + 1);
    glyph.averageColor.b = mean[0];
    glyph.averageColor.g = mean[1];
    glyph.averageColor.r = mean[2];
    glyph.ptCounts = count + 1;
    return mean;
}

// InsertHot for a grey plane.
template <int kPlane, class Forget>
__attribute__((always_inline)) inline void InsertGray(GLinkInfo& glyph, GLinkPoints* entry,
                                                      int32_t index, Float4 pixel,
                                                      const BankView& view, HotGray& hot,
                                                      const Forget& forget) {
    const int32_t group = glyph.groupIndex;
    entry->nextPoint = glyph.firstPoint;
    entry->gInfoLink_1base = group;
    if (__builtin_expect(group == 0, 0)) {
        ReportZeroGroupIndex("new12->gInfoLink_1base == 0\n");
        forget();
    }
    glyph.firstPoint = index + 1;
    if (glyph.lastPoint == 0) glyph.lastPoint = index + 1;
    Float4 color;
    if (hot.glyph == &glyph) {
        color = hot.color;
    } else {
        color = ColorOf(glyph);
        hot.index = group > 0 && group <= view.count && view.groups[group - 1] == &glyph ? group
                                                                                          : -1;
    }
    glyph.pixelPlane = static_cast<int8_t>(kPlane);
    hot.color = AddPixel(glyph, color, pixel);
    hot.glyph = &glyph;
}

// LinkPixel into grey plane kPlane; `entry` is the pixel's entry.
template <int kPlane, class Forget>
__attribute__((always_inline)) inline void LinkGrayPixel(PointCluster& c, TimerThread* job,
                                                         GLinkPoints* base, GLinkPoints* entry,
                                                         int32_t index, int32_t width,
                                                         bool hasLeft, bool hasUp, MyRGB pixel,
                                                         int bank, BankView& view, HotGray& hot,
                                                         const Forget& forget) {
    if (entry->gInfoLink_1base != 0) return;
    GLinkInfo* left = hasLeft ? view.Of(entry[-1]) : nullptr;
    GLinkInfo* up = hasUp ? view.Of(entry[-width]) : nullptr;
    const Float4 color = ColorOf(pixel);
    // The hot glyph was made or joined in this plane: no plane test.
    const auto joins = [&](const GLinkInfo* g) {
        return g != nullptr && (g == hot.glyph || g->pixelPlane == kPlane);
    };
    bool joinedUp = false;
    if (joins(up)) {
        InsertGray<kPlane>(*up, entry, index, color, view, hot, forget);
        joinedUp = true;
        if (left == up) return;
    }
    if (joins(left)) {
        if (entry->gInfoLink_1base == 0) {
            InsertGray<kPlane>(*left, entry, index, color, view, hot, forget);
            return;
        }
        GLinkInfo* current = view.Of(*entry);
        if (current == nullptr || current == left || current->pixelPlane != left->pixelPlane)
            return;
        c.MergePixelWithColor(job, left, current, bank, base, nullptr);
        forget();  // the keeper's colour and count changed
        return;
    }
    if (joinedUp) return;
    NewGlyph(c, entry, index, kPlane, pixel, bank);
    view = BankView(c.banks[bank]);
    forget();
}

// One pixel into grey plane kPlane. When the glyph above and the glyph
// on the left are both the plane's hot glyph, the pixel joins it and there
// is nothing to merge; its plane, groupIndex and tail are set already.
template <int kPlane, class Forget>
__attribute__((always_inline)) inline void LinkGrayFast(PointCluster& c, TimerThread* job,
                                                        GLinkPoints* base, int32_t rowStart,
                                                        int x, int x0, int32_t width, bool hasUp,
                                                        MyRGB pixel, int bank, BankView& view,
                                                        HotGray& hot, const Forget& forget) {
    GLinkPoints* const entry = base + rowStart + x;
    if (hasUp && x > x0) {
        const int32_t up = entry[-width].gInfoLink_1base;
        if (up == hot.index && entry[-1].gInfoLink_1base == up && entry->gInfoLink_1base == 0) {
            GLinkInfo& glyph = *hot.glyph;
            entry->nextPoint = glyph.firstPoint;
            entry->gInfoLink_1base = up;
            glyph.firstPoint = rowStart + x + 1;
            hot.color = AddPixel(glyph, hot.color, ColorOf(pixel));
            return;
        }
    }
    LinkGrayPixel<kPlane>(c, job, base, entry, rowStart + x, width, x > x0, hasUp, pixel, bank,
                          view, hot, forget);
}

// The band comes by value and the plane bases and width are copied into
// locals: glyph stores cannot alias them.
__attribute__((noinline)) void LinkGrayBand(PointCluster& c, TimerThread* job,
                                            const MyBitMapClass& bitmap, const IntRect& level,
                                            const IntRect band, int xEnd, int yEnd, int bank,
                                            int d) {
    HotGray bright, dark;
    const auto forget = [&] { bright = dark = HotGray(); };
    BankView view(c.banks[bank]);
    const int32_t width = c.width;
    GLinkPoints* const brightBase = c.bits5Buffer[1];
    GLinkPoints* const darkBase = c.bits5Buffer[2];
    const int x0 = band.x, y0 = band.y;
    for (int y = y0; y < yEnd; ++y) {
        const MyRGB* row = bitmap.Row(level.y + y) + level.x;
        const int32_t rowStart = y * width;
        const bool hasUp = y > y0;
        for (int x = x0; x < xEnd; ++x) {
            const MyRGB pixel = row[x];
            if (GrayAtLeast(pixel, d))
                LinkGrayFast<1>(c, job, brightBase, rowStart, x, x0, width, hasUp, pixel, bank,
                                view, bright, forget);
            else
                LinkGrayFast<2>(c, job, darkBase, rowStart, x, x0, width, hasUp, pixel, bank,
                                view, dark, forget);
        }
    }
}

// Bank index under which a glyph is listed, or -1 (no plane entry is
// negative) when it is not listed under its groupIndex.
static inline int32_t ListedIndex(const GLinkInfo* glyph, const BankView& view) {
    if (glyph == nullptr) return -1;
    const int32_t group = glyph->groupIndex;
    return group > 0 && group <= view.count && view.groups[group - 1] == glyph ? group : -1;
}

// The colour-only division 255: plane 0 with the colour tolerance. When the
// glyph above and the glyph on the left are both the hot glyph and the
// pixel fits its colour, the pixel joins it and there is nothing to merge;
// every other case goes through LinkPixel.
__attribute__((noinline)) void LinkColourBand(PointCluster& c, TimerThread* job,
                                              const MyBitMapClass& bitmap, const IntRect& level,
                                              const IntRect band, int xEnd, int yEnd, int bank) {
    HotGlyph hot;
    const auto forget = [&] { hot = HotGlyph(); };
    BankView view(c.banks[bank]);
    const int32_t width = c.width;
    GLinkPoints* const base = c.bits5Buffer[0];
    const int x0 = band.x, y0 = band.y;
    const GLinkInfo* indexed = nullptr;  // the glyph hotIndex was taken for
    int32_t hotIndex = -1;
    for (int y = y0; y < yEnd; ++y) {
        const MyRGB* row = bitmap.Row(level.y + y) + level.x;
        const int32_t rowStart = y * width;
        const bool hasUp = y > y0;
        for (int x = x0; x < xEnd; ++x) {
            const MyRGB pixel = row[x];
            GLinkPoints* const entry = base + rowStart + x;
            if (hasUp && x > x0) {
                const int32_t up = entry[-width].gInfoLink_1base;
                if (up == hotIndex && entry[-1].gInfoLink_1base == up &&
                    entry->gInfoLink_1base == 0 &&
                    ColorFits(hot.b, hot.g, hot.r, pixel.b, pixel.g, pixel.r,
                              kColorOnlyTolerance)) {
                    InsertHot<true>(*hot.glyph, entry, base, 0, pixel, hot, forget);
                    continue;
                }
            }
            LinkPixel<true>(c, job, x, y, band, pixel, kColorOnlyTolerance, 0, base, width, bank,
                            view, hot, forget);
            if (hot.glyph != indexed) {
                indexed = hot.glyph;
                hotIndex = ListedIndex(hot.glyph, view);
            }
        }
    }
}

// The colour-delta division's band: each marked pixel into its planes
// by its cell kind.
__attribute__((noinline)) void LinkDeltaBand(PointCluster& c, TimerThread* job,
                                             const MyBitMapClass& bitmap, const IntRect& level,
                                             const IntRect band, int xEnd, int yEnd, int bank,
                                             int d) {
    const MyDeltaBitsClass& delta = c.deltaBits;
    const int tol = d == 0 ? kColorDeltaTolerance : 0;
    HotGlyph h1, h2, h3, h4;
    const auto forget = [&] { h1 = h2 = h3 = h4 = HotGlyph(); };
    const int32_t width = c.width;
    GLinkPoints* const p1 = c.bits5Buffer[1];
    GLinkPoints* const p2 = c.bits5Buffer[2];
    GLinkPoints* const p3 = c.bits5Buffer[3];
    GLinkPoints* const p4 = c.bits5Buffer[4];
    BankView view(c.banks[bank]);
    std::vector<uint8_t> rowKinds;
    if (delta.kinds == nullptr) rowKinds.resize(static_cast<size_t>(c.width));
    for (int y = band.y; y < yEnd; ++y) {
        const MyRGB* row = bitmap.Row(level.y + y) + level.x;
        const uint8_t* kinds;
        if (delta.kinds != nullptr) {
            kinds = delta.kinds + static_cast<int64_t>(y) * width;
        } else {
            const MyPixelDeltaBuffer* cellRow = delta.cells + static_cast<int64_t>(y) * width;
            for (int x = band.x; x < xEnd; ++x) rowKinds[x] = CellKind(cellRow[x]);
            kinds = rowKinds.data();
        }
        for (int x = band.x; x < xEnd; ++x) {
            const uint8_t kind = kinds[x];
            if (kind == 0) continue;
            const MyRGB pixel = row[x];
            if (kind == 1) {
                LinkPixel<kDeltaHot>(c, job, x, y, band, pixel, tol, 1, p1, width, bank, view,
                                     h1, forget);
                LinkPixel<kDeltaHot>(c, job, x, y, band, pixel, 0, 3, p3, width, bank, view,
                                     h3, forget);
            } else if (kind == 2) {
                LinkPixel<kDeltaHot>(c, job, x, y, band, pixel, tol, 2, p2, width, bank, view,
                                     h2, forget);
                LinkPixel<kDeltaHot>(c, job, x, y, band, pixel, 0, 4, p4, width, bank, view,
                                     h4, forget);
            } else if (d == 1) {
                // The Arbitrator's plane p and p + 2, then 3 and 4 (one of
                // which already holds the pixel).
                if (kind == 3) {
                    LinkPixel<kDeltaHot>(c, job, x, y, band, pixel, 0, 1, p1, width, bank, view,
                                         h1, forget);
                    LinkPixel<kDeltaHot>(c, job, x, y, band, pixel, 0, 3, p3, width, bank, view,
                                         h3, forget);
                } else {
                    LinkPixel<kDeltaHot>(c, job, x, y, band, pixel, 0, 2, p2, width, bank, view,
                                         h2, forget);
                    LinkPixel<kDeltaHot>(c, job, x, y, band, pixel, 0, 4, p4, width, bank, view,
                                         h4, forget);
                }
                LinkPixel<kDeltaHot>(c, job, x, y, band, pixel, 0, 3, p3, width, bank, view,
                                     h3, forget);
                LinkPixel<kDeltaHot>(c, job, x, y, band, pixel, 0, 4, p4, width, bank, view,
                                     h4, forget);
            } else {
                LinkPixel<kDeltaHot>(c, job, x, y, band, pixel, 0, 3, p3, width, bank, view,
                                     h3, forget);
                LinkPixel<kDeltaHot>(c, job, x, y, band, pixel, 0, 4, p4, width, bank, view,
                                     h4, forget);
            }
        }
    }
}

}  // namespace

void PointCluster::AddPtPlaneOK(TimerThread* job, int x, int y, IntRect& band, MyRGB pixel,
                                char tolerance, unsigned char plane, int bank) {
    if (plane >= kPlaneCount || x < 0 || y < 0 || x >= width || y >= height) return;
    HotGlyph hot;
    BankView view(banks[bank]);
    LinkPixel<false>(*this, job, x, y, band, pixel, static_cast<unsigned char>(tolerance), plane,
                     bits5Buffer[plane], width, bank, view, hot, [] {});
}

// ---- Cluster ----

PointCluster::PointCluster(TimerThread* job, int width_, int height_, Contours* owner_) {
    InitCluster(job, owner_, width_, height_);
}

PointCluster::~PointCluster() {
    delete finder;
    finder = nullptr;
    banks.reset();
    bankCount = 0;
    planeMemory.Free();
    for (auto& plane : bits5Buffer) plane = nullptr;
}

bool PointCluster::InitCluster(TimerThread*, Contours* owner_, int width_, int height_) {
    owner = owner_;
    delete finder;
    finder = nullptr;
    centerReady = 0;
    banks.reset();
    bankCount = 0;
    planeMemory.Free();
    for (auto& plane : bits5Buffer) plane = nullptr;
    width = height = 0;
    if (width_ <= 0 || height_ <= 0) {
        LogD("error: cluster size %d x %d\n", width_, height_);
        return false;
    }
    const size_t pixels = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    if (pixels > static_cast<size_t>(INT32_MAX - 1)) {
        LogD("error: cluster size %d x %d\n", width_, height_);
        return false;
    }
    // Planes of large levels start on large-page boundaries, so a plane
    // nobody writes never shares a page with one that is written; small
    // levels keep small pages (a large page would cost more than the plane).
    const size_t rawBytes = pixels * sizeof(GLinkPoints);
    const bool largePages = rawBytes >= kPlaneAlign;
    const size_t planeBytes =
        largePages ? (rawBytes + kPlaneAlign - 1) / kPlaneAlign * kPlaneAlign : rawBytes;
    if (!planeMemory.Allocate(planeBytes * kPlaneCount, largePages)) {
        LogD("error: cluster planes malloc == 0\n");
        return false;
    }
    uint8_t* all = static_cast<uint8_t*>(planeMemory.data());
    for (int p = 0; p < kPlaneCount; ++p)
        bits5Buffer[p] = reinterpret_cast<GLinkPoints*>(all + planeBytes * p);
    width = width_;
    height = height_;
    banks.reset(new ClusterBanner[1]);
    bankCount = 1;
    banks[0].InitBank(0, IntRect{0, 0, width, height});
    return true;
}

void PointCluster::MergePixelWithColor(TimerThread*, GLinkInfo* a, GLinkInfo* b, int,
                                       GLinkPoints* planeBase, IntRect* seam) {
    if (a == nullptr || b == nullptr || a == b) return;
    GLinkInfo* keeper = a;
    GLinkInfo* absorbed = b;
    if (seam == nullptr && b->ptCounts > a->ptCounts) {
        keeper = b;
        absorbed = a;
    }
    absorbed->status = StatusByte(kStatusAbsorbed);
    keeper->status = StatusByte(kStatusValid);
    keeper->AddColor(*absorbed);
    const int32_t keep = keeper->groupIndex;
    const int64_t area = static_cast<int64_t>(width) * height;
    if (seam == nullptr) {
        if (keep == 0) LogD("current->gInfoLink_1base == 0\n");
        int32_t index = absorbed->firstPoint;
        for (int n = 0; index > 0 && index <= area && n < absorbed->ptCounts; ++n) {
            GLinkPoints& entry = planeBase[index - 1];
            entry.gInfoLink_1base = keep;
            index = entry.nextPoint;
        }
    }
    keeper->AppendLast(absorbed, planeBase);
    if (seam != nullptr) {
        const int32_t gone = absorbed->groupIndex;
        const int rows[3] = {seam->y - 1, seam->y, seam->y + seam->height - 1};
        for (int r = 0; r < 3; ++r) {
            const int y = rows[r];
            if (y < 0 || y >= height) continue;
            if (r == 2 && (y == rows[0] || y == rows[1])) continue;
            GLinkPoints* row = planeBase + static_cast<int64_t>(y) * width;
            for (int x = 0; x < width; ++x) {
                if (row[x].gInfoLink_1base != gone) continue;
                row[x].gInfoLink_1base = keep;
                if (keep == 0) LogD("pixel->gInfoLink_1base == 0\n");
            }
        }
    }
}

void PointCluster::BeginPtLayerThread(int n, const IntRect* bands) {
    if (n <= 0) return;
    if (n != bankCount) {
        banks.reset(new ClusterBanner[n]);
        bankCount = n;
        for (int k = 0; k < n; ++k) banks[k].InitBank(k, bands[k]);
        return;
    }
    for (int k = 0; k < n; ++k) banks[k].band = bands[k];
}

void PointCluster::DoMergeThread(TimerThread* job, int bank, int tolerance) {
    if (bank <= 0 || bank >= bankCount) return;
    IntRect band = banks[bank].band;
    const int y = band.y;
    if (y <= 0 || y >= height) return;
    struct SeamPlane {
        int plane;
        int tolerance;
    } seamPlanes[4];
    int planes = 0;
    if (division == 0) {
        seamPlanes[planes++] = {1, tolerance};
        seamPlanes[planes++] = {2, tolerance};
        seamPlanes[planes++] = {3, 0};
        seamPlanes[planes++] = {4, 0};
    } else if (division == 1) {
        // Division 1 links planes 3 and 4 as well; a seam left open there
        // would cut those glyphs at every band edge.
        for (int p = 1; p <= 4; ++p) seamPlanes[planes++] = {p, 0};
    } else if (division == 255) {
        seamPlanes[planes++] = {0, tolerance};
    } else {
        seamPlanes[planes++] = {1, 0};
        seamPlanes[planes++] = {2, 0};
    }
    for (int i = 0; i < planes; ++i) {
        GLinkPoints* base = bits5Buffer[seamPlanes[i].plane];
        GLinkPoints* above = base + static_cast<int64_t>(y - 1) * width;
        GLinkPoints* first = base + static_cast<int64_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            GLinkInfo* top = GlyphOf(above[x], 0);
            GLinkInfo* low = GlyphOf(first[x], 0);
            if (top == nullptr || low == nullptr || top == low) continue;
            if (top->pixelPlane != low->pixelPlane) continue;
            if (!GlyphsFit(*top, *low, seamPlanes[i].tolerance)) continue;
            MergePixelWithColor(job, top, low, 0, base, &band);
        }
    }
}

// ---- Linking jobs ----

void AddPtThread::DoLayersAddPt0Thread(TimerThread* jobTimer) {
    PointCluster& c = *cluster;
    const int d = sel != nullptr ? sel->division : c.division;
    int yEnd = band.y + band.height;
    if (yEnd >= levelHeight) yEnd -= overlap;
    const int xEnd = band.x + band.width - overlap;
    const int bank = bankIndex;

    if (d == 255) {
        LinkColourBand(c, jobTimer, *bitmap, level, band, xEnd, yEnd, bank);
        return;
    }
    if (d >= 2) {
        LinkGrayBand(c, jobTimer, *bitmap, level, band, xEnd, yEnd, bank, d);
        return;
    }

    const MyDeltaBitsClass& delta = c.deltaBits;
    if ((delta.cells == nullptr && delta.kinds == nullptr) || delta.width != c.width ||
        delta.height != c.height) {
        LogD("error: level without colour-delta cells\n");
        return;
    }
    LinkDeltaBand(c, jobTimer, *bitmap, level, band, xEnd, yEnd, bank, d);
}

void AddPtThread::HandOver() {
    PointCluster& c = *cluster;
    ClusterBanner& mine = c.banks[bankIndex];
    const int32_t off = mine.offset;
    if (off != 0) {
        int planes[4];
        const int d = sel != nullptr ? sel->division : c.division;
        const int n = PlanesInUse(d, planes);
        const int64_t start = static_cast<int64_t>(band.y) * c.width;
        const int64_t end = static_cast<int64_t>(band.y + band.height) * c.width;
        for (int i = 0; i < n; ++i) {
            GLinkPoints* base = c.bits5Buffer[planes[i]];
            for (int64_t k = start; k < end; ++k)
                if (base[k].gInfoLink_1base != 0) base[k].gInfoLink_1base += off;
        }
        for (int i = 0; i < mine.count; ++i) mine.ptGroups[i]->groupIndex += off;
    }
    std::lock_guard<std::mutex> hold(c.bankLock);
    if (bankIndex != 0) {
        ClusterBanner& bank0 = c.banks[0];
        if (mine.count > 0 && off + mine.count <= bank0.count)
            std::memcpy(bank0.ptGroups + off, mine.ptGroups, sizeof(GLinkInfo*) * mine.count);
        bank0.AppendCache(mine.cache);
        mine.cache = nullptr;
        mine.count = 0;  // bank 0 lists them now
    }
    mine.ready = 0;
    mine.pending = 0;
    state = 0;
}

void AddPtThread::thread_proc(void* data) {
    AddPtThread* self = static_cast<AddPtThread*>(data);
    WorkerJobContext own(self->job);
    self->DoLayersAddPt0Thread(own.get());
    self->state.store(1, std::memory_order_release);
    if (std::this_thread::get_id() == self->driver) return;
    ClusterBanner& mine = self->cluster->banks[self->bankIndex];
    while (mine.ready.load(std::memory_order_acquire) == 0) usleep(10);
    self->HandOver();
}
