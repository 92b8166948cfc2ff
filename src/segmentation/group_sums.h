// The letter pixels of one plate column, gathered by the completion stage
// and handed to a glyph in one piece.
#pragma once

#include <cstdint>

#include "foundation/geometry.h"

struct GroupSums {
    int32_t count = 0;             // points held
    int32_t capacity = 0;          // points allocated
    FloatPoint* points = nullptr;  // std::malloc'ed; owned until a glyph adopts it

    GroupSums() = default;
    GroupSums(const GroupSums&) = delete;
    GroupSums& operator=(const GroupSums&) = delete;
    ~GroupSums();
};
