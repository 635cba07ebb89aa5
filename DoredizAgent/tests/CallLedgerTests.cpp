/*
 * Feeds the ledger made-up seconds and checks what it records about a call: how long it ran, how
 * long the user's own cues were on camera, whether it was a setup call or a real one, the camera
 * formats and who was heard. `tick` opens a call, moves its time on and reports the moment it
 * becomes real; `format` and `heard` add to the call that is open and are ignored before the
 * first. Figures stay readable after a call ends and are reset when a call with another start
 * begins, apart from the time of the last setup activity.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "DoredizAgent/Calls/CallLedger.h"
#include "platform/system/Clock.h"

namespace dorediz::agent {
namespace {

using namespace std::chrono_literals;
using WallTime = CallLedger::WallTime;
using Counts = CallLedger::LineCounts;

// The tests count in seconds from this fixed moment, so results don't depend on the real time.
const WallTime t0{platform::ManualClock::defaultStart};

// Takes a double so that half seconds can be given; the cast then cuts to whatever unit the wall
// clock uses.
WallTime at(double seconds) {
    return t0 + std::chrono::duration_cast<WallTime::duration>(
                    std::chrono::duration<double>(seconds));
}

// A null label means no label at all, which is not the same input as an empty one. Ids follow the
// position, `l0`, `l1` and so on, so they are unique within one list but repeat across lists.
std::vector<TranscriptLine> lines(std::initializer_list<std::pair<Speaker, const char*>> who) {
    std::vector<TranscriptLine> out;
    for (const auto& [speaker, label] : who) {
        out.emplace_back(fmt::format("l{}", out.size()), 0, 1, speaker, "words",
                         label ? std::optional<std::string>(label) : std::nullopt);
    }
    return out;
}

// Before any tick, absent figures are empty optionals while the sums are zero, so a reader can
// tell "no call yet" from a call of length 0 by `call()`.
TEST(CallLedger, ANewLedgerHasNoFigures) {
    const CallLedger ledger;
    EXPECT_FALSE(ledger.call());
    EXPECT_FALSE(ledger.lastSetupAt());
    EXPECT_FALSE(ledger.last());
    EXPECT_FALSE(ledger.setup());
    EXPECT_FALSE(ledger.counted());
    EXPECT_FALSE(ledger.isReal());
    EXPECT_EQ(ledger.ownSeconds(), 0);
    EXPECT_EQ(ledger.length(), 0);
    EXPECT_EQ(ledger.largestPixels(), 0);
    EXPECT_FALSE(ledger.firstFormat());
    EXPECT_FALSE(ledger.largestFormat());
    EXPECT_TRUE(ledger.sessions().empty());
    EXPECT_TRUE(ledger.lines().empty());
}

TEST(CallLedger, OwnCuesAreCreditedBetweenTicksAtMostFiveSecondsAtATime) {
    CallLedger ledger;
    const auto call = at(0);
    // The arguments are the call's start, whether the user is in the call, whether own cues are on
    // camera, whether the setup flow is active, and the time of the tick.
    ledger.tick(call, true, true, false, at(0));
    EXPECT_EQ(ledger.ownSeconds(), 0);  // the first tick only starts the count
    EXPECT_EQ(ledger.last(), at(0));
    ledger.tick(call, true, true, false, at(1));
    ledger.tick(call, true, true, false, at(2));
    EXPECT_EQ(ledger.ownSeconds(), 2);
    ledger.tick(call, true, true, false, at(14));  // the loop stalled for 12 s
    // The gap of 12 s is credited as 5, so 2 becomes 7. The cap keeps a stalled loop from claiming
    // time that nobody observed.
    EXPECT_EQ(ledger.ownSeconds(), 7);
    ledger.tick(call, true, true, false, at(13));  // a clock that went back credits nothing
    EXPECT_EQ(ledger.ownSeconds(), 7);
    // Cues off, then on again: the count restarts.
    ledger.tick(call, true, false, false, at(14));
    // An empty `last` means the count isn't running, so the next tick with cues on starts it
    // without crediting the gap.
    EXPECT_FALSE(ledger.last());
    ledger.tick(call, true, true, false, at(15));
    ledger.tick(call, true, true, false, at(15.5));
    // The tick at 15 only restarts the count; the one at 15.5 adds its half second to the 7.
    EXPECT_EQ(ledger.ownSeconds(), 7.5);
    // A tick outside the call (paused) stops the count too, and keeps the length.
    ledger.tick(call, false, true, false, at(30));
    EXPECT_FALSE(ledger.last());
    // The length ends at the last tick inside the call, 15.5, not at the paused tick at 30.
    EXPECT_EQ(ledger.length(), 15.5);
    ledger.tick(call, true, true, false, at(31));
    EXPECT_EQ(ledger.ownSeconds(), 7.5);
    // The length runs from the call's start to the latest tick in it, so the pause is included:
    // 31, not 16.5. Own seconds stay put, since this tick only restarts their count.
    EXPECT_EQ(ledger.length(), 31);
}

// `tick` reports the change and `isReal` the state: the first is true for a single tick, so a
// caller can act on it once, while the second stays true.
TEST(CallLedger, ACallIsRealOnceAtTheTickItReaches300Seconds) {
    CallLedger ledger;
    const auto call = at(0);
    std::vector<int> trueAt;
    for (int s = 0; s <= 400; ++s) {
        if (ledger.tick(call, true, true, false, at(s))) {
            trueAt.push_back(s);
        }
        // One second short of the limit nothing is decided yet; at 300 exactly it is, so the limit
        // is inclusive.
        if (s == 299) {
            EXPECT_FALSE(ledger.isReal());
        }
    }
    EXPECT_EQ(trueAt, std::vector<int>{300});
    EXPECT_TRUE(ledger.isReal());
    EXPECT_TRUE(ledger.counted());
}

// A setup call never becomes real, however long it runs. Setup counts when it was active up to 120
// s before the start, that limit included: a call at 1000 is a setup call with setup at 880, and
// not with setup at 870.
TEST(CallLedger, SetupActivityNearOrInTheCallMakesItASetupCall) {
    struct Case {
        const char* what;
        std::optional<double> setupAt;  // setup flow active at this tick (seconds from t0)
        std::optional<double> setupInCall;
        bool setup;
    } cases[] = {
        {"setup 100 s before the call", 900, std::nullopt, true},
        {"setup exactly 120 s before", 880, std::nullopt, true},
        {"setup 130 s before", 870, std::nullopt, false},
        {"no setup at all", std::nullopt, std::nullopt, false},
        {"setup during the call", std::nullopt, 1100, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CallLedger ledger;
        if (c.setupAt) {
            // Setup outside a call only leaves its time behind and opens no call.
            ledger.tick(std::nullopt, false, false, true, at(*c.setupAt));
            EXPECT_EQ(ledger.lastSetupAt(), at(*c.setupAt));
            EXPECT_FALSE(ledger.call());
        }
        const auto call = at(1000);
        int trues = 0;
        for (int s = 1000; s <= 1400; ++s) {
            // Adds 1 for each tick that reports a real call. The test for a value comes first, so
            // an empty `setupInCall` is never dereferenced.
            trues += ledger.tick(call, true, true, c.setupInCall && s == *c.setupInCall, at(s));
            // Setup during the call marks it from that tick on, not before. It comes at 1100, 100
            // s in, so the call hasn't yet become real.
            if (c.setupInCall && s == *c.setupInCall - 1) {
                EXPECT_FALSE(ledger.setup());
            }
        }
        EXPECT_EQ(ledger.setup(), c.setup);
        EXPECT_EQ(ledger.isReal(), !c.setup);
        // The call lasts 400 s, well past the 300 it needs, so only the setup mark can hold the
        // count at 0.
        EXPECT_EQ(trues, c.setup ? 0 : 1);
    }
}

TEST(CallLedger, FiguresOutlastTheCallUntilACallWithAnotherStart) {
    CallLedger ledger;
    const auto first = at(0);
    ledger.tick(first, true, true, false, at(0));
    ledger.tick(first, true, true, false, at(1));
    ledger.format(640, 480);
    ledger.heard("s", lines({{Speaker::you, nullptr}}));
    // Without a call the cue flag is ignored: own seconds stay at 1, and the figures remain
    // readable.
    ledger.tick(std::nullopt, false, true, false, at(2));
    EXPECT_EQ(ledger.call(), first);
    EXPECT_EQ(ledger.ownSeconds(), 1);
    EXPECT_EQ(ledger.length(), 1);
    EXPECT_EQ(ledger.largestFormat(), "640x480");
    EXPECT_EQ(ledger.lines(), (Counts{{"you", 1}}));
    EXPECT_FALSE(ledger.last());

    // The same start again carries on.
    ledger.tick(first, true, true, false, at(3));
    ledger.tick(first, true, true, false, at(4));
    // The tick at 3 restarts the count and the one at 4 adds one second to the earlier one; the
    // time away isn't credited.
    EXPECT_EQ(ledger.ownSeconds(), 2);
    EXPECT_EQ(ledger.lines(), (Counts{{"you", 1}}));

    // Another start resets everything but the setup time.
    ledger.tick(std::nullopt, false, false, true, at(5));
    // Setup was active at 5 and this call starts at 10, so it counts as a setup call. That works
    // only because the setup time survives the reset.
    const auto second = at(10);
    ledger.tick(second, true, false, false, at(10));
    EXPECT_EQ(ledger.call(), second);
    EXPECT_EQ(ledger.ownSeconds(), 0);
    EXPECT_EQ(ledger.length(), 0);
    EXPECT_FALSE(ledger.firstFormat());
    EXPECT_FALSE(ledger.largestFormat());
    EXPECT_EQ(ledger.largestPixels(), 0);
    EXPECT_TRUE(ledger.sessions().empty());
    EXPECT_TRUE(ledger.setup());
    EXPECT_EQ(ledger.lastSetupAt(), at(5));
}

// The first format is set once, and the largest is replaced only by one with strictly more pixels:
// 900x1600 has the same 1,440,000 as 1600x900 and doesn't take its place.
TEST(CallLedger, TheFirstAndTheLargestFormatAreKept) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> formats;
        std::optional<std::string> first;
        std::optional<std::string> largest;
        // Needs 64 bits: 65536 by 65536 is 4,294,967,296, more than a 32-bit int can hold.
        std::int64_t pixels;
    } cases[] = {
        {"growing, repeated, shrinking",
         {{1280, 720}, {1920, 1080}, {1920, 1080}, {640, 480}},
         "1280x720",
         "1920x1080",
         1920 * 1080},
        {"empty sides are ignored", {{0, 720}, {1280, -1}, {320, 240}}, "320x240", "320x240",
         320 * 240},
        {"the same pixels in another shape stay with the first", {{1600, 900}, {900, 1600}},
         "1600x900", "1600x900", 1600 * 900},
        {"sides whose product overflows an int", {{65536, 65536}}, "65536x65536", "65536x65536",
         std::int64_t(65536) * 65536},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CallLedger ledger;
        ledger.format(800, 600);  // before any call: ignored
        // Opens a call, since a format is recorded only for one; the size given just before must
        // not show up as the first.
        ledger.tick(at(0), true, false, false, at(0));
        for (const auto& [w, h] : c.formats) {
            ledger.format(w, h);
        }
        EXPECT_EQ(ledger.firstFormat(), c.first);
        EXPECT_EQ(ledger.largestFormat(), c.largest);
        EXPECT_EQ(ledger.largestPixels(), c.pixels);
    }
}

// The label matters only for the other side: `you` and `unknown` are counted under one key each
// whatever their label, while `them` gets a key per name.
TEST(CallLedger, LinesAreCountedPerSpeakerKeyAndPerSession) {
    CallLedger ledger;
    ledger.heard("early", lines({{Speaker::you, nullptr}}));  // before any call: ignored
    EXPECT_TRUE(ledger.sessions().empty());

    ledger.tick(at(0), true, false, false, at(0));
    ledger.heard("a", lines({{Speaker::you, nullptr},
                             {Speaker::you, "mic"},
                             {Speaker::you, nullptr},
                             {Speaker::them, nullptr},
                             {Speaker::them, ""},
                             {Speaker::them, "Ana"},
                             {Speaker::them, "Ana María"},
                             {Speaker::unknown, "x"}}));
    ledger.heard("b", lines({{Speaker::you, nullptr}, {Speaker::you, nullptr}}));
    // The null and the empty label both count as plain `them`, which gives 2. Names must match in
    // full, so `Ana` and `Ana María` stay apart.
    EXPECT_EQ(ledger.sessions().at("a"), (Counts{{"you", 3},
                                                 {"them", 2},
                                                 {"them Ana", 1},
                                                 {"them Ana María", 1},
                                                 {"unknown", 1}}));
    // Totals are added across sessions: 3 from `a` and 2 from `b` make 5 for `you`.
    EXPECT_EQ(ledger.lines(), (Counts{{"you", 5},
                                      {"them", 2},
                                      {"them Ana", 1},
                                      {"them Ana María", 1},
                                      {"unknown", 1}}));
    // The same session heard again replaces its counts.
    ledger.heard("a", lines({{Speaker::you, nullptr}, {Speaker::you, nullptr},
                             {Speaker::you, nullptr}, {Speaker::you, nullptr}}));
    // 4 from the new `a` and 2 from `b`. The keys that only the old `a` had are gone, not left at
    // zero.
    EXPECT_EQ(ledger.lines(), (Counts{{"you", 6}}));
    // An empty list clears the session's counts but keeps the session, so there are still two.
    ledger.heard("b", {});
    EXPECT_EQ(ledger.lines(), (Counts{{"you", 4}}));
    EXPECT_EQ(ledger.sessions().size(), 2u);
}

// Three calls as the activity loop sees them, one tick a second: a setup call, a real call
// with own cues on camera for 40 s, and a call in which nobody was heard.
TEST(CallLedger, AScriptedDayOfCallsGivesTheGoldenFiguresAndOneDecisionPerCall) {
    // One row per call: first what the loop below feeds in, then the figures that must be readable
    // once it is over.
    struct Call {
        const char* what;
        int start;
        int end;                         // last tick in the call
        std::pair<int, int> shown;       // ticks with own cues on camera, both included
        std::optional<int> setupBefore;  // last setup tick before the call
        std::vector<std::pair<int, int>> formats;
        std::vector<std::pair<std::string, std::vector<TranscriptLine>>> heard;
        // The figures read after the call ends.
        bool setup;
        // Worked out from the ticks: cues shown from 1100 to 1140 give 40 s, since the first of
        // those 41 ticks only starts the count.
        double ownSeconds;
        double length;
        bool real;
        std::vector<int> decisions;  // ticks at which `tick` said the call became real
        Counts lines;
        std::optional<std::string> firstFormat;
        std::optional<std::string> largestFormat;
    } calls[] = {
        {"a setup call", 60, 460, {60, 460}, 30, {{1280, 720}},
         {{"setup-session", lines({{Speaker::you, nullptr}, {Speaker::you, nullptr}})}},
         true, 400, 400, false, {}, Counts{{"you", 2}}, "1280x720", "1280x720"},
        {"a real call", 1000, 1400, {1100, 1140}, std::nullopt, {{1280, 720}, {1920, 1080}},
         {{"first", lines({{Speaker::you, nullptr},
                           {Speaker::you, nullptr},
                           {Speaker::you, nullptr},
                           {Speaker::them, "Ana"},
                           {Speaker::them, "Ana"},
                           {Speaker::them, nullptr}})},
          {"second", lines({{Speaker::you, nullptr}, {Speaker::you, nullptr},
                            {Speaker::unknown, nullptr}})}},
         false, 40, 400, true, {1300}, Counts{{"you", 5}, {"them Ana", 2}, {"them", 1},
                                              {"unknown", 1}},
         "1280x720", "1920x1080"},
        {"a call nobody was heard in", 2000, 2350, {2000, 2010}, std::nullopt, {},
         {{"silent", {}}}, false, 10, 350, true, {2300}, Counts{}, std::nullopt, std::nullopt},
    };

    CallLedger ledger;
    // The row now being played or waited for. It moves on only after that call's figures have been
    // checked.
    std::size_t next = 0;
    std::vector<int> decisions;
    for (int s = 0; s <= 2400; ++s) {
        SCOPED_TRACE(s);
        const Call* call = next < std::size(calls) && s >= calls[next].start ? &calls[next]
                                                                             : nullptr;
        // Setup is active on each tick up to `setupBefore`, here 0 to 30. The call starts at 60,
        // within the 120 s that make it a setup call. The test of `next` comes first, so nothing
        // is read past the last row.
        const bool setup = next < std::size(calls) && calls[next].setupBefore &&
                           s <= *calls[next].setupBefore && (!call);
        if (!call) {
            EXPECT_FALSE(ledger.tick(std::nullopt, false, false, setup, at(s)));
            continue;
        }
        if (s <= call->end) {
            const bool shown = s >= call->shown.first && s <= call->shown.second;
            // The start is passed unchanged on each tick, because it is what identifies the call;
            // a moving start would reset the figures every second.
            if (ledger.tick(at(call->start), true, shown, false, at(s))) {
                decisions.push_back(s);
            }
            // Formats and lines are given again on every tick, as full state and not as news, so
            // the expected figures hold only if repeats add nothing.
            for (const auto& [w, h] : call->formats) {
                ledger.format(w, h);
            }
            for (const auto& [session, heard] : call->heard) {
                ledger.heard(session, heard);
            }
            continue;
        }
        // The call ended: the tracker forgets it and the outcome is read.
        EXPECT_FALSE(ledger.tick(std::nullopt, false, false, false, at(s)));
        SCOPED_TRACE(call->what);
        EXPECT_EQ(ledger.call(), at(call->start));
        EXPECT_EQ(ledger.setup(), call->setup);
        EXPECT_EQ(ledger.ownSeconds(), call->ownSeconds);
        EXPECT_EQ(ledger.length(), call->length);
        EXPECT_EQ(ledger.isReal(), call->real);
        // A real call is decided 300 s after its start, at 1300 and 2300; the setup call must give
        // an empty list despite its 400 s.
        EXPECT_EQ(decisions, call->decisions);
        EXPECT_EQ(ledger.lines(), call->lines);
        EXPECT_EQ(ledger.firstFormat(), call->firstFormat);
        EXPECT_EQ(ledger.largestFormat(), call->largestFormat);
        // Leaves the next row with its own decisions only.
        decisions.clear();
        ++next;
    }
    // Guards against checks that never ran: a row whose end the loop didn't reach would otherwise
    // pass unnoticed.
    EXPECT_EQ(next, std::size(calls));
}

}  // namespace
}  // namespace dorediz::agent
