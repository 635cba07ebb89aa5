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
#include "dorediz/Account/AccountError.h"
#include "dorediz/Model/ActivityHooks.h"
#include "platform/runtime/CancelToken.h"
#include "platform/runtime/Task.h"

namespace dorediz::model {

namespace {

using Holder = core::CallTracker::CameraHolder;

// A cap on the stored list, checked before each insert: with 31 ids stored and two new ones coming
// in, the first is added and the second dropped. Ids already stored are not evicted to make room.
constexpr std::size_t maxUsedCallApps = 32;

// Both callers ask while the camera is active, so nobody here does not mean an idle camera:
// cameraHolder() also gives it when all clients are known and none is a call app, which is
// reported as a recorder. unknownApp leaves the switch for the shared return.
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
    // The page's characters are lowered one by one while the tag is taken as it is, so the tag
    // must stay lower case; "<SCRIPT src" matches. The cast matters because std::tolower is
    // undefined for negative char values.
    const auto found = std::search(html.begin(), html.end(), tag.begin(), tag.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
    return found != html.end();
}

// The executable behind a pid, which the consumer table accepts as an identity.
std::optional<std::string> executableOf(std::int32_t pid) {
    std::error_code error;
    const std::filesystem::path exe =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    // Reading the link fails when the process has exited or belongs to a user whose processes we
    // may not inspect. The error_code overload turns that into "no identity" instead of an
    // exception.
    if (error || exe.empty()) {
        return std::nullopt;
    }
    return exe.string();
}

}  // namespace

// Finds a client's identity from the strongest source down: its signing id, then the running-apps
// table, then the executable path. An empty or "unknown" signing id counts as missing. The path is
// tried just when the model has no running-apps table; with a table, a pid it does not list stays
// without identity.
std::optional<std::string> ActivityHooks::bundleID(const AppModel& model, const core::ActivityClient& client) {
    if (client.signingID && !client.signingID->empty() && *client.signingID != "unknown") {
        return client.signingID;
    }
    if (client.pid <= 0) {
        return std::nullopt;
    }
    if (model.runningApps_) {
        if (std::optional<RunningApp> app = model.runningApps_->app(client.pid); app && !app->bundleID.empty()) {
            return app->bundleID;
        }
        return std::nullopt;
    }
    return executableOf(client.pid);
}

// Sums up all clients in one word, with a call app outranking an unknown one and an unknown one
// outranking known others. Clients that are a recorder, an unidentified process and a call app
// give callApp; without the call app they give unknownApp. An active camera with no clients listed
// is unknownApp too, since somebody holds it.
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
        // Remembered rather than returned, because a call app may still follow in the list.
        unknown = unknown || kind == core::ConsumerMap::Kind::unknown;
    }
    return unknown ? Holder::unknownApp : Holder::nobody;
}

// Picks one client to stand for the whole use: the one kept so far, else the first call app, else
// the first client that has an identity. None comes back when the camera is idle or no client can
// be identified.
std::optional<std::string> ActivityHooks::canonicalConsumer(const AppModel& model,
                                                            const core::ActivityState& state,
                                                            const std::optional<std::string>& keeping) {
    if (!state.active) {
        return std::nullopt;
    }
    std::vector<std::string> ids;
    for (const core::ActivityClient& client : state.clients) {
        const std::optional<std::string> id = bundleID(model, client);
        if (!id) {
            continue;
        }
        // Ids are brought to the table's known form before any comparison, so `keeping` must be a
        // value this method returned earlier; a raw client id might not be found again.
        ids.push_back(core::ConsumerMap::knownID(*id).value_or(*id));
    }
    // The consumer kept so far stays while it still streams, so a second client never flips it.
    if (keeping && std::find(ids.begin(), ids.end(), *keeping) != ids.end()) {
        return keeping;
    }
    for (const std::string& id : ids) {
        if (core::ConsumerMap::kind(id) == core::ConsumerMap::Kind::callApp) {
            return id;
        }
    }
    if (ids.empty()) {
        return std::nullopt;
    }
    return ids.front();
}

namespace {

constexpr const char* usedCallAppsKey = "camera.usedCallApps";

// Adds identifiers to the stored list, kept sorted with no duplicates; a stored value that is
// not a list of strings counts as empty. Nothing is written when nothing new comes in.
void addUsedCallApps(platform::Defaults& defaults, const std::vector<std::string>& ids) {
    std::set<std::string> used;
    const std::optional<Properties> stored = defaults.getJson(usedCallAppsKey);
    if (stored && stored->is_array() &&
        std::all_of(stored->begin(), stored->end(), [](const Properties& v) { return v.is_string(); })) {
        for (const Properties& v : *stored) {
            used.insert(v.get<std::string>());
        }
    }
    bool changed = false;
    for (const std::string& id : ids) {
        // The size is tested first, so a full list takes nothing more and `changed` stays false,
        // which also spares the write. A duplicate fails the insert and uses up no room.
        if (used.size() < maxUsedCallApps && used.insert(id).second) {
            changed = true;
        }
    }
    if (changed) {
        Properties list = Properties::array();
        for (const std::string& id : used) {
            list.push_back(id);
        }
        defaults.set(usedCallAppsKey, list);
    }
}

}  // namespace

// Collects the call apps among the clients under the id callAppBundleID() gives; clients without
// an identity and other kinds of app are passed over. A first write here creates the key, after
// which seedUsedCallApps() does nothing.
void ActivityHooks::noteUsedCallApps(AppModel& model, const std::vector<core::ActivityClient>& clients) {
    std::vector<std::string> ids;
    for (const core::ActivityClient& client : clients) {
        const std::optional<std::string> id = bundleID(model, client);
        if (std::optional<std::string> callApp = id ? core::ConsumerMap::callAppBundleID(*id) : std::nullopt) {
            ids.push_back(std::move(*callApp));
        }
    }
    if (!ids.empty()) {
        addUsedCallApps(model.defaults_, ids);
    }
}

// Fills the list once from the apps given. The presence of the key is the mark, not its content,
// so an empty stored list also counts as seeded.
void ActivityHooks::seedUsedCallApps(AppModel& model, const std::vector<CallApp>& apps) {
    if (model.defaults_.contains(usedCallAppsKey)) {
        return;
    }
    std::vector<std::string> ids;
    for (const CallApp app : apps) {
        switch (app) {
            case CallApp::zoom: ids.push_back("us.zoom.xos"); break;
            case CallApp::teams:
                ids.push_back("com.microsoft.teams2");
                ids.push_back("com.microsoft.teams");
                break;
            case CallApp::meet:
                // Meet runs in a web page, so what shows up on the camera is a browser; each
                // browser of the table is entered.
                ids.insert(ids.end(), core::ConsumerMap::browsers().begin(), core::ConsumerMap::browsers().end());
                break;
            case CallApp::other: break;
        }
    }
    // The empty array goes in first because addUsedCallApps() writes nothing without a new id.
    // With no apps, or just `other`, the key would stay absent and a later call would seed again.
    model.defaults_.set(usedCallAppsKey, Properties::array());
    addUsedCallApps(model.defaults_, ids);
}

// Sends one report per stretch of camera use; the flag falls when the camera goes idle. A call
// that finds no cue on camera leaves the flag down, so a cue that appears later in the same
// stretch still gets its report.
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
        // The name tag is left out of the count: a name tag and two other cues on camera give 2,
        // and a name tag alone gives 0 and no report.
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
            // Clients found in the consumer table are not the ones that made the holder unknown,
            // so the name is sought among the rest. A regular app's display name is preferred,
            // then a cleaned end of its id; a client offering neither passes the turn to the next.
            if (id && core::ConsumerMap::entry(*id)) {
                continue;
            }
            if (model.runningApps_ && client.pid > 0) {
                if (std::optional<RunningApp> app = model.runningApps_->app(client.pid);
                    app && app->regular && !app->localizedName.empty()) {
                    appName = app->localizedName;
                    break;
                }
            }
            if (id) {
                appName = core::ConsumerMap::cleanedLeaf(*id);
                break;
            }
        }
    }
    // Taken from the first client in the list, which need not be the one that gave appName.
    const std::optional<std::string> bundle =
        state.clients.empty() ? std::nullopt : bundleID(model, state.clients.front());
    const bool first = !model.defaults_.getBool("telemetry.firstCameraUse").value_or(false);
    if (first) {
        model.defaults_.set("telemetry.firstCameraUse", true);
    }
    model.send(events::CameraUsed{consumerKind(holder), bundle, visible, first, appName});
}

// Compares what the camera side reports about the overlay with what the probe reads, and sends the
// first sighting once per stretch plus whatever finding the watch makes. Going idle or switching
// the overlay off discards the watch and its timing.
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
    // With no cue shown or the stream not live, a missing overlay proves nothing. The watch is
    // paused here rather than replaced, and the reported flag stays, so a short gap does not bring
    // a second first-sighting report.
    if (shown.empty() || !state.streamStatus || *state.streamStatus != core::StreamStatus::live) {
        loop.overlayWatch.pause();
        return;
    }
    const platform::Clock::WallTime now = model.clock_.now();
    const bool reportedVisible = state.overlay && state.overlay->visible;
    const core::OverlayLiveProbe::Reading reading = loop.overlayProbe->read(now);
    // The watch must take in this moment before secondsReportable() is asked for the same `now`
    // below.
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
    // Stopped cues take precedence over the probe's reading, as they explain the missing picture
    // by themselves. "no_frames" stands for every reading other than transparent.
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
    // Counts the name tag as well, unlike the number in reportCameraUse().
    const auto visible = static_cast<std::int64_t>(shown.size());
    if (finding->kind == core::OverlayWatch::Finding::Kind::missing) {
        model.send(events::OverlayMissingOnCamera{kind, bundle, visible, hostState, scripted});
    } else {
        model.send(events::OverlayLostOnCamera{kind, bundle, visible, hostState, finding->secondsVisible, scripted});
    }
}

// Reports a reason when it appears or changes, not on each call; a healthy state clears it, so the
// same reason can be reported again later. A running access check silences both reasons, while the
// setup stage silences just the stream status, not the stale heartbeat.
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
    // Whether the process still exists is looked up for a stale heartbeat alone, and needs a
    // presence record for its pid; otherwise the field stays empty, which differs from false.
    if (*reason == "heartbeat_stale" && state.presence) {
        alive = !processGone(model, state.presence->pid);
    }
    model.send(events::ExtensionUnhealthy{*reason, alive, machineLoad(model)});
}

// Gives the first reason to hold the preview back, or none when it may run. The order decides
// which one is named: a preview switched off in a hidden window gives userOff, not windowHidden.
// `ignoringVcam` skips a single check, so callers can ask whether anything else stands in the way.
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
    const bool onStudio = page() == AppPage::studio ||
                          (page() == AppPage::settings && settingsPane() == SettingsPane::camera);
    if (!onStudio && onboardingDone) {
        // Home may show the preview while onboarding is open in the background or the call
        // preparation is up. Before onboarding is done, the page does not matter at all.
        const bool homeExcepted = page() == AppPage::home &&
                                  (services_.onboarding->backgroundOpen() || loop_.showingCallPreparation);
        if (!homeExcepted) {
            return PreviewPauseReason::offStudio;
        }
    }
    if (!selectedCamera()) {
        return PreviewPauseReason::noCamera;
    }
    // Just the undecided state is held back here; a refusal passes this gate.
    if (loop_.parts.cameraAuthorization() == core::CameraAccessResponder::Authorization::notDetermined) {
        return PreviewPauseReason::awaitingCameraAccess;
    }
    return std::nullopt;
}

void AppModel::pausePreview(PreviewPauseReason reason) {
    if (previewPauseReason() != reason) {
        previewPauseReason.set(reason);
    }
    // A set camera id means the preview was started and not yet paused. Clearing it makes further
    // calls update the reason without pausing the preview again.
    if (previewCameraID_) {
        previewCameraID_.reset();
        preview().pause(reason);
    }
}

void AppModel::setWindowVisible(bool visible) {
    if (visible == windowVisible_) {
        return;
    }
    // Stored first because previewGate() reads it: a gate asked with the old value would still
    // answer windowHidden for a window just shown.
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

// Turns an error into a short word and a number, without its message text. The first matching type
// wins, so a status 503 from the account service gives "http_503".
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
        // Also catches types derived from std::system_error, such as
        // std::filesystem::filesystem_error. A permission error in the generic category gives
        // "generic_13".
        return std::string(system->code().category().name()) + "_" + std::to_string(system->code().value());
    }
    if (const auto* json = dynamic_cast<const nlohmann::json::exception*>(&error)) {
        // The library's own error number, so a syntax error gives "json_101"; the "json_0" above
        // marks our own parser's error.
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
