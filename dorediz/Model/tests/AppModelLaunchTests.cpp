// Launch, the start sequence in its order, the activity loop and the stop sequence, with
// recording parts and virtual time.
#include <cstdlib>
#include <fstream>
#include <functional>

#include "DoredizCore/Calls/ConsumerMap.h"
#include "DoredizCore/Channels/OverlayMonitor.h"
#include "DoredizCore/Control/DoredizControlFolder.h"
#include "dorediz/Model/tests/ControlTesting.h"
#include "platform/system/tests/Eventually.h"

namespace dorediz::model::testing {
namespace {

// Writes into the fixture's shared list, so calls made to different parts can be compared as one
// sequence. started() stays false until start() has run, and send() records the event's name but
// drops its properties, which keeps payloads out of the expected steps.
struct StepTelemetry final : Telemetry {
    std::vector<std::string>* log;
    bool on = false;
    explicit StepTelemetry(std::vector<std::string>* l) : log(l) {}
    bool started() const override { return on; }
    void start() override {
        on = true;
        log->push_back("telemetry start");
    }
    void send(const std::string& name, const Properties&) override { log->push_back("telemetry " + name); }
    bool isOrphanHelperCrash(const Properties&) const override { return false; }
    void captureHostCrash(const Properties&) override {}
};

// Just the two calls that launch and quit make on listening leave a trace. The queries answer
// null, false or none, so this session looks idle with no transcript and no local transcriber.
struct StepListening final : ListeningSession {
    std::vector<std::string>* log;
    explicit StepListening(std::vector<std::string>* l) : log(l) {}
    std::shared_ptr<agent::TranscriptStore> transcript() const override { return nullptr; }
    bool speakersSeparated() const override { return false; }
    bool speakersLabeled() const override { return false; }
    std::optional<ClockMark> clockMark() const override { return std::nullopt; }
    bool localTranscriberAvailable() const override { return false; }
    void preloadLocalAssets() override {}
    void sweepLeftovers() override { log->push_back("listening sweep leftovers"); }
    void stopForQuit() override { log->push_back("listening stop for quit"); }
};

// The intent is turned into words, so an expected step tells whether launch chose to activate the
// extension or just to observe it.
struct StepExtension final : ExtensionManager {
    std::vector<std::string>* log;
    explicit StepExtension(std::vector<std::string>* l) : log(l) {}
    bool hasRequestedActivationThisLaunch() const override { return false; }
    std::string status() const override { return {}; }
    void submitProbe(ProbeIntent intent) override {
        log->push_back(intent == ProbeIntent::activate ? "probe activate" : "probe observe");
    }
    void installWaitingCamera() override { log->push_back("install waiting camera"); }
};

// The updater's answers are plain fields that a test changes between checks: `now` for the moment
// and `required` for the camera update.
struct StepUpdater final : Updater {
    std::vector<std::string>* log;
    core::UpdatePolicy::Moment now;
    bool required = false;
    explicit StepUpdater(std::vector<std::string>* l) : log(l) {}
    core::UpdatePolicy::Moment moment(double waited) const override {
        // A copy of `now` goes out with `waited` replaced by the caller's value, so a `waited` set
        // in `now` has no effect.
        core::UpdatePolicy::Moment m = now;
        m.waited = waited;
        return m;
    }
    bool cameraRequired() const override { return required; }
    void cameraWentIn() override { log->push_back("updater camera went in"); }
    void cameraWaitingChanged(const std::optional<std::string>& previous) override {
        // The current value is read from the part itself while the old one comes as the argument.
        // A change from nothing to 2.0 therefore reads "updater camera waiting 2.0 after none".
        log->push_back(fmt::format("updater camera waiting {} after {}", cameraWaiting().value_or("none"),
                                   previous.value_or("none")));
    }
};

struct StepOpenAtLogin final : OpenAtLogin {
    std::vector<std::string>* log;
    explicit StepOpenAtLogin(std::vector<std::string>* l) : log(l) {}
    void turnOnOnce() override { log->push_back("open at login"); }
};

struct StepOverlay final : OverlayEngine {
    std::vector<std::string>* log;
    bool enabled = false;
    explicit StepOverlay(std::vector<std::string>* l) : log(l) {}
    std::optional<OverlayGiveUp> giveUp() const override { return std::nullopt; }
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool on) override {
        enabled = on;
        log->push_back(fmt::format("cue engine {}", on ? "on" : "off"));
    }
};

struct StepReminder final : CallReminder {
    std::vector<std::string>* log;
    explicit StepReminder(std::vector<std::string>* l) : log(l) {}
    // The reminders follow the model's own wake.
    void start(LogindWake* wake) override { log->push_back(wake ? "reminders start" : "reminders start without a wake"); }
};

// A test sets `open` to act as if a call were being recorded. finish() clears it, so
// hasOpenRecord() is false from then on and a later quit finds nothing open.
struct StepRecorder final : CallRecorder {
    std::vector<std::string>* log;
    bool open = false;
    explicit StepRecorder(std::vector<std::string>* l) : log(l) {}
    void accountChanged(const std::optional<std::string>&) override {}
    bool sessionClosed(const std::string&, const std::filesystem::path&) override { return false; }
    bool hasOpenRecord() const override { return open; }
    void flushFinishedRecord() override { log->push_back("record flush"); }
    std::filesystem::path pageFolder() const override { return {}; }
    void canvas(const std::string&, const std::filesystem::path&, const std::map<std::string, std::string>&,
                double) override {}
    void note(const std::string&, const Properties&, double) override {}
    void finish(const Properties& fields) override {
        open = false;
        // The fields are dumped as JSON, so finishing with no fields gives "recorder finish {}".
        log->push_back("recorder finish " + fields.dump());
    }
};

// Builds a model whose parts report into `steps`. The model owns the parts; `updater`, `recorder`
// and the inherited pointers such as `hotKeys` just look into them, so they are valid while that
// model lives and are replaced by the next makeLaunching().
class Launching : public ControlFixture {
  protected:
    // `adjust` runs before the recording parts are put in, so it can change other settings such as
    // the log, but a service that is assigned below replaces whatever `adjust` had put there.
    AppModel& makeLaunching(const std::function<void(AppModel::Environment&)>& adjust = {}) {
        AppModel::Environment env = environment();
        if (adjust) {
            adjust(env);
        }
        env.services.telemetry = std::make_unique<StepTelemetry>(&steps);
        env.services.listening = std::make_unique<StepListening>(&steps);
        env.services.extensionManager = std::make_unique<StepExtension>(&steps);
        env.services.openAtLogin = std::make_unique<StepOpenAtLogin>(&steps);
        env.services.overlayEngine = std::make_unique<StepOverlay>(&steps);
        env.services.reminder = std::make_unique<StepReminder>(&steps);
        auto recorderPart = std::make_unique<StepRecorder>(&steps);
        // The raw pointer is taken before the move, since the unique_ptr is null afterwards. The
        // updater, agent, hot keys and tour below follow the same order.
        recorder = recorderPart.get();
        env.services.recorder = std::move(recorderPart);
        auto updaterPart = std::make_unique<StepUpdater>(&steps);
        updater = updaterPart.get();
        env.services.updater = std::move(updaterPart);
        env.services.preview = std::make_unique<RecordingPreview>(&steps);
        auto session = std::make_unique<DeckSession>(&steps);
        agentSession = session.get();
        env.services.agent = std::move(session);
        auto keys = std::make_unique<RecordingHotKeys>();
        hotKeys = keys.get();
        env.services.hotKeys = std::move(keys);
        auto tour = std::make_unique<StagedOnboarding>();
        onboarding = tour.get();
        env.services.onboarding = std::move(tour);
        env.widgetPanel = &panel;
        env.overlayFrameChannel = root / "runtime" / "overlay.frame";
        AppModel& m = make(std::move(env));
        // Two log entries stand in for the activity loop, so start and stop take a place in the
        // sequence without a loop running.
        m.setActivityLoopControl({[this] { steps.push_back("loop start"); }, [this] { steps.push_back("loop stop"); }});
        // Drops what building the model has logged, so that a test's expected list begins with
        // launch itself.
        steps.clear();
        return m;
    }
    std::filesystem::path callsFolder() const { return root / core::DoredizControlFolder::callsFolderName; }
    // Derived from the same frame path that makeLaunching() puts into the environment; with
    // another path the test and the model would look at different request folders.
    std::filesystem::path monitorFolder() const {
        return core::OverlayMonitor::directoryURL(root / "runtime" / "overlay.frame");
    }

    std::vector<std::string> steps;
    StepUpdater* updater = nullptr;
    StepRecorder* recorder = nullptr;
};

TEST_F(Launching, ALaunchRunsTheStartStepsInOrder) {
    // Leftovers of an earlier run: a recording request and an overlay-monitor request.
    std::filesystem::create_directories(callsFolder());
    std::ofstream(callsFolder() / "request.json") << R"({"call":"old"})";
    core::OverlayMonitor::setRequested(true, monitorFolder());
    // Checks that the request is really there before launch. Without this the later check that it
    // is gone would pass even if it had never been written.
    ASSERT_TRUE(core::OverlayMonitor::requestedInterval(monitorFolder()));
    const std::filesystem::path pasted = root / "temp" / "dorediz-pasted" / "A" / "pasted-image.png";
    std::filesystem::create_directories(pasted.parent_path());
    std::ofstream(pasted) << "PNG";

    AppModel& m = makeLaunching();
    m.launch(/*atLogin=*/false);
    // The whole list is compared, so a missing, extra or moved step fails. "probe observe" is
    // expected because `extension.installedOnce` has not been set here.
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "telemetry start",
                         "listening sweep leftovers",
                         "probe observe",
                         "open at login",
                         "preview overlay true",
                         "cue engine on",
                         "agent start",
                         "loop start",
                         "reminders start",
                     }));
    // Key 4 is absent on purpose: it is registered when a deck opens, as the clicker test further
    // down shows.
    EXPECT_EQ(hotKeys->log, (std::vector<std::string>{"register 1 ok", "register 2 ok", "register 3 ok", "register 6 ok"}));
    // The marker says a run is in progress. stop() removes it, so finding it at a launch means the
    // last run did not get that far.
    EXPECT_EQ(defaults->getBool("app.running"), true);
    EXPECT_FALSE(std::filesystem::exists(callsFolder() / "request.json"));
    EXPECT_FALSE(core::OverlayMonitor::requestedInterval(monitorFolder()));
    // The folder itself must survive the sweep; just its contents, here the nested pasted picture,
    // are removed.
    EXPECT_TRUE(std::filesystem::is_directory(root / "temp"));
    EXPECT_TRUE(std::filesystem::is_empty(root / "temp")) << "the last run's temporary files are gone";
    EXPECT_FALSE(m.launchedHidden());

    // Next turn: the account restore; the first settings document 0.3 s on.
    EXPECT_TRUE(platform::testing::eventually([&] {
        drainEvents();
        return m.account().kind == AccountState::Kind::signedOut;
    }));
    // Draining events does not move the virtual clock, so the save is still waiting. It is written
    // once exactly saveDelay has been added.
    EXPECT_FALSE(configBytes());
    clock.advance(AppModel::saveDelay);
    EXPECT_TRUE(configBytes());
}

// Each line at its level, in the app's own log: a start with nothing left from an earlier run
// is no failure, and an address opened is a routine fact.
TEST_F(Launching, ARoutineStartAndAnOpenedAddressLogNoError) {
    ::setenv("DOREDIZ_LOG_STDERR", "1", 1);
    // Taking the fixture's log away sends the lines through the app's own log, where each carries
    // its level; the text searched below depends on that.
    AppModel& m = makeLaunching([](AppModel::Environment& env) { env.log = nullptr; });
    ::testing::internal::CaptureStderr();
    m.launch(/*atLogin=*/false);
    // No page goes by the name "nowhere", yet opening the address is expected to log at info level
    // and not as an error.
    m.handleOpenURL("dorediz://nowhere");
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ::unsetenv("DOREDIZ_LOG_STDERR");
    EXPECT_EQ(logged.find(" error ["), std::string::npos) << logged;
    EXPECT_NE(logged.find(" info [com.revudizer.dorediz:AppModel] AppModel: opening a \"nowhere\" address\n"),
              std::string::npos)
        << logged;
    // No request file was left behind in this test, so clearing it must stay silent as well.
    EXPECT_EQ(logged.find("recording request"), std::string::npos) << logged;
}

TEST_F(Launching, AQuitStopsTheServicesOnceInReverseAndTheLoopWithThem) {
    AppModel& m = makeLaunching();
    m.launch(/*atLogin=*/false);
    drainEvents();
    // Puts the widget on screen so that the quit has something to dismiss; the last two checks of
    // the test rely on it.
    m.showWidget(/*folded=*/true, /*automatic=*/true, WidgetOpenSource::automatic);
    recorder->open = true;  // a call was being recorded
    steps.clear();
    m.stop();
    // The second call must add nothing. Each step is expected once in the list below, although
    // stop() ran twice.
    m.stop();
    // The recorder is finished before its record is flushed, and the loop stops last. "recorder
    // finish" appears because `open` was set above.
    EXPECT_EQ(steps, (std::vector<std::string>{"cue engine off", "listening stop for quit", "recorder finish {}",
                                               "record flush", "agent stop", "loop stop"}));
    EXPECT_FALSE(defaults->contains("app.running"));
    // Launch left a delayed save pending and the virtual clock was not moved, so the file can
    // exist only because stop() wrote it without waiting.
    EXPECT_TRUE(configBytes()) << "the pending save ran at once";
    EXPECT_FALSE(m.widgetShowing());
    EXPECT_EQ(panel.calls.back(), "dismiss");
}

TEST_F(Launching, WithoutALoopControlLaunchRunsTheModelsOwnLoopAndAQuitEndsIt) {
    AppModel& m = makeLaunching();
    // An empty control replaces the two logging callbacks set by makeLaunching(), and the model
    // falls back on its own loop.
    m.setActivityLoopControl({});
    m.launch(/*atLogin=*/false);
    EXPECT_TRUE(m.activityLoopRunning());
    // Three seconds of virtual time pass, so the loop is stopped after it has had time to turn and
    // not just at its start.
    clock.advance(std::chrono::seconds(3));
    m.stop();
    // The loop's end is checked after the queue has been drained, so work that stop() left there
    // has run by then.
    drainEvents();
    EXPECT_FALSE(m.activityLoopRunning());
}

TEST_F(Launching, ARunningMarkerLeftByAKilledRunMarksTheNextLaunchUnclean) {
    // The defaults outlive the model, so a value placed here looks just like one left by an
    // earlier process.
    defaults->set("app.running", true);  // the last run never reached its stop
    {
        AppModel& m = makeLaunching();
        m.launch(/*atLogin=*/false);
        // Launch has to read the old marker before it writes its own, or every launch would look
        // unclean.
        EXPECT_TRUE(m.previousRunEndedUncleanly());
        m.stop();
    }
    // The first model is destroyed before the next is built on the same defaults. Its stop()
    // removed the marker, which is why the second launch counts as clean.
    model.reset();
    AppModel& next = makeLaunching();
    next.launch(/*atLogin=*/false);
    EXPECT_FALSE(next.previousRunEndedUncleanly());
}

TEST_F(Launching, ASecondLaunchAndAStopDuringStartDoNothingTwice) {
    AppModel& m = makeLaunching();
    m.launch(/*atLogin=*/false);
    const std::size_t started = steps.size();
    // The repeated launch passes a different `atLogin`, and still neither the steps nor the four
    // key registrations grow.
    m.launch(/*atLogin=*/true);
    EXPECT_EQ(steps.size(), started);
    EXPECT_EQ(hotKeys->log.size(), 4u);
    // Stopped before the restore's turn: the account is never restored.
    m.stop();
    drainEvents();
    // No events were drained between launch and stop, so the restore was still queued. Draining it
    // after the stop must leave the account at `restoring`.
    EXPECT_EQ(m.account().kind, AccountState::Kind::restoring);
}

TEST_F(Launching, TheProbeAndTheLoginLaunchFollowTheFirstLaunchAndTheTour) {
    // `probe` is the exact log entry to look for, `openAtLogin` tells whether that step may appear
    // at all, and `hidden` is the expected launchedHidden().
    struct Case {
        const char* name;
        bool installedOnce;
        OnboardingStage stage;
        bool atLogin;
        const char* probe;
        bool openAtLogin;
        bool hidden;
    };
    // A login launch alone does not hide the app: the second row starts at login but is still in
    // the tour, so it shows. Only the third row, with the tour done, is hidden and asks for
    // activation.
    const Case cases[] = {
        {"first launch, by hand", false, OnboardingStage::setup, false, "probe observe", false, false},
        {"login launch before the tour is done", false, OnboardingStage::setup, true, "probe observe", false, false},
        {"login launch after the tour", true, OnboardingStage::done, true, "probe activate", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row's model goes first, so it can't touch the defaults while they are
        // prepared for the next row.
        model.reset();
        defaults->set("extension.installedOnce", c.installedOnce);
        AppModel& m = makeLaunching();
        // The stage is set between building and launching: makeLaunching() creates a new tour each
        // time, and launch is what reads it.
        onboarding->current = c.stage;
        m.launch(c.atLogin);
        EXPECT_NE(std::find(steps.begin(), steps.end(), c.probe), steps.end());
        EXPECT_EQ(std::find(steps.begin(), steps.end(), "open at login") != steps.end(), c.openAtLogin);
        EXPECT_EQ(m.launchedHidden(), c.hidden);
    }
}

TEST_F(Launching, ADeckOpenedTwiceInstallsOneKeyMonitorAndTheClickerFollows) {
    AppModel& m = makeLaunching();
    m.launch(/*atLogin=*/false);
    m.setWindowVisible(true);
    agentSession->open("one");
    // The second deck opens without the first being closed. That must not install a second monitor
    // or register key 4 again, hence the count of 1 below.
    agentSession->open("two");
    EXPECT_TRUE(m.deckKeyMonitorInstalled());
    // The answer has three states: true when the clicker's keys are held, and none rather than
    // false once no deck is open.
    EXPECT_EQ(m.clickerKeysHeld(), true);
    EXPECT_EQ(std::count(hotKeys->log.begin(), hotKeys->log.end(), "register 4 ok"), 1);
    agentSession->close();
    EXPECT_FALSE(m.deckKeyMonitorInstalled());
    EXPECT_EQ(m.clickerKeysHeld(), std::nullopt);
}


TEST_F(Launching, LaunchHandsTheUpdaterAndTheExtensionManagerTheirHooks) {
    AppModel& m = makeLaunching();
    ExtensionManager& manager = m.extensionManager();
    // The hook is an empty callable until launch fills it, so it must not be called before then.
    EXPECT_FALSE(manager.holdsCameraSwap) << "no hooks before launch";
    m.launch(/*atLogin=*/false);
    // Lets the work queued by launch finish before the list is cleared; otherwise its entries
    // would mix with those of the hooks.
    drainEvents();
    steps.clear();

    // This hook runs straight through to the manager's installWaitingCamera(), while the four
    // calls after it reach the log only when the queue is drained.
    updater->swapCamera();
    manager.cameraWaiting.set(std::string("2.0"));
    manager.cameraWaiting.set(std::nullopt);
    manager.cameraWentIn();
    manager.onCameraSwap(CameraSwapReport{}, std::string("refused"));
    EXPECT_EQ(steps, std::vector<std::string>{"install waiting camera"}) << "the rest on the main queue";
    drainEvents();
    // Both camera changes were made before the queue ran, yet the first entry still says 2.0. Each
    // queued change must carry its own value instead of reading the manager's latest one.
    EXPECT_EQ(steps, (std::vector<std::string>{"install waiting camera", "updater camera waiting 2.0 after none",
                                               "updater camera waiting none after 2.0", "updater camera went in",
                                               "telemetry camera_swap"}));

    agentSession->busy = true;
    // The hook reads the state when it is called: the same function reports an agent turn while
    // `busy` is set and no work at all after it is cleared.
    EXPECT_EQ(updater->holdWork(), (core::UpdateHold::Work{.inCall = false, .agentTurn = true, .drawing = false}));
    agentSession->busy = false;
    EXPECT_EQ(updater->holdWork(), core::UpdateHold::Work{});

    struct Case {
        const char* name;
        bool cameraInUse, busy, callAppOpen, required;
        bool holds;
    };
    // A camera in use, a busy updater or an open call application holds the swap back. The last
    // row is the exception: with the update required, an open call application no longer holds it.
    const Case cases[] = {
        {"nothing going on", false, false, false, false, false},
        {"the camera in use", true, false, false, false, true},
        {"the updater busy", false, true, false, false, true},
        {"a call application open", false, false, true, false, true},
        {"a call application open, the camera update required", false, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Changing the fields is enough because the hook asks the updater on each call; one launch
        // therefore serves all rows.
        updater->now = {.cameraInUse = c.cameraInUse, .callAppOpen = c.callAppOpen, .busy = c.busy};
        updater->required = c.required;
        EXPECT_EQ(manager.holdsCameraSwap(), c.holds);
    }
}

TEST_F(Launching, LaunchSeedsTheUsedCallApplicationsOnceFromTheTour) {
    // `stored` none means the key is absent, which is the one state in which launch seeds it.
    // `named` and `last` are the call applications the tour knows of.
    struct Case {
        const char* name;
        std::optional<Properties> stored;
        std::optional<CallApp> named, last;
        Properties expected;
    };
    // One application can stand for several identifiers: Teams gives two and Zoom one, so the
    // first row expects three, in alphabetical order although Zoom was named first. Braces build a
    // JSON array here, while Properties("broken") is a plain string.
    const Case cases[] = {
        {"both known", std::nullopt, CallApp::zoom, CallApp::teams,
         Properties{"com.microsoft.teams", "com.microsoft.teams2", "us.zoom.xos"}},
        {"none known: an empty list still marks it seeded", std::nullopt, std::nullopt, std::nullopt,
         Properties::array()},
        {"another application only", std::nullopt, CallApp::other, std::nullopt, Properties::array()},
        {"already stored", Properties{"us.zoom.Zoom"}, CallApp::teams, std::nullopt, Properties{"us.zoom.Zoom"}},
        {"a stored value of another type stays", Properties("broken"), CallApp::zoom, std::nullopt,
         Properties("broken")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.reset();
        // The previous row's list is still in the defaults and would count as already seeded, so
        // it has to be removed first.
        defaults->remove("camera.usedCallApps");
        if (c.stored) {
            defaults->set("camera.usedCallApps", *c.stored);
        }
        AppModel& m = makeLaunching();
        onboarding->named = c.named;
        onboarding->last = c.last;
        m.launch(/*atLogin=*/false);
        EXPECT_EQ(defaults->getJson("camera.usedCallApps"), c.expected);
    }
    // A browser's call counts every browser the camera may see.
    model.reset();
    defaults->remove("camera.usedCallApps");
    AppModel& m = makeLaunching();
    onboarding->named = CallApp::meet;
    m.launch(/*atLogin=*/false);
    // Meet runs in a browser, so the seeded list must be as long as the whole browser list and not
    // hold a single entry.
    EXPECT_EQ(defaults->getJson("camera.usedCallApps")->size(), core::ConsumerMap::browsers().size());
}

}  // namespace
}  // namespace dorediz::model::testing

namespace dorediz::model::testing {
namespace {

struct StepDrawing final : Drawing {
    std::vector<std::string>* log;
    explicit StepDrawing(std::vector<std::string>* l) : log(l) {}
    bool isActive() const override { return active(); }
    void enter() override { active.set(true); }
    // The entry is logged before the flag changes, so "drawing left" stands ahead of whatever the
    // model logs in answer to the change.
    void leave() override {
        log->push_back("drawing left");
        active.set(false);
    }
};

// Offers a single window, "main-window". The close event in the test has to use this same
// identifier to be taken for the main window.
struct StepWindows final : Windows {
    std::vector<std::string>* log;
    explicit StepWindows(std::vector<std::string>* l) : log(l) {}
    std::vector<WindowInfo> windows() const override { return {{"main-window"}}; }
    bool isRegularApp() const override { return true; }
    void becomeRegularApp() override {}
    void activateApp() override {}
    void bringForward(const WindowInfo&) override {}
    void clearUndo() override {}
    void setMainWindowFloating(bool floating) override { log->push_back(fmt::format("main window floating {}", floating)); }
};

struct StepEvents final : AppEvents {};

TEST_F(Launching, TheSlidesLayoutDrawingAndTheMainWindowsCloseAreFollowedFromStart) {
    std::vector<std::string> log;
    // The environment gets plain pointers to these two and does not own them, unlike the services
    // that are moved into it.
    StepWindows windows(&log);
    StepEvents events;
    AppModel::Environment env = environment();
    auto session = std::make_unique<DeckSession>(&log);
    DeckSession* agent = session.get();
    env.services.agent = std::move(session);
    auto drawing = std::make_unique<StepDrawing>(&log);
    StepDrawing* pen = drawing.get();
    env.services.drawing = std::move(drawing);
    env.windows = &windows;
    env.appEvents = &events;
    env.overlayFrameChannel = root / "runtime" / "overlay.frame";
    AppModel& m = make(std::move(env));
    m.launch(/*atLogin=*/false);
    log.clear();

    // A layout asked for by the slide shows up in the settings without a call on the model.
    // Setting it to none hands the settings back to the user's own layout.
    agent->slideLayout.set(core::CameraLayout::strip);
    EXPECT_EQ(m.config().cameraLayout, core::CameraLayout::strip);
    agent->slideLayout.set(std::nullopt);
    EXPECT_EQ(m.config().cameraLayout, m.ownCameraLayout());

    // Entering drawing raises the main window through the model, which follows the part's `active`
    // value; the test does not call the window part itself.
    pen->enter();
    EXPECT_EQ(log, std::vector<std::string>{"main window floating true"});
    log.clear();
    events.onWindowWillClose("settings");
    EXPECT_TRUE(log.empty()) << "another window closing leaves drawing on";
    events.onWindowWillClose("main-window");
    // The level goes back at the close, and again as drawing reports it ended.
    EXPECT_EQ(log, (std::vector<std::string>{"main window floating false", "drawing left",
                                             "main window floating false"}));
    EXPECT_FALSE(pen->isActive());
}

}  // namespace
}  // namespace dorediz::model::testing
