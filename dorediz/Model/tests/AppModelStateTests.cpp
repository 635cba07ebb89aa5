#include <fstream>

#include "dorediz/Model/tests/ModelTesting.h"

namespace dorediz::model::testing {
namespace {

using StateTest = ModelFixture;

// Until the program lends the tour, its stand-in keeps the stage the tour stored, so a login
// launch after a finished tour stays out of view.
TEST_F(StateTest, TheTourStandInKeepsTheStoredStage) {
    struct Case {
        const char* stored;
        OnboardingStage stage;
    };
    for (const Case& c : std::vector<Case>{{nullptr, OnboardingStage::setup},
                                           {"done", OnboardingStage::done},
                                           {"call", OnboardingStage::done},
                                           {"next_call", OnboardingStage::nextCall},
                                           {"cues", OnboardingStage::cues},
                                           {"look", OnboardingStage::cues},
                                           {"nonsense", OnboardingStage::setup}}) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        if (c.stored) {
            defaults->set("onboarding.stage", std::string(c.stored));
        } else {
            defaults->remove("onboarding.stage");
        }
        model.reset();
        AppModel& m = make();
        EXPECT_EQ(m.onboarding().stage(), c.stage);
    }
}

TEST_F(StateTest, HeadlessConstructionFillsEveryServiceWithItsOwnStandIn) {
    AppModel& m = make();
    const AppModel::Services& s = m.services();
    // The picture import is the app's (dorediz/Camera); a headless model's own refuses every
    // import and leaves the setting as it was.
    ASSERT_NE(s.backgroundPictures, nullptr);
    const core::BackgroundSetting before = m.config().background;
    EXPECT_THROW(m.importBackgroundPicture(root / "picture.png"), std::runtime_error);
    EXPECT_EQ(m.config().background, before);
    // The updater is the programs'; a headless model's own never updates.
    ASSERT_NE(s.updater, nullptr);
    // The call recorder is the app's; a headless model's own stays off and opens no record.
    ASSERT_NE(s.recorder, nullptr);
    EXPECT_FALSE(s.recorder->isOn());
    s.recorder->callStarted(Properties::object(), Properties::array());
    EXPECT_FALSE(s.recorder->hasOpenRecord());
    // The overlay engine is the app's; a headless model's own starts no host.
    ASSERT_NE(s.overlayEngine, nullptr);
    EXPECT_EQ(s.overlayEngine->giveUp(), std::nullopt);
    // The agent session is the app's; a headless model's own never starts.
    ASSERT_NE(s.agent, nullptr);
    EXPECT_FALSE(s.agent->isStarted());
    // The call-app audio watch, the reopen list, drawing and the listening session are real.
    for (const Service* real : {static_cast<const Service*>(s.callAppAudio.get()),
                                static_cast<const Service*>(s.cameraReopen.get()),
                                static_cast<const Service*>(s.drawing.get()),
                                static_cast<const Service*>(s.listening.get())}) {
        ASSERT_NE(real, nullptr);
    }
    // The diagnostics report is the app's too: a headless model's own fails every upload.
    ASSERT_NE(s.diagnostics, nullptr);
    // Hot keys are the desktop's, which a headless model has not: its own refuse every key.
    ASSERT_NE(s.hotKeys, nullptr);
    // The feedback conversation is the programs' (above the model); without one no backend is asked.
    ASSERT_NE(s.feedback, nullptr);
    EXPECT_FALSE(s.feedback->isSignedIn());
    // Reply notifications are the programs' too; a headless model's own post nothing.
    ASSERT_NE(s.replyNotifications, nullptr);
    // The Drive import and telemetry are the real ones.
    ASSERT_NE(s.driveImport, nullptr);
    // The next-call model is the program's; a headless model's own has nothing prepared and
    // holds a calendar connection and reminders that do nothing.
    ASSERT_NE(s.nextCall, nullptr);
    EXPECT_FALSE(s.nextCall->preparing());
    EXPECT_FALSE(s.nextCall->offerForCall(std::nullopt));
    EXPECT_EQ(&m.calendar(), &s.nextCall->calendar());
    // No interview unless the program gives one: one that never runs.
    ASSERT_NE(s.interview, nullptr);
    EXPECT_FALSE(s.interview->isOn());
    // The preview is the app's; a model without a display keeps its settings and shows none.
    ASSERT_NE(s.preview, nullptr);
    ASSERT_NE(s.telemetry, nullptr);
    // The camera-service manager is the app's; a headless model's own adds no camera service.
    ASSERT_NE(s.extensionManager, nullptr);
    EXPECT_EQ(s.extensionManager->health(), ExtensionHealth::checking);
    EXPECT_EQ(m.configWriter().url(), root / "control" / "config.json");
    EXPECT_EQ(m.activityReader().url(), root / "control" / "activity.json");
    EXPECT_EQ(m.activityReader().staleInterval(), std::chrono::seconds(3));
}

TEST_F(StateTest, ThePageStoreIsTheRealOneOverTheFolderBesideTheFrameChannel) {
    AppModel::Environment env = environment();
    env.overlayFrameChannel = root / "runtime" / "overlay.frame";
    AppModel& m = make(std::move(env));
    OverlayPageStore& store = *m.services().pageStore;
    EXPECT_EQ(store.folder(), root / "runtime");
}

TEST_F(StateTest, FieldsStartAsTheTableSays) {
    AppModel& m = make();
    EXPECT_EQ(m.config(), core::ControlConfig::defaults());
    EXPECT_EQ(m.activity(), core::ActivityState::inactive());
    EXPECT_EQ(m.previewPauseReason(), PreviewPauseReason::windowHidden);
    EXPECT_FALSE(m.cuesStopped());
    EXPECT_EQ(m.diagnosticsState().kind, DiagnosticsState::Kind::idle);
    EXPECT_TRUE(m.previewEnabled());
    EXPECT_FALSE(m.widgetShowing());
    EXPECT_TRUE(m.widgetFolded());
    EXPECT_EQ(m.widgetFocusRequest(), 0);
    EXPECT_TRUE(m.listenDuringCalls());
    EXPECT_EQ(m.transcriptionEngine(), TranscriptionEngine::cloud);
    EXPECT_EQ(m.account().kind, AccountState::Kind::restoring);
    EXPECT_FALSE(m.clickerKeysHeld());
    EXPECT_FALSE(m.cameraNeedsRestart());
    EXPECT_EQ(m.page(), AppPage::home);
    EXPECT_EQ(m.settingsPane(), SettingsPane::account);
    EXPECT_FALSE(m.isDirty());
    EXPECT_EQ(m.listening().engine, TranscriptionEngine::cloud);
    EXPECT_FALSE(m.firstCallTip());
    EXPECT_TRUE(m.agent().identityToken);
    EXPECT_TRUE(m.feedback().identityToken);
}

TEST_F(StateTest, NoDocumentGivesTheDefaultsAndNothingIsWrittenUntilASave) {
    AppModel& m = make();
    EXPECT_FALSE(configBytes());
    m.scheduleSave();
    clock.advance(AppModel::saveDelay);
    ASSERT_TRUE(configBytes());
    EXPECT_EQ(core::ControlConfig::decode(*configBytes()), core::ControlConfig::defaults());
    EXPECT_EQ(std::filesystem::status(configPath()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(StateTest, ADamagedOrForeignDocumentReadsAsTheDefaults) {
    const std::vector<std::string> bodies{"not json", "[1,2]", "", std::string("\0\xff", 2)};
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body);
        std::ofstream(configPath(), std::ios::binary | std::ios::trunc) << body;
        EXPECT_EQ(make().config(), core::ControlConfig::defaults());
    }
    core::ControlConfig stored;
    stored.cameraID = "usb-cam";
    stored.overlayEnabled = false;
    std::ofstream(configPath(), std::ios::binary | std::ios::trunc)
        << stored.encoded(clock.now());
    EXPECT_EQ(make().config(), stored);
}

TEST_F(StateTest, DefaultsKeysAreReadLeniently) {
    struct Case {
        const char* name;
        nlohmann::json layout, preview, listen, transcription;
        core::CameraLayout ownLayout;
        std::string writtenLayout;
        bool previewEnabled, listenDuringCalls;
    };
    const std::vector<Case> cases{
        {"unknown layout text", "wide", 1, "yes", "local", core::CameraLayout::full, "full", true, true},
        {"strip layout", "strip", false, false, "cloud", core::CameraLayout::strip, "strip", false, false},
        {"nothing stored", nullptr, nullptr, nullptr, nullptr, core::CameraLayout::full, "full", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto [key, value] : {std::pair{"camera.layout", c.layout}, {"preview.enabled", c.preview},
                                  {"listen.duringCalls", c.listen},
                                  {"listen.transcription", c.transcription}}) {
            if (value.is_null()) {
                defaults->remove(key);
            } else {
                defaults->set(key, value);
            }
        }
        AppModel& m = make();
        EXPECT_EQ(m.ownCameraLayout(), c.ownLayout);
        EXPECT_EQ(defaults->getString("camera.layout"), c.writtenLayout);
        EXPECT_EQ(m.previewEnabled(), c.previewEnabled);
        EXPECT_EQ(m.listenDuringCalls(), c.listenDuringCalls);
        // "local" holds only where the on-device model is installed; the stored text is left alone.
        const bool local = c.transcription == "local" && m.listening().localTranscriberAvailable();
        EXPECT_EQ(m.transcriptionEngine(), local ? TranscriptionEngine::local : TranscriptionEngine::cloud);
        if (c.transcription.is_string()) {
            EXPECT_EQ(defaults->getString("listen.transcription"), c.transcription.get<std::string>());
        }
    }
}

TEST_F(StateTest, NoDeviceListGivesNoCamerasNotAFailure) {
    cameraSource.fail = true;
    AppModel& m = make();
    EXPECT_TRUE(m.cameras().empty());
    EXPECT_FALSE(m.selectedCamera());
}

TEST_F(StateTest, AutoListenFollowsTheSwitchAndTheOnboardingState) {
    struct Onb final : Onboarding {
        std::optional<bool> choice;
        OnboardingStage stageNow = OnboardingStage::setup;
        void tick(const std::string&, const std::string&) override {}
        std::optional<bool> listeningChoice() const override { return choice; }
        OnboardingStage stage() const override { return stageNow; }
    };
    struct Case {
        bool allowed;
        std::optional<bool> choice;
        OnboardingStage stage;
        bool expected;
    };
    const std::vector<Case> cases{
        {true, std::nullopt, OnboardingStage::setup, false},
        {true, false, OnboardingStage::setup, true},
        {true, std::nullopt, OnboardingStage::done, true},
        {false, true, OnboardingStage::done, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.allowed << " " << static_cast<int>(c.stage));
        auto onboarding = std::make_unique<Onb>();
        onboarding->choice = c.choice;
        onboarding->stageNow = c.stage;
        AppModel::Environment env = environment();
        env.services.onboarding = std::move(onboarding);
        AppModel& m = make(std::move(env));
        m.setListenDuringCalls(c.allowed);
        EXPECT_EQ(m.autoListen(), c.expected);
        EXPECT_EQ(defaults->getBool("listen.duringCalls"), c.allowed);
    }
}

TEST_F(StateTest, ThePreviewStartsOncePerCameraAndOnlyAgainWhenForcedOrChanged) {
    cameraSource.list = {camera("usb-a", "Alpha"), camera("usb-b", "Beta")};
    std::vector<std::string> log;
    AppModel::Environment env = environment();
    env.services.preview = std::make_unique<RecordingPreview>(&log);
    // Past the tour, on the studio: a preview switched off is a reason to pause.
    struct TourDone final : Onboarding {
        void tick(const std::string&, const std::string&) override {}
        std::optional<bool> listeningChoice() const override { return true; }
        OnboardingStage stage() const override { return OnboardingStage::done; }
    };
    env.services.onboarding = std::make_unique<TourDone>();
    AppModel& m = make(std::move(env));
    m.account.set(AccountState{AccountState::Kind::signedIn, std::nullopt});
    m.setPage(AppPage::studio);
    log.clear();
    m.setWindowVisible(true);  // reconciles, forced
    m.reconcilePreview(false);
    m.reconcilePreview(false);
    EXPECT_FALSE(m.previewPauseReason());
    m.refreshCameras();  // the same list: nothing
    m.reconcilePreview(true);
    m.selectCamera("usb-b");
    m.selectCamera("usb-b");  // already selected: no restart, no second save
    m.setPreviewEnabled(false);
    m.setPreviewEnabled(false);  // still writes and reconciles
    EXPECT_EQ(defaults->getBool("preview.enabled"), false);
    // Paused once: the second switch-off finds the preview stopped already.
    EXPECT_EQ(log, (std::vector<std::string>{"preview begin usb-a", "preview begin usb-a",
                                             "preview begin usb-b", "preview pause 0"}));
    EXPECT_EQ(m.previewPauseReason(), PreviewPauseReason::userOff);
    EXPECT_EQ(m.selectedCamera()->id(), "usb-b");
}

// The sign-in screen and the splash paint no camera picture, during the tour or after it: the
// camera is opened only once the signed-in app shows, and a paused preview is not stopped
// again at each reconciliation (the activity loop asks every second).
TEST_F(StateTest, ThePreviewRunsOnlyWhileTheSignedInAppShows) {
    cameraSource.list = {camera("usb-a", "Alpha")};
    std::vector<std::string> log;
    AppModel::Environment env = environment();
    env.services.preview = std::make_unique<RecordingPreview>(&log);
    AppModel& m = make(std::move(env));
    ASSERT_EQ(m.onboarding().stage(), OnboardingStage::setup);
    m.refreshCameras();
    log.clear();
    m.setWindowVisible(true);
    for (int i = 0; i < 5; ++i) {
        m.reconcilePreview(false);
    }
    EXPECT_TRUE(log.empty()) << log.front();
    EXPECT_EQ(m.previewPauseReason(), PreviewPauseReason::offStudio);
    m.account.set(AccountState{AccountState::Kind::signedOut, std::nullopt});
    m.reconcilePreview(false);
    EXPECT_TRUE(log.empty()) << log.front();
    m.account.set(AccountState{AccountState::Kind::signedIn, std::nullopt});
    EXPECT_EQ(log, (std::vector<std::string>{"preview begin usb-a"}));
    EXPECT_EQ(m.previewPauseReason(), std::nullopt);
    m.account.set(AccountState{AccountState::Kind::signedOut, std::nullopt});
    for (int i = 0; i < 5; ++i) {
        m.reconcilePreview(false);
    }
    m.setWindowVisible(false);
    EXPECT_EQ(log, (std::vector<std::string>{"preview begin usb-a", "preview pause 2"}));
    EXPECT_EQ(m.previewPauseReason(), PreviewPauseReason::windowHidden);
}

TEST_F(StateTest, TheTranscriptionEngineIsStoredAndHandedToListening) {
    AppModel& m = make();
    m.setTranscriptionEngine(TranscriptionEngine::local);
    EXPECT_EQ(defaults->getString("listen.transcription"), "local");
    EXPECT_EQ(m.listening().engine, TranscriptionEngine::local);
    m.setTranscriptionEngine(TranscriptionEngine::cloud);
    EXPECT_EQ(defaults->getString("listen.transcription"), "cloud");
}

TEST_F(StateTest, SharedIsWhatTheOwnerSetsAndEndsWithTheModel) {
    EXPECT_EQ(AppModel::shared(), nullptr);
    AppModel& m = make();
    EXPECT_EQ(AppModel::shared(), nullptr);
    AppModel::setShared(&m);
    EXPECT_EQ(AppModel::shared(), &m);
    model.reset();
    EXPECT_EQ(AppModel::shared(), nullptr);
}

}  // namespace
}  // namespace dorediz::model::testing
