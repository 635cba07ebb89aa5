#pragma once

// The first-run experience: the setup checklist, the guided tour after it and, once the tour is
// over, the getting-started list on Home. It keeps its stage and the list across launches in
// the app's defaults, reports each step, and follows the app, the camera service and the
// agent's cues. Main thread; every subscription holds it weakly.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Calls/CallCheck.h"
#include "DoredizAgent/Calls/GettingStartedStep.h"
#include "DoredizCore/Calls/CallAudioCheck.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Model/OnboardingFacts.h"
#include "dorediz/Model/Services.h"
#include "dorediz/Onboarding/CallApps.h"
#include "dorediz/Onboarding/Practice/PracticeCallModel.h"
#include "dorediz/Onboarding/TourScripts.h"
#include "platform/runtime/CancelToken.h"
#include "platform/runtime/Lifetime.h"
#include "platform/runtime/Sleep.h"
#include "platform/runtime/Task.h"

namespace dorediz::session {
class AgentSession;
}
namespace dorediz::core {
class CameraPortal;
}

namespace dorediz::onboarding {

using model::Observable;
using model::Subscription;

struct OnboardingModelTesting;
using Step = agent::GettingStartedStep;
using model::OnboardingStage;

namespace OnboardingStages {
inline constexpr std::array<OnboardingStage, 6> allCases{OnboardingStage::setup,   OnboardingStage::cues,
                                                          OnboardingStage::practice, OnboardingStage::callApp,
                                                          OnboardingStage::nextCall, OnboardingStage::done};
std::string_view rawValue(OnboardingStage stage);
// Absent and unknown give setup; "look" and "call" are older names of cues and done.
OnboardingStage stored(const std::optional<std::string>& raw);
}  // namespace OnboardingStages

// The floating call-application guide the model owns; the program makes it, as it lives above.
class CallAppGuideControl {
  public:
    virtual ~CallAppGuideControl() = default;
    // Back from a reset, just before the call application opens.
    virtual void reopen() = 0;
    virtual void hide() = 0;
};

class OnboardingModel final : public model::Onboarding, public model::TourFacts {
  public:
    using Date = platform::Clock::WallTime;

    // How a stage was entered, as the step-start event says it.
    enum class StepStart { launch, flow, reopen };
    static std::string_view rawValue(StepStart from);
    // Why a finished tour shows again.
    enum class Reopened { checklist, tour };

    // --- The setup checks' state.
    struct ProbeState {
        enum class Kind { denied, unconfirmed, unknown, probing, granted, skipped };
        Kind kind = Kind::unknown;
        std::string text;  // denied and unconfirmed only
        bool operator==(const ProbeState&) const = default;
    };
    struct ExtensionAccess {
        enum class Kind { failed, idle, contacting, waiting, asking, granted, denied };
        Kind kind = Kind::idle;
        std::string text;  // failed only
        bool operator==(const ExtensionAccess&) const = default;
    };
    enum class ApprovalPhase { primed, requested, settingsOpened };
    enum class Authorisation { notDetermined, restricted, denied, authorised };
    // --- The tour cues' state.
    struct CueTask {
        enum class Kind { working, made, idle, composing };
        Kind kind = Kind::idle;
        std::string text;  // working: the line shown; made: the cue's id
        bool operator==(const CueTask&) const = default;
    };
    struct OwnCueNote {
        enum class Kind { asked, failed };
        Kind kind = Kind::asked;
        std::string text;
        bool operator==(const OwnCueNote&) const = default;
    };
    // --- The call check's state.
    struct CallCheckState {
        model::CallApp app = model::CallApp::other;
        std::string from;
        std::optional<agent::CallCheck::Answer> answer;
        int rounds = 0;
        bool operator==(const CallCheckState&) const = default;
    };
    // A call application Home offers to check.
    struct UncheckedCallApp {
        model::CallApp app = model::CallApp::other;
        std::string name;
        bool operator==(const UncheckedCallApp&) const = default;
    };

    // An opening of the virtual camera as an ordinary client; `onFrame` runs on any thread.
    struct CameraOpening {
        virtual ~CameraOpening() = default;
        // False when it did not start (the reason goes to the opening's own log).
        virtual bool start(std::function<void()> onFrame) = 0;
        virtual void stop() = 0;
    };
    // What the setup checks ask of the system; each left empty is the real part.
    struct SetupParts {
        // This app's camera grant; default the capture nodes, authorised with synthetic cameras.
        std::function<Authorisation()> cameraAuthorisation;
        // The bus of the camera portal asked by requestCamera(); none: the session bus.
        std::optional<std::string> portalBus;
        // Whether that portal is there and knows a camera; default asks it, off the main thread.
        std::function<platform::Task<bool>()> cameraPortal;
        // The microphone reader's word ("granted", "denied", none); default PipeWire's, off the
        // main thread.
        std::function<platform::Task<std::optional<std::string>>()> microphoneWord;
        // Plays the chime and listens for it; default SystemAudioProbe on the model's clock.
        std::function<platform::Task<core::CallAudioOutcome>(platform::CancelToken)> callAudioProbe;
        // Whether the virtual camera is listed; default VirtualCameraProbe::device(), off the
        // main thread.
        std::function<platform::Task<bool>()> cameraListed;
        // A new opening of the virtual camera; default a VirtualCameraProbe.
        std::function<std::unique_ptr<CameraOpening>()> openCamera;
        // The model's log lines and the audio log's; default the system log.
        std::function<void(const std::string&)> log;
        std::function<void(const std::string&)> audioLog;
    };

    struct Environment {
        // The agent's cues, decks and live changes; none: the list follows no cues.
        session::AgentSession* agent = nullptr;
        // Makes the next-call model the tour's next-call stage drives; the application model
        // keeps it for its other users. None: the application model's own.
        std::function<std::unique_ptr<model::NextCall>(model::AppModel&)> makeNextCall;
        SetupParts setup;
        // Opens the check's links and Meet's new meeting; none: xdg-open.
        account::UrlOpener* browser = nullptr;
        // The system's reduce-motion setting, read when the staged agenda starts; none: off.
        std::function<bool()> reduceMotion;
        // The practice call's player, script and clips; none: the bundled ones.
        std::function<practice::PracticeCallModel::Options()> practiceOptions;
        // Makes the call-application guide at the end of the model's construction; none: no guide.
        std::function<std::unique_ptr<CallAppGuideControl>(OnboardingModel&)> makeCallAppGuide;
    };

    OnboardingModel(model::AppModel& app, Environment environment);
    ~OnboardingModel() override;
    OnboardingModel(const OnboardingModel&) = delete;
    OnboardingModel& operator=(const OnboardingModel&) = delete;

    // --- Published state (`gettingStarted` and `showsGettingStarted` are the interface's,
    // `currentStage` and `gettingStartedHidden` the tour's facts).
    Observable<std::optional<Reopened>> reopenedFor;
    Observable<bool> gettingStartedFolded{false};
    Observable<bool> backgroundPanelOpen{false};
    Observable<std::optional<model::CallApp>> pickedCallApp;
    Observable<std::optional<std::string>> callAppTicked;
    Observable<std::optional<std::string>> cameraPickedIn;
    Observable<std::optional<CallCheckState>> callCheck;
    Observable<std::optional<model::CallApp>> lastUsedCallApp;
    Observable<std::optional<std::string>> lastCallAppName;
    Observable<std::set<std::string>> checkSettled;
    Observable<Authorisation> cameraStatus{Authorisation::authorised};
    // The camera portal can be asked for a camera (refreshed with the permissions).
    Observable<bool> cameraPortal{false};
    Observable<Authorisation> microphoneStatus{Authorisation::notDetermined};
    Observable<ProbeState> callAudio;
    Observable<std::optional<bool>> listening;
    Observable<ApprovalPhase> approvalPhase{ApprovalPhase::primed};
    Observable<ExtensionAccess> extensionAccess;
    Observable<CueTask> agendaTask;
    // The agenda's ask in the person's own words, when they typed one instead of the pill's.
    Observable<std::optional<std::string>> agendaAsk;
    Observable<CueTask> staticTask;
    Observable<std::optional<std::string>> ownAsk;
    Observable<std::optional<OwnCueNote>> ownCueNote;
    Observable<bool> ownCueSlow{false};
    Observable<bool> staticReady{false};
    Observable<practice::PracticeCallModel*> practice{nullptr};
    Observable<bool> practiceFinished{false};

    // --- The interface the application model reads.
    void tick(const std::string& step, const std::string& choice) override;
    std::optional<bool> listeningChoice() const override { return listening(); }
    OnboardingStage stage() const override { return currentStage(); }
    bool inSetup() const override;
    bool backgroundOpen() const override { return backgroundPanelOpen(); }
    std::optional<model::CallApp> callApp() const override { return pickedCallApp(); }
    std::optional<model::CallApp> lastCallApp() const override { return lastUsedCallApp(); }
    std::optional<Date> stepEnteredAt() const override { return stepEnteredAt_; }
    void windowClosed() override;
    void appWillTerminate() override { closeCallCheck(); }

    // --- Derived.
    bool extensionReady() const;
    bool listeningSettled() const;
    double progress() const;
    bool jumped() const { return jumped_; }
    model::NextCall& nextCall() { return nextCall_ ? *nextCall_ : app_.nextCall(); }
    CallAppGuideControl* callAppGuide() const { return callAppGuide_.get(); }

    // --- Operations.
    void tick(Step step, const std::optional<std::string>& choice = std::nullopt);
    void resume();
    void skipTour();
    void backToApp();
    void reopen() override;
    void replayTour(const std::string& origin) override;
    void finishNextCall(model::AppPage page) override;
    void jump(OnboardingStage target) override;
    void showGettingStarted() override;
    void setBackgroundOpen(bool open);
    // The tour reaches its end (by the call-app step or a jump to its end).
    void completeTour();
    // Once the tour is done: the tour again at its call-app stage, in the main window.
    void openCallAppStep();
    // A test-card check of `app`, `from` naming who asked ("home", "tour", "notice"); nothing
    // while one runs.
    void startCallCheck(model::CallApp app, const std::string& from);

    // --- The setup checks (SetupChecks.cpp).
    void refreshPermissions();
    void requestCamera();
    void requestMicrophone();
    void chooseListening(bool on);
    void probeCallAudio();
    void skipCallAudio();
    void checkExtensionAccess();
    void addCamera() override;
    // The checklist's foot: stops the access check, then moves the tour on to its cues, or
    // back to the app when reopened for the checklist. Whoever calls it checks every row first.
    void finishSetup();
    static constexpr auto accessAnswerLimit = std::chrono::seconds(5);
    static constexpr auto accessPollInterval = std::chrono::milliseconds(100);
    static constexpr auto accessPromptLimit = std::chrono::seconds(45);
    static constexpr auto deviceSearchLimit = std::chrono::seconds(120);
    static constexpr auto deviceSearchInterval = std::chrono::milliseconds(500);
    static constexpr auto frameWaitInterval = std::chrono::milliseconds(250);

    // --- The call-app step and the test-card check.
    static constexpr platform::Clock::Duration checkLimit = std::chrono::seconds(900);
    // The name of the application holding the camera now; none while it is not in use.
    std::optional<std::string> callAppHoldingCamera() const;
    // The step is part of a first run and leads on to the next call, not back to the app.
    bool callAppLeadsOn() const;
    std::optional<UncheckedCallApp> uncheckedCallApp() const;
    void pickCallApp(model::CallApp app);
    // The step's open button: the guide comes back (once it exists), then the application.
    void openCallApp(model::CallApp app);
    void finishCallApp();
    void answerCallCheck(agent::CallCheck::Answer answer);
    void openCheckLink(const CheckLink& link);
    void confirmCallCheck();
    void closeCallCheck();
    // Ends a running check with `outcome` ("done", "closed"): the test card leaves the camera.
    void endCallCheck(std::string_view outcome);
    void settleCheck(model::CallApp app);

    // --- The tour's cues and the practice hand-off (TourCues.cpp).
    bool cuesReady() const;
    // The agenda's id, then the own cue's: from the made tasks, else their defaults keys.
    std::vector<std::string> practiceCueIDs() const;
    // The display name, else the e-mail address before "@"; none when signed out.
    std::optional<std::string> ownName() const;
    // `typed`: the person's own words for the ask (blank: the staged ask is typed in).
    void makeAgenda(const std::string& typed = {});
    // False when the ask was not taken.
    bool askForCue(const std::string& text, std::optional<OwnCueStarter> starter);
    // `reason` "choice" from the view, "slow" from an ask that took too long.
    void useNameTag(const std::string& reason);
    void pickAnotherStatic();
    void joinCall();
    void finishPractice();
    void restoreCues();
    void fillTourCues();
    void forgetTourCues();
    void stashCamera();
    void unstashCamera();
    void abandonAsk();
    void startPractice();
    void endPractice();

    static constexpr std::string_view agendaCueKey = "onboarding.agendaCue";
    static constexpr std::string_view staticCueKey = "onboarding.staticCue";
    static constexpr std::string_view cameraStashKey = "onboarding.cameraStash";
    static constexpr platform::Clock::Duration turnPoll = std::chrono::milliseconds(150);
    static constexpr platform::Clock::Duration slowAfter = std::chrono::seconds(20);
    static constexpr platform::Clock::Duration giveUpAfter = std::chrono::seconds(75);
    static constexpr platform::Clock::Duration shownFor = std::chrono::milliseconds(2800);
    static constexpr platform::Clock::Duration lateLook = std::chrono::milliseconds(250);
    static constexpr int lateLooks = 1200;

    static constexpr std::string_view stageKey = "onboarding.stage";
    static constexpr std::string_view completedKey = "onboarding.completed";
    static constexpr std::string_view callAppKey = "onboarding.callApp";
    static constexpr std::string_view stepsKey = "gettingStarted.steps";
    static constexpr std::string_view hiddenKey = "gettingStarted.hidden";
    static constexpr std::string_view foldedKey = "gettingStarted.folded";
    static constexpr std::string_view cameraPickedInKey = "gettingStarted.callApp";
    static constexpr std::string_view lastCallAppKey = "gettingStarted.lastCallApp";
    static constexpr std::string_view lastCallAppNameKey = "gettingStarted.lastCallAppName";
    static constexpr std::string_view checkSettledKey = "gettingStarted.checkSettled";
    static constexpr std::string_view callAudioGrantedKey = "setup.callAudioGranted";
    static constexpr std::string_view callAudioSkippedKey = "setup.callAudioSkipped";
    static constexpr std::string_view extensionCameraGrantedKey = "setup.extensionCameraGranted";
    static constexpr std::string_view listeningChoiceKey = "setup.listeningChoice";

  private:
    friend struct OnboardingModelTesting;
    void restore();
    void subscribe();
    void setStage(OnboardingStage next, StepStart from);
    void reportStepStarted(StepStart from);
    void leaveStep(std::string_view outcome);
    void appBecameActive();
    void extensionHealthChanged(model::ExtensionHealth health);
    // Ticks what the agent's cues and decks prove; only after the tour unless `always`.
    void tickProven(bool always = false);
    // The call-app step's: the camera seen in use and the check's end.
    void retick();
    void activityChanged(const core::ActivityState& state);
    std::string holderName(const core::ActivityState& state) const;
    void showTestCard(bool on);
    account::UrlOpener& browser();
    void publishList();
    Date now() const { return app_.clock().now(); }
    // --- The setup checks (SetupChecks.cpp).
    void installSetupParts();
    void finishCallAudioCheck(const core::CallAudioOutcome& outcome);
    void finishExtensionAccess(ExtensionAccess result, ::dorediz::Telemetry::ExtensionAccessPath path, Date started);
    void stopExtensionAccessCheck();
    void cancelCallAudio();
    void keepSetupTask(platform::Task<void> task);
    platform::Task<void> readMicrophone(bool answerRequest);
    platform::Task<void> readCameraPortal();
    platform::Task<void> runCallAudio(platform::CancelToken token);
    platform::Task<void> runAccessCheck(platform::CancelToken token);
    platform::Task<void> checkExtensionAccessByOpeningDevice(platform::CancelToken token, Date started);

    // --- The tour's cues.
    struct PendingAsk {
        std::set<std::string> before;
        Date started;
        std::optional<OwnCueStarter> starter;
        int round = 0;
    };
    struct Work {
        platform::CancelSource cancel;
        std::optional<platform::Task<void>> task;
    };
    void finishAgenda(const std::string& id);
    void clearOwnAsk();
    void cancelCueWork();
    std::vector<std::string> newCues(const std::set<std::string>& before) const;
    void keepLateCuesOff(const std::set<std::string>& before);
    bool agentWorking() const;
    // The name tag for `ownName`, written; its id, none when the write failed.
    std::optional<std::string> writeNameTag();
    // The practice cues off camera and the stash back, as the tour ends or is left.
    void putAwayTourCues();
    void reportAsk(const std::string& outcome, std::int64_t seconds, const std::optional<OwnCueStarter>& starter,
                   int round);
    platform::Task<void> playAgenda(platform::CancelToken token);
    platform::Task<void> runAsk(platform::CancelToken token);
    platform::Task<std::optional<std::string>> awaitTurn(std::set<std::string> before, Date started,
                                                         platform::CancelToken token);
    platform::Task<void> finishStatic(std::string id, platform::CancelToken token);
    platform::Task<void> watchLateCues(std::set<std::string> before, int sends, platform::CancelToken token);

    model::AppModel& app_;
    session::AgentSession* agent_;
    model::NextCall* nextCall_ = nullptr;
    std::vector<Subscription> cancellables_;
    Date stepEnteredAt_;
    bool stepStartReported_ = false;
    bool jumped_ = false;
    int automaticAudioChecks_ = 0;
    SetupParts setup_;
    std::unique_ptr<core::CameraPortal> portal_;
    // Asked once in this run: it is not offered again.
    bool portalAsked_ = false;
    std::optional<platform::CancelSource> audioProbe_;
    std::optional<platform::CancelSource> accessTask_;
    std::unique_ptr<CameraOpening> accessProbe_;
    std::vector<platform::Task<void>> setupTasks_;  // started and not awaited
    // Cancelled when the model goes: ends the waits on the default parts' device reads.
    platform::CancelSource reads_;
    account::UrlOpener* browser_ = nullptr;
    std::unique_ptr<account::UrlOpener> ownBrowser_;
    platform::MainTimer checkCap_;
    std::function<bool()> reduceMotion_;
    std::function<practice::PracticeCallModel::Options()> practiceOptions_;
    Work cueWork_;
    Work lateWork_;
    std::optional<PendingAsk> pendingAsk_;
    int ownAskRounds_ = 0;
    std::unique_ptr<practice::PracticeCallModel> practiceCall_;
    std::unique_ptr<CallAppGuideControl> callAppGuide_;
    platform::Lifetime lifetime_;
};

}  // namespace dorediz::onboarding
