#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "DoredizCore/Watches/CameraFreezeWatch.h"

namespace dorediz::core {
namespace {

using Action = CameraFreezeWatch::Action;
using Actions = std::vector<std::pair<double, Action>>;

// The service's state at one tick.
enum class State { frozen, answering, neither };

// Ticks once a second from `from` to `to` and returns the ticks that gave an action.
Actions tickEachSecond(CameraFreezeWatch& watch, double from, double to,
                       const std::function<State(double)>& state) {
    Actions actions;
    for (double t = from; t <= to; t += 1) {
        const State s = state(t);
        const Action action = watch.tick(s == State::frozen, s == State::answering, t);
        if (action != Action::none()) {
            actions.emplace_back(t, action);
        }
    }
    return actions;
}

TEST(CameraFreezeWatch, Timelines) {
    struct Case {
        const char* name;
        double to;
        std::function<State(double)> state;
        Actions expected;
    };
    const Case cases[] = {
        {"frozen throughout: restarts at 10 and 40, gives up at 70", 200,
         [](double) { return State::frozen; },
         Actions{{10, Action::restart(1, 10)},
                 {40, Action::restart(2, 40)},
                 {70, Action::gaveUp(2, 70)}}},
        {"answering again after one restart", 40,
         [](double t) { return t < 15 ? State::frozen : State::answering; },
         Actions{{10, Action::restart(1, 10)}, {20, Action::recovered(1, 20)}}},
        {"answering again before any restart: silent", 40,
         [](double t) { return t <= 8 ? State::frozen : State::answering; }, Actions{}},
        {"a pause (neither) keeps the episode", 60,
         [](double t) { return t >= 4 && t <= 6 ? State::neither : State::frozen; },
         Actions{{10, Action::restart(1, 10)}, {40, Action::restart(2, 40)}}},
        {"answering for less than 5 s does not end it", 60,
         [](double t) {
             return t < 15 || (t >= 20 && t < 30) ? State::frozen
                    : t < 19                      ? State::answering
                                                  : State::neither;
         },
         Actions{{10, Action::restart(1, 10)}}},
        {"given up, then answering: the episode ends silently", 100,
         [](double t) { return t <= 75 ? State::frozen : State::answering; },
         Actions{{10, Action::restart(1, 10)},
                 {40, Action::restart(2, 40)},
                 {70, Action::gaveUp(2, 70)}}},
    };
    for (const Case& c : cases) {
        CameraFreezeWatch watch;
        EXPECT_EQ(tickEachSecond(watch, 0, c.to, c.state), c.expected) << c.name;
    }
}

TEST(CameraFreezeWatch, EpisodeEndResetsTheWatch) {
    CameraFreezeWatch watch;
    tickEachSecond(watch, 0, 75, [](double) { return State::frozen; });
    EXPECT_TRUE(watch.restarting());
    EXPECT_TRUE(watch.episodeOver());
    EXPECT_EQ(tickEachSecond(watch, 76, 81, [](double) { return State::answering; }), Actions{});
    EXPECT_EQ(watch, CameraFreezeWatch());
    EXPECT_FALSE(watch.restarting());

    // A new freeze is a new episode with its own restarts.
    EXPECT_EQ(tickEachSecond(watch, 100, 111, [](double) { return State::frozen; }),
              (Actions{{110, Action::restart(1, 10)}}));
}

TEST(CameraFreezeWatch, BackwardsClockReportsNoNegativeSeconds) {
    CameraFreezeWatch watch;
    watch.tick(true, false, 100);
    EXPECT_EQ(watch.tick(true, false, 110), Action::restart(1, 10));
    // The clock jumps back: the episode is answered 5 s "later", long before it began.
    watch.tick(false, true, 50);
    EXPECT_EQ(watch.tick(false, true, 55), Action::recovered(1, 0));
}

}  // namespace
}  // namespace dorediz::core
