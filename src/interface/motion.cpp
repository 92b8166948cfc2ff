#include "interface/motion.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/globals.h"
#include "platform/log.h"
#include "segmentation/contours.h"
#include "segmentation/point_cluster.h"

StreamPictureCapture motions;

namespace {

const MyRGB kChangedColor = {0, 0, 0, 255};
const MyRGB kBorderColor = {0, 0, 255, 255};

bool FrameUsable(const MyBitMapClass* frame) {
    return frame != nullptr && frame->bits != nullptr && frame->width > 0 && frame->height > 0 &&
           frame->width <= INT32_MAX / 4 && frame->rowBytes >= 4 * frame->width;
}

// Grey value as the comparison sees it, in thousandths so it is exact:
// untruncated, never 0, at most 254. The pixel is read as one word (b in
// the low byte).
inline int32_t MotionGray1000(uint32_t p) {
    int32_t g = 299 * static_cast<int32_t>((p >> 16) & 0xff) +
                587 * static_cast<int32_t>((p >> 8) & 0xff) + 114 * static_cast<int32_t>(p & 0xff);
    g = g > 254000 ? 254000 : g;
    return g == 0 ? 1000 : g;
}
constexpr int32_t kMotionGrayDelta1000 = static_cast<int32_t>(kMotionGrayDelta * 1000);

inline uint8_t PixelChanged(uint32_t was, uint32_t now) {
    const int32_t d = MotionGray1000(was) - MotionGray1000(now);
    return static_cast<uint8_t>((d > kMotionGrayDelta1000) | (-d > kMotionGrayDelta1000));
}

// Marks the changed pixels of one row; non-zero when any changed. Blocks
// of a fixed length over whole words, free of aliasing and branches, let
// the compiler vectorise the comparison.
uint8_t CompareRow(const uint8_t* was, const uint8_t* now, uint8_t* __restrict changed, size_t n) {
    constexpr size_t kBlock = 16;
    uint8_t any = 0;
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        uint32_t a[kBlock], b[kBlock];
        std::memcpy(a, was + i * 4, sizeof a);
        std::memcpy(b, now + i * 4, sizeof b);
        uint8_t block[kBlock];
        for (size_t k = 0; k < kBlock; ++k) block[k] = PixelChanged(a[k], b[k]);
        for (size_t k = 0; k < kBlock; ++k) any |= block[k];
        std::memcpy(changed + i, block, sizeof block);
    }
    for (; i < n; ++i) {
        uint32_t a, b;
        std::memcpy(&a, was + i * 4, 4);
        std::memcpy(&b, now + i * 4, 4);
        changed[i] = PixelChanged(a, b);
        any |= changed[i];
    }
    return any;
}

// `rect` cut down to [0, width) x [0, height); false when nothing is left.
bool ClipTo(IntRect& rect, int32_t width, int32_t height) {
    const int64_t x0 = std::max<int64_t>(rect.x, 0);
    const int64_t y0 = std::max<int64_t>(rect.y, 0);
    const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(rect.x) + rect.width, width);
    const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(rect.y) + rect.height, height);
    if (rect.width <= 0 || rect.height <= 0 || x1 <= x0 || y1 <= y0) return false;
    rect = IntRect{static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                   static_cast<int32_t>(x1 - x0), static_cast<int32_t>(y1 - y0)};
    return true;
}

// One-pixel outline on the area's own edge pixels; pixels outside the
// frame are left out, so an area on the frame's edge writes nothing past it.
void DrawAreaBorder(MyBitMapClass& frame, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    if (x1 <= x0 || y1 <= y0) return;
    const int64_t cx0 = std::max<int64_t>(x0, 0), cx1 = std::min<int64_t>(x1, frame.width);
    const int64_t cy0 = std::max<int64_t>(y0, 0), cy1 = std::min<int64_t>(y1, frame.height);
    if (cx1 <= cx0 || cy1 <= cy0) return;
    const int64_t rows[2] = {y0, y1 - 1};
    for (int64_t y : rows) {
        if (y < cy0 || y >= cy1) continue;
        MyRGB* row = frame.Row(static_cast<int32_t>(y));
        for (int64_t x = cx0; x < cx1; ++x) row[x] = kBorderColor;
    }
    const int64_t cols[2] = {x0, x1 - 1};
    for (int64_t x : cols) {
        if (x < cx0 || x >= cx1) continue;
        for (int64_t y = cy0; y < cy1; ++y) frame.Row(static_cast<int32_t>(y))[x] = kBorderColor;
    }
}

}  // namespace

void StreamPictureCapture::Reset() {
    previous.FreeBits();
    previous = MyBitMapClass();
    current.reset();
    currentBytes = 0;
    areas.clear();
    areaCount = 0;
}

int StreamPictureCapture::FindMotionArea(TimerThread* job, MyBitMapClass* frame, IntRect rect) {
    // Areas of an earlier call must never be walked as this call's.
    areas.clear();
    areaCount = 0;
    if (!FrameUsable(frame)) {
        LogD("error: motion frame refused (no pixels, or rowBytes below 4 * width)\n");
        return 0;
    }
    if (previous.bits != nullptr &&
        (frame->rowBytes != previous.rowBytes || frame->height != previous.height)) {
        previous.FreeBits();
        previous = MyBitMapClass();
        current.reset();
        currentBytes = 0;
    }
    const size_t bytes = static_cast<size_t>(frame->rowBytes) * static_cast<size_t>(frame->height);
    if (current == nullptr || currentBytes != bytes) {
        current.reset(static_cast<uint8_t*>(std::malloc(bytes)));
        currentBytes = current != nullptr ? bytes : 0;
        if (current == nullptr) {
            LogD("error: motion frame malloc == 0\n");
            Reset();
            return 0;
        }
    }
    std::memcpy(current.get(), frame->bits, bytes);

    int result = 0;
    IntRect clip = rect;
    // Only pixels both frames hold are compared.
    if (previous.bits != nullptr && ClipTo(clip, frame->width, frame->height) &&
        ClipTo(clip, previous.width, previous.height)) {
        Contours level(job, "StreamPictureCapture", nullptr, clip, nullptr, 1);
        level.bitmap = MyBitMapClass(previous);  // a view: the detector keeps the pixels
        level.cluster = new PointCluster();
        if (level.cluster->InitCluster(job, &level, clip.width, clip.height)) {
            DifferRGBBits(job, frame, clip, level.cluster, 0);
            result = MarkClipSourceBits(job, frame, clip, level.cluster);
            const float dx = static_cast<float>(static_cast<int64_t>(clip.x) - rect.x);
            const float dy = static_cast<float>(static_cast<int64_t>(clip.y) - rect.y);
            for (MyRect& area : areas) {
                area.x += dx;
                area.y += dy;
            }
        }
    }

    // The copy becomes the stored frame; the old stored buffer (of the same
    // size, or none) takes the next call's copy.
    uint8_t* old = previous.ownsBits ? previous.bits : nullptr;
    previous.bits = current.release();
    previous.ownsBits = 1;
    current.reset(old);
    currentBytes = old != nullptr ? bytes : 0;
    previous.rowBytes = frame->rowBytes;
    previous.width = frame->width;
    previous.height = frame->height;
    return result;
}

void StreamPictureCapture::DifferRGBBits(TimerThread* job, MyBitMapClass* frame, IntRect rect,
                                         PointCluster* cluster, int) {
    if (cluster == nullptr || cluster->bankCount <= 0 || !FrameUsable(frame) ||
        !FrameUsable(&previous)) {
        LogD("error: motion compare refused\n");
        return;
    }
    // Level pixel (x, y) is frame pixel (rect.x + x, rect.y + y): the loop
    // covers only what lies in both frames and in the cluster.
    const int64_t xBegin = std::max<int64_t>(0, -static_cast<int64_t>(rect.x));
    const int64_t yBegin = std::max<int64_t>(0, -static_cast<int64_t>(rect.y));
    const int64_t xEnd =
        std::min<int64_t>({rect.width, cluster->width, static_cast<int64_t>(frame->width) - rect.x,
                           static_cast<int64_t>(previous.width) - rect.x});
    const int64_t yEnd = std::min<int64_t>({rect.height, cluster->height,
                                            static_cast<int64_t>(frame->height) - rect.y,
                                            static_cast<int64_t>(previous.height) - rect.y});
    if (xEnd <= xBegin || yEnd <= yBegin) return;
    IntRect band{0, 0, cluster->width, cluster->height};
    // Each row is first compared on its own (a loop the compiler can
    // vectorise), then its changed pixels are linked.
    std::vector<uint8_t> changed(static_cast<size_t>(xEnd - xBegin));
    for (int64_t y = yBegin; y < yEnd; ++y) {
        const uint8_t* was = reinterpret_cast<const uint8_t*>(
            previous.Row(static_cast<int32_t>(rect.y + y)) + (rect.x + xBegin));
        const uint8_t* now = reinterpret_cast<const uint8_t*>(
            frame->Row(static_cast<int32_t>(rect.y + y)) + (rect.x + xBegin));
        const size_t n = changed.size();
        if (!CompareRow(was, now, changed.data(), n)) continue;
        for (size_t i = 0; i < n; ++i)
            if (changed[i])
                cluster->AddPtPlaneOK(job, static_cast<int>(xBegin + static_cast<int64_t>(i)),
                                      static_cast<int>(y), band, kChangedColor, 0, 0, 0);
    }
    cluster->GetClip_all(job, 0, 0);
    ClusterBanner& bank = cluster->banks[0];
    for (int i = 0; i < bank.count; ++i) {
        GLinkInfo* blob = bank.ptGroups[i];
        if (blob == nullptr || blob->status <= 0) continue;
        if (blob->rect.width < kMotionMinSide || blob->rect.height < kMotionMinSide)
            blob->status = StatusByte(kStatusSmallMotion);
    }
    cluster->RemoveInvalidPoint(job);
}

int StreamPictureCapture::MarkClipSourceBits(TimerThread* job, MyBitMapClass* frame, IntRect rect,
                                             PointCluster* cluster) {
    areas.clear();
    areaCount = 0;
    if (cluster == nullptr || cluster->bankCount <= 0) return 0;
    const ClusterBanner& bank = cluster->banks[0];
    for (int i = 0; i < bank.count; ++i) {
        const GLinkInfo* blob = bank.ptGroups[i];
        if (blob != nullptr && blob->status > 0) areas.push_back(blob->rect);
    }
    if (areas.empty()) return 0;
    MergeTouchingAreas(job, areas);
    areaCount = static_cast<int32_t>(areas.size());
    if (FrameUsable(frame)) {
        for (const MyRect& area : areas) {
            if (!(area.height > 0)) continue;
            const int64_t x0 = static_cast<int64_t>(area.x) + rect.x;
            const int64_t y0 = static_cast<int64_t>(area.y) + rect.y;
            DrawAreaBorder(*frame, x0, y0, x0 + static_cast<int64_t>(area.width),
                           y0 + static_cast<int64_t>(area.height));
        }
    }
    return areaCount;
}

void MergeTouchingAreas(TimerThread* job, std::vector<MyRect>& list) {
    // One pass is not enough: a grown area can reach one it was already
    // compared with, and two overlapping areas would read one plate twice.
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < list.size(); ++i) {
            for (size_t j = i + 1; j < list.size();) {
                MyRect common;
                if (!MySectRect(list[i], list[j], common)) {
                    ++j;
                    continue;
                }
                list[i] = MyUnionRect(job, list[i], list[j]);
                list[j] = list.back();  // the last area takes its place and is compared next
                list.pop_back();
                merged = true;
            }
        }
    }
}

std::vector<IntRect> MotionAreasOfFrame(TimerThread* job, MyBitMapClass* frame, IntRect rect) {
    std::vector<IntRect> out;
    // Areas are searched relative to the part of the rectangle inside the
    // frame, so their float coordinates stay small and exact.
    if (frame != nullptr) ClipTo(rect, frame->width, frame->height);
    std::lock_guard<std::mutex> guard(motions.lock);
    const int n = motions.FindMotionArea(job, frame, rect);
    for (int i = 0; i < n && i < static_cast<int>(motions.areas.size()); ++i) {
        const MyRect& a = motions.areas[i];
        out.push_back(IntRect{static_cast<int32_t>(a.x) + rect.x,
                              static_cast<int32_t>(a.y) + rect.y, static_cast<int32_t>(a.width),
                              static_cast<int32_t>(a.height)});
    }
    return out;
}

void SetMotionAreas(bool on) {
    std::lock_guard<std::mutex> guard(motions.lock);
    const uint8_t value = on ? 1 : 0;
    if (globals.motionAreas == value) return;
    motions.Reset();
    globals.motionAreas = value;
}
