#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "DoredizCore/Watches/OverlayWatch.h"

namespace dorediz::core {
namespace {

using Finding = OverlayWatch::Finding;
using Time = OverlayWatch::Time;

const Time t0 = Time{std::chrono::seconds(1'767'225'600)};

Time at(double seconds) {
    return t0 + std::chrono::duration_cast<Time::duration>(std::chrono::duration<double>(seconds));
}

// What the app sees at one tick: the overlay shown in the camera output, the probe visible.
struct Seen {
    bool shown = false;
    bool visible = false;
};

// Observes once a second from `from` to `to` and returns the ticks that gave a finding.
std::vector<std::pair<double, Finding>> observeEachSecond(OverlayWatch& watch, double from,
                                                          double to,
                                                          const std::function<Seen(double)>& seen) {
    std::vector<std::pair<double, Finding>> findings;
    for (double t = from; t <= to; t += 1) {
        const Seen s = seen(t);
        if (auto finding = watch.observe(at(t), s.shown, s.visible)) {
            findings.emplace_back(t, *finding);
        }
    }
    return findings;
}

using Findings = std::vector<std::pair<double, Finding>>;

TEST(OverlayWatch, Timelines) {
    struct Case {
        const char* name;
        double to;
        std::function<Seen(double)> seen;
        Findings expected;
    };
    const Case cases[] = {
        {"never shown: missing once at 20", 90, [](double) { return Seen{}; },
         Findings{{20, Finding::missing()}}},
        {"shown before 20: never missing", 90,
         [](double t) {
             return Seen{t == 19, false};
         },
         Findings{}},
        {"shown but never visible on the probe: no lost", 90,
         [](double) {
             return Seen{true, false};
         },
         Findings{}},
        {"visible 0 to 30: lost(30) at 50, again only after visible again", 130,
         [](double t) {
             const bool on = t <= 30 || (t >= 81 && t <= 85);
             return Seen{on, on};
         },
         Findings{{50, Finding::lost(30)}, {105, Finding::lost(4)}}},
        {"visible without being shown does not count", 60,
         [](double t) {
             return Seen{t >= 25, t < 10};
         },
         Findings{{20, Finding::missing()}}},
    };
    for (const Case& c : cases) {
        OverlayWatch watch;
        EXPECT_EQ(observeEachSecond(watch, 0, c.to, c.seen), c.expected) << c.name;
    }
}

TEST(OverlayWatch, GapsWithoutObservationsCountForNothing) {
    OverlayWatch watch;
    EXPECT_FALSE(watch.observe(at(0), false, false));
    // 100 s later (asleep): the running times move forward by the gap.
    EXPECT_FALSE(watch.observe(at(100), false, false));
    EXPECT_EQ(watch.liveSince(), at(100));
    EXPECT_EQ(observeEachSecond(watch, 101, 130, [](double) { return Seen{}; }),
              (Findings{{120, Finding::missing()}}));

    // A visible stretch survives a gap too: lost 20 s after the last visible tick, counted in
    // observed time.
    OverlayWatch visible;
    EXPECT_EQ(observeEachSecond(visible, 0, 10,
                                [](double) {
                                    return Seen{true, true};
                                }),
              Findings{});
    EXPECT_FALSE(visible.observe(at(70), true, false));  // gap of 60 s: moved to 10 → 70
    EXPECT_EQ(visible.lastVisible(), at(70));
    EXPECT_EQ(observeEachSecond(visible, 71, 100,
                                [](double) {
                                    return Seen{true, false};
                                }),
              (Findings{{90, Finding::lost(10)}}));

    // A gap of exactly 15 s is still an observation.
    OverlayWatch edge;
    edge.observe(at(0), false, false);
    EXPECT_EQ(edge.observe(at(15), false, false), std::nullopt);
    EXPECT_EQ(edge.observe(at(20), false, false), Finding::missing());
}

TEST(OverlayWatch, PauseAndEndSession) {
    OverlayWatch watch;
    watch.observe(at(0), false, false);
    watch.pause();
    EXPECT_FALSE(watch.liveSince());
    EXPECT_EQ(observeEachSecond(watch, 30, 60, [](double) { return Seen{}; }),
              (Findings{{50, Finding::missing()}}));

    // The missing finding stays given across pauses, until the session ends.
    watch.pause();
    EXPECT_TRUE(watch.missingReported());
    EXPECT_EQ(observeEachSecond(watch, 100, 140, [](double) { return Seen{}; }), Findings{});
    watch.endSession();
    EXPECT_EQ(watch, OverlayWatch());
    EXPECT_EQ(observeEachSecond(watch, 200, 240, [](double) { return Seen{}; }),
              (Findings{{220, Finding::missing()}}));

    // A paused visible stretch gives no lost.
    OverlayWatch shown;
    observeEachSecond(shown, 0, 5, [](double) { return Seen{true, true}; });
    EXPECT_TRUE(shown.isArmed());
    shown.pause();
    EXPECT_FALSE(shown.isArmed());
    EXPECT_TRUE(shown.shownThisSession());
    EXPECT_EQ(observeEachSecond(shown, 10, 60, [](double) { return Seen{}; }), Findings{});
}

TEST(OverlayWatch, SecondsReportable) {
    OverlayWatch watch;
    EXPECT_EQ(watch.secondsReportable(at(5)), 0);
    watch.observe(at(10), false, false);
    EXPECT_EQ(watch.secondsReportable(at(10)), 0);
    EXPECT_EQ(watch.secondsReportable(at(22.9)), 12);
    EXPECT_EQ(watch.secondsReportable(at(3)), 0);  // the clock ran backwards
}

}  // namespace
}  // namespace dorediz::core
