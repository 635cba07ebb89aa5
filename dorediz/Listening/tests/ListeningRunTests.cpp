/*
 * Takes whole listening runs through start, attach, stop, failure and quit under a manual clock,
 * and checks status, log lines, notes and folders at each point. A test sets delays, gates and
 * failures on the rig first, then starts the session and moves the clock to just before or after
 * the moment it cares about. Gates hold a step open so that a stop, a second start or the start
 * deadline can meet it half done. Log capture wraps only the stretch whose lines are checked.
 */
#include <gtest/gtest.h>

#include <regex>

#include "dorediz/Listening/LiveTranscriberError.h"
#include "dorediz/Listening/tests/ListeningRunTesting.h"

namespace dorediz::listening {
namespace {

using namespace std::chrono_literals;
using testing::RunRig;
using Kind = ListeningSession::Status::Kind;
using Status = ListeningSession::Status;
using Health = core::LiveCaptureHealth::Status;
using Testing = ListeningRunTesting;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Compares whole notes, unlike contains(), which is satisfied by a part of the text.
bool hasNote(const ListeningSession& session, const std::string& text) {
    const auto& notes = session.notes();
    return std::find(notes.begin(), notes.end(), text) != notes.end();
}

class ListeningRunTest : public ::testing::Test {
  protected:
    // Pumps without moving the clock: the run gets as far as it can in no time, and a delayed or
    // gated step is still pending afterwards.
    void start(bool micOnly = false, std::optional<std::filesystem::path> replaying = std::nullopt) {
        rig.session->start(std::move(replaying), micOnly);
        rig.pump();
    }
    ListeningSession& session() { return *rig.session; }

    RunRig rig;
};

TEST_F(ListeningRunTest, ACloudRunStartsBothChannelsAndReportsItsTimes) {
    int starts = 0;
    std::vector<ListeningSession::StartTimes> reported;
    session().onStart = [&] { ++starts; };
    session().onStarted = [&](const ListeningSession::StartTimes& times) { reported.push_back(times); };
    // The credential takes 250 ms and the two transcribers then start side by side, so their time
    // is the longer one, 600 ms, and the whole start takes 250 + 600 = 850 ms. Started one after
    // the other they would bring it to 1250 ms.
    rig.credential.delay = 250ms;
    rig.micStart.delay = 400ms;
    rig.systemStart.delay = 600ms;
    ::testing::internal::CaptureStderr();
    session().start(std::nullopt, false);
    // Checked before any turn of the event loop: the status change and the onStart call happen
    // inside start() itself.
    EXPECT_EQ(session().status(), Status::starting());
    EXPECT_EQ(starts, 1);
    rig.pump();
    rig.pump(100ms);
    rig.source().deliver(AudioChannel::mic, 1600);
    // The clock stands at 100 ms, so steps of 50 ms land exactly on 250, 650 and 850 ms. With
    // steps of 100 ms the credential would be seen only at 300 ms and the reported times would be
    // off.
    rig.advance(1s, 50ms);
    const std::string logged = ::testing::internal::GetCapturedStderr();

    ASSERT_EQ(session().status(), Status::listening(Health::healthy)) << logged;
    EXPECT_TRUE(rig.source().withTap);
    EXPECT_FALSE(rig.source().hasTracks);
    ASSERT_EQ(rig.transcribers.size(), 2u);
    EXPECT_TRUE(session().speakersLabeled());
    EXPECT_EQ(session().sessionEngine(), TranscriptionEngine::cloud);
    EXPECT_TRUE(hasNote(session(), "Transcribing in the cloud."));
    ASSERT_EQ(reported.size(), 1u);
    const ListeningSession::StartTimes& times = reported.front();
    EXPECT_EQ(times.audioMs, 100);
    EXPECT_EQ(times.credentialMs, 250);
    EXPECT_EQ(times.transcriberMs, 600);
    EXPECT_EQ(times.totalMs, 850);
    EXPECT_FALSE(times.recorded);
    EXPECT_TRUE(contains(logged, "Listening: started in 850 ms: audio 100, credential 250, transcribers 600"))
        << logged;
    // The held buffer reached the mic transcriber on attach.
    EXPECT_EQ(rig.transcriber(AudioChannel::mic).fedFrames(), 1600);
    // The 1600 frames delivered before the attach are 0.10 s at 16000 frames a second. The system
    // channel had received nothing by then.
    EXPECT_TRUE(contains(logged, "Listening: the mic transcriber is attached, 0.10 s held for it"));
    EXPECT_TRUE(contains(logged, "Listening: the system transcriber is attached, 0.00 s held for it"));
    // Live audio after the attach goes straight through.
    rig.source().deliver(AudioChannel::system, 320);
    EXPECT_EQ(rig.transcriber(AudioChannel::system).fedFrames(), 320);
    // The folder holds the empty audio file the source appends to and the transcript.
    ASSERT_EQ(rig.sessionFolders().size(), 1u);
    const auto folder = rig.sessionFolders().front();
    EXPECT_EQ(rig.source().appendingTo_, folder / "audio.pcm");
    EXPECT_TRUE(std::filesystem::exists(folder / "audio.pcm"));
    EXPECT_TRUE(std::filesystem::exists(folder / "transcript.jsonl"));
    EXPECT_FALSE(std::filesystem::exists(folder / "results.jsonl"));
    // The name is the start time followed by a random UUID in capitals; the fixed 4 and the group
    // 89AB are its version and variant digits. The last digit of the seconds is left open.
    EXPECT_TRUE(std::regex_match(folder.filename().string(),
                                 std::regex("2026-01-01T00-00-0\\dZ-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-"
                                            "[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << folder;
}

TEST_F(ListeningRunTest, StartWhileStartingOrListeningDoesNothingNotEvenOnStart) {
    int starts = 0;
    session().onStart = [&] { ++starts; };
    rig.micStart.delay = 1s;
    start();
    // Asks for a microphone-only run, unlike the first call, so a second start that took effect
    // would also show in the number of sources or transcribers.
    session().start(std::nullopt, true);  // while starting
    EXPECT_EQ(starts, 1);
    rig.advance(2s);
    ASSERT_TRUE(session().status().isListening());
    session().start(std::nullopt, true);  // while listening
    rig.pump();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(rig.sources.size(), 1u);
    EXPECT_EQ(rig.transcribers.size(), 2u);
}

TEST_F(ListeningRunTest, TheLocalEngineAsksNoCredentialAndLabelsNoSpeakers) {
    session().engine = TranscriptionEngine::local;
    std::optional<ListeningSession::StartTimes> times;
    session().onStarted = [&](const ListeningSession::StartTimes& t) { times = t; };
    ::testing::internal::CaptureStderr();
    start();
    rig.pump(10ms);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(session().status().isListening()) << logged;
    EXPECT_EQ(rig.credentialsAsked, 0);
    EXPECT_EQ(rig.localMade, 2);
    EXPECT_FALSE(session().speakersLabeled());
    EXPECT_EQ(session().sessionEngine(), TranscriptionEngine::local);
    ASSERT_TRUE(times);
    // No credential was asked for, so there is no time at all. That is not the same as 0 ms, which
    // is what the transcribers report here because they start without delay.
    EXPECT_EQ(times->credentialMs, std::nullopt);
    EXPECT_EQ(times->audioMs, std::nullopt) << "no buffer came before the start completed";
    EXPECT_EQ(times->engine, TranscriptionEngine::local);
    EXPECT_TRUE(contains(logged, "audio none, credential none, transcribers 0")) << logged;
    EXPECT_TRUE(hasNote(session(), "Transcribing on this computer (PocketSphinx, English)."));
}

TEST_F(ListeningRunTest, AMissingPreconditionFailsTheStartWithItsOwnText) {
    struct Case {
        const char* name;
        TranscriptionEngine engine;
        bool localAvailable;
        bool credential;
        std::string text;
    };
    const std::vector<Case> cases{
        {"no model", TranscriptionEngine::local, false, true, LiveTranscriberError::unavailable().what()},
        {"no credential function", TranscriptionEngine::cloud, true, false,
         "Cloud transcription has no account to ask."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a rig of its own, so no failed status, source or folder from the case
        // before can affect the checks.
        RunRig fresh;
        fresh.localAvailable = c.localAvailable;
        fresh.session->engine = c.engine;
        if (!c.credential) {
            fresh.session->cloudCredential = nullptr;
        }
        ::testing::internal::CaptureStderr();
        fresh.session->start(std::nullopt, false);
        fresh.pump();
        const std::string logged = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(fresh.session->status(), Status::failed(c.text));
        EXPECT_TRUE(contains(logged, "Listening: startup failed: " + c.text)) << logged;
        // Both conditions are checked before anything is made, so there is neither a source to
        // stop nor a folder to remove.
        EXPECT_TRUE(fresh.sources.empty());
        EXPECT_TRUE(fresh.sessionFolders().empty());
    }
}

TEST_F(ListeningRunTest, ACloudRunWithoutACloudTranscriberFailsAndLeavesNothing) {
    RunRig fresh;
    ListeningParts parts;
    parts.capture = [&](bool, std::shared_ptr<CallAudioTrackSink>) {
        return std::make_shared<testing::StandInSource>(fresh.clock, testing::Behaviour{});
    };
    // Parts that cannot make one.
    parts.cloudTranscriber = [](const ListeningCredential&, ListeningParts::TroubleHandler) {
        return std::shared_ptr<LiveTranscribing>();
    };
    parts.sessionsFolder = fresh.sessions();
    // The rig's own parts always return a transcriber, so this test builds a session from parts
    // that return null. The rig lends only its clock and its scratch folder.
    ListeningSession session(fresh.clock, parts);
    session.cloudCredential = []() -> platform::Task<ListeningCredential> { co_return ListeningCredential{"k", QUrl(), {}}; };
    session.start(std::nullopt, false);
    fresh.pump();
    EXPECT_EQ(session.status(), Status::failed("Cloud transcription is not available in this build."));
    // The failure has to clean up after itself: no stop() is called here.
    EXPECT_TRUE(fresh.sessionFolders().empty());
}

TEST_F(ListeningRunTest, StopDuringTheCaptureStepIsIdleAtOnceAndTheTeardownWaitsForTheStart) {
    rig.sourceStart.gate = testing::gate();
    start();
    ASSERT_EQ(Testing::startStep(session()), "capture");
    session().stop();
    EXPECT_EQ(session().status(), Status::idle());
    // A second passes with the gate closed, to show that the teardown is tied to the end of the
    // start task and not to time.
    rig.pump(1s);
    ASSERT_EQ(rig.sessionFolders().size(), 1u) << "the teardown waits for the start task";
    EXPECT_EQ(rig.source().stops, 0) << "a source is not stopped before its start returns";
    rig.sourceStart.gate->finish();
    rig.pump();
    EXPECT_EQ(rig.source().stops, 1);
    EXPECT_TRUE(rig.transcribers.empty()) << "the superseded start ends after the capture";
    EXPECT_TRUE(rig.sessionFolders().empty());
    // The run leaves the list of ending runs only when its teardown is complete, so zero here
    // means nothing is still being closed.
    EXPECT_EQ(Testing::ending(session()), 0u);
    EXPECT_EQ(session().status(), Status::idle());
}

TEST_F(ListeningRunTest, StopWhenIdleOrFailedKeepsTheFailedText) {
    session().stop();
    EXPECT_EQ(session().status(), Status::idle());
    rig.sourceStart.failure = "no microphone";
    start();
    ASSERT_EQ(session().status(), Status::failed("no microphone"));
    // Stopping a failed run must not turn it idle, which would lose the reason for the failure. It
    // must not stop the source again either.
    session().stop();
    EXPECT_EQ(session().status(), Status::failed("no microphone"));
    EXPECT_EQ(rig.source().stops, 1) << "a source whose start threw is still stopped once";
}

TEST_F(ListeningRunTest, OneTranscriberFailingToStartStopsTheCaptureAtOnceAndFailsWithTheFirstError) {
    rig.micStart.delay = 1s;
    rig.micStart.failure = "mic transcriber refused";
    // The mic transcriber fails at 1 s and the system one is ready at 3 s. The checks at 1.5 s
    // fall between the two, those at 3.5 s after both.
    rig.systemStart.delay = 3s;
    ::testing::internal::CaptureStderr();
    start();
    rig.advance(1500ms);
    EXPECT_EQ(rig.source().stops, 1) << "stopped as soon as the mic transcriber failed";
    EXPECT_EQ(session().status(), Status::starting()) << "the other channel is still awaited";
    // Audio arriving after the failure must reach nobody, even though the system transcriber goes
    // on to start successfully.
    rig.source().deliver(AudioChannel::system, 160);
    rig.advance(2s);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(session().status(), Status::failed("mic transcriber refused"));
    EXPECT_TRUE(rig.transcriber(AudioChannel::system).started);
    EXPECT_TRUE(rig.transcriber(AudioChannel::system).fed().empty()) << "not attached";
    EXPECT_FALSE(contains(logged, "system transcriber is attached"));
    EXPECT_TRUE(contains(logged, "Listening: startup failed: mic transcriber refused"));
    // Both transcribers are finished exactly once, the one whose start threw as well as the one
    // that was ready but not attached.
    EXPECT_EQ(rig.transcriber(AudioChannel::mic).finishes, 1);
    EXPECT_EQ(rig.transcriber(AudioChannel::system).finishes, 1);
    EXPECT_TRUE(rig.sessionFolders().empty());
}

TEST_F(ListeningRunTest, AMicOnlyRunHasOneChannelNoTapAndIsNeverRecorded) {
    int asked = 0;
    // Answers yes on purpose. The run must stay unrecorded because the question is not asked, not
    // because the answer happened to be no.
    session().isRecorded = [&] {
        ++asked;
        return true;
    };
    start(/*micOnly=*/true);
    rig.pump(10ms);
    ASSERT_TRUE(session().status().isListening());
    EXPECT_FALSE(rig.source().withTap);
    EXPECT_FALSE(rig.source().hasTracks);
    EXPECT_EQ(rig.transcribers.size(), 1u);
    // With one channel the evidence must not wait for the other side, which cannot be heard in
    // this run.
    EXPECT_FALSE(Testing::evidence(session()).expectsOtherSide);
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(std::filesystem::exists(rig.sessionFolders().front() / "results.jsonl"));
}

TEST_F(ListeningRunTest, AReplayRunReadsTheFileAndIsNeverRecorded) {
    int asked = 0;
    session().isRecorded = [&] {
        ++asked;
        return true;
    };
    start(false, rig.folder() / "call.wav");
    rig.pump(10ms);
    ASSERT_TRUE(session().status().isListening());
    EXPECT_EQ(rig.source().replaying, rig.folder() / "call.wav");
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(rig.transcribers.size(), 2u);
}

TEST_F(ListeningRunTest, ATranscriberSeventySecondsOfAudioLateGetsTenSecondsOfSilenceThenTheHeldMinute) {
    // Seventy seconds of audio come before the transcriber is ready (in a burst, so the start
    // deadline does not end the run first).
    session().engine = TranscriptionEngine::local;
    rig.micStart.delay = 1s;
    ::testing::internal::CaptureStderr();
    start(/*micOnly=*/true);
    // Each buffer is one second long and carries its own sample value, 1 to 70, so a fed buffer
    // can be told by its content. The loop moves the clock by only 70 × 10 ms = 700 ms, less than
    // the 1 s the transcriber needs.
    for (int second = 0; second < 70; ++second) {
        rig.source().deliver(AudioChannel::mic, 16000, static_cast<std::int16_t>(second + 1));
        rig.pump(10ms);
    }
    rig.pump(1s);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(session().status().isListening()) << logged;
    const auto fed = rig.transcriber(AudioChannel::mic).fed();
    // Ten buffers of silence and sixty held ones make seventy. Silence of the same length replaces
    // the lost audio, so later audio keeps its place in time.
    ASSERT_EQ(fed.size(), 70u);
    for (std::size_t i = 0; i < fed.size(); ++i) {
        // Buffers 0 to 9 are silence. Buffer 10 is the first one held and carries the value 11,
        // the last carries 70.
        const std::int16_t expected = i < 10 ? 0 : static_cast<std::int16_t>(i + 1);
        ASSERT_EQ(fed[i]->frameLength(), 16000u);
        EXPECT_EQ(fed[i]->int16Samples()[0], expected) << "buffer " << i;
    }
    EXPECT_TRUE(hasNote(session(), "Transcription started late: the first 10 s went unheard."));
    EXPECT_TRUE(contains(logged, "Listening: the mic transcriber is attached, 60.00 s held for it"));
}

TEST_F(ListeningRunTest, TheDeadlineNamesTheStepTheStartIsStuckAt) {
    struct Case {
        const char* step;
        std::function<void(RunRig&)> stick;
    };
    const std::vector<Case> cases{
        {"capture.graph",
         [](RunRig& r) {
             r.sourceStart.gate = testing::gate();
         }},
        {"credential", [](RunRig& r) { r.credential.gate = testing::gate(); }},
        {"transcriber", [](RunRig& r) { r.systemStart.gate = testing::gate(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        RunRig fresh;
        c.stick(fresh);
        ::testing::internal::CaptureStderr();
        fresh.session->start(std::nullopt, false);
        fresh.pump();
        // Steps are reported only where the source is the part that is held. The second report
        // replaces the first, so the message names capture.graph and not the microphone.
        if (!fresh.sources.empty() && !fresh.source().started) {
            fresh.source().onStep("microphone");
            fresh.source().onStep("graph");
        }
        // At 44 s the start is still allowed to run; the next second reaches the limit of 45 s and
        // ends it.
        fresh.advance(44s, 1s);
        EXPECT_EQ(fresh.session->status(), Status::starting());
        fresh.advance(1s, 1s);
        const std::string logged = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(fresh.session->status(),
                  Status::failed(std::string("Listening did not start in time (") + c.step + ")."));
        EXPECT_TRUE(contains(logged, std::string("Listening: start still waiting at ") + c.step +
                                         " after 45 s; giving up."))
            << logged;
    }
}

TEST_F(ListeningRunTest, TheDeadlineAtTheTeardownStepWhenTheClockJumpsPastIt) {
    // A slow previous teardown: a jump of the clock over both the 5 s wait and the deadline
    // leaves the start at its first step.
    rig.finishGate = testing::gate();
    start();
    rig.pump(10ms);
    session().stop();
    start();
    // One single jump is essential. Moving in steps would end the wait for the old teardown at 5 s
    // and carry the start on to its next step, which the message would then name.
    rig.pump(45s);
    EXPECT_EQ(session().status(), Status::failed("Listening did not start in time (teardown)."));
}

TEST_F(ListeningRunTest, TheDeadlineDoesNothingAfterTheStartAfterAStopOrForAnOlderRun) {
    start();
    rig.pump(10ms);
    ASSERT_TRUE(session().status().isListening());
    // 46 s is past the limit of 45 s, so a deadline still armed after a successful start would
    // have ended the run.
    rig.advance(46s, 1s);
    EXPECT_TRUE(session().status().isListening()) << "started";

    session().stop();
    rig.pump();
    rig.sourceStart.gate = testing::gate();
    start();
    session().stop();
    rig.advance(46s, 1s);
    EXPECT_EQ(session().status(), Status::idle()) << "stopped";

    // Opened before it is replaced. The rig's destructor finishes only the gates it holds at the
    // end, so the old start would otherwise stay suspended on the lost one.
    rig.sourceStart.gate->finish();
    rig.pump();
    rig.sourceStart.gate = testing::gate();
    start();  // the older run's deadline passes while this one is still young
    rig.advance(10s, 1s);
    EXPECT_EQ(session().status(), Status::starting());
}

TEST_F(ListeningRunTest, AStartFailingAfterTheDeadlineOnlyLogs) {
    rig.sourceStart.gate = testing::gate();
    // The gate comes before the failure, so the start throws only when the test opens the gate,
    // after the deadline has already set the status.
    rig.sourceStart.failure = "capture broke";
    start();
    rig.advance(45s, 1s);
    ASSERT_EQ(session().status(), Status::failed("Listening did not start in time (capture)."));
    ::testing::internal::CaptureStderr();
    rig.sourceStart.gate->finish();
    rig.pump();
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(logged, "Listening: startup failed: capture broke"));
    // The later error goes to the log alone; the status keeps the text of the deadline, which came
    // first.
    EXPECT_EQ(session().status(), Status::failed("Listening did not start in time (capture)."));
}

TEST_F(ListeningRunTest, AStartRightAfterAStopWaitsForTheOldTeardownAndLogsWhenItIsSlow) {
    // Holds finish() of the transcribers, and with it the teardown of the first run, which is what
    // the second start has to wait for.
    rig.finishGate = testing::gate();
    start();
    rig.pump(10ms);
    const auto first = rig.sessionFolders();
    session().stop();
    ::testing::internal::CaptureStderr();
    start();
    // 4 s are within the 5 s that a start waits for an older teardown, so no second source may
    // exist yet. The next second uses up the wait.
    rig.pump(4s);
    EXPECT_EQ(rig.sources.size(), 1u) << "still waiting for the teardown";
    rig.pump(1s);
    rig.pump(10ms);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(logged, "Listening: the last session's teardown is still running after 5 s; starting anyway."));
    EXPECT_EQ(rig.sources.size(), 2u);
    // The second run's transcribers are stopped by the same gate, but the run itself is live.
    EXPECT_TRUE(session().status().isListening());
    // Opening the gate lets the overdue teardown of the first run end. It must remove its own
    // folder only and leave the live run alone.
    rig.finishGate->finish();
    rig.pump();
    EXPECT_EQ(rig.sessionFolders().size(), 1u) << "the first folder went with its teardown";

    // A teardown that ends in time: no line.
    session().stop();
    // The gate stays open once finished, so this teardown completes here and the next start has
    // nothing to wait for.
    rig.pump();
    ::testing::internal::CaptureStderr();
    start();
    rig.pump(10ms);
    EXPECT_FALSE(contains(::testing::internal::GetCapturedStderr(), "still running"));
}

TEST_F(ListeningRunTest, StopForQuitClosesARunWhoseStartIsStillRunning) {
    rig.sourceStart.gate = testing::gate();
    start();
    ASSERT_EQ(rig.sessionFolders().size(), 1u);
    // Unlike stop(), which leaves the folder until the start task has ended, this closes the run
    // within the call. The start task is still suspended at its gate and has to cope with that
    // when it resumes.
    session().stopForQuit();
    EXPECT_EQ(session().status(), Status::idle());
    EXPECT_TRUE(rig.sessionFolders().empty()) << "closed at once";
    EXPECT_EQ(session().transcript(), nullptr);
    rig.sourceStart.gate->finish();
    rig.pump(1s);
    EXPECT_EQ(rig.source().stops, 1) << "the start task stops the capture it finds superseded";
    EXPECT_TRUE(rig.transcribers.empty());
    EXPECT_EQ(session().status(), Status::idle());
}

TEST_F(ListeningRunTest, StopForQuitClosesTheLiveAndTheEndingRunsWithoutWaiting) {
    rig.finishGate = testing::gate();
    start();
    rig.pump(10ms);
    session().stop();
    start();
    // More than the 5 s wait, so the second run starts although the first is still held in its
    // teardown. That leaves one ending and one live run for the quit.
    rig.pump(6s);
    rig.pump(10ms);
    ASSERT_TRUE(session().status().isListening());
    ASSERT_EQ(rig.sessionFolders().size(), 2u);
    session().stopForQuit();
    EXPECT_EQ(session().status(), Status::idle());
    // The source of the first run was already stopped by stop(); the quit must not stop it a
    // second time.
    EXPECT_EQ(rig.sources[0]->stops, 1);
    EXPECT_EQ(rig.sources[1]->stops, 1);
    EXPECT_EQ(Testing::ending(session()), 0u);
    // The live run's folder goes now; the one whose teardown hangs stays for the launch sweep.
    EXPECT_EQ(rig.sessionFolders().size(), 1u);
}

TEST_F(ListeningRunTest, ResultsAfterAStopAreIgnored) {
    std::vector<std::string> lines;
    session().onLine = [&](const agent::TranscriptLine& line) { lines.push_back(line.text); };
    session().engine = TranscriptionEngine::local;
    start(true);
    rig.pump(10ms);
    // The reference stays valid after the stop because the rig's list keeps a share in the
    // transcriber.
    auto& mic = rig.transcriber(AudioChannel::mic);
    mic.onResult({0, 1, "Before the stop.", true, rig.clock.now(), std::nullopt});
    rig.pump(1s);
    ASSERT_EQ(lines, std::vector<std::string>{"Before the stop."});
    session().stop();
    // Calls the handler directly, as a transcriber would whose last result comes in late. The
    // session must ignore it, so the number of lines stays at one.
    mic.onResult({1, 2, "After the stop.", true, rig.clock.now(), std::nullopt});
    rig.pump(1s);
    EXPECT_EQ(lines.size(), 1u);
}

TEST_F(ListeningRunTest, ATranscriberErrorBecomesANote) {
    start();
    rig.pump(10ms);
    rig.transcriber(AudioChannel::system).onError("the model hiccuped");
    EXPECT_TRUE(hasNote(session(), "Transcriber: the model hiccuped"));
    session().stop();
    // The handler can still be called after the stop, but by then the run is over and its error
    // must not be added to the notes.
    rig.transcriber(AudioChannel::system).onError("late");
    EXPECT_FALSE(hasNote(session(), "Transcriber: late"));
}

}  // namespace
}  // namespace dorediz::listening
