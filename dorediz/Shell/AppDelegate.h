#pragma once

#include <QDBusConnection>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dorediz/Model/QuitReport.h"
#include "dorediz/Telemetry/UpdateRelaunch.h"
#include "platform/runtime/Sleep.h"
#include "platform/runtime/Task.h"
#include "platform/system/Clock.h"

namespace dorediz::listening {
class LogindSleep;
}

namespace dorediz::shell {

// How a quit was asked for, as far as the app can tell on Linux.
enum class QuitRequest {
    command,     // the app's own quit commands: the menus, the tray, `dorediz --quit`, the entry's action
    signal,      // SIGTERM or SIGHUP from a process the app cannot name
    sessionEnd,  // the session manager's logout
};

// The application's delegate: how the app starts (normally, at login, or quietly after an
// update relaunch), giving the focus back to the application that was in front before such a
// relaunch, why the app quits, and reopening the main window. Its handlers reach the model
// through AppModel::shared(). Main thread only.
class AppDelegate : public QObject {
  public:
    struct Environment {
        // Where logind announces the power-off; the system bus by default.
        std::optional<QDBusConnection> systemBus;
        platform::Clock* clock = nullptr;  // default Clock::system()
        std::int32_t ownPid = 0;           // default this process
        // Whether a process still runs, and asking the window manager to activate its window.
        std::function<bool(std::int32_t pid)> stillRuns;
        std::function<bool(std::int32_t pid)> activate;
        // The record of this launch; default UpdateRelaunch::atLaunch().
        std::function<std::optional<UpdateRelaunch>()> relaunchRecord;
        std::function<void(const std::string&)> log;  // default the "AppDelegate" log
    };

    // What the launch decision gives the model, and whom to hand the focus back to.
    struct LaunchDecision {
        bool atLogin = false;
        std::optional<std::int32_t> handBackTo;
        bool operator==(const LaunchDecision&) const = default;
    };

    static constexpr platform::Clock::Duration handBackDelay = std::chrono::seconds(1);
    // The argument the open-at-login autostart entry gives the app.
    static constexpr const char* atLoginArgument = "--at-login";

    explicit AppDelegate(Environment environment);
    ~AppDelegate() override;

    // Set once the system announced that it powers off; never cleared.
    bool poweringOff = false;
    // The power-off registration, released with the delegate.
    std::unique_ptr<listening::LogindSleep> powerOffObserver;

    // Registers the power-off observer.
    void applicationWillFinishLaunching();
    // Decides the launch mode and launches the model; may schedule the focus hand-back.
    void applicationDidFinishLaunching(bool launchedAsLoginItem);
    // Reports the quit with quitReason() and gives the model's quit task, after which the app
    // quits; a quit is never refused.
    platform::Task<void> applicationShouldTerminate(QuitRequest request);
    // A reopen (a later launch without an address, the bus's Activate): opens the main window
    // when none is visible; gives the flag back unchanged.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // The session manager asked to end the session: the coming quit is the system's.
    void sessionEnding() { sessionEnding_ = true; }

    // True when the command line holds atLoginArgument.
    static bool launchedAsLoginItem(int argc, const char* const* argv);
    // The five steps of the launch decision.
    static LaunchDecision decideLaunch(bool loginItem, const std::optional<UpdateRelaunch>& record,
                                       std::int32_t ownPid);
    // Why the app quits, first rule that applies: powering off, an update relaunch, the session
    // ending (system, update, system); then the app's own commands (user), a signal (other).
    model::QuitReport::Reason quitReason(QuitRequest request) const;

    bool handBackPending() const { return handBack_.isPending(); }

  private:
    void log(const std::string& line) const;
    void handBack(std::int32_t pid);

    Environment environment_;
    platform::Clock& clock_;
    bool sessionEnding_ = false;
    platform::MainTimer handBack_;
};

}  // namespace dorediz::shell
