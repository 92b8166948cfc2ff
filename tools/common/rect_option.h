// --rect X,Y,W,H: the rectangle of interest the verbs that read frames take.
#pragma once

#include <string>

struct RectOption {
    int x = 0, y = 0, width = 0, height = 0;
};

// Takes "X,Y,W,H", four whole numbers without signs or spaces, X and Y 0 or
// more, W and H above 0. "" when taken, else what is wrong, to follow the
// option's name ("--rect needs X,Y,W,H ...").
std::string ParseRectOption(const std::string& text, RectOption& rect);

// The part of `rect` inside a width x height image; false when none of it is.
bool ClipRect(const RectOption& rect, int width, int height, RectOption& clipped);

// "X,Y,W,H" as the option is given.
std::string RectText(const RectOption& rect);
