#include "dorediz/Shell/AppDelegate.h"

#include <QPointer>

#include <fmt/format.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "dorediz/Listening/LogindSleep.h"
#include "dorediz/Model/AppModel.h"
#include "platform/system/Log.h"

namespace dorediz::shell {

using model::AppModel;
using Reason = model::QuitReport::Reason;

AppDelegate::AppDelegate(Environment environment)
    : environment_(std::move(environment)),
      clock_(environment_.clock ? *environment_.clock : platform::Clock::system()) {
    if (environment_.ownPid == 0) {
        environment_.ownPid = static_cast<std::int32_t>(::getpid());
    }
    if (!environment_.stillRuns) {
        environment_.stillRuns = [](std::int32_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); };
    }
    if (!environment_.relaunchRecord) {
        environment_.relaunchRecord = [] { return UpdateRelaunch::atLaunch(); };
    }
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::log(const std::string& line) const {
    if (environment_.log) {
        environment_.log(line);
        return;
    }
    platform::Log(std::string(AppModel::bundleID), "AppDelegate").notice("{}", line);
}

void AppDelegate::applicationWillFinishLaunching() {
    QDBusConnection bus = environment_.systemBus.value_or(QDBusConnection::systemBus());
    powerOffObserver = std::make_unique<listening::LogindSleep>(bus, listening::LogindSleep::Signal::shutdown);
    QPointer<AppDelegate> self(this);
    powerOffObserver->onSleep = [self] {
        if (self && !self->poweringOff) {
            self->poweringOff = true;
            self->log("AppDelegate: the system is powering off; a quit now is the system's");
        }
    };
}

bool AppDelegate::launchedAsLoginItem(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && std::strcmp(argv[i], atLoginArgument) == 0) {
            return true;
        }
    }
    return false;
}

AppDelegate::LaunchDecision AppDelegate::decideLaunch(bool loginItem, const std::optional<UpdateRelaunch>& record,
                                                      std::int32_t ownPid) {
    // 1. Only a quiet relaunch changes anything.
    const bool quiet = record && record->how == "quiet";
    LaunchDecision decision;
    if (loginItem) {
        // 2.
        decision.atLogin = true;
        if (!quiet) {
            return decision;
        }
    } else if (!quiet) {
        // 3.
        return decision;
    } else {
        // 4. The window comes back only if it was open before the update.
        decision.atLogin = !record->window;
    }
    // 5. No process has pid 0 or less, and the app does not hand the focus to itself.
    if (record->window && record->frontmost && *record->frontmost > 0 && *record->frontmost != ownPid) {
        decision.handBackTo = record->frontmost;
    }
    return decision;
}

void AppDelegate::applicationDidFinishLaunching(bool launchedAsLoginItem) {
    const LaunchDecision decision = decideLaunch(launchedAsLoginItem, environment_.relaunchRecord(), environment_.ownPid);
    log(fmt::format("AppDelegate: launching (at login: {}, focus back to: {})", decision.atLogin ? "yes" : "no",
                    decision.handBackTo ? std::to_string(*decision.handBackTo) : std::string("none")));
    if (AppModel* model = AppModel::shared()) {
        model->launch(decision.atLogin);
    }
    if (decision.handBackTo) {
        const std::int32_t pid = *decision.handBackTo;
        handBack_ = platform::MainTimer::after(handBackDelay, [this, pid] { handBack(pid); }, clock_);
    }
}

void AppDelegate::handBack(std::int32_t pid) {
    // Gone meanwhile: nothing to give the focus back to.
    if (!environment_.stillRuns(pid) || !environment_.activate) {
        return;
    }
    if (!environment_.activate(pid)) {
        log(fmt::format("AppDelegate: the application in front before the update ({}) has no window", pid));
    }
}

Reason AppDelegate::quitReason(QuitRequest request) const {
    if (poweringOff) {
        return Reason::system;
    }
    if (UpdateRelaunch::relaunching) {
        return Reason::update;
    }
    if (sessionEnding_ || request == QuitRequest::sessionEnd) {
        return Reason::system;
    }
    return request == QuitRequest::command ? Reason::user : Reason::other;
}

platform::Task<void> AppDelegate::applicationShouldTerminate(QuitRequest request) {
    const Reason reason = quitReason(request);
    log(fmt::format("AppDelegate: quitting ({})", reason.raw()));
    if (AppModel* model = AppModel::shared()) {
        co_await model->quitting(reason);
    }
    log("AppDelegate: quit reported, ending");
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    if (!hasVisibleWindows) {
        if (AppModel* model = AppModel::shared()) {
            model->openMainWindow();
        }
    }
    return hasVisibleWindows;
}

}  // namespace dorediz::shell
