// The overlay diagnostics upload, the app part of its report, and the feedback context.
#include <system_error>

#include "DoredizCore/Calls/ConsumerMap.h"
#include "dorediz/Model/AppModel.h"

namespace dorediz::model {

namespace {

// Turns the reason into the word used in the diagnostics report. The words are written out by
// hand, so renaming an enumerator leaves the reported value unchanged.
std::string_view pauseName(PreviewPauseReason reason) {
    switch (reason) {
        case PreviewPauseReason::userOff: return "userOff";
        case PreviewPauseReason::windowHidden: return "windowHidden";
        case PreviewPauseReason::offStudio: return "offStudio";
        case PreviewPauseReason::vcamActive: return "vcamActive";
        case PreviewPauseReason::noCamera: return "noCamera";
        case PreviewPauseReason::awaitingCameraAccess: return "awaitingCameraAccess";
        case PreviewPauseReason::extensionAccessCheck: return "extensionAccessCheck";
    }
    // Reached only for a value outside the listed enumerators. It gives the same word the snapshot
    // uses when there is no pause reason at all.
    return "none";
}

std::string_view healthName(ExtensionHealth health) {
    switch (health) {
        case ExtensionHealth::checking: return "checking";
        case ExtensionHealth::active: return "active";
        case ExtensionHealth::installing: return "installing";
        case ExtensionHealth::needsApproval: return "needsApproval";
        case ExtensionHealth::needsReboot: return "needsReboot";
        case ExtensionHealth::failed: return "failed";
        case ExtensionHealth::notInApplications: return "notInApplications";
    }
    return "checking";
}

std::string_view giveUpName(OverlayGiveUp::Kind kind) {
    switch (kind) {
        case OverlayGiveUp::Kind::missing: return "missing";
        case OverlayGiveUp::Kind::startup: return "startup";
        case OverlayGiveUp::Kind::runtime: return "runtime";
    }
    return "runtime";
}

// Keeps the end of the text, not the start. With n = 24, a 30-character text loses its first 6
// characters, and one of 24 or fewer comes back whole.
std::string lastChars(const std::string& text, std::size_t n) {
    return text.size() <= n ? text : text.substr(text.size() - n);
}

}  // namespace

// Reduces an upload failure to a short word, which goes into both the DiagnosticsFailed event and
// the failed state. The error must not be null, since it is rethrown to find its type. The general
// handlers come last, so the specific kinds are matched first.
std::string AppModel::diagnosticsErrorWord(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const DiagnosticsFailure& e) {
        switch (e.kind()) {
            case DiagnosticsFailure::Kind::status: return "status_" + e.detail();
            case DiagnosticsFailure::Kind::transport: return "transport_" + e.detail();
            case DiagnosticsFailure::Kind::tooLarge: return "too_large";
        }
    } catch (const account::AccountError& e) {
        switch (e.kind()) {
            // The "token_" prefix separates a status met while getting the session from one met by
            // the upload itself: 503 here gives "token_status_503".
            case account::AccountError::Kind::httpStatus: return "token_status_" + std::to_string(e.status());
            case account::AccountError::Kind::credentialsRejected: return "credentials_rejected";
            case account::AccountError::Kind::notSignedIn: return "signed_out";
            // Kinds without a word of their own are reported by number, so reordering the
            // enumerators would change what these words mean.
            default: return "other_dorediz.account_" + std::to_string(static_cast<int>(e.kind()));
        }
    } catch (const std::system_error& e) {
        // A system error is named by its category and code. Code 13 in the standard generic
        // category gives "other_generic_13".
        return "other_" + lastChars(e.code().category().name(), 24) + "_" + std::to_string(e.code().value());
    } catch (...) {
    }
    return "other_unknown_0";
}

// Runs one upload at a time, with the "sending" state acting as the lock. A second request made
// meanwhile is dropped, not queued.
void AppModel::sendDiagnostics(const std::string& reason) {
    if (diagnosticsState().kind == DiagnosticsState::Kind::sending) {
        return;
    }
    diagnosticsState.set(DiagnosticsState{DiagnosticsState::Kind::sending, {}});
    // The report is built before the upload starts, so it shows the app at the moment of the
    // request and not after the wait for a session.
    Properties report = services_.diagnostics->build(overlayEngine().diagnosticsSnapshot(), diagnosticsAppSnapshot());
    keep(uploadDiagnostics(std::move(report), reason));
}

// Gets a valid session, uploads the report with its token, then announces the outcome. While the
// model lives, each outcome ends in "sent" or "failed", because a state left at "sending" would
// make sendDiagnostics refuse every later request.
platform::Task<void> AppModel::uploadDiagnostics(Properties report, std::string reason) {
    const platform::Lifetime::Guard guard = lifetime_.guard();
    std::exception_ptr failure;
    try {
        account::AuthSession session = co_await accountService_->validSession();
        // Tested after each await, since the model may have gone during either one and the next
        // step uses its members.
        if (!guard) {
            co_return;
        }
        DiagnosticsReceipt receipt =
            co_await services_.diagnostics->upload(std::move(report), reason, session.idToken);
        if (!guard) {
            co_return;
        }
        send(events::DiagnosticsUploaded{reason, receipt.object, receipt.bytes});
        diagnosticsState.set(DiagnosticsState{DiagnosticsState::Kind::sent, {}});
        co_return;
    } catch (...) {
        // Failures from the session and from the upload both land here. diagnosticsErrorWord tells
        // them apart by exception type.
        failure = std::current_exception();
    }
    if (!guard) {
        co_return;
    }
    const std::string word = diagnosticsErrorWord(failure);
    send(events::DiagnosticsFailed{reason, word});
    diagnosticsState.set(DiagnosticsState{DiagnosticsState::Kind::failed, word});
}

Properties AppModel::diagnosticsAppSnapshot() const {
    const core::ActivityState& now = activity();
    const std::vector<AgentCue> cues = services_.agent->cues();
    const auto onCamera = services_.agent->onCamera();
    // Counts the current cues that are also on camera, so the result cannot exceed the number of
    // cues. With cues a, b and c, and a, c and an outdated d on camera, it is 2.
    int visible = 0;
    for (const AgentCue& cue : cues) {
        visible += onCamera.count(cue.id) ? 1 : 0;
    }
    const std::optional<CuesStopped>& stopped = cuesStopped();
    return {
        {"overlay_enabled", config().overlayEnabled},
        {"preview_enabled", previewEnabled_},
        {"preview_pause_reason",
         previewPauseReason() ? std::string(pauseName(*previewPauseReason())) : std::string("none")},
        {"extension_health", std::string(healthName(services_.extensionManager->health()))},
        {"activity_active", now.active},
        {"activity_stale", now.stale},
        {"activity_clients", now.clients.size()},
        {"stream_status", now.streamStatus.value_or("none")},
        {"overlay_composited_on_camera", now.overlay && now.overlay->composited},
        {"overlay_visible_on_camera", now.overlay && now.overlay->visible},
        {"cues", cues.size()},
        {"cues_visible", visible},
        {"signed_in", account().kind == AccountState::Kind::signedIn},
        {"onboarding_complete", services_.onboarding->tourDone()},
        {"open_at_login", services_.openAtLogin->isOn()},
        {"cues_stopped",
         stopped ? std::string(giveUpName(stopped->kind)) + ":" + stopped->attribution : std::string("none")},
    };
}

// A smaller set of facts than the diagnostics snapshot, with the app and system versions added.
// "consumer" and "selected_cue" are optional, so a reader must expect either key to be absent.
Properties AppModel::feedbackContext() const {
    const core::ActivityState& now = activity();
    const std::vector<AgentCue> cues = services_.agent->cues();
    const auto onCamera = services_.agent->onCamera();
    int visible = 0;
    for (const AgentCue& cue : cues) {
        visible += onCamera.count(cue.id) ? 1 : 0;
    }
    const ListeningSession::Status::Kind status = services_.listening->status().kind;
    Properties context = {
        {"app_version", services_.telemetry->appVersion()},
        {"app_build", services_.telemetry->appBuild()},
        {"channel", "release"},
        {"os_version", services_.telemetry->osVersion()},
        {"camera_in_use", now.active},
        {"listening", status == ListeningSession::Status::Kind::listening || status == ListeningSession::Status::Kind::starting},
        {"overlay_enabled", config().overlayEnabled},
        {"extension_health", std::string(healthName(services_.extensionManager->health()))},
        {"cues", cues.size()},
        {"cues_visible", visible},
    };
    // front() needs a non-empty list, hence the test. Only the first client is considered, and its
    // signing ID is not passed on: the key is added only when ConsumerMap knows it, with the
    // mapped name as the value.
    if (!now.clients.empty()) {
        if (const std::optional<std::string> known = core::ConsumerMap::knownID(now.clients.front().signingID)) {
            context["consumer"] = *known;
        }
    }
    if (const std::optional<std::string> selected = services_.agent->selectedCueID()) {
        context["selected_cue"] = *selected;
    }
    return context;
}

// Brings the main window forward in every case, but opens the feedback panel only once onboarding
// is done.
void AppModel::openVudaThread() {
    openMainWindow();
    if (services_.onboarding->stage() != OnboardingStage::done) {
        return;
    }
    platform::Lifetime::Guard guard = lifetime_.guard();
    // The panel is opened from a separate main-thread task, after this call has returned. The
    // model's lifetime and the panel's state are tested when that task runs, so if two calls are
    // queued, the second finds the panel already open and leaves it.
    platform::MainThread::post([this, guard] {
        if (guard && !feedback().isPanelOpen()) {
            feedback().open();
        }
    });
}

}  // namespace dorediz::model
