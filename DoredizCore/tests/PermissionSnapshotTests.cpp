/*
 * Checks a snapshot of permission states and the day arithmetic done on wall times. The snapshot
 * tests go from JSON to a snapshot and back, then compare two snapshots for changed states and for
 * a changed version. The day tests pass each time through a DayCalendar, so one instant can fall
 * on different dates. The last test swaps the process's TZ variable and has to put it back for
 * whatever runs after it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "DoredizCore/Calls/PermissionSnapshot.h"
#include "DoredizCore/Calls/PresenceDay.h"

namespace dorediz::core {
namespace {

using Change = PermissionSnapshot::Change;
using nlohmann::json;

TEST(PermissionSnapshot, RestoresOnlyTextKindsWithAVersion) {
    // The two bad entries are dropped without refusing the rest: "other" is not a known kind and
    // the microphone's 3 is not text.
    auto restored = PermissionSnapshot::restore(
        json{{"version", "2.0"}, {"camera", "granted"}, {"other", "x"}, {"microphone", 3}});
    ASSERT_TRUE(restored);
    EXPECT_EQ(*restored, PermissionSnapshot({{"camera", "granted"}}, "2.0"));

    const json allKinds{{"camera", "granted"},
                        {"microphone", "granted"},
                        {"call_audio", "granted"},
                        {"camera_installed", "yes"}};
    // The version is required: four good values without it are refused, as they are with the
    // number 2 in its place.
    EXPECT_FALSE(PermissionSnapshot::restore(allKinds));
    json numericVersion = allKinds;
    numericVersion["version"] = 2;
    EXPECT_FALSE(PermissionSnapshot::restore(numericVersion));
    EXPECT_FALSE(PermissionSnapshot::restore(std::nullopt));
    EXPECT_FALSE(PermissionSnapshot::restore(json::array()));
    // A version alone is enough and gives a snapshot with no values.
    EXPECT_EQ(PermissionSnapshot::restore(json{{"version", "1"}})->values.size(), 0u);

    const PermissionSnapshot snapshot({{"camera", "denied"}, {"call_audio", "unknown"}}, "3.1");
    EXPECT_EQ(snapshot.stored(),
              (json{{"camera", "denied"}, {"call_audio", "unknown"}, {"version", "3.1"}}));
    EXPECT_EQ(PermissionSnapshot::restore(snapshot.stored()), snapshot);
}

TEST(PermissionSnapshot, Changes) {
    const PermissionSnapshot before({{"camera_installed", "no"},
                                     {"call_audio", "denied"},
                                     {"camera", "denied"},
                                     {"microphone", "unknown"}},
                                    "2.0");
    const PermissionSnapshot after({{"camera", "granted"},
                                    {"microphone", "granted"},
                                    {"call_audio", "granted"},
                                    {"camera_installed", "yes"}},
                                   "2.0.1");
    // Microphone went from unknown to granted and is left out, since leaving unknown is not a
    // change. The expected order is neither alphabetical nor the one `before` was written in.
    EXPECT_EQ(after.changes(before), (std::vector<Change>{{"camera", "denied", "granted"},
                                                          {"call_audio", "denied", "granted"},
                                                          {"camera_installed", "no", "yes"}}));
    EXPECT_TRUE(after.afterUpdate(before));

    const PermissionSnapshot onlyNew({{"microphone", "granted"}}, "2.0");
    // A kind missing from the earlier snapshot is not a change, and neither is one that is unknown
    // in the later snapshot.
    EXPECT_TRUE(onlyNew.changes(PermissionSnapshot({}, "2.0")).empty());
    EXPECT_FALSE(onlyNew.afterUpdate(PermissionSnapshot({}, "2.0")));
    EXPECT_TRUE(PermissionSnapshot({{"camera", "unknown"}}, "2")
                    .changes(PermissionSnapshot({{"camera", "granted"}}, "2"))
                    .empty());
}

platform::Clock::WallTime utc(int y, unsigned m, unsigned d, int hh, int mm) {
    using namespace std::chrono;
    return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm};
}

TEST(PresenceDay, KeysAndDayCounts) {
    const auto calendar = DayCalendar::fixedOffset(std::chrono::hours(0));
    EXPECT_EQ(PresenceDay::key(utc(2026, 3, 7, 12, 0), calendar), "2026-03-07");
    // Two minutes apart but over midnight counts as one day, because dates are compared and not
    // elapsed hours. The next check is the reverse: almost 24 hours inside one date give 0.
    EXPECT_EQ(PresenceDay::daysSince(utc(2026, 3, 7, 23, 59), utc(2026, 3, 8, 0, 1), calendar), 1);
    EXPECT_EQ(PresenceDay::daysSince(utc(2026, 3, 7, 0, 1), utc(2026, 3, 7, 23, 59), calendar), 0);
    // A start later than the end gives 0, not -2.
    EXPECT_EQ(PresenceDay::daysSince(utc(2026, 3, 9, 0, 0), utc(2026, 3, 7, 0, 0), calendar), 0);
    // 31 days to January 31, 28 more to February 28 and one to March 1 make 60.
    EXPECT_EQ(PresenceDay::daysSince(utc(2025, 12, 31, 12, 0), utc(2026, 3, 1, 0, 0), calendar),
              60);
    EXPECT_FALSE(PresenceDay::isNew(utc(2026, 3, 7, 23, 59), "2026-03-07", calendar));
    EXPECT_TRUE(PresenceDay::isNew(utc(2026, 3, 8, 0, 0), "2026-03-07", calendar));
    EXPECT_TRUE(PresenceDay::isNew(utc(2026, 3, 8, 0, 0), std::nullopt, calendar));

    // The day is the calendar's: 23:30 UTC is already the next day two hours east.
    const auto east = DayCalendar::fixedOffset(std::chrono::hours(2));
    EXPECT_EQ(PresenceDay::key(utc(2026, 3, 7, 23, 30), east), "2026-03-08");
}

TEST(PresenceDay, LocalCalendarFollowsTheTimeZone) {
    const char* saved = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer from getenv; later on `saved` just tells an
    // unset variable from an empty one.
    const std::string savedTz = saved ? saved : "";
    setenv("TZ", "America/New_York", 1);
    tzset();
    const auto local = DayCalendar::local();
    // 03:00 UTC is 22:00 of the evening before in New York, which is five hours behind on that
    // date.
    EXPECT_EQ(PresenceDay::key(utc(2026, 3, 8, 3, 0), local), "2026-03-07");
    // Across the spring clock change the day count stays whole.
    EXPECT_EQ(PresenceDay::daysSince(utc(2026, 3, 7, 5, 0), utc(2026, 3, 9, 4, 30), local), 2);
    // The checks above are EXPECTs, which do not return early, so the restore is reached even when
    // one fails.
    if (saved) {
        setenv("TZ", savedTz.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

}  // namespace
}  // namespace dorediz::core
