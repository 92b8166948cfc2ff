#include "segmentation/point_cluster.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/globals.h"
#include "foundation/timer_thread.h"
#include "interface/image_sel.h"
#include "platesearch/find_vorl.h"
#include "platform/log.h"

namespace {

constexpr int kColorDeltaTolerance = 30;
constexpr int kColorOnlyTolerance = 35;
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

bool ColorCompatible(double b1, double g1, double r1, double b2, double g2, double r2,
                     int tolerance) {
    if (tolerance <= 0) return true;
    const double dr = std::fabs(r1 - r2);
    const double dg = std::fabs(g1 - g2);
    const double db = std::fabs(b1 - b2);
    const double t = tolerance;
    if (!(t > 0.299 * dr + 0.587 * dg + 0.114 * db)) return false;
    double m = 0.299 * dr / 0.587;
    if (dg > m) m = dg;
    if (0.114 * db / 0.587 > m) m = 0.114 * db / 0.587;
    return t > m;
}

// The tolerance test comes first: without a tolerance the mean colour,
// which the previous pixel may still be writing, is never read.
static inline bool PixelFits(const GLinkInfo& glyph, MyRGB pixel, int tolerance) {
    if (tolerance <= 0) return true;
    return ColorCompatible(glyph.averageColor.b, glyph.averageColor.g, glyph.averageColor.r,
                           pixel.b, pixel.g, pixel.r, tolerance);
}

static inline bool GlyphsFit(const GLinkInfo& a, const GLinkInfo& b, int tolerance) {
    if (tolerance <= 0) return true;
    return ColorCompatible(a.averageColor.b, a.averageColor.g, a.averageColor.r, b.averageColor.b,
                           b.averageColor.g, b.averageColor.r, tolerance);
}

// One pixel into one plane; inlined into the linking loops.
__attribute__((always_inline)) inline void LinkPixel(PointCluster& c, TimerThread* job, int x,
                                                     int y, const IntRect& band, MyRGB pixel,
                                                     int tol, unsigned char plane, int bank) {
    GLinkPoints* base = c.bits5Buffer[plane];
    const int32_t index = y * c.width + x;
    GLinkPoints* entry = base + index;
    if (entry->gInfoLink_1base != 0) return;

    GLinkInfo* left = x > band.x ? c.GlyphOf(base[index - 1], bank) : nullptr;
    GLinkInfo* up = y > band.y ? c.GlyphOf(base[index - c.width], bank) : nullptr;
    bool joinedUp = false;
    if (up != nullptr && up->pixelPlane == plane && PixelFits(*up, pixel, tol)) {
        up->Insert1PtInPlane(entry, base, plane, pixel, bank);
        joinedUp = true;
    }
    if (left != nullptr && left->pixelPlane == plane && PixelFits(*left, pixel, tol)) {
        if (entry->gInfoLink_1base == 0) {
            left->Insert1PtInPlane(entry, base, plane, pixel, bank);
            return;
        }
        GLinkInfo* current = c.GlyphOf(*entry, bank);
        if (current == nullptr || current == left || current->pixelPlane != left->pixelPlane)
            return;
        if (tol != 0 && !GlyphsFit(*current, *left, tol)) return;
        c.MergePixelWithColor(job, left, current, bank, base, nullptr);
        return;
    }
    if (joinedUp) return;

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

void PointCluster::AddPtPlaneOK(TimerThread* job, int x, int y, IntRect& band, MyRGB pixel,
                                char tolerance, unsigned char plane, int bank) {
    if (plane >= kPlaneCount || x < 0 || y < 0 || x >= width || y >= height) return;
    LinkPixel(*this, job, x, y, band, pixel, static_cast<unsigned char>(tolerance), plane, bank);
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
    IntRect bankBand = band;
    const int bank = bankIndex;

    if (d >= 2) {
        const unsigned char grayPlaneTol = d == 255 ? kColorOnlyTolerance : 0;
        for (int y = band.y; y < yEnd; ++y) {
            const MyRGB* row = bitmap->Row(level.y + y) + level.x;
            for (int x = band.x; x < xEnd; ++x) {
                const MyRGB pixel = row[x];
                unsigned char plane;
                if (d == 255)
                    plane = 0;
                else
                    plane = (0.299 * pixel.r + 0.587 * pixel.g + 0.114 * pixel.b) >= d ? 1 : 2;
                LinkPixel(c, jobTimer, x, y, bankBand, pixel, grayPlaneTol, plane, bank);
            }
        }
        return;
    }

    const MyPixelDeltaBuffer* cells = c.deltaBits.cells;
    if (cells == nullptr || c.deltaBits.width != c.width || c.deltaBits.height != c.height) {
        LogD("error: level without colour-delta cells\n");
        return;
    }
    const int tol = d == 0 ? kColorDeltaTolerance : 0;
    for (int y = band.y; y < yEnd; ++y) {
        const MyRGB* row = bitmap->Row(level.y + y) + level.x;
        const MyPixelDeltaBuffer* cellRow = cells + static_cast<int64_t>(y) * c.width;
        for (int x = band.x; x < xEnd; ++x) {
            const MyPixelDeltaBuffer& cell = cellRow[x];
            const bool bright = cell.brightV || cell.brightH;
            const bool dark = cell.darkV || cell.darkH;
            if (!bright && !dark) continue;
            const MyRGB pixel = row[x];
            if (bright != dark) {
                const unsigned char p = bright ? 1 : 2;
                LinkPixel(c, jobTimer, x, y, bankBand, pixel, tol, p, bank);
                LinkPixel(c, jobTimer, x, y, bankBand, pixel, 0, p + 2, bank);
            } else if (d == 1) {
                const unsigned char p = static_cast<unsigned char>(cell.Arbitrator());
                LinkPixel(c, jobTimer, x, y, bankBand, pixel, 0, p, bank);
                LinkPixel(c, jobTimer, x, y, bankBand, pixel, 0, p + 2, bank);
                LinkPixel(c, jobTimer, x, y, bankBand, pixel, 0, 3, bank);
                LinkPixel(c, jobTimer, x, y, bankBand, pixel, 0, 4, bank);
            } else {
                LinkPixel(c, jobTimer, x, y, bankBand, pixel, 0, 3, bank);
                LinkPixel(c, jobTimer, x, y, bankBand, pixel, 0, 4, bank);
            }
        }
    }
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
