/*
 * Converts a layout to its word and back; the match is exact, so "Full" or an empty word gives no
 * layout.
 */
#include "DoredizCore/Pipeline/CameraLayout.h"

namespace dorediz::core {

std::string_view toString(CameraLayout layout) {
    return layout == CameraLayout::strip ? "strip" : "full";
}

std::optional<CameraLayout> cameraLayoutFromString(std::string_view text) {
    if (text == "full") {
        return CameraLayout::full;
    }
    if (text == "strip") {
        return CameraLayout::strip;
    }
    return std::nullopt;
}

}  // namespace dorediz::core
