/*
 * Drives the chat tools through both entry points, the direct execute and the awaited run, against
 * a workspace in a temporary folder, and compares the results with exact texts. The fixture builds
 * that workspace on a clock that records which thread asks it for the time, so a test can tell
 * where a tool did its work. The awaited path needs the main thread's event loop to turn, and the
 * fixture's helper spins it until a result is there. The last two tests leave the executor out and
 * check how single arguments are read from parsed JSON.
 */
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Tools/ChatToolExecutor.h"
#include "DoredizAgent/Tools/ToolArguments.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/runtime/MainThread.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

using platform::testing::TestFolder;

// A manual clock that notes the thread of every reading: the workspace stamps its snapshots
// with it, which shows where a tool ran.
class WatchedClock final : public platform::Clock {
  public:
    // Uptime and timers pass straight through; a thread id is noted for wall-clock readings alone.
    TimePoint uptime() const override { return inner_.uptime(); }
    WallTime now() const override {
        // Pool threads and the test thread both come through here, so the list needs the lock.
        // Both are mutable because now() is const.
        std::lock_guard<std::mutex> hold(mutex_);
        readers_.push_back(std::this_thread::get_id());
        return inner_.now();
    }
    TimerId schedule(TimePoint deadline, std::function<void()> fire) override {
        return inner_.schedule(deadline, std::move(fire));
    }
    bool cancel(TimerId id) override { return inner_.cancel(id); }
    // Hands out a copy made under the lock, so a caller can walk it while other threads still
    // append.
    std::vector<std::thread::id> readers() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return readers_;
    }

  private:
    platform::ManualClock inner_;
    mutable std::mutex mutex_;
    mutable std::vector<std::thread::id> readers_;
};

class Executor : public ::testing::Test {
  protected:
    Executor() : w(folder.path(), clock), tools(w, ToolServices::none()) { w.prepare(); }

    ToolResult execute(const std::string& name, const char* json) {
        return tools.execute(FunctionCall("call-7", name, JSONValue::parse(json)));
    }
    // Awaits run on the main thread's event loop.
    ToolResult run(const std::string& name, const char* json) {
        std::optional<ToolResult> result;
        bool resumedOnMain = false;
        const FunctionCall call("call-8", name, JSONValue::parse(json));
        // The coroutine reaches the locals above through this lambda's captures. The lambda is
        // therefore a named variable that outlives the task, not a temporary that would be gone at
        // the first resume.
        auto body = [&]() -> platform::Task<void> {
            auto pending = tools.run(call);
            result = co_await std::move(pending);
            // No suspension point lies between the two assignments, so after a resume on the main
            // thread the spin below cannot see the result without this flag.
            resumedOnMain = platform::MainThread::isCurrent();
        };
        auto task = body();
        // ASSERT cannot be used in a function that returns a value. After a timeout the fallback
        // error below gives the caller something to compare instead of an empty optional.
        EXPECT_TRUE(platform::testing::spinUntil([&] { return result.has_value(); }));
        EXPECT_TRUE(resumedOnMain);
        return result.value_or(ToolResult::error("no result"));
    }

    // Declaration order is construction order: the workspace needs the folder and the clock, and
    // the executor needs the workspace. Destruction runs the other way round.
    TestFolder folder;
    WatchedClock clock;
    Workspace w;
    ChatToolExecutor tools;
};

TEST_F(Executor, TheDispatchTableAnswersWithItsFixedTexts) {
    // Names match exactly, so another case or a trailing space makes a tool unknown. A missing,
    // empty or non-text question gives one and the same error, while an id that is missing or no
    // text is read as empty and shows up as '' in the message.
    const struct {
        const char* name;
        const char* arguments;
        const char* error;
    } cases[] = {
        {"inspect_website", R"({"url": "example.com"})",
         "inspect_website is asynchronous; call run(_:) instead of execute(_:)."},
        {"import_deck", R"({"file": "talk.pdf", "id": "talk", "name": "Talk"})",
         "import_deck is asynchronous; call run(_:) instead of execute(_:)."},
        {"build_deck", "null", "build_deck is asynchronous; call run(_:) instead of execute(_:)."},
        {"rebuild_slides", "{}",
         "rebuild_slides runs in the chat loop (ChatAgent), which has the model for it."},
        {"READ_CUE", R"({"id": "intro"})", "Unknown tool 'READ_CUE'."},
        {"read_cue ", R"({"id": "intro"})", "Unknown tool 'read_cue '."},
        {"", "{}", "Unknown tool ''."},
        {"ask_user", "null", "ask_user needs a question."},
        {"ask_user", R"({"question": ""})", "ask_user needs a question."},
        {"ask_user", R"({"question": 4, "options": ["a"]})", "ask_user needs a question."},
        {"ask_user", R"(["Which one?"])", "ask_user needs a question."},
        {"read_cue", "null", "There is no cue ''."},
        {"delete_cue", R"("intro")", "There is no cue ''."},
        {"restore_cue", R"({"id": ["intro"]})", "There is no cue ''."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.arguments);
        EXPECT_EQ(execute(c.name, c.arguments), ToolResult::error(c.error));
    }
    // Nothing was imported, built or written.
    EXPECT_TRUE(w.decks().empty());
    EXPECT_TRUE(w.cues().empty());
    EXPECT_TRUE(w.files().empty());
    // The refused delete and restore must not leave a snapshot either.
    EXPECT_TRUE(w.snapshotIDs().empty());
}

TEST_F(Executor, AskUserKeepsTheFirstFourTextOptions) {
    // Entries that are not text are dropped before the limit of four applies: without the 2,
    // "Cream" is the fourth option and "Bright" the fifth, which is cut. Options that are no array
    // count as none. A question of blanks is accepted, unlike an empty one.
    const struct {
        const char* arguments;
        ToolResult::Question question;
    } cases[] = {
        {R"({"question": "Which look?", "options": ["Glass", 2, "Dark", "Bold", "Cream", "Bright"]})",
         {"Which look?", {"Glass", "Dark", "Bold", "Cream"}}},
        {R"({"question": "   ", "options": "Glass"})", {"   ", {}}},
        {R"({"question": "Go on?", "options": null})", {"Go on?", {}}},
        {R"({"question": "Go on?", "options": [null, true, {"a": "b"}, "Yes"]})",
         {"Go on?", {"Yes"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(execute("ask_user", c.arguments),
                  ToolResult("Asked. Stop now; the answer arrives as the next message.", false, {},
                             {}, c.question, false));
    }
}

TEST_F(Executor, HugeArgumentsAreReadWithoutTrouble) {
    // 200,000 options of which four are kept, and a megabyte address in the status line.
    JSONValue::Array options(200000, JSONValue(1));
    // The texts sit behind all the numbers, so looking at just the first four entries would find
    // no option.
    options.insert(options.end(), {"a", "b", "c", "d", "e"});
    const ToolResult asked = tools.execute(FunctionCall(
        "c", "ask_user", JSONValue::Object{{"question", "Pick"}, {"options", options}}));
    EXPECT_EQ(asked.question, (ToolResult::Question{"Pick", {"a", "b", "c", "d"}}));
    const std::string url = "https://example.com/" + std::string(1 << 20, 'a');
    EXPECT_EQ(ChatToolExecutor::statusLine(
                  FunctionCall("c", "inspect_website", JSONValue::Object{{"url", url}})),
              "Looking at example.com\u2026");
    // The id comes back in the error at its full length of 1,048,576 characters.
    EXPECT_EQ(tools.execute(FunctionCall("c", "read_cue",
                                         JSONValue::Object{{"id", std::string(1 << 20, 'a')}})),
              ToolResult::error("There is no cue '" + std::string(1 << 20, 'a') + "'."));
}

TEST_F(Executor, RunLeavesTheMainThreadAndReturnsThere) {
    w.writeCue(CueRecord("intro", "Intro", "s", 0, 0, true, std::nullopt, std::nullopt, w.now(),
                         w.now()),
               "<h1 style=\"font-size:32px\">Hi</h1>", std::nullopt);
    // Counted after the setup, so readings made on this thread while the cue was written are left
    // out.
    const std::size_t before = clock.readers().size();
    const ToolResult result = run("delete_cue", R"({"id": "intro"})");
    EXPECT_FALSE(result.isError) << result.output;
    EXPECT_EQ(result.events.at(0).text, "Deleted Intro");
    EXPECT_FALSE(w.cue("intro"));
    // The snapshot's stamp was read on a pool thread, not here.
    const std::vector<std::thread::id> readers = clock.readers();
    // Without a new reading the loop below would run zero times and prove nothing.
    ASSERT_GT(readers.size(), before);
    for (std::size_t i = before; i < readers.size(); ++i) {
        EXPECT_NE(readers[i], std::this_thread::get_id());
    }
}

TEST_F(Executor, RunAnswersNamesWithoutAHandlerAsUnknownTools) {
    // build_deck has its route: the deck build answers for a deck that is not there.
    EXPECT_EQ(run("build_deck", R"({"id": "talk"})"),
              ToolResult::error("There is no deck 'talk'. The snapshot lists the decks."));
    // Awaiting makes no difference here: run refuses this tool with a fixed error too.
    EXPECT_EQ(run("rebuild_slides", "{}"), ToolResult::error(ChatToolExecutor::rebuildSlidesError));
    EXPECT_EQ(run("ask_user", R"({"question": "Now?"})").question,
              (ToolResult::Question{"Now?", {}}));
    EXPECT_TRUE(w.decks().empty());
}

TEST(ToolArgumentsTest, OnlyAnObjectHasArgumentsAndAWrongTypeIsAbsent) {
    const JSONValue object = JSONValue::parse(
        R"({"id": "intro", "page": 2.9, "down": -2.9, "n": "3", "list": [1], "none": null})");
    const ToolArguments args(object);
    EXPECT_EQ(*args.text("id"), "intro");
    EXPECT_EQ(args.text("page"), nullptr);
    EXPECT_EQ(args.number("n"), std::nullopt);
    EXPECT_EQ(args.array("id"), nullptr);
    EXPECT_EQ(args.array("list")->size(), 1u);
    // The fraction is cut towards zero, so -2.9 gives -2 and not -3.
    EXPECT_EQ(args.whole("page"), 2);
    EXPECT_EQ(args.whole("down"), -2);
    EXPECT_EQ(args.whole("n"), std::nullopt);
    EXPECT_EQ(args.whole("none"), std::nullopt);
    EXPECT_EQ(args.whole("missing"), std::nullopt);
    // An array is not searched for an object inside it, and a bare string is not taken as the id.
    for (const char* json : {"null", R"("id")", R"([{"id": "intro"}])", "7"}) {
        SCOPED_TRACE(json);
        const JSONValue other = JSONValue::parse(json);
        const ToolArguments none(other);
        EXPECT_FALSE(none.isObject());
        EXPECT_EQ(none.text("id"), nullptr);
    }
}

TEST(ToolArgumentsTest, ANumberOutsideTheSigned64BitRangeIsRefusedByName) {
    // The limits are -2^63, which fits, and 2^63, which is one too many. Doubles near them are
    // 1024 apart below 2^63 and 2048 apart beyond -2^63, so the second and fourth rows are the
    // nearest neighbours. The largest int64 has no double of its own and rounds up to 2^63, so
    // comparing with "not above the maximum" would let that value in.
    const struct {
        double value;
        std::optional<std::int64_t> whole;
    } cases[] = {
        {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
        {9223372036854774784.0, 9223372036854774784},
        {9223372036854775808.0, std::nullopt},
        {-9223372036854777856.0, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {-std::numeric_limits<double>::infinity(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const JSONValue object = JSONValue::Object{{"page", c.value}};
        const ToolArguments args(object);
        // An empty expectation stands for a throw here, not for an absent argument: the number is
        // there but cannot be held.
        if (c.whole) {
            EXPECT_EQ(args.whole("page"), c.whole);
            continue;
        }
        try {
            (void)args.whole("page");
            ADD_FAILURE() << "accepted";
        } catch (const ToolArguments::NotWhole& e) {
            EXPECT_STREQ(e.what(), "page must be a whole number.");
        }
    }
}

}  // namespace
}  // namespace dorediz::agent
