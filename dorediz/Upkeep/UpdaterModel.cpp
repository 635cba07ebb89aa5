/*
 * Runs two waits on one policy timer: a downloaded app update in `pending_`, and a newer camera
 * service waiting to replace the running one. Each tick goes through evaluate(), which may request
 * the camera swap, then installs the update, offers it through `ready` or reports why it is held.
 * The user's choices, later(), installNow() and swapCameraNow(), bypass the timer but share its
 * state. The camera wait, the required camera build and the last reported hold live in the
 * defaults, so they carry over a relaunch; declined versions last for this run.
 */
#include "dorediz/Upkeep/UpdaterModel.h"

#include <unistd.h>

#include <fmt/format.h>

#include "DoredizCore/Control/DoredizControlFolder.h"
#include "dorediz/Telemetry/InstalledCamera.h"
#include "dorediz/Telemetry/TelemetryEvent.h"
#include "dorediz/Telemetry/UpdateRelaunch.h"
#include "platform/system/BuildVersion.h"
#include "platform/system/Iso8601.h"
#include "platform/system/Log.h"

namespace dorediz::upkeep {

namespace events = ::dorediz::Telemetry;
using core::UpdatePolicy;

namespace {

std::string kindWord(UpdatePolicy::Kind kind) {
    return std::string(UpdatePolicy::rawValue(kind));
}

// Drops the fraction: 119 seconds count as 1 minute.
std::int64_t wholeMinutes(double seconds) {
    return static_cast<std::int64_t>(seconds / 60);
}

// The identity a running process is known by in "camera.usedCallApps": a Flatpak app id as it
// is, an executable by its name.
std::string usedAppIdentity(const std::string& identity) {
    if (identity.find('/') == std::string::npos) {
        return identity;
    }
    // "/opt/talk/bin/talk" becomes "talk", while "org.example.Talk" has no slash and was returned
    // whole above.
    return std::filesystem::path(identity).filename().string();
}

std::optional<platform::Clock::WallTime> storedDate(const nlohmann::json& record, const char* key) {
    const auto found = record.find(key);
    if (found == record.end() || !found->is_string()) {
        return std::nullopt;
    }
    return platform::parseInternetDateTime(found->get<std::string>());
}

}  // namespace

// `environment_` is initialised first because the clock, defaults and activity reader are taken
// from it. `defaults` is dereferenced here and must not be null.
UpdaterModel::UpdaterModel(Environment environment)
    : environment_(std::move(environment)),
      clock_(environment_.clock ? *environment_.clock : platform::Clock::system()),
      defaults_(*environment_.defaults),
      activity_(environment_.activity.empty() ? core::DoredizControlFolder::activityURL() : environment_.activity,
                core::ActivityReader::defaultStaleInterval) {
    if (environment_.appVersion.empty()) {
        environment_.appVersion = std::string(platform::projectVersion());
    }
    // Counts time out of front from launch until the first focus change.
    lastInFront_ = clock_.now();
    delegate_ = std::make_unique<UpdaterDelegate>(activity_.url(), clock_);
    SoftwareUpdater::Environment framework = environment_.framework;
    // The updater gets this model's clock and version unless it was given its own, so schedule and
    // policy run on the same time.
    if (!framework.clock) {
        framework.clock = &clock_;
    }
    if (framework.runningVersion.empty()) {
        framework.runningVersion = environment_.appVersion;
    }
    controller_ = std::make_unique<StandardUpdaterController>(std::move(framework), delegate_.get());
    // Must precede the check below: without a model the delegate turns a finished download away.
    delegate_->setModel(this);
    const bool packageManaged = !controller_->updater().updatesThemselves();
    // Stays true for a package-managed install, whose updater reports false, so that the menu
    // command can still show the note.
    canCheckForUpdates.set(packageManaged || controller_->updater().canCheckForUpdates());
    cancellables_.push_back(controller_->updater().canCheckForUpdates.subscribe(
        [this, packageManaged](const bool& can) { canCheckForUpdates.set(can || packageManaged); }));
    controller_->updater().checkForUpdatesInBackground();
}

std::optional<std::string> UpdaterModel::checkForUpdates() {
    if (!controller_->updater().updatesThemselves()) {
        return std::string(packageManagedNote);
    }
    controller_->checkForUpdates();
    return std::nullopt;
}

// The timer's callback and the subscription capture `this`, so both end here. The delegate
// outlives this body and has to forget the model first; the controller is declared after the
// delegate and so is destroyed before it.
UpdaterModel::~UpdaterModel() {
    policyTimer_.cancel();
    delegate_->modelGone();
    cancellables_.clear();
}

// Stamps both gaining and losing the focus; the second starts the `unseenFor` count, since
// moment() reports 0 while the app is in front.
void UpdaterModel::activeChanged() {
    lastInFront_ = clock_.now();
}

std::optional<std::string> UpdaterModel::installedCamera() const {
    return environment_.installedCamera ? environment_.installedCamera() : InstalledCamera::build();
}

bool UpdaterModel::cameraActive() const {
    return activity_.read(clock_.now()).active;
}

double UpdaterModel::secondsSince(platform::Clock::WallTime since) const {
    return std::chrono::duration<double>(clock_.now() - since).count();
}

// `waited` comes from the caller because the two waits differ in age. Callbacks that are not set
// count as not busy and not in front.
UpdatePolicy::Moment UpdaterModel::moment(double waited) const {
    UpdatePolicy::Moment moment;
    moment.cameraInUse = cameraActive();
    moment.callAppOpen = callAppOpen();
    moment.busy = isBusy && isBusy();
    const bool inFront = environment_.appActive && environment_.appActive();
    moment.unseenFor = inFront ? 0 : secondsSince(lastInFront_);
    moment.waited = waited;
    return moment;
}

// Reduces running processes to the form stored in the defaults, so that the two lists can be
// matched. Processes without an identity are skipped, and a missing or malformed stored list
// counts as no used apps.
bool UpdaterModel::callAppOpen() const {
    std::vector<UpdatePolicy::RunningApp> running;
    if (environment_.runningApps) {
        for (const model::RunningApp& app : environment_.runningApps->all()) {
            if (!app.bundleID.empty()) {
                running.push_back({usedAppIdentity(app.bundleID), app.regular});
            }
        }
    }
    std::set<std::string> used;
    if (const std::optional<nlohmann::json> stored = defaults_.getJson(usedCallAppsKey); stored && stored->is_array()) {
        for (const nlohmann::json& entry : *stored) {
            if (entry.is_string()) {
                used.insert(entry.get<std::string>());
            }
        }
    }
    return UpdatePolicy::callAppOpen(running, used);
}

// Compares the installed build with the one downloaded() stored for a required update, which still
// works after the relaunch into that update. If either is unknown the camera is not required.
bool UpdaterModel::cameraRequired() const {
    const std::optional<std::string> installed = installedCamera();
    const std::optional<std::string> required = defaults_.getString(requiredCameraKey);
    return installed && required && *installed == *required;
}

// Events raised before telemetry has started are dropped, not queued.
void UpdaterModel::send(const events::Event& event) {
    if (telemetry_ && telemetry_->started()) {
        telemetry_->send(event.name(), event.properties().plainJson());
    }
}

void UpdaterModel::downloaded(ReadyUpdate update) {
    // The updater announces the same download again at later checks. Keeping the first one
    // preserves its `since`; otherwise a check every 6 hours would keep resetting the wait and a
    // two-day offer would not come due.
    if (pending_ && pending_->version == update.version) {
        return;
    }
    pending_ = std::move(update);
    send(events::UpdateReady{pending_->version, kindWord(pending_->kind)});
    // Stored now because the camera swap may be decided by the next run, which no longer has this
    // update in memory.
    if (pending_->kind == UpdatePolicy::Kind::required && pending_->camera) {
        defaults_.set(requiredCameraKey, *pending_->camera);
    }
    startPolicyTimer();
}

// Evaluates at once, so a quiet moment is used without waiting a full interval. Arming comes first
// because evaluate() may install, and that cancels the timer.
void UpdaterModel::startPolicyTimer() {
    armPolicyTimer();
    evaluate();
}

void UpdaterModel::armPolicyTimer() {
    policyTimer_ = platform::MainTimer::after(
        std::chrono::duration_cast<platform::Clock::Duration>(environment_.policyInterval),
        [this] {
            // Re-armed before evaluating, so a cancel from within evaluate() holds; the other way
            // round the timer would start again after an install.
            armPolicyTimer();
            evaluate();
        },
        clock_);
}

void UpdaterModel::evaluate() {
    // 1. The camera swap.
    if (cameraWaiting() && !swapHow_) {
        const bool required = cameraRequired();
        if (UpdatePolicy::swapsCamera(moment(0), required)) {
            // Set before the call, since cameraSwapped() reads it and may run before swapCamera()
            // returns.
            swapHow_ = required ? "required" : "no_call_app";
            if (swapCamera) {
                swapCamera();
            }
        }
    }
    // 2. The app update.
    if (!pending_) {
        return;
    }
    const ReadyUpdate update = *pending_;
    const UpdatePolicy::Moment now = moment(secondsSince(update.since));
    const UpdatePolicy::Decision decision = UpdatePolicy::decide(update.kind, now);
    if (decision.install) {
        install(update, "quiet");
        return;
    }
    reportHold(update, now);
    // Declining stops the offer but not the quiet install above, which is decided first.
    if (decision.offer && !declined_.count(update.version)) {
        // Set again only for another version, so observers are not notified at each tick.
        if (!ready() || ready()->version != update.version) {
            ready.set(update);
        }
    } else if (ready()) {
        ready.set(std::nullopt);
    }
}

// Passes the last stored report to UpdateHold, which answers with a new record when this hold is
// to be reported and with none otherwise. Storing that record is what lets the next tick, or the
// next run, know about it.
void UpdaterModel::reportHold(const ReadyUpdate& update, const UpdatePolicy::Moment& moment) {
    const core::UpdateHold::Work work = holdWork ? holdWork() : core::UpdateHold::Work{};
    const std::optional<core::UpdateHold::Reason> reason = core::UpdateHold::reason(update.kind, moment, work);
    if (!reason) {
        return;
    }
    const std::optional<core::UpdateHold::Record> record =
        core::UpdateHold::Record::restore(defaults_.getJson(core::UpdateHold::Record::defaultsKey));
    const std::optional<core::UpdateHold::Record> next =
        core::UpdateHold::report(*reason, update.version, record, clock_.now());
    if (!next) {
        return;
    }
    defaults_.set(core::UpdateHold::Record::defaultsKey, next->stored());
    // The wait goes out in hours: 5400 seconds give 1.5.
    send(events::UpdateBlocked{update.version, kindWord(update.kind),
                               std::string(core::UpdateHold::rawValue(*reason)), secondsSince(update.since) / 3600});
}

void UpdaterModel::later() {
    if (!ready()) {
        return;
    }
    // Copied because clearing `ready` below would destroy the offer being read.
    const ReadyUpdate offered = *ready();
    send(events::UpdateChoice{"later", offered.version, wholeMinutes(secondsSince(offered.since))});
    declined_.insert(offered.version);
    ready.set(std::nullopt);
}

void UpdaterModel::installNow() {
    if (!ready()) {
        return;
    }
    // Refuses during camera use or a call but leaves the offer up, so the user can choose again.
    // Other work in `isBusy` does not stop an explicit choice.
    if (cameraActive() || (isCallActive && isCallActive())) {
        return;
    }
    const ReadyUpdate offered = *ready();
    send(events::UpdateChoice{"now", offered.version, wholeMinutes(secondsSince(offered.since))});
    install(offered, "now");
}

void UpdaterModel::swapCameraNow() {
    if (!cameraWaiting()) {
        return;
    }
    if (cameraActive() || (isCallActive && isCallActive())) {
        return;
    }
    // Replaces a reason left by evaluate(), so the swap is reported as the user's. An open call
    // app is not checked here, unlike in the timed swap.
    swapHow_ = "click";
    if (swapCamera) {
        swapCamera();
    }
}

void UpdaterModel::install(const ReadyUpdate& update, const std::string& how) {
    // Stops further ticks from starting a second install.
    policyTimer_.cancel();
    const bool window = environment_.mainWindowOpen && environment_.mainWindowOpen();
    nlohmann::json record = {{"how", how}, {"from", environment_.appVersion}, {"window", window}};
    if (environment_.frontmost) {
        if (const std::optional<std::int32_t> front = environment_.frontmost()) {
            record["frontmost"] = *front;
        }
    }
    // The record and the flag are written before the install action, which may end this process.
    defaults_.set(UpdateRelaunch::key, record);
    UpdateRelaunch::relaunching = true;
    if (update.install) {
        update.install();
    }
}

void UpdaterModel::cameraWaitingChanged(const std::optional<std::string>& previous) {
    // The value is the running build that is still waiting to be replaced; when it clears,
    // `previous` names the build that was swapped out.
    const std::optional<std::string>& now = cameraWaiting();
    if (now) {
        cameraHeld(*now);
    } else if (previous) {
        cameraSwapped(*previous);
    }
}

void UpdaterModel::cameraHeld(const std::string& running) {
    const std::string to = installedCamera().value_or("");
    platform::Clock::WallTime since = clock_.now();
    const std::optional<nlohmann::json> stored = defaults_.getJson(cameraWaitingKey);
    // The same target build keeps its first date, so the wait spans relaunches: stored at 10:00
    // and seen again at 10:45, it is reported as 45 minutes. A new target or an unusable date
    // starts over from now.
    const bool same = stored && stored->is_object() && stored->value("to", nlohmann::json()) == to &&
                      storedDate(*stored, "since");
    if (same) {
        since = *storedDate(*stored, "since");
    } else {
        defaults_.set(cameraWaitingKey, nlohmann::json{{"to", to}, {"from", running},
                                                      {"since", platform::formatInternetDateTime(since)}});
    }
    send(events::CameraUpdateHeld{running, to, wholeMinutes(secondsSince(since))});
    startPolicyTimer();
}

void UpdaterModel::cameraSwapped(const std::string& old) {
    platform::Clock::WallTime since = clock_.now();
    if (const std::optional<nlohmann::json> stored = defaults_.getJson(cameraWaitingKey); stored && stored->is_object()) {
        // Read before the record is removed; without a usable date the wait is reported as 0
        // minutes.
        since = storedDate(*stored, "since").value_or(since);
    }
    defaults_.remove(cameraWaitingKey);
    // "other" means neither the timer nor a click in this run asked for the swap.
    send(events::CameraUpdateInstalled{old, installedCamera().value_or(""), swapHow_.value_or("other"),
                                       wholeMinutes(secondsSince(since))});
    swapHow_.reset();
    // A pending app update still needs the shared timer.
    if (!pending_) {
        policyTimer_.cancel();
    }
}

// Covers a swap that completed between runs: an earlier run left a waiting record, yet nothing
// waits now. Removing the record makes the "launch" event go out once; while a camera still waits,
// the record stays for cameraHeld() and cameraSwapped().
void UpdaterModel::cameraWentIn() {
    if (cameraWaiting()) {
        return;
    }
    const std::optional<nlohmann::json> stored = defaults_.getJson(cameraWaitingKey);
    if (!stored || !stored->is_object()) {
        return;
    }
    defaults_.remove(cameraWaitingKey);
    const auto from = stored->find("from");
    const platform::Clock::WallTime since = storedDate(*stored, "since").value_or(clock_.now());
    send(events::CameraUpdateInstalled{from != stored->end() && from->is_string() ? from->get<std::string>() : "",
                                       installedCamera().value_or(""), "launch", wholeMinutes(secondsSince(since))});
}

}  // namespace dorediz::upkeep
