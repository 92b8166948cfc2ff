#include "ocr/ocr_match_pattern.h"

#include "platform/log.h"

OCRMatchPattern::OCRMatchPattern(const char*) {
    LogD("pattern package reader not built\n");
    loadStatus = 1;
}

OCRMatchPattern::~OCRMatchPattern() = default;

void OCRMatchPattern::GetVectorSize() {}

extern "C" void DeleteFontPatternPackage(OCRMatchPattern* pattern) { delete pattern; }
