#include "dorediz/Listening/tests/ListeningRunTesting.h"
#include "dorediz/Model/ListeningService.h"
#include "dorediz/Model/tests/ModelTesting.h"

namespace dorediz::model::testing {
namespace {

using namespace std::chrono_literals;
using Status = ListeningSession::Status;

TEST_F(ModelFixture, TheModelsListeningSessionKeepsItsFoldersBesideTheControlFolder) {
    AppModel& m = make();
    auto* service = dynamic_cast<ListeningService*>(m.services().listening.get());
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->session().sessionsDirectory(), root / "control" / "sessions");
    const listening::ListeningParts parts = ListeningService::partsFor(root / "control", *defaults);
    // Call records lie beside the control folder, not in it: partsFor gets root/control and
    // answers root/dorediz-calls.
    EXPECT_EQ(parts.callRecords, root / "dorediz-calls");
    EXPECT_EQ(parts.defaults, defaults.get());
}

TEST(ListeningService, HandsTheModelsChoicesAndCallbacksToTheSessionAndMirrorsItsStatus) {
    listening::testing::RunRig rig;
    listening::ListeningParts parts;
    // The rig's own session shows what the stand-ins need; this one is built the same way.
    parts.sessionsFolder = rig.sessions();
    parts.localAvailable = [] { return true; };
    int made = 0;
    parts.capture = [&](bool, std::shared_ptr<listening::CallAudioTrackSink>) {
        return std::make_shared<listening::testing::StandInSource>(rig.clock, listening::testing::Behaviour{});
    };
    std::vector<std::shared_ptr<listening::testing::StandInTranscriber>> transcribers;
    // The coroutine works through references, so the counter, the list and the rig are declared
    // before the service and outlive it. Each transcriber is kept so that the test can deliver a
    // result through it later.
    parts.localTranscriber = [&]() -> platform::Task<std::shared_ptr<listening::LiveTranscribing>> {
        ++made;
        auto t = std::make_shared<listening::testing::StandInTranscriber>(rig.clock, listening::testing::Behaviour{},
                                                                          nullptr);
        transcribers.push_back(t);
        co_return t;
    };
    ListeningService service(rig.clock, std::move(parts));
    int starts = 0;
    std::optional<ListeningSession::StartTimes> started;
    std::vector<std::string> lines;
    int recordedAsked = 0;
    service.onStart = [&] { ++starts; };
    service.onStarted = [&](const ListeningSession::StartTimes& times) { started = times; };
    service.onLine = [&](const agent::TranscriptLine& line) { lines.push_back(line.text); };
    service.isRecorded = [&] {
        ++recordedAsked;
        return false;
    };
    service.engine = TranscriptionEngine::local;

    service.start(/*micOnly=*/true);
    rig.pump(10ms);
    EXPECT_EQ(service.status(), Status::listening(core::LiveCaptureHealth::Status::healthy));
    EXPECT_EQ(starts, 1);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->engine, TranscriptionEngine::local);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(recordedAsked, 0) << "a microphone-only run is never recorded";
    EXPECT_EQ(service.sessionEngine(), TranscriptionEngine::local);
    ASSERT_NE(service.transcript(), nullptr);
    EXPECT_FALSE(service.clockMark());

    transcribers.front()->onResult({0, 1, "Hello there.", true, rig.clock.now(), std::nullopt});
    rig.pump(1s);
    EXPECT_EQ(lines, std::vector<std::string>{"Hello there."});

    service.stop();
    // Read before the next pump: stop() has to show idle at once, not when the run has wound down.
    EXPECT_EQ(service.status(), Status::idle());
    // Gives the stopped run its turn before the service is started again.
    rig.pump();
    // The cloud engine without a credential function fails with its own text.
    service.engine = TranscriptionEngine::cloud;
    service.cloudCredential = nullptr;
    service.start(false);
    rig.pump();
    // start() itself does not report the failure; it is read from the status once the rig has been
    // pumped.
    EXPECT_EQ(service.status(), Status::failed("Cloud transcription has no account to ask."));
}

TEST(ListeningService, MirrorsTheCloudTranscribersReconnectingForTheSwitchsTip) {
    listening::testing::RunRig rig;
    listening::ListeningParts parts;
    parts.sessionsFolder = rig.sessions();
    ListeningService service(rig.clock, std::move(parts));
    using Health = core::LiveCaptureHealth::Status;
    EXPECT_FALSE(service.transcriptionReconnecting());
    // The audio health stays at reconnecting to the end of the test, so after the next set both
    // troubles hold at once and the transcription text must win. Clearing that flag brings the
    // audio text back.
    service.session().status.set(Status::listening(Health::reconnecting));
    EXPECT_EQ(service.widgetHelp(), "The audio stalled; reconnecting.");
    service.session().transcriptionReconnecting.set(true);
    EXPECT_TRUE(service.transcriptionReconnecting());
    EXPECT_EQ(service.widgetHelp(), service.session().widgetHelp());
    EXPECT_EQ(service.widgetHelp(), "Cloud transcription lost its connection; reconnecting.");
    service.session().transcriptionReconnecting.set(false);
    EXPECT_FALSE(service.transcriptionReconnecting());
    EXPECT_EQ(service.widgetHelp(), "The audio stalled; reconnecting.");
}

}  // namespace
}  // namespace dorediz::model::testing
