#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "DoredizCore/Control/BackgroundReport.h"
#include "DoredizCore/Control/CameraAccess.h"
#include "platform/system/Clock.h"

namespace dorediz::core {

// One process streaming from the camera.
struct ActivityClient {
    std::int32_t pid = 0;
    // The identity PipeWire or the kernel vouches for (a portal app id or the executable),
    // never a name the client declares about itself.
    std::optional<std::string> signingID;

    bool operator==(const ActivityClient&) const = default;
};

// Which camera-service process and build is running, and since when.
struct ExtensionPresence {
    std::optional<std::string> version;
    std::int32_t pid = 0;
    platform::Clock::WallTime launchedAt;

    bool operator==(const ExtensionPresence&) const = default;
};

// The only words of ActivityDocument::streamStatus.
namespace StreamStatus {
inline constexpr std::string_view starting = "starting";
inline constexpr std::string_view live = "live";
inline constexpr std::string_view noCamera = "no-camera";
inline constexpr std::string_view cameraPermissionDenied = "camera-permission-denied";
inline constexpr std::string_view cameraBusy = "camera-busy";
inline constexpr std::string_view captureFailure = "capture-failure";
inline constexpr std::string_view publishFailed = "publish-failed";
}  // namespace StreamStatus

// Largest activity document a reader accepts.
inline constexpr std::size_t maxActivityDocumentBytes = 1 << 20;

// What the camera service tells the app in "activity.json". It alone writes the document.
struct ActivityDocument {
    struct StreamFormat {
        int width = 0;
        int height = 0;
        bool operator==(const StreamFormat&) const = default;
    };
    struct OverlayReport {
        bool composited = false;
        bool visible = false;
        bool operator==(const OverlayReport&) const = default;
    };

    bool active = false;
    int clientCount = 0;
    platform::Clock::WallTime updatedAt;
    platform::Clock::WallTime heartbeatAt;
    std::optional<std::string> streamStatus;
    std::vector<ActivityClient> clients;
    std::optional<CameraAccessReport> cameraAccess;
    std::optional<OverlayReport> overlay;
    std::optional<ExtensionPresence> presence;
    std::optional<BackgroundReport> background;
    std::optional<StreamFormat> format;

    // Pretty-printed with sorted keys, times in whole UTC seconds. An inactive document never
    // carries the stream status, the overlay report or the format.
    std::string encoded() const;
    // Creates the folder (0700) and replaces the document whole.
    std::error_code write(const std::filesystem::path& to) const;

    bool operator==(const ActivityDocument&) const = default;
};

}  // namespace dorediz::core
