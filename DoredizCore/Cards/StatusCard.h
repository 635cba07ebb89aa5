#pragma once

#include <cstdint>
#include <string>

#include "DoredizCore/Imaging/PixelBuffer.h"

namespace dorediz::core {

// The dark frame the virtual camera shows while the real camera gives no picture: a title and
// a subtitle, each drawn twice, a mirrored copy in the upper half (for clients that flip the
// self view) and a readable copy in the lower half.
struct StatusCard {
    StatusCard() = delete;

    // Opaque (28, 28, 31).
    static constexpr std::uint32_t background = packBGRA(28, 28, 31);
    // Letter sizes in pixels at 1080 rows; other heights scale them.
    static constexpr double titleSize = 64;
    static constexpr double subtitleSize = 30;
    // Baselines as fractions of the height, measured from the bottom.
    static constexpr double mirroredTitleBaseline = 0.68;
    static constexpr double mirroredSubtitleBaseline = 0.59;
    static constexpr double titleBaseline = 0.38;
    static constexpr double subtitleBaseline = 0.29;

    // A card of width × height pixels; none for a size below 1 × 1 or when no drawing surface
    // can be made.
    static PixelBufferRef render(const std::string& title, const std::string& subtitle, int width,
                                 int height);
};

}  // namespace dorediz::core
