#include "dorediz/Onboarding/OnboardingModel.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "DoredizCore/Control/CameraPortal.h"
#include "dorediz/Model/QuitReport.h"
#include "dorediz/Session/AgentSession.h"

namespace dorediz::onboarding {

namespace events = ::dorediz::Telemetry;
using model::ExtensionHealth;

namespace OnboardingStages {

std::string_view rawValue(OnboardingStage stage) {
    return model::stageWord(stage);
}

OnboardingStage stored(const std::optional<std::string>& raw) {
    return model::storedStage(raw);
}

}  // namespace OnboardingStages

std::string_view OnboardingModel::rawValue(StepStart from) {
    switch (from) {
        case StepStart::launch: return "launch";
        case StepStart::flow: return "flow";
        case StepStart::reopen: return "reopen";
    }
    return "flow";
}

OnboardingModel::OnboardingModel(model::AppModel& app, Environment environment)
    : app_(app),
      agent_(environment.agent),
      stepEnteredAt_(app.clock().now()),
      setup_(std::move(environment.setup)),
      browser_(environment.browser),
      reduceMotion_(std::move(environment.reduceMotion)),
      practiceOptions_(std::move(environment.practiceOptions)) {
    installSetupParts();
    cameraStatus.set(setup_.cameraAuthorisation());
    if (cameraStatus() == Authorisation::notDetermined) {
        keepSetupTask(readCameraPortal());
    }
    if (environment.makeNextCall) {
        std::unique_ptr<model::NextCall> made = environment.makeNextCall(app_);
        nextCall_ = made.get();
        app_.adoptNextCall(std::move(made));
    }
    restore();
    subscribe();
    if (environment.makeCallAppGuide) {
        callAppGuide_ = environment.makeCallAppGuide(*this);
    }
}

OnboardingModel::~OnboardingModel() {
    // The guide reads the model to the last.
    callAppGuide_.reset();
    lifetime_.end();
    reads_.cancel();
    if (audioProbe_) {
        audioProbe_->cancel();
    }
    if (accessTask_) {
        accessTask_->cancel();
    }
    if (accessProbe_) {
        accessProbe_->stop();
    }
    cueWork_.cancel.cancel();
    lateWork_.cancel.cancel();
    if (agent_) {
        agent_->onLiveChange = nullptr;
    }
}

void OnboardingModel::restore() {
    platform::Defaults& defaults = app_.defaults();
    currentStage.set(OnboardingStages::stored(defaults.getString(stageKey)));
    if (defaults.getBool(callAudioGrantedKey).value_or(false)) {
        callAudio.set({ProbeState::Kind::granted, {}});
    } else if (defaults.getBool(callAudioSkippedKey).value_or(false)) {
        callAudio.set({ProbeState::Kind::skipped, {}});
    }
    listening.set(defaults.getBool(listeningChoiceKey));
    if (defaults.getBool(extensionCameraGrantedKey).value_or(false)) {
        extensionAccess.set({ExtensionAccess::Kind::granted, {}});
    }
    const std::optional<std::string> picked = defaults.getString(callAppKey);
    pickedCallApp.set(picked ? CallApps::named(*picked) : std::nullopt);

    std::vector<std::string> steps;
    if (const std::optional<nlohmann::json> stored = defaults.getJson(stepsKey); stored && stored->is_array()) {
        for (const nlohmann::json& item : *stored) {
            if (item.is_string()) {
                steps.push_back(item.get<std::string>());
            }
        }
    }
    std::set<Step> done = agent::GettingStartedSteps::stored(steps);

    const std::optional<std::string> last = defaults.getString(lastCallAppKey);
    lastUsedCallApp.set(last ? CallApps::named(*last) : std::nullopt);
    lastCallAppName.set(defaults.getString(lastCallAppNameKey));
    std::set<std::string> settled;
    if (const std::optional<nlohmann::json> stored = defaults.getJson(checkSettledKey); stored && stored->is_array()) {
        for (const nlohmann::json& item : *stored) {
            if (item.is_string()) {
                settled.insert(item.get<std::string>());
            }
        }
    }
    checkSettled.set(std::move(settled));
    gettingStartedHidden.set(defaults.getBool(hiddenKey).value_or(false));
    gettingStartedFolded.set(defaults.getBool(foldedKey).value_or(false));

    // An older build stored a placeholder name before the application was known.
    std::optional<std::string> pickedIn = defaults.getString(cameraPickedInKey);
    if (pickedIn == "Your call app") {
        pickedIn = std::string(CallApps::callName(pickedCallApp()));
        defaults.set(cameraPickedInKey, *pickedIn);
    }
    cameraPickedIn.set(pickedIn);
    // What the app already shows counts without being written or reported again.
    if (cameraPickedIn()) {
        done.insert(Step::callApp);
    }
    if (app_.config().background.mode() != core::BackgroundMode::none) {
        done.insert(Step::background);
    }
    gettingStarted.set(std::move(done));
    const bool pathDone = std::all_of(agent::GettingStartedSteps::path.begin(), agent::GettingStartedSteps::path.end(),
                                      [this](Step step) { return gettingStarted().count(step) > 0; });
    if (gettingStartedHidden() && !pathDone) {
        gettingStartedHidden.set(false);
        gettingStartedFolded.set(true);
        defaults.remove(hiddenKey);
        defaults.set(foldedKey, true);
    }
    if (currentStage() == OnboardingStage::done) {
        defaults.set(completedKey, true);
    }
    publishList();
}

void OnboardingModel::subscribe() {
    const platform::Lifetime::Guard guard = lifetime_.guard();
    cancellables_.push_back(app_.becameActive.subscribeMapped<bool>(
        [](const int&) { return true; },
        [this, first = std::make_shared<bool>(true)](const bool&) {
            // The count's current value is no activation.
            if (std::exchange(*first, false)) {
                return;
            }
            appBecameActive();
        }));
    cancellables_.push_back(app_.extensionManager().health.subscribe(
        [this](const ExtensionHealth& health) { extensionHealthChanged(health); }, {.nextTurn = true}));
    if (agent_) {
        agent_->onLiveChange = [this, guard] {
            if (guard && tourDone()) {
                tick(Step::live);
            }
        };
    }
    cancellables_.push_back(app_.activity.subscribe(
        [this](const core::ActivityState& state) { activityChanged(state); }, {.nextTurn = true}));
    if (agent_) {
        cancellables_.push_back(agent_->published.cues.subscribe(
            [this](const std::vector<agent::CueRecord>&) { tickProven(); }, {.nextTurn = true}));
        cancellables_.push_back(agent_->published.decks.subscribe(
            [this](const std::vector<agent::Deck>&) { tickProven(); }, {.nextTurn = true}));
    }
    // The list's "Done" sets the flag itself; Home follows `showsGettingStarted`.
    cancellables_.push_back(gettingStartedHidden.subscribe([this](const bool&) { publishList(); }));
}

void OnboardingModel::publishList() {
    showsGettingStarted.set(currentStage() == OnboardingStage::done && !gettingStartedHidden());
}

bool OnboardingModel::inSetup() const {
    return !tourDone() || callCheck().has_value();
}

bool OnboardingModel::extensionReady() const {
    return app_.extensionManager().health() == ExtensionHealth::active &&
           extensionAccess().kind == ExtensionAccess::Kind::granted;
}

bool OnboardingModel::listeningSettled() const {
    if (!listening()) {
        return false;
    }
    if (!*listening()) {
        return true;
    }
    return microphoneStatus() == Authorisation::authorised &&
           (callAudio().kind == ProbeState::Kind::granted || callAudio().kind == ProbeState::Kind::skipped);
}

double OnboardingModel::progress() const {
    auto taskShare = [](const CueTask& task, double made) {
        switch (task.kind) {
            case CueTask::Kind::working:
            case CueTask::Kind::composing: return 0.02;
            case CueTask::Kind::made: return made;
            case CueTask::Kind::idle: break;
        }
        return 0.0;
    };
    switch (currentStage()) {
        case OnboardingStage::setup: {
            const bool listeningOff = listening() == false;
            double value = 0;
            value += cameraStatus() == Authorisation::authorised ? 0.05 : 0;
            value += extensionReady() ? 0.05 : 0;
            value += listeningOff || (listening() == true && microphoneStatus() == Authorisation::authorised) ? 0.05
                                                                                                            : 0;
            value += listeningSettled() ? 0.05 : 0;
            return value;
        }
        case OnboardingStage::cues:
            // The cues' readiness joins with the tour cues.
            return 0.2 + taskShare(agendaTask(), 0.08) + taskShare(staticTask(), 0.06) + (cuesReady() ? 0.04 : 0);
        case OnboardingStage::practice: return 0.4;
        case OnboardingStage::callApp:
            return 0.6 + (pickedCallApp() ? 0.06 : 0) + (callAppTicked() ? 0.14 : 0);
        case OnboardingStage::nextCall: return 0.8;
        case OnboardingStage::done: return 1;
    }
    return 0;
}

// --- Stages.

void OnboardingModel::setStage(OnboardingStage next, StepStart from) {
    const OnboardingStage was = currentStage();
    if (was == OnboardingStage::practice && next != OnboardingStage::practice) {
        endPractice();
    }
    if (was == OnboardingStage::nextCall && next != OnboardingStage::nextCall) {
        nextCall().close();
    }
    if (next != was) {
        closeCallCheck();
    }
    // Handing over from the checklist ends its camera access check.
    if (was == OnboardingStage::setup && next != OnboardingStage::setup) {
        stopExtensionAccessCheck();
    }
    currentStage.set(next);
    if (next == OnboardingStage::callApp) {
        retick();
    }
    stepEnteredAt_ = now();
    reportStepStarted(from);
    app_.defaults().set(stageKey, std::string(OnboardingStages::rawValue(next)));
    if (next == OnboardingStage::nextCall) {
        nextCall().beginInTour();
    } else if (next == OnboardingStage::practice) {
        startPractice();
    }
    publishList();
    app_.reconcilePreview(false);
}

void OnboardingModel::reportStepStarted(StepStart from) {
    stepStartReported_ = true;
    if (currentStage() == OnboardingStage::done) {
        return;
    }
    const std::string step(OnboardingStages::rawValue(currentStage()));
    const int visit = app_.telemetry().nextStepVisit(step);
    app_.sendEvent(events::OnboardingStepStarted{step, visit, std::string(rawValue(from))});
}

void OnboardingModel::leaveStep(std::string_view outcome) {
    const double seconds = std::chrono::duration<double>(now() - stepEnteredAt_).count();
    app_.sendEvent(events::OnboardingStep{std::string(OnboardingStages::rawValue(currentStage())),
                                          std::string(outcome), static_cast<std::int64_t>(std::round(seconds))});
}

void OnboardingModel::resume() {
    refreshPermissions();
    switch (currentStage()) {
        case OnboardingStage::nextCall:
            if (gettingStarted().count(Step::call) > 0 && !jumped_) {
                finishNextCall(model::AppPage::home);
            } else if (!stepStartReported_) {
                nextCall().beginInTour();
            }
            break;
        case OnboardingStage::cues: restoreCues(); break;
        case OnboardingStage::practice:
            if (practice()) {
                break;
            }
            restoreCues();
            // Without its agenda the practice call cannot run: back to the cues.
            if (agendaTask().kind == CueTask::Kind::made) {
                startPractice();
            } else {
                setStage(OnboardingStage::cues, stepStartReported_ ? StepStart::flow : StepStart::launch);
            }
            break;
        case OnboardingStage::setup:
        case OnboardingStage::callApp:
        case OnboardingStage::done: break;
    }
    if (!stepStartReported_) {
        stepEnteredAt_ = now();
        reportStepStarted(StepStart::launch);
    }
}

void OnboardingModel::skipTour() {
    if (currentStage() != OnboardingStage::cues && currentStage() != OnboardingStage::practice) {
        return;
    }
    abandonAsk();
    cancelCueWork();
    leaveStep("skipped");
    if (reopenedFor()) {
        backToApp();
        return;
    }
    putAwayTourCues();
    setStage(OnboardingStage::callApp, StepStart::flow);
}

void OnboardingModel::backToApp() {
    if (!reopenedFor()) {
        return;
    }
    stopExtensionAccessCheck();
    abandonAsk();
    cancelCueWork();
    if (currentStage() != OnboardingStage::setup) {
        if (agent_) {
            agent_->putAwayPracticeCues(practiceCueIDs());
        }
    }
    unstashCamera();
    setStage(OnboardingStage::done, StepStart::flow);
    reopenedFor.set(std::nullopt);
    app_.show(model::AppPage::home);
}

void OnboardingModel::reopen() {
    if (currentStage() != OnboardingStage::done) {
        return;
    }
    reopenedFor.set(Reopened::checklist);
    refreshPermissions();
    setStage(OnboardingStage::setup, StepStart::reopen);
}

void OnboardingModel::replayTour(const std::string& origin) {
    if (currentStage() != OnboardingStage::done) {
        return;
    }
    app_.sendEvent(events::TourReplayed{origin});
    reopenedFor.set(Reopened::tour);
    refreshPermissions();
    cancelCueWork();
    forgetTourCues();
    setStage(OnboardingStage::setup, StepStart::reopen);
    app_.openMainWindow();
}

void OnboardingModel::finishNextCall(model::AppPage page) {
    if (currentStage() != OnboardingStage::nextCall) {
        return;
    }
    leaveStep(page == model::AppPage::studio ? "done" : "skipped");
    setStage(OnboardingStage::done, StepStart::flow);
    app_.show(page);
}

void OnboardingModel::jump(OnboardingStage target) {
    const OnboardingStage was = currentStage();
    if (!app_.telemetry().sentInternal() || target == was) {
        return;
    }
    if (was != OnboardingStage::done) {
        stopExtensionAccessCheck();
        abandonAsk();
        cancelCueWork();
        leaveStep("skipped");
    }
    jumped_ = true;
    reopenedFor.set(std::nullopt);
    refreshPermissions();
    const StepStart from = was == OnboardingStage::done ? StepStart::reopen : StepStart::flow;
    if (target == OnboardingStage::nextCall || target == OnboardingStage::done) {
        if (was != OnboardingStage::nextCall && was != OnboardingStage::done) {
            completeTour();
        }
        setStage(target, from);
        if (target == OnboardingStage::done) {
            app_.show(model::AppPage::home);
        }
        return;
    }
    const bool fromCueStages = was == OnboardingStage::cues || was == OnboardingStage::practice;
    if (target == OnboardingStage::cues || target == OnboardingStage::practice) {
        if (target == OnboardingStage::cues && was == OnboardingStage::done) {
            forgetTourCues();
        }
        auto keeps = [fromCueStages](const CueTask& task) {
            return fromCueStages && (task.kind == CueTask::Kind::made || task.kind == CueTask::Kind::idle);
        };
        if (!keeps(agendaTask())) {
            agendaTask.set({});
        }
        if (!keeps(staticTask())) {
            staticTask.set({});
        }
        restoreCues();
        if (target == OnboardingStage::practice) {
            fillTourCues();
        }
    } else if (fromCueStages) {
        putAwayTourCues();
    }
    setStage(target, from);
}

void OnboardingModel::completeTour() {
    putAwayTourCues();
    app_.openAtLogin().turnOnOnce();
    tickProven(true);
    platform::Defaults& defaults = app_.defaults();
    if (defaults.getBool(completedKey).value_or(false)) {
        return;
    }
    defaults.set(completedKey, true);
    const Date first = app_.telemetry().firstLaunchAt().value_or(now());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now() - first).count();
    app_.sendEvent(events::OnboardingCompleted{static_cast<std::int64_t>(seconds)});
}

// --- The getting-started list.

void OnboardingModel::tick(const std::string& step, const std::string& choice) {
    if (const std::optional<Step> named = agent::GettingStartedSteps::named(step)) {
        tick(*named, choice.empty() ? std::nullopt : std::optional<std::string>(choice));
    }
}

void OnboardingModel::tick(Step step, const std::optional<std::string>& choice) {
    if (gettingStarted().count(step) > 0) {
        return;
    }
    std::set<Step> done = gettingStarted();
    done.insert(step);
    std::vector<std::string> raw;
    for (Step s : done) {
        raw.emplace_back(agent::GettingStartedSteps::rawValue(s));
    }
    std::sort(raw.begin(), raw.end());
    app_.defaults().set(stepsKey, nlohmann::json(raw));
    const auto count = static_cast<std::int64_t>(done.size());
    gettingStarted.set(std::move(done));
    app_.sendEvent(events::GettingStartedStep{std::string(agent::GettingStartedSteps::rawValue(step)), count, choice});
}

void OnboardingModel::tickProven(bool always) {
    if (!agent_ || (!always && !tourDone())) {
        return;
    }
    for (Step step : agent::GettingStartedSteps::proven(agent_->published.cues(), agent_->published.decks())) {
        tick(step);
    }
}

void OnboardingModel::showGettingStarted() {
    if (gettingStartedFolded()) {
        gettingStartedFolded.set(false);
        app_.defaults().set(foldedKey, false);
    }
    if (gettingStartedHidden()) {
        gettingStartedHidden.set(false);
        app_.defaults().remove(hiddenKey);
    }
    publishList();
}

void OnboardingModel::setBackgroundOpen(bool open) {
    if (open == backgroundPanelOpen()) {
        return;
    }
    backgroundPanelOpen.set(open);
    app_.reconcilePreview(false);
}

void OnboardingModel::windowClosed() {
    if (currentStage() == OnboardingStage::practice && practiceCall_) {
        endPractice();
    }
}

// --- The app and the camera service.

void OnboardingModel::appBecameActive() {
    refreshPermissions();
    if (currentStage() != OnboardingStage::setup) {
        return;
    }
    const ExtensionHealth health = app_.extensionManager().health();
    if (health == ExtensionHealth::needsApproval) {
        app_.extensionManager().submitProbe(model::ExtensionManager::ProbeIntent::poll);
    }
    // At most three checks of the call's sound a run start by themselves.
    const ProbeState::Kind audio = callAudio().kind;
    if (listening() == true && (audio == ProbeState::Kind::denied || audio == ProbeState::Kind::unconfirmed) &&
        automaticAudioChecks_ <= 2) {
        ++automaticAudioChecks_;
        probeCallAudio();
    }
    if (extensionAccess().kind == ExtensionAccess::Kind::denied && health == ExtensionHealth::active) {
        checkExtensionAccess();
    }
}

void OnboardingModel::extensionHealthChanged(ExtensionHealth health) {
    if (currentStage() != OnboardingStage::setup) {
        return;
    }
    if (approvalPhase() == ApprovalPhase::primed && app_.extensionManager().hasRequestedActivationThisLaunch()) {
        approvalPhase.set(ApprovalPhase::requested);
    }
    if (health == ExtensionHealth::active) {
        app_.openMainWindow();
        if (extensionAccess().kind != ExtensionAccess::Kind::granted) {
            checkExtensionAccess();
        }
    }
}

}  // namespace dorediz::onboarding
