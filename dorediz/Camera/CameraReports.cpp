// Who holds the virtual camera, the camera-use, overlay and health reports, the preview gate,
// the main window's visibility switch and the reason word of sign-in failures.

#include <algorithm>
#include <cctype>
#include <future>
#include <set>
#include <system_error>

#include "DoredizAgent/Calls/NameTagCue.h"
#include "DoredizAgent/Text/JSONValue.h"
#include "DoredizAgent/Transport/HTTP.h"
#include "DoredizCore/Calls/ConsumerMap.h"
#include "dorediz/Camera/ConsumerNames.h"
#include "dorediz/Camera/UsedCallApps.h"
#include "dorediz/Account/AccountError.h"
#include "dorediz/Model/ActivityHooks.h"
#include "platform/runtime/CancelToken.h"
#include "platform/runtime/Task.h"
#include "platform/video/SyntheticCamera.h"

namespace dorediz::model {

namespace {

using Holder = core::CallTracker::CameraHolder;

events::ConsumerKind consumerKind(Holder holder) {
    switch (holder) {
        case Holder::callApp: return events::ConsumerKind::call;
        case Holder::nobody: return events::ConsumerKind::recorder;
        case Holder::unknownApp: break;
    }
    return events::ConsumerKind::unknown;
}

bool hasScriptTag(const std::string& html) {
    static constexpr std::string_view tag = "<script";
    const auto found = std::search(html.begin(), html.end(), tag.begin(), tag.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
    return found != html.end();
}

}  // namespace

std::optional<std::string> ActivityHooks::bundleID(const AppModel& model, const core::ActivityClient& client) {
    return camera::ConsumerNames::bundleID(client, model.runningApps_);
}

core::CallTracker::CameraHolder AppModel::cameraHolder(const core::ActivityState& state) const {
    if (!state.active) {
        return Holder::nobody;
    }
    if (state.clients.empty()) {
        return Holder::unknownApp;
    }
    bool unknown = false;
    for (const core::ActivityClient& client : state.clients) {
        const std::optional<std::string> id = ActivityHooks::bundleID(*this, client);
        const core::ConsumerMap::Kind kind =
            id ? core::ConsumerMap::kind(*id) : core::ConsumerMap::Kind::unknown;
        if (kind == core::ConsumerMap::Kind::callApp) {
            return Holder::callApp;
        }
        unknown = unknown || kind == core::ConsumerMap::Kind::unknown;
    }
    return unknown ? Holder::unknownApp : Holder::nobody;
}

std::optional<std::string> ActivityHooks::canonicalConsumer(const AppModel& model,
                                                            const core::ActivityState& state,
                                                            const std::optional<std::string>& keeping) {
    return camera::ConsumerNames::canonicalConsumer(state, keeping, model.runningApps_);
}

void ActivityHooks::noteUsedCallApps(AppModel& model, const std::vector<core::ActivityClient>& clients) {
    camera::UsedCallApps::note(model.defaults_, clients, model.runningApps_);
}

void ActivityHooks::seedUsedCallApps(AppModel& model, const std::vector<CallApp>& apps) {
    camera::UsedCallApps::seedOnce(model.defaults_, apps);
}

void ActivityHooks::reportCameraUse(AppModel& model, const core::ActivityState& state) {
    ActivityFields& loop = model.loop_;
    if (!state.active) {
        loop.cameraUsedReported = false;
        return;
    }
    if (loop.cameraUsedReported) {
        return;
    }
    const std::set<std::string> onCamera = model.agent().onCamera();
    int visible = 0;
    for (const AgentCue& cue : model.agent().cues()) {
        if (onCamera.count(cue.id) && cue.id != agent::NameTagCue::id) {
            ++visible;
        }
    }
    if (visible == 0) {
        return;
    }
    loop.cameraUsedReported = true;
    const Holder holder = model.cameraHolder(state);
    std::optional<std::string> appName;
    if (holder == Holder::unknownApp) {
        for (const core::ActivityClient& client : state.clients) {
            const std::optional<std::string> id = bundleID(model, client);
            if (id && core::ConsumerMap::entry(*id)) {
                continue;
            }
            if (std::optional<std::string> name = camera::ConsumerNames::unmappedAppName(client, model.runningApps_)) {
                appName = std::move(name);
                break;
            }
            if (id) {
                appName = core::ConsumerMap::cleanedLeaf(*id);
                break;
            }
        }
    }
    const std::optional<std::string> bundle =
        state.clients.empty() ? std::nullopt : bundleID(model, state.clients.front());
    const bool first = !model.defaults_.getBool("telemetry.firstCameraUse").value_or(false);
    if (first) {
        model.defaults_.set("telemetry.firstCameraUse", true);
    }
    model.send(events::CameraUsed{consumerKind(holder), bundle, visible, first, appName});
}

void ActivityHooks::reportOverlayOnCamera(AppModel& model, const core::ActivityState& state) {
    ActivityFields& loop = model.loop_;
    if (!state.active || !model.config().overlayEnabled) {
        loop.overlayOnCameraReported = false;
        loop.overlayWatch = core::OverlayWatch{};
        return;
    }
    const std::set<std::string> onCamera = model.agent().onCamera();
    std::vector<std::string> shown;
    for (const AgentCue& cue : model.agent().cues()) {
        if (onCamera.count(cue.id)) {
            shown.push_back(cue.id);
        }
    }
    if (shown.empty() || !state.streamStatus || *state.streamStatus != core::StreamStatus::live) {
        loop.overlayWatch.pause();
        return;
    }
    const platform::Clock::WallTime now = model.clock_.now();
    const bool reportedVisible = state.overlay && state.overlay->visible;
    const core::OverlayLiveProbe::Reading reading = loop.overlayProbe->read(now);
    const std::optional<core::OverlayWatch::Finding> finding =
        loop.overlayWatch.observe(now, reportedVisible, reading == core::OverlayLiveProbe::Reading::visible);
    const events::ConsumerKind kind = consumerKind(model.cameraHolder(state));
    const std::optional<std::string> bundle =
        state.clients.empty() ? std::nullopt : bundleID(model, state.clients.front());
    if (reportedVisible && !loop.overlayOnCameraReported) {
        loop.overlayOnCameraReported = true;
        const bool nameTagOnly = std::all_of(shown.begin(), shown.end(),
                                             [](const std::string& id) { return id == agent::NameTagCue::id; });
        model.send(events::OverlayOnCamera{kind, bundle, nameTagOnly, loop.overlayWatch.secondsReportable(now)});
        model.feedback().greetOnce();
    }
    if (!finding) {
        return;
    }
    std::string hostState;
    if (model.cuesStopped()) {
        hostState = "stopped:" + model.cuesStopped()->attribution;
    } else {
        hostState = reading == core::OverlayLiveProbe::Reading::transparent ? "transparent" : "no_frames";
    }
    int scripted = 0;
    for (const std::string& id : shown) {
        if (std::optional<std::string> html = model.agent().cueHTML(id); html && hasScriptTag(*html)) {
            ++scripted;
        }
    }
    const auto visible = static_cast<std::int64_t>(shown.size());
    if (finding->kind == core::OverlayWatch::Finding::Kind::missing) {
        model.send(events::OverlayMissingOnCamera{kind, bundle, visible, hostState, scripted});
    } else {
        model.send(events::OverlayLostOnCamera{kind, bundle, visible, hostState, finding->secondsVisible, scripted});
    }
}

void ActivityHooks::reportExtensionHealth(AppModel& model, const core::ActivityState& state) {
    ActivityFields& loop = model.loop_;
    std::optional<std::string> reason;
    if (state.stale && !loop.extensionAccessCheckRunning) {
        reason = "heartbeat_stale";
    } else if (state.active && state.streamStatus && *state.streamStatus != core::StreamStatus::live &&
               *state.streamStatus != core::StreamStatus::starting && !loop.extensionAccessCheckRunning &&
               model.onboarding().stage() != OnboardingStage::setup) {
        reason = state.streamStatus;
    }
    if (!reason) {
        loop.extensionUnhealthyReason.reset();
        return;
    }
    if (reason == loop.extensionUnhealthyReason) {
        return;
    }
    loop.extensionUnhealthyReason = reason;
    std::optional<bool> alive;
    if (*reason == "heartbeat_stale" && state.presence) {
        alive = !processGone(model, *state.presence);
    }
    model.send(events::ExtensionUnhealthy{*reason, alive, machineLoad(model)});
}

std::optional<PreviewPauseReason> AppModel::previewGate(bool ignoringVcam) const {
    const bool onboardingDone = services_.onboarding->stage() == OnboardingStage::done;
    if (loop_.extensionAccessCheckRunning) {
        return PreviewPauseReason::extensionAccessCheck;
    }
    if (!ignoringVcam && activity().active) {
        return PreviewPauseReason::vcamActive;
    }
    // While onboarding runs, a preview switched off is no reason by itself.
    if (!previewEnabled_ && onboardingDone) {
        return PreviewPauseReason::userOff;
    }
    if (!windowVisible_ || loop_.previewYielded) {
        return PreviewPauseReason::windowHidden;
    }
    // Signed out or still restoring, the window holds the sign-in screen or the splash: no
    // surface paints a camera picture, during the tour or after it.
    if (account().kind != AccountState::Kind::signedIn) {
        return PreviewPauseReason::offStudio;
    }
    const bool onStudio = page() == AppPage::studio ||
                          (page() == AppPage::settings && settingsPane() == SettingsPane::camera);
    if (!onStudio && onboardingDone) {
        const bool homeExcepted = page() == AppPage::home &&
                                  (services_.onboarding->backgroundOpen() || loop_.showingCallPreparation);
        if (!homeExcepted) {
            return PreviewPauseReason::offStudio;
        }
    }
    const std::optional<CameraInfo> camera = selectedCamera();
    if (!camera) {
        return PreviewPauseReason::noCamera;
    }
    // A camera made of code needs nobody's consent; the preview engine does not ask for one.
    if (!platform::SyntheticCamera::isSpec(camera->id()) &&
        loop_.parts.cameraAuthorization() == core::CameraAccessResponder::Authorization::notDetermined) {
        return PreviewPauseReason::awaitingCameraAccess;
    }
    return std::nullopt;
}

void AppModel::pausePreview(PreviewPauseReason reason) {
    if (previewPauseReason() != reason) {
        previewPauseReason.set(reason);
    }
    if (previewCameraID_) {
        previewCameraID_.reset();
        preview().pause(reason);
    }
}

void AppModel::setWindowVisible(bool visible) {
    if (visible == windowVisible_) {
        return;
    }
    windowVisible_ = visible;
    // A window opened while the virtual camera is in use opens on the studio.
    if (visible && activity().active && page() == AppPage::home && !lastRunEndedUncleanly()) {
        setPage(AppPage::studio);
    }
    reconcilePreview(/*forceRestart=*/visible);
    if (loop_.parts.widgetControl) {
        loop_.parts.widgetControl->reconcileClickerKeys();
    }
}

std::string AppModel::reasonLabel(const std::exception& error) {
    if (const auto* account = dynamic_cast<const account::AccountError*>(&error)) {
        using Kind = account::AccountError::Kind;
        switch (account->kind()) {
            case Kind::unexpectedResponse: return "unexpected_response";
            case Kind::httpStatus: return "http_" + std::to_string(account->status());
            case Kind::credentialsRejected: return "rejected_" + std::to_string(account->status());
            case Kind::invalidAuthState: return "invalid_state";
            case Kind::notSignedIn: return "not_signed_in";
        }
    }
    if (const auto* network = dynamic_cast<const agent::NetworkError*>(&error)) {
        return "network_" + std::to_string(network->code());
    }
    if (dynamic_cast<const agent::JSONParseError*>(&error)) {
        return "json_0";
    }
    // Our error domains: the error category of a system error, then our own kinds.
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        return std::string(system->code().category().name()) + "_" + std::to_string(system->code().value());
    }
    if (const auto* json = dynamic_cast<const nlohmann::json::exception*>(&error)) {
        return "json_" + std::to_string(json->id);
    }
    if (dynamic_cast<const platform::CancelledError*>(&error)) {
        return "cancelled_0";
    }
    if (dynamic_cast<const platform::TimeoutError*>(&error)) {
        return "timeout_0";
    }
    return "error_0";
}

}  // namespace dorediz::model
