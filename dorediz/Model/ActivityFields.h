#pragma once

// What the activity loop, the camera watchdogs, the camera reports and the call hooks keep in
// the application model, and the parts the app shell hands them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "DoredizCore/Control/CameraAccessResponder.h"
#include "DoredizCore/Watches/CameraFreezeWatch.h"
#include "DoredizCore/Watches/CameraRestartWatch.h"
#include "DoredizCore/Watches/ExtensionLaunchWatch.h"
#include "DoredizCore/Watches/OverlayLiveProbe.h"
#include "DoredizCore/Watches/OverlayWatch.h"
#include "dorediz/Model/CameraHelper.h"
#include "dorediz/Model/Services.h"
#include "dorediz/Telemetry/DiagnosticsEnvironment.h"
#include "platform/runtime/Sleep.h"
#include "platform/system/BuildVersion.h"

namespace dorediz::model {

// The floating call widget as the activity loop drives it; the widget controller fills it.
class WidgetControl {
  public:
    virtual ~WidgetControl() = default;
    virtual void showWidget(bool folded, bool automatic) = 0;
    virtual void hideWidget() = 0;
    virtual void pulsePill() = 0;
    virtual void offerAtCallStart(const std::optional<std::string>& consumer) = 0;
    virtual void reconcileClickerKeys() = 0;
};

// The machine at one moment, for the camera watchdogs' telemetry.
using MacLoad = DiagnosticsEnvironment::MacLoad;

// The parts of the activity loop the app shell may replace; every one has a default.
struct ActivityParts {
    WidgetControl* widgetControl = nullptr;  // none: the widget is not driven
    std::shared_ptr<CameraRepair> cameraRepair;  // default: the real helper
    // Whether the camera service that recorded its launch at `launchedAt` as `pid` is gone;
    // default kill(pid, 0) failing with ESRCH, or the pid now naming a later process.
    std::function<bool(std::int32_t pid, platform::Clock::WallTime launchedAt)> processGone;
    // Default DiagnosticsEnvironment::macLoad.
    std::function<MacLoad()> machineLoad;
    // The system's camera authorization; default the capture nodes' answer.
    std::function<core::CameraAccessResponder::Authorization()> cameraAuthorization;
    // The camera service is built with the app, so the build we ship reports the app's version.
    std::optional<std::string> installedCameraBuild = std::string(platform::projectVersion());
    std::string appVersion = std::string(platform::projectVersion());
    std::string appBuild = platform::buildCommit().empty() ? "0" : platform::buildCommit();
    // Where camera-update lines go; default the "camera-update" log.
    std::function<void(const std::string&)> cameraUpdateLog;
};

struct KickEpisode {
    std::optional<std::string> foundVersion;
    bool foundAlive = false;
    std::optional<std::string> lastKick;
    int helperFailures = 0;
};

struct FreezeEpisode {
    std::optional<std::string> consumer;
    MacLoad load;
    std::optional<std::string> handoff;
    std::optional<std::string> kick;
};

// The model's fields for the loop, the watchdogs, the reports and the call hooks.
struct ActivityFields {
    ActivityFields() = default;
    ActivityFields(const ActivityFields&) = delete;
    ActivityFields& operator=(const ActivityFields&) = delete;

    ActivityParts parts;
    // The model's own widget control, when the shell gives none.
    std::unique_ptr<WidgetControl> ownWidgetControl;
    // The last activity document that read whole; a torn or damaged one is judged as this.
    std::string lastGoodDocument;
    // The loop's wait for its next tick: a timer owned here, so a loop still running when its
    // model goes ends with it, even where no event loop runs after (the app's exit).
    platform::MainTimer loopTimer;
    bool loopRunning = false;
    bool loopTicking = false;
    platform::Clock::WallTime launchedAt{};
    // The watchdogs' time: seconds since 1970 that move with the host's uptime, so a wall
    // clock set back or forward never stretches or skips a wait.
    platform::Clock::WallTime watchBaseWall{};
    platform::Clock::TimePoint watchBaseUptime{};

    std::optional<std::string> callConsumer;
    std::optional<TranscriptionEngine> callListenedWith;
    std::optional<platform::Clock::WallTime> vcamActiveSince;
    int extensionPollTick = 0;
    bool widgetAutoShown = false;
    bool widgetSuppressedForCall = false;
    bool extensionAccessCheckRunning = false;
    bool previewYielded = false;
    bool showingCallPreparation = false;

    bool cameraUsedReported = false;
    bool overlayOnCameraReported = false;
    std::optional<std::string> extensionUnhealthyReason;
    core::OverlayWatch overlayWatch;
    std::unique_ptr<core::OverlayLiveProbe> overlayProbe;

    core::ExtensionLaunchWatch launchWatch;
    std::optional<core::ExtensionLaunchWatch::Record> savedLaunchWatchRecord;
    std::optional<KickEpisode> kickEpisode;
    std::optional<CameraSwapReport> pendingSwap;
    core::CameraRestartWatch restartWatch;
    core::CameraFreezeWatch freezeWatch;
    std::optional<FreezeEpisode> freezeEpisode;
    bool diagnosticsUploadedForFreeze = false;

    bool microphoneAsked = false;
};

}  // namespace dorediz::model
