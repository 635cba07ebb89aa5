#pragma once

// Frames whose every pixel is known from the frame's number, so that a reader can check each
// frame it accepts completely: a fixed background and a moving rectangle whose pixels carry
// the frame number. Frame i is published with sequence word 2 × (i + 1) by a fresh writer.

#include <cstdint>
#include <cstring>
#include <vector>

#include "DoredizCore/Channels/OverlayFrameChannel.h"

namespace dorediz::core::testing {

struct ChannelPattern {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t rectWidth = 0;
    std::int64_t rectHeight = 0;

    static std::uint32_t background(std::int64_t x, std::int64_t y) {
        return 0xA5A5A5A5u ^ (static_cast<std::uint32_t>(y * 65536 + x) * 2654435761u);
    }
    static std::uint32_t inside(std::uint64_t frame, std::int64_t x, std::int64_t y) {
        return static_cast<std::uint32_t>((frame + 1) * 0x9E3779B9u) ^
               static_cast<std::uint32_t>(y * 65536 + x);
    }

    OverlayPixelRect rect(std::uint64_t frame) const {
        const auto spanX = static_cast<std::uint64_t>(width - rectWidth + 1);
        const auto spanY = static_cast<std::uint64_t>(height - rectHeight + 1);
        return {static_cast<std::int64_t>((frame * 37) % spanX),
                static_cast<std::int64_t>((frame * 23) % spanY), rectWidth, rectHeight};
    }

    std::uint32_t expected(std::uint64_t frame, std::int64_t x, std::int64_t y) const {
        return expectedIn(rect(frame), frame, x, y);
    }
    static std::uint32_t expectedIn(const OverlayPixelRect& r, std::uint64_t frame, std::int64_t x,
                                    std::int64_t y) {
        const bool in = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
        return in ? inside(frame, x, y) : background(x, y);
    }

    // Fills a whole frame (rows width × 4 bytes apart).
    void fill(std::uint64_t frame, std::vector<std::uint8_t>& pixels) const {
        pixels.resize(static_cast<std::size_t>(width * height * 4));
        auto* words = reinterpret_cast<std::uint32_t*>(pixels.data());
        const OverlayPixelRect r = rect(frame);
        for (std::int64_t y = 0; y < height; ++y) {
            for (std::int64_t x = 0; x < width; ++x) {
                words[y * width + x] = expectedIn(r, frame, x, y);
            }
        }
    }

    // Updates a frame filled for `frame - 1` to `frame`; returns the changed rectangle.
    OverlayPixelRect advance(std::uint64_t frame, std::vector<std::uint8_t>& pixels) const {
        auto* words = reinterpret_cast<std::uint32_t*>(pixels.data());
        const OverlayPixelRect r = rect(frame);
        const OverlayPixelRect changed = rect(frame - 1).unionWith(r);
        for (std::int64_t y = changed.y; y < changed.y + changed.height; ++y) {
            for (std::int64_t x = changed.x; x < changed.x + changed.width; ++x) {
                words[y * width + x] = expectedIn(r, frame, x, y);
            }
        }
        return changed;
    }

    // True when `pixels` (rows `bytesPerRow` apart) hold exactly frame `frame`.
    bool matches(std::uint64_t frame, const std::uint8_t* pixels, std::int64_t bytesPerRow) const {
        const OverlayPixelRect r = rect(frame);
        for (std::int64_t y = 0; y < height; ++y) {
            const std::uint8_t* row = pixels + y * bytesPerRow;
            for (std::int64_t x = 0; x < width; ++x) {
                std::uint32_t word;
                std::memcpy(&word, row + x * 4, 4);
                if (word != expectedIn(r, frame, x, y)) {
                    return false;
                }
            }
        }
        return true;
    }
};

}  // namespace dorediz::core::testing
