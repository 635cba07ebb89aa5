#include "dorediz/Guide/GuidePlacement.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace dorediz::guide {
namespace {

using GuidePlacement::PanelPoint;
using GuidePlacement::PanelRect;
using GuidePlacement::PanelScreen;
using GuidePlacement::PanelSize;

// A 1920 × 1080 main screen with a 30-point bar along its top.
const PanelScreen mainScreen{{0, 0, 1920, 1080}, {0, 0, 1920, 1050}};
// A second screen to the right of it, without a bar.
const PanelScreen rightScreen{{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}};
const PanelSize card{300, 200};

std::string text(const std::optional<PanelPoint>& point) {
    return point ? "(" + std::to_string(point->x) + ", " + std::to_string(point->y) + ")" : "none";
}

TEST(GuidePlacementTests, TheCardStandsBesideTheWindowOnTheSideWithRoom) {
    struct Case {
        const char* name;
        PanelRect window;
        PanelPoint dock;
    };
    const Case cases[] = {
        // 324 = 300 + 24: exactly enough on the left, 12 away with the tops level.
        {"exactly enough room on the left", {324, 100, 800, 600}, {312, 700}},
        {"one point short on the left, room on the right", {323, 100, 800, 600}, {323 + 800 + 12 + 300, 700}},
        {"room on both sides: left wins", {600, 100, 600, 600}, {588, 700}},
        // 1920 - 324 = 1596: exactly enough on the right.
        {"exactly enough room on the right", {100, 100, 1496, 600}, {1596 + 12 + 300, 700}},
        {"taller than the visible area: the area's top", {400, -40, 800, 1200}, {388, 1050}},
        {"a window reaching under the bar: the area's top", {400, 500, 800, 560}, {388, 1050}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GuidePlacement::corner(c.window, card, std::nullopt, mainScreen), c.dock)
            << text(GuidePlacement::corner(c.window, card, std::nullopt, mainScreen));
    }
}

TEST(GuidePlacementTests, AFullScreenWindowSendsTheCardToTheFirstCornerClearOfTheRing) {
    const PanelRect fullScreen{0, 0, 1920, 1050};
    const PanelPoint bottomLeft{12 + 300, 12 + 200};
    const PanelPoint bottomRight{1920 - 12, 12 + 200};
    const PanelPoint topRight{1920 - 12, 1050 - 12};
    // Rings already grown by the guide's 30 points.
    const PanelRect atBottomLeft{100, 100, 60, 60};
    const PanelRect acrossTheBottom{100, 100, 1700, 60};
    const PanelRect everywhere{0, 0, 1920, 1050};
    struct Case {
        const char* name;
        std::optional<PanelRect> avoiding;
        PanelPoint dock;
    };
    const Case cases[] = {
        {"nothing to avoid", std::nullopt, bottomLeft},
        {"a ring far from every corner", PanelRect{900, 500, 60, 60}, bottomLeft},
        {"the ring at the bottom left", atBottomLeft, bottomRight},
        {"the ring across the bottom", acrossTheBottom, topRight},
        {"all three corners collide", everywhere, bottomLeft},
        // Touching edges do not meet: the card's right edge at 312 and a ring starting there.
        {"a ring just touching the bottom-left card", PanelRect{312, 12, 40, 40}, bottomLeft},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GuidePlacement::corner(fullScreen, card, c.avoiding, mainScreen), c.dock)
            << text(GuidePlacement::corner(fullScreen, card, c.avoiding, mainScreen));
    }
}

TEST(GuidePlacementTests, ACardNotYetSizedMeetsNoRingAndTakesTheFirstCorner) {
    const PanelSize unsized = GuidePlacement::card(false, 380);
    EXPECT_EQ(unsized, (PanelSize{300, 0}));
    EXPECT_EQ(GuidePlacement::card(true, 380), (PanelSize{300, 332}));
    EXPECT_EQ(GuidePlacement::corner(mainScreen, unsized, PanelRect{0, 0, 1920, 1050}), (PanelPoint{312, 12}));
}

TEST(GuidePlacementTests, TheScreenHoldingTheWindowsCentreDecides) {
    const std::vector<PanelScreen> screens{mainScreen, rightScreen};
    struct Case {
        const char* name;
        std::optional<PanelRect> rect;
        std::optional<std::size_t> screen;
    };
    const Case cases[] = {
        {"mostly on the main screen", PanelRect{1000, 200, 1200, 600}, 0},
        {"centre on the right screen", PanelRect{1500, 200, 1200, 600}, 1},
        {"centre exactly on the shared edge", PanelRect{1820, 200, 200, 600}, 1},
        {"centre on no screen", PanelRect{-900, 2000, 100, 100}, 0},
        {"no rectangle", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GuidePlacement::screen(c.rect, screens), c.screen);
    }
    EXPECT_EQ(GuidePlacement::screen(PanelRect{0, 0, 10, 10}, {}), std::nullopt);

    // Spanning both with its centre on the right one: the right screen's room counts. Its left
    // edge lies off that screen (no room there), 3200 − 2800 = 400 is room on its right.
    const PanelRect spanning{1520, 100, 1280, 600};
    EXPECT_EQ(GuidePlacement::dockPoint(spanning, std::nullopt, card, std::nullopt, screens),
              (PanelPoint{2800 + 12 + 300, 700}));
}

TEST(GuidePlacementTests, WithNoWindowTheCardGoesToTheBottomLeftCornerOnceAndStaysThere) {
    const std::vector<PanelScreen> screens{mainScreen, rightScreen};
    const std::optional<PanelPoint> first = GuidePlacement::dockPoint(std::nullopt, std::nullopt, card, std::nullopt, screens);
    EXPECT_EQ(first, (PanelPoint{312, 212}));
    EXPECT_EQ(GuidePlacement::dockPoint(std::nullopt, std::nullopt, card, first, screens), std::nullopt);
    // Anywhere else already docked stays too.
    EXPECT_EQ(GuidePlacement::dockPoint(std::nullopt, std::nullopt, card, PanelPoint{900, 900}, screens), std::nullopt);
}

TEST(GuidePlacementTests, AnUnchangedPointAndAMissingScreenPlaceNothing) {
    const PanelRect window{324, 100, 800, 600};
    EXPECT_EQ(GuidePlacement::dockPoint(window, std::nullopt, card, PanelPoint{312, 700}, {mainScreen}), std::nullopt);
    EXPECT_EQ(GuidePlacement::dockPoint(window, std::nullopt, card, PanelPoint{312, 690}, {mainScreen}),
              (PanelPoint{312, 700}));
    EXPECT_EQ(GuidePlacement::dockPoint(window, std::nullopt, card, std::nullopt, {}), std::nullopt);
    EXPECT_EQ(GuidePlacement::dockPoint(std::nullopt, std::nullopt, card, std::nullopt, {}), std::nullopt);
}

}  // namespace
}  // namespace dorediz::guide
