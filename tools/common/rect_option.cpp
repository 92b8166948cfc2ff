/*
 * Parses the text of a rectangle option, cuts a rectangle to an image's bounds and prints it back
 * in the form the parser takes.
 */
#include "common/rect_option.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "common/cli.h"

std::string ParseRectOption(const std::string& text, RectOption& rect) {
    long long v[4];
    size_t start = 0;
    bool ok = true;
    for (int k = 0; k < 4 && ok; ++k) {
        // The last part runs to the end, so a fifth one makes it no number.
        const size_t end = k < 3 ? text.find(',', start) : text.size();
        if (end == std::string::npos) {
            ok = false;
            break;
        }
        const std::string part = text.substr(start, end - start);
        // ParseWhole takes "-3"; no part of a rectangle is negative.
        ok = !part.empty() && part[0] != '-' && cli::ParseWhole(part, v[k]) && v[k] <= INT_MAX &&
             (k < 2 || v[k] > 0);
        start = end + 1;
    }
    if (!ok) return "needs X,Y,W,H (whole numbers, X and Y 0 or more, W and H above 0), not '" + text + "'";
    rect = RectOption{int(v[0]), int(v[1]), int(v[2]), int(v[3])};
    return "";
}

bool ClipRect(const RectOption& rect, int width, int height, RectOption& clipped) {
    // Sums are 64-bit because x plus width can exceed an int. In a 100 x 100 image, 90,10,50,20
    // becomes 90,10,10,20; one starting at x 100 is wholly outside, and clipped is left untouched.
    const int64_t x0 = std::max<int64_t>(rect.x, 0), y0 = std::max<int64_t>(rect.y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(rect.x) + rect.width, width);
    const int64_t y1 = std::min<int64_t>(int64_t(rect.y) + rect.height, height);
    if (x1 <= x0 || y1 <= y0) return false;
    clipped = RectOption{int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
    return true;
}

std::string RectText(const RectOption& rect) {
    return std::to_string(rect.x) + "," + std::to_string(rect.y) + "," + std::to_string(rect.width) + "," +
           std::to_string(rect.height);
}
