/*
 * Checks how evidence from capture, the transcribers and the two sides of a conversation is
 * combined into one status and a transcription deadline. Each timeline applies one event per step
 * to the same object, then compares the status, the deadline and whether transcription counts as
 * lost. The steps build on each other, so their order matters.
 */
#include "DoredizCore/Listening/ListeningEvidence.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dorediz::core {
namespace {

using Status = LiveCaptureHealth::Status;

struct Step {
    double at;
    std::function<void(ListeningEvidence&, double)> event;
    Status status;
    std::optional<double> deadline;
    bool lost;  // transcriptionLost(at)
};

// The name is captured by value because the returned callable is stored in a Step and runs after
// this function has ended.
auto down(std::string name) {
    return [name](ListeningEvidence& e, double at) { e.transcriber(name, false, at); };
}
auto up(std::string name) {
    return [name](ListeningEvidence& e, double at) { e.transcriber(name, true, at); };
}
auto micLine() {
    return [](ListeningEvidence& e, double at) { e.micLine(at); };
}
auto heard(bool h) {
    return [h](ListeningEvidence& e, double) { e.otherSide(h); };
}
auto capture(Status s) {
    return [s](ListeningEvidence& e, double) { e.capture = s; };
}
auto nothing() {
    return [](ListeningEvidence&, double) {};
}

// The evidence is taken by value and carries its state from step to step. A deadline must exist
// exactly while some transcriber is down, which is why one expected field checks both calls.
void play(ListeningEvidence e, const std::vector<Step>& timeline) {
    for (std::size_t i = 0; i < timeline.size(); ++i) {
        const Step& s = timeline[i];
        SCOPED_TRACE(fmt::format("step {} at {}", i, s.at));
        s.event(e, s.at);
        EXPECT_EQ(rawValue(e.status()), rawValue(s.status));
        EXPECT_EQ(e.transcriptionDeadline(), s.deadline);
        EXPECT_EQ(e.transcriptionDown(), s.deadline.has_value());
        EXPECT_EQ(e.transcriptionLost(s.at), s.lost);
    }
}

constexpr auto H = Status::healthy;
constexpr auto R = Status::reconnecting;
constexpr auto D = Status::degraded;
constexpr std::optional<double> none;

// The deadline is the earliest failure among the transcribers still down, plus 120. With "mic"
// down since 1010 it is 1130; when "mic" returns, "system", down since 1060, moves it to 1180.
// Reaching the deadline already counts as lost.
TEST(ListeningEvidence, TranscriberDowntimeCountsFromTheFirstFailure) {
    play(ListeningEvidence(false, false),
         {
             {1000, nothing(), H, none, false},
             {1010, down("mic"), R, 1130, false},
             {1050, down("mic"), R, 1130, false},  // still down: the first time stays
             {1060, down("system"), R, 1130, false},
             {1129.9, nothing(), R, 1130, false},
             {1130, nothing(), R, 1130, true},
             {1131, up("mic"), R, 1180, false},  // the system transcriber is still down
             {1180, nothing(), R, 1180, true},
             {1181, up("system"), H, none, false},
             {1200, down("mic"), R, 1320, false},  // a new outage starts a new grace
         });
}

// Microphone lines spanning 60 without the other side being heard degrade the status: 0 to 59 is
// not enough, 0 to 60 is. Reconnecting, from capture or a transcriber, outranks this, but the span
// is kept and shows again at 64. Hearing the other side clears it, so after 201 a new span starts
// at 202 and is full at 262.
TEST(ListeningEvidence, CaptureStatusAndUnheardOtherSide) {
    play(ListeningEvidence(true, false),
         {
             {0, micLine(), H, none, false},
             {59, micLine(), H, none, false},
             {30, micLine(), H, none, false},  // out of order: the span stays 0..59
             {60, micLine(), D, none, false},
             {61, capture(Status::reconnecting), R, none, false},
             {62, down("system"), R, 182, false},
             {63, capture(Status::healthy), R, 182, false},
             {64, up("system"), D, none, false},
             {65, heard(true), H, none, false},
             {200, micLine(), H, none, false},  // heard: mic lines no longer count
             {201, heard(false), H, none, false},
             {202, micLine(), H, none, false},
             {262, micLine(), D, none, false},
             {263, capture(Status::degraded), D, none, false},
         });
}

TEST(ListeningEvidence, UnheardTimesOnlyWhileTheOtherSideIsExpected) {
    ListeningEvidence alone(false, false);
    alone.micLine(0);
    alone.micLine(500);
    EXPECT_FALSE(alone.firstUnheard);
    EXPECT_EQ(alone.status(), Status::healthy);

    ListeningEvidence alreadyHeard(true, true);
    alreadyHeard.micLine(0);
    alreadyHeard.micLine(500);
    EXPECT_FALSE(alreadyHeard.lastUnheard);
    EXPECT_EQ(alreadyHeard.status(), Status::healthy);
}

}  // namespace
}  // namespace dorediz::core
