#pragma once

// A cue card as the overlay renderer paints it: an opaque border, a translucent body with a
// gradient and rounded corners, premultiplied BGRA, on an otherwise transparent page. Every
// pixel follows from its position, so a test can build the same page the writer sent.

#include <cstdint>
#include <cstring>
#include <vector>

#include "DoredizCore/Channels/OverlayFrameChannel.h"

namespace dorediz::core::testing {

struct OverlayCard {
    OverlayPixelRect rect;

    static constexpr std::int64_t border = 6;
    static constexpr std::int64_t radius = 24;

    // Premultiplied B, G, R, A of the card at page pixel (x, y); all zero outside it.
    void pixel(std::int64_t x, std::int64_t y, std::uint8_t out[4]) const {
        std::memset(out, 0, 4);
        const std::int64_t u = x - rect.x;
        const std::int64_t v = y - rect.y;
        if (u < 0 || v < 0 || u >= rect.width || v >= rect.height) {
            return;
        }
        const std::int64_t cx = u < radius                 ? radius - u
                                : u >= rect.width - radius ? u - (rect.width - radius - 1)
                                                           : 0;
        const std::int64_t cy = v < radius                  ? radius - v
                                : v >= rect.height - radius ? v - (rect.height - radius - 1)
                                                            : 0;
        if (cx * cx + cy * cy > radius * radius) {
            return;
        }
        const bool edge =
            u < border || v < border || u >= rect.width - border || v >= rect.height - border;
        const int alpha = edge ? 255 : 140 + static_cast<int>((u * 7 + v * 3) % 100);
        const int r = edge ? 250 : static_cast<int>(u * 255 / rect.width);
        const int g = edge ? 200 : static_cast<int>(v * 255 / rect.height);
        const int b = edge ? 40 : 180;
        out[0] = static_cast<std::uint8_t>(b * alpha / 255);
        out[1] = static_cast<std::uint8_t>(g * alpha / 255);
        out[2] = static_cast<std::uint8_t>(r * alpha / 255);
        out[3] = static_cast<std::uint8_t>(alpha);
    }

    // The whole page, rows width × 4 bytes apart.
    std::vector<std::uint8_t> page(std::int64_t width, std::int64_t height) const {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * 4), 0);
        for (std::int64_t y = rect.y; y < rect.y + rect.height && y < height; ++y) {
            for (std::int64_t x = rect.x; x < rect.x + rect.width && x < width; ++x) {
                if (x >= 0 && y >= 0) {
                    pixel(x, y, &pixels[static_cast<std::size_t>((y * width + x) * 4)]);
                }
            }
        }
        return pixels;
    }
};

}  // namespace dorediz::core::testing
