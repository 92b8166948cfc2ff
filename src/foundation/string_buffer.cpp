/*
 * Manages one heap block of terminated text, copied deeply on assignment and enlarged on append.
 * An allocation failure is not reported: the call returns with the buffer still consistent, so a
 * caller can only notice it from the length.
 */
#include "foundation/string_buffer.h"

#include <cstdlib>
#include <cstring>

StringBuffer::~StringBuffer() { std::free(text); }

StringBuffer& StringBuffer::operator=(const StringBuffer& other) {
    if (this == &other) return *this;
    std::free(text);
    // Emptied before allocating, so a failed copy leaves a valid empty buffer instead of a
    // dangling pointer.
    text = nullptr;
    capacity = 0;
    length = 0;
    if (other.text != nullptr && other.length > 0) {
        char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(other.length) + 1));
        if (copy == nullptr) return *this;
        std::memcpy(copy, other.text, static_cast<size_t>(other.length) + 1);
        text = copy;
        length = other.length;
        capacity = length + 1;
    }
    return *this;
}

StringBuffer& StringBuffer::operator+=(const char* more) {
    if (more == nullptr) more = "";
    const size_t n = std::strlen(more);
    if (n > static_cast<size_t>(INT32_MAX / 2) ||
        static_cast<size_t>(length) + n + 129 > static_cast<size_t>(INT32_MAX))
        return *this;  // text this long would overflow the counters
    const int32_t add = static_cast<int32_t>(n);
    if (text == nullptr) {
        // The first append allocates exactly; slack comes with the first growth. "AB" takes 3
        // bytes, and adding "C" then grows to 3 + 1 + 128 = 132.
        char* block = static_cast<char*>(std::malloc(n + 1));
        if (block == nullptr) return *this;
        std::memcpy(block, more, n + 1);
        text = block;
        length = add;
        capacity = length + 1;
        return *this;
    }
    if (length + add + 1 >= capacity) {
        const int32_t grown = capacity + add + 128;
        char* block = static_cast<char*>(std::malloc(static_cast<size_t>(grown)));
        if (block == nullptr) return *this;
        // The old block is freed only after its copy exists, so a failed allocation keeps the
        // earlier text.
        std::memcpy(block, text, static_cast<size_t>(length) + 1);
        std::free(text);
        text = block;
        capacity = grown;
    }
    std::memcpy(text + length, more, n + 1);
    length += add;
    return *this;
}
