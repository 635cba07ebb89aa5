// The diagnostics upload (single flight, error words) and the two property maps.
#include "dorediz/Model/tests/ControlTesting.h"
#include "platform/runtime/Sleep.h"

namespace dorediz::model::testing {
namespace {

// Stands in for the real upload: it notes each call, waits one second on the test's clock, then
// returns or throws whatever answer yields. The wait keeps the model in its sending state until a
// test advances the clock.
struct FakeUploader final : Diagnostics {
    platform::Clock* clock;
    std::vector<std::string> uploads;
    std::function<DiagnosticsReceipt()> answer = [] { return DiagnosticsReceipt{"reports/1.json", 2048}; };
    explicit FakeUploader(platform::Clock* c) : clock(c) {}
    Properties build(const Properties& engine, const Properties& app) const override {
        return {{"engine", engine}, {"app", app}};
    }
    platform::Task<DiagnosticsReceipt> upload(Properties report, std::string reason, std::string token) override {
        // Recorded before the wait, so even an upload that later fails counts as started. The
        // entry reads reason, token, stream status, as in "manual id-token none".
        uploads.push_back(reason + " " + token + " " + report["app"]["stream_status"].get<std::string>());
        co_await platform::sleepFor(std::chrono::seconds(1), {}, *clock);
        co_return answer();
    }
};

class DiagnosticsUpload : public ControlFixture {
  protected:
    // The session is stored before the model is made and restored after it. A second call repoints
    // uploader at the new model's fake.
    AppModel& makeWithUploader(bool signedIn) {
        if (signedIn) {
            storeSession("u1", "id-token");
        }
        AppModel::Environment env = environment();
        auto uploader = std::make_unique<FakeUploader>(&clock);
        // A plain pointer is kept because ownership moves into the environment on the next line,
        // which leaves the local unique_ptr null.
        this->uploader = uploader.get();
        env.services.diagnostics = std::move(uploader);
        env.services.telemetry = std::make_unique<RecordingTelemetry>(&events);
        AppModel& m = make(std::move(env));
        if (signedIn) {
            restoreSession(m);
        }
        return m;
    }
    // Each poll runs pending events and moves the clock by 100 ms, so the fake's one second passes
    // after about ten polls. A request that fails without uploading settles at once.
    bool settled(AppModel& m) {
        return platform::testing::eventually([&] {
            drainEvents();
            clock.advance(std::chrono::milliseconds(100));
            return m.diagnosticsState().kind != DiagnosticsState::Kind::sending;
        });
    }
    FakeUploader* uploader = nullptr;
};

TEST_F(DiagnosticsUpload, TwoQuickRequestsUploadOnce) {
    AppModel& m = makeWithUploader(/*signedIn=*/true);
    m.requestDiagnostics("manual");
    // This arrives while the first is still sending; it is dropped, not queued, so one upload is
    // recorded.
    m.requestDiagnostics("manual");
    ASSERT_TRUE(settled(m));
    EXPECT_EQ(uploader->uploads, (std::vector<std::string>{"manual id-token none"}));
    EXPECT_EQ(m.diagnosticsState().kind, DiagnosticsState::Kind::sent);
    EXPECT_EQ(events.back(),
              R"(telemetry diagnostics_uploaded {"bytes":2048,"kind":"overlay","object":"reports/1.json","reason":"manual"})");
    m.requestDiagnostics("camera_frozen");
    ASSERT_TRUE(settled(m));
    EXPECT_EQ(uploader->uploads.size(), 2u) << "a finished upload allows the next";
}

TEST_F(DiagnosticsUpload, FailuresEndInTheirWords) {
    struct Case {
        const char* name;
        std::function<DiagnosticsReceipt()> answer;
        const char* word;
    };
    // A DiagnosticsFailure has its own word. Any other system error is named by category and
    // value: io_error is 5 in the generic category, giving other_generic_5.
    const Case cases[] = {
        {"status", [] () -> DiagnosticsReceipt { throw DiagnosticsFailure::status(413); }, "status_413"},
        {"transport", [] () -> DiagnosticsReceipt { throw DiagnosticsFailure::transport("7"); }, "transport_7"},
        {"too large", [] () -> DiagnosticsReceipt { throw DiagnosticsFailure::tooLarge(); }, "too_large"},
        {"other", [] () -> DiagnosticsReceipt { throw std::system_error(std::make_error_code(std::errc::io_error)); },
         "other_generic_5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh model, and clearing the events afterwards keeps the last case's
        // telemetry from satisfying events.back().
        model.reset();
        events.clear();
        AppModel& m = makeWithUploader(/*signedIn=*/true);
        uploader->answer = c.answer;
        m.requestDiagnostics("gave_up");
        ASSERT_TRUE(settled(m));
        EXPECT_EQ(m.diagnosticsState(), (DiagnosticsState{DiagnosticsState::Kind::failed, c.word}));
        // Doubled braces are fmt's escape for literal ones; the telemetry must carry the same word
        // as the state.
        EXPECT_EQ(events.back(), fmt::format(R"(telemetry diagnostics_failed {{"error":"{}","kind":"overlay","reason":"gave_up"}})", c.word));
    }
}

TEST_F(DiagnosticsUpload, SignedOutFailsBeforeAnythingIsSent) {
    AppModel& m = makeWithUploader(/*signedIn=*/false);
    m.requestDiagnostics("manual");
    ASSERT_TRUE(settled(m));
    EXPECT_EQ(m.diagnosticsState(), (DiagnosticsState{DiagnosticsState::Kind::failed, "signed_out"}));
    EXPECT_TRUE(uploader->uploads.empty());
}

TEST_F(DiagnosticsUpload, TheMapsLeaveOutWhatIsNotThere) {
    AppModel& m = makeWithUploader(/*signedIn=*/false);
    const Properties app = m.diagnosticsAppSnapshot();
    EXPECT_EQ(app["cues_stopped"], "none");
    EXPECT_EQ(app["overlay_composited_on_camera"], false);
    EXPECT_EQ(app["overlay_visible_on_camera"], false);
    EXPECT_EQ(app["preview_pause_reason"], "windowHidden");
    // This pins the number of keys, so adding or removing a snapshot entry means changing it here;
    // the dump shows which one differs.
    EXPECT_EQ(app.size(), 16u) << app.dump();
    Properties context = m.feedbackContext();
    // The feedback context omits absent values altogether, whereas the app snapshot keeps its key
    // and says "none".
    EXPECT_FALSE(context.contains("consumer"));
    EXPECT_FALSE(context.contains("selected_cue"));
    EXPECT_EQ(context["channel"], "release");

    core::ActivityState state;
    state.active = true;
    state.clients.push_back({1234, std::string("zoom")});
    state.overlay = core::ActivityDocument::OverlayReport{true, false};
    m.activity.set(state);
    // The snapshot joins the kind and the last field into startup:chromium; the middle text, "no
    // page", is not part of it.
    m.cuesStopped.set(CuesStopped{OverlayGiveUp::Kind::startup, "no page", "chromium"});
    EXPECT_TRUE(m.feedbackContext().contains("consumer"));
    EXPECT_EQ(m.diagnosticsAppSnapshot()["cues_stopped"], "startup:chromium");
    EXPECT_EQ(m.diagnosticsAppSnapshot()["overlay_composited_on_camera"], true);
}

}  // namespace
}  // namespace dorediz::model::testing
