/*
 * Decides whether the app counts as busy from two signals, the camera's activity document and the
 * model's call callback, and answers the updater accordingly. A verified download becomes a
 * ReadyUpdate that carries the updater's own install action to the model. A postponed relaunch
 * keeps polling the same two signals and resumes once both are quiet. The model is set after
 * construction and may be withdrawn, so answers that need it also handle its absence.
 */
#include "dorediz/Upkeep/UpdaterDelegate.h"

#include "dorediz/Telemetry/UpdateRelaunch.h"
#include "dorediz/Upkeep/UpdaterModel.h"

namespace dorediz::upkeep {

UpdaterDelegate::UpdaterDelegate(std::filesystem::path activity, platform::Clock& clock)
    : activityReader_(std::move(activity), core::ActivityReader::defaultStaleInterval), clock_(clock) {}

bool UpdaterDelegate::cameraActive() const {
    return activityReader_.read(clock_.now()).active;
}

bool UpdaterDelegate::isCallInProgress() const {
    return model_ && model_->isCallActive && model_->isCallActive();
}

std::optional<UpdateError> UpdaterDelegate::mayPerformCheck(UpdateCheck check) {
    // A check the user asked for goes ahead even during a call.
    if (check == UpdateCheck::scheduledBackground && (cameraActive() || isCallInProgress())) {
        return UpdateError{errorDomain, 1, "Postponing the scheduled update check: a call is in progress."};
    }
    return std::nullopt;
}

bool UpdaterDelegate::willInstallOnQuit(const UpdateItem& item, std::function<void()> installNow) {
    // Without a model nobody would keep `installNow`, so the install is left to the app's quit.
    if (!model_) {
        return false;
    }
    std::optional<std::string> camera;
    if (const auto found = item.properties.find("dorediz:camera");
        found != item.properties.end() && found->is_string()) {
        camera = found->get<std::string>();
    }
    const std::optional<std::string> installed = model_->installedCamera();
    ReadyUpdate update;
    update.version = item.displayVersion;
    update.kind = core::UpdatePolicy::kind(camera, installed, item.critical);
    // Asked again without the critical flag, so this depends on the two camera builds alone.
    update.replacesCamera = core::UpdatePolicy::kind(camera, installed, false) == core::UpdatePolicy::Kind::camera;
    update.camera = camera;
    update.since = clock_.now();
    update.install = std::move(installNow);
    model_->downloaded(std::move(update));
    return true;
}

void UpdaterDelegate::willInstall(const UpdateItem&) {
    UpdateRelaunch::recordQuitUnlessRecorded();
}

bool UpdaterDelegate::shouldPostponeRelaunch(const UpdateItem&, std::function<void()> resume) {
    if (!cameraActive() && !isCallInProgress()) {
        UpdateRelaunch::relaunching = true;
        return false;
    }
    armPostponeTimer(std::move(resume));
    return true;
}

void UpdaterDelegate::armPostponeTimer(std::function<void()> resume) {
    // Re-armed after each tick: a repeating timer that the delegate's end cancels.
    postponeTimer_ = platform::MainTimer::after(
        postponeTick,
        [this, resume = std::move(resume)]() mutable {
            // With a 30 s tick, a call ending 5 s after one is noticed about 25 s later.
            if (!cameraActive() && !isCallInProgress()) {
                UpdateRelaunch::relaunching = true;
                std::function<void()> run = std::move(resume);
                run();
                return;
            }
            armPostponeTimer(std::move(resume));
        },
        clock_);
}

}  // namespace dorediz::upkeep
