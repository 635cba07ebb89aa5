#include "dorediz/Guide/GuidePlacement.h"

#include <algorithm>

namespace dorediz::guide::GuidePlacement {

namespace {

// Half-open, so a centre on the edge two screens share belongs to one of them.
bool holds(const PanelRect& frame, PanelPoint point) {
    return point.x >= frame.x && point.x < frame.maxX() && point.y >= frame.y && point.y < frame.maxY();
}

// Empty rectangles meet nothing, as a card not yet sized meets no control.
bool intersects(const PanelRect& a, const PanelRect& b) {
    if (a.width <= 0 || a.height <= 0 || b.width <= 0 || b.height <= 0) {
        return false;
    }
    return a.x < b.maxX() && b.x < a.maxX() && a.y < b.maxY() && b.y < a.maxY();
}

PanelRect cardAt(PanelPoint dock, PanelSize card) {
    return {dock.x - card.width, dock.y - card.height, card.width, card.height};
}

}  // namespace

PanelSize card(bool sized, double panelHeight) {
    return {cardWidth, sized ? std::max(0.0, panelHeight - cardMargins) : 0.0};
}

std::optional<std::size_t> screen(const std::optional<PanelRect>& containing,
                                  const std::vector<PanelScreen>& screens) {
    if (screens.empty()) {
        return std::nullopt;
    }
    if (containing) {
        const PanelPoint centre{containing->x + containing->width / 2, containing->y + containing->height / 2};
        for (std::size_t i = 0; i < screens.size(); ++i) {
            if (holds(screens[i].frame, centre)) {
                return i;
            }
        }
    }
    return 0;
}

PanelPoint corner(const PanelRect& beside, PanelSize card, const std::optional<PanelRect>& avoiding,
                  const PanelScreen& screen) {
    const PanelRect& vf = screen.visibleFrame;
    const double top = std::min(vf.maxY(), beside.maxY());
    if (card.width + 2 * gap <= beside.x - vf.x) {
        return {beside.x - gap, top};
    }
    if (card.width + 2 * gap <= vf.maxX() - beside.maxX()) {
        return {beside.maxX() + gap + card.width, top};
    }
    return corner(screen, card, avoiding);
}

PanelPoint corner(const PanelScreen& in, PanelSize card, const std::optional<PanelRect>& avoiding) {
    const PanelRect& vf = in.visibleFrame;
    const PanelPoint candidates[] = {
        {vf.x + gap + card.width, vf.y + gap + card.height},
        {vf.maxX() - gap, vf.y + gap + card.height},
        {vf.maxX() - gap, vf.maxY() - gap},
    };
    if (avoiding) {
        for (const PanelPoint& candidate : candidates) {
            if (!intersects(cardAt(candidate, card), *avoiding)) {
                return candidate;
            }
        }
    }
    return candidates[0];
}

std::optional<PanelPoint> dockPoint(const std::optional<PanelRect>& beside,
                                    const std::optional<PanelRect>& avoiding, PanelSize card,
                                    const std::optional<PanelPoint>& current,
                                    const std::vector<PanelScreen>& screens) {
    const std::optional<std::size_t> index = screen(beside, screens);
    if (!index) {
        return std::nullopt;
    }
    PanelPoint point;
    if (beside) {
        point = corner(*beside, card, avoiding, screens[*index]);
    } else {
        if (current) {
            return std::nullopt;
        }
        const PanelRect& vf = screens.front().visibleFrame;
        point = {vf.x + gap + card.width, vf.y + gap + card.height};
    }
    if (point == current) {
        return std::nullopt;
    }
    return point;
}

}  // namespace dorediz::guide::GuidePlacement
