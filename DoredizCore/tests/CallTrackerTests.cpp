/*
 * Replays timelines of camera, listening and consumer states through a call tracker and compares
 * the events it returns at each moment. A test lists its ticks, run() feeds them in order to one
 * fresh tracker, and the tracker comes back for checks on its final state. Events are compared as
 * text, so a mismatch prints readable names and their order matters. The timelines pin the waiting
 * times from both sides: 15 s to engage or to end, 60 s of release grace, 120 s of quiet and 600 s
 * for a rejoin.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>

#include "DoredizCore/Calls/CallTracker.h"

namespace dorediz::core {
namespace {

using Holder = CallTracker::CameraHolder;
using Event = CallTracker::Event;

// One tick of a recorded timeline and what it must yield.
struct Tick {
    // Ticks are filled by position, so the trailing flags in the timelines are userStops, heard,
    // engaged and inCall, in that order.
    double t;  // seconds from the timeline's start
    Holder camera = Holder::nobody;
    const char* consumer = nullptr;
    bool listening = false;
    // Left empty, this demands that the tick yields no event; it does not skip the check.
    std::vector<Event> expected = {};
    // Applied before the tick.
    bool userStops = false;
    bool heard = false;
    // Checked after the tick when given.
    std::optional<bool> engaged = std::nullopt;
    std::optional<bool> inCall = std::nullopt;
};

// Settings that stay the same for a whole timeline.
struct Timeline {
    bool autoListen = false;
    // Passed on only while the tracker is in a call, judged by its state before the tick.
    bool callAudio = false;
};

CallTracker::Time at(double seconds) {
    // The cast brings fractional seconds into the clock's own duration type.
    return CallTracker::Time{std::chrono::seconds(1767225600)} +
           std::chrono::duration_cast<CallTracker::Time::duration>(
               std::chrono::duration<double>(seconds));
}

// Turns a list into text such as "[stopListening callEnded(20) ]". Only callEnded shows its
// seconds.
std::string describe(const std::vector<Event>& events) {
    // Indexed by the numeric value of the kind, so the names must keep the enum's order, and a new
    // kind needs its name here or the index runs past the table.
    static const char* names[] = {"callEnded",   "startListening", "stopListening",
                                  "callStarted", "callResumed",    "forgetSession"};
    std::string out = "[";
    for (const Event& e : events) {
        out += names[static_cast<int>(e.kind)];
        if (e.kind == Event::Kind::callEnded) {
            out += "(" + std::to_string(e.seconds) + ")";
        }
        out += " ";
    }
    return out + "]";
}

CallTracker run(const std::vector<Tick>& ticks, Timeline options = {}) {
    CallTracker tracker;
    for (const Tick& tick : ticks) {
        // A user stop and a heard line go in before the tick, so that the same tick already takes
        // them into account.
        if (tick.userStops) {
            tracker.userStopped();
        }
        if (tick.heard) {
            tracker.heard(at(tick.t));
        }
        // Built in two steps because a std::string must not be constructed from a null pointer.
        std::optional<std::string> consumer;
        if (tick.consumer) {
            consumer = tick.consumer;
        }
        // The third argument stays false here; StartingSessionIsStoppedWhenTheCallEnds calls
        // tick() directly to set it.
        const auto events =
            tracker.tick(tick.camera, tick.listening, false, options.autoListen,
                         options.callAudio && tracker.inCall(), consumer, at(tick.t));
        EXPECT_EQ(describe(events), describe(tick.expected)) << "at t=" << tick.t;
        if (tick.engaged) {
            EXPECT_EQ(tracker.cameraEngaged(), *tick.engaged) << "at t=" << tick.t;
        }
        if (tick.inCall) {
            EXPECT_EQ(tracker.inCall(), *tick.inCall) << "at t=" << tick.t;
        }
    }
    return tracker;
}

const Holder call = Holder::callApp;
const Holder other = Holder::unknownApp;
const Holder none = Holder::nobody;

TEST(CallTracker, EngagesAfterFifteenSeconds) {
    auto tracker = run(
        {
            {0, call, "us.zoom.Zoom", false, {}, false, false, false, false},
            {14, call, "us.zoom.Zoom", false, {}, false, false, false, false},
            {15,
             call,
             "us.zoom.Zoom",
             false,
             {Event::callStarted(), Event::startListening()},
             false,
             false,
             true,
             true},
            // at most once per holding
            {16, call, "us.zoom.Zoom", false, {}},
        },
        {.autoListen = true});
    EXPECT_EQ(tracker.consumer(), "us.zoom.Zoom");
    // The call starts when the holding engages at 15 s, not when the camera was first taken at 0
    // s. Later durations count from there.
    EXPECT_EQ(tracker.callStartedAt(), at(15));
    EXPECT_TRUE(tracker.callOn());
}

// An unknown application engages the camera after the same 15 s but starts no call. After 59 s of
// release the old holding is still engaged without a new wait; after 60 s it is dropped, and a
// holding begun at 81 s engages only at 96 s.
TEST(CallTracker, ReleaseGraceKeepsTheHolding) {
    run({
        {0, other, "meeter", false, {}},
        {15, other, "meeter", false, {}, false, false, true, false},
        {20, none, nullptr, false, {}, false, false, true},
        {79, other, "meeter", false, {}, false, false, true},  // 59 s released: same holding
    });
    run({
        {0, other, "meeter", false, {}},
        {15, other, "meeter", false, {}, false, false, true},
        {20, none, nullptr, false, {}},
        {80, none, nullptr, false, {}, false, false, false},  // 60 s released: dropped
        {81, other, "meeter", false, {}, false, false, false},
        {95, other, "meeter", false, {}, false, false, false},
        {96, other, "meeter", false, {}, false, false, true},
    });
}

// The app leaves at 20 s and the call ends at 35 s. Its length is 35 - 15 = 20 s, so the wait
// after the app's departure is included. The end also clears the holding, although the 60 s of
// release grace have not run out.
TEST(CallTracker, CallEndsFifteenSecondsAfterTheCallAppGoes) {
    auto tracker = run(
        {
            {0, call, "zoom", false, {}},
            {15, call, "zoom", false, {Event::callStarted(), Event::startListening()}},
            {16, call, "zoom", true, {}},
            {20, none, nullptr, true, {}},
            {34, none, nullptr, true, {}, false, false, std::nullopt, true},
            {35,
             none,
             nullptr,
             true,
             {Event::stopListening(), Event::callEnded(20), Event::forgetSession()},
             false,
             false,
             false,
             false},
        },
        {.autoListen = true});
    EXPECT_EQ(tracker.holder(), Holder::nobody);
    EXPECT_FALSE(tracker.callOn());
    EXPECT_EQ(tracker.consumer(), std::nullopt);
}

// With call audio present the call still runs 180 s after the app let go of the camera, far beyond
// the usual 15 s.
TEST(CallTracker, CallAudioKeepsTheCallRunning) {
    run(
        {
            {0, call, "zoom", false, {}},
            {15, call, "zoom", false, {Event::callStarted()}},
            {20, none, nullptr, false, {}},
            {200, none, nullptr, false, {}, false, false, std::nullopt, true},
        },
        {.callAudio = true});
}

// A change of consumer ends the call at once, without the 15 s wait: 20 - 15 = 5 s. The new
// consumer's holding counts from 20 s, so it engages at 35 s.
TEST(CallTracker, AnotherConsumerEndsTheCall) {
    run({
        {0, call, "zoom", false, {}},
        {15, call, "zoom", false, {Event::callStarted()}},
        {20,
         call,
         "slack",
         false,
         {Event::callEnded(5), Event::forgetSession()},
         false,
         false,
         false,
         false},
        {34, call, "slack", false, {}, false, false, false},
        {35, call, "slack", false, {Event::callStarted()}, false, false, true, true},
    });
}

// Listening starts a call without any camera or delay. The resumed call keeps its first start, so
// the second end reports 110 s, including the 90 s pause. The session may be rejoined until more
// than 600 s have passed since the stop at 110 s.
TEST(CallTracker, ListeningByHandStopsResumesAndIsForgotten) {
    auto tracker = run({
        {0, none, nullptr, true, {Event::callStarted()}},
        {10, none, nullptr, false, {Event::callEnded(10)}, false, false, std::nullopt, false},
        {100, none, nullptr, true, {Event::callResumed()}},
        {110, none, nullptr, false, {Event::callEnded(110)}},
        {710, none, nullptr, false, {}},  // 600 s stopped: still open
        {711, none, nullptr, false, {Event::forgetSession()}},
    });
    EXPECT_FALSE(tracker.callOn());
    EXPECT_FALSE(tracker.rejoinOpen());
}

// The call stopped at 10 s could still be resumed, but a call app engaging at 35 s stands for a
// new call, so the old session is forgotten before the new one starts.
TEST(CallTracker, CallAppEngagingAStoppedCallStartsANewOne) {
    run({
        {0, none, nullptr, true, {Event::callStarted()}},
        {10, none, nullptr, false, {Event::callEnded(10)}},
        {20, call, "zoom", false, {}},
        {35, call, "zoom", false, {Event::forgetSession(), Event::callStarted()}},
    });
}

// While the call app holds the call, the end of listening does not end it. The first listening at
// 16 s yields no event; only the restart at 31 s counts as a resumption.
TEST(CallTracker, ListeningRestartInARunningCallResumes) {
    run({
        {0, call, "zoom", false, {}},
        {15, call, "zoom", false, {Event::callStarted()}},
        {16, call, "zoom", true, {}},
        {30, call, "zoom", false, {}, false, false, std::nullopt, true},
        {31, call, "zoom", true, {Event::callResumed()}},
    });
}

// Without a camera, 120 s of quiet end the call and forget the session at once, unlike a stop by
// hand. A line heard at 50 s moves the end to 170 s, while the reported length still counts from 0
// s.
TEST(CallTracker, QuietCallEndsAfterTwoMinutes) {
    run({
        {0, none, nullptr, true, {Event::callStarted()}},
        {119, none, nullptr, true, {}},
        {120,
         none,
         nullptr,
         true,
         {Event::stopListening(), Event::callEnded(120), Event::forgetSession()}},
    });
    // A heard line moves the reference.
    run({
        {0, none, nullptr, true, {Event::callStarted()}},
        {50, none, nullptr, true, {}, false, true},
        {169, none, nullptr, true, {}},
        {170,
         none,
         nullptr,
         true,
         {Event::stopListening(), Event::callEnded(170), Event::forgetSession()}},
    });
    // An engaged camera of an unknown application holds the call open.
    run({
        {0, other, "meeter", true, {Event::callStarted()}},
        {15, other, "meeter", true, {}},
        {500, other, "meeter", true, {}, false, false, true, true},
    });
}

// The stop reaches the tracker before the tick that sees listening end, and no automatic start
// follows. In the second timeline the start is repeated at 30 s but not at 31 s, although
// listening has not come on yet.
TEST(CallTracker, UserStopSuppressesAutomaticListening) {
    run(
        {
            {0, call, "zoom", false, {}},
            {15, call, "zoom", false, {Event::callStarted(), Event::startListening()}},
            {16, call, "zoom", true, {}},
            {30, call, "zoom", false, {}, true},
            {40, call, "zoom", false, {}},
        },
        {.autoListen = true});
    // Without the user's stop, listening ending re-arms one automatic start.
    run(
        {
            {0, call, "zoom", false, {}},
            {15, call, "zoom", false, {Event::callStarted(), Event::startListening()}},
            {16, call, "zoom", true, {}},
            {30, call, "zoom", false, {Event::startListening()}},
            {31, call, "zoom", false, {}},
        },
        {.autoListen = true});
}

// The session never got as far as listening, yet the end of the call must still send
// stopListening, or it would come up after the call.
TEST(CallTracker, StartingSessionIsStoppedWhenTheCallEnds) {
    CallTracker tracker;
    tracker.tick(call, false, false, true, false, "zoom", at(0));
    EXPECT_EQ(describe(tracker.tick(call, false, false, true, false, "zoom", at(15))),
              describe({Event::callStarted(), Event::startListening()}));
    tracker.tick(none, false, true, true, false, std::nullopt, at(20));
    EXPECT_EQ(describe(tracker.tick(none, false, true, true, false, std::nullopt, at(35))),
              describe({Event::stopListening(), Event::callEnded(20), Event::forgetSession()}));
    // Nothing of the call is left over: the tracker compares equal to a new one.
    EXPECT_EQ(tracker, CallTracker{});
}

}  // namespace
}  // namespace dorediz::core
