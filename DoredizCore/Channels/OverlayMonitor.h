#pragma once

// The output monitor: while the app asks for it, the camera service publishes a reduced,
// opaque copy of its composed output frames into "monitor.frame", a frame channel in the
// format of OverlayFrameChannel.h (scale 1, whole frames), for the app to read with
// OverlayFrameReader.
//
// The request is "request.json" in the same folder, written by the app only:
//   {"v":1,"intervalSeconds":0.06666666666666667}
// Both keys are required; any other version, a missing or unreadable document, or an
// interval that is not a positive finite number all mean "not requested".

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace dorediz::core {

namespace OverlayMonitor {
inline constexpr const char* directoryName = "overlay-monitor";
inline constexpr const char* requestFileName = "request.json";
inline constexpr const char* channelFileName = "monitor.frame";
inline constexpr int maxSide = 480;
inline constexpr std::chrono::milliseconds defaultInterval{50};

// "overlay-monitor" beside `page`, a file in the channel folder (both sides pass
// OverlayFrameChannel::defaultURL()).
std::filesystem::path directoryURL(const std::filesystem::path& besidePage);
std::filesystem::path channelURL(const std::filesystem::path& directory);
std::filesystem::path requestURL(const std::filesystem::path& directory);

// The app's side. On: writes the request (only when its bytes would change). Off: deletes
// the request and the monitor channel file. Never fails; file errors are ignored.
void setRequested(bool requested, const std::filesystem::path& directory,
                  double intervalSeconds = std::chrono::duration<double>(defaultInterval).count());

// The request's interval in seconds, or nothing when no monitor is requested.
std::optional<double> requestedInterval(const std::filesystem::path& directory);
// The same rule applied to the document's text.
std::optional<double> parseRequest(std::string_view document);

// The monitor frame size for an output size: the longer side at most 480, both sides even
// (rounded halves away from zero) and at least 2; (480, 270) for an impossible size.
std::pair<int, int> stillSize(int frameWidth, int frameHeight);
}  // namespace OverlayMonitor

}  // namespace dorediz::core
