/*
 * Checks the basic value types and helpers that work on angles, rectangles, rounding, pixels, text
 * buffers and bitmaps. Most tests run a table of inputs whose expected results sit right on a
 * limit, so a changed comparison or a different rounding shows up at once. Outputs are often
 * preset to an impossible value to tell a written result from an untouched one. The text buffer
 * and bitmap tests instead take one object through several steps, and each step relies on the
 * state left by the one before.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/bitmap.h"
#include "foundation/geometry.h"
#include "foundation/pixel.h"
#include "foundation/string_buffer.h"

namespace {

constexpr double kPi = 3.141592653589793;

// Arguments come in memory order, blue first, so pure red is Bgr(0, 0, 255). Values must lie in
// 0..255, since the casts keep only the low 8 bits. Alpha is always 255.
MyRGB Bgr(int b, int g, int r) {
    return MyRGB{static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r), 255};
}

}  // namespace

TEST(Angles, DirectionsFromTheOrigin) {
    struct Case {
        double x, y, degrees;
    };
    // The angle grows from the positive x axis towards positive y. Straight right gives 0.001
    // degrees and neither 0 nor 360.
    const Case cases[] = {
        {10, 0, 0.001}, {0, 10, 90},  {-10, 0, 180}, {0, -10, 270},
        {10, -10, 315}, {10, 10, 45}, {-10, 10, 135}, {-10, -10, 225},
    };
    for (const Case& c : cases) {
        double d = -1;
        ASSERT_TRUE(Pt2Angle360(0, 0, c.x, c.y, d)) << c.x << "," << c.y;
        EXPECT_NEAR(d, c.degrees, 1e-9) << c.x << "," << c.y;
        double viaPoints = -1;
        // The overload taking points must agree with the one taking four numbers. The coordinates
        // are small whole numbers, so the conversion to float loses nothing.
        ASSERT_TRUE(Pt2Angle360(MyPoint{0, 0}, MyPoint{float(c.x), float(c.y)}, viaPoints));
        EXPECT_NEAR(viaPoints, c.degrees, 1e-9);
    }
    double exactRight = 0;
    Pt2Angle360(3, 4, 7, 4, exactRight);
    EXPECT_EQ(exactRight, 0.001);
}

TEST(Angles, RadiansRangeAndCoincidentPoints) {
    double a = -1;
    ASSERT_TRUE(Pt2AnglePI(0, 0, 10, 0, a));
    EXPECT_DOUBLE_EQ(a, 2 * kPi);  // (0, 2 pi]: straight right is 2 pi, not 0
    ASSERT_TRUE(Pt2AnglePI(0, 0, 0, 10, a));
    // Compared exactly: for a vertical direction the result has to equal the header's constant to
    // the last bit, while the horizontal case above allows a rounding error.
    EXPECT_EQ(a, angle90pi180);
    ASSERT_TRUE(Pt2AnglePI(0, 0, 0, -10, a));
    EXPECT_EQ(a, anlge270pi180);
    // A difference below 1e-12 counts as none.
    ASSERT_TRUE(Pt2AnglePI(0, 0, 1e-13, 5, a));
    EXPECT_EQ(a, angle90pi180);

    // The two functions fail differently. Pt2AnglePI sets its output to 0, and the preset 5 shows
    // that it was written; Pt2Angle360 leaves its output alone. A caller can therefore detect
    // coincident points only by the return value.
    a = 5;
    EXPECT_FALSE(Pt2AnglePI(2, 3, 2, 3, a));
    EXPECT_EQ(a, 0);
    EXPECT_FALSE(Pt2AnglePI(0, 0, 1e-13, -1e-13, a));
    double d = 42;
    EXPECT_FALSE(Pt2Angle360(2, 3, 2, 3, d));
    EXPECT_EQ(d, 42);  // untouched on failure
    EXPECT_FALSE(Pt2Angle360(MyPoint{1, 1}, MyPoint{1, 1}, d));
    EXPECT_EQ(d, 42);
}

TEST(Rectangles, IntersectionTouchingAndApart) {
    MyRect out{};
    // Rectangles that only touch count as intersecting: x runs from 10 to 10 and y from 2 to 7. A
    // true result thus does not promise an area above zero.
    EXPECT_TRUE(MySectRect(MyRect{0, 0, 10, 10}, MyRect{10, 2, 5, 5}, out));
    EXPECT_EQ(out.x, 10);
    EXPECT_EQ(out.y, 2);
    EXPECT_EQ(out.width, 0);
    EXPECT_EQ(out.height, 5);

    // Even without an overlap the output is written: its corner is the larger x and the larger y
    // of the two, and both sizes are 0.
    EXPECT_FALSE(MySectRect(MyRect{0, 0, 10, 10}, MyRect{20, 30, 5, 5}, out));
    EXPECT_EQ(out.x, 20);
    EXPECT_EQ(out.y, 30);
    EXPECT_EQ(out.width, 0);
    EXPECT_EQ(out.height, 0);

    // Apart in one direction only still empties both sizes.
    EXPECT_FALSE(MySectRect(MyRect{0, 0, 10, 10}, MyRect{2, 12, 4, 4}, out));
    EXPECT_EQ(out.width, 0);
    EXPECT_EQ(out.height, 0);

    EXPECT_TRUE(MySectRect(MyRect{0, 0, 10, 10}, MyRect{4, 6, 10, 10}, out));
    EXPECT_EQ(out.width, 6);
    EXPECT_EQ(out.height, 4);

    // The right edge is max(7, 2) = 7 and the bottom max(7, 12) = 12, so the size is 7 - (-1) = 8
    // by 12 - 5 = 7.
    const MyRect u = MyUnionRect(nullptr, MyRect{5, 5, 2, 2}, MyRect{-1, 8, 3, 4});
    EXPECT_EQ(u.x, -1);
    EXPECT_EQ(u.y, 5);
    EXPECT_EQ(u.width, 8);
    EXPECT_EQ(u.height, 7);
}

TEST(Rectangles, PointTestsAreHalfOpen) {
    struct Case {
        float x, y;
        bool inside;
    };
    const MyRect r{10, 20, 5, 4};
    const Case cases[] = {
        {10, 20, true},     {14.9f, 23.9f, true}, {15, 21, false}, {11, 24, false},
        {9.99f, 21, false}, {12, 19.99f, false},  {10, 23, true},
    };
    const IntRect ir{10, 20, 5, 4};
    const FloatRect fr{10, 20, 5, 4};
    // The float, integer and double variants must give the same answer for each point. The left
    // and top edges belong to the rectangle; the right edge at 15 and the bottom edge at 24 do
    // not.
    for (const Case& c : cases) {
        const MyPoint p{c.x, c.y};
        EXPECT_EQ(PtInMyRect(p, r), c.inside) << c.x << "," << c.y;
        EXPECT_EQ(PtInRect(p, ir), c.inside) << c.x << "," << c.y;
        EXPECT_EQ(PtInFloatRect(mDoublePoint{c.x, c.y}, fr), c.inside) << c.x << "," << c.y;
    }
}

TEST(Rectangles, BoundsCentreInsetAndDistance) {
    MyBitMapClass bitmap(nullptr, 40, 10, 8, 0);
    // Null means the clip is accepted; otherwise the result is the error text. Here 0 + 9 < 10 and
    // 0 + 7 < 8. The bitmap has no pixels, so the check can rely on its width and height alone.
    EXPECT_EQ(RectNotInBitsBounds(IntRect{0, 0, 9, 7}, bitmap), nullptr);
    // The far edges must stay inside: a clip reaching the border is refused.
    EXPECT_STREQ(RectNotInBitsBounds(IntRect{0, 0, 10, 7}, bitmap), "clip not in bits bounds error");
    EXPECT_STREQ(RectNotInBitsBounds(IntRect{0, 1, 9, 7}, bitmap), "clip not in bits bounds error");
    EXPECT_STREQ(RectNotInBitsBounds(IntRect{-1, 0, 2, 2}, bitmap), "clip not in bits bounds error");

    const MyPoint c = GetCenter(IntRect{1, 2, 5, 7});
    EXPECT_EQ(c.x, 3);  // 1 + 5 / 2 in integers
    EXPECT_EQ(c.y, 5);

    // Negative insets enlarge the rectangle on both sides: x moves from 10 to 8 and the width
    // grows by 2 * 2 to 8.
    const IntRect grown = IntRectInset(IntRect{10, 10, 4, 4}, -2, -1);
    EXPECT_EQ(grown.x, 8);
    EXPECT_EQ(grown.y, 9);
    EXPECT_EQ(grown.width, 8);
    EXPECT_EQ(grown.height, 6);

    EXPECT_DOUBLE_EQ(Pt2Distance(MyPoint{1, 1}, MyPoint{4, 5}), 5.0);
    EXPECT_DOUBLE_EQ(D2Distance(-6, 8), 10.0);
}

TEST(Rounding, MyceilRoundsHalvesUp) {
    struct Case {
        float v;
        int expected;
    };
    // Despite its name the function adds 0.5 and cuts off the fraction towards zero. That rounds
    // positive values to the nearest whole number, but -1.7 becomes -1.2 and then -1. The sum for
    // 0.49999997 has to be formed in double, because in float it would round up to 1.
    const Case cases[] = {{2.5f, 3}, {2.49f, 2}, {-0.7f, 0}, {-1.7f, -1}, {0, 0},
                          // the largest float below 0.5 must not reach 1
                          {0.49999997f, 0}};
    for (const Case& c : cases) EXPECT_EQ(myceil(c.v), c.expected) << c.v;
}

TEST(Pixels, GreyValueAndBlackWhite) {
    struct Case {
        MyRGB p;
        int grey;
    };
    // Grey values are cut off, not rounded: pure green is 0.587 * 255 = 149.685 and gives 149.
    // This is also why an even grey of 128 lands on 127 and counts as black.
    const Case cases[] = {
        {Bgr(0, 0, 255), 76},      {Bgr(255, 0, 0), 29},  {Bgr(0, 255, 0), 149},
        {Bgr(128, 128, 129), 128},  // the first grey value counted as white
        {Bgr(128, 128, 128), 127},  // products in double: 127.99999999999999
        {Bgr(255, 255, 255), 255},  {Bgr(0, 0, 0), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RGBGray(c.p), c.grey);
        EXPECT_EQ(RGBGray(PackRGBa(c.p)), c.grey);
        EXPECT_EQ(IsWhite(c.p), c.grey >= 128);
        EXPECT_EQ(IsBlack(c.p), c.grey < 128);
        const MyRGB g = Pixel2Gray(&c.p);
        EXPECT_EQ(g.b, c.grey);
        EXPECT_EQ(g.g, c.grey);
        EXPECT_EQ(g.r, c.grey);
        EXPECT_EQ(g.a, 255);
    }
    // Pure red is dark.
    EXPECT_TRUE(IsBlack(Bgr(0, 0, 255)));
    // Little-endian word: b in the low byte.
    EXPECT_EQ(PackRGBa(MyRGB{1, 2, 3, 4}), 0x04030201u);
}

TEST(Pixels, DarkGreyTest) {
    struct Case {
        MyRGB p;
        bool black;
    };
    // A pixel is dark grey only if its three channel differences are each below 20 and its channel
    // sum is below 432. The second case has a sum of just 60 and fails on the difference alone.
    const Case cases[] = {
        {Bgr(10, 20, 29), true},      // differences 10, 9, 19: all below 20
        {Bgr(10, 30, 20), false},     // |b - g| = 20 is not below
        {Bgr(143, 144, 144), true},   // sum 431
        {Bgr(144, 144, 144), false},  // sum 432
    };
    for (const Case& c : cases) EXPECT_EQ(c.p.iBlack(), c.black);
}

TEST(Pixels, ColourClasses) {
    struct Case {
        MyRGB p;
        int colour;
        const char* what;
    };
    // Red lies on both sides of hue 0, so it needs a case near 359 and one just above 0. Class 4
    // takes blue but also black and the greys that are not light. For a light grey, one channel at
    // 193 is not enough.
    const Case cases[] = {
        {Bgr(0, 0, 255), 1, "red, hue 359"},
        {Bgr(0, 0, 150), 1, "dark red"},
        {Bgr(0, 40, 255), 1, "orange-red, hue below 12"},
        {Bgr(0, 255, 0), 2, "green"},
        {Bgr(0, 255, 255), 3, "yellow"},
        {Bgr(255, 0, 0), 4, "blue"},
        {Bgr(0, 0, 0), 4, "black"},
        {Bgr(128, 128, 128), 4, "mid grey"},
        {Bgr(192, 192, 193), 4, "grey 192 is not light"},
        {Bgr(193, 193, 193), 5, "light grey"},
        {Bgr(255, 255, 255), 5, "white"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.p.GetColor(), c.colour) << c.what;
}

TEST(Pixels, ColourArithmetic) {
    EXPECT_EQ(ColorDelta3(Bgr(10, 20, 30), Bgr(0, 40, 25)), 35);
    // A difference of 10 in green gives a distance of 20, so green counts double here.
    EXPECT_FLOAT_EQ(ColorDistance(Bgr(0, 0, 0), Bgr(0, 10, 0)), 20.0f);
    EXPECT_EQ(DifferRGB(0, 15), 255);  // small differences count as full
    EXPECT_EQ(DifferRGB(0, 16), 16);
    EXPECT_EQ(DifferRGB(300, 0), 255);
    // Yields only 0 or 255, with nothing in between: a difference of 19 is ignored and one of 20
    // counts in full.
    EXPECT_EQ(delta2(0, 19), 0);
    EXPECT_EQ(delta2(30, 10), 255);
    EXPECT_FLOAT_EQ(DifferByte3(0, 0, 7), 0);
    EXPECT_FLOAT_EQ(DifferByte3(51, 0, 7), 0.2f);
    bool zero = false;
    EXPECT_FLOAT_EQ(DeltaRatioFloat(-2, 2, zero), 4);
    EXPECT_TRUE(zero);
    EXPECT_FLOAT_EQ(MatchRatio(0.25f, 1), 0.25f);

    MyRGB p = Bgr(100, 200, 10);
    // Scaling clamps: 200 * 1.5 = 300 becomes 255. The assignment from MyRGBFloat further down
    // does not clamp but wraps 300 to 44, so float channels must be brought into 0..255 before
    // they are assigned.
    p.ScaleByFactor(1.5f);
    EXPECT_EQ(p.b, 150);
    EXPECT_EQ(p.g, 255);
    EXPECT_EQ(p.r, 15);
    EXPECT_EQ(Scale1ByFactor(100, 3.0f), 255);

    // Mean to 128, one sigma to +-128, clamped; no spread keeps values defined.
    EXPECT_EQ(MyRGB::value_sigma2(short(100), 100, 50), 128);
    // 128 + (125 - 100) / 50 * 128 = 192. The next two would be 384 and about -77 and are clamped.
    // With a sigma of 0, a value equal to the mean gives 128 and one above it gives 255.
    EXPECT_EQ(MyRGB::value_sigma2(short(125), 100, 50), 192);
    EXPECT_EQ(MyRGB::value_sigma2(short(200), 100, 50), 255);
    EXPECT_EQ(MyRGB::value_sigma2(short(20), 100, 50), 0);
    EXPECT_EQ(MyRGB::value_sigma2(short(100), 100, 0), 128);
    EXPECT_EQ(MyRGB::value_sigma2(short(101), 100, 0), 255);

    MyRGB f{};
    f = MyRGBFloat{300.7f, 12.9f, 0, 255, 9};
    EXPECT_EQ(f.b, 44);  // low 8 bits of 300
    EXPECT_EQ(f.g, 12);
    EXPECT_EQ(f.a, 255);

    std::vector<MyRGB> block(9);
    for (int i = 0; i < 9; ++i) block[i] = Bgr(i, 10 * i, 1);
    // The pointer names the centre of a 3 x 3 block and the second argument is the row length in
    // pixels. The eight neighbours are read as well, so the pixel must not lie on the image
    // border.
    const MyRGB mean = Get1Pixel(&block[4], 3);
    EXPECT_EQ(mean.b, 4);  // 36 / 9
    EXPECT_EQ(mean.g, 40);
    EXPECT_EQ(mean.r, 1);
    // Starts at 1 to show that SumsRGB adds to what is there. It takes three pixels in a row from
    // the pointer: green gets 0 + 10 + 20.
    MyRGBFloat acc{1, 0, 0, 0, 0};
    SumsRGB(&block[0], acc);
    EXPECT_FLOAT_EQ(acc.b, 4);  // 1 + 0 + 1 + 2
    EXPECT_FLOAT_EQ(acc.g, 30);
}

TEST(Text, StringBufferGrowthIsExact) {
    StringBuffer s;
    s += "";
    // Adding an empty string to an empty buffer still allocates one byte for the terminator, so
    // text is no longer null afterwards.
    ASSERT_NE(s.text, nullptr);
    EXPECT_STREQ(s.text, "");
    EXPECT_EQ(s.capacity, 1);
    EXPECT_EQ(s.length, 0);

    StringBuffer n;
    n += nullptr;  // counts as ""
    ASSERT_NE(n.text, nullptr);
    EXPECT_EQ(n.capacity, 1);
    EXPECT_EQ(n.length, 0);

    struct Step {
        std::string add;
        int32_t capacity, length;
    };
    // The steps act on one buffer in this order, and each capacity depends on the one before. In
    // the last step the text and its terminator would fit exactly, yet the buffer grows, because
    // the test is >= and not >.
    const Step steps[] = {
        {"abc", 4, 3},                    // empty: exactly n + 1
        {"de", 4 + 2 + 128, 5},           // 3 + 2 + 1 >= 4: grows by n + 128
        {"f", 134, 6},                    // room left
        {std::string(126, 'x'), 134, 132},  // 6 + 126 + 1 = 133 < 134
        {"y", 134 + 1 + 128, 133},        // 132 + 1 + 1 = 134 >= 134
    };
    StringBuffer b;
    std::string expected;
    for (const Step& st : steps) {
        b += st.add.c_str();
        expected += st.add;
        EXPECT_EQ(b.capacity, st.capacity) << "after adding " << st.add.size();
        EXPECT_EQ(b.length, st.length);
        EXPECT_EQ(std::string(b.text), expected);
    }
}

TEST(Text, StringBufferAssignment) {
    StringBuffer a;
    a += "BBH";
    a += "-6303";
    StringBuffer b;
    b += "old text";
    // The copy has its own memory, sized to the text: 8 + 1 = 9 bytes, although the source had
    // grown to 4 + 5 + 128 = 137.
    b = a;
    EXPECT_STREQ(b.text, "BBH-6303");
    EXPECT_NE(b.text, a.text);
    EXPECT_EQ(b.length, 8);
    EXPECT_EQ(b.capacity, 9);

    StringBuffer holdsEmpty;
    holdsEmpty += "";
    b = holdsEmpty;  // an empty source leaves nothing allocated
    EXPECT_EQ(b.text, nullptr);
    EXPECT_EQ(b.capacity, 0);
    EXPECT_EQ(b.length, 0);
    // With nothing allocated, text is null while c_str() still returns a usable empty string, so
    // readers should go through c_str().
    EXPECT_STREQ(b.c_str(), "");

    StringBuffer& self = a;
    // An assignment that freed the old text before copying would lose the source here.
    a = self;
    EXPECT_STREQ(a.text, "BBH-6303");
}

TEST(Bitmaps, ViewsOwnersAndAssignment) {
    // Five pixels take 20 bytes, so each row ends in 4 bytes of padding. Pixel (4, 2) starts at 2
    // * 24 + 4 * 4, which holds only if rows are stepped by rowBytes and not by the width.
    std::vector<uint8_t> frame(3 * 24, 0);  // 5 pixels wide, rows of 24 bytes
    MyBitMapClass view(frame.data(), 24, 5, 3, 0);
    view.Pixel(4, 2) = Bgr(1, 2, 3);
    EXPECT_EQ(frame[2 * 24 + 16], 1);
    EXPECT_EQ(frame[2 * 24 + 18], 3);
    EXPECT_EQ(GetRGB(view, 4, 2).g, 2);

    MyBitMapClass owner(view);
    EXPECT_EQ(owner.ownsBits, 0);  // copies are views
    // Turns the view into an owner: the pixels are copied into a buffer of its own, so later
    // writes no longer reach the frame.
    owner.CloneBuff();
    ASSERT_NE(owner.bits, frame.data());
    EXPECT_EQ(owner.ownsBits, 1);
    EXPECT_EQ(owner.Pixel(4, 2).r, 3);
    owner.Pixel(0, 0) = Bgr(9, 9, 9);
    EXPECT_EQ(frame[0], 0);  // the viewed buffer is left alone

    uint8_t* const ownBits = owner.bits;
    MyBitMapClass& alias = owner;
    owner = alias;
    EXPECT_EQ(owner.bits, ownBits);  // self-assignment keeps buffer and ownership
    EXPECT_EQ(owner.ownsBits, 1);

    {
        MyBitMapClass copyOfOwner(owner);
        EXPECT_EQ(copyOfOwner.bits, ownBits);
        EXPECT_EQ(copyOfOwner.ownsBits, 0);
    }  // destroying the view must not free the owner's pixels
    EXPECT_EQ(owner.Pixel(0, 0).b, 9);

    // A view does not keep its pixels alive, so from here on owner is valid only as long as the
    // frame exists.
    owner = view;  // frees its own pixels, becomes a view of the frame
    EXPECT_EQ(owner.bits, frame.data());
    EXPECT_EQ(owner.ownsBits, 0);
    EXPECT_EQ(owner.rowBytes, 24);

    MyBitMapClass fresh;
    EXPECT_EQ(fresh.bits, nullptr);
    EXPECT_EQ(fresh.ownsBits, 0);
    EXPECT_EQ(fresh.width, 0);
}
