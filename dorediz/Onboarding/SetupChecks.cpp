// The setup checklist's checks: the app's own camera and microphone, the listening choice, the
// call-audio check, adding the camera service and the camera service's own camera access.
// Main thread; the long checks are tasks that hold the model weakly and wait on its clock.
#include "dorediz/Onboarding/OnboardingModel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "DoredizCore/Control/ActivityDocument.h"
#include "DoredizCore/Control/CameraDeviceAuthorization.h"
#include "DoredizCore/Control/CameraPortal.h"
#include "dorediz/Listening/AudioLog.h"
#include "dorediz/Onboarding/FrameFlag.h"
#include "dorediz/Onboarding/Probes/PipeWireMicrophoneAccess.h"
#include "dorediz/Onboarding/Probes/SystemAudioProbe.h"
#include "dorediz/Onboarding/Probes/VirtualCameraProbe.h"
#include "platform/runtime/BlockingPool.h"
#include "platform/runtime/MainThread.h"
#include "platform/runtime/Sleep.h"
#include "platform/system/Log.h"

namespace dorediz::onboarding {

namespace events = ::dorediz::Telemetry;
using model::ExtensionHealth;
using Access = OnboardingModel::ExtensionAccess;
using Probe = OnboardingModel::ProbeState;
using Authorisation = OnboardingModel::Authorisation;

namespace {

constexpr const char* silentText =
    "dorediz played a short sound and couldn’t hear it back. Check that your sound goes to your "
    "usual output, then check again.";
// Starts with a space because it is appended to the outcome's reason, as in "This computer has no
// sound output selected. This says nothing about…".
constexpr const char* inconclusiveSuffix =
    " This says nothing about the call’s sound; dorediz tries again on your first call.";
// Shared by both ways of checking: the service reporting "asking" for too long, and an opened
// device that gives no picture in time.
constexpr const char* noPromptAnswerText =
    "No answer yet. If the dialog is still up, click Allow; if it never appeared, check again.";
constexpr const char* notListedText =
    "Dorediz Camera hasn’t shown up in the camera list yet. Quit and reopen dorediz, then check again.";
constexpr const char* notOpenedText = "Dorediz Camera couldn’t be opened. Check again in a moment.";

std::string refusedText(std::int32_t status) {
    return fmt::format(
        "PipeWire won’t let dorediz hear the call’s sound ({}). Check the sound settings of your "
        "session, then check again.",
        status);
}

// "heard", "silent", "tapRefused(-13)", "inconclusive(no output)".
std::string describe(const core::CallAudioOutcome& outcome) {
    // Each case returns, so the line after the switch is reached only by a value that no case
    // names.
    switch (outcome.kind) {
        case core::CallAudioOutcome::Kind::heard: return "heard";
        case core::CallAudioOutcome::Kind::silent: return "silent";
        case core::CallAudioOutcome::Kind::tapRefused: return fmt::format("tapRefused({})", outcome.status);
        case core::CallAudioOutcome::Kind::inconclusive: return "inconclusive(" + outcome.reason + ")";
    }
    return "inconclusive";
}

// Measured on the wall clock, so the result is negative if the clock was set back in between.
double secondsBetween(platform::Clock::WallTime from, platform::Clock::WallTime to) {
    return std::chrono::duration<double>(to - from).count();
}

// An empty optional equals neither word, so a missing answer and an unknown word both end as
// notDetermined.
Authorisation fromWord(const std::optional<std::string>& word) {
    if (word == "granted") {
        return Authorisation::authorised;
    }
    if (word == "denied") {
        return Authorisation::denied;
    }
    return Authorisation::notDetermined;
}

// Only reads the present state and asks nobody. An empty DOREDIZ_SYNTHETIC_CAMERAS counts as unset
// and falls through to the device check.
Authorisation deviceAuthorisation() {
    // A configured synthetic camera is a camera this process may always use.
    if (const char* synthetic = std::getenv("DOREDIZ_SYNTHETIC_CAMERAS"); synthetic && *synthetic) {
        return Authorisation::authorised;
    }
    switch (core::CameraDeviceAuthorization().current()) {
        case core::CameraAccessResponder::Authorization::authorized: return Authorisation::authorised;
        case core::CameraAccessResponder::Authorization::denied: return Authorisation::denied;
        case core::CameraAccessResponder::Authorization::notDetermined: break;
    }
    return Authorisation::notDetermined;
}

platform::Task<core::CallAudioOutcome> runSystemAudioProbe(platform::Clock& clock, platform::CancelToken token) {
    // Held in this coroutine's frame, so the probe lives until its run has ended, whoever started
    // it.
    auto probe = std::make_shared<SystemAudioProbe>(clock);
    auto run = probe->run(token);
    co_return co_await std::move(run);
}

// Adapts the camera probe to what the access check needs: a yes or no on opening and a bare signal
// per picture. noDevice and failed both become false. A stopped probe can't be started again, so
// each check needs a new object.
class ProbeOpening final : public OnboardingModel::CameraOpening {
  public:
    explicit ProbeOpening(platform::Clock& clock) : probe_(clock) {}
    bool start(std::function<void()> onFrame) override {
        // Set before start(), so the first picture already finds its handler.
        probe_.onFrame = [onFrame = std::move(onFrame)](const QImage&) { onFrame(); };
        return probe_.start().kind == VirtualCameraProbe::StartResult::Kind::started;
    }
    void stop() override { probe_.stop(); }

  private:
    VirtualCameraProbe probe_;
};

}  // namespace

// Fills in only the parts of setup_ that are still empty, so parts supplied beforehand stay and a
// second call changes nothing. It has to run before the methods below, which call these parts
// without testing them.
void OnboardingModel::installSetupParts() {
    // The call-audio and camera parts capture this clock by reference, so it must outlive their
    // probes.
    platform::Clock& clock = app_.clock();
    if (!setup_.cameraAuthorisation) {
        setup_.cameraAuthorisation = deviceAuthorisation;
    }
    // The device reads block for up to a second or two; a model that goes meanwhile leaves
    // them to finish unread rather than a task waiting on them.
    if (!setup_.cameraPortal) {
        // Captures the bus and the token by value and not the model, since the read may finish
        // after the model has gone.
        setup_.cameraPortal = [bus = setup_.portalBus, token = reads_.token()] {
            return platform::BlockingPool::shared().runOwned([bus] { return core::CameraPortal::hasCamera(bus); },
                                                             token);
        };
    }
    if (!setup_.microphoneWord) {
        // One reader serves all reads. Each job on the pool holds its own share of it, so the
        // reader stays alive for a job that outlasts the model.
        setup_.microphoneWord = [access = std::make_shared<PipeWireMicrophoneAccess>(), token = reads_.token()] {
            return platform::BlockingPool::shared().runOwned([access] { return access->word(); }, token);
        };
    }
    if (!setup_.callAudioProbe) {
        setup_.callAudioProbe = [&clock](platform::CancelToken token) { return runSystemAudioProbe(clock, token); };
    }
    if (!setup_.cameraListed) {
        setup_.cameraListed = [token = reads_.token()] {
            return platform::BlockingPool::shared().runOwned([] { return VirtualCameraProbe::device().has_value(); },
                                                             token);
        };
    }
    if (!setup_.openCamera) {
        setup_.openCamera = [&clock] { return std::make_unique<ProbeOpening>(clock); };
    }
    if (!setup_.log) {
        setup_.log = [log = std::make_shared<platform::Log>("com.revudizer.dorediz", "OnboardingModel")](
                         const std::string& line) { log->write(platform::LogLevel::info, line); };
    }
    if (!setup_.audioLog) {
        setup_.audioLog = [](const std::string& line) { listening::audioLog(line); };
    }
}

// Finished tasks are swept out on the next call, not when they end. A task that was already done
// on return is not stored at all.
void OnboardingModel::keepSetupTask(platform::Task<void> task) {
    setupTasks_.erase(std::remove_if(setupTasks_.begin(), setupTasks_.end(),
                                     [](const platform::Task<void>& t) { return t.isReady(); }),
                      setupTasks_.end());
    if (!task.isReady()) {
        setupTasks_.push_back(std::move(task));
    }
}

// --- The app's own camera and microphone.

void OnboardingModel::refreshPermissions() {
    const Authorisation camera = setup_.cameraAuthorisation();
    // Written only on a change, so a refresh with the same answer leaves the value untouched.
    if (camera != cameraStatus()) {
        cameraStatus.set(camera);
    }
    // The microphone's answer comes later. False means nobody asked for it just now, so no event
    // is sent.
    keepSetupTask(readMicrophone(false));
    // The portal matters only while access is undecided; after a grant or a denial there is
    // nothing left to ask for.
    if (camera == Authorisation::notDetermined) {
        keepSetupTask(readCameraPortal());
    }
}

platform::Task<void> OnboardingModel::readCameraPortal() {
    // Taken before the wait: the model can go while the read is running, and the guard is what
    // tells afterwards whether members may still be touched.
    const platform::Lifetime::Guard guard = lifetime_.guard();
    bool present = false;
    try {
        auto asking = setup_.cameraPortal();
        present = co_await std::move(asking);
    } catch (...) {
        // No answer: no portal to ask.
    }
    // portalAsked_ is read after the wait, so a request answered meanwhile counts: with present
    // true and portalAsked_ now true, the row stays off.
    if (guard && (present && !portalAsked_) != cameraPortal()) {
        cameraPortal.set(present && !portalAsked_);
    }
}

// The reader may take a moment (the portal's store, the sound server): asked off the main thread.
platform::Task<void> OnboardingModel::readMicrophone(bool answerRequest) {
    const platform::Lifetime::Guard guard = lifetime_.guard();
    std::optional<std::string> word;
    try {
        auto asking = setup_.microphoneWord();
        word = co_await std::move(asking);
    } catch (...) {
        // No answer: not determined.
    }
    if (!guard) {
        co_return;
    }
    // Reached with an empty word if the reader threw, which gives notDetermined.
    const Authorisation status = fromWord(word);
    if (status != microphoneStatus()) {
        microphoneStatus.set(status);
    }
    // A plain refresh ends here; only an answer to the user's request is reported, even if the
    // status did not change.
    if (!answerRequest) {
        co_return;
    }
    if (status == Authorisation::authorised) {
        app_.sendEvent(events::PermissionGranted{events::PermissionKind::microphone});
    } else {
        // Covers notDetermined as well: no dialog follows that could still give another answer.
        app_.sendEvent(events::PermissionDenied{events::PermissionKind::microphone, "denied"});
    }
}

void OnboardingModel::requestCamera() {
    const platform::Lifetime::Guard guard = lifetime_.guard();
    // Made on the first request and then kept, because the answer arrives after this method has
    // returned.
    if (!portal_) {
        portal_ = std::make_unique<core::CameraPortal>(core::CameraDeviceAuthorization(), setup_.portalBus,
                                                        app_.clock());
    }
    // The portal answers on its own queue.
    portal_->requestAccess([this, guard](bool granted) {
        // Neither the guard nor the model is looked at on the portal's queue. On the main thread
        // the model can't go between the check and its use.
        platform::MainThread::post([this, guard, granted] {
            if (!guard) {
                return;
            }
            // The desktop asks once: whatever it answered, the row is answered now.
            portalAsked_ = true;
            // portalAsked_ must already be true here: refreshPermissions() may start another
            // portal read, which would otherwise switch the row on again.
            cameraPortal.set(false);
            refreshPermissions();
            app_.reconcilePreview(false);
            if (granted) {
                app_.sendEvent(events::PermissionGranted{events::PermissionKind::camera});
            } else {
                app_.sendEvent(events::PermissionDenied{events::PermissionKind::camera, "denied"});
            }
        });
    });
}

void OnboardingModel::requestMicrophone() {
    // Linux asks nobody for the microphone: the reader's answer is the answer.
    const Authorisation camera = setup_.cameraAuthorisation();
    if (camera != cameraStatus()) {
        cameraStatus.set(camera);
    }
    // True makes readMicrophone() send the granted or denied event once the answer is in.
    keepSetupTask(readMicrophone(true));
}

// --- Listening and the call-audio check.

void OnboardingModel::chooseListening(bool on) {
    listening.set(on);
    app_.defaults().set(listeningChoiceKey, on);
    app_.chooseListening(on, model::AppModel::ListeningChoicePlace::setup);
    if (!on) {
        // A cancelled check writes no result, so probing has to be taken back here or it would
        // stay forever. Results of finished checks are kept.
        cancelCallAudio();
        if (callAudio().kind == Probe::Kind::probing) {
            callAudio.set({Probe::Kind::unknown, {}});
        }
        return;
    }
    // With an answer already known, switching listening on sends no further microphone event.
    if (microphoneStatus() == Authorisation::notDetermined) {
        requestMicrophone();
    }
}

// Leaves callAudio alone: the caller sets the state that follows, unknown in chooseListening() and
// skipped in skipCallAudio(). Does nothing when no check is running.
void OnboardingModel::cancelCallAudio() {
    if (audioProbe_) {
        audioProbe_->cancel();
        audioProbe_.reset();
    }
}

void OnboardingModel::probeCallAudio() {
    // Only one check runs at a time, so a second press must not replace the cancel source of the
    // first.
    if (callAudio().kind == Probe::Kind::probing) {
        return;
    }
    // Set before the task starts, since a check that ends at once would have its result
    // overwritten by probing.
    callAudio.set({Probe::Kind::probing, {}});
    // Checking again takes back an earlier skip.
    app_.defaults().remove(callAudioSkippedKey);
    // A new source for each check, so an earlier cancellation doesn't carry over.
    audioProbe_.emplace();
    keepSetupTask(runCallAudio(audioProbe_->token()));
}

platform::Task<void> OnboardingModel::runCallAudio(platform::CancelToken token) {
    const platform::Lifetime::Guard guard = lifetime_.guard();
    std::optional<core::CallAudioOutcome> outcome;
    try {
        auto run = setup_.callAudioProbe(token);
        outcome = co_await std::move(run);
    } catch (const std::exception& error) {
        // The error's message becomes the reason, which the user sees followed by
        // inconclusiveSuffix.
        outcome = core::CallAudioOutcome::inconclusive(error.what());
    }
    // A cancelled check's outcome is nobody's: whoever cancelled it set the state.
    if (!guard || token.isCancelled()) {
        co_return;
    }
    audioProbe_.reset();
    finishCallAudioCheck(*outcome);
}

// Turns an outcome into a log line, an event and the state shown. Only heard is stored in the
// defaults. Silent and inconclusive both show as unconfirmed, since neither proves a refusal; only
// tapRefused shows as denied.
void OnboardingModel::finishCallAudioCheck(const core::CallAudioOutcome& outcome) {
    setup_.audioLog("OnboardingModel: call audio check: " + describe(outcome));
    using Kind = core::CallAudioOutcome::Kind;
    switch (outcome.kind) {
        case Kind::heard:
            app_.sendEvent(events::PermissionGranted{events::PermissionKind::callAudio});
            callAudio.set({Probe::Kind::granted, {}});
            app_.defaults().set(callAudioGrantedKey, true);
            break;
        case Kind::silent:
            app_.sendEvent(events::PermissionDenied{events::PermissionKind::callAudio, "silent"});
            callAudio.set({Probe::Kind::unconfirmed, silentText});
            break;
        case Kind::tapRefused:
            app_.sendEvent(events::PermissionDenied{events::PermissionKind::callAudio, "tap_refused"});
            callAudio.set({Probe::Kind::denied, refusedText(outcome.status)});
            break;
        case Kind::inconclusive:
            app_.sendEvent(events::PermissionDenied{events::PermissionKind::callAudio, "inconclusive"});
            callAudio.set({Probe::Kind::unconfirmed, outcome.reason + inconclusiveSuffix});
            break;
    }
}

void OnboardingModel::skipCallAudio() {
    // A confirmed check is not downgraded, and a second skip sends no second event.
    if (callAudio().kind == Probe::Kind::granted || callAudio().kind == Probe::Kind::skipped) {
        return;
    }
    // Cancelled before the state is set, so the running check can't replace skipped with its own
    // result.
    cancelCallAudio();
    app_.sendEvent(events::PermissionDenied{events::PermissionKind::callAudio, "skipped"});
    callAudio.set({Probe::Kind::skipped, {}});
    app_.defaults().set(callAudioSkippedKey, true);
}

// --- Adding the camera service.

void OnboardingModel::addCamera() {
    // Set before install(), so that a phase change made during that call is not overwritten with
    // requested.
    approvalPhase.set(ApprovalPhase::requested);
    app_.sendEvent(events::ExtensionActivation{events::ExtensionActivationResult::requested, std::nullopt});
    app_.extensionManager().install();
}

// --- The camera service's own camera access.

void OnboardingModel::checkExtensionAccess() {
    // The question goes to the camera service, so there is nobody to ask until it is active.
    if (app_.extensionManager().health() != ExtensionHealth::active) {
        return;
    }
    const Access::Kind kind = extensionAccess().kind;
    // A check under way is left to finish. From idle, granted, denied or failed a new one may
    // start.
    if (kind == Access::Kind::contacting || kind == Access::Kind::waiting || kind == Access::Kind::asking) {
        return;
    }
    // Clears what an earlier check left. It has to come before contacting is set, because it turns
    // that state back into idle.
    stopExtensionAccessCheck();
    extensionAccess.set({Access::Kind::contacting, {}});
    accessTask_.emplace();
    keepSetupTask(runAccessCheck(accessTask_->token()));
}

// Asks the camera service itself first: posts a request, then polls the activity document for a
// report with the same id. No answer in time, or a status it doesn't know, leads to the second
// way, opening the device. Each wait is followed by a check of the guard and the token before the
// model is used.
platform::Task<void> OnboardingModel::runAccessCheck(platform::CancelToken token) {
    const platform::Lifetime::Guard guard = lifetime_.guard();
    // Also handed to the fallback, so deviceSearchLimit and the reported duration count from here
    // and not from the moment the fallback begins.
    const Date started = now();
    const core::CameraAccessRequest request = app_.requestExtensionCameraAccess();
    std::optional<Date> askingSince;
    std::string unanswered;
    while (true) {
        if (!guard || token.isCancelled()) {
            co_return;
        }
        const std::optional<core::CameraAccessReport> report = app_.activityReader().read(now()).cameraAccess;
        // A report with another id answers an earlier request and counts as no answer.
        if (!report || report->requestID != request.id) {
            if (now() - started < accessAnswerLimit) {
                auto nap = platform::sleepFor(accessPollInterval, token, app_.clock());
                co_await std::move(nap);
                continue;
            }
            unanswered = "silent";
            break;
        }
        if (report->status == core::CameraAccessStatus::authorized) {
            setup_.log(fmt::format("OnboardingModel: extension {} reports camera access after {:.1f} s",
                                   report->extensionVersion.value_or("?"), secondsBetween(started, now())));
            // Finishing cancels this task's own token, so nothing may follow but the return.
            finishExtensionAccess({Access::Kind::granted, {}}, events::ExtensionAccessPath::extension, started);
            co_return;
        }
        if (report->status == core::CameraAccessStatus::denied) {
            finishExtensionAccess({Access::Kind::denied, {}}, events::ExtensionAccessPath::extension, started);
            co_return;
        }
        if (report->status == core::CameraAccessStatus::asking) {
            // Noted once, at the first "asking" seen, so the prompt limit measures how long the
            // dialog has been up and not how long the service took to answer.
            if (!askingSince) {
                askingSince = now();
                extensionAccess.set({Access::Kind::asking, {}});
            }
            if (now() - *askingSince > accessPromptLimit) {
                finishExtensionAccess({Access::Kind::failed, noPromptAnswerText}, events::ExtensionAccessPath::extension,
                                      started);
                co_return;
            }
            auto nap = platform::sleepFor(accessPollInterval, token, app_.clock());
            co_await std::move(nap);
            continue;
        }
        // Any other status ends the polling at once and is named in the log line below.
        unanswered = report->status;
        break;
    }
    setup_.log(fmt::format("OnboardingModel: no camera access answer from the extension ({}); opening the device instead",
                           unanswered));
    // Awaited within this task, so cancelling accessTask_ stops the fallback too.
    auto fallback = checkExtensionAccessByOpeningDevice(token, started);
    co_await std::move(fallback);
}

// Proves access by result: waits for the camera to be listed, opens it, then watches for a first
// picture or for the service's report of a denial.
platform::Task<void> OnboardingModel::checkExtensionAccessByOpeningDevice(platform::CancelToken token, Date started) {
    const platform::Lifetime::Guard guard = lifetime_.guard();
    extensionAccess.set({Access::Kind::waiting, {}});
    bool found = false;
    while (!token.isCancelled() && now() - started < deviceSearchLimit) {
        try {
            auto look = setup_.cameraListed();
            found = co_await std::move(look);
        } catch (...) {
            // A failed look counts as not listed yet and is repeated after deviceSearchInterval.
            found = false;
        }
        // Must come before the loop condition is tested again, since now() and the calls below
        // belong to the model.
        if (!guard) {
            co_return;
        }
        if (found || token.isCancelled()) {
            break;
        }
        auto nap = platform::sleepFor(deviceSearchInterval, token, app_.clock());
        co_await std::move(nap);
        if (!guard) {
            co_return;
        }
    }
    // Tested before found, so a cancelled search doesn't report that the camera is missing.
    if (token.isCancelled()) {
        co_return;
    }
    if (!found) {
        finishExtensionAccess({Access::Kind::failed, notListedText}, events::ExtensionAccessPath::device, started);
        co_return;
    }
    setup_.log(fmt::format("OnboardingModel: Dorediz Camera appeared after {:.1f} s", secondsBetween(started, now())));
    extensionAccess.set({Access::Kind::asking, {}});
    // Marked as running first, so reconcilePreview() already sees the check.
    // stopExtensionAccessCheck() clears the mark and reconciles again.
    app_.setExtensionAccessCheckRunning(true);
    app_.reconcilePreview(false);

    // The picture handler shares this flag and not the model: pictures come on another thread and
    // could still arrive when the model has gone. The loop below reads it on the main thread.
    auto flag = std::make_shared<FrameFlag>();
    accessProbe_ = setup_.openCamera();
    if (!accessProbe_->start([flag] { flag->set(); })) {
        // The probe that didn't start is still in accessProbe_; finishing stops and drops it.
        finishExtensionAccess({Access::Kind::failed, notOpenedText}, events::ExtensionAccessPath::device, started);
        co_return;
    }
    // The prompt limit starts anew here, so time spent searching doesn't shorten the user's time
    // to answer.
    const Date opened = now();
    while (true) {
        if (!guard || token.isCancelled()) {
            co_return;
        }
        if (now() - opened >= accessPromptLimit) {
            finishExtensionAccess({Access::Kind::failed, noPromptAnswerText}, events::ExtensionAccessPath::device,
                                  started);
            co_return;
        }
        // The frame first: a picture proves access whatever the status still says.
        if (flag->value()) {
            finishExtensionAccess({Access::Kind::granted, {}}, events::ExtensionAccessPath::device, started);
            co_return;
        }
        // The service's own word on a refusal, which saves waiting out the limit for a picture
        // that won't come.
        if (app_.activity().streamStatus == core::StreamStatus::cameraPermissionDenied) {
            finishExtensionAccess({Access::Kind::denied, {}}, events::ExtensionAccessPath::device, started);
            co_return;
        }
        auto nap = platform::sleepFor(frameWaitInterval, token, app_.clock());
        co_await std::move(nap);
    }
}

void OnboardingModel::finishExtensionAccess(ExtensionAccess result, events::ExtensionAccessPath path, Date started) {
    // Comes before the result is set, because it turns a state still in progress into idle. The
    // calling coroutine keeps running: accessTask_ holds only its cancel source, while the task
    // itself is kept in setupTasks_.
    stopExtensionAccessCheck();
    // Copied out first, as result is moved from on the next line.
    const Access::Kind kind = result.kind;
    extensionAccess.set(std::move(result));
    // Only a grant is stored; a denial or failure leaves an earlier stored grant as it was.
    if (kind == Access::Kind::granted) {
        app_.defaults().set(extensionCameraGrantedKey, true);
    }
    const events::ExtensionAccessResult word = kind == Access::Kind::granted  ? events::ExtensionAccessResult::granted
                                               : kind == Access::Kind::denied ? events::ExtensionAccessResult::denied
                                                                              : events::ExtensionAccessResult::failed;
    // Rounded to whole seconds: 2.4 s is sent as 2 and 2.6 s as 3.
    app_.sendEvent(events::ExtensionCameraAccess{
        word, path, static_cast<std::int64_t>(std::round(secondsBetween(started, now())))});
}

// May be called with no check running: each block tests its own state, and then only the request
// is cleared.
void OnboardingModel::stopExtensionAccessCheck() {
    if (accessTask_) {
        accessTask_->cancel();
        accessTask_.reset();
    }
    if (accessProbe_) {
        accessProbe_->stop();
        accessProbe_.reset();
    }
    const Access::Kind kind = extensionAccess().kind;
    // Only states in progress fall back to idle; granted, denied and failed stay visible.
    if (kind == Access::Kind::asking || kind == Access::Kind::waiting || kind == Access::Kind::contacting) {
        extensionAccess.set({Access::Kind::idle, {}});
    }
    if (app_.activityFields().extensionAccessCheckRunning) {
        app_.setExtensionAccessCheckRunning(false);
        app_.reconcilePreview(true);
    }
    // Every stop withdraws the request, so a finished check never leaves one behind.
    app_.clearExtensionCameraAccessRequest();
}

// --- The checklist's foot.

void OnboardingModel::finishSetup() {
    // Both ways out below leave the checklist, so a check still running is ended before either.
    stopExtensionAccessCheck();
    // A checklist reopened later goes straight back to the app; only the first-time flow moves on
    // to the cues.
    if (reopenedFor() == Reopened::checklist) {
        backToApp();
        return;
    }
    leaveStep("done");
    setStage(OnboardingStage::cues, StepStart::flow);
    restoreCues();
}

}  // namespace dorediz::onboarding
