/*
 * Drives ExtensionLaunchWatch through made-up timelines and checks what it asks for when the
 * extension is absent, comes back or is swapped for a new process. Time is passed to each tick as
 * a number, so minutes of schedule run without waiting. `run` compares a list of ticks with the
 * expected actions, and `absentEachSecond` collects the actions of a long absence. The watch keeps
 * its state between ticks, so the order of ticks and of calls on one watch matters. Further tests
 * cover the comparison of builds and the record kept in Defaults.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "DoredizCore/Watches/ExtensionLaunchWatch.h"

namespace dorediz::core {
namespace {

using Watch = ExtensionLaunchWatch;
using Action = Watch::Action;
using Result = Watch::SwapSettlement::Result;

// The wall time stays at its default because these timelines are measured by the `t` given to
// `tick`.
ExtensionPresence presence(std::optional<std::string> version, std::int32_t pid) {
    return {std::move(version), pid, platform::Clock::WallTime{}};
}

// One tick of a recorded timeline: the observed facts and the action it must return.
struct Tick {
    // Seconds from an arbitrary start. The defaults below describe an absent extension while the
    // watch is active, so a row such as {4.9} states that nothing may happen yet.
    double t;
    std::optional<ExtensionPresence> presence = std::nullopt;
    bool streaming = false;
    Action expected = Action::none();
    bool active = true;
    bool gone = false;
};

// Takes the watch by reference, so a second call continues the same episode. Ticks have to be in
// time order.
void run(Watch& watch, const std::vector<Tick>& ticks,
         std::optional<std::string> expected = "120") {
    for (const Tick& tick : ticks) {
        const Action action =
            watch.tick(tick.active, expected, tick.presence, tick.gone, tick.streaming, tick.t);
        EXPECT_EQ(action, tick.expected)
            << "at t=" << tick.t << ": kind " << int(action.kind) << " kicks " << action.kicks
            << " seconds " << action.seconds;
    }
}

// Ticks once a second from `from` to `to` with the extension absent, and the times of the
// non-none actions.
std::vector<std::pair<double, Action>> absentEachSecond(Watch& watch, double from, double to) {
    std::vector<std::pair<double, Action>> out;
    // The end is included. Whole seconds are exact in a double, so the collected times can be
    // compared for equality.
    for (double t = from; t <= to; t += 1) {
        const Action action = watch.tick(true, "120", std::nullopt, false, false, t);
        if (action != Action::none()) {
            out.emplace_back(t, action);
        }
    }
    return out;
}

TEST(ExtensionLaunchWatch, KickScheduleAndGiveUp) {
    Watch watch;
    // The absence starts at 1000. The first kick comes after a grace of 5 s, the next ones after
    // gaps of 5, 10, 20 and 40 s, and giving up follows 15 s after the fifth. The ticks up to 1400
    // show that nothing comes after that.
    const std::vector<std::pair<double, Action>> expected{
        {1005, Action::kick(1)}, {1010, Action::kick(2)}, {1020, Action::kick(3)},
        {1040, Action::kick(4)}, {1080, Action::kick(5)}, {1095, Action::gaveUp(5)},
    };
    EXPECT_EQ(absentEachSecond(watch, 1000, 1400), expected);
    EXPECT_TRUE(watch.hasGivenUp());
    EXPECT_TRUE(watch.episodeOver());
    // The record holds the build, the number of kicks, whether it gave up, and the time of the
    // first kick.
    EXPECT_EQ(watch.record("77"), (Watch::Record{"77", 5, true, 1005}));

    // Seen running again: recovered, counted from the first kick.
    run(watch, {{1500.9, presence("120", 9), false, Action::recovered(5, 495)}});
    // Recovery took 1500.9 - 1005 = 495.9 s, reported as 495, and it clears both the record and
    // the given-up state.
    EXPECT_EQ(watch.record("77"), std::nullopt);
    EXPECT_FALSE(watch.hasGivenUp());
}

// Due times count from the start of the absence, not from the previous kick. By t=100 all five
// kicks and the give-up at 95 are overdue, yet each tick returns a single action, so they come out
// one by one in order.
TEST(ExtensionLaunchWatch, LateTicksKickOnceEach) {
    Watch watch;
    run(watch, {
                   {0},
                   {4.9},
                   {100, std::nullopt, false, Action::kick(1)},
                   {100.5, std::nullopt, false, Action::kick(2)},
                   {101, std::nullopt, false, Action::kick(3)},
                   {102, std::nullopt, false, Action::kick(4)},
                   {103, std::nullopt, false, Action::kick(5)},
                   {104, std::nullopt, false, Action::gaveUp(5)},
                   {500},
               });
    EXPECT_EQ(watch.kicks(), 5);
}

// A gone process never counts as running. Otherwise streaming is enough, even with no presence or
// an older build; without a stream, the presence must exist and its build must meet the expected
// one.
TEST(ExtensionLaunchWatch, WhatCountsAsRunning) {
    struct Case {
        std::optional<ExtensionPresence> presence;
        bool gone;
        bool streaming;
        std::optional<std::string> expected;
        bool running;
    };
    const Case cases[] = {
        {std::nullopt, false, true, "120", true},
        {std::nullopt, false, false, "120", false},
        {presence("120", 5), true, true, "120", false},  // a gone process even while streaming
        {presence("119", 5), false, true, "120", true},  // older, but a stream is never cut
        {presence("119", 5), false, false, "120", false},
        {presence("121", 5), false, false, "120", true},
        {presence(std::nullopt, 5), false, false, std::nullopt, true},
        {presence(std::nullopt, 5), false, false, "120", false},
    };
    for (const Case& c : cases) {
        Watch watch;
        watch.tick(true, c.expected, c.presence, c.gone, c.streaming, 0);
        // On a fresh, active watch, a single tick starts an absence exactly when the extension is
        // not running, so `expectingSince` shows the verdict without waiting for a kick.
        EXPECT_EQ(watch.expectingSince().has_value(), !c.running)
            << (c.presence && c.presence->version ? *c.presence->version : "-") << " gone "
            << c.gone << " streaming " << c.streaming;
    }
}

// Going inactive forgets when the absence began but keeps the kick count. The new absence starts
// at 20, so kick 2 is due after 5 s of grace and its own gap of 5 s, at 30. Had the old start at 0
// been kept, it would already be due at 20.
TEST(ExtensionLaunchWatch, InactiveClearsOnlyTheAbsence) {
    Watch watch;
    run(watch, {
                   {0},
                   {5, std::nullopt, false, Action::kick(1)},
                   {7, std::nullopt, false, Action::none(), false},
               });
    EXPECT_EQ(watch.kicks(), 1);
    EXPECT_FALSE(watch.expectingSince());
    // The schedule continues from the new absence: kick 2 at base + 5.
    run(watch, {
                   {20},
                   {29.9},
                   {30, std::nullopt, false, Action::kick(2)},
               });
}

TEST(ExtensionLaunchWatch, GiveUpReportedOnceUntilRecovery) {
    // Restores a record of 3 kicks that had already given up, for the same build.
    Watch watch(Watch::Record{"77", 3, true, std::nullopt}, "77");
    EXPECT_TRUE(watch.hasGivenUp());
    const auto actions = absentEachSecond(watch, 0, 200);
    // Five kicks and no sixth action: the give-up that would come at 95 was already reported
    // before the restore.
    ASSERT_EQ(actions.size(), 5u);
    EXPECT_EQ(actions.back(), (std::pair<double, Action>{80, Action::kick(5)}));
    // Kicks are numbered from 1 again after a restore, while the total adds the restored 3 to the
    // 5 made here.
    EXPECT_EQ(watch.totalKicks(), 8);
    // A restored record without a first time recovers with 0 seconds.
    Watch restored(Watch::Record{"77", 3, false, std::nullopt}, "77");
    run(restored, {{10, presence("120", 1), false, Action::recovered(3, 0)}});
    // Another build's record is ignored.
    Watch other(Watch::Record{"76", 3, true, 5}, "77");
    // A record from another build, or one restored when the current build is unknown, leaves the
    // watch equal to a new one, so the later sighting is no recovery.
    EXPECT_EQ(other, Watch());
    EXPECT_EQ(Watch(Watch::Record{"77", 3, true, 5}, std::nullopt), Watch());
    run(other, {{10, presence("120", 1), false, Action::none()}});
}

TEST(ExtensionLaunchWatch, SwapSettlements) {
    // Clean: the new process comes up without a kick.
    Watch clean;
    // 41 is the process being replaced. Seeing it again does not settle the swap; process 42 does,
    // 2 s after the start.
    clean.swapStarted(100, 41);
    run(clean, {
                   {100.5, presence("120", 41), true},  // old process still streaming
                   {101, presence("120", 41), true},
                   {102, presence("121", 42), true},
               });
    EXPECT_EQ(clean.takeSwapSettlement(), (Watch::SwapSettlement{Result::clean, 0, 2}));
    // Taking the settlement removes it, so it is reported once.
    EXPECT_EQ(clean.takeSwapSettlement(), std::nullopt);

    // Recovered: absent, kicked from 1 s on, then up.
    Watch recovered;
    recovered.swapStarted(100, 41);
    run(recovered, {
                       {100},
                       {101, std::nullopt, false, Action::kick(1)},
                       {106, std::nullopt, false, Action::kick(2)},
                       {108, presence("121", 42), false, Action::recovered(2, 7)},
                   });
    // The two durations start at different points: the action counts 7 s from the first kick at
    // 101, and the settlement counts 8 s from the swap at 100.
    EXPECT_EQ(recovered.takeSwapSettlement(), (Watch::SwapSettlement{Result::recovered, 2, 8}));

    // Not recovered: the 120 s limit runs out on an absent tick, and the grace goes back to 5 s.
    Watch lost;
    // With no old process id and a grace of 1 s, the usual gaps lead to giving up at 91. That
    // settles the swap before the time limit is reached.
    lost.swapStarted(0, std::nullopt);
    run(lost, {
                  {0},
                  {1, std::nullopt, false, Action::kick(1)},
                  {6, std::nullopt, false, Action::kick(2)},
                  {16, std::nullopt, false, Action::kick(3)},
                  {36, std::nullopt, false, Action::kick(4)},
                  {76, std::nullopt, false, Action::kick(5)},
                  {91, std::nullopt, false, Action::gaveUp(5)},
              });
    EXPECT_EQ(lost.takeSwapSettlement(), (Watch::SwapSettlement{Result::notRecovered, 5, 91}));

    // Ticks are so sparse that only two kicks are made before 120, so the time limit settles the
    // swap rather than a give-up. The settlement therefore reports 2 kicks, although the same tick
    // returns a third.
    Watch slow;
    slow.swapStarted(0, std::nullopt);
    run(slow, {
                  {0},
                  {1, std::nullopt, false, Action::kick(1)},
                  {6, std::nullopt, false, Action::kick(2)},
                  // settles first; the kick that follows is no longer the swap's
                  {120, std::nullopt, false, Action::kick(3)},
              });
    EXPECT_EQ(slow.takeSwapSettlement(), (Watch::SwapSettlement{Result::notRecovered, 2, 120}));
    EXPECT_FALSE(slow.swapPending());
}

TEST(ExtensionLaunchWatch, BuildComparison) {
    struct Case {
        std::optional<std::string> running;
        std::optional<std::string> expected;
        bool meets;
    };
    // Equal text meets any expectation, as "abc" shows; otherwise the running build must be a
    // strictly larger number. "0120" fails because it is neither the same text as "120" nor
    // larger. A leading plus or minus is accepted, but a space, trailing letters or a bare sign
    // are not. "1000001" is refused against "1000000" although it is larger, and so is a value too
    // long for 64 bits.
    const Case cases[] = {
        {std::nullopt, std::nullopt, true},
        {"x", std::nullopt, true},
        {std::nullopt, "120", false},
        {"abc", "abc", true},
        {"121", "120", true},
        {"120", "121", false},
        {"0120", "120", false},
        {"+121", "120", true},
        {"12a", "1", false},
        {"", "1", false},
        {"+", "1", false},
        {"1000001", "1000000", false},
        {"1000000", "1000000", true},
        {"99999999999999999999", "1", false},
        {"-1", "-5", true},
        {" 121", "120", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Watch::build(c.running, c.expected), c.meets)
            << c.running.value_or("nil") << " vs " << c.expected.value_or("nil");
    }
}

TEST(ExtensionLaunchWatch, RecordInDefaults) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("launch-watch-" + std::to_string(::getpid()));
    // Leftovers would make the first load find a record, so the folder is removed before Defaults
    // opens it.
    std::filesystem::remove_all(folder);
    {
        platform::Defaults defaults("org.dorediz.test", folder);
        EXPECT_EQ(Watch::Record::load(defaults), std::nullopt);
        const Watch::Record record{"77", 2, false, 1.5};
        Watch::Record::store(defaults, record);
        EXPECT_EQ(Watch::Record::load(defaults), record);
        // Pins the stored key names and types, since a record must stay readable to a later run.
        EXPECT_EQ(
            *defaults.getJson("extension.launchWatch"),
            (nlohmann::json{
                {"build", "77"}, {"attempts", 2}, {"gaveUp", false}, {"firstAttemptAt", 1.5}}));
        // Storing nullopt removes the key instead of writing a null.
        Watch::Record::store(defaults, std::nullopt);
        EXPECT_FALSE(defaults.contains("extension.launchWatch"));

        // Damaged records must load as nullopt: a value that is no object, a missing count, a
        // numeric build, a fractional count and a first time given as text.
        for (const nlohmann::json& bad :
             {nlohmann::json("text"), nlohmann::json{{"build", "77"}, {"gaveUp", false}},
              nlohmann::json{{"build", 77}, {"attempts", 1}, {"gaveUp", false}},
              nlohmann::json{{"build", "77"}, {"attempts", 1.5}, {"gaveUp", false}},
              nlohmann::json{{"build", "77"},
                             {"attempts", 1},
                             {"gaveUp", false},
                             {"firstAttemptAt", "soon"}}}) {
            defaults.set("extension.launchWatch", bad);
            EXPECT_EQ(Watch::Record::load(defaults), std::nullopt) << bad.dump();
        }
    }
    // Comes after the inner scope, so Defaults is destroyed before its folder is deleted.
    std::filesystem::remove_all(folder);

    EXPECT_EQ(Watch::SwapSettlement::resultFromRaw("not_recovered"), Result::notRecovered);
    EXPECT_EQ(Watch::SwapSettlement::rawValue(Result::clean), "clean");
    // Raw names are matched with their case, so "Clean" is not read as "clean".
    EXPECT_EQ(Watch::SwapSettlement::resultFromRaw("Clean"), std::nullopt);
}

}  // namespace
}  // namespace dorediz::core
