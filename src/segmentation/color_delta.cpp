#include "segmentation/color_delta.h"

#include <cstdlib>

#include "foundation/globals.h"
#include "platform/log.h"

namespace {

bool RectInsideBitmap(const IntRect& rect, const MyBitMapClass& bitmap) {
    if (bitmap.bits == nullptr || rect.width <= 0 || rect.height <= 0) return false;
    if (rect.x < 0 || rect.y < 0) return false;
    if (static_cast<int64_t>(rect.x) + rect.width > bitmap.width) return false;
    if (static_cast<int64_t>(rect.y) + rect.height > bitmap.height) return false;
    return static_cast<int64_t>(bitmap.rowBytes) >= static_cast<int64_t>(bitmap.width) * 4;
}

void FillGrayRows(MyDeltaBitsClass& cells, const MyBitMapClass& bitmap, const IntRect& rect,
                  int firstRow, int endRow) {
    for (int i = firstRow; i < endRow; ++i) {
        const MyRGB* pixel = bitmap.Row(rect.y + i) + rect.x;
        MyPixelDeltaBuffer* cell = &cells.Cell(0, i);
        for (int j = 0; j < rect.width; ++j) {
            cell[j].gray = static_cast<float>(0.114 * pixel[j].b + 0.587 * pixel[j].g +
                                              0.299 * pixel[j].r);
        }
    }
}

}  // namespace

void MyDeltaBitsClass::Free() {
    std::free(cells);
    cells = nullptr;
    width = height = rowBytes = 0;
}

bool MyDeltaBitsClass::Reset(IntRect rect, MyBitMapClass& bitmap) {
    Free();
    if (!RectInsideBitmap(rect, bitmap)) return false;
    const size_t count = static_cast<size_t>(rect.width) * static_cast<size_t>(rect.height);
    // calloc: untouched pages of a large level cost no physical memory.
    cells = static_cast<MyPixelDeltaBuffer*>(std::calloc(count, sizeof(MyPixelDeltaBuffer)));
    if (cells == nullptr) return false;
    width = rect.width;
    height = rect.height;
    rowBytes = static_cast<int>(sizeof(MyPixelDeltaBuffer)) * rect.width;
    FillGrayRows(*this, bitmap, rect, 0, height);
    return true;
}

void ProcessByColorDelta(TimerThread* job, MyBitMapClass& bitmap, IntRect rect,
                         MyDeltaBitsClass& cells, MyBitMapClass* view, float threshold, int mode) {
    if (!cells.Reset(rect, bitmap)) {
        LogD("ProcessByColorDelta: rect %d,%d %dx%d not in bitmap %dx%d", rect.x, rect.y,
             rect.width, rect.height, bitmap.width, bitmap.height);
        return;
    }
}
