// The shapes of Taiwanese plate texts: a letter group and a digit group
// joined by one dash, in the lengths and mixes the plates were issued in.
#pragma once

// Whether `text` has the shape of a Taiwanese plate. With
// `placeholdersFit` a "*" or "%" stands for any character of the shape.
bool IsTaiwanPlateShape(const char* text, bool placeholdersFit = false);

// How many of 1819 real Taiwanese plates have the shape of `text`; 0 when
// it has none.
int TaiwanPlateShapeCount(const char* text);
