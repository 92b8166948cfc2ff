// Process-wide switches and tuning values. The switches are build-time
// settings: no export changes them.
#pragma once

#include <cstdint>

struct GlobalSettings {
    uint8_t singleThread;    // 1: no stage splits its work over workers
    int32_t debugPairIndex;  // candidate tag logged in detail by the hand-over
    uint8_t workTiming;      // 1: workers get job contexts, timer reports print
    int32_t count;           // character samples taught so far
    uint8_t tryDownPlate;    // 1: candidates are also read turned by 180 degrees
    uint8_t motionAreas;     // 1: only areas that moved since the last frame
};

extern GlobalSettings globals;

// Sets the switches to their defaults; run once at library load.
void InitGlobals();

extern float iMinorDeltaIgnored;
extern float myGrayDeltaThreshold;
extern float iOverFlowRatio;
extern float iUnderFlowRatio;
extern int32_t iUseMapSize;
extern const char* const noNeedUpsideDown;
extern const char* const iPackagePatternVersion;
