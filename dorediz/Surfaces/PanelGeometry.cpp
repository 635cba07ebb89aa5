#include "dorediz/Surfaces/PanelGeometry.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace dorediz::surfaces {

double PanelRect::overlapArea(const PanelRect& other) const {
    const double w = std::min(maxX(), other.maxX()) - std::max(x, other.x);
    const double h = std::min(maxY(), other.maxY()) - std::max(y, other.y);
    return w > 0 && h > 0 ? w * h : 0;
}

namespace panel_geometry {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void skipBlanks(std::string_view text, std::size_t& at) {
    while (at < text.size() && isBlank(text[at])) {
        ++at;
    }
}

std::optional<double> number(std::string_view text, std::size_t& at) {
    skipBlanks(text, at);
    double value = 0;
    const char* begin = text.data() + at;
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
    if (error != std::errc() || !std::isfinite(value)) {
        return std::nullopt;
    }
    at += static_cast<std::size_t>(end - begin);
    skipBlanks(text, at);
    return value;
}

bool expect(std::string_view text, std::size_t& at, char c) {
    skipBlanks(text, at);
    if (at >= text.size() || text[at] != c) {
        return false;
    }
    ++at;
    return true;
}

}  // namespace

std::string pointText(PanelPoint point) {
    // Shortest text that reads back exactly: 100 stays "100", 100.5 "100.5".
    return fmt::format("{{{}, {}}}", point.x + 0.0, point.y + 0.0);
}

std::optional<PanelPoint> parsePoint(std::string_view text) {
    if (text.size() > maxPointText) {
        return std::nullopt;
    }
    std::size_t at = 0;
    if (!expect(text, at, '{')) {
        return std::nullopt;
    }
    const std::optional<double> x = number(text, at);
    if (!x || !expect(text, at, ',')) {
        return std::nullopt;
    }
    const std::optional<double> y = number(text, at);
    if (!y || !expect(text, at, '}')) {
        return std::nullopt;
    }
    skipBlanks(text, at);
    if (at != text.size()) {
        return std::nullopt;
    }
    return PanelPoint{*x, *y};
}

PanelPoint defaultTopRight(const std::vector<PanelScreen>& screens) {
    if (screens.empty()) {
        return {};
    }
    const PanelRect& visible = screens.front().visibleFrame;
    return {visible.maxX() - defaultInsetRight + margin, visible.y + defaultInsetBottom + margin};
}

PanelPoint storedTopRight(const std::optional<std::string>& stored,
                          const std::vector<PanelScreen>& screens) {
    if (!stored) {
        return defaultTopRight(screens);
    }
    return parsePoint(*stored).value_or(PanelPoint{});
}

PanelPoint targetTopRight(PanelPoint topRight, const std::optional<PanelPoint>& dockTopRight) {
    if (dockTopRight) {
        return {dockTopRight->x + margin, dockTopRight->y + margin};
    }
    return topRight;
}

std::optional<std::size_t> chooseScreen(const PanelRect& content,
                                        const std::vector<PanelScreen>& screens) {
    if (screens.empty()) {
        return std::nullopt;
    }
    std::size_t chosen = 0;
    double best = screens[0].visibleFrame.overlapArea(content);
    for (std::size_t i = 1; i < screens.size(); ++i) {
        const double area = screens[i].visibleFrame.overlapArea(content);
        if (area > best) {
            chosen = i;
            best = area;
        }
    }
    return chosen;
}

PanelPoint clampedOrigin(const PanelRect& frame, const std::vector<PanelScreen>& screens) {
    const PanelRect content = frame.insetBy(margin);
    const std::optional<std::size_t> chosen = chooseScreen(content, screens);
    if (!chosen) {
        return frame.origin();
    }
    const PanelRect& visible = screens[*chosen].visibleFrame;
    // Both tests of an axis look at the unshifted content, so an overhang on both edges adds up.
    double dx = 0;
    if (content.maxX() > visible.maxX()) {
        dx -= content.maxX() - visible.maxX();
    }
    if (content.x < visible.x) {
        dx += visible.x - content.x;
    }
    double dy = 0;
    if (content.maxY() > visible.maxY()) {
        dy -= content.maxY() - visible.maxY();
    }
    if (content.y < visible.y) {
        dy += visible.y - content.y;
    }
    return {frame.x + dx, frame.y + dy};
}

}  // namespace panel_geometry

namespace {

// Far beyond any desktop, still far inside int: a corner read from a file cannot overflow.
int toPixel(double value) {
    constexpr double limit = 1 << 28;
    return static_cast<int>(std::lround(std::clamp(value, -limit, limit)));
}

}  // namespace

PanelRect ScreenSpace::fromDevice(const DeviceRect& rect) const {
    const double mainBottom = double(main_.y) + main_.height;
    return {double(rect.x) - main_.x, mainBottom - (double(rect.y) + rect.height), double(rect.width),
            double(rect.height)};
}

DeviceRect ScreenSpace::toDevice(const PanelRect& rect) const {
    int x = 0;
    int y = 0;
    originToDevice(rect.origin(), rect.size(), x, y);
    return {x, y, toPixel(rect.width), toPixel(rect.height)};
}

PanelPoint ScreenSpace::pointFromDevice(int x, int y) const {
    return {double(x) - main_.x, double(main_.y) + main_.height - y};
}

void ScreenSpace::originToDevice(PanelPoint origin, PanelSize size, int& x, int& y) const {
    x = toPixel(origin.x + main_.x);
    y = toPixel(double(main_.y) + main_.height - (origin.y + size.height));
}

}  // namespace dorediz::surfaces
