/*
 * Checks the arithmetic that resizes a box on a 1920 by 1080 area while one corner stays fixed. A
 * box carries the scale it was measured at, so a new size is its width and height times new scale
 * over old scale. The tests build from scale text and corner geometry to rescaled origins, then to
 * the upper and lower bounds on scale, and finally to a pointer drag that combines them. Each test
 * stands alone and shares no state; the cases sit in local tables that a loop runs through.
 */
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "DoredizAgent/Workspace/CueScale.h"

namespace dorediz::agent {
namespace {

using Box = CueScale::Box;
using Corner = CueScale::Corner;
using Drag = CueScale::Drag;
using Limit = Drag::Limit;
using Detent = Drag::Detent;

// Scales print with at most two decimals and no trailing zeros or point. Rounding comes first, so
// 1.999 gives "2" and 0.001 gives "0", while the zeros of 100 must survive the trimming.
TEST(CueScale, Text) {
    struct Case {
        double scale;
        const char* text;
    };
    const Case cases[] = {{1.0, "1"},   {1.25, "1.25"},   {0.5, "0.5"},    {4, "4"},
                          {1.5, "1.5"}, {0.25, "0.25"},   {20.80, "20.8"}, {1.999, "2"},
                          {100, "100"}, {10.05, "10.05"}, {0.001, "0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        EXPECT_EQ(CueScale::text(c.scale), c.text);
    }
}

TEST(CueScale, Corners) {
    for (Corner c : CueScale::allCorners) {
        EXPECT_EQ(CueScale::corner(CueScale::isRight(c), CueScale::isBottom(c)), c);
        EXPECT_EQ(CueScale::opposite(CueScale::opposite(c)), c);
        // The opposite corner flips both axes; flipping just one would still pass the round trip
        // above.
        EXPECT_NE(CueScale::isRight(CueScale::opposite(c)), CueScale::isRight(c));
        EXPECT_NE(CueScale::isBottom(CueScale::opposite(c)), CueScale::isBottom(c));
    }
    EXPECT_EQ(CueScale::opposite(Corner::topLeft), Corner::bottomRight);
    EXPECT_EQ(CueScale::opposite(Corner::topRight), Corner::bottomLeft);

    struct Case {
        Box box;
        Corner anchor;
    };
    // The anchor is the corner nearest the matching corner of the screen, chosen by the box's
    // centre. A centre exactly on a midline counts as right or bottom; one pixel less on both axes
    // gives topLeft.
    const Case cases[] = {
        {{0, 0, 400, 300, 1}, Corner::topLeft},
        {{1700, 0, 400, 300, 1}, Corner::topRight},
        {{0, 900, 400, 300, 1}, Corner::bottomLeft},
        {{760, 390, 400, 300, 1}, Corner::bottomRight},  // centre exactly (960, 540)
        {{759, 389, 400, 300, 1}, Corner::topLeft},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.box.anchor(), c.anchor);
    }
    const Box b{10, 20, 400, 300, 1};
    EXPECT_EQ(b.point(Corner::bottomRight), std::make_pair(410.0, 320.0));
    EXPECT_EQ(b.point(Corner::topRight), std::make_pair(410.0, 20.0));

    // A type local to this test is accepted, so measured works with whatever has these four
    // members, and the scale is passed separately.
    struct Measurement {
        long x, y, width, height;
    };
    EXPECT_EQ(Box::measured(Measurement{1, 2, 3, 4}, 1.5), (Box{1, 2, 3, 4, 1.5}));
}

TEST(CueScale, OriginAfterRescaling) {
    struct Case {
        Box box;
        double scale;
        // With nullopt the box's own anchor is used. The box at x 1700 has its centre at 1900, so
        // its right edge stays at 2100: width 600 at scale 1.5 puts the origin at 1500.
        std::optional<Corner> anchor;
        // Origins are whole pixels, with halves rounded up here: 501 - 200.5 = 300.5 becomes 301.
        // In the row with scale 0, the divisor becomes 0.01, so 0.02 doubles the width to 800 and
        // x is 500 - 800 = -300.
        std::pair<std::int64_t, std::int64_t> origin;
    };
    const Case cases[] = {
        {{1700, 0, 400, 300, 1}, 1.5, std::nullopt, {1500, 0}},
        {{0, 0, 400, 300, 1}, 2, std::nullopt, {0, 0}},
        {{100, 800, 400, 200, 1}, 1.5, std::nullopt, {100, 700}},
        {{100, 100, 400, 200, 2}, 1, Corner::bottomRight, {300, 200}},
        {{100, 100, 401, 201, 1}, 0.5, Corner::bottomRight, {301, 201}},  // 300.5 → 301
        {{100, 100, 400, 200, 0}, 0.02, Corner::topRight, {-300, 100}},   // scale floored at 0.01
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CueScale::corner(c.box, c.scale, c.anchor), c.origin);
    }
    EXPECT_EQ(CueScale::box({1700, 0, 400, 300, 1}, 1.5, std::nullopt),
              (Box{1500, 0, 600, 450, 1.5}));
}

TEST(CueScale, Maximum) {
    struct Case {
        Box box;
        std::optional<Corner> anchor;
        // The tighter axis decides, and the room is multiplied by the current scale: 480 by 270 at
        // 0.5 can grow fourfold, which gives 2. The result never drops below the current scale in
        // these rows, even when the box already overflows or has zero width.
        double maximum;
    };
    const Case cases[] = {
        {{0, 0, 480, 270, 1}, Corner::topLeft, 4},
        {{0, 0, 960, 270, 1}, Corner::topLeft, 2},
        {{1800, 0, 400, 300, 1}, Corner::topLeft, 1},  // already past the right edge
        {{1800, 0, 400, 300, 1.2}, Corner::topLeft, 1.2},
        {{1520, 780, 400, 300, 1}, std::nullopt, 3.6},  // grows up and left: 1080 / 300
        {{0, 0, 700, 300, 1}, Corner::topLeft, 2.74},   // 1920 / 700 = 2.742… rounded down
        {{0, 0, 0, 300, 1}, Corner::topLeft, 1},
        {{0, 0, 480, 270, 0.5}, Corner::topLeft, 2},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(CueScale::maximum(c.box, c.anchor), c.maximum);
    }
}

TEST(CueScale, FloorBiggerSmaller) {
    EXPECT_DOUBLE_EQ(CueScale::floor(1, "<p>plain</p>"), 1);
    EXPECT_DOUBLE_EQ(CueScale::floor(0.1, "<p>plain</p>"), 0.25);
    // The markup can raise the floor: 32px text needs 0.75, although 0.5 was passed in.
    EXPECT_DOUBLE_EQ(CueScale::floor(0.5, "<style>p{font-size:32px}</style>"), 0.75);
    // Rounded up to hundredths, since rounding down to 0.33 would fall below the requested floor.
    EXPECT_DOUBLE_EQ(CueScale::floor(0.333, "<p>plain</p>"), 0.34);
    // A light font weight lifts the floor to 4, which is also the upper limit for larger inputs
    // below.
    EXPECT_DOUBLE_EQ(CueScale::floor(1, "<style>p{font-weight:300}</style>"), 4);
    EXPECT_DOUBLE_EQ(CueScale::floor(6, "<style>p{font-weight:300}</style>"), 4);
    EXPECT_DOUBLE_EQ(CueScale::floor(6, "<p>plain</p>"), 4);

    struct Step {
        double scale;
        double bound;  // the maximum for bigger, the floor for smaller
        std::optional<double> result;
    };
    // A step multiplies by 1.15 and is clamped to the bound. No value means there is no useful
    // step left, either at the bound or, as with 1.002 under 1.005, less than a hundredth away
    // from it.
    const Step biggerSteps[] = {
        {1, 4, 1.15}, {3.9, 4, 4}, {4, 4, std::nullopt}, {1.002, 1.005, std::nullopt}};
    for (const auto& s : biggerSteps) {
        SCOPED_TRACE(s.scale);
        EXPECT_EQ(CueScale::bigger(s.scale, s.bound), s.result);
    }
    // Stepping down divides by the same factor: 1 / 1.15 = 0.8696, rounded to 0.87.
    const Step smallerSteps[] = {{1, 0.25, 0.87},
                                 {0.26, 0.25, 0.25},
                                 {0.25, 0.25, std::nullopt},
                                 {1, 0.9, 0.9},
                                 {0.9, 0.9, std::nullopt}};
    for (const auto& s : smallerSteps) {
        SCOPED_TRACE(s.scale);
        EXPECT_EQ(CueScale::smaller(s.scale, s.bound), s.result);
    }
}

TEST(CueScale, CornerDrag) {
    const Box box{100, 100, 400, 300, 1};  // diagonal 500 px at scale 1
    struct Case {
        const char* what;
        Box box;
        // The dragged corner; the opposite one stays put. Dragging topLeft to 440 by 330 keeps
        // (500, 400) fixed, so the origin moves to (60, 70).
        Corner corner;
        // Movement is projected onto the diagonal: (40, 30) is 50 px of 500, adding 0.1, while
        // (30, -40) is perpendicular and adds nothing. The floor and maximum are scales, but snap
        // is a distance in pixels along the diagonal. With (6, 4.5) the pointer is 7.5 px from
        // scale 1 and 2.5 px from 1.02, so 1.02 wins.
        double dx, dy, floor, maximum, snap;
        // Limit tells that the pointer reached a bound, detent that the scale rests on 1 or the
        // maximum. Snapping to the maximum from 1.98 therefore sets the detent but leaves the
        // limit at none. A box with no size or scale 0 comes back unchanged with neither set, even
        // outside the bounds.
        Drag expected;
    };
    const Case cases[] = {
        {"outwards by a tenth of the diagonal",
         box,
         Corner::bottomRight,
         40,
         30,
         0.25,
         4,
         0,
         {1.1, {100, 100, 440, 330, 1.1}, Limit::none, std::nullopt, 0}},
        {"the top-left corner grows up and left",
         box,
         Corner::topLeft,
         -40,
         -30,
         0.25,
         4,
         0,
         {1.1, {60, 70, 440, 330, 1.1}, Limit::none, std::nullopt, 0}},
        {"movement across the diagonal keeps scale 1",
         box,
         Corner::bottomRight,
         30,
         -40,
         0.25,
         4,
         0,
         {1, {100, 100, 400, 300, 1}, Limit::none, Detent::one, 0}},
        {"far inwards stops at the floor",
         box,
         Corner::bottomRight,
         -400,
         -300,
         0.5,
         4,
         0,
         {0.5, {100, 100, 200, 150, 0.5}, Limit::floor, std::nullopt, 250}},
        {"far outwards stops at the maximum",
         box,
         Corner::bottomRight,
         4000,
         3000,
         0.25,
         2,
         0,
         {2, {100, 100, 800, 600, 2}, Limit::max, Detent::maximum, 0}},
        {"near 1 snaps to 1",
         box,
         Corner::bottomRight,
         8,
         6,
         0.25,
         4,
         12,
         {1, {100, 100, 400, 300, 1}, Limit::none, Detent::one, 0}},
        {"near the maximum snaps to it",
         box,
         Corner::bottomRight,
         392,
         294,
         0.25,
         2,
         12,
         {2, {100, 100, 800, 600, 2}, Limit::none, Detent::maximum, 0}},
        {"both in reach: the maximum wins when nearer",
         box,
         Corner::bottomRight,
         6,
         4.5,
         0.25,
         1.02,
         20,
         {1.02, {100, 100, 408, 306, 1.02}, Limit::none, Detent::maximum, 0}},
        {"rounded to hundredths",
         box,
         Corner::bottomRight,
         41,
         31,
         0.25,
         4,
         0,
         {1.1, {100, 100, 440, 330, 1.1}, Limit::none, std::nullopt, 0}},
        {"1 outside floor..maximum never snaps",
         {100, 100, 800, 600, 2},
         Corner::bottomRight,
         8,
         6,
         1.5,
         4,
         50,
         {2.02, {100, 100, 808, 606, 2.02}, Limit::none, std::nullopt, 0}},
        {"zero movement at the floor",
         {100, 100, 100, 75, 0.25},
         Corner::bottomRight,
         0,
         0,
         0.25,
         4,
         0,
         {0.25, {100, 100, 100, 75, 0.25}, Limit::floor, std::nullopt, 0}},
        {"zero movement at the maximum",
         {100, 100, 800, 600, 2},
         Corner::bottomRight,
         0,
         0,
         0.25,
         2,
         0,
         {2, {100, 100, 800, 600, 2}, Limit::max, Detent::maximum, 0}},
        {"degenerate box",
         {5, 6, 0, 0, 1},
         Corner::bottomRight,
         40,
         30,
         0.25,
         4,
         0,
         {1, {5, 6, 0, 0, 1}, Limit::none, std::nullopt, 0}},
        {"scale 0",
         {5, 6, 40, 30, 0},
         Corner::bottomRight,
         40,
         30,
         0.25,
         4,
         0,
         {0, {5, 6, 40, 30, 0}, Limit::none, std::nullopt, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Drag d = CueScale::drag(c.box, c.corner, c.dx, c.dy, c.floor, c.maximum, c.snap);
        // Compared with a tolerance because products such as 400 * 1.1 are not exact in binary.
        EXPECT_NEAR(d.scale, c.expected.scale, 1e-9);
        EXPECT_EQ(d.limit, c.expected.limit);
        EXPECT_EQ(d.detent, c.expected.detent);
        // The overshoot is in pixels: dragging 500 px inwards reaches length 0, which is 250 px
        // short of the 250 px diagonal at scale 0.5.
        EXPECT_NEAR(d.pastFloor, c.expected.pastFloor, 1e-9);
        EXPECT_NEAR(d.box.x, c.expected.box.x, 1e-9);
        EXPECT_NEAR(d.box.y, c.expected.box.y, 1e-9);
        EXPECT_NEAR(d.box.width, c.expected.box.width, 1e-9);
        EXPECT_NEAR(d.box.height, c.expected.box.height, 1e-9);
    }

    // Past the floor, pastFloor keeps growing with the pointer.
    const double a = CueScale::drag(box, Corner::bottomRight, -400, -300, 0.5, 4, 0).pastFloor;
    // The first drag already brings the pointer onto the fixed corner, and this one goes 50 px
    // beyond it. Clamping the raw scale at zero before measuring the overshoot would make both
    // values equal.
    const double b = CueScale::drag(box, Corner::bottomRight, -440, -330, 0.5, 4, 0).pastFloor;
    EXPECT_GT(b, a);
}

TEST(CueScale, LimitNames) {
    for (Limit l : {Limit::none, Limit::max, Limit::floor}) {
        EXPECT_EQ(Drag::limitNamed(Drag::text(l)), l);
    }
    // Names must match exactly what text produces; an unknown name gives no value instead of a
    // default limit.
    EXPECT_EQ(Drag::limitNamed("maximum"), std::nullopt);
}

}  // namespace
}  // namespace dorediz::agent
