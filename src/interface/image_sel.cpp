/*
 * Turns one rectangle of a frame into levels and searches each for plates. An entry point picks
 * the rectangles, either motion areas, overlapping tiles or the rectangle itself, and each goes
 * through DoParseForRecognition and SeparateByGrayLayer to SeparateLevel, which segments it and
 * runs the finder. Settings and the result callback travel in the selector, so ResetClass must run
 * before a default-constructed one is used. When several levels come from one frame,
 * SharedFramePhoto parks a single copy of it in the selector, and NewLevel picks it up.
 */
#include "interface/image_sel.h"

#include <algorithm>

#include "foundation/globals.h"
#include "interface/motion.h"
#include "interface/paths.h"
#include "platesearch/find_vorl.h"
#include "platform/log.h"
#include "results/reconition_confidence.h"
#include "segmentation/contours.h"
#include "segmentation/photo_bits.h"
#include "segmentation/point_cluster.h"

namespace {

constexpr int kTileSize = 1600;
constexpr int kTileOverlap = 500;

// Clips `rect` to the bitmap; false when nothing of it is left.
bool ClipToBitmap(IntRect& rect, const MyBitMapClass& bitmap) {
    // The sums are made in 64 bits so that x + width cannot overflow for extreme input. With a
    // bitmap 1920 wide, x = -20 and width = 100 become x = 0 and width = 80. A negative width ends
    // left of its start and is rejected below, with rect left unchanged.
    const int64_t x0 = std::max<int64_t>(rect.x, 0);
    const int64_t y0 = std::max<int64_t>(rect.y, 0);
    const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(rect.x) + rect.width, bitmap.width);
    const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(rect.y) + rect.height, bitmap.height);
    if (x1 <= x0 || y1 <= y0) return false;
    rect = IntRect{static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                   static_cast<int32_t>(x1 - x0), static_cast<int32_t>(y1 - y0)};
    return true;
}

// One axis of the tiling: step and overlap for a length.
void TileAxis(int length, int& count, int& step, int& overlap) {
    // Lengths under 1600 give one tile of the full length without overlap. A length of 3500 gives
    // count 3, step (3500 - 500) / 3 = 1000 and tiles of 1000 + 500 pixels starting at 0, 1000 and
    // 2000, the last ending at 3500.
    count = length / kTileSize + 1;
    if (length >= kTileSize) {
        step = (length - kTileOverlap) / count;
        overlap = kTileOverlap;
    } else {
        step = length;
        overlap = 0;
    }
}

}  // namespace

void ImageSelClass::ResetClass(void* owner_, SelectorCallback callback_,
                               ReconitionConfidence* collection_, uint16_t division_) {
    adaptiveSize = 2;
    timeValue = 0;
    owner = owner_;
    callback = callback_;
    collection = collection_;
    // The global pattern is read once, here. A selector reset while it is null keeps null, and
    // DoParseForRecognition then refuses to run until the next reset.
    pattern = font_learnedPattern;
    keptLevels = nullptr;
    passMark = 0;
    twoPass = 0;
    minDiagonal = 9;
    minChars = 3;
    maxChars = 7;
    division = division_;
    grayDeltaThreshold = 0;
    layerFlag = 0;
    learnFlag = 0;
    framePhoto = nullptr;
    framePhotoOf = nullptr;
}

SharedFramePhoto::SharedFramePhoto(ImageSelClass& selector, const MyBitMapClass& frame, size_t levels)
    : selector_(selector) {
    // One level copies the frame for itself; an outer copy may already exist.
    if (levels < 2 || selector.framePhoto != nullptr) return;
    // photo_ is set only in the object that made the copy, which is how the destructor knows
    // whether the selector's fields are its own to clear.
    photo_ = Contours::CopyFrame(frame);
    if (photo_ == nullptr) return;  // each level then tries its own
    selector.framePhoto = photo_;
    selector.framePhotoOf = frame.bits;
}

SharedFramePhoto::~SharedFramePhoto() {
    if (photo_ == nullptr) return;
    // The selector forgets the copy before this reference is released, so it is not left pointing
    // at freed pixels.
    selector_.framePhoto = nullptr;
    selector_.framePhotoOf = nullptr;
    ReleasePhotoBits(photo_);
}

std::vector<IntRect> TileRects(const IntRect& rect, bool tile) {
    std::vector<IntRect> tiles;
    if (!tile) {
        tiles.push_back(rect);
        return tiles;
    }
    int cols, stepX, overlapX, rows, stepY, overlapY;
    TileAxis(rect.width, cols, stepX, overlapX);
    TileAxis(rect.height, rows, stepY, overlapY);
    // A count drops to zero only for a side of -1600 or less. A side of zero still gives one empty
    // tile, which SeparateLevel rejects when it clips.
    if (rows <= 0 || cols <= 0) return tiles;
    tiles.reserve(static_cast<size_t>(rows) * static_cast<size_t>(cols));
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            tiles.push_back(IntRect{rect.x + j * stepX, rect.y + i * stepY, stepX + overlapX,
                                    stepY + overlapY});
    return tiles;
}

bool TooLargeForOneLevel(const IntRect& rect, const MyBitMapClass& bitmap) {
    // Works on a clipped copy, so the caller's rectangle stays as it was. A rectangle wholly
    // outside counts as not too large and is reported later by SeparateLevel. Exactly 4096 x 4096
    // pixels still passes as one level.
    IntRect inside = rect;
    if (!ClipToBitmap(inside, bitmap)) return false;
    return double(inside.width) * double(inside.height) > kOneLevelMaxPixels;
}

void ImageSelClass::ProcessTiles(TimerThread* job, const char* name, MyBitMapClass* bitmap,
                                 IntRect rect, char tile, int last) {
    const std::vector<IntRect> tiles = TileRects(rect, tile != 0);
    // Must outlive the loop, since the levels made in it look for the copy in the selector. With a
    // single tile no shared copy is made.
    SharedFramePhoto shared(*this, *bitmap, tiles.size());
    for (const IntRect& part : tiles) DoParseForRecognition(job, name, bitmap, part, last);
}

void ImageSelClass::MobileRealTimeRecognition0(TimerThread* job, const char* name,
                                               MyBitMapClass* bitmap, IntRect rect, int32_t time,
                                               char tile, int last) {
    timeValue = time;
    // These two checks only log. The rectangle is passed on as it is and clipped in SeparateLevel.
    if (static_cast<int64_t>(rect.x) + rect.width > bitmap->width)
        LogD("error: overflow width clip\n");
    if (static_cast<int64_t>(rect.y) + rect.height > bitmap->height)
        LogD("error: overflow height clip\n");
    // Motion areas take precedence over tiling: tile is ignored here, and when no area is returned
    // nothing is read.
    if (globals.motionAreas) {
        // Only what moved since the last frame can hold a new plate; the
        // areas are copied out under the detector's lock.
        const std::vector<IntRect> areas = MotionAreasOfFrame(job, bitmap, rect);
        SharedFramePhoto shared(*this, *bitmap, areas.size());
        for (const IntRect& area : areas) DoParseForRecognition(job, name, bitmap, area, last);
        return;
    }
    if (tile == 0 && TooLargeForOneLevel(rect, *bitmap)) {
        LogD("frame rectangle %dx%d read in tiles\n", rect.width, rect.height);
        tile = 1;
    }
    ProcessTiles(job, name, bitmap, rect, tile, last);
}

// Follows the caller's tile flag as given, without the motion areas, the size check or the time
// stamp of the real-time entry.
void ImageSelClass::DoParseLPR1(TimerThread* job, const char* name, MyBitMapClass* bitmap,
                                IntRect rect, char tile, int last) {
    ProcessTiles(job, name, bitmap, rect, tile, last);
}

void ImageSelClass::DoParseForRecognition(TimerThread* job, const char* name,
                                          MyBitMapClass* bitmap, IntRect rect, int last) {
    if (pattern == nullptr) {
        LogD("(font_learnedPattern == 0) error");
        return;
    }
    SeparateByGrayLayer(job, name, bitmap, rect, nullptr, last);
}

void ImageSelClass::InitSecondary(ImageSelClass& secondary) const {
    // ResetClass puts defaults in every field, so the settings below must be copied after it.
    // Fields not copied, such as layerFlag and keptLevels, stay at their reset values. The owner
    // is this selector, which must therefore outlive the secondary.
    secondary.ResetClass(const_cast<ImageSelClass*>(this), middleware_ImageFunc_ShowImageInList,
                         collection, division);
    secondary.minDiagonal = minDiagonal;
    secondary.minChars = minChars;
    secondary.maxChars = maxChars;
    secondary.division = division;
    secondary.twoPass = twoPass;
    secondary.adaptiveSize = adaptiveSize;
    secondary.framePhoto = framePhoto;
    secondary.framePhotoOf = framePhotoOf;
}

Contours* ImageSelClass::SeparateByGrayLayer(TimerThread* job, const char* name,
                                             MyBitMapClass* bitmap, IntRect rect, char* pixels,
                                             int last) {
    MyBitMapClass view(*bitmap);
    ImageSelClass secondary;
    InitSecondary(secondary);
    // With twoPass set the collection is passed as null and keep as 0, which makes SeparateLevel
    // stop after segmentation and hand the level back. Otherwise the selector's own collection
    // decides between that and a full search.
    if (twoPass != 0)
        return secondary.SeparateLevel(job, name, &view, rect, nullptr, pixels, 0, 1, last,
                                       layerFlag);
    return SeparateLevel(job, name, &view, rect, collection, pixels, 0, 1, last, layerFlag);
}

Contours* ImageSelClass::NewLevel(TimerThread* job, const char* name, MyBitMapClass* bitmap, IntRect& rect,
                                  char* pixels) {
    // The same pixel address is not enough: a view of the frame's top left corner starts at the
    // same byte but has another size. Caller-supplied pixels also rule out sharing.
    if (pixels == nullptr && framePhoto != nullptr && framePhotoOf == bitmap->bits &&
        framePhoto->width == bitmap->width && framePhoto->height == bitmap->height &&
        framePhoto->rowBytes == bitmap->rowBytes)
        return new Contours(job, name, bitmap, rect, Contours::SharedFrame{framePhoto}, 1);
    return new Contours(job, name, bitmap, rect, pixels, 1);
}

// Returns a level only on the segmented-only route, and the caller then owns it. After a search
// the result is null even on success, because the level has been deleted or moved to the kept
// list.
Contours* ImageSelClass::SeparateLevel(TimerThread* job, const char* name, MyBitMapClass* bitmap,
                                       IntRect rect, ReconitionConfidence* collection_,
                                       char* pixels, char keep, int mode, int limit,
                                       uint8_t layerFlag_) {
    if (bitmap == nullptr || bitmap->bits == nullptr) return nullptr;
    // The rectangle is kept inside the frame before any pixel is read.
    if (!ClipToBitmap(rect, *bitmap)) {
        LogD("error: level rectangle outside the frame\n");
        return nullptr;
    }
    if (collection_ == nullptr && keep == 0) {
        // Segmented only: the caller owns the level and searches it later.
        Contours* level = NewLevel(job, "ImageSelClass::SeparateLevel", bitmap, rect, pixels);
        if (!level->ProcessByLayer(job, this, &level->bitmap, mode, static_cast<char>(layerFlag_))) {
            delete level;
            return nullptr;
        }
        return level;
    }
    Contours* level = NewLevel(job, name, bitmap, rect, pixels);
    if (!level->ProcessByLayer(job, this, &level->bitmap, mode, static_cast<char>(layerFlag_))) {
        delete level;
        return nullptr;
    }
    // Every reading of the level reaches the selector's callback in here.
    if (level->cluster != nullptr) {
        if (level->cluster->finder == nullptr) level->cluster->finder = new FindVORL(level->cluster);
        level->cluster->finder->ProcessCandidate(job, this, collection_, static_cast<char>(limit),
                                                 name);
    }
    // Adds the glyph count of the first bank, not the number of plates found.
    if (collection_ != nullptr && level->cluster != nullptr && level->cluster->bankCount > 0)
        collection_->total += level->cluster->banks[0].count;
    // The level is linked in right behind the head, which stays first: head, A becomes head, B, A.
    // The list now holds it, so it must not be deleted here.
    if (mode == 2 && keptLevels != nullptr) {
        level->next = keptLevels->next;
        keptLevels->next = level;
        return nullptr;
    }
    delete level;
    return nullptr;
}

void DebugParseCarImageBuffer(TimerThread* job, const char* name, OCRMatchPattern*,
                              MyBitMapClass* bitmap, IntRect rect, char* pixels, int32_t time,
                              ImageSelClass* selector, int last) {
    // Goes straight to SeparateByGrayLayer, past tiling, motion areas and the pattern check, and
    // is the way to pass ready-made pixels.
    selector->timeValue = time;
    selector->SeparateByGrayLayer(job, name, bitmap, rect, pixels, last);
}
