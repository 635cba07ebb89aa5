// The call-app step and the test-card check of the onboarding model: which application holds
// the camera, what is remembered of it, and the check from its start to its time limit.

#include <QUrl>

#include <algorithm>
#include <vector>

#include "DoredizCore/Calls/ConsumerMap.h"
#include "dorediz/Account/UrlOpener.h"
#include "dorediz/Camera/ConsumerNames.h"
#include "dorediz/Onboarding/OnboardingModel.h"
#include "dorediz/Session/AgentSession.h"

namespace dorediz::onboarding {

namespace events = ::dorediz::Telemetry;
using camera::ConsumerNames;

// --- Who holds the camera.

std::string OnboardingModel::holderName(const core::ActivityState& state) const {
    // Only the first client is asked for its name. With no client, or one without a usable name,
    // the picked app stands in, and with none picked the text is "your call app".
    if (!state.clients.empty()) {
        if (std::optional<std::string> name =
                ConsumerNames::displayName(state.clients.front(), app_.runningApps());
            name && !name->empty()) {
            return *name;
        }
    }
    return std::string(CallApps::callName(pickedCallApp()));
}

std::optional<std::string> OnboardingModel::callAppHoldingCamera() const {
    const core::ActivityState& state = app_.activity();
    return state.active ? std::optional<std::string>(holderName(state)) : std::nullopt;
}

// Runs for a changed activity and again from retick(), so each part below has to bear being
// repeated with the same state.
void OnboardingModel::activityChanged(const core::ActivityState& state) {
    if (!state.active) {
        return;
    }
    // A viewer reading the camera is no call app: nothing ticks for it.
    if (!state.clients.empty() && !ConsumerNames::mayBeCallApp(state.clients.front(), app_.runningApps())) {
        return;
    }
    const std::string name = holderName(state);
    // The first holder ticks the step and keeps its name there; a later one doesn't replace it
    // until retick() clears the tick.
    if (currentStage() == OnboardingStage::callApp && !callAppTicked()) {
        callAppTicked.set(name);
    }
    // Set once and stored, so this stays the first app that ever held the camera, whatever stage
    // the model is in.
    if (!cameraPickedIn()) {
        cameraPickedIn.set(name);
        app_.defaults().set(cameraPickedInKey, name);
    }
    if (!state.clients.empty()) {
        std::optional<std::string> id =
            ConsumerNames::bundleID(state.clients.front(), app_.runningApps());
        // An identifier known to the consumer map is replaced by the map's bundle ID before it is
        // sorted into a kind; an unknown one is tried as it stands.
        if (id) {
            if (const std::optional<core::ConsumerMap::Entry> entry =
                    core::ConsumerMap::entry(id)) {
                id = entry->bundleID;
            }
        }
        const std::optional<CallApp> kind =
            id ? CallApps::kind(std::optional<std::string_view>(*id)) : std::nullopt;
        // The name is compared as well as the kind, because several programs share one kind: going
        // from one browser to another stays Meet but changes the name. An unchanged pair writes
        // nothing, and a program of no known kind leaves the remembered app alone.
        if (kind && (kind != lastUsedCallApp() || lastCallAppName() != name)) {
            lastUsedCallApp.set(kind);
            lastCallAppName.set(name);
            app_.defaults().set(lastCallAppKey, std::string(CallApps::rawValue(*kind)));
            app_.defaults().set(lastCallAppNameKey, name);
        }
    }
    tick(Step::callApp);
}

// Clears the tick and judges the present activity again; if nobody holds the camera, the step
// stays unticked.
void OnboardingModel::retick() {
    callAppTicked.set(std::nullopt);
    activityChanged(app_.activity());
}

// --- The step.

void OnboardingModel::pickCallApp(CallApp app) {
    if (pickedCallApp() == app) {
        return;
    }
    // Must come before retick(): for a holder without a name, holderName() falls back on the
    // picked app and would otherwise tick with the old one.
    pickedCallApp.set(app);
    retick();
    app_.defaults().set(callAppKey, std::string(CallApps::rawValue(app)));
    app_.sendEvent(events::CallAppPicked{std::string(CallApps::rawValue(app))});
}

void OnboardingModel::openCallApp(CallApp app) {
    if (callAppGuide_) {
        callAppGuide_->reopen();
    }
    CallApps::open(app, browser());
}

bool OnboardingModel::callAppLeadsOn() const {
    return currentStage() == OnboardingStage::callApp && !reopenedFor();
}

void OnboardingModel::finishCallApp() {
    if (currentStage() != OnboardingStage::callApp) {
        return;
    }
    // Counts as "done" even when the camera was picked in some earlier call and nothing holds it
    // now.
    leaveStep(callAppTicked() || cameraPickedIn() ? "done" : "skipped");
    completeTour();
    if (!reopenedFor()) {
        setStage(OnboardingStage::nextCall, StepStart::flow);
        return;
    }
    // The stage changes before the mark is cleared. The other way round, callAppLeadsOn() would be
    // true for a moment, as it wants the call-app stage without a reopening.
    setStage(OnboardingStage::done, StepStart::flow);
    reopenedFor.set(std::nullopt);
    app_.show(model::AppPage::home);
}

void OnboardingModel::openCallAppStep() {
    if (currentStage() != OnboardingStage::done) {
        return;
    }
    // Set ahead of the stage for the same reason as in finishCallApp(): the reopened step must at
    // no time look like part of the first run.
    reopenedFor.set(Reopened::tour);
    setStage(OnboardingStage::callApp, StepStart::reopen);
    app_.openMainWindow();
}

// --- The check.

account::UrlOpener& OnboardingModel::browser() {
    // An opener already in place is used as it is; otherwise one is made at first need, owned by
    // ownBrowser_ and reached through browser_ from then on.
    if (!browser_) {
        ownBrowser_ = std::make_unique<account::ProgramUrlOpener>();
        browser_ = ownBrowser_.get();
    }
    return *browser_;
}

void OnboardingModel::showTestCard(bool on) {
    if (agent_) {
        agent_->showTestCard(on);
    }
}

// One check at a time: a second start is ignored until endCallCheck() has cleared the state. The
// test card is on for just as long as that state is set.
void OnboardingModel::startCallCheck(CallApp app, const std::string& from) {
    if (callCheck()) {
        return;
    }
    callCheck.set(CallCheckState{app, from, std::nullopt, 0});
    showTestCard(true);
    app_.sendEvent(events::CallAppCheck{std::string(CallApps::rawValue(app)), "started", 0, from});
    // From the tour the user already has a meeting open; a new one would only get in the way.
    if (app != CallApp::meet || from != "tour") {
        CallApps::open(app, browser());
    }
    // The time limit ends the check like a close by hand. The callback looks at the guard before
    // it touches the model, since the timer may fire when the model is gone.
    checkCap_ = platform::MainTimer::after(
        checkLimit,
        [this, guard = lifetime_.guard()] {
            if (guard) {
                closeCallCheck();
            }
        },
        app_.clock());
}

void OnboardingModel::answerCallCheck(agent::CallCheck::Answer answer) {
    std::optional<CallCheckState> check = callCheck();
    if (!check) {
        return;
    }
    // Each answer is a round, repeated ones too: a first answer that isn't whole and then a whole
    // one gives rounds 2. The changed copy is set back as one value.
    check->rounds += 1;
    check->answer = answer;
    callCheck.set(check);
    app_.sendEvent(events::CallAppCheck{std::string(CallApps::rawValue(check->app)),
                                        std::string(agent::CallCheck::rawValue(answer)),
                                        check->rounds, check->from});
}

// Opening a link reports the link's own step with the rounds so far; it neither adds a round nor
// changes the answer.
void OnboardingModel::openCheckLink(const CheckLink& link) {
    const std::optional<CallCheckState> check = callCheck();
    if (!check) {
        return;
    }
    browser().open(QUrl(QString::fromStdString(link.url)));
    app_.sendEvent(events::CallAppCheck{std::string(CallApps::rawValue(check->app)), link.step,
                                        check->rounds, check->from});
}

void OnboardingModel::confirmCallCheck() {
    const std::optional<CallCheckState> check = callCheck();
    // Only the latest answer counts, so a whole picture followed by a worse one can't be
    // confirmed.
    if (!check || check->answer != agent::CallCheck::Answer::whole) {
        return;
    }
    // Clears callCheck, which is why the lines after it read the app from the copy taken above.
    endCallCheck("done");
    settleCheck(check->app);
    tick(Step::check);
}

void OnboardingModel::closeCallCheck() {
    if (callCheck()) {
        endCallCheck("closed");
    }
}

void OnboardingModel::endCallCheck(std::string_view outcome) {
    const std::optional<CallCheckState> check = callCheck();
    if (!check) {
        return;
    }
    // A timer left running would fire into a later check and close it before its time.
    checkCap_.cancel();
    callCheck.set(std::nullopt);
    showTestCard(false);
    app_.sendEvent(events::CallAppCheck{std::string(CallApps::rawValue(check->app)),
                                        std::string(outcome), check->rounds, check->from});
}

void OnboardingModel::settleCheck(CallApp app) {
    const std::string raw(CallApps::rawValue(app));
    // An app already settled is neither stored nor set again.
    if (checkSettled().count(raw) > 0) {
        return;
    }
    std::set<std::string> settled = checkSettled();
    settled.insert(raw);
    // A set keeps them sorted ascending, as the stored list wants.
    app_.defaults().set(checkSettledKey,
                        nlohmann::json(std::vector<std::string>(settled.begin(), settled.end())));
    checkSettled.set(std::move(settled));
}

// Offers a check for the app last used in a call: the onboarding is done, the check step is in
// gettingStarted(), no check is running and this app isn't settled. Someone who settled Zoom and
// then calls in a browser gets Meet here, under the browser's remembered name or else the title.
std::optional<OnboardingModel::UncheckedCallApp> OnboardingModel::uncheckedCallApp() const {
    const std::optional<CallApp> last = lastUsedCallApp();
    if (currentStage() != OnboardingStage::done || gettingStarted().count(Step::check) == 0 ||
        callCheck() || !last || checkSettled().count(std::string(CallApps::rawValue(*last))) > 0) {
        return std::nullopt;
    }
    return UncheckedCallApp{*last, lastCallAppName().value_or(std::string(CallApps::title(*last)))};
}

}  // namespace dorediz::onboarding
