#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dorediz::camera {

// Values every part of the camera service shares. They never change between builds: the app
// recognises its own camera by the device identifier.
struct CameraConstants {
    CameraConstants() = delete;

    static constexpr std::string_view deviceID = "7C1E2B3A-4F5D-4E6A-9B8C-0D1E2F3A4B5C";
    static constexpr std::string_view deviceName = "Dorediz Camera";
    static constexpr std::string_view streamName = "Dorediz Camera.Video";
    static constexpr std::string_view manufacturer = "Revudizer";
    // What consumers target on the PipeWire daemon.
    static constexpr std::string_view nodeName = "dorediz-camera";

    // This build's version ("0" when the build has none).
    static std::string_view buildVersion();
    // The system's version: the distribution's and the kernel's, e.g. "Debian 12 Linux 6.1.0".
    static std::string systemVersion();
};

// The once-per-build marker of the background model compilation: <caches>/dorediz-compiled/
// <version>-<system>, the system text keeping only letters, digits and ".". Absent without a
// caches folder.
std::optional<std::filesystem::path> compiledMarkerFor(std::string_view version,
                                                       std::string_view system,
                                                       const std::filesystem::path& caches);

// The marker of this build on this system, computed once.
const std::optional<std::filesystem::path>& compiledMarker();

}  // namespace dorediz::camera
