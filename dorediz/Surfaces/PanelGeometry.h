#pragma once

// Where a floating panel goes, as plain arithmetic: the remembered corner and its text form,
// the default corner, the choice of screen and the clamp. Coordinates are points with the
// origin at the bottom left of the main screen and y growing upwards; ScreenSpace converts
// from and to the window system's y-down coordinates at the boundary.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorediz::surfaces {

struct PanelPoint {
    double x = 0;
    double y = 0;
    bool operator==(const PanelPoint&) const = default;
};

struct PanelSize {
    double width = 0;
    double height = 0;
    bool operator==(const PanelSize&) const = default;
};

struct PanelRect {
    double x = 0;  // left edge
    double y = 0;  // bottom edge
    double width = 0;
    double height = 0;

    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    PanelPoint origin() const { return {x, y}; }
    PanelSize size() const { return {width, height}; }
    PanelRect insetBy(double d) const { return {x + d, y + d, width - 2 * d, height - 2 * d}; }
    // Area shared with `other`; 0 when they do not meet.
    double overlapArea(const PanelRect& other) const;
    bool operator==(const PanelRect&) const = default;
};

// One screen: its whole frame and the part windows may use (without bars and docks).
struct PanelScreen {
    PanelRect frame;
    PanelRect visibleFrame;
};

namespace panel_geometry {

// The transparent margin around the visible content, on every side.
inline constexpr double margin = 24;
// The default content corner: this far in from the right edge and above the bottom edge.
inline constexpr double defaultInsetRight = 12;
inline constexpr double defaultInsetBottom = 72 + 42;
// Longest stored corner text read; anything longer is unreadable.
inline constexpr std::size_t maxPointText = 64;

// "{x, y}": a brace, x, a comma and a blank, y, a brace; whole numbers without a fraction.
std::string pointText(PanelPoint point);
// Reads pointText's form back (blanks around the numbers allowed). None for any other text,
// and for numbers that are not finite.
std::optional<PanelPoint> parsePoint(std::string_view text);

// The frame corner for the first presentation: from the main screen (the first of `screens`);
// the origin when there are no screens.
PanelPoint defaultTopRight(const std::vector<PanelScreen>& screens);
// The remembered frame corner: the stored text when there is one (an unreadable text reads as
// the origin, which the clamp then moves onto a screen), else the default corner.
PanelPoint storedTopRight(const std::optional<std::string>& stored,
                          const std::vector<PanelScreen>& screens);

// The frame corner to aim for: the dock (a content corner) plus the margin, else the corner.
PanelPoint targetTopRight(PanelPoint topRight, const std::optional<PanelPoint>& dockTopRight);
// The frame's top-right corner.
inline PanelPoint topRightOf(const PanelRect& frame) {
    return {frame.maxX(), frame.maxY()};
}

// The screen whose visible frame shares the most area with `content`; ties keep the earlier
// screen, and a content on no screen goes to the first. None without screens.
std::optional<std::size_t> chooseScreen(const PanelRect& content,
                                        const std::vector<PanelScreen>& screens);
// The frame origin that puts the frame's content (the frame less the margin) inside the chosen
// screen's visible frame; the frame's own origin when there are no screens.
PanelPoint clampedOrigin(const PanelRect& frame, const std::vector<PanelScreen>& screens);

}  // namespace panel_geometry

// A rectangle in the window system's coordinates: origin at the top left of the virtual
// desktop, y growing downwards, whole pixels.
struct DeviceRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const DeviceRect&) const = default;
};

// The one conversion between the window system's y-down coordinates and panel points. It
// covers the whole virtual desktop (every screen) with one flip about the main screen's bottom
// edge, so a stored corner names the same place whichever screen it lies on.
class ScreenSpace {
  public:
    explicit ScreenSpace(DeviceRect mainScreen) : main_(mainScreen) {}

    PanelRect fromDevice(const DeviceRect& rect) const;
    DeviceRect toDevice(const PanelRect& rect) const;  // rounded to whole pixels
    PanelPoint pointFromDevice(int x, int y) const;
    // The device position of a frame's top-left corner for a frame with this origin and size.
    void originToDevice(PanelPoint origin, PanelSize size, int& x, int& y) const;

  private:
    DeviceRect main_;
};

}  // namespace dorediz::surfaces
