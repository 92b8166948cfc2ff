/*
 * Rectangle, point and angle arithmetic on plain values, with no shared state. Rectangles are a
 * corner plus a size, and the point tests include the left and top edges but not the right and
 * bottom ones. The angle functions all lead to one radian routine, with angles growing from +x
 * towards +y.
 */
#include "foundation/geometry.h"

#include <algorithm>
#include <cmath>

#include "foundation/bitmap.h"

const double angle90pi180 = 1.5707963267948966;
const double anlge270pi180 = 4.71238898038469;

namespace {
constexpr double kPi = 3.141592653589793;
}

// The result also covers any gap: {0,0,10,10} and {20,5,5,5} give {0,0,25,10}.
MyRect MyUnionRect(TimerThread*, const MyRect& a, const MyRect& b) {
    MyRect u;
    u.x = std::min(a.x, b.x);
    u.y = std::min(a.y, b.y);
    u.width = std::max(a.x + a.width, b.x + b.width) - u.x;
    u.height = std::max(a.y + a.height, b.y + b.height) - u.y;
    return u;
}

// Rectangles that only touch still return true, with a zero width or height. out must not be a or
// b, because it is written while they are still being read.
bool MySectRect(const MyRect& a, const MyRect& b, MyRect& out) {
    out.x = std::max(a.x, b.x);
    out.y = std::max(a.y, b.y);
    out.width = std::min(a.x + a.width, b.x + b.width) - out.x;
    out.height = std::min(a.y + a.height, b.y + b.height) - out.y;
    if (out.width < 0 || out.height < 0) {
        out.width = 0;
        out.height = 0;
        return false;
    }
    return true;
}

// A negative dx or dy grows the rectangle. Nothing is clamped, so insetting by more than half the
// size gives a negative one.
IntRect IntRectInset(const IntRect& r, int dx, int dy) {
    return IntRect{r.x + dx, r.y + dy, r.width - 2 * dx, r.height - 2 * dy};
}
MyRect MyRectInset(const MyRect& r, float dx, float dy) {
    return MyRect{r.x + dx, r.y + dy, r.width - 2 * dx, r.height - 2 * dy};
}
FloatRect FloatRectInset(const FloatRect& r, float dx, float dy) {
    return FloatRect{r.x + dx, r.y + dy, r.width - 2 * dx, r.height - 2 * dy};
}

MyPoint GetCenter(const IntRect& r) {
    // The halves are integer divisions done before the cast, so a width of 5 adds 2.
    return MyPoint{static_cast<float>(r.x + r.width / 2), static_cast<float>(r.y + r.height / 2)};
}

const char* RectNotInBitsBounds(const IntRect& r, const MyBitMapClass& bitmap) {
    if (r.x >= 0 && r.y >= 0 && r.x + r.width < bitmap.width && r.y + r.height < bitmap.height)
        return nullptr;
    return "clip not in bits bounds error";
}

bool PtInMyRect(const MyPoint& p, const MyRect& r) {
    return r.x <= p.x && p.x < r.x + r.width && r.y <= p.y && p.y < r.y + r.height;
}
bool PtInRect(const MyPoint& p, const IntRect& r) {
    const MyRect f{static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
                   static_cast<float>(r.height)};
    return PtInMyRect(p, f);
}
bool PtInFloatRect(double x, double y, const FloatRect& r) {
    // Adding in double avoids rounding the far edge to float.
    return r.x <= x && x < static_cast<double>(r.x) + r.width && r.y <= y &&
           y < static_cast<double>(r.y) + r.height;
}
bool PtInFloatRect(const mDoublePoint& p, const FloatRect& r) { return PtInFloatRect(p.x, p.y, r); }

double D2Distance(double dx, double dy) { return std::sqrt(dx * dx + dy * dy); }
double Pt2Distance(const MyPoint& a, const MyPoint& b) {
    const float dx = a.x - b.x, dy = a.y - b.y;
    return std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
}

bool Pt2AnglePI(double x1, double y1, double x2, double y2, double& angle) {
    double dx = x2 - x1, dy = y2 - y1;
    if (std::fabs(dx) < 1e-12) dx = 0;
    if (std::fabs(dy) < 1e-12) dy = 0;
    double a;
    if (dx == 0) {
        if (dy == 0) {
            angle = 0;
            return false;
        }
        a = dy > 0 ? angle90pi180 : anlge270pi180;
    } else {
        a = std::atan(dy / dx);
        // atan covers only the right half plane, so the other quadrants are shifted: (-1,-1) gives
        // pi/4 + pi = 225 degrees, and (1,-1) gives -pi/4 + 2 pi = 315 degrees. Straight along +x
        // gives 2 pi.
        if (dx < 0)
            a += kPi;
        else if (dy <= 0)
            a += 2 * kPi;
    }
    if (a == 0) a = 0.001;
    angle = a;
    return true;
}

bool Pt2AnglePI(const MyPoint& a, const MyPoint& b, double& angle) {
    return Pt2AnglePI(a.x, a.y, b.x, b.y, angle);
}

// Straight along +x arrives as 360, wraps to 0 and is reported as 0.001. For coincident points
// degrees is left untouched, whereas Pt2AnglePI sets its angle to 0.
bool Pt2Angle360(double x1, double y1, double x2, double y2, double& degrees) {
    double a;
    if (!Pt2AnglePI(x1, y1, x2, y2, a)) return false;
    double d = a * 180 / kPi;
    while (d >= 360) d -= 360;
    while (d < 0) d += 360;
    if (d == 0) d = 0.001;
    degrees = d;
    return true;
}

bool Pt2Angle360(const MyPoint& a, const MyPoint& b, double& degrees) {
    return Pt2Angle360(a.x, a.y, b.x, b.y, degrees);
}
