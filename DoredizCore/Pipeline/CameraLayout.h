#pragma once

#include <optional>
#include <string_view>

namespace dorediz::core {

// How the camera picture is laid out: the whole frame, or a narrow portrait strip at the
// left that leaves the rest to the overlay.
enum class CameraLayout { full, strip };

// "full" or "strip".
std::string_view toString(CameraLayout layout);
// None for any other word.
std::optional<CameraLayout> cameraLayoutFromString(std::string_view text);

// 0 for full, 1 for strip.
constexpr double stripAmount(CameraLayout layout) {
    return layout == CameraLayout::strip ? 1.0 : 0.0;
}

}  // namespace dorediz::core
