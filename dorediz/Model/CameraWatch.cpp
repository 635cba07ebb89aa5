// The camera watchdogs: the launch watch with its kick episodes and camera swaps, the freeze
// watch with its restarts, and the restart note.

#include <cmath>
#include <fstream>

#include "dorediz/Model/ActivityHooks.h"

namespace dorediz::model {

namespace {

using LaunchAction = core::ExtensionLaunchWatch::Action;
using FreezeAction = core::CameraFreezeWatch::Action;

}  // namespace

// --- Launch watch.

void ActivityHooks::watchExtensionLaunch(AppModel& model, const core::ActivityState& state) {
    ActivityFields& loop = model.loop_;
    ExtensionManager& manager = model.extensionManager();
    // 1-3.
    const std::optional<core::ExtensionPresence>& presence = state.presence;
    const bool gone = presence && processGone(model, *presence);
    const bool alive = presence && !gone;
    // 4, 5.
    std::optional<std::string> expected = manager.activeVersion();
    if (!expected) {
        expected = manager.embeddedVersion();
    }
    std::optional<core::ExtensionPresence> livePresence;
    if (alive && core::ExtensionLaunchWatch::build(presence->version, expected)) {
        livePresence = presence;
    }
    // 6.
    noteCameraRestart(model, state, livePresence);
    watchCameraFreeze(model, state, alive);
    // 7.
    const bool active = manager.health() == ExtensionHealth::active;
    const LaunchAction action =
        loop.launchWatch.tick(active, expected, presence, gone, state.active, watchNow(model));
    switch (action.kind) {
        case LaunchAction::Kind::kick: {
            const int attempt = action.kicks;
            if (attempt == 1 || !loop.kickEpisode) {
                loop.kickEpisode = KickEpisode{presence ? presence->version : std::nullopt, alive,
                                               std::nullopt, 0};
            }
            cameraUpdate(model, fmt::format("Dorediz Camera is active but not running (found {}, alive {}, "
                                            "expected {}); kick {}",
                                            presence && presence->version ? *presence->version : "none",
                                            alive, expected.value_or("?"), attempt));
            const platform::Lifetime::Guard guard = model.lifetime_.guard();
            AppModel* self = &model;
            std::function<void(const std::string&)> log = loop.parts.cameraUpdateLog;
            loop.parts.cameraRepair->kick([guard, self, attempt, log](CameraHelper::Outcome outcome) {
                const std::string line = fmt::format("kick {}: {}", attempt, outcome.label());
                if (!guard) {
                    if (log) {
                        log(line);
                    }
                    return;
                }
                cameraUpdate(*self, line);
                if (self->loop_.kickEpisode) {
                    self->loop_.kickEpisode->lastKick = outcome.label();
                    if (!outcome.isDone()) {
                        ++self->loop_.kickEpisode->helperFailures;
                    }
                }
            });
            break;
        }
        case LaunchAction::Kind::recovered:
            reportKickEpisode(model, true, action.kicks, action.seconds, presence, alive);
            break;
        case LaunchAction::Kind::gaveUp:
            reportKickEpisode(model, false, action.kicks, std::nullopt, presence, alive);
            break;
        case LaunchAction::Kind::none:
            break;
    }
    // 8. A settlement with no swap awaiting its report is dropped.
    if (std::optional<core::ExtensionLaunchWatch::SwapSettlement> settled =
            loop.launchWatch.takeSwapSettlement()) {
        if (loop.pendingSwap) {
            const CameraSwapReport report = *loop.pendingSwap;
            loop.pendingSwap.reset();
            reportCameraSwap(model, report,
                             std::string(core::ExtensionLaunchWatch::SwapSettlement::rawValue(settled->result)),
                             settled->kicks, settled->seconds, std::nullopt);
        }
    }
    // 9. The counters outlive the app, for the build we ship.
    const std::optional<core::ExtensionLaunchWatch::Record> record =
        loop.launchWatch.record(loop.parts.installedCameraBuild);
    if (record != loop.savedLaunchWatchRecord) {
        loop.savedLaunchWatchRecord = record;
        core::ExtensionLaunchWatch::Record::store(model.defaults_, record);
    }
    // 10.
    const bool needsRestart = loop.launchWatch.hasGivenUp() && manager.health() == ExtensionHealth::active;
    if (model.cameraNeedsRestart() != needsRestart) {
        model.cameraNeedsRestart.set(needsRestart);
    }
}

void ActivityHooks::reportKickEpisode(AppModel& model, bool recovered, int kicks,
                                      std::optional<int> seconds,
                                      const std::optional<core::ExtensionPresence>& presence,
                                      bool alive) {
    ActivityFields& loop = model.loop_;
    KickEpisode episode = loop.kickEpisode.value_or(
        KickEpisode{presence ? presence->version : std::nullopt, alive, std::nullopt, 0});
    loop.kickEpisode.reset();
    using Outcome = events::ExtensionNotRunningOutcome;
    events::ExtensionNotRunning report;
    report.outcome = recovered ? Outcome::recovered : Outcome::gaveUp;
    report.attempts = kicks;
    if (seconds) {
        report.seconds = *seconds;
    }
    report.foundVersion = episode.foundVersion;
    report.foundAlive = episode.foundAlive;
    report.result = episode.lastKick;
    report.helperFailures = episode.helperFailures;
    report.afterSwap = loop.pendingSwap.has_value();
    report.secondsSinceLaunch = secondsSinceLaunch(model);
    report.macModel = machineLoad(model).model;
    sendCameraEvent(model, report);
}

void AppModel::cameraSwapped(const CameraSwapReport& report, const std::optional<std::string>& error) {
    if (error) {
        ActivityHooks::reportCameraSwap(*this, report, "request_failed", 0, std::nullopt, error);
        return;
    }
    if (loop_.pendingSwap) {
        const CameraSwapReport earlier = *loop_.pendingSwap;
        loop_.pendingSwap.reset();
        ActivityHooks::reportCameraSwap(*this, earlier, "superseded", 0, std::nullopt, std::nullopt);
    }
    loop_.pendingSwap = report;
    loop_.launchWatch.swapStarted(ActivityHooks::watchNow(*this), report.oldPid);
}

void ActivityHooks::reportCameraSwap(AppModel& model, const CameraSwapReport& report,
                                     const std::string& result, int kicks,
                                     std::optional<double> seconds,
                                     const std::optional<std::string>& error) {
    sendCameraEvent(model, events::CameraSwap{report, result, kicks, seconds, error, machineLoad(model).model});
}

// --- Freeze watch and restart note.

void ActivityHooks::watchCameraFreeze(AppModel& model, const core::ActivityState& state, bool alive) {
    ActivityFields& loop = model.loop_;
    bool frozen = state.stale && alive && !loop.extensionAccessCheckRunning && !loop.pendingSwap;
    if (frozen) {
        // A full disk stops the service's writes; restarting it would not help.
        const std::optional<std::int64_t> freeDisk = machineLoad(model).freeDiskGB;
        frozen = !freeDisk || *freeDisk > 0;
    }
    const bool answering = alive && !state.stale;
    const FreezeAction action = loop.freezeWatch.tick(frozen, answering, watchNow(model));
    switch (action.kind) {
        case FreezeAction::Kind::restart: {
            const int attempt = action.restarts;
            if (!loop.freezeEpisode) {
                loop.freezeEpisode = FreezeEpisode{model.callTracker_.consumer(), machineLoad(model),
                                                   std::nullopt, std::nullopt};
            }
            cameraUpdate(model, fmt::format("Dorediz Camera frozen for {} s (pid {}); restart {}", action.seconds,
                                            state.presence ? state.presence->pid : -1, attempt));
            if (!loop.diagnosticsUploadedForFreeze && model.account().kind == AccountState::Kind::signedIn) {
                loop.diagnosticsUploadedForFreeze = true;
                model.sendDiagnostics("camera_frozen");
            }
            const platform::Lifetime::Guard guard = model.lifetime_.guard();
            AppModel* self = &model;
            std::function<void(const std::string&)> log = loop.parts.cameraUpdateLog;
            loop.parts.cameraRepair->restart(
                [guard, self, attempt, log](CameraHelper::Outcome handoff, CameraHelper::Outcome kick) {
                    const std::string line =
                        fmt::format("restart {}: hand-off {}, kick {}", attempt, handoff.label(), kick.label());
                    if (!guard) {
                        if (log) {
                            log(line);
                        }
                        return;
                    }
                    cameraUpdate(*self, line);
                    if (self->loop_.freezeEpisode) {
                        self->loop_.freezeEpisode->handoff = handoff.label();
                        self->loop_.freezeEpisode->kick = kick.label();
                    }
                });
            break;
        }
        case FreezeAction::Kind::recovered:
            reportFreezeEpisode(model, true, action.restarts, action.seconds);
            break;
        case FreezeAction::Kind::gaveUp:
            reportFreezeEpisode(model, false, action.restarts, action.seconds);
            break;
        case FreezeAction::Kind::none:
            break;
    }
}

void ActivityHooks::reportFreezeEpisode(AppModel& model, bool recovered, int restarts, int seconds) {
    ActivityFields& loop = model.loop_;
    FreezeEpisode episode =
        loop.freezeEpisode.value_or(FreezeEpisode{std::nullopt, machineLoad(model), std::nullopt, std::nullopt});
    loop.freezeEpisode.reset();
    using Outcome = events::ExtensionNotRunningOutcome;
    sendCameraEvent(model, events::CameraFrozen{recovered ? Outcome::recovered : Outcome::gaveUp, restarts, seconds,
                                                episode.handoff, episode.kick, episode.consumer,
                                                episode.load});
}

void ActivityHooks::noteCameraRestart(AppModel& model, const core::ActivityState& state,
                                      const std::optional<core::ExtensionPresence>& presence) {
    ActivityFields& loop = model.loop_;
    if (!presence) {
        (void)loop.restartWatch.tick(std::nullopt, false);
        return;
    }
    model.extensionManager().cameraProcessStarted(presence->launchedAt);
    const std::optional<core::CameraRestartWatch::Restart> restart =
        loop.restartWatch.tick(presence, state.active);
    if (!restart || loop.pendingSwap) {
        return;
    }
    sendCameraEvent(model, events::CameraRestarted{presence->version,
                                                   static_cast<std::int64_t>(restart->previousUptime),
                                                   restart->wasStreaming,
                                                   loop.kickEpisode.has_value() || loop.freezeWatch.restarts() > 0,
                                                   secondsSinceLaunch(model), machineLoad(model).model});
}

}  // namespace dorediz::model
