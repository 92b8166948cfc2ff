// The image selector: the settings and the result hook every level of a
// frame sees, and the driver that turns a frame into levels.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/bitmap.h"
#include "foundation/geometry.h"
#include "platform/export.h"

class TimerThread;
class ImageSelClass;
class ReconitionConfidence;
class OCRMatchPattern;
class Contours;
class LPCandidates;
class PhotoBits;

// Called once per plate reading: job, selector, plate rectangle, ordinal,
// text 1, text 2, debug index, candidate.
typedef void (*SelectorCallback)(TimerThread* job, ImageSelClass* selector, IntRect rect,
                                 int ordinal, char* text1, char* text2, int debugIndex,
                                 LPCandidates* candidate);

class ImageSelClass {
public:
    uint32_t adaptiveSize;
    int32_t timeValue;
    void* owner;
    SelectorCallback callback;
    ReconitionConfidence* collection;
    OCRMatchPattern* pattern;
    Contours* keptLevels;
    int16_t passMark;
    int16_t twoPass;
    int16_t minDiagonal;
    int16_t minChars;
    int16_t maxChars;
    uint16_t division;
    float grayDeltaThreshold;
    uint8_t layerFlag;
    uint8_t learnFlag;
    // A copy of the frame made once for every level of one call (tiles,
    // motion areas, a still's divisions): levels over framePhotoOf share it
    // instead of each copying the whole frame. Not owned; null: none.
    PhotoBits* framePhoto;
    const uint8_t* framePhotoOf;

    ImageSelClass() {}  // no initialisation: ResetClass sets every field
    ImageSelClass(void* owner, SelectorCallback callback, ReconitionConfidence* collection,
                  uint16_t division) {
        ResetClass(owner, callback, collection, division);
    }

    void ResetClass(void* owner, SelectorCallback callback, ReconitionConfidence* collection,
                    uint16_t division);

    void MobileRealTimeRecognition0(TimerThread* job, const char* name, MyBitMapClass* bitmap,
                                    IntRect rect, int32_t time, char tile, int last);
    void DoParseLPR1(TimerThread* job, const char* name, MyBitMapClass* bitmap, IntRect rect,
                     char tile, int last);
    void DoParseForRecognition(TimerThread* job, const char* name, MyBitMapClass* bitmap,
                               IntRect rect, int last);
    Contours* SeparateByGrayLayer(TimerThread* job, const char* name, MyBitMapClass* bitmap,
                                  IntRect rect, char* pixels, int last);
    Contours* SeparateLevel(TimerThread* job, const char* name, MyBitMapClass* bitmap,
                            IntRect rect, ReconitionConfidence* collection, char* pixels,
                            char keep, int mode, int limit, uint8_t layerFlag);
    // Secondary selector a level runs on: this one as owner, the second-pass
    // callback, and this selector's level settings.
    void InitSecondary(ImageSelClass& secondary) const;

private:
    // A level over `bitmap`: sharing framePhoto when it is that frame's copy.
    Contours* NewLevel(TimerThread* job, const char* name, MyBitMapClass* bitmap, IntRect& rect, char* pixels);
    void ProcessTiles(TimerThread* job, const char* name, MyBitMapClass* bitmap, IntRect rect,
                      char tile, int last);
};

// Makes one copy of the frame for the levels a selector makes while it
// lives, when there will be several; the copy goes with the last level
// that holds it.
class SharedFramePhoto {
public:
    SharedFramePhoto(ImageSelClass& selector, const MyBitMapClass& frame, size_t levels);
    ~SharedFramePhoto();
    SharedFramePhoto(const SharedFramePhoto&) = delete;
    SharedFramePhoto& operator=(const SharedFramePhoto&) = delete;

private:
    ImageSelClass& selector_;
    PhotoBits* photo_ = nullptr;
};

// A rectangle of more pixels than this (the part inside the frame) is read
// in tiles even when the caller asked for one level: a level's working
// memory grows with its pixels, and a phone's camera frame is far smaller.
constexpr double kOneLevelMaxPixels = 4096.0 * 4096.0;
bool TooLargeForOneLevel(const IntRect& rect, const MyBitMapClass& bitmap);

// The rectangles the driver processes for one frame rectangle, in order:
// the rectangle itself, or with tiling, overlapping tiles of at most about
// 1600 pixels, row by row, left to right. Empty when the rectangle is too
// small to tile.
std::vector<IntRect> TileRects(const IntRect& rect, bool tile);

void DebugParseCarImageBuffer(TimerThread* job, const char* name, OCRMatchPattern* pattern,
                              MyBitMapClass* bitmap, IntRect rect, char* pixels, int32_t time,
                              ImageSelClass* selector, int last);

// The second-pass selector callback: re-reads a candidate's plate image.
extern "C" QORIM_EXPORT void middleware_ImageFunc_ShowImageInList(TimerThread* job, ImageSelClass* selector,
                                                     IntRect rect, int ordinal, char* text1,
                                                     char* text2, int debugIndex,
                                                     LPCandidates* candidate);
