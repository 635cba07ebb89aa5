/*
 * Checks the state machine that notices when audio buffers stop, orders rebuilds of the capture
 * graph and reports the recovery. Normally a poll names a stall, stall opens an incident and
 * returns a delayed rebuild, and the caller answers with a failed or a finished build. Only a
 * buffer that arrives after a finished build closes the incident, giving the gap and the silence
 * to pad. Timelines of steps drive one object through these calls, with results turned into text
 * for comparison.
 */
#include "DoredizCore/Listening/LiveCaptureHealth.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorediz::core {
namespace {

using Health = LiveCaptureHealth;
using Reason = Health::StallReason;
using Status = Health::Status;

enum class Op { buffer, poll, stall, rebuildFailed, builtWithTap, builtMicOnly, sleep, wake };

struct Step {
    double at;
    Op op;
    std::string expect;                   // what the call returns, "" for calls without a result
    Status status;                        // the status afterwards
    // Only the stall operation reads this; other steps can leave it out.
    Reason reason = Reason::noCallbacks;  // for stall
};

// The expected strings in the timelines rely on this exact layout: delay, attempt number, then
// whether the rebuild includes the tap.
std::string describe(const Health::Verdict& v) {
    if (v.kind == Health::Verdict::Kind::fail) {
        return fmt::format("fail {} {}", rawValue(v.reason), v.attempt);
    }
    return fmt::format("rebuild {}s #{} {}", v.delay, v.attempt, v.withTap ? "tap" : "mic");
}

std::string run(Health& h, const Step& s) {
    switch (s.op) {
        case Op::buffer: {
            const auto r = h.bufferArrived(s.at);
            if (!r)
                return "nil";
            return fmt::format("recovered {} {} gap {} pad {} {}", rawValue(r->reason), r->attempts,
                               r->gapSeconds, r->paddingFrames, rawValue(r->status));
        }
        case Op::poll: {
            const auto r = h.stallReason(s.at);
            return r ? std::string(rawValue(*r)) : "nil";
        }
        case Op::stall: {
            const auto v = h.stall(s.reason, s.at);
            return v ? describe(*v) : "nil";
        }
        case Op::rebuildFailed:
            return describe(h.rebuildFailed(s.at));
        case Op::builtWithTap:
            h.graphBuilt(true, s.at);
            return "";
        case Op::builtMicOnly:
            h.graphBuilt(false, s.at);
            return "";
        case Op::sleep:
            h.sleeping(s.at);
            return "";
        case Op::wake:
            h.woke(s.at);
            return "";
    }
    // Reached only by a value outside the enumeration; the text matches no expected result, so
    // such a step fails.
    return "?";
}

// The object is taken by value, so each timeline starts from the state its caller built and leaves
// nothing behind for the next.
void play(Health h, const std::vector<Step>& timeline) {
    for (std::size_t i = 0; i < timeline.size(); ++i) {
        const Step& s = timeline[i];
        SCOPED_TRACE(fmt::format("step {} at {}", i, s.at));
        EXPECT_EQ(run(h, s), s.expect);
        EXPECT_EQ(rawValue(h.status), rawValue(s.status));
    }
}

constexpr auto H = Status::healthy;
constexpr auto R = Status::reconnecting;
constexpr auto D = Status::degraded;

// Three seconds without a buffer make a stall: the last one came at 2, so 4.9 is too early and 5
// is not. Five tap rebuilds wait 1, 2, 4, 4 and 4 seconds, then two microphone rebuilds start
// again at 1 and 2. After that the verdict is final, and a later stall gets the same answer
// whatever its reason. The poll at 30 looks ahead without affecting the step at 6.
TEST(LiveCaptureHealth, TapCaptureExhaustsTapThenMicrophoneThenFails) {
    play(Health(true, 0), {
                              {1, Op::buffer, "nil", H},
                              {2, Op::buffer, "nil", H},
                              {4.9, Op::poll, "nil", H},
                              {5, Op::poll, "no_callbacks", H},
                              {5, Op::stall, "rebuild 1s #1 tap", R},
                              {30, Op::poll, "nil", R},  // a rebuild is under way
                              {6, Op::rebuildFailed, "rebuild 2s #2 tap", R},
                              {8, Op::rebuildFailed, "rebuild 4s #3 tap", R},
                              {12, Op::rebuildFailed, "rebuild 4s #4 tap", R},
                              {16, Op::rebuildFailed, "rebuild 4s #5 tap", R},
                              {20, Op::rebuildFailed, "rebuild 1s #6 mic", R},
                              {21, Op::rebuildFailed, "rebuild 2s #7 mic", R},
                              {23, Op::rebuildFailed, "fail no_callbacks 7", R},
                              {100, Op::poll, "nil", R},  // gave up: the watchdog stays silent
                              {101, Op::stall, "fail no_callbacks 7", R, Reason::deviceGone},
                          });
}

// With no tap to give up, all five attempts go to the microphone, and the failure names the reason
// that opened the incident.
TEST(LiveCaptureHealth, MicrophoneOnlyCaptureGetsFiveRebuilds) {
    play(Health(false, 0), {
                               {3, Op::stall, "rebuild 1s #1 mic", R, Reason::defaultInputChanged},
                               {4, Op::rebuildFailed, "rebuild 2s #2 mic", R},
                               {6, Op::rebuildFailed, "rebuild 4s #3 mic", R},
                               {10, Op::rebuildFailed, "rebuild 4s #4 mic", R},
                               {14, Op::rebuildFailed, "rebuild 4s #5 mic", R},
                               {18, Op::rebuildFailed, "fail default_input_changed 5", R},
                           });
}

// The gap runs from the last buffer before the stall, not from the stall itself: 55 - 10 = 45
// seconds. At 16000 frames per second that would be 720000 frames, but padding stops at 480000,
// which is 30 seconds. The second gap, 61.25 - 56 = 5.25, stays below the cap and gives 84000.
// Recovering without the wanted tap is degraded; a graph with the tap makes it healthy again.
TEST(LiveCaptureHealth, IncidentKeepsFirstReasonAndRecoversDegradedWithCappedPadding) {
    play(Health(true, 0),
         {
             {10, Op::buffer, "nil", H},
             {11, Op::stall, "rebuild 1s #1 tap", R, Reason::deviceGone},
             {11.5, Op::stall, "nil", R, Reason::defaultInputChanged},  // rebuild pending
             {12, Op::builtWithTap, "", R},
             {14.9, Op::poll, "nil", R},  // counted from when the graph came up
             {15, Op::poll, "no_callbacks", R},
             {15, Op::stall, "rebuild 2s #2 tap", R},
             {17, Op::rebuildFailed, "rebuild 4s #3 tap", R},
             {21, Op::rebuildFailed, "rebuild 4s #4 tap", R},
             {25, Op::rebuildFailed, "rebuild 4s #5 tap", R},
             {29, Op::rebuildFailed, "rebuild 1s #6 mic", R},
             {30, Op::builtMicOnly, "", R},
             {55, Op::buffer, "recovered device_gone 6 gap 45 pad 480000 degraded", D},
             {56, Op::buffer, "nil", D},
             // A new incident starts afresh and keeps the microphone-only graph.
             {60, Op::stall, "rebuild 1s #1 mic", R},
             {61, Op::builtWithTap, "", R},
             {61.25, Op::buffer, "recovered no_callbacks 1 gap 5.25 pad 84000 healthy", H},
         });
}

// A late buffer from before the rebuild must not end the incident or shorten the gap. The stall
// start stays at 1, so the recovery at 7 reports 6 seconds and 6 x 16000 = 96000 frames, although
// a buffer came at 5.5.
TEST(LiveCaptureHealth, BufferBeforeTheRebuiltGraphOnlyMovesTheLastBufferTime) {
    Health h(false, 0);
    h.bufferArrived(1);
    ASSERT_TRUE(h.stall(Reason::noCallbacks, 5));
    EXPECT_FALSE(h.bufferArrived(5.5));
    EXPECT_EQ(h.lastBufferAt, 5.5);
    EXPECT_EQ(h.stalledAt, 1.0);
    EXPECT_EQ(h.status, Status::reconnecting);
    h.graphBuilt(false, 6);
    const auto r = h.bufferArrived(7);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (Health::Recovery{Reason::noCallbacks, 1, 6, 96000, Status::healthy}));
}

TEST(LiveCaptureHealth, WakeIsReportedOnlySoonAfterWakingAndOutsideAnIncident) {
    play(Health(false, 0), {
                               {100, Op::buffer, "nil", H},
                               {101, Op::sleep, "", H},
                               {200, Op::poll, "nil", H},  // asleep
                               {300, Op::wake, "", H},
                               {302.9, Op::poll, "nil", H},
                               {303, Op::poll, "wake", H},
                               {306, Op::poll, "wake", H},
                               {306.5, Op::poll, "no_callbacks", H},
                               {306.5, Op::stall, "rebuild 1s #1 mic", R, Reason::wake},
                               {307, Op::builtMicOnly, "", R},
                               {307.5, Op::wake, "", R},
                               {310.4, Op::poll, "nil", R},
                               {310.5, Op::poll, "no_callbacks", R},  // reconnecting: never "wake"
                               {311, Op::buffer, "recovered wake 1 gap 211 pad 480000 healthy", H},
                           });
}

// A failed disk write skips rebuilding and leaves the status as it was. Later stalls repeat that
// reason together with the number of rebuilds already ordered: 0 in the first timeline, 1 in the
// second.
TEST(LiveCaptureHealth, FailedDiskWriteFailsAtOnceAndForGood) {
    play(Health(true, 0),
         {
             {5, Op::stall, "fail disk_write_failed 0", H, Reason::diskWriteFailed},
             {50, Op::poll, "nil", H},
             {51, Op::stall, "fail disk_write_failed 0", H, Reason::deviceGone},
         });
    // Even with a rebuild pending.
    play(Health(true, 0),
         {
             {5, Op::stall, "rebuild 1s #1 tap", R},
             {5.5, Op::stall, "fail disk_write_failed 0", R, Reason::diskWriteFailed},
             {6, Op::stall, "fail disk_write_failed 1", R},
             {60, Op::poll, "nil", R},
         });
}

TEST(LiveCaptureHealth, StallWhileRebuildPendingChangesNothing) {
    Health h(true, 0);
    ASSERT_TRUE(h.stall(Reason::noCallbacks, 4));
    // A full copy is compared afterwards, so a change to any compared field would show, not just
    // one to the status.
    const Health before = h;
    EXPECT_FALSE(h.stall(Reason::deviceGone, 4.5));
    EXPECT_EQ(h, before);
}

// No buffer ever came, so the gap counts from the start time: 12.5 - 10 = 2.5. At one frame per
// second this is 2.5 frames, which must become 3; rounding halves to even would give 2.
TEST(LiveCaptureHealth, PaddingRoundsHalvesAwayFromZero) {
    Health::Config config;
    config.sampleRate = 1;
    Health h(false, 10, config);
    h.stall(Reason::noCallbacks, 12);
    h.graphBuilt(false, 12);
    const auto r = h.bufferArrived(12.5);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->gapSeconds, 2.5);
    EXPECT_EQ(r->paddingFrames, 3);
}

// An empty delay list leaves no last delay to repeat, so the first rebuild must come at once, with
// delay 0.
TEST(LiveCaptureHealth, EmptyBackoffRebuildsWithoutDelay) {
    Health::Config config;
    config.backoff.clear();
    Health h(false, 0, config);
    EXPECT_EQ(h.stall(Reason::noCallbacks, 3), Health::Verdict::rebuild(0, 1, false));
}

TEST(LiveCaptureHealth, RawValues) {
    const std::vector<std::string> raws = {"device_gone", "default_input_changed", "no_callbacks",
                                           "wake", "disk_write_failed"};
    // The sizes must agree before the loop, which indexes both lists by the same position. This
    // also fixes the order of the reasons.
    ASSERT_EQ(kAllStallReasons.size(), raws.size());
    for (std::size_t i = 0; i < raws.size(); ++i) {
        EXPECT_EQ(rawValue(kAllStallReasons[i]), raws[i]);
        EXPECT_EQ(stallReasonFromRaw(raws[i]), kAllStallReasons[i]);
    }
    // Parsing needs the whole text in exact case: a longer word that begins with "wake" and a
    // capitalised "Healthy" both give no value.
    EXPECT_FALSE(stallReasonFromRaw("wakeup"));
    EXPECT_EQ(captureStatusFromRaw("degraded"), Status::degraded);
    EXPECT_EQ(rawValue(Status::reconnecting), "reconnecting");
    EXPECT_FALSE(captureStatusFromRaw("Healthy"));
}

}  // namespace
}  // namespace dorediz::core
