#pragma once

// When a downloaded update, and the newer camera service it brings, goes in: held while the
// camera is in use, a call, agent work or drawing runs, and (unless the update is required)
// until the app has been out of front for a while; holds are reported at most once a day per
// reason, the update is offered after two days (at once when required), and it installs at
// the first quiet moment or when the user asks. A waiting camera service is swapped in as soon
// as nothing uses it and no call application that used it is open (an open one does not hold
// a required camera). Main thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DoredizCore/Control/ActivityReader.h"
#include "DoredizCore/Updates/UpdateHold.h"
#include "DoredizCore/Updates/UpdatePolicy.h"
#include "dorediz/Model/Services.h"
#include "dorediz/Upkeep/UpdateFramework.h"
#include "dorediz/Upkeep/UpdaterDelegate.h"
#include "platform/runtime/Sleep.h"
#include "platform/system/Clock.h"
#include "platform/system/Defaults.h"

namespace dorediz::upkeep {

struct ReadyUpdate {
    std::string version;
    core::UpdatePolicy::Kind kind = core::UpdatePolicy::Kind::app;
    bool replacesCamera = false;
    std::optional<std::string> camera;  // the camera build the update carries
    platform::Clock::WallTime since;
    std::function<void()> install;  // installs at once and relaunches
};

class UpdaterModel final : public model::Updater {
  public:
    static constexpr const char* cameraWaitingKey = "update.cameraWaiting";
    static constexpr const char* requiredCameraKey = "update.requiredCamera";
    static constexpr const char* usedCallAppsKey = "camera.usedCallApps";

    struct Environment {
        platform::Defaults* defaults = nullptr;  // required
        platform::Clock* clock = nullptr;        // default the system clock
        std::filesystem::path activity;          // default the control folder's "activity.json"
        // Between policy evaluations; the milestone shortens it.
        std::chrono::duration<double> policyInterval{60};
        // The app is the active application (its window has the focus).
        std::function<bool()> appActive;
        // The running processes; with a display, one owning a normal window is regular.
        const model::RunningApps* runningApps = nullptr;
        // A "main" window of the app is visible or minimised, or the app is hidden.
        std::function<bool()> mainWindowOpen;
        // The process owning the active window, if any.
        std::function<std::optional<std::int32_t>()> frontmost;
        // Default InstalledCamera::build.
        std::function<std::optional<std::string>()> installedCamera;
        std::string appVersion;  // default the project version
        // The framework; a feed-less updater when left empty.
        SoftwareUpdater::Environment framework;
        std::function<void(const std::string&)> log;
    };

    explicit UpdaterModel(Environment environment);
    ~UpdaterModel() override;
    UpdaterModel(const UpdaterModel&) = delete;
    UpdaterModel& operator=(const UpdaterModel&) = delete;

    // Events go here once the model's telemetry exists (and only once it has started).
    void lend(model::Telemetry* telemetry) { telemetry_ = telemetry; }

    // What the window says to "Check for Updates…" when the package manager updates this install.
    static constexpr const char* packageManagedNote =
        "Your package manager keeps dorediz up to date. Use your system\u2019s software updates to get a newer "
        "version.";

    // The menu's check may be asked for: no check is running, or the package manager's note is
    // what it gives.
    model::Observable<bool> canCheckForUpdates{false};
    model::Observable<std::optional<ReadyUpdate>> ready;
    model::Observable<bool> cameraNoticeClosed{false};

    // The app became, or stopped being, the active application.
    void activeChanged();

    core::UpdatePolicy::Moment moment(double waited) const override;
    bool callAppOpen() const;
    bool cameraRequired() const override;
    void cameraWentIn() override;

    void downloaded(ReadyUpdate update);
    void later();
    void installNow();
    void swapCameraNow();

    UpdaterDelegate& delegate() { return *delegate_; }
    StandardUpdaterController& controller() { return *controller_; }
    // The menu's check: none when it runs, the note to show when the package manager updates
    // this install.
    std::optional<std::string> checkForUpdates();
    const std::optional<ReadyUpdate>& pending() const { return pending_; }
    const std::optional<std::string>& swapHow() const { return swapHow_; }
    bool policyTimerRunning() const { return policyTimer_.isPending(); }
    platform::Clock& clock() const { return clock_; }
    const std::filesystem::path& activityURL() const { return activity_.url(); }
    std::optional<std::string> installedCamera() const;

  protected:
    void cameraWaitingChanged(const std::optional<std::string>& previous) override;

  private:
    void cameraHeld(const std::string& running);
    void cameraSwapped(const std::string& old);
    void install(const ReadyUpdate& update, const std::string& how);
    void startPolicyTimer();
    void armPolicyTimer();
    void evaluate();
    void reportHold(const ReadyUpdate& update, const core::UpdatePolicy::Moment& moment);
    void send(const ::dorediz::Telemetry::Event& event);
    bool cameraActive() const;
    double secondsSince(platform::Clock::WallTime since) const;

    Environment environment_;
    platform::Clock& clock_;
    platform::Defaults& defaults_;
    core::ActivityReader activity_;
    model::Telemetry* telemetry_ = nullptr;
    std::optional<std::string> swapHow_;
    std::unique_ptr<UpdaterDelegate> delegate_;
    std::unique_ptr<StandardUpdaterController> controller_;
    std::optional<ReadyUpdate> pending_;
    std::set<std::string> declined_;
    platform::MainTimer policyTimer_;
    platform::Clock::WallTime lastInFront_;
    std::vector<platform::Subscription> cancellables_;
};

}  // namespace dorediz::upkeep
