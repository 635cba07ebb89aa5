/*
 * Checks when changed settings reach the control document on disk and what it then holds. An
 * action changes the model's settings in memory and marks them dirty; the write follows at once or
 * after a delay, and a failed write is tried again. The tests move a virtual clock to just before
 * and exactly onto each deadline, then read the file back and decode it. Other tests cover what
 * must not be written, what telemetry and the preview are told, and how a slide's layout lives
 * beside the user's own.
 */
#include <fstream>

#include "platform/system/Uuid.h"

#include "dorediz/Model/tests/ModelTesting.h"

namespace dorediz::model::testing {
namespace {

using SaveTest = ModelFixture;


TEST_F(SaveTest, ThreeCameraChoicesWithinTheDelayWriteOnceWithTheLastCamera) {
    cameraSource.list = {camera("usb-a", "Alpha"), camera("usb-b", "Beta"), camera("usb-c", "Gamma")};
    AppModel& m = make();
    m.selectCamera("usb-a");
    clock.advance(std::chrono::milliseconds(100));
    m.selectCamera("usb-b");
    clock.advance(std::chrono::milliseconds(100));
    m.selectCamera("usb-c");
    // Each choice restarts the delay of 300 ms. The last one came at 200 ms, so the write is due
    // at 500 ms; this step stops at 499 ms, and one more millisecond triggers it.
    clock.advance(std::chrono::milliseconds(299));
    EXPECT_FALSE(configBytes());
    EXPECT_TRUE(m.isDirty());
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(configBytes());
    EXPECT_FALSE(m.isDirty());
    EXPECT_FALSE(m.savePending());
    // 2026-01-01T00:00:00.500Z, in whole seconds.
    EXPECT_EQ(*configBytes(), R"({
  "cameraLayout" : "full",
  "overlay" : {
    "enabled" : true
  },
  "schemaVersion" : 1,
  "source" : {
    "cameraId" : "usb-c"
  },
  "updatedAt" : "2026-01-01T00:00:00Z"
})");
    EXPECT_EQ(core::ControlConfig::decode(*configBytes())->cameraID, "usb-c");
}

TEST_F(SaveTest, AFolderThatCannotTakeTheDocumentIsRetriedEveryFiveSecondsUntilItCan) {
    // A directory in the document's place refuses the rename whoever runs the test.
    std::filesystem::create_directories(configPath());
    std::filesystem::permissions(root / "control", std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::owner_exec);
    AppModel& m = make();
    m.setOverlayEnabled(false);
    clock.advance(AppModel::saveDelay);
    // The first attempt fails once the normal delay has passed, and each failed attempt logs one
    // line; the number of lines therefore counts the attempts.
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_TRUE(logLines[0].starts_with("AppModel: config save failed ("));
    EXPECT_TRUE(logLines[0].ends_with("); retrying in 5 s"));
    clock.advance(std::chrono::milliseconds(4999));
    EXPECT_EQ(logLines.size(), 1u);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(logLines.size(), 2u);
    // Two more retries fall into these ten seconds. Counted from the first failure, attempts are
    // made at 0, 5, 10 and 15 s, which gives four lines.
    clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(logLines.size(), 4u);
    EXPECT_TRUE(m.isDirty());

    // The folder must be writable again before the directory in the document's place can be
    // removed, since removing an entry changes its parent.
    std::filesystem::permissions(root / "control", std::filesystem::perms::owner_all);
    std::filesystem::remove(configPath());
    // The next retry comes at 20 s and succeeds without a log line, so the count stays at four
    // while the dirty mark goes.
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(logLines.size(), 4u);
    EXPECT_FALSE(m.isDirty());
    ASSERT_TRUE(configBytes());
    EXPECT_FALSE(core::ControlConfig::decode(*configBytes())->overlayEnabled);
    clock.advance(std::chrono::seconds(30));
    EXPECT_EQ(logLines.size(), 4u);
    // After the success no retry timer may be left, or the model would go on writing every five
    // seconds.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

// Runs each action on a new model and checks its deadline to the nanosecond. An action without a
// delay must have written its file before the clock moves at all.
TEST_F(SaveTest, EachActionSavesAtOnceOrAfterItsDelay) {
    struct Case {
        const char* name;
        std::function<void(AppModel&)> act;
        std::optional<platform::Clock::Duration> delay;  // none: written at once
    };
    std::filesystem::create_directories(root / "control" / "background");
    std::ofstream(root / "control" / "background" / "room.png") << "png";
    const std::vector<Case> cases{
        {"camera", [](AppModel& m) { m.selectCamera("usb-z"); }, AppModel::saveDelay},
        {"cues off", [](AppModel& m) { m.setOverlayEnabled(false); }, AppModel::saveDelay},
        {"layout", [](AppModel& m) { m.setCameraLayout(core::CameraLayout::strip); }, std::nullopt},
        {"blur", [](AppModel& m) { m.setBackground(core::BackgroundMode::blur); }, std::nullopt},
        {"slider",
         [](AppModel& m) {
             // Stands for a slider being moved: with both flags false the setting waits for
             // backgroundSaveDelay, whereas choosing blur in the row above is written at once.
             m.applyBackground(core::BackgroundSetting(core::BackgroundMode::blur, std::nullopt,
                                                       core::BlurStyle::lens, 0.8),
                               false, false);
         },
         AppModel::backgroundSaveDelay},
        {"access request", [](AppModel& m) { m.requestExtensionCameraAccess(); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The document of the previous row must go first; otherwise the check that nothing has
        // been written yet would find the old file.
        std::filesystem::remove(configPath());
        AppModel& m = make();
        c.act(m);
        if (c.delay) {
            EXPECT_FALSE(configBytes());
            clock.advance(*c.delay - std::chrono::nanoseconds(1));
            EXPECT_FALSE(configBytes());
            clock.advance(std::chrono::nanoseconds(1));
        }
        ASSERT_TRUE(configBytes());
        std::optional<core::ControlConfig> stored = core::ControlConfig::decode(*configBytes());
        ASSERT_TRUE(stored);
        // The request's time is written in whole seconds.
        if (stored->cameraAccessRequest && m.config().cameraAccessRequest) {
            // The identifiers are compared by themselves, then the request in memory is copied
            // over the stored one. Its time lost the fraction of a second on disk, and the full
            // comparison below would fail on that alone.
            EXPECT_EQ(stored->cameraAccessRequest->id, m.config().cameraAccessRequest->id);
            stored->cameraAccessRequest = m.config().cameraAccessRequest;
        }
        EXPECT_EQ(stored, m.config());
        EXPECT_FALSE(m.isDirty());
    }
}

TEST_F(SaveTest, UnchangedSettingsWriteNothing) {
    AppModel& m = make();
    std::vector<std::string> events;
    // These calls set what a new model already has: no camera, cues on, the full layout and no
    // access request.
    m.selectCamera(std::nullopt);
    m.setOverlayEnabled(true);
    m.setCameraLayout(core::CameraLayout::full);
    m.clearExtensionCameraAccessRequest();
    m.setBackground(core::BackgroundMode::image);  // no picture: nothing
    // One second is well past the 300 ms delay, so a save that had been scheduled by mistake would
    // show up here.
    clock.advance(std::chrono::seconds(1));
    EXPECT_FALSE(configBytes());
    EXPECT_FALSE(m.isDirty());
}

TEST_F(SaveTest, BackgroundChoicesAreReportedEvenWhenUnchangedAndReachThePreview) {
    std::vector<std::string> log;
    AppModel::Environment env = environment();
    env.services.telemetry = std::make_unique<RecordingTelemetry>(&log);
    env.services.preview = std::make_unique<RecordingPreview>(&log);
    AppModel& m = make(std::move(env));
    log.clear();
    // The mode is already none, so this choice is reported to telemetry but sends nothing to the
    // preview. The blur choice after it is a real change and does both.
    m.setBackground(core::BackgroundMode::none);
    m.setBackground(core::BackgroundMode::blur);
    EXPECT_EQ(log, (std::vector<std::string>{
                       R"(telemetry background_set {"blur":"soft","mode":"none","strength":0.5})",
                       R"(telemetry background_set {"blur":"soft","mode":"blur","strength":0.5})",
                       "preview background blur"}));
    EXPECT_EQ(m.config().background.mode(), core::BackgroundMode::blur);
}

TEST_F(SaveTest, TheImageBackgroundNeedsItsPictureFile) {
    std::filesystem::create_directories(root / "control" / "background");
    std::ofstream(root / "control" / "background" / "room.png") << "png";
    AppModel& m = make();
    // Stores the picture's name while the mode is still blur. That name is what lets
    // setBackground() switch to the image in the next line.
    m.applyBackground(core::BackgroundSetting(core::BackgroundMode::blur, "room.png"), true, false);
    m.setBackground(core::BackgroundMode::image);
    EXPECT_EQ(m.config().background.mode(), core::BackgroundMode::image);
    m.setBackground(core::BackgroundMode::none);
    std::filesystem::remove(root / "control" / "background" / "room.png");
    // The name is still stored but its file is gone, so the request is ignored and the mode stays
    // at none.
    m.setBackground(core::BackgroundMode::image);
    EXPECT_EQ(m.config().background.mode(), core::BackgroundMode::none);
    // A failed import changes nothing and reaches the caller.
    EXPECT_THROW(m.importBackgroundPicture(root / "elsewhere.png"), std::runtime_error);
    EXPECT_EQ(m.config().background.mode(), core::BackgroundMode::none);
}

TEST_F(SaveTest, TheCameraAccessRequestIsWrittenAtOnceAndClearedAgain) {
    AppModel& m = make();
    m.selectCamera("usb-a");  // pending delayed save, cancelled by the request
    // The immediate write holds all the settings, so the camera chosen just before is saved along
    // with the request and the delayed save is no longer needed.
    const core::CameraAccessRequest request = m.requestExtensionCameraAccess();
    EXPECT_TRUE(platform::isUuidText(request.id));
    EXPECT_EQ(request.requestedAt, clock.now());
    EXPECT_FALSE(m.savePending());
    auto stored = core::ControlConfig::decode(*configBytes());
    ASSERT_TRUE(stored && stored->cameraAccessRequest);
    EXPECT_EQ(stored->cameraAccessRequest->id, request.id);
    EXPECT_EQ(stored->cameraID, "usb-a");
    m.clearExtensionCameraAccessRequest();
    // The clock has not been moved since the request, so clearing it must have rewritten the
    // document at once too.
    EXPECT_FALSE(core::ControlConfig::decode(*configBytes())->cameraAccessRequest);
}

TEST_F(SaveTest, ALayoutChangeWhileASlideAsksForOneGoesToTheSlide) {
    // Reports slide 2 as the one on camera and notes each layout it is given; the other members
    // are empty because the base class requires them.
    struct Agent final : AgentSession {
        std::vector<std::pair<int, DeckLayout>> layouts;
        std::optional<int> slideOnCamera() const override { return 2; }
        void setLayout(int slide, DeckLayout layout) override { layouts.push_back({slide, layout}); }
        bool isStarted() const override { return false; }
        void setCueSyncWanted(bool) override {}
        void startCueSync() override {}
        void stopCueSync() override {}
        void reloadTransport() override {}
        std::vector<AgentCue> cues() const override { return {}; }
        void livePrepare() override {}
        void liveConsider(const std::shared_ptr<agent::TranscriptStore>&,
                          platform::Clock::WallTime) override {}
    };
    auto agentPart = std::make_unique<Agent>();
    Agent* agent = agentPart.get();
    AppModel::Environment env = environment();
    env.services.agent = std::move(agentPart);
    AppModel& m = make(std::move(env));
    m.setSlideCameraLayout(core::CameraLayout::strip);
    EXPECT_EQ(m.config().cameraLayout, core::CameraLayout::strip);
    // While a slide is on camera, the choice is passed to that slide as well as kept as the user's
    // own. Full becomes DeckLayout::camera for slide 2, and "full" goes into the defaults.
    m.setCameraLayout(core::CameraLayout::full);
    ASSERT_EQ(agent->layouts.size(), 1u);
    EXPECT_EQ(agent->layouts[0], std::make_pair(2, DeckLayout::camera));
    EXPECT_EQ(defaults->getString("camera.layout"), "full");
    EXPECT_EQ(m.ownCameraLayout(), core::CameraLayout::full);
    // Once the slide asks for nothing, the settings return to the layout the user chose in the
    // meantime, full, and not to strip.
    m.setSlideCameraLayout(std::nullopt);
    EXPECT_EQ(m.config().cameraLayout, core::CameraLayout::full);
}

TEST_F(SaveTest, StoppingWritesThePendingChange) {
    AppModel& m = make();
    m.selectCamera("usb-a");
    // The clock stands still between the choice and the stop, so the file can come only from
    // stop() writing the pending change itself.
    m.stop();
    ASSERT_TRUE(configBytes());
    EXPECT_FALSE(m.savePending());
    EXPECT_EQ(core::ControlConfig::decode(*configBytes())->cameraID, "usb-a");
}

}  // namespace
}  // namespace dorediz::model::testing
