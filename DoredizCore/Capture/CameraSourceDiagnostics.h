#pragma once

#include <cstdint>
#include <string>

#include "platform/video/VideoDevice.h"

namespace dorediz::core {

// What the camera delivers, as the capture session last saw it.
struct CameraSourceDiagnostics {
    std::string deviceName;
    std::string deviceUniqueID;
    std::string devicePosition;  // "front", "back", "unspecified" or "unknown"
    std::uint32_t pixelFormat = 0;
    std::int32_t frameWidth = 0;
    std::int32_t frameHeight = 0;
    std::int32_t requestedWidth = 0;
    std::int32_t requestedHeight = 0;
    std::int32_t requestedFPS = 0;
    std::int32_t activeFormatWidth = 0;
    std::int32_t activeFormatHeight = 0;
    double activeFPS = 0;
    bool connectionMirrored = false;
    std::string processingOrigin;
    std::string displayMirroring;

    static std::string positionName(platform::DevicePosition position);

    bool operator==(const CameraSourceDiagnostics&) const = default;
};

}  // namespace dorediz::core
