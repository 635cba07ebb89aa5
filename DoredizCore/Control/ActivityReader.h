#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "DoredizCore/Control/ActivityDocument.h"

namespace dorediz::core {

// The app's view of the camera service at one moment.
struct ActivityState {
    bool active = false;  // the document says active and its heartbeat is fresh
    int clientCount = 0;
    std::vector<ActivityClient> clients;      // empty unless active
    std::optional<std::string> streamStatus;  // none unless active
    bool stale = false;  // the document says active but cannot vouch for it any more
    std::optional<CameraAccessReport> cameraAccess;
    std::optional<ActivityDocument::OverlayReport> overlay;  // none unless active
    std::optional<ExtensionPresence> presence;
    std::optional<BackgroundReport> background;
    std::optional<ActivityDocument::StreamFormat> format;  // none unless active

    static ActivityState inactive() { return {}; }

    bool operator==(const ActivityState&) const = default;
};

// Reads "activity.json" and judges it against the caller's clock. Keeps no state.
class ActivityReader {
  public:
    static constexpr std::chrono::seconds defaultStaleInterval{3};

    explicit ActivityReader(std::filesystem::path url,
                            std::chrono::duration<double> staleInterval = defaultStaleInterval)
        : url_(std::move(url)), staleInterval_(staleInterval) {}

    const std::filesystem::path& url() const { return url_; }
    std::chrono::duration<double> staleInterval() const { return staleInterval_; }

    // Never fails: a missing or unreadable document, or one that is not a JSON object, is
    // ActivityState::inactive(). A document claiming activity is stale when its heartbeat is
    // missing or further than staleInterval from `now` in either direction.
    ActivityState read(platform::Clock::WallTime now) const;

    // The same judgement over document text already in hand.
    ActivityState parse(std::string_view bytes, platform::Clock::WallTime now) const;

  private:
    std::filesystem::path url_;
    std::chrono::duration<double> staleInterval_;
};

}  // namespace dorediz::core
