// Entry points for hosts that manage their own selectors and frames.
#pragma once

#include "foundation/bitmap.h"
#include "foundation/geometry.h"
#include "interface/image_sel.h"
#include "platform/export.h"
#include "qorim/qorim.h"

class TimerThread;
class ReconitionConfidence;

QORIM_EXPORT void Do1ImageOCR(TimerThread* job, MyBitMapClass* bitmap, IntRect rect,
                              ImageSelClass* selector, int32_t time);
QORIM_EXPORT void DoVORLRecognition_mobile_thread(TimerThread* job, MyBitMapClass* bitmap,
                                                  int32_t time, ReconitionConfidence* collection);

// The selector callback of a recognition call: collects one reading.
extern "C" QORIM_EXPORT void flutter_async_ios_ShowImageInList1(TimerThread* job,
                                                                ImageSelClass* selector,
                                                                IntRect rect, int ordinal,
                                                                char* text1, char* text2,
                                                                int debugIndex,
                                                                LPCandidates* candidate);

// Why a frame handed to the recognition export is refused, or null when it
// can be processed. The rectangle is clipped to the frame.
const char* CheckFrameArguments(const uint8_t* bits, int32_t rowBytes, int32_t width,
                                int32_t height, IntRect& rect);

// Calls the host's callback once per result of the collection, best first;
// returns how many were delivered.
int DeliverResults(ReconitionConfidence& collection, apii_ocr_callback callback,
                   intptr_t userData);
