// Glyph records: one connected group of pixels of one plane (GLinkInfo),
// the per-pixel plane entries (GLinkPoints) and the bank that lists the
// glyphs of a level (ClusterBanner).
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/geometry.h"
#include "foundation/pixel.h"
#include "results/alpha_beta_lpr.h"

class TimerThread;
class MyBitMapClass;
class OCRMatchPattern;
class PointCluster;
class GroupSorting;
struct GroupSums;

// Planes: 0 colour only, 1 bright, 2 dark, 3 bright plus ambiguous,
// 4 dark plus ambiguous.
constexpr int kPlaneCount = 5;

// Glyph status codes. `status` is a signed byte: every rejection code reads
// negative, so "status > 0" is the one validity test.
constexpr uint8_t kStatusAbsorbed = 0;
constexpr uint8_t kStatusValid = 1;
constexpr uint8_t kStatusOversized = 238;     // more pixels than a character can have
constexpr uint8_t kStatusSparse = 246;        // too few pixels for its box
constexpr uint8_t kStatusElongated = 247;     // one side over 37 times the other
constexpr uint8_t kStatusTiny = 248;          // at most 5 x 5
constexpr uint8_t kStatusThin = 249;          // under 2 pixels in one direction
constexpr uint8_t kStatusSmallDiagonal = 250; // diagonal below the minimum
constexpr uint8_t kStatusFewPixels = 254;     // at most 14 pixels

inline int8_t StatusByte(uint8_t code) { return static_cast<int8_t>(code); }

// One pixel of one plane.
struct GLinkPoints {
    int32_t gInfoLink_1base;  // 1-based index of the pixel's glyph in bank 0; 0 = none
    int32_t nextPoint;        // 1-based pixel index (y * width + x + 1) of the next pixel; 0 ends
};

class GLinkInfo {
public:
    int32_t groupIndex = 0;      // 1-based position in the bank's ptGroups
    int32_t gInfoID = 0;         // 0-based index in the compacted glyph array
    int32_t ptCounts = 0;        // pixels
    int32_t pointsCapacity = 0;  // allocated length of points
    std::atomic<int16_t> retainCount{1};
    FloatPoint* points = nullptr;  // std::malloc'ed pixel positions, level coordinates
    int32_t memberSetID = 0;
    uint16_t memberCount = 0;
    int32_t overflowSetID = 0;
    FloatPoint center = {0, 0};  // centre of rect
    float radius = 0;            // half the diagonal of rect
    MyRect rect = {0, 0, 0, 0};  // bounding box, level coordinates
    int32_t firstPoint = 0;      // 1-based pixel index of the chain head
    int32_t lastPoint = 0;       // 1-based pixel index of the chain tail
    MyRGBFloat averageColor = {0, 0, 0, 0, 0};  // mean b, g, r; a and count stay 0
    LPRScore ocrScore;
    float plateAspect = 0;
    float expectedAspect = 0;
    float positionFactor = 0;
    float shapeRatio = 0;  // cached top/bottom width ratio, 0 = not computed
    int16_t linked1WayCounts = 0;
    int16_t linkedCount = 0;
    uint8_t holdInLists = 0;  // 1 while listed in a bank
    uint8_t inCache = 0;      // 1 when the record lives in a bank's slab
    uint8_t selected = 0;
    int8_t pixelPlane = 0;
    int8_t status = 1;  // > 0 valid, 0 absorbed by a merge, negative rejected
    uint8_t fixedCopy = 0;  // 1 on corrected copies
    char ocrChar = 0;
    uint8_t ior1Class = 0;

    GLinkInfo() = default;
    GLinkInfo(const GLinkInfo&) = delete;
    // Copies every field of `other` but keeps this glyph's own retainCount,
    // holdInLists and inCache; frees this glyph's points and leaves points null.
    GLinkInfo& operator=(GLinkInfo& other);
    ~GLinkInfo();

    bool CheckValid() const { return status > 0; }
    bool GraphicValid() const { return status > 0; }
    uint8_t StatusCode() const { return static_cast<uint8_t>(status); }

    // Reference counting; the GroupSorting argument only names the holder.
    GLinkInfo* RetainGInfo(GroupSorting* holder);
    // Normal release: nothing while listed, else frees on the last reference.
    // Forced release: frees only a listed glyph (the bank dropping it).
    void ReleaseGInfo(GroupSorting* holder, char force);

    // Linking steps.
    void Insert1PtInPlane(GLinkPoints* entry, GLinkPoints* planeBase, int plane, MyRGB pixel,
                          int bank);
    void AddColor(MyRGB pixel);
    // Pixel-count-weighted mean with another glyph's colour.
    void AddColor(GLinkInfo& other);
    // Appends other's pixel chain behind this glyph's tail.
    void AppendLast(GLinkInfo* other, GLinkPoints* planeBase);

    // Clip: the pixel list and box from the pixel chain.
    void Get1ClipOld(TimerThread* job, MyRect& out, GLinkPoints* plane, int width, int height,
                     GLinkInfo** groups, int plane1);

    // Transforms: each returns a new unlisted copy with retainCount 1.
    GLinkInfo* Rotate1CharByAngle(TimerThread* job, PointCluster& cluster, float degrees,
                                  FloatPoint* pivot);
    GLinkInfo* PushXByPixels(TimerThread* job, float shift);
    GLinkInfo* DoFix1Slash(TimerThread* job, PointCluster& cluster, float slope,
                           FloatPoint pivot, int unused);
    GLinkInfo* ReduceFrameGPointLink(TimerThread* job, PointCluster& cluster);
    GLinkInfo* CloneGInfo();

    void CalcAngle1CharByPush(TimerThread* job, PointCluster& cluster, double* angle,
                              MySize* size, int unused1, float* slope, int unused2,
                              FloatPoint unusedPoint, GLinkInfo* unusedGlyph);
    void CalcAngle1CharByReduce(TimerThread* job, PointCluster& cluster, double* angle,
                                MySize* size, int debug, float* slope, int unused,
                                FloatPoint pivot);

    // Box and centre from points.
    void Reset1ClipRect(TimerThread* job, MyRect& out);
    // Centre, radius and the minimum-diagonal test of a valid glyph.
    void CalcGroupCenter(int minDiagonal);
    // Shape check of a valid glyph (codes 246 to 249).
    void CheckClipValid(int unused);

    void MergePoints_bySums(GroupSums& sums);

    // Letter and background colours around the glyph (in platesearch/).
    bool SampleColor(TimerThread* job, MyRect& rect, int, int, PointCluster& cluster,
                     MyRGB& letter, MyRGB& base, MyRGBFloat& letterSpread,
                     MyRGBFloat& baseSpread, float* letterDeviation, int);

    float GetCharWHRatio() const;
    float GetBestWidth() const;
    FloatPoint CenterLow() const;
    bool HasXY(float x, float y) const { return rect.x == x && rect.y == y; }
    bool HasWH(float w, float h) const { return rect.width == w && rect.height == h; }
    bool GLinkHasXY(float x, float y) const { return HasXY(x, y); }
    bool GLinkHasWH(float w, float h) const { return HasWH(w, h); }

    // Frees points (and nulls it).
    void FreePoints();

    // Character reading, in ocr/: paints the glyph into `out` (colour mode
    // 0 black; maxSize 0 for no limit), reads it, and the shape tests.
    bool GetBits1Buff(TimerThread* job, MyBitMapClass* out, char colourMode, short maxSize,
                      float* aspect, char append);
    void DoOCRSingleChar(TimerThread* job, OCRMatchPattern* pattern, int32_t fussy, int unused);
    bool Suspicious1();
    uint8_t Do_Ior1_Verification(TimerThread* job, int unused);

private:
    // Every field but retainCount and points.
    void CopyFieldsFrom(const GLinkInfo& other);
    // A new unlisted copy of every field with retainCount 1 and no points.
    GLinkInfo* NewCopy() const;
    // Box and centre from points, without writing an output rectangle.
    void BoxFromPoints();
};

// A new record copied from `source` with its own reference count and list
// flags, no character, ptCounts from the source and no point array yet
// (pointsCapacity 0); null when memory runs out.
GLinkInfo* NewBareGlyphCopy(GLinkInfo& source);

// Logs a fixed failure line (kept out of line so linking stays small).
void ReportZeroGroupIndex(const char* message);

// Linking runs these once per pixel: kept inline.
inline void GLinkInfo::AddColor(MyRGB pixel) {
    const float n = static_cast<float>(ptCounts);
    averageColor.b = (averageColor.b * n + pixel.b) / (n + 1);
    averageColor.g = (averageColor.g * n + pixel.g) / (n + 1);
    averageColor.r = (averageColor.r * n + pixel.r) / (n + 1);
}

inline void GLinkInfo::Insert1PtInPlane(GLinkPoints* entry, GLinkPoints* planeBase, int plane,
                                        MyRGB pixel, int) {
    entry->nextPoint = firstPoint;
    entry->gInfoLink_1base = groupIndex;
    if (groupIndex == 0) ReportZeroGroupIndex("new12->gInfoLink_1base == 0\n");
    firstPoint = static_cast<int32_t>(entry - planeBase) + 1;
    if (lastPoint == 0) lastPoint = firstPoint;
    AddColor(pixel);
    pixelPlane = static_cast<int8_t>(plane);
    ptCounts += 1;
}

// Shape check shared by clip extraction and slash fixing: w and h are the
// integer box sizes. Returns 0 when the shape may be a character.
uint8_t ShapeRejection(int w, int h, int ptCounts);

constexpr int kGLinkSlabSize = 1000;

// A slab of glyph records: tens of thousands of small glyphs cost a few
// allocations.
struct GLinkBufferCache {
    int32_t count = 0;                 // records handed out
    GLinkBufferCache* next = nullptr;  // the next (older) slab
    GLinkBufferCache* last = nullptr;  // the last slab of the chain (kept on the head)
    GLinkInfo records[kGLinkSlabSize];
};

// One bank of glyphs.
class ClusterBanner {
public:
    int32_t count = 0;
    int32_t capacity = 0;
    int32_t bankIndex = 0;
    GLinkInfo** ptGroups = nullptr;  // index = groupIndex - 1; std::malloc'ed
    GLinkBufferCache* cache = nullptr;  // current slab, older ones behind it
    int32_t offset = 0;  // banded linking: this bank's first index in bank 0
    std::atomic<uint8_t> ready{0};
    std::atomic<uint8_t> pending{1};
    IntRect band = {0, 0, 0, 0};

    ClusterBanner() = default;
    ClusterBanner(const ClusterBanner&) = delete;
    ClusterBanner& operator=(const ClusterBanner&) = delete;
    ~ClusterBanner();

    // Allocates the first 50 slots and sets the band.
    void InitBank(int index, const IntRect& bandRect);
    // A fresh record from the current slab (null when no slab can be made).
    GLinkInfo* GetGLinkInfo();
    // Lists the glyph; returns its new groupIndex (the old count on failure).
    int AddGroup0(GLinkInfo* glyph);
    // Room for n glyphs and count = n.
    void GrowGroups(unsigned n);
    // Puts a slab chain behind this bank's chain.
    void AppendCache(GLinkBufferCache* chain);
    // Drops every listed glyph and every slab.
    void DestroyBank();
};
