// One level: one segmentation of one rectangle of a frame under one
// division value, with the frame copy its readings share.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "foundation/bitmap.h"
#include "foundation/geometry.h"
#include "segmentation/photo_bits.h"

class TimerThread;
class ImageSelClass;
class PointCluster;

class Contours {
public:
    PhotoBits* photo = nullptr;  // counted frame copy
    char name[300] = {0};
    uint8_t keepFlag = 0;
    MyBitMapClass bitmap;  // a view of the frame the caller passed
    IntRect rect = {0, 0, 0, 0};
    PointCluster* cluster = nullptr;
    char photoId[64] = {0};  // made on first request
    double launchSeconds = 0;
    timeval created = {0, 0};
    Contours* next = nullptr;  // kept chain; destroyed with this level

    // pixels null: the frame's bytes are copied; otherwise the buffer
    // (std::malloc'ed, rowBytes x height) is adopted.
    Contours(TimerThread* job, const char* name, MyBitMapClass* bitmap, IntRect& rect,
             char* pixels, char keepFlag);
    // A level sharing `frame`, a copy of the bitmap's pixels another holder
    // made (CopyFrame), by one more reference instead of a copy of its own.
    struct SharedFrame {
        PhotoBits* frame;
    };
    Contours(TimerThread* job, const char* name, MyBitMapClass* bitmap, IntRect& rect,
             SharedFrame shared, char keepFlag);
    // A private copy of the bitmap's bytes (rowBytes x height) as a handle
    // with one reference; null (logged) when there is no memory for it.
    static PhotoBits* CopyFrame(const MyBitMapClass& bitmap);
    Contours(const Contours&) = delete;
    Contours& operator=(const Contours&) = delete;
    ~Contours();

    // The frame copy with one more reference (null if none); the caller releases it.
    PhotoBits* GetPhotoBitsHandle();
    const char* GetPhotoId();
    // Saves the frame into "<lpr_temp_path>_photos" at most twice a second
    // (defined with the bitmap files).
    void Save1PhotoByTimer(MyBitMapClass* frame);

    // Segments the level: marks, links and clips its glyphs. False when the
    // level cannot be segmented (no selector, a rectangle outside the
    // bitmap, no memory); the cause is logged.
    bool ProcessByLayer(TimerThread* job, ImageSelClass* sel, MyBitMapClass* bitmap, int mode,
                        char unused);
    // Banded linking over worker threads.
    void ProcessByLayerMultiThread(TimerThread* job, ImageSelClass* sel, MyBitMapClass* bitmap,
                                   int mode, int overlap, int height);
};
