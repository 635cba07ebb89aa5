#pragma once

// Where the call-application guide's card goes, as plain arithmetic in panel points (origin at
// the bottom left of the main screen, y up): beside the call application's window on the side
// with room, else in a corner of that window's screen clear of the ringed control. A dock
// point is the card's top-right corner.

#include <cstddef>
#include <optional>
#include <vector>

#include "dorediz/Surfaces/PanelGeometry.h"

namespace dorediz::guide::GuidePlacement {

using surfaces::PanelPoint;
using surfaces::PanelRect;
using surfaces::PanelScreen;
using surfaces::PanelSize;

inline constexpr double cardWidth = 300;
// The card view's transparent margin, on both sides together.
inline constexpr double cardMargins = 2 * 24;
// Between the card and a window or screen edge; beside a window the card needs two.
inline constexpr double gap = 12;
// The ringed control grows by this much on each side before the card avoids it.
inline constexpr double avoidGrowth = 30;

// The card's size for a panel of `panelHeight`: 300 wide, as high as the panel less its
// margins once the panel has reported its size, else 0 high.
PanelSize card(bool sized, double panelHeight);

// The first screen, in order, whose frame holds the rectangle's centre; else the main screen
// (the first). None without screens.
std::optional<std::size_t> screen(const std::optional<PanelRect>& containing,
                                  const std::vector<PanelScreen>& screens);
// The dock point beside `window`: on its left when there is room, else on its right, else in
// a corner of its screen. The card's top is level with the window's, never above the screen's
// visible area.
PanelPoint corner(const PanelRect& beside, PanelSize card, const std::optional<PanelRect>& avoiding,
                  const PanelScreen& screen);
// Bottom left, bottom right, top right: the first corner whose card misses `avoiding`; when
// all three meet it, bottom left.
PanelPoint corner(const PanelScreen& in, PanelSize card, const std::optional<PanelRect>& avoiding);

// The dock point to set, none to leave the card where it is: with a window, the corner beside
// it; with none, the main screen's bottom-left corner unless the card already has a dock point.
// None also when there is no screen at all (nowhere to place) and when the point is `current`.
std::optional<PanelPoint> dockPoint(const std::optional<PanelRect>& beside,
                                    const std::optional<PanelRect>& avoiding, PanelSize card,
                                    const std::optional<PanelPoint>& current,
                                    const std::vector<PanelScreen>& screens);

}  // namespace dorediz::guide::GuidePlacement
