/*
 * Drives a LiveFollower through scripted conversations and checks when it folds older transcript
 * lines into its running memory, what each request carries, and how the state ends up. A shared
 * fixture replaces the memory writer and notes the newest line index at each fold; the tests feed
 * lines through it, then compare those positions with the follower's covered count, retry point
 * and memory text. Most lines are settled one at a time, so fold positions are exact. The held and
 * timed-out cases say their last line without settling, because the fold must still be pending.
 */
#include <gtest/gtest.h>

#include "DoredizAgent/tests/LiveFollowerTesting.h"

namespace dorediz::agent {
namespace {

using namespace std::chrono_literals;
using testing::FollowerScratch;

JSONValue json(const char* text) {
    return JSONValue::parse(text);
}

// A follower whose memory writer keeps the first word of every line it is sent.
struct MemoryRun {
    FollowerScratch s;
    std::vector<long long> foldsAt;  // the newest line when each fold was sent
    // Keeps the text after the last space of each line; a line with no space is kept whole, since
    // npos + 1 wraps to 0. The padding around the result lets the first test see that the follower
    // trims it.
    std::function<JSONValue(const JSONValue&)> writer = [](const JSONValue& content) {
        std::string memory = "  ";
        for (const auto& line : *content.member("new_lines")->array()) {
            const std::string text = *line.string();
            memory += text.substr(text.rfind(' ') + 1) + " ";
        }
        return JSONValue(JSONValue::Object{{"memory", memory + "\n"}});
    };
    explicit MemoryRun(const char* config = R"({"questions": {}, "thresholds": {},
                                                "speakers": "{user} and a guest"})") {
        s.live->configAnswer = json(config);
        s.follower->userName = [] { return std::string("Ana"); };
        s.live->onAsk = [](const JSONValue&, const JSONValue&) { return json("{}"); };
        // Captures this, so a MemoryRun must stay where it was built. The writer member is looked
        // up on each call, which lets a test swap it midway.
        s.live->onWrite = [this](LiveWrite kind, const JSONValue& content) -> JSONValue {
            if (kind != LiveWrite::memory) {
                return JSONValue(JSONValue::Object{});
            }
            // Recorded before the writer runs, so a fold whose writer throws still counts.
            foldsAt.push_back(static_cast<long long>(s.follower->lines().size()) - 1);
            return writer(content);
        };
    }
    // The bound is inclusive and wordN is line N. Settling after each line lets a fold finish
    // before the next line arrives.
    void sayUpTo(long long last) {
        while (static_cast<long long>(s.store.count()) <= last) {
            s.say("word" + std::to_string(s.store.count()));
            s.settleIdle();
        }
    }
    const JSONValue& lastFold() const {
        for (auto it = s.live->calls.rbegin(); it != s.live->calls.rend(); ++it) {
            if (it->op == "memory") {
                return it->first;
            }
        }
        static const JSONValue none;
        return none;
    }
};

TEST(LiveMemory, FoldsTwelveLinesAtPositionsSeventeenAndTwentyNine) {
    MemoryRun run;
    run.s.addCue("notes", "Notes", "Keep notes", json(R"({"summary": ""})"));
    run.sayUpTo(30);
    EXPECT_EQ(run.foldsAt, (std::vector<long long>{17, 29}));
    EXPECT_EQ(run.s.follower->memoryCovered, 24);
    const JSONValue& sent = run.lastFold();
    EXPECT_EQ(*sent.member("speakers"), JSONValue("Ana and a guest"));
    EXPECT_EQ(*sent.member("cues"), json(R"([{"name": "Notes", "task": "Keep notes"}])"));
    EXPECT_EQ(*sent.member("memory"),
              JSONValue("word0 word1 word2 word3 word4 word5 word6 word7 word8 word9 word10 word11"));
    // Fatal on mismatch, because front() on an empty array is undefined.
    ASSERT_EQ(sent.member("new_lines")->array()->size(), 12u);
    EXPECT_EQ(sent.member("new_lines")->array()->front(),
              JSONValue(LiveFollower::numbered(run.s.follower->lines()[12], 12)));
    EXPECT_EQ(run.s.follower->memory.substr(0, 6), "word12");
}

TEST(LiveMemory, AFailedFoldWaitsForItsRetryPointAndThenTakesTheGrownWindow) {
    struct Case {
        const char* name;
        std::function<JSONValue(const JSONValue&)> writer;
    } cases[] = {
        {"no memory", [](const JSONValue&) { return json(R"({"summary": "x"})"); }},
        {"empty memory", [](const JSONValue&) { return json(R"({"memory": ""})"); }},
        {"not an object", [](const JSONValue&) { return json(R"(["x"])"); }},
        {"writer failed",
         [](const JSONValue&) -> JSONValue { throw AgentError::http(500, "down"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryRun run;
        const auto good = run.writer;
        run.writer = c.writer;
        run.sayUpTo(17);
        EXPECT_EQ(run.s.follower->memoryRetryAt, 17 + 12);
        EXPECT_EQ(run.s.follower->memoryCovered, 0);
        run.writer = good;
        run.sayUpTo(29);
        EXPECT_EQ(run.foldsAt, (std::vector<long long>{17, 29}));
        // Nothing was covered, so the window is 30 - 6 = 24 lines.
        EXPECT_EQ(run.lastFold().member("new_lines")->array()->size(), 24u);
        EXPECT_EQ(run.s.follower->memoryCovered, 24);
    }
}

TEST(LiveMemory, ASmallChunkFoldsAsSoonAsOneLineIsPastTheOverlap) {
    MemoryRun run(R"({"questions": {}, "thresholds": {}, "memoryChunk": 0, "memoryOverlap": 2})");
    run.sayUpTo(4);
    // The configuration arrives with the first line, so the backlog goes one window per line.
    EXPECT_EQ(run.foldsAt, (std::vector<long long>{2, 3, 4}));
    EXPECT_EQ(run.s.follower->memoryCovered, 3);
}

TEST(LiveMemory, AWindowOfEchoesMovesOnWithoutARequest) {
    MemoryRun run(R"({"questions": {}, "thresholds": {}, "memoryChunk": 2, "memoryOverlap": 0})");
    run.s.follower->memory = "kept";
    run.s.follower->prepare();
    run.s.settleIdle();
    for (int i = 0; i < 2; ++i) {
        run.s.store.append(TranscriptLine("e" + std::to_string(i), i * 4.0, i * 4.0 + 3,
                                          Speaker::you, "heard through the speaker"));
        // Marked before consider, so the follower already sees an echo when it weighs the line.
        run.s.store.markEcho("e" + std::to_string(i));
        run.s.follower->consider(run.s.store, run.s.clock.now());
        run.s.settleIdle();
    }
    // Only this line is uncovered, short of the chunk of 2, so it starts no fold either.
    run.s.say("a real line");
    run.s.settleIdle();
    EXPECT_EQ(run.s.live->count("memory"), 0u);
    EXPECT_EQ(run.s.follower->memoryCovered, 2);
    EXPECT_EQ(run.s.follower->memory, "kept");
}

TEST(LiveMemory, AResetDuringAHeldFoldChangesNothingAndIdleWaitsForIt) {
    MemoryRun run;
    run.sayUpTo(16);
    run.s.live->hold();
    // Said directly, since sayUpTo would wait for the held fold to finish.
    run.s.say("word17");
    ASSERT_TRUE(platform::testing::spinUntil([&] { return run.s.live->count("memory") == 1; }));
    auto idle = testing::launch(testing::detail::asValue(run.s.follower->idle()));
    testing::settle();
    EXPECT_FALSE(idle->done);
    EXPECT_TRUE(run.s.follower->folding);
    // Without the reset, the released answer would store a memory and move the covered count to
    // 12.
    run.s.follower->reset();
    run.s.live->release();
    ASSERT_TRUE(platform::testing::spinUntil([&] { return idle->done; }));
    EXPECT_EQ(run.s.follower->memory, "");
    EXPECT_EQ(run.s.follower->memoryCovered, 0);
    EXPECT_FALSE(run.s.follower->folding);
}

TEST(LiveMemory, AFoldThatNeverAnswersGivesUpAfterFifteenSeconds) {
    MemoryRun run;
    run.sayUpTo(16);
    run.s.live->holdMemory = true;
    run.s.say("word17");
    // The request must be out before the clock moves, so that the fifteen seconds run from it.
    ASSERT_TRUE(platform::testing::spinUntil([&] { return run.s.live->count("memory") == 1; }));
    testing::settle();
    run.s.clock.advance(14s);
    testing::settle();
    EXPECT_TRUE(run.s.follower->folding);
    run.s.clock.advance(1s);
    ASSERT_TRUE(platform::testing::spinUntil([&] { return !run.s.follower->folding; }));
    EXPECT_EQ(run.s.follower->memoryRetryAt, 29);
    run.s.settleIdle();
}

}  // namespace
}  // namespace dorediz::agent
