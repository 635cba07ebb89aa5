#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system/Clock.h"

namespace dorediz::core {

// The app's request that the camera service find out whether it may use the camera.
struct CameraAccessRequest {
    // How far the request's time may lie from now for the service still to ask the user.
    static constexpr std::chrono::seconds promptWindow{120};

    std::string id;  // a UUID text made by the app
    platform::Clock::WallTime requestedAt;

    // |now - requestedAt| <= promptWindow.
    bool mayPrompt(platform::Clock::WallTime now) const;

    bool operator==(const CameraAccessRequest&) const = default;
};

// Status words of a camera-access report.
namespace CameraAccessStatus {
inline constexpr std::string_view authorized = "authorized";
inline constexpr std::string_view denied = "denied";
inline constexpr std::string_view asking = "asking";
inline constexpr std::string_view notDetermined = "not-determined";
}  // namespace CameraAccessStatus

// The camera service's answer to one request.
struct CameraAccessReport {
    std::string requestID;
    std::string status;  // a CameraAccessStatus word
    std::optional<std::string> extensionVersion;

    bool operator==(const CameraAccessReport&) const = default;
};

}  // namespace dorediz::core
