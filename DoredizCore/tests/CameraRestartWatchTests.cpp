/*
 * Runs one watch through a series of readings and checks which count as a restart: a new pid with
 * a later launch time under an unchanged version. Rows build on the state left by earlier ones, so
 * they cannot be reordered or run alone.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "DoredizCore/Watches/CameraRestartWatch.h"

namespace dorediz::core {
namespace {

using Restart = CameraRestartWatch::Restart;

platform::Clock::WallTime at(int seconds) {
    return platform::Clock::WallTime{std::chrono::seconds(1767225600 + seconds)};
}

ExtensionPresence presence(std::int32_t pid, int launchedAt,
                           std::optional<std::string> version = "120") {
    return {std::move(version), pid, at(launchedAt)};
}

TEST(CameraRestartWatch, Timeline) {
    struct Tick {
        std::optional<ExtensionPresence> presence;
        bool streaming;
        std::optional<Restart> expected;
    };
    // A restart holds the new launch time, the seconds since the remembered launch and the
    // streaming flag of the tick before. Pid 11 gives 100 - 50 = 50, because the later launch of
    // pid 10 was remembered and the empty reading did not erase it. Two missing versions count as
    // equal, hence the restart in the last row.
    const Tick ticks[] = {
        {presence(10, 0), true, std::nullopt},    // first presence: remembered
        {presence(10, 50), false, std::nullopt},  // same pid, later launch
        {std::nullopt, false, std::nullopt},      // a read without presence hides nothing
        {presence(11, 100), false, Restart{at(100), 50, false}},
        {presence(12, 160), true, Restart{at(160), 60, false}},  // the flag of the previous tick
        {presence(13, 400), false, Restart{at(400), 240, true}},
        {presence(14, 500, "121"), false, std::nullopt},  // a version swap, not a restart
        {presence(15, 530, "121"), false, Restart{at(530), 30, false}},
        {presence(16, 530, "121"), false, std::nullopt},  // equal launch time
        {presence(17, 520, "121"), false, std::nullopt},  // earlier launch time
        {presence(18, 600, std::nullopt), false, std::nullopt},
        {presence(19, 610, std::nullopt), false, Restart{at(610), 10, false}},
    };
    CameraRestartWatch watch;
    int row = 0;
    for (const Tick& tick : ticks) {
        EXPECT_EQ(watch.tick(tick.presence, tick.streaming), tick.expected) << "row " << row;
        ++row;
    }
    EXPECT_EQ(watch.last()->pid, 19);
}

}  // namespace
}  // namespace dorediz::core
