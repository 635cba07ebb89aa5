#include "dorediz/Model/AppPresence.h"

#include <cmath>

#include "dorediz/Model/AppModel.h"
#include "dorediz/Model/LogindWake.h"
#include "dorediz/Model/PermissionRead.h"

namespace dorediz::model {

AppPresence::AppPresence(AppModel& app, const MicrophoneAccess* microphone, core::DayCalendar calendar)
    : app_(app), microphone_(microphone), calendar_(calendar) {}

AppPresence::~AppPresence() {
    lifetime_.end();
}

core::PermissionSnapshot AppPresence::current() const {
    return core::PermissionSnapshot(
        PermissionRead::values(app_.extensionManager().health(), app_.activity().cameraAccess, microphone_),
        app_.telemetry().appVersion());
}

void AppPresence::start(LogindWake* wake) {
    if (started_) {
        return;
    }
    started_ = true;
    platform::Lifetime::Guard guard = lifetime_.guard();
    probeWatch_ = app_.extensionManager().health.subscribe(
        [this, guard](const ExtensionHealth& health) {
            if (guard && !launchRead_ &&
                PermissionRead::cameraInstalledWord(health) != core::PermissionSnapshot::unknown) {
                readAtLaunch();
            }
        },
        {.dropDuplicates = false, .nextTurn = true});
    probeDeadline_ = platform::MainTimer::after(
        probeDeadline,
        [this, guard] {
            if (guard) {
                readAtLaunch();
            }
        },
        app_.clock());
    armTimer();
    if (wake) {
        wake->addListener([this, guard] {
            if (guard) {
                woke();
            }
        });
    }
}

void AppPresence::armTimer() {
    platform::Lifetime::Guard guard = lifetime_.guard();
    timer_ = platform::MainTimer::after(
        dayCheckInterval,
        [this, guard] {
            if (guard) {
                armTimer();
                checkDay();
            }
        },
        app_.clock());
}

void AppPresence::readAtLaunch() {
    if (launchRead_) {
        return;
    }
    launchRead_ = true;
    // Not reset here: this may run inside the watch's own delivery; the flag stops it.
    platform::MainThread::post([guard = lifetime_.guard(), this] {
        if (guard) {
            probeWatch_.reset();
        }
    });
    probeDeadline_.cancel();

    core::PermissionSnapshot now = current();
    platform::Defaults& defaults = app_.defaults();
    const std::optional<core::PermissionSnapshot> stored =
        core::PermissionSnapshot::restore(defaults.getJson(core::PermissionSnapshot::defaultsKey));
    if (stored) {
        const bool afterUpdate = now.afterUpdate(*stored);
        for (const core::PermissionSnapshot::Change& change : now.changes(*stored)) {
            app_.sendEvent(events::PermissionChanged{change, afterUpdate, stored->version});
        }
        for (auto& [kind, word] : now.values) {
            auto was = stored->values.find(kind);
            if (word == core::PermissionSnapshot::unknown && was != stored->values.end()) {
                word = was->second;
            }
        }
    }
    defaults.set(core::PermissionSnapshot::defaultsKey, now.stored());
    checkDay(now);
}

void AppPresence::checkDay(const std::optional<core::PermissionSnapshot>& snapshot) {
    if (!launchRead_) {
        return;
    }
    platform::Clock& clock = app_.clock();
    const platform::Clock::WallTime now = clock.now();
    const std::string today = core::PresenceDay::key(now, calendar_);
    platform::Defaults& defaults = app_.defaults();
    const std::optional<std::string> last = defaults.getString(core::PresenceDay::lastActiveDayKey);
    // Keys are "YYYY-MM-DD": later days sort later.
    if (last && *last >= today) {
        return;
    }
    defaults.set(core::PresenceDay::lastActiveDayKey, today);

    Telemetry& telemetry = app_.telemetry();
    const std::optional<platform::Clock::WallTime> first = telemetry.firstLaunchAt();
    const int days = first ? core::PresenceDay::daysSince(*first, now, calendar_) : 0;
    const std::optional<platform::Clock::WallTime> launched = telemetry.launchedAt();
    const double hours =
        launched ? std::chrono::duration<double>(now - *launched).count() / 3600.0 : 0.0;
    app_.sendEvent(events::AppActive{days, hours, app_.mainWindow() && app_.windowVisible(),
                                     app_.onboarding().tourDone(), snapshot ? *snapshot : current()});
}

}  // namespace dorediz::model
