#pragma once

#include <algorithm>
#include <cstdint>

namespace dorediz::overlay {

// A damage rectangle in device pixels; empty when its width or height is 0 or less.
struct OverlayFrameRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool IsEmpty() const { return width <= 0 || height <= 0; }

    // The bounding box of both; an empty side yields the other.
    OverlayFrameRect Union(const OverlayFrameRect& other) const {
        if (IsEmpty()) {
            return other;
        }
        if (other.IsEmpty()) {
            return *this;
        }
        const std::int64_t left = std::min(x, other.x);
        const std::int64_t top = std::min(y, other.y);
        const std::int64_t right =
            std::max<std::int64_t>(std::int64_t{x} + width, std::int64_t{other.x} + other.width);
        const std::int64_t bottom =
            std::max<std::int64_t>(std::int64_t{y} + height, std::int64_t{other.y} + other.height);
        return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                static_cast<std::int32_t>(std::min<std::int64_t>(right - left, INT32_MAX)),
                static_cast<std::int32_t>(std::min<std::int64_t>(bottom - top, INT32_MAX))};
    }

    friend bool operator==(const OverlayFrameRect&, const OverlayFrameRect&) = default;
};

}  // namespace dorediz::overlay
