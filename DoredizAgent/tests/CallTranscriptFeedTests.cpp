/*
 * Replays a recorded feed of recogniser results for two channels and compares the resulting
 * transcript with a golden file. A result passes through its channel's EarlyLines, whose edits
 * revise the store directly or append a line that the CrossTalkFilter may first reject. Time is
 * simulated: ticks and results are placed at offsets from a fixed start, so a run gives the same
 * lines without waiting. Line identifiers differ between runs and are replaced by stable names
 * before the comparison.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "DoredizAgent/Calls/CrossTalkFilter.h"
#include "DoredizAgent/Calls/EarlyLines.h"
#include "DoredizAgent/Calls/TranscriptStore.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "platform/system/Clock.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using testing::slurp;

const fs::path goldenFolder = fs::path(DOREDIZ_TEST_SOURCE_DIR) / "DoredizAgent/tests/calls";
const EarlyLines::WallTime t0{platform::ManualClock::defaultStart};

// What the listening session does with two separately transcribed channels: every recogniser
// result goes through its channel's early lines, every new line through the cross-talk filter,
// and a tick runs every 100 ms while a channel waits.
struct TwoChannels {
    explicit TwoChannels(const fs::path& file) : store(file) {}

    // Applies edits in the order given, because a later edit may revise a line that an earlier one
    // appended.
    void apply(const std::vector<EarlyLines::Edit>& edits) {
        for (const auto& edit : edits) {
            // A revision goes straight to the store; the filter sees a line only once, when it is
            // appended.
            if (const auto* r = edit.asRevise()) {
                store.revise(r->id, r->text, r->label);
                continue;
            }
            const auto& line = edit.asAppend()->line;
            const auto verdict = filter.accept(line);
            for (const auto& drop : verdict.drops) {
                // The lead is in seconds and is logged in whole milliseconds, so -0.1 becomes
                // "-100".
                drops.push_back(fmt::format("{} {}", rawValue(drop.line.speaker),
                                            std::lround(drop.micLead * 1000)));
            }
            // Echoes are identifiers of lines accepted earlier, so a new line can change the
            // standing of an old one whether or not it is kept itself.
            for (const auto& id : verdict.echoes) {
                store.markEcho(id);
            }
            if (verdict.keep) {
                store.append(line);
            }
        }
    }

    // Runs the ticks due up to and including ms. nextTick carries over between calls, so a tick is
    // not repeated, and it moves on even when neither channel waits. After tickUntil(249), ticks
    // 0, 100 and 200 have passed and 300 is next.
    void tickUntil(int ms) {
        for (; nextTick <= ms; nextTick += 100) {
            for (auto* channel : {&you, &them}) {
                if (channel->isWaiting()) {
                    apply(channel->tick(t0 + std::chrono::milliseconds(nextTick)));
                }
            }
        }
    }

    void feed(const nlohmann::json& result) {
        const int at = result.at("at_ms").get<int>();
        // Results come before a tick due at the same moment.
        tickUntil(at - 1);
        const bool mine = result.at("channel") == "you";
        auto& channel = mine ? you : them;
        const auto speaker = mine ? Speaker::you : Speaker::them;
        const auto text = result.at("text").get<std::string>();
        const double start = result.at("start").get<double>();
        const double end = result.at("end").get<double>();
        // Only a partial carries the time it arrived; a final may carry a label instead, and
        // without one the label stays empty.
        if (result.at("result") == "partial") {
            apply(channel.partial(text, start, end, speaker, t0 + std::chrono::milliseconds(at)));
        } else {
            std::optional<std::string> label;
            if (result.contains("label")) {
                label = result.at("label").get<std::string>();
            }
            apply(channel.final(text, start, end, label, speaker));
        }
    }

    TranscriptStore store;
    // The two channels differ in this setting, so a feed sent to the wrong one would be handled by
    // other rules.
    EarlyLines you{/*finalsFollowPartials=*/false};
    EarlyLines them{/*finalsFollowPartials=*/true};
    CrossTalkFilter filter;
    int nextTick = 0;
    std::vector<std::string> drops;  // the log lines: speaker and lead in ms
};

// The file with each line identifier replaced by its order of first appearance.
std::string withStableIDs(const std::string& text, std::map<std::string, std::string>& names) {
    // Matches uppercase identifiers only. It is static because compiling a std::regex is slow and
    // the pattern does not change.
    static const std::regex uuid(
        "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    std::string out;
    auto from = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), uuid), endIt; it != endIt; ++it) {
        out.append(from, (*it)[0].first);
        // The new entry is already counted when its name is made, so the first identifier becomes
        // "line-1". A repeated one finds its entry and gets the same name again, which keeps
        // references between lines comparable.
        auto [name, added] = names.try_emplace(it->str(), "");
        if (added) {
            name->second = fmt::format("line-{}", names.size());
        }
        out += name->second;
        from = (*it)[0].second;
    }
    out.append(from, text.cend());
    return out;
}

TEST(CallTranscriptFeed, ARecordedTwoChannelFeedGivesTheGoldenTranscript) {
    const auto folder = fs::path(::testing::TempDir()) / "call-feed";
    // The folder name is fixed, so a transcript from an earlier run has to go before the store
    // opens its file.
    fs::remove_all(folder);
    fs::create_directories(folder);
    TwoChannels session(folder / "transcript.jsonl");

    std::istringstream feed(slurp(goldenFolder / "two-channel-feed.jsonl"));
    for (std::string record; std::getline(feed, record);) {
        SCOPED_TRACE(record);
        session.feed(nlohmann::json::parse(record));
    }
    // No further results come, so ticks up to 30 s let lines that are still waiting settle. The
    // checks below confirm that neither channel holds anything back.
    session.tickUntil(30'000);
    EXPECT_FALSE(session.you.isWaiting());
    EXPECT_FALSE(session.them.isWaiting());
    EXPECT_TRUE(session.you.turns().empty());
    EXPECT_TRUE(session.them.turns().empty());
    // Closed before the file is read, so the comparison sees everything that was written. The
    // lines can still be queried from the store afterwards.
    session.store.close();

    std::map<std::string, std::string> names;
    const auto written = withStableIDs(slurp(folder / "transcript.jsonl"), names);
    EXPECT_EQ(written, slurp(goldenFolder / "transcript.jsonl"));

    // The microphone's copies of the far side, and the call audio's copy of the user.
    EXPECT_EQ(session.drops, (std::vector<std::string>{"you -100", "you -100", "you -100",
                                                       "them 600"}));
    EXPECT_EQ(TranscriptStore::render(session.store.lines(std::nullopt, std::nullopt)),
              "[0:00] you: Thanks for joining, everyone.\n"
              "[0:01] you: Let's start with the roadmap.\n"
              "[0:04] them (Ana): Sounds good.\n"
              "[0:05] them (Ana): I have the numbers from last quarter ready.\n"
              "[0:09] them (Ana): Revenue grew 12 percent.\n"
              "[0:10] them (Ana): Costs stayed flat.\n"
              "[0:13] you: Great, can you send me the slides after the call?\n"
              "[0:17] them (Ana): Sure, I'll send them tonight.");
}

}  // namespace
}  // namespace dorediz::agent
