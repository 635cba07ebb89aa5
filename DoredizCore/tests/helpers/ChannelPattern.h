#pragma once

// Frames whose every pixel is known from the frame's number, so that a reader can check each
// frame it accepts completely: a fixed background and a moving rectangle whose pixels carry
// the frame number. Frame i is published with sequence word 2 × (i + 1) by a fresh writer.

#include <algorithm>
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
        return matchesIn(frame, pixels, bytesPerRow, {0, 0, width, height});
    }

    // The same for the pixels inside `area` only. Background runs are compared with memcmp
    // against a cached background, so checking stays fast even in unoptimised builds.
    bool matchesIn(std::uint64_t frame, const std::uint8_t* pixels, std::int64_t bytesPerRow,
                   const OverlayPixelRect& area) const {
        if (backgroundCache.size() != static_cast<std::size_t>(width * height)) {
            backgroundCache.resize(static_cast<std::size_t>(width * height));
            for (std::int64_t y = 0; y < height; ++y) {
                for (std::int64_t x = 0; x < width; ++x) {
                    backgroundCache[y * width + x] = background(x, y);
                }
            }
        }
        const OverlayPixelRect r = rect(frame);
        auto sameBackground = [&](const std::uint8_t* row, std::int64_t y, std::int64_t x0,
                                  std::int64_t x1) {
            return x1 <= x0 || std::memcmp(row + x0 * 4, &backgroundCache[y * width + x0],
                                           static_cast<std::size_t>(x1 - x0) * 4) == 0;
        };
        for (std::int64_t y = area.y; y < area.y + area.height; ++y) {
            const std::uint8_t* row = pixels + y * bytesPerRow;
            const std::int64_t x0 = area.x;
            const std::int64_t x1 = area.x + area.width;
            if (y < r.y || y >= r.y + r.height) {
                if (!sameBackground(row, y, x0, x1)) {
                    return false;
                }
                continue;
            }
            const std::int64_t in0 = std::clamp(r.x, x0, x1);
            const std::int64_t in1 = std::clamp(r.x + r.width, x0, x1);
            if (!sameBackground(row, y, x0, in0) || !sameBackground(row, y, in1, x1)) {
                return false;
            }
            for (std::int64_t x = in0; x < in1; ++x) {
                std::uint32_t word;
                std::memcpy(&word, row + x * 4, 4);
                if (word != inside(frame, x, y)) {
                    return false;
                }
            }
        }
        return true;
    }

    mutable std::vector<std::uint32_t> backgroundCache{};
};

}  // namespace dorediz::core::testing
