// The process-wide pattern package object.
// Placeholder until the package reader lands: it never loads, so
// initialisation fails and recognition refuses to run.
#pragma once

#include <cstdint>

class OCRMatchPattern {
public:
    uint8_t loadStatus = 1;  // 0: the package file was loaded

    // Reads the binary package from pattern_path_bin.
    explicit OCRMatchPattern(const char* name);
    virtual ~OCRMatchPattern();

    // Sets the matcher's key-node storage size.
    void GetVectorSize();
};

extern "C" void DeleteFontPatternPackage(OCRMatchPattern* pattern);
