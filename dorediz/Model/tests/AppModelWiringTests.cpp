#include <fstream>

#include "dorediz/Model/tests/ModelTesting.h"

namespace dorediz::model::testing {
namespace {

using Log = std::vector<std::string>;

struct RecOverlay final : OverlayEngine {
    Log* log;
    std::optional<OverlayGiveUp> held;
    bool enabled = false;
    explicit RecOverlay(Log* l) : log(l) {}
    std::optional<OverlayGiveUp> giveUp() const override { return held; }
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool on) override {
        enabled = on;
        log->push_back(fmt::format("overlay enabled {}", on));
    }
    void workspaceChanged() override { log->push_back("overlay workspace changed"); }
};

struct RecExtension final : ExtensionManager {
    bool requested = true;
    std::string line = "denied by policy";
    bool hasRequestedActivationThisLaunch() const override { return requested; }
    std::string status() const override { return line; }
};

struct RecListening final : ListeningSession {
    std::shared_ptr<agent::TranscriptStore> store = std::make_shared<agent::TranscriptStore>();
    std::optional<ClockMark> mark;
    std::shared_ptr<agent::TranscriptStore> transcript() const override { return store; }
    bool speakersSeparated() const override { return true; }
    bool speakersLabeled() const override { return false; }
    std::optional<ClockMark> clockMark() const override { return mark; }
    bool localTranscriberAvailable() const override { return false; }
    void preloadLocalAssets() override {}
};

struct RecFeedback final : Feedback {
    Log* log;
    explicit RecFeedback(Log* l) : log(l) {}
    bool isSignedIn() const override { return true; }
    bool isPanelOpen() const override { return false; }
    void setSignedIn(bool on) override { log->push_back(fmt::format("feedback signed in {}", on)); }
    platform::Task<void> appBecameActive() override {
        log->push_back("feedback became active");
        co_return;
    }
    void open() override { log->push_back("feedback thread opened"); }
};

struct RecNotifications final : ReplyNotifications {
    Log* log;
    explicit RecNotifications(Log* l) : log(l) {}
    void notify(const std::string& text, const std::string&) override {
        log->push_back("notify " + text);
    }
    platform::Task<void> refresh() override {
        log->push_back("notifications refreshed");
        co_return;
    }
    void removeDelivered(const std::string& id) override { log->push_back("removed " + id); }
};

struct RecDiagnostics final : Diagnostics {
    Log* log;
    explicit RecDiagnostics(Log* l) : log(l) {}
    Properties build(const Properties& engine, const Properties& app) const override {
        return {{"engine", engine}, {"app", app}};
    }
    platform::Task<DiagnosticsReceipt> upload(Properties, std::string reason, std::string) override {
        log->push_back("diagnostics " + reason);
        co_return DiagnosticsReceipt{"diag/1", 1};
    }
};

struct RecRecorder final : CallRecorder {
    Log* log;
    std::filesystem::path folder;
    RecRecorder(Log* l, std::filesystem::path f) : log(l), folder(std::move(f)) { isOn.set(true); }
    void accountChanged(const std::optional<std::string>& uid) override {
        log->push_back("recorder account " + uid.value_or("none"));
    }
    bool sessionClosed(const std::string& session, const std::filesystem::path&) override {
        log->push_back("recorder closed " + session);
        return true;
    }
    bool hasOpenRecord() const override { return true; }
    std::filesystem::path pageFolder() const override { return folder; }
    void canvas(const std::string& manifest, const std::filesystem::path&,
                const std::map<std::string, std::string>& names, double) override {
        log->push_back(fmt::format("recorder canvas {} names {}", manifest, names.size()));
    }
    void note(const std::string& kind, const Properties& fields, double) override {
        log->push_back("recorder note " + kind + " " + fields.dump());
    }
};

struct RecAgent final : AgentSession {
    Log* log;
    explicit RecAgent(Log* l) : log(l) {}
    std::optional<int> slideOnCamera() const override { return std::nullopt; }
    void setLayout(int, DeckLayout) override {}
    bool isStarted() const override { return true; }
    void setCueSyncWanted(bool on) override { log->push_back(fmt::format("cue sync wanted {}", on)); }
    void startCueSync() override { log->push_back("cue sync started"); }
    void stopCueSync() override { log->push_back("cue sync stopped"); }
    void reloadTransport() override { log->push_back("transport reloaded"); }
    std::vector<AgentCue> cues() const override {
        return {{"c1", "Agenda"}, {"c2", "Card"}, {"c1", "Later copy"}};
    }
    void livePrepare() override { log->push_back("live prepare"); }
    void liveConsider(const std::shared_ptr<agent::TranscriptStore>&,
                      platform::Clock::WallTime) override {
        log->push_back("live consider");
    }
};

struct RecBadge final : Badge {
    Log* log;
    explicit RecBadge(Log* l) : log(l) {}
    void setCount(std::optional<std::int64_t> count) override {
        log->push_back(count ? fmt::format("badge {}", *count) : std::string("badge cleared"));
    }
};

struct Events final : AppEvents {};

class WiringTest : public ModelFixture {
  protected:
    void build() {
        AppModel::Environment env = environment();
        auto overlayPart = std::make_unique<RecOverlay>(&log);
        overlay = overlayPart.get();
        env.services.overlayEngine = std::move(overlayPart);
        auto extensionPart = std::make_unique<RecExtension>();
        extension = extensionPart.get();
        env.services.extensionManager = std::move(extensionPart);
        auto listeningPart = std::make_unique<RecListening>();
        listening = listeningPart.get();
        env.services.listening = std::move(listeningPart);
        auto feedbackPart = std::make_unique<RecFeedback>(&log);
        feedback = feedbackPart.get();
        env.services.feedback = std::move(feedbackPart);
        auto notificationsPart = std::make_unique<RecNotifications>(&log);
        notifications = notificationsPart.get();
        env.services.replyNotifications = std::move(notificationsPart);
        env.services.diagnostics = std::make_unique<RecDiagnostics>(&log);
        std::filesystem::create_directories(root / "page");
        auto recorderPart = std::make_unique<RecRecorder>(&log, root / "page");
        recorder = recorderPart.get();
        env.services.recorder = std::move(recorderPart);
        auto agentPart = std::make_unique<RecAgent>(&log);
        agentSession = agentPart.get();
        env.services.agent = std::move(agentPart);
        env.services.telemetry = std::make_unique<RecordingTelemetry>(&log);
        env.services.preview = std::make_unique<RecordingPreview>(&log);
        env.appEvents = &events;
        env.badge = &badge;
        make(std::move(env));
        drainEvents();
        log.clear();
    }

    Log log;
    RecOverlay* overlay = nullptr;
    RecExtension* extension = nullptr;
    RecListening* listening = nullptr;
    RecFeedback* feedback = nullptr;
    RecNotifications* notifications = nullptr;
    RecRecorder* recorder = nullptr;
    RecAgent* agentSession = nullptr;
    Events events;
    RecBadge badge{&log};
};

TEST_F(WiringTest, EachCallbackFiredOnceGivesTheGoldenLogOfReactions) {
    build();
    AppModel& m = *model;
    auto mark = [&](int n) { log.push_back(fmt::format("-- {}", n)); };
    const OverlayGiveUp crash{OverlayGiveUp::Kind::runtime, "crashed", "overlay host"};

    mark(1), overlay->held = crash, overlay->onGaveUp(crash);
    log.push_back(fmt::format("cuesStopped {}", m.cuesStopped()->reason));
    mark(2), overlay->onGiveUpSettled(), overlay->onGiveUpSettled();
    mark(3), m.preview().onOverlayObserved({41, true});
    m.preview().onEvent(events::PreviewFailed{"render_stuck"});
    mark(4), overlay->onNote("overlay_host_crash_detail", {{"signal", 11}});
    overlay->onNote("overlay_host_crash_detail", {{"orphan", true}});
    mark(5), extension->health.set(ExtensionHealth::active), drainEvents();
    log.push_back(fmt::format("installedOnce {}", defaults->getBool("extension.installedOnce").value_or(false)));
    mark(6), listening->status.set(ListeningSession::Status::failed("no microphone")), drainEvents();
    mark(7), cameraSource.list = {camera("usb-a", "Alpha")}, m.setWindowVisible(true),
        events.onCamerasChanged();
    mark(9), events.onBecameActive(), drainEvents();
    mark(10), log.push_back(feedback->context().dump());
    mark(11), feedback->onReply("Thanks!", "2026-03-01T09:15:30.250Z");
    mark(12), notifications->onOpen();
    mark(13), feedback->unread.set(3), feedback->unread.set(0), feedback->unread.set(0);
    mark(14), m.account.set({AccountState::Kind::signedIn, account::DoredizUser{"u-7", {}, "Ada", {}, {}}});
    mark(16), m.selectCamera("usb-a"), events.onWillTerminate();
    log.push_back(fmt::format("written {}", configBytes().has_value()));
    mark(17), log.push_back(fmt::format("call overlay {} lines {} separated {}",
                                        agent::CallState::rawValue(agentSession->callState().overlay),
                                        agentSession->callState().transcriptLines,
                                        agentSession->callState().speakersSeparated));
    mark(18), log.push_back(fmt::format("transcript {}", agentSession->transcript() == listening->store));
    mark(19), log.push_back(agentSession->userName());
    mark(20), log.push_back(fmt::format("engine {}", static_cast<int>(listening->engine)));
    mark(22), listening->onLine(agent::TranscriptLine("l1", 0, 1, agent::Speaker::them, "hello"));
    log.push_back(fmt::format("heard {}", m.callTracker().callOn() ? "call" : "no call"));
    mark(23), listening->onStart();
    mark(24), m.setListeningFrom(ListenFrom::listenSwitch);
    listening->onStarted({100, 200, 300, 600, TranscriptionEngine::cloud, true});
    mark(25), log.push_back(fmt::format("clock {}", agentSession->sessionClock().has_value()));
    listening->mark = ClockMark{10, clock.uptime()};
    clock.advance(std::chrono::seconds(2));
    log.push_back(fmt::format("clock {}", *agentSession->sessionClock()));
    mark(26), log.push_back(fmt::format("recorded {}", listening->isRecorded()));
    mark(27), log.push_back(fmt::format("closed {}", listening->onClosed("s1", root)));
    mark(28), agentSession->onComposed();
    std::ofstream(root / "page" / "cues.json") << R"({"cues":[]})";
    agentSession->onComposed();
    mark(29), agentSession->onRecordable("cue_shown", {{"id", "c1"}});
    mark(30);
    for (const auto& [id, name] : recorder->names()) {
        log.push_back(id + "=" + name);
    }

    const Log golden{
        "-- 1",
        "cuesStopped crashed",
        "-- 2",
        // Nobody is signed in: the upload fails before anything is sent.
        R"(telemetry diagnostics_failed {"error":"signed_out","kind":"overlay","reason":"gave_up"})",
        "-- 3",
        R"(telemetry overlay_preview_composited {"visible_pixels":true})",
        R"(telemetry preview_failed {"reason":"render_stuck"})",
        "-- 4",
        R"(telemetry overlay_host_crash_detail {"signal":11})",
        R"(host crash {"signal":11})",
        "-- 5",
        R"(telemetry extension_activation {"result":"approved"})",
        "installedOnce true",
        "-- 6",
        R"(telemetry listening_failed {"reason":"no microphone"})",
        "-- 7",
        // Nobody is signed in: the window shows the sign-in screen, which paints no preview.
        "-- 9",
        "feedback became active",
        "notifications refreshed",
        "-- 10",
        R"({"app_build":"","app_version":"","camera_in_use":false,"channel":"release","cues":3,"cues_visible":0,)"
        R"("extension_health":"active","listening":false,"os_version":"","overlay_enabled":true})",
        "-- 11",
        "notify Thanks!",
        "-- 12",
        "feedback thread opened",
        "-- 13",
        "badge 3",
        "badge cleared",
        "removed vuda-reply",
        "-- 14",
        "recorder account u-7",
        "feedback signed in true",
        "cue sync wanted true",
        "cue sync started",
        "preview begin usb-a",  // signed in, the app's page shows
        "-- 16",
        "overlay enabled false",  // the stop sequence turns the cue engine off
        "written true",
        "-- 17",
        "call overlay stopped lines 0 separated true",
        "-- 18",
        "transcript true",
        "-- 19",
        "Ada",
        "-- 20",
        "engine 0",
        "-- 22",
        "live consider",
        "heard no call",
        "-- 23",
        "live prepare",
        "-- 24",
        R"(telemetry listening_started {"audio_ms":100,"credential_ms":200,"engine":"cloud","from":"switch","recorded":true,"total_ms":600,"transcriber_ms":300})",
        "-- 25",
        "clock false",
        "clock 12",
        "-- 26",
        "recorded true",
        "-- 27",
        "recorder closed s1",
        "closed true",
        "-- 28",
        // Every composed page may lift the overlay's give-up; a record open takes the page.
        "overlay workspace changed",
        "overlay workspace changed",
        R"(recorder canvas {"cues":[]} names 2)",
        "-- 29",
        R"(recorder note cue_shown {"id":"c1"})",
        "-- 30",
        "c1=Agenda",
        "c2=Card",
    };
    EXPECT_EQ(log, golden);
}

TEST_F(WiringTest, ExtensionActivationIsReportedOnlyForAnActivationThisLaunch) {
    struct Case {
        bool requested;
        std::vector<ExtensionHealth> healths;
        Log expected;
        std::string status = "denied by policy";
    };
    // A long status line is cut to its first 200 characters ("é" as e and a combining accent).
    std::string longStatus;
    for (int i = 0; i < 250; ++i) {
        longStatus += "e\xCC\x81";
    }
    const std::vector<Case> cases{
        {false, {ExtensionHealth::active}, {}},
        {true, {ExtensionHealth::failed}, {R"(telemetry extension_activation {"error":"denied by policy","result":"failed"})"}},
        {true, {ExtensionHealth::active, ExtensionHealth::active}, {R"(telemetry extension_activation {"result":"approved"})"}},
        {true,
         {ExtensionHealth::failed},
         {R"(telemetry extension_activation {"error":")" + longStatus.substr(0, 600) + R"(","result":"failed"})"},
         longStatus},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        build();
        extension->requested = c.requested;
        extension->line = c.status;
        for (ExtensionHealth health : c.healths) {
            extension->health.set(health);
            drainEvents();
        }
        EXPECT_EQ(log, c.expected);
        EXPECT_EQ(defaults->getBool("extension.installedOnce"),
                  c.healths.front() == ExtensionHealth::active ? std::optional<bool>(true)
                                                               : std::nullopt);
        defaults->remove("extension.installedOnce");
    }
}

TEST_F(WiringTest, PreviewOverlayReportsFollowTheWriterAndTheFirstTurnToVisible) {
    build();
    for (auto [pid, visible] : std::vector<std::pair<int, bool>>{
             {5, false}, {5, true}, {5, false}, {5, true}, {6, false}}) {
        model->preview().onOverlayObserved({pid, visible});
    }
    EXPECT_EQ(log, (Log{R"(telemetry overlay_preview_composited {"visible_pixels":false})",
                        R"(telemetry overlay_preview_composited {"visible_pixels":true})",
                        R"(telemetry overlay_preview_composited {"visible_pixels":false})"}));
}

TEST_F(WiringTest, SigningOutStopsTheCueSyncAndALineDuringTheInterviewGoesOnlyToIt) {
    build();
    model->account.set({AccountState::Kind::signedIn, account::DoredizUser{"u-1", {}, {}, {}, {}}});
    model->account.set({AccountState::Kind::signedIn, account::DoredizUser{"u-1", {}, {}, {}, {}}});
    model->account.set({AccountState::Kind::signedOut, std::nullopt});
    std::vector<std::string> answered;
    model->setAnswering([&](const agent::TranscriptLine& line) { answered.push_back(line.text); });
    listening->onLine(agent::TranscriptLine("l1", 0, 1, agent::Speaker::you, "my answer"));
    listening->onStart();
    EXPECT_EQ(answered, std::vector<std::string>{"my answer"});
    EXPECT_EQ(log, (Log{"recorder account u-1", "feedback signed in true", "cue sync wanted true",
                        "cue sync started", "recorder account none", "feedback signed in false",
                        "cue sync wanted false", "cue sync stopped"}));
}

TEST_F(WiringTest, HandlersDoNothingOnceTheModelIsGone) {
    build();
    auto callState = agentSession->callState;
    auto names = recorder->names;
    auto isRecorded = listening->isRecorded;
    auto onGaveUp = overlay->onGaveUp;
    model.reset();
    EXPECT_EQ(callState(), agent::CallState());
    EXPECT_TRUE(names().empty());
    EXPECT_FALSE(isRecorded());
    onGaveUp(OverlayGiveUp{});
    EXPECT_TRUE(log.empty());
}

TEST_F(WiringTest, CuesOffEndsDrawingKeepsTheEngineAndCuesOnAfterAGiveUpRestartsIt) {
    build();
    const OverlayGiveUp crash{OverlayGiveUp::Kind::startup, "no start", "overlay host"};
    overlay->enabled = true;
    overlay->held = crash;
    overlay->onGaveUp(crash);
    model->setOverlayEnabled(false);
    EXPECT_FALSE(model->cuesStopped());
    EXPECT_EQ(agentSession->callState().overlay, agent::CallState::OverlayStatus::off);
    model->setOverlayEnabled(true);
    EXPECT_EQ(log, (Log{"preview overlay false", "overlay enabled true", "preview overlay true",
                        R"(telemetry diagnostics_failed {"error":"signed_out","kind":"overlay","reason":"gave_up"})", "overlay enabled false", "overlay enabled true"}));
    // A give-up of a missing host sends no diagnostics.
    log.clear();
    overlay->held = OverlayGiveUp{OverlayGiveUp::Kind::missing, "not installed", ""};
    model->restartCues();
    overlay->onGiveUpSettled();
    EXPECT_EQ(log, (Log{"overlay enabled false", "overlay enabled true"}));
}

TEST_F(WiringTest, AComposedPageWithAnOversizedOrMissingManifestIsSkipped) {
    build();
    agentSession->onComposed();
    {
        std::ofstream out(root / "page" / "cues.json", std::ios::binary);
        out << std::string(5 << 20, '[');
    }
    agentSession->onComposed();
    EXPECT_EQ(log, (Log{"overlay workspace changed", "overlay workspace changed"}));
}

TEST(Observable, DeliversTheCurrentValueAtOnceAndDropsDuplicatesWhenAsked) {
    Observable<int> value{1};
    std::vector<int> all, distinct, later;
    Subscription a = value.subscribe([&](const int& v) { all.push_back(v); });
    Subscription b = value.subscribe([&](const int& v) { distinct.push_back(v); }, {.dropDuplicates = true});
    Subscription c = value.subscribe([&](const int& v) { later.push_back(v); }, {.nextTurn = true});
    EXPECT_TRUE(later.empty());
    value.set(1);
    value.set(2);
    EXPECT_TRUE(later.empty());
    drainEvents();
    b.reset();
    value.set(3);
    c.reset();
    drainEvents();
    EXPECT_EQ(all, (std::vector<int>{1, 1, 2, 3}));
    EXPECT_EQ(distinct, (std::vector<int>{1, 2}));
    EXPECT_EQ(later, (std::vector<int>{1, 1, 2}));
}

}  // namespace
}  // namespace dorediz::model::testing
