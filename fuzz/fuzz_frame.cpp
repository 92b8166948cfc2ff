// Frames of any geometry, rectangle and content through the recognition
// and still exports and the level driver: nothing may crash or read past
// the buffer.
#include <cstdint>
#include <cstring>
#include <vector>

#include "interface/image_sel.h"
#include "qorim/qorim.h"
#include "results/reconition_confidence.h"

namespace {

int16_t Take16(const uint8_t*& data, size_t& size) {
    int16_t v = 0;
    if (size >= 2) {
        std::memcpy(&v, data, 2);
        data += 2;
        size -= 2;
    }
    return v;
}

void IgnoreResult(intptr_t, const QorimResult*, float, float, intptr_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int width = 1 + (static_cast<uint16_t>(Take16(data, size)) % 96);
    const int height = 1 + (static_cast<uint16_t>(Take16(data, size)) % 96);
    const int pad = static_cast<uint16_t>(Take16(data, size)) % 3 * 4;
    const int x = Take16(data, size) % 128, y = Take16(data, size) % 128;
    const int w = Take16(data, size) % 160, h = Take16(data, size) % 160;
    const int division = static_cast<uint16_t>(Take16(data, size)) % 256;
    const int rowBytes = width * 4 + pad;

    // Exactly the declared size, the last row without its padding, so any
    // read past it is caught.
    std::vector<uint8_t> frame(static_cast<size_t>(rowBytes) * (height - 1) + 4 * static_cast<size_t>(width));
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = size ? data[i % size] : 0;

    apii_DoOCRImage(frame.data(), rowBytes, width, height, x, y, w, h, 9, IgnoreResult, 0);
    QorimStill* still = nullptr;
    if (qorim_read_still(frame.data(), rowBytes, width, height, x, y, w, h, nullptr, &still) == QORIM_OK)
        qorim_free_still(still);

    MyBitMapClass view(frame.data(), rowBytes, width, height, 0);
    ReconitionConfidence collection;
    collection.selector.ResetClass(nullptr, nullptr, &collection, static_cast<uint16_t>(division));
    collection.selector.pattern = nullptr;  // the plate stage then reads nothing
    collection.selector.SeparateLevel(nullptr, "fuzz", &view, IntRect{x, y, w, h}, &collection,
                                      nullptr, 0, 1, 0, 0);
    return 0;
}
