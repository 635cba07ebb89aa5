// The setup checks under a manual clock, over a real application model: camera-access answers
// written into the activity document as the camera service writes them, a scripted camera
// opening and call-audio check where a case needs one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DoredizCore/tests/CameraPortalTesting.h"
#include "dorediz/Model/tests/ModelTesting.h"
#include "dorediz/Onboarding/CameraPicker.h"
#include "dorediz/Onboarding/OnboardingModel.h"
#include "dorediz/Onboarding/tests/OnboardingTesting.h"
#include "platform/runtime/Sleep.h"

namespace dorediz::onboarding {
namespace {

using namespace std::chrono_literals;
using testing::answered;
using testing::OnboardingTest;
using Access = OnboardingModel::ExtensionAccess;
using Probe = OnboardingModel::ProbeState;
using Authorisation = OnboardingModel::Authorisation;
using Outcome = core::CallAudioOutcome;

// Expected when an unanswered prompt reaches its 45 seconds, whether the service reported "asking"
// or the device was opened. Compared in full, so a change of wording in the model has to be made
// here too.
constexpr const char* noPromptAnswer =
    "No answer yet. If the dialog is still up, click Allow; if it never appeared, check again.";
// Expected when the camera list never shows the camera within two minutes of the check's start.
constexpr const char* notListed =
    "Dorediz Camera hasn’t shown up in the camera list yet. Quit and reopen dorediz, then check again.";

// The system's side of the checks, as each case scripts it.
struct Script {
    // Inconclusive by default, so a test that sets no outcome cannot pass as a granted check.
    Outcome outcome = Outcome::inconclusive("not scripted");
    int audioRuns = 0;
    // No value stands for a status that is not determined yet, the one state in which turning
    // listening on asks for the microphone.
    std::optional<std::string> microphone = "granted";
    int microphoneReads = 0;
    bool listed = true;
    int lookups = 0;
    bool opens = true;
    int opened = 0;
    int stopped = 0;
    // Kept here and not in the opening, so a test can still deliver a frame after the model has
    // let the opening go.
    std::function<void()> onFrame;
};

// The check takes two seconds of the clock, as the chimes do.
platform::Task<Outcome> scriptedAudio(platform::Clock& clock, std::shared_ptr<Script> script,
                                      platform::CancelToken token) {
    // Counted before the wait, so a cancelled check counts as a run as well. The script and the
    // token are taken by value because they must live in the coroutine across its suspension; the
    // clock is a reference and has to outlive it.
    ++script->audioRuns;
    auto wait = platform::sleepFor(2s, token, clock);
    co_await std::move(wait);
    co_return script->outcome;
}

// The model owns the opening and may destroy it at any moment of a check. The counts and the
// callback therefore go to the shared script, where the test can read them afterwards.
struct ScriptedOpening final : OnboardingModel::CameraOpening {
    std::shared_ptr<Script> script;
    explicit ScriptedOpening(std::shared_ptr<Script> s) : script(std::move(s)) {}
    // Never delivers a frame by itself: the test calls the stored callback when the case needs
    // one. With opens set to false the attempt is counted all the same.
    bool start(std::function<void()> onFrame) override {
        ++script->opened;
        script->onFrame = std::move(onFrame);
        return script->opens;
    }
    void stop() override { ++script->stopped; }
};

struct InstallCounting final : model::ExtensionManager {
    int installs = 0;
    void install() override { ++installs; }
    bool hasRequestedActivationThisLaunch() const override { return false; }
    std::string status() const override { return "test"; }
};

// launch() copies setupParts into the tour, so a change to setupParts counts from the next launch.
// The parts set here share one script, so a change to the script takes effect at once, even in a
// check that is already running.
class SetupChecksTest : public OnboardingTest {
  protected:
    // The base SetUp has to come first, because it installs a fixed microphone answer that the
    // scripted one here replaces.
    void SetUp() override {
        OnboardingTest::SetUp();
        setupParts.callAudioProbe = [this, s = script](platform::CancelToken token) {
            return scriptedAudio(clock, s, token);
        };
        setupParts.microphoneWord = [s = script] {
            ++s->microphoneReads;
            return answered(s->microphone);
        };
        setupParts.cameraListed = [s = script] {
            ++s->lookups;
            return answered(s->listed);
        };
        setupParts.openCamera = [s = script] { return std::make_unique<ScriptedOpening>(s); };
        setupParts.log = [this](const std::string& line) { lines.push_back(line); };
        setupParts.audioLog = [this](const std::string& line) { lines.push_back("audio: " + line); };
        // Runs at every launch, so each application model gets a manager of its own. The
        // environment owns it; manager_ points to the latest one and is valid only as long as that
        // model lives.
        adjustEnvironment = [this](model::AppModel::Environment& env) {
            auto manager = std::make_unique<InstallCounting>();
            manager_ = manager.get();
            env.services.extensionManager = std::move(manager);
        };
    }

    // Runs `span` of the clock in small steps, with what each step posts.
    void run(platform::Clock::Duration span) {
        // One large jump would not give work that waits again after waking, such as a repeated
        // look, its turn at the right time. The span is rounded up to whole steps: 2100 ms makes
        // 42 steps, and 120 ms would make three, which is 150 ms.
        const auto step = 50ms;
        for (platform::Clock::Duration gone{}; gone < span; gone += step) {
            clock.advance(step);
            platform::testing::settle();
        }
    }

    // The camera service comes up: the model starts the access check by itself.
    OnboardingModel& launchWithActiveCamera() {
        OnboardingModel& t = launch();
        platform::testing::settle();
        // The change to active is what starts the check, so on return a request is already stored
        // and the state is contacting. Tests can answer with report(requestID(), ...) straight
        // away.
        manager_->health.set(model::ExtensionHealth::active);
        platform::testing::settle();
        return t;
    }

    // A finished tour's checklist reopened, then the camera service comes up.
    OnboardingModel& reopenWithActiveCamera() {
        // The stage has to be stored before the launch that reads it; reopen() then brings the
        // checklist back in a tour that was finished.
        storeStage("done");
        OnboardingModel& t = launch();
        t.reopen();
        platform::testing::settle();
        manager_->health.set(model::ExtensionHealth::active);
        platform::testing::settle();
        return t;
    }

    // Gives an empty string while no request is open. A new check makes a new id, so read it after
    // the check has started.
    std::string requestID() const {
        const auto& request = model->config().cameraAccessRequest;
        return request ? request->id : std::string();
    }
    // The camera service's answer, as it writes it.
    void report(const std::string& request, const std::string& status) {
        // The document is written beside its target and renamed over it, so a reader finds either
        // the old report or the whole new one. The model does not see it on return: the clock has
        // to run for the next look.
        const std::filesystem::path target = root / "control" / "activity.json";
        {
            std::ofstream(target.string() + ".tmp")
                << nlohmann::json{{"active", false},
                                  {"cameraAccess",
                                   {{"request", request}, {"status", status}, {"extensionVersion", "1.4.2"}}}}
                       .dump();
        }
        std::filesystem::rename(target.string() + ".tmp", target);
    }
    // Looks at the telemetry of the latest launch, as each launch makes a new recorder. The JSON
    // library dumps object keys in alphabetical order, so the expected strings have to list them
    // that way, as in path, result, seconds.
    std::vector<std::string> sent(const std::string& name) const {
        std::vector<std::string> out;
        for (const auto& [n, p] : telemetry->events) {
            if (n == name) {
                out.push_back(p.dump());
            }
        }
        return out;
    }
    bool logged(const std::string& text) const {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l == text; });
    }
    // Searches the saved configuration and not the model's copy, which proves that a request was
    // written out or withdrawn there as well.
    bool requestStored() const {
        const std::optional<std::string> bytes = configBytes();
        return bytes && bytes->find("cameraAccessRequest") != std::string::npos;
    }

    // Made with the fixture, before SetUp copies the pointer into the scripted parts. Change its
    // fields in a test and do not replace the pointer, or the parts would keep using the old
    // script.
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::vector<std::string> lines;
    InstallCounting* manager_ = nullptr;
};

// --- Listening and the call's sound.

TEST_F(SetupChecksTest, TurningListeningOffWhileTheCallAudioCheckRunsCancelsItAndForgetsItsOutcome) {
    OnboardingModel& t = launch();
    script->outcome = Outcome{Outcome::Kind::heard, 0, {}};
    t.chooseListening(true);
    t.probeCallAudio();
    t.probeCallAudio();  // refused while one runs
    EXPECT_EQ(t.callAudio().kind, Probe::Kind::probing);
    EXPECT_EQ(script->audioRuns, 1);

    t.chooseListening(false);
    EXPECT_EQ(t.callAudio(), (Probe{Probe::Kind::unknown, {}}));
    // Longer than the two seconds the scripted check takes, so an outcome that was not dropped
    // would have arrived as heard by now.
    run(3s);
    EXPECT_EQ(t.callAudio().kind, Probe::Kind::unknown) << "the cancelled check's outcome is dropped";
    EXPECT_FALSE(defaults->contains("setup.callAudioGranted"));
    // The one grant is the microphone's, sent when listening was turned on. A second one, for
    // call_audio, would mean the cancelled check had still reported.
    EXPECT_EQ(sent("permission_granted"), std::vector<std::string>{R"({"kind":"microphone"})"});
    EXPECT_EQ(defaults->getBool("setup.listeningChoice"), false);
    EXPECT_EQ(t.listeningChoice(), false);
    EXPECT_EQ(sent("listening_choice"), (std::vector<std::string>{R"({"on":true,"place":"setup"})",
                                                                  R"({"on":false,"place":"setup"})"}));
}

TEST_F(SetupChecksTest, TurningListeningOnAsksForTheMicrophoneOnlyWhileItsStatusIsNotDetermined) {
    struct Case {
        std::optional<std::string> word;
        bool asked;
        Authorisation after;
    };
    const Case cases[] = {{"granted", false, Authorisation::authorised},
                          {"denied", false, Authorisation::denied},
                          {std::nullopt, true, Authorisation::authorised}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word.value_or("(none)"));
        script->microphone = c.word;
        OnboardingModel& t = launch();
        // Reads the scripted word into the model before the choice is made. The counter is cleared
        // after it, so the reads counted below come from chooseListening() alone.
        t.refreshPermissions();
        script->microphoneReads = 0;
        // The reader now says granted: an answered request reports it.
        script->microphone = "granted";
        t.chooseListening(true);
        EXPECT_EQ(script->microphoneReads, c.asked ? 1 : 0);
        EXPECT_EQ(sent("permission_granted"),
                  c.asked ? std::vector<std::string>{R"({"kind":"microphone"})"} : std::vector<std::string>{});
        // In the denied case the reader says granted by now, yet the status stays denied: a status
        // that is already determined is not read again by this choice.
        EXPECT_EQ(t.microphoneStatus(), c.after);
    }
}

TEST_F(SetupChecksTest, EachCallAudioOutcomeSetsItsStateTextEventAndLogLine) {
    struct Case {
        const char* name;
        Outcome outcome;
        Probe state;
        std::string event;
        std::string line;
    };
    // Only a heard sound grants. Silence and an inconclusive run are both unconfirmed, with
    // different advice, and a refusal is denied. The refusal's number, here -13, has to appear in
    // the text and in the log line but not in the event.
    const Case cases[] = {
        {"heard", {Outcome::Kind::heard, 0, {}}, {Probe::Kind::granted, {}}, R"(permission_granted {"kind":"call_audio"})",
         "heard"},
        {"silent", {Outcome::Kind::silent, 0, {}},
         {Probe::Kind::unconfirmed,
          "dorediz played a short sound and couldn’t hear it back. Check that your sound goes to your usual "
          "output, then check again."},
         R"(permission_denied {"kind":"call_audio","reason":"silent"})", "silent"},
        {"refused", Outcome::tapRefused(-13),
         {Probe::Kind::denied,
          "PipeWire won’t let dorediz hear the call’s sound (-13). Check the sound settings of your session, then "
          "check again."},
         R"(permission_denied {"kind":"call_audio","reason":"tap_refused"})", "tapRefused(-13)"},
        {"inconclusive", Outcome::inconclusive("No sound output is set up."),
         {Probe::Kind::unconfirmed,
          "No sound output is set up. This says nothing about the call’s sound; dorediz tries again on your first "
          "call."},
         R"(permission_denied {"kind":"call_audio","reason":"inconclusive"})",
         "inconclusive(No sound output is set up.)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The defaults outlive a launch. Without this the mark stored by the "heard" case would
        // let the next case start as granted.
        defaults->remove("setup.callAudioGranted");
        defaults->set("setup.callAudioSkipped", true);
        OnboardingModel& t = launch();
        lines.clear();
        script->outcome = c.outcome;
        t.probeCallAudio();
        EXPECT_FALSE(defaults->contains("setup.callAudioSkipped")) << "a check starting forgets the skip";
        run(2100ms);
        EXPECT_EQ(t.callAudio(), c.state);
        std::vector<std::string> events;
        // Collects grants and denials together, so the comparison also proves that no second
        // permission event was sent.
        for (const auto& [n, p] : telemetry->events) {
            if (n.starts_with("permission_")) {
                events.push_back(n + " " + p.dump());
            }
        }
        EXPECT_EQ(events, std::vector<std::string>{c.event});
        EXPECT_EQ(lines, std::vector<std::string>{"audio: OnboardingModel: call audio check: " + c.line});
        EXPECT_EQ(defaults->getBool("setup.callAudioGranted"),
                  c.state.kind == Probe::Kind::granted ? std::optional<bool>(true) : std::nullopt);
    }
}

TEST_F(SetupChecksTest, SkippingTheCallAudioCheckAfterItWasGrantedChangesAndSendsNothing) {
    defaults->set("setup.callAudioGranted", true);
    OnboardingModel& t = launch();
    ASSERT_EQ(t.callAudio().kind, Probe::Kind::granted);
    t.skipCallAudio();
    EXPECT_EQ(t.callAudio().kind, Probe::Kind::granted);
    EXPECT_FALSE(defaults->contains("setup.callAudioSkipped"));
    EXPECT_TRUE(sent("permission_denied").empty());

    // A running check is cancelled by the skip and its outcome forgotten.
    defaults->remove("setup.callAudioGranted");
    // The launch destroys the tour that t refers to, so from here on only fresh may be used.
    OnboardingModel& fresh = launch();
    script->outcome = Outcome{Outcome::Kind::heard, 0, {}};
    fresh.probeCallAudio();
    fresh.skipCallAudio();
    run(3s);
    EXPECT_EQ(fresh.callAudio().kind, Probe::Kind::skipped);
    EXPECT_EQ(defaults->getBool("setup.callAudioSkipped"), true);
    EXPECT_EQ(sent("permission_denied"), std::vector<std::string>{R"({"kind":"call_audio","reason":"skipped"})"});
    EXPECT_TRUE(sent("permission_granted").empty());
}

TEST_F(SetupChecksTest, BecomingActiveRetriesAnUnprovenCallAudioCheckAtMostThreeTimesARun) {
    OnboardingModel& t = launch();
    platform::testing::settle();
    script->outcome = Outcome{Outcome::Kind::silent, 0, {}};
    t.chooseListening(true);
    t.probeCallAudio();
    run(2100ms);
    // Five activations, each with time for a whole check. Without the limit this would make six
    // runs; with it there is the user's own one plus three, which is four.
    for (int i = 0; i < 5; ++i) {
        model->becameActive.set(model->becameActive() + 1);
        platform::testing::settle();
        run(2100ms);
    }
    EXPECT_EQ(script->audioRuns, 4) << "the user's own check and three automatic ones";
}

// --- The camera service's own camera access.

TEST_F(SetupChecksTest, TheServicesAnswerFinishesTheCheckOnItsOwnPath) {
    struct Case {
        const char* status;
        Access result;
        std::string event;
    };
    const Case cases[] = {
        {"authorized", {Access::Kind::granted, {}}, R"({"path":"extension","result":"granted","seconds":1})"},
        {"denied", {Access::Kind::denied, {}}, R"({"path":"extension","result":"denied","seconds":1})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        defaults->remove("setup.extensionCameraGranted");
        OnboardingModel& t = launchWithActiveCamera();
        EXPECT_EQ(t.extensionAccess().kind, Access::Kind::contacting);
        ASSERT_FALSE(requestID().empty());
        EXPECT_TRUE(requestStored()) << "the request is saved at once";
        // Refused while the first check runs. A second one would replace the request, and the
        // single event expected below would no longer hold.
        t.checkExtensionAccess();  // one check at a time
        run(1200ms);
        report(requestID(), c.status);
        run(200ms);
        EXPECT_EQ(t.extensionAccess(), c.result);
        // The event carries whole seconds: an answer found after 1.2 or 1.3 s is sent as 1.
        EXPECT_EQ(sent("extension_camera_access"), std::vector<std::string>{c.event});
        EXPECT_EQ(defaults->getBool("setup.extensionCameraGranted"),
                  c.result.kind == Access::Kind::granted ? std::optional<bool>(true) : std::nullopt);
        EXPECT_FALSE(requestStored()) << "the finished check withdraws its request";
        EXPECT_EQ(script->opened, 0);
    }
    // The report is written at 1.2 s but found at the model's next look, so either time is right.
    EXPECT_TRUE(logged("OnboardingModel: extension 1.4.2 reports camera access after 1.2 s") ||
                logged("OnboardingModel: extension 1.4.2 reports camera access after 1.3 s"));
}

TEST_F(SetupChecksTest, AReportForAnOlderRequestCountsAsNoAnswer) {
    OnboardingModel& t = launchWithActiveCamera();
    const std::string first = requestID();
    report(first, "authorized");
    run(100ms);
    ASSERT_EQ(t.extensionAccess().kind, Access::Kind::granted);

    // The document still says authorized, under the first id. Were the id not compared, this
    // second check would be granted at once.
    t.checkExtensionAccess();
    ASSERT_NE(requestID(), first);
    run(4900ms);
    EXPECT_EQ(t.extensionAccess().kind, Access::Kind::contacting);
    // Set just before the five seconds end, so the move to the device shows as waiting instead of
    // opening the scripted camera.
    script->listed = false;
    run(200ms);
    EXPECT_EQ(t.extensionAccess().kind, Access::Kind::waiting);
    EXPECT_TRUE(logged("OnboardingModel: no camera access answer from the extension (silent); opening the device instead"));
}

TEST_F(SetupChecksTest, AnAskingReportWaitsPastTheAnswerLimitAndFailsFortyFiveSecondsAfterTheFirstOne) {
    OnboardingModel& t = launchWithActiveCamera();
    run(2s);
    report(requestID(), "asking");
    run(200ms);
    EXPECT_EQ(t.extensionAccess().kind, Access::Kind::asking);
    // The report comes at 2 s, so the limit falls at about 47 s. This run ends at 2 + 0.2 + 44.7 =
    // 46.9 s, still asking, and the next 400 ms pass the limit. The event counts from the check's
    // start and so says 47, not 45.
    run(44700ms);
    EXPECT_EQ(t.extensionAccess().kind, Access::Kind::asking) << "no 5 s limit while the service asks";
    EXPECT_EQ(script->lookups, 0);
    run(400ms);
    EXPECT_EQ(t.extensionAccess(), (Access{Access::Kind::failed, noPromptAnswer}));
    EXPECT_EQ(sent("extension_camera_access"),
              std::vector<std::string>{R"({"path":"extension","result":"failed","seconds":47})"});
}

TEST_F(SetupChecksTest, AnUnknownStatusWordSwitchesToTheDeviceAtOnceAndIsLogged) {
    OnboardingModel& t = launchWithActiveCamera();
    report(requestID(), "not-determined");
    script->listed = false;
    // Far below the five seconds a silent service is given: a word the model does not know ends
    // the wait at once, and the log names that word.
    run(100ms);
    EXPECT_EQ(t.extensionAccess().kind, Access::Kind::waiting);
    EXPECT_TRUE(logged(
        "OnboardingModel: no camera access answer from the extension (not-determined); opening the device instead"));
}

TEST_F(SetupChecksTest, WithoutTheCameraNodeTheDeviceCheckGivesUpTwoMinutesAfterTheCheckStarted) {
    script->listed = false;
    OnboardingModel& t = launchWithActiveCamera();
    run(119s);
    EXPECT_EQ(t.extensionAccess().kind, Access::Kind::waiting);
    run(1100ms);
    EXPECT_EQ(t.extensionAccess(), (Access{Access::Kind::failed, notListed}));
    // The 120 seconds count from the start of the whole check, including the first five spent on
    // the service.
    EXPECT_EQ(sent("extension_camera_access"),
              std::vector<std::string>{R"({"path":"device","result":"failed","seconds":120})"});
    // 5 s of waiting for the service, then a look every half second.
    EXPECT_GE(script->lookups, 229);
    // From 5 s to 120 s there are 115 s, which at two looks a second makes 230. One look either
    // way is allowed for where the first and the last one fall.
    EXPECT_LE(script->lookups, 231);
}

TEST_F(SetupChecksTest, OnTheDeviceAFrameWinsOverADeniedStatusAndTheLimitComesBeforeBoth) {
    struct Case {
        const char* name;
        platform::Clock::Duration before;  // time on the device before the frame and the status
        Access result;
    };
    const Case cases[] = {
        {"within the limit", 10s, {Access::Kind::granted, {}}},
        {"at the limit", 45s, {Access::Kind::failed, noPromptAnswer}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults->remove("setup.extensionCameraGranted");
        OnboardingModel& t = launchWithActiveCamera();
        // A word the model does not know is the quickest way onto the device, without the five
        // seconds of silence.
        report(requestID(), "bogus");
        run(150ms);
        ASSERT_EQ(t.extensionAccess().kind, Access::Kind::asking);
        ASSERT_EQ(script->opened, 1);
        // Between rounds, just before the one at `before`: the frame and the status come together.
        run(c.before - 100ms);
        // Both signs are set with no clock step between them, so one and the same round finds
        // them. At 10 s the frame decides and the denial is ignored; at 45 s the limit is tested
        // first, and even the frame comes too late.
        script->onFrame();
        core::ActivityState denied;
        denied.active = true;
        denied.streamStatus = std::string(core::StreamStatus::cameraPermissionDenied);
        model->activity.set(denied);
        run(150ms);
        EXPECT_EQ(t.extensionAccess(), c.result);
        EXPECT_EQ(script->stopped, 1);
        // The script is shared by both cases, so its counts start again; otherwise the second case
        // would find two openings where it expects one.
        script->opened = 0;
        script->stopped = 0;
        telemetry->events.clear();
    }
}

TEST_F(SetupChecksTest, ADeniedStatusOnTheDeviceEndsAsDeniedAndACameraThatWillNotOpenFails) {
    OnboardingModel& t = launchWithActiveCamera();
    report(requestID(), "bogus");
    run(50ms);
    core::ActivityState denied;
    denied.active = true;
    denied.streamStatus = std::string(core::StreamStatus::cameraPermissionDenied);
    model->activity.set(denied);
    run(300ms);
    EXPECT_EQ(t.extensionAccess().kind, Access::Kind::denied);

    // Takes the denial back first. Left in place, it could end the second check as denied before
    // the refused opening is seen.
    model->activity.set(core::ActivityState::inactive());
    script->opens = false;
    t.checkExtensionAccess();
    // Has to follow checkExtensionAccess(), which makes the new request; an answer under the old
    // id would be ignored.
    report(requestID(), "bogus");
    run(100ms);
    EXPECT_EQ(t.extensionAccess(),
              (Access{Access::Kind::failed, "Dorediz Camera couldn’t be opened. Check again in a moment."}));
    // The first check has already sent its denied event, so only the last entry belongs to this
    // one.
    EXPECT_EQ(sent("extension_camera_access").back(), R"({"path":"device","result":"failed","seconds":0})");
}

TEST_F(SetupChecksTest, TheDeviceCheckPausesThePreviewWhileTheCameraIsOpenAndRestartsItAfter) {
    cameraSource.list = {model::testing::camera("cam-1", "Desk camera")};
    OnboardingModel& t = launchWithActiveCamera();
    // The setup checklist comes after sign-in; signed out the preview stays paused.
    model->account.set(model::AccountState{model::AccountState::Kind::signedIn, std::nullopt});
    model->refreshCameras();
    model->setWindowVisible(true);
    // The starting point has to be a preview with no reason to pause. Otherwise the pause below
    // could have another cause, and its end would prove nothing.
    ASSERT_EQ(model->previewPauseReason(), std::nullopt);
    report(requestID(), "bogus");
    run(150ms);
    EXPECT_EQ(model->previewPauseReason(), model::PreviewPauseReason::extensionAccessCheck);
    EXPECT_TRUE(model->activityFields().extensionAccessCheckRunning);
    // The frame is what ends the check, and with it the pause; until then the preview leaves the
    // camera to the check.
    script->onFrame();
    run(300ms);
    EXPECT_EQ(t.extensionAccess().kind, Access::Kind::granted);
    EXPECT_FALSE(model->activityFields().extensionAccessCheckRunning);
    EXPECT_EQ(model->previewPauseReason(), std::nullopt);
    EXPECT_EQ(sent("extension_camera_access"),
              std::vector<std::string>{R"({"path":"device","result":"granted","seconds":0})"});
}

TEST_F(SetupChecksTest, EveryStopWithdrawsTheRequestAndAFailedCheckKeepsItsText) {
    struct Case {
        const char* name;
        std::function<void(OnboardingModel&)> stop;
        Access::Kind after;
    };
    const Case cases[] = {
        {"back to the app", [](OnboardingModel& t) { t.backToApp(); }, Access::Kind::idle},
        {"the checklist handed over", [this](OnboardingModel&) { setStage(OnboardingStage::cues); },
         Access::Kind::idle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnboardingModel& t = reopenWithActiveCamera();
        ASSERT_EQ(t.extensionAccess().kind, Access::Kind::contacting);
        ASSERT_TRUE(requestStored());
        c.stop(t);
        EXPECT_EQ(t.extensionAccess().kind, c.after);
        EXPECT_FALSE(requestStored());
        // Passes the five seconds after which a check that was still running would have moved to
        // the device and changed its state.
        run(10s);
        EXPECT_EQ(t.extensionAccess().kind, c.after) << "the stopped check changes nothing more";
        EXPECT_TRUE(sent("extension_camera_access").empty());
    }

    // A check that failed keeps its text through a stop.
    script->listed = false;
    // The stops above return a running check to idle. This one has already failed, and its text is
    // what tells the user what to do, so leaving the checklist must not clear it.
    OnboardingModel& t = reopenWithActiveCamera();
    run(121s);
    ASSERT_EQ(t.extensionAccess(), (Access{Access::Kind::failed, notListed}));
    t.backToApp();
    EXPECT_EQ(t.extensionAccess(), (Access{Access::Kind::failed, notListed}));
}

TEST_F(SetupChecksTest, BecomingActiveRereadsThePermissionsAndChecksADeniedAccessAgain) {
    OnboardingModel& t = launchWithActiveCamera();
    report(requestID(), "denied");
    run(150ms);
    ASSERT_EQ(t.extensionAccess().kind, Access::Kind::denied);
    script->microphone = "denied";
    // The count has to change for the activation to be noticed, so it is raised by one and not set
    // to a fixed number.
    model->becameActive.set(model->becameActive() + 1);
    platform::testing::settle();
    EXPECT_EQ(t.microphoneStatus(), Authorisation::denied);
    EXPECT_EQ(t.extensionAccess().kind, Access::Kind::contacting) << "a denied access is checked again";

    // After the checklist only the permissions are read again.
    setStage(OnboardingStage::cues);
    // The check restarted by the activation was still running, and handing over the checklist
    // stopped it.
    EXPECT_EQ(t.extensionAccess().kind, Access::Kind::idle);
    script->microphone = "granted";
    model->becameActive.set(model->becameActive() + 1);
    platform::testing::settle();
    EXPECT_EQ(t.microphoneStatus(), Authorisation::authorised);
    // The activation read the microphone again but started no access check, although the camera
    // service is still active.
    EXPECT_EQ(t.extensionAccess().kind, Access::Kind::idle);
}

TEST_F(SetupChecksTest, ChecksStillRunningWhenTheModelGoesEndQuietly) {
    OnboardingModel& t = launchWithActiveCamera();
    script->outcome = Outcome{Outcome::Kind::heard, 0, {}};
    t.probeCallAudio();
    report(requestID(), "bogus");
    run(150ms);
    ASSERT_EQ(t.extensionAccess().kind, Access::Kind::asking);
    // Both checks are under way here, the sound and the open camera. From this line on t refers to
    // a destroyed object and must not be used.
    tour.reset();
    EXPECT_EQ(script->stopped, 1) << "the open camera is let go";
    script->onFrame();  // a late frame still finds its flag
    // Long enough for the two seconds of the sound check and the 45 of the prompt, so a check that
    // had outlived the model would have run to its end.
    run(60s);
    EXPECT_TRUE(sent("extension_camera_access").empty());
    EXPECT_TRUE(sent("permission_granted").empty());
}

TEST_F(SetupChecksTest, TheAccessCheckWaitsForAnActiveCameraService) {
    OnboardingModel& t = launch();
    platform::testing::settle();
    // The service was never set active, so even a direct call is turned down: the state stays idle
    // and no request is written that nobody would answer.
    t.checkExtensionAccess();
    EXPECT_EQ(t.extensionAccess().kind, Access::Kind::idle);
    EXPECT_FALSE(requestStored());
}

// --- The app's own camera.

TEST_F(SetupChecksTest, AskingForTheCameraAsksTheSessionsPortalAndReportsItsAnswer) {
    core::portaltesting::PrivateBus bus;
    if (bus.address().empty()) {
        GTEST_SKIP() << "no dbus-daemon";
    }
    struct Case {
        std::uint32_t response;
        std::string event;
    };
    const Case cases[] = {{0, R"(permission_granted {"kind":"camera"})"},
                          {1, R"(permission_denied {"kind":"camera","reason":"denied"})"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        core::portaltesting::FakePortal portal(bus.address());
        portal.response = c.response;
        portal.start();
        // Has to be set before launch(), which hands the tour its own copy of the parts.
        setupParts.portalBus = bus.address();
        OnboardingModel& t = launch();
        t.requestCamera();
        std::vector<std::string> events;
        // The answer comes over a real bus, which the manual clock does not move, so the loop
        // spins until an event is there. The list is cleared in each round, or the same event
        // would be gathered more than once.
        ASSERT_TRUE(platform::testing::spinUntil([&] {
            events.clear();
            for (const auto& [n, p] : telemetry->events) {
                if (n.starts_with("permission_")) {
                    events.push_back(n + " " + p.dump());
                }
            }
            return !events.empty();
        }));
        EXPECT_EQ(events, std::vector<std::string>{c.event});
        EXPECT_EQ(portal.questions(), 1);
        // Authorised even after the denied answer: the status comes from the scripted
        // cameraAuthorisation, which always says so, and the portal's answer shows in the event
        // alone.
        EXPECT_EQ(t.cameraStatus(), Authorisation::authorised);
    }
}

// --- Adding the camera service, and the picker.

TEST_F(SetupChecksTest, AddingTheCameraAsksTheManagerAndReportsTheRequest) {
    OnboardingModel& t = launch();
    // As the menu and the camera banner reach it.
    static_cast<model::Onboarding&>(t).addCamera();
    // The scripted manager only counts the call and reports nothing back, so the phase stays at
    // requested.
    EXPECT_EQ(t.approvalPhase(), OnboardingModel::ApprovalPhase::requested);
    EXPECT_EQ(manager_->installs, 1);
    EXPECT_EQ(sent("extension_activation"), std::vector<std::string>{R"({"result":"requested"})"});
}

TEST_F(SetupChecksTest, ThePickerShowsTheSelectedCameraAndWritesOnlyAChangedChoice) {
    launch();
    model->account.set(model::AccountState{model::AccountState::Kind::signedIn, std::nullopt});
    EXPECT_EQ(CameraPicker::selection(*model), "") << "no camera: no entry chosen";
    EXPECT_TRUE(CameraPicker::entries(*model).empty());

    cameraSource.list = {model::testing::camera("cam-1", "Desk camera"), model::testing::camera("cam-2", "Laptop")};
    model->refreshCameras();
    model->setWindowVisible(true);
    EXPECT_EQ(CameraPicker::entries(*model),
              (std::vector<CameraPicker::Entry>{{"cam-1", "Desk camera"}, {"cam-2", "Laptop"}}));
    CameraPicker::choose(*model, "cam-2");
    EXPECT_EQ(model->config().cameraID, "cam-2");
    EXPECT_EQ(CameraPicker::selection(*model), "cam-2");
    // A choice changes the configuration in memory at once and is saved a little later; the second
    // that follows lets the save happen. Only then can the repeated choice show that it starts no
    // save of its own.
    EXPECT_TRUE(model->savePending());
    run(1s);
    ASSERT_FALSE(model->savePending());

    const std::optional<std::string> saved = configBytes();
    CameraPicker::choose(*model, "cam-2");
    EXPECT_FALSE(model->savePending()) << "the same choice again writes nothing";
    EXPECT_EQ(configBytes(), saved);
    EXPECT_EQ(model->previewPauseReason(), std::nullopt);

    // The empty id stands for no choice, in the same way as selection() gives it back, and is
    // stored as no value instead of an empty string.
    CameraPicker::choose(*model, "");
    EXPECT_EQ(model->config().cameraID, std::nullopt);
}

}  // namespace
}  // namespace dorediz::onboarding
