// The process-wide rotation of grey-level divisions: one value per frame.
#pragma once

#include <cstdint>
#include <mutex>

struct DivisionQueue {
    uint8_t value;
    uint8_t once;   // handed out only once per process
    uint8_t taken;
    DivisionQueue* next;
};

extern const int32_t default_divisions[8];

// A rotation with its own lock; the process has one (see GetDivision).
class DivisionRotation {
public:
    DivisionRotation() = default;
    ~DivisionRotation();
    DivisionRotation(const DivisionRotation&) = delete;
    DivisionRotation& operator=(const DivisionRotation&) = delete;

    // Builds the queue from default_divisions: 208, 48, 255, 168, 128, 88, 0.
    void Init();
    // The next division; the colour-delta entry 0 comes once, then is skipped.
    DivisionQueue* Next();

private:
    std::mutex mutex_;
    DivisionQueue* head_ = nullptr;
    DivisionQueue* tail_ = nullptr;
};

void InitDivision();
DivisionQueue* GetDivision();
