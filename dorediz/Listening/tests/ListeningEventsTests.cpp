/*
 * Drives a running listening session through the callbacks of its audio source and transcribers,
 * and checks the status, notes and labels that follow. The fixture brings a session to the
 * listening state before each test body; the tests then fire statistics, health events or
 * transcription trouble by hand and move time on with the rig's pump. A stalled source and a lost
 * transcription connection both show as reconnecting, but they end differently: the source reports
 * its own failure, while the session times a transcription outage itself and stops after 120 s.
 */
#include <gtest/gtest.h>

#include "dorediz/Listening/tests/ListeningRunTesting.h"

namespace dorediz::listening {
namespace {

using namespace std::chrono_literals;
using testing::RunRig;
using Status = ListeningSession::Status;
using Health = core::LiveCaptureHealth::Status;
using Reason = core::LiveCaptureHealth::StallReason;
using Testing = ListeningRunTesting;

// Matches a whole note, not a part of one, so the tests pin the full wording.
bool hasNote(const ListeningSession& session, const std::string& text) {
    const auto& notes = session.notes();
    return std::find(notes.begin(), notes.end(), text) != notes.end();
}

class ListeningEventsTest : public ::testing::Test {
  protected:
    // The start needs a pump to complete. A failed assertion here keeps the test body from
    // running, so the tests can take a live run for granted.
    void SetUp() override {
        rig.session->start(std::nullopt, false);
        rig.pump(10ms);
        ASSERT_TRUE(session().status().isListening());
    }
    ListeningSession& session() { return *rig.session; }
    // A text reports that the channel's transcriber has lost its connection; nullopt reports that
    // it is back.
    void trouble(AudioChannel channel, std::optional<std::string> text) {
        rig.transcriber(channel).trouble(text);
    }

    RunRig rig;
};

TEST_F(ListeningEventsTest, StatisticsSetTheLabelTheClockMarkAndSeparation) {
    LiveAudioCaptureStats stats;
    stats.label = "mic + system";
    stats.secondsWritten = 12.5;
    rig.source().onStats(stats);
    EXPECT_EQ(session().sourceLabel(), "mic + system");
    ASSERT_TRUE(session().audioPosition());
    EXPECT_DOUBLE_EQ(*session().audioPosition(), 12.5);
    rig.pump(500ms);
    // The statistics only mark a position; between reports it runs on with the clock, so 12.5 s
    // plus the 500 ms pumped gives 13.0.
    EXPECT_DOUBLE_EQ(*session().audioPosition(), 13.0);
    EXPECT_FALSE(session().speakersSeparated());
}

// Two microphone lines, at 0 and 61, with nothing from the other side bring the status to
// degraded. Separated speakers count as having heard the other side, which removes the reason, so
// the status goes back to healthy at once.
TEST_F(ListeningEventsTest, SeparationClearsADegradedStatusOfUnansweredMicrophoneLines) {
    Testing::micLine(session(), 0);
    Testing::micLine(session(), 61);
    ASSERT_EQ(session().status(), Status::listening(Health::degraded));
    LiveAudioCaptureStats stats;
    stats.separated = true;
    rig.source().onStats(stats);
    EXPECT_TRUE(session().speakersSeparated());
    EXPECT_TRUE(Testing::evidence(session()).otherSideHeard);
    EXPECT_EQ(session().status(), Status::listening(Health::healthy));
}

// A recovery carries the status to take over, which may still be degraded. The session adds a note
// for a stall but none for a recovery, or the same recovery would be noted twice.
TEST_F(ListeningEventsTest, HealthEventsSetTheStatusAndTheNotes) {
    rig.source().onHealth(LiveAudioCaptureEvent::stalled(Reason::deviceGone));
    EXPECT_EQ(session().status(), Status::listening(Health::reconnecting));
    EXPECT_TRUE(hasNote(session(), "Audio stalled (device_gone); reconnecting."));
    core::LiveCaptureHealth::Recovery recovery;
    recovery.status = Health::degraded;
    const std::size_t notes = session().notes().size();
    rig.source().onHealth(LiveAudioCaptureEvent::recovered(recovery));
    EXPECT_EQ(session().status(), Status::listening(Health::degraded));
    EXPECT_EQ(session().notes().size(), notes) << "the source writes its own note";
    recovery.status = Health::healthy;
    rig.source().onHealth(LiveAudioCaptureEvent::recovered(recovery));
    EXPECT_EQ(session().status(), Status::listening(Health::healthy));
}

// The note gives the number of attempts, here 0, while the failed status gives only the reason.
// The source is stopped exactly once, and after a pump no session folder is left.
TEST_F(ListeningEventsTest, AFailedDiskWriteStopsTheRunNamingTheReasonWithNoAttempts) {
    rig.source().onHealth(LiveAudioCaptureEvent::failed(Reason::diskWriteFailed, 0));
    EXPECT_TRUE(hasNote(session(), "Audio capture failed after 0 attempts (disk_write_failed)."));
    EXPECT_EQ(session().status(), Status::failed("Audio capture failed (disk_write_failed)."));
    EXPECT_EQ(rig.source().stops, 1);
    rig.pump();
    EXPECT_TRUE(rig.sessionFolders().empty());
}

// The step keeps the value it had when the run went live; a late "graph" must not replace it.
TEST_F(ListeningEventsTest, AStepReportedAfterTheRunIsLiveIsIgnored) {
    rig.source().onStep("graph");
    EXPECT_EQ(Testing::startStep(session()), "transcriber");
}

// Takes hold of the first run's source and trouble callback before stopping, then fires them
// during the second run. Reports have to be tied to their run: otherwise the old failure would
// stop the new run and the old trouble would show it as reconnecting.
TEST_F(ListeningEventsTest, ReportsOfAnEarlierRunChangeNothing) {
    testing::StandInSource& old = rig.source();
    auto oldTrouble = rig.transcriber(AudioChannel::mic).trouble;
    session().stop();
    rig.pump();
    session().start(std::nullopt, false);
    rig.pump(10ms);
    ASSERT_TRUE(session().status().isListening());
    oldTrouble(std::string("gone"));
    EXPECT_FALSE(session().transcriptionReconnecting());
    EXPECT_EQ(session().status(), Status::listening(Health::healthy));
    LiveAudioCaptureStats stats;
    stats.label = "old";
    old.onStats(stats);
    old.onHealth(LiveAudioCaptureEvent::failed(Reason::noCallbacks, 5));
    EXPECT_EQ(session().sourceLabel(), "");
    EXPECT_TRUE(session().status().isListening());
}

// Pins the limit to the second: still listening after 119 s, failed after 120 s. The reconnecting
// flag must be cleared by the stop.
TEST_F(ListeningEventsTest, ATranscriptionDownTwoMinutesStopsTheRun) {
    trouble(AudioChannel::mic, "socket closed");
    EXPECT_TRUE(session().transcriptionReconnecting());
    EXPECT_EQ(session().status(), Status::listening(Health::reconnecting));
    EXPECT_EQ(session().widgetHelp(), "Cloud transcription lost its connection; reconnecting.");
    rig.pump(119s);
    EXPECT_TRUE(session().status().isListening());
    rig.pump(1s);
    EXPECT_TRUE(hasNote(session(), "Cloud transcription stayed disconnected for 120 s; stopping."));
    EXPECT_EQ(session().status(), Status::failed("Cloud transcription stopped."));
    EXPECT_FALSE(session().transcriptionReconnecting());
}

// The limit runs from the earliest outage still open. With the microphone down at 0 s and the
// system channel at 30 s, the run stops at 120 s; if the microphone is back at 60 s, the system
// channel's outage counts alone and the stop moves to 30 + 120 = 150 s.
TEST_F(ListeningEventsTest, TwoTranscribersDownThirtySecondsApartCountFromTheFirst) {
    struct Case {
        const char* name;
        bool firstReconnects;  // at 60 s
        platform::Clock::Duration stopsAt;
    };
    const std::vector<Case> cases{
        {"both stay down", false, 120s},
        {"only the second stays down", true, 150s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs a run whose time starts at zero, so it builds its own rig instead of
        // using the fixture's.
        RunRig fresh;
        fresh.session->start(std::nullopt, false);
        fresh.pump(10ms);
        ASSERT_TRUE(fresh.session->status().isListening());
        fresh.transcriber(AudioChannel::mic).trouble(std::string("down"));
        fresh.pump(30s);
        fresh.transcriber(AudioChannel::system).trouble(std::string("down"));
        fresh.pump(30s);
        if (c.firstReconnects) {
            fresh.transcriber(AudioChannel::mic).trouble(std::nullopt);
            EXPECT_TRUE(fresh.session->transcriptionReconnecting()) << "the second is still down";
        }
        // 60 s have already been pumped, so this lands one second before the limit: 59 s more
        // reaches 119, or 89 s more reaches 149.
        fresh.pump(c.stopsAt - 60s - 1s);
        EXPECT_TRUE(fresh.session->status().isListening());
        fresh.pump(1s);
        EXPECT_EQ(fresh.session->status(), Status::failed("Cloud transcription stopped."));
    }
}

TEST_F(ListeningEventsTest, AReconnectionOfEveryTranscriberCancelsTheWatch) {
    trouble(AudioChannel::system, "down");
    rig.pump(100s);
    trouble(AudioChannel::system, std::nullopt);
    EXPECT_FALSE(Testing::watching(session()));
    EXPECT_EQ(session().status(), Status::listening(Health::healthy));
    // Goes to 160 s after the outage began, past the 120 s at which a watch left running would
    // have stopped the run.
    rig.pump(60s);
    EXPECT_TRUE(session().status().isListening());
}

}  // namespace
}  // namespace dorediz::listening
