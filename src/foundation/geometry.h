// Value types for rectangles, points and sizes, and the shared geometry rules.
// Right and bottom edges are exclusive everywhere.
#pragma once

#include <cstdint>

class MyBitMapClass;
class TimerThread;

struct IntRect {
    int32_t x, y, width, height;
};
struct MyRect {
    float x, y, width, height;
};
struct FloatRect {
    float x, y, width, height;
};
struct MyPoint {
    float x, y;
};
struct FloatPoint {
    float x, y;
};
struct mDoublePoint {
    double x, y;
};
struct MySize {
    float width, height;
};
struct IntSize {
    int32_t width, height;
};

extern const double angle90pi180;   // pi / 2
extern const double anlge270pi180;  // 3 pi / 2

MyRect MyUnionRect(TimerThread* job, const MyRect& a, const MyRect& b);
// Intersection into `out`; false (and zero size) when the rectangles are
// apart. Rectangles that only touch give true with a zero size.
bool MySectRect(const MyRect& a, const MyRect& b, MyRect& out);

IntRect IntRectInset(const IntRect& r, int dx, int dy);
MyRect MyRectInset(const MyRect& r, float dx, float dy);
FloatRect FloatRectInset(const FloatRect& r, float dx, float dy);

inline int32_t RectRight(const IntRect& r) { return r.x + r.width; }
inline int32_t RectBottom(const IntRect& r) { return r.y + r.height; }
MyPoint GetCenter(const IntRect& r);
// Null when r lies strictly inside the bitmap, else a message.
const char* RectNotInBitsBounds(const IntRect& r, const MyBitMapClass& bitmap);

bool PtInMyRect(const MyPoint& p, const MyRect& r);
bool PtInRect(const MyPoint& p, const IntRect& r);
bool PtInFloatRect(const mDoublePoint& p, const FloatRect& r);
bool PtInFloatRect(double x, double y, const FloatRect& r);

double D2Distance(double dx, double dy);
double Pt2Distance(const MyPoint& a, const MyPoint& b);
// Rounds halves up for non-negative values; not a ceiling.
// The sum is formed in double: in float, 0.49999997 + 0.5 would round to 1.
inline int myceil(float v) { return static_cast<int>(static_cast<double>(v) + 0.5); }

// Direction from (x1, y1) to (x2, y2) in radians, in (0, 2 pi], measured
// from +x toward +y (clockwise on screen). False for coincident points.
bool Pt2AnglePI(double x1, double y1, double x2, double y2, double& angle);
bool Pt2AnglePI(const MyPoint& a, const MyPoint& b, double& angle);
// The same in degrees, in (0, 360): a point exactly to the right is 0.001.
bool Pt2Angle360(double x1, double y1, double x2, double y2, double& degrees);
bool Pt2Angle360(const MyPoint& a, const MyPoint& b, double& degrees);
