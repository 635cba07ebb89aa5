#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "DoredizCore/Pipeline/OutputPacer.h"

using dorediz::core::OutputPacer;

namespace {

// d = 1/32 s keeps every slot exactly representable, so the boundaries of the rules are
// hit exactly rather than by rounding luck.
constexpr double d = 1.0 / 32.0;

// Drives a pacer the way the frame source does: camera frames at the given times, and a
// one-shot fill timer at nextFillAt whenever that comes before the next camera frame.
// Returns one letter per answer: P published camera frame, h held camera frame,
// H held frame sent by a fill, R repeated frame.
std::string drive(OutputPacer& pacer, const std::vector<double>& frames, double end) {
    std::string answers;
    std::size_t next = 0;
    for (;;) {
        double frameAt = next < frames.size() ? frames[next] : INFINITY;
        std::optional<double> fillAt = pacer.nextFillAt();
        if (fillAt && *fillAt < frameAt && *fillAt <= end) {
            if (auto fill = pacer.fillTimerFired(*fillAt)) {
                answers += *fill == OutputPacer::Fill::heldFrame ? 'H' : 'R';
            }
            continue;
        }
        if (frameAt > end) {
            return answers;
        }
        answers += pacer.sourceFrameArrived(frameAt) ? 'P' : 'h';
        ++next;
    }
}

std::vector<double> every(double spacing, int count, double first = 0) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        times.push_back(first + i * spacing);
    }
    return times;
}

}  // namespace

TEST(OutputPacer, DecisionTable) {
    struct Case {
        const char* name;
        bool started;
        std::vector<double> frames;
        double end;
        const char* answers;
    };
    std::vector<double> lateByOneFill = every(d, 5);
    lateByOneFill.push_back(5.8 * d);
    const Case cases[] = {
        {"camera at the output rate: every frame on arrival, no repeats", false, every(d, 30),
         29.5 * d, "PPPPPPPPPPPPPPPPPPPPPPPPPPPPPP"},
        {"camera at half the rate: frames and repeats alternate", false, every(2 * d, 6), 11 * d,
         "PRPRPRPRPRP"},
        {"a frame 0.3 d early is held and sent at its slot", false, {0, 0.7 * d}, 1.5 * d, "PhH"},
        {"a frame 0.2 d early goes at once", false, {0, 0.8 * d}, 1.5 * d, "PP"},
        {"no camera after start: a repeat every frame from one frame on",
         true,
         {},
         4.5 * d,
         "RRRR"},
        {"irregular camera: first repeat 1.25 d after its frame, then every d",
         false,
         {0},
         3.3 * d,
         "PRRR"},
        {"a regular camera's frame one fill late goes back on its slot", false, lateByOneFill,
         6.2 * d, "PPPPPRP"},
    };
    for (const Case& c : cases) {
        OutputPacer pacer(d);
        if (c.started) {
            pacer.start(0);
        }
        EXPECT_EQ(drive(pacer, c.frames, c.end), c.answers) << c.name;
    }
}

TEST(OutputPacer, LateFramePublishedAgainstTheSlotBeforeTheFill) {
    OutputPacer pacer(d);
    std::vector<double> frames = every(d, 5);
    frames.push_back(5.8 * d);
    ASSERT_EQ(drive(pacer, frames, 6.2 * d), "PPPPPRP");
    // Published against slot 5 d: the next slot is max(5 d, 5.8 d − 0.25 d) + d.
    EXPECT_DOUBLE_EQ(*pacer.nextSlot(), 6.55 * d);
    EXPECT_EQ(pacer.fillsSinceSource(), 0);
    EXPECT_FALSE(pacer.slotBeforeFill());
}

TEST(OutputPacer, FillTimerMaySlipOneMillisecondEarly) {
    for (auto [early, fires] : {std::pair{0.0005, true}, {0.002, false}, {0.0, true}}) {
        OutputPacer pacer(1.0 / 30);
        pacer.start(10);
        EXPECT_EQ(pacer.fillTimerFired(10 + 1.0 / 30 - early).has_value(), fires) << early;
    }
}

TEST(OutputPacer, SpacingAverageClampsLongGaps) {
    OutputPacer pacer(d);
    pacer.sourceFrameArrived(0);
    pacer.sourceFrameArrived(10);
    EXPECT_DOUBLE_EQ(*pacer.sourceSpacing(), 4 * d);
    pacer.sourceFrameArrived(9);  // time going backwards counts as no gap
    EXPECT_DOUBLE_EQ(*pacer.sourceSpacing(), 4 * d + 0.1 * (0 - 4 * d));
}

TEST(OutputPacer, FrameDurationNeverBelowOneMillisecond) {
    for (double value : {0.0, -1.0, 0.0005, std::nan("")}) {
        OutputPacer pacer(value);
        EXPECT_EQ(pacer.frameDuration(), 0.001) << value;
        pacer.setFrameDuration(1.0 / 30);
        pacer.setFrameDuration(value);
        EXPECT_EQ(pacer.frameDuration(), 0.001) << value;
    }
    OutputPacer pacer;
    EXPECT_DOUBLE_EQ(pacer.frameDuration(), 1.0 / 30);
}

TEST(OutputPacer, ResetStopsFillsUntilTheNextPublishedFrame) {
    OutputPacer pacer(d);
    pacer.start(0);
    ASSERT_TRUE(pacer.fillTimerFired(d));
    pacer.reset();
    EXPECT_EQ(pacer.frameDuration(), d);
    EXPECT_FALSE(pacer.nextFillAt());
    EXPECT_FALSE(pacer.fillTimerFired(5));
    EXPECT_TRUE(pacer.sourceFrameArrived(6));
    EXPECT_EQ(pacer.nextFillAt(), 6 + 1.25 * d);
    EXPECT_EQ(pacer.fillTimerFired(6 + 1.25 * d), OutputPacer::Fill::repeatedFrame);
    EXPECT_EQ(pacer, [] {
        OutputPacer copy(d);
        copy.sourceFrameArrived(6);
        copy.fillTimerFired(6 + 1.25 * d);
        return copy;
    }());
}
