/*
 * Defines the process-wide switches and tuning values; the threading switch is picked at build
 * time and written again by the load-time reset.
 */
#include "foundation/globals.h"

#if defined(QORIM_MULTITHREAD)
constexpr uint8_t kSingleThread = 0;
#else
constexpr uint8_t kSingleThread = 1;
#endif

// Constant-initialised so code running before the load-time init sees the
// defaults too.
GlobalSettings globals = {kSingleThread, 0, 0, 0, 1, 0};

float iMinorDeltaIgnored = 0.1f;
float myGrayDeltaThreshold = 8.0f;
float iOverFlowRatio = 1.29f;
float iUnderFlowRatio = 1.0f / 1.29f;
int32_t iUseMapSize = 6;
const char* const noNeedUpsideDown = "01689BHINSXZMW";
const char* const iPackagePatternVersion = "8";

// Also zeroes the taught-sample count, so a later call would discard it. The tuning values are not
// touched.
void InitGlobals() {
    globals.singleThread = kSingleThread;
    globals.debugPairIndex = 0;
    globals.workTiming = 0;
    globals.count = 0;
    globals.tryDownPlate = 1;
    globals.motionAreas = 0;
}
