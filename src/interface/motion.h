// Motion areas: the parts of a frame's rectangle of interest that changed
// since the previous frame, found by linking changed pixels into blobs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/bitmap.h"
#include "foundation/geometry.h"

class TimerThread;
class PointCluster;

// Blobs narrower or lower than this cannot hold a plate worth reading.
constexpr int kMotionMinSide = 50;
// Grey difference a pixel must exceed to count as changed.
constexpr float kMotionGrayDelta = 30.0f;
// Status of a blob too small to be a motion area.
constexpr uint8_t kStatusSmallMotion = 253;

class StreamPictureCapture {
public:
    MyBitMapClass previous;  // the previous frame; owns its pixels once one is stored
    struct FreeBytes {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    // The running call's frame as it came (rowBytes x height), taken before
    // outlines are drawn into it; its buffer is reused from call to call.
    std::unique_ptr<uint8_t, FreeBytes> current;
    size_t currentBytes = 0;
    std::vector<MyRect> areas;  // areas of the last call, relative to its rectangle
    int32_t areaCount = 0;
    // One detector serves the process: whoever searches holds this until
    // the areas are copied out (MotionAreasOfFrame).
    std::mutex lock;

    StreamPictureCapture() = default;
    StreamPictureCapture(const StreamPictureCapture&) = delete;
    StreamPictureCapture& operator=(const StreamPictureCapture&) = delete;

    // Number of areas of `rect` that changed since the previous call (0 for
    // the first frame and after a change of row length or height); the
    // areas are in `areas`. The frame is then stored for the next call.
    // Draws a red outline on each area's edge pixels into the frame.
    int FindMotionArea(TimerThread* job, MyBitMapClass* frame, IntRect rect);
    // Links the pixels of `rect` whose grey value changed into blobs of the
    // cluster (level coordinates) and keeps blobs of at least 50 x 50.
    void DifferRGBBits(TimerThread* job, MyBitMapClass* frame, IntRect rect, PointCluster* cluster,
                       int unused);
    // Turns the cluster's blobs into merged areas and outlines them in the
    // frame; returns the area count.
    int MarkClipSourceBits(TimerThread* job, MyBitMapClass* frame, IntRect rect,
                           PointCluster* cluster);
    // Forgets the stored frame and the areas: the next frame only primes.
    void Reset();
};

// The process-wide detector.
extern StreamPictureCapture motions;

// The motion areas of a frame on `motions`, in frame coordinates, in the
// order found.
std::vector<IntRect> MotionAreasOfFrame(TimerThread* job, MyBitMapClass* frame, IntRect rect);

// Unites areas that intersect or touch, again and again, until no two do.
void MergeTouchingAreas(TimerThread* job, std::vector<MyRect>& areas);

// Sets globals.motionAreas; a change forgets the stored frame, so a frame
// long gone is never compared with.
void SetMotionAreas(bool on);
