// One level's linking state: five planes of pixel entries, the glyph banks,
// and the one-pass labelling that links classified pixels into glyphs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/bitmap.h"
#include "foundation/geometry.h"
#include "segmentation/color_delta.h"
#include "segmentation/glink_info.h"

class TimerThread;
class Contours;
class ImageSelClass;
class FindVORL;
class MyThreadID;

// Zero-filled memory taken straight from the system, so pages nobody
// touches cost no physical memory.
class ZeroedPages {
public:
    ZeroedPages() = default;
    ZeroedPages(const ZeroedPages&) = delete;
    ZeroedPages& operator=(const ZeroedPages&) = delete;
    ~ZeroedPages() { Free(); }

    // largePages: start on a large-page boundary and ask for large pages.
    bool Allocate(size_t bytes, bool largePages);
    void Free();
    void* data() const { return base; }

    static constexpr size_t kLargePage = size_t(2) << 20;

private:
    void* base = nullptr;     // aligned start handed out
    void* mapping = nullptr;  // what was mapped or allocated
    size_t size = 0;
    bool mapped = false;
};

class PointCluster {
public:
    Contours* owner = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t centerReady = 0;
    MyRect bounds = {0, 0, 0, 0};
    GLinkPoints* bits5Buffer[kPlaneCount] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    MyDeltaBitsClass deltaBits;
    FindVORL* finder = nullptr;
    int32_t bankCount = 0;
    std::unique_ptr<ClusterBanner[]> banks;
    int32_t minDiagonal = 9;
    int32_t minChars = 3;
    int32_t maxChars = 7;
    int32_t division = 0;
    int32_t maxLinked1Way = 0;
    int32_t maxLinkedCount = 0;
    std::mutex relationLock;   // relation lists and glyph link counters
    std::mutex candidateLock;  // candidate pushes of the group search
    std::mutex bankLock;       // banded hand-over into bank 0
    std::mutex callbackLock;   // serialises the level's selector callback
    std::mutex captureLock;    // candidate pushes of the capture

    PointCluster() = default;
    PointCluster(TimerThread* job, int width, int height, Contours* owner);
    PointCluster(const PointCluster&) = delete;
    PointCluster& operator=(const PointCluster&) = delete;
    ~PointCluster();

    // Allocates the five zeroed planes and one bank over the whole level.
    // False (and no planes) when the size is bad or memory is short.
    bool InitCluster(TimerThread* job, Contours* owner, int width, int height);

    // Links one pixel into one plane.
    void AddPtPlaneOK(TimerThread* job, int x, int y, IntRect& band, MyRGB pixel, char tolerance,
                      unsigned char plane, int bank);
    // Merges two glyphs of one plane; without a seam the larger one keeps.
    void MergePixelWithColor(TimerThread* job, GLinkInfo* a, GLinkInfo* b, int bank,
                             GLinkPoints* planeBase, IntRect* seam);
    int AddGroup2(GLinkInfo* glyph, int bank) { return banks[bank].AddGroup0(glyph); }

    // Banded linking: replaces the banks by one per band.
    void BeginPtLayerThread(int n, const IntRect* bands);
    // Seam merge of bank `bank`'s first row with the row above it.
    void DoMergeThread(TimerThread* job, int bank, int tolerance);

    // Clip extraction of bank-0 glyphs first ... end - 1; returns the union
    // of the kept boxes and stores it in bounds.
    MyRect GetClipSingleThread(TimerThread* job, char strict, int unused, int first, int end);
    MyRect GetClip_all(TimerThread* job, char strict, int unused);
    // Final size rule, then compaction; returns bank 0.
    ClusterBanner* CalcCenter(TimerThread* job, ImageSelClass* sel);
    ClusterBanner* RemoveInvalidPoint(TimerThread* job);

    const char* Get_photo_id();
    double GetLaunchTime();

    // Plate search over the level's glyphs (defined in platesearch/).
    void DoSortByRadius_quick();
    bool RelationTooMuch(GLinkInfo* glyph) const;
    bool LPlateReasonable(TimerThread* job, GroupSorting* group, GroupSorting** out, int,
                          int log, int total, int* outCount);
    // Level offset in the photo and the photo itself (null without owner).
    IntRect LevelRect() const;
    const MyBitMapClass* Photo() const;

    // Glyph of a plane entry in a bank; null for an empty entry.
    GLinkInfo* GlyphOf(const GLinkPoints& entry, int bank) const {
        const int index = entry.gInfoLink_1base;
        const ClusterBanner& b = banks[bank];
        return (index > 0 && index <= b.count) ? b.ptGroups[index - 1] : nullptr;
    }

private:
    ZeroedPages planeMemory;
};

// The union extents of a clip range before the final size rule.
struct ClipExtents {
    float x0 = 32767, y0 = 32767, x1 = -32767, y1 = -32767;
    void Add(const MyRect& r);
    void Add(const ClipExtents& other);
    MyRect Result() const;
};

// Clip extraction over worker ranges; results are united in worker order.
MyRect GetClipMultiThread(TimerThread* job, PointCluster* cluster, char strict, int unused);
void GetClipProc(void* data);

// One linking job: one band of the level into one bank.
class AddPtThread {
public:
    PointCluster* cluster = nullptr;
    MyBitMapClass* bitmap = nullptr;
    ImageSelClass* sel = nullptr;
    IntRect band = {0, 0, 0, 0};   // relative to the level
    int16_t bankIndex = 0;
    IntRect level = {0, 0, 0, 0};  // the level rectangle in the bitmap
    int32_t levelHeight = 0;
    TimerThread* job = nullptr;
    std::atomic<uint8_t> state{2};  // 2 set up, 1 linking done, 0 handed over
    uint8_t overlap = 0;            // 2 after a colour-delta analysis
    MyThreadID* worker = nullptr;
    // The thread that set the job up: a job the pool had to run on it (no
    // thread could be made) must not wait for the driver, who hands over.
    std::thread::id driver;

    // Links every pixel of the band into every plane it belongs to.
    void DoLayersAddPt0Thread(TimerThread* job);
    // Worker body of banded linking: link, wait for the driver, hand over.
    static void thread_proc(void* data);
    // Moves this band's bank into bank 0 at its offset.
    void HandOver();
};

// Colour compatibility of a pixel or glyph colour with a glyph's mean colour;
// tolerance 0 is always compatible.
bool ColorCompatible(double b1, double g1, double r1, double b2, double g2, double r2,
                     int tolerance);
