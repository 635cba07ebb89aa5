#pragma once

#include <string_view>

#include "dorediz/Model/Services.h"

namespace dorediz::model {

// The picture the camera service streams on a machine without a camera; the app lists the
// same stand-in, so its previews show what a call sees.
inline constexpr std::string_view testPatternCameraID = "synthetic:no-camera";
inline constexpr std::string_view testPatternCameraName = "Test Pattern (no camera found)";
// What a preview of the stand-in says about it.
inline constexpr std::string_view testPatternNote = "No camera found: a test pattern stands in.";

inline bool isTestPattern(const CameraInfo& camera) {
    return camera.id() == testPatternCameraID;
}

}  // namespace dorediz::model
