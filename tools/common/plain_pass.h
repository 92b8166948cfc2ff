// The unit every speed figure is given in: one plain pass over a frame,
// reading every pixel once and writing its grey value.
#pragma once

#include <cstddef>
#include <cstdint>

// One pass over width x height pixels (rows of rowBytes) into grey.
void PlainPass(const uint8_t* bgra, int32_t rowBytes, int32_t width, int32_t height, uint8_t* grey);

// Seconds one plain pass over such a frame takes here: the median of many.
double PlainPassSeconds(const uint8_t* bgra, int32_t rowBytes, int32_t width, int32_t height);
