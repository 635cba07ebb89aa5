// The panel's placement as arithmetic: no display, no toolkit.
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>

#include "dorediz/Surfaces/PanelGeometry.h"
#include "dorediz/Surfaces/WidgetSizeKey.h"

namespace dorediz::surfaces {

// GoogleTest finds PrintTo through the namespace of the printed type, so both overloads stand
// beside PanelPoint and PanelRect and outside the unnamed namespace.
void PrintTo(const PanelPoint& p, std::ostream* out) {
    *out << "(" << p.x << ", " << p.y << ")";
}
void PrintTo(const PanelRect& r, std::ostream* out) {
    *out << r.width << "x" << r.height << " at (" << r.x << ", " << r.y << ")";
}

namespace {

using namespace panel_geometry;

// Main screen 1280 × 800 with a 30-point bar on top and a 40-point dock at the bottom; a second
// screen of 1024 × 768 to its right, level with its top.
PanelScreen screen(PanelRect frame, PanelRect visible) {
    return {frame, visible};
}
// y counts upwards from the main screen's bottom edge: the dock takes 0 to 40, the visible part
// runs from 40 to 770, and the bar fills the rest up to 800.
const PanelScreen mainScreen = screen({0, 0, 1280, 800}, {0, 40, 1280, 730});
// Level tops with 32 points less height put the bottom at 32, since 32 + 768 = 800.
const PanelScreen rightScreen = screen({1280, 32, 1024, 768}, {1280, 32, 1024, 768});

TEST(PanelGeometry, TheDefaultCornerSitsTwelveInAndOneHundredFourteenUpOnTheMainScreen) {
    // The first screen of the list counts as the main one. Its visible right edge 1280, less 12,
    // plus the margin of 24 gives x 1292; its visible bottom 40 plus 114 and 24 gives y 178.
    const PanelPoint corner = defaultTopRight({mainScreen, rightScreen});
    // The content's top-right corner, plus the margin.
    EXPECT_EQ(corner, (PanelPoint{1280 - 12 + 24, 40 + 114 + 24}));
    // Swapping the list moves the corner to the other screen, whose right edge is 1280 + 1024 =
    // 2304.
    EXPECT_EQ(defaultTopRight({rightScreen, mainScreen}), (PanelPoint{2304 - 12 + 24, 32 + 114 + 24}));
    EXPECT_EQ(defaultTopRight({}), (PanelPoint{0, 0}));
}

TEST(PanelGeometry, StoredCornersReadBackAndBadTextReadsAsTheOrigin) {
    const std::vector<PanelScreen> screens{mainScreen, rightScreen};
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        PanelPoint expected;
    };
    // Nothing stored gives the default corner, while text that is present but unreadable, the
    // empty string included, gives the origin. The overlong row has the value 1 after its zeros,
    // so it is the length that gets it refused.
    const Case cases[] = {
        {"nothing stored", std::nullopt, defaultTopRight(screens)},
        {"whole numbers", "{100, 200}", {100, 200}},
        {"fractions and negatives", "{-250.5, 12.25}", {-250.5, 12.25}},
        {"blanks around", "  { 3 ,4 }  ", {3, 4}},
        {"exponent", "{1e3, 2E2}", {1000, 200}},
        {"not a point", "top right", {0, 0}},
        {"empty", "", {0, 0}},
        {"missing brace", "{100, 200", {0, 0}},
        {"trailing text", "{100, 200} and more", {0, 0}},
        {"three numbers", "{1, 2, 3}", {0, 0}},
        {"not a number", "{nan, 5}", {0, 0}},
        {"infinite", "{inf, 5}", {0, 0}},
        {"too large to be finite", "{1e400, 5}", {0, 0}},
        {"hex", "{0x10, 5}", {0, 0}},
        {"overlong", "{1, " + std::string(100, '0') + "1}", {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(storedTopRight(c.stored, screens), c.expected);
    }
}

TEST(PanelGeometry, PointTextIsBraceXCommaBlankYBraceAndReadsBackExactly) {
    struct Case {
        PanelPoint point;
        const char* text;
    };
    // Negative zero loses its sign, and 1e7 is written out in digits rather than with an exponent.
    const Case cases[] = {
        {{100, 200}, "{100, 200}"},
        {{-0.0, 0}, "{0, 0}"},
        {{1292.5, -18.75}, "{1292.5, -18.75}"},
        {{0.1, 1e7}, "{0.1, 10000000}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pointText(c.point), c.text);
        // The first check fixes the stored form, this one that no precision is lost. Negative zero
        // passes too, because it compares equal to 0.
        EXPECT_EQ(parsePoint(pointText(c.point)), c.point);
    }
}

TEST(PanelGeometry, TheScreenIsTheOneWithTheLargestOverlapTiesKeepingTheEarlier) {
    const std::vector<PanelScreen> screens{mainScreen, rightScreen};
    struct Case {
        const char* name;
        PanelRect content;
        std::size_t expected;
    };
    // The screens meet at x 1280. Content at 1230 has 50 of its 200 points on the main screen and
    // 150 on the second; at 1180 it is 100 each, and the tie goes to the earlier screen. Off every
    // screen all overlaps are zero, which is again a tie and gives index 0.
    const Case cases[] = {
        {"inside the main screen", {100, 100, 200, 100}, 0},
        {"inside the second screen", {1500, 300, 200, 100}, 1},
        {"mostly on the second", {1230, 300, 200, 100}, 1},
        {"mostly on the main", {1130, 300, 200, 100}, 0},
        {"exactly half each", {1180, 300, 200, 100}, 0},
        {"on no screen", {5000, 5000, 200, 100}, 0},
        {"below every screen", {1500, -500, 200, 100}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chooseScreen(c.content, screens), c.expected);
    }
    // Without screens there is no index to give, so callers have to handle an empty result.
    EXPECT_EQ(chooseScreen({0, 0, 10, 10}, {}), std::nullopt);
}

TEST(PanelGeometry, TheClampPutsTheContentInsideTheChosenVisibleFrame) {
    const std::vector<PanelScreen> screens{mainScreen, rightScreen};
    // Frames of 248 × 148: a content of 200 × 100 inside the margin.
    struct Case {
        const char* name;
        PanelPoint origin;
        PanelPoint expected;
    };
    // The limits apply to the content, 24 inside the frame. Origin x 2200 puts the content at 2224
    // to 2424, which is 120 past 2304, so the origin moves to 2080. Origin y 0 puts the content's
    // bottom at 24, which is 16 under the dock's top edge at 40, so it rises to 16. The
    // transparent margin itself may hang over an edge.
    const Case cases[] = {
        {"already inside", {100, 100}, {100, 100}},
        {"over the right edge of the second", {2200, 300}, {2304 - 200 - 24, 300}},
        {"over the top of the main", {100, 700}, {100, 770 - 100 - 24}},
        {"into the main screen's dock", {100, 0}, {100, 40 - 24}},
        {"left of the main", {-150, 100}, {-24, 100}},
        {"margin may leave the screen", {-24, 16}, {-24, 16}},
        {"on no screen goes to the first", {9000, -9000}, {1280 - 200 - 24, 40 - 24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clampedOrigin({c.origin.x, c.origin.y, 248, 148}, screens), c.expected);
    }
}

// Both overshoots of an axis are measured at the starting position and then added. In the first
// case the content ends at -100 to 100 and is not pushed back, as it would be if the left edge
// were measured after the first shift.
TEST(PanelGeometry, AContentLargerThanTheScreenGetsBothShiftsOfAnAxis) {
    const std::vector<PanelScreen> small{screen({0, 0, 100, 100}, {0, 0, 100, 100})};
    // Content 200 × 50 at x 10..210: 110 over the right edge, none under the left.
    EXPECT_EQ(clampedOrigin({-14, -24, 248, 98}, small), (PanelPoint{-14 - 110, -24}));
    // Content -50..150: 50 over the right, 50 under the left: the shifts cancel.
    EXPECT_EQ(clampedOrigin({-74, 0, 248, 98}, small), (PanelPoint{-74, 0}));
    // No screens: the frame stays.
    EXPECT_EQ(clampedOrigin({-74, 0, 248, 98}, {}), (PanelPoint{-74, 0}));
}

// A remembered corner is already the frame's and comes back unchanged. The dock gives the
// content's corner, so the margin of 24 is added on both axes: 500 becomes 524 and 600 becomes
// 624.
TEST(PanelGeometry, TheDockNamesTheContentCornerAndOverridesTheRememberedOne) {
    EXPECT_EQ(targetTopRight({10, 20}, std::nullopt), (PanelPoint{10, 20}));
    EXPECT_EQ(targetTopRight({10, 20}, PanelPoint{500, 600}), (PanelPoint{524, 624}));
}

TEST(WidgetSizeKey, OnlyAReportWithBothDimensionsPositiveReplacesTheSize) {
    PanelSize size = WidgetSizeKey::defaultValue;
    EXPECT_EQ(size, (PanelSize{0, 0}));
    struct Case {
        PanelSize report;
        PanelSize after;
    };
    // The rows work on one size in turn, so their order matters: the three reports with a zero or
    // negative side must leave the 288 × 112 of the first row standing.
    const Case cases[] = {
        {{288, 112}, {288, 112}}, {{0, 112}, {288, 112}},  {{300, -1}, {288, 112}},
        {{-5, -5}, {288, 112}},   {{348, 128}, {348, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.report.width << "x" << c.report.height);
        WidgetSizeKey::reduce(size, c.report);
        EXPECT_EQ(size, c.after);
    }
}

TEST(ScreenSpace, OneFlipAboutTheMainScreenCoversEveryScreen) {
    // Device: main 1280 × 800 at the top left; a taller screen to its left, lower down.
    const ScreenSpace space(DeviceRect{0, 0, 1280, 800});
    struct Case {
        const char* name;
        DeviceRect device;
        PanelRect points;
    };
    // Device y counts down from the top, points count up from the main screen's bottom, so y = 800
    // - (device y + height). The panel gives 800 - (600 + 112) = 88, the lower screen 800 - (100 +
    // 900) = -200.
    const Case cases[] = {
        {"main screen", {0, 0, 1280, 800}, {0, 0, 1280, 800}},
        {"top bar of the main", {0, 0, 1280, 30}, {0, 770, 1280, 30}},
        {"screen to the left, lower", {-1024, 100, 1024, 900}, {-1024, -200, 1024, 900}},
        {"a panel", {1000, 600, 248, 112}, {1000, 88, 248, 112}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(space.fromDevice(c.device), c.points);
        // The same formula undoes itself, so the way back must give the exact device rectangle.
        EXPECT_EQ(space.toDevice(c.points), c.device);
    }
    // With the main screen away from the device origin, the point origin is still its bottom left
    // corner: x loses 1024, and y is 1000 less the device y.
    const ScreenSpace offset(DeviceRect{1024, 200, 1280, 800});
    EXPECT_EQ(offset.pointFromDevice(1024, 1000), (PanelPoint{0, 0}));
    EXPECT_EQ(offset.pointFromDevice(2304, 200), (PanelPoint{1280, 800}));
}

TEST(ScreenSpace, CornersFarOffTheDesktopConvertWithoutOverflow) {
    const ScreenSpace space(DeviceRect{0, 0, 1280, 800});
    const double huge = std::numeric_limits<double>::max();
    // The largest double does not fit an integer, and converting it unbounded would be undefined
    // in C++. The flip turns the hugely negative y into a large positive one, so both coordinates
    // must come out above 2^27 = 134217728 while the size stays as it was.
    const DeviceRect device = space.toDevice({huge, -huge, 248, 112});
    EXPECT_GT(device.x, 1 << 27);
    EXPECT_GT(device.y, 1 << 27);
    EXPECT_EQ(device.width, 248);
}

}  // namespace
}  // namespace dorediz::surfaces
