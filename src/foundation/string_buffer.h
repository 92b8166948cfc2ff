// Growable heap text for result strings.
#pragma once

#include <cstdint>

class StringBuffer {
public:
    char* text = nullptr;  // null while empty
    int32_t capacity = 0;  // bytes allocated
    int32_t length = 0;    // characters in use, without the terminator

    StringBuffer() = default;
    StringBuffer(const StringBuffer& other) { *this = other; }
    StringBuffer& operator=(const StringBuffer& other);
    ~StringBuffer();

    // A null argument counts as "". Grows by n + 128 bytes when full.
    StringBuffer& operator+=(const char* more);
    const char* c_str() const { return text != nullptr ? text : ""; }
};
