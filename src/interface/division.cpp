/*
 * Hands out grey-level divisions in a fixed rotation kept as a linked queue. Init fills the queue
 * once; Next moves the head entry to the tail and returns it, so successive calls walk through the
 * values and start over. Both take the rotation's lock, and Next gives null until Init has run.
 */
#include "interface/division.h"

const int32_t default_divisions[8] = {0, 1, 88, 128, 168, 255, 48, 208};

DivisionRotation::~DivisionRotation() {
    while (head_ != nullptr) {
        DivisionQueue* next = head_->next;
        delete head_;
        head_ = next;
    }
}

void DivisionRotation::Init() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (head_ != nullptr) return;
    for (int32_t value : default_divisions) {
        if (value == 1) continue;  // mode 1 is never part of the rotation
        // Pushing at the head reverses the table, so its first value, 0, becomes the tail and
        // comes last in the first pass.
        DivisionQueue* entry = new DivisionQueue{static_cast<uint8_t>(value),
                                                 static_cast<uint8_t>(value == 0), 0, head_};
        if (tail_ == nullptr) tail_ = entry;
        head_ = entry;
    }
}

DivisionQueue* DivisionRotation::Next() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (head_ == nullptr) return nullptr;
    // Bounded: at most one pass over the queue finds an entry to hand out.
    for (DivisionQueue* entry = head_; entry != nullptr; entry = head_) {
        if (entry != tail_) {
            head_ = entry->next;
            entry->next = nullptr;
            tail_->next = entry;
            tail_ = entry;
        }
        if (!entry->once) return entry;
        if (!entry->taken) {
            entry->taken = 1;
            return entry;
        }
        // Calls 1 to 7 give 208, 48, 255, 168, 128, 88 and 0; call 14 meets the 0 again, moves it
        // to the tail and goes on to 208. Without this scan a queue of nothing but spent entries
        // would loop forever.
        bool anyUsable = false;
        for (DivisionQueue* e = head_; e != nullptr; e = e->next)
            if (!e->once || !e->taken) anyUsable = true;
        if (!anyUsable) return nullptr;
    }
    return nullptr;
}

namespace {
DivisionRotation& ProcessRotation() {
    static DivisionRotation* rotation = new DivisionRotation;  // lives for the process
    return *rotation;
}
}  // namespace

void InitDivision() { ProcessRotation().Init(); }
DivisionQueue* GetDivision() { return ProcessRotation().Next(); }
