#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizCore/Control/ActivityDocument.h"
#include "DoredizCore/Control/BackgroundReport.h"
#include "DoredizCore/Control/CameraAccess.h"
#include "platform/system/Clock.h"
#include "platform/system/SerialQueue.h"

namespace dorediz::camera {

// The camera service's one writer of "activity.json". Every field lives on the store's own
// queue; each operation posts there and returns at once. While a client streams the document
// is rewritten every second; otherwise at launch, 5 s and 12 s later, and when a camera-access
// answer or the background report changes.
class ActivityStore {
  public:
    using ClientsProvider = std::function<std::vector<core::ActivityClient>()>;
    using FormatProvider = std::function<core::ActivityDocument::StreamFormat()>;
    using RouteFunction = std::function<std::string_view()>;

    static constexpr std::chrono::seconds heartbeatInterval{1};
    static constexpr std::chrono::seconds firstRewrite{5};
    static constexpr std::chrono::seconds secondRewrite{12};

    struct Options {
        std::filesystem::path url;
        std::optional<std::string> version;
        std::int32_t pid = 0;
        // The model-cache router's word, asked for each background report.
        RouteFunction route;
        // Told of every document after it was written (or failed to be), on the store's queue.
        std::function<void(const core::ActivityDocument&, std::error_code)> written;
    };

    ActivityStore(Options options, platform::Clock& clock = platform::Clock::system());
    // Runs what is queued, then stops the heartbeat.
    ~ActivityStore();
    ActivityStore(const ActivityStore&) = delete;
    ActivityStore& operator=(const ActivityStore&) = delete;

    // The process's store: the control folder's document, this build, this process.
    static ActivityStore& shared();

    void announceLaunch();
    void setStreamingClientsProvider(ClientsProvider provider);
    void setFormatProvider(FormatProvider provider);
    void markActive(int clientCount);
    void markInactive();
    void formatChanged();
    void setStreamStatus(std::optional<std::string> status);
    // The compositing stage's observation: whether the overlay had visible pixels.
    void noteOverlay(bool visible);
    void setBackground(std::optional<core::BackgroundReport> report);
    void setCameraAccess(core::CameraAccessReport report);

    // The service is stopping: writes the document inactive (no clients, no heartbeat) and
    // waits for it; nothing is written after, whatever the streams still report.
    void stop();
    // Waits until everything posted so far has run (tests and shutdown).
    void flush();
    const core::ExtensionPresence& presence() const { return presence_; }

  private:
    void write(bool active);
    void startHeartbeat();
    void stopHeartbeat();
    void armHeartbeat();

    platform::Clock& clock_;
    const std::filesystem::path url_;
    const RouteFunction route_;
    const std::function<void(const core::ActivityDocument&, std::error_code)> written_;
    const core::ExtensionPresence presence_;

    // Queue-owned state.
    std::optional<platform::TimerHandle> heartbeat_;
    int activeClientCount_ = 0;
    bool stopped_ = false;
    std::optional<std::string> streamStatus_;
    std::optional<core::CameraAccessReport> cameraAccess_;
    std::optional<core::ActivityDocument::OverlayReport> overlay_;
    std::optional<core::BackgroundReport> background_;
    ClientsProvider clientsProvider_;
    FormatProvider formatProvider_;

    platform::SerialQueue queue_;  // last: stops before the state goes
};

}  // namespace dorediz::camera
