/*
 * Runs the read_transcript tool against a real in-memory store and a workspace in a temporary
 * folder. The fixture's service closure stands between them: it notes the requested window, then
 * answers with nothing when no call is live or with the store's lines. The tool turns that answer
 * into text, caps it at the newest 400 lines and adds a note for each live agenda. Tests steer it
 * by changing the fixture's fields after the executor has been built.
 */
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "DoredizAgent/Calls/TranscriptStore.h"
#include "DoredizAgent/Tools/ChatToolExecutor.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/system/Iso8601.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

using platform::testing::TestFolder;

const CueRecord::Date created = *platform::parseInternetDateTime("2026-03-01T09:30:00Z");

// The service reads a real store, as the app's does, and notes the window it was asked for.
class ReadTranscript : public ::testing::Test {
  protected:
    // Only the address of this object goes into the service closure, so calling services() here is
    // fine as long as the closure does not run before construction ends.
    ReadTranscript() : w(folder.path(), clock), tools(w, services()) { w.prepare(); }

    ToolServices services() {
        return ToolServices(
            [this](std::optional<double> from, std::optional<double> to)
                -> std::optional<std::vector<TranscriptLine>> {
                // Noted before the check for a live call, so refused calls leave their window here
                // too.
                windows.emplace_back(from, to);
                if (!live) {
                    // Not the same as an empty list: this means that there is no call, while an
                    // empty list means that nothing was said in the window.
                    return std::nullopt;
                }
                return store->lines(from, to);
            },
            nullptr);
    }
    ToolResult call(const char* json) {
        return tools.execute(FunctionCall("call-1", "read_transcript", JSONValue::parse(json)));
    }
    // Lines of 10 seconds each, line n starting at 10n seconds.
    void say(int count) {
        // Line n runs from 10n to 10n + 9, which leaves a one-second gap, so a bound on a multiple
        // of ten touches just one line.
        for (int n = 0; n < count; ++n) {
            store->append(TranscriptLine(fmt::format("l{}", n), 10.0 * n, 10.0 * n + 9,
                                        n % 2 == 0 ? Speaker::you : Speaker::them,
                                        fmt::format("line {}", n)));
        }
    }
    void agenda(const std::string& id, const std::string& name) {
        w.writeCue(CueRecord(id, name, "", 64, 144, true, std::nullopt, "Follow the items",
                             created, created),
                   "<ol><li>Intro</li></ol>",
                   JSONValue::parse(R"({"items": [{"label": "Intro", "state": "todo"}]})"));
    }

    // The order of these members matters: folder and clock are built before the workspace that
    // takes them, and the workspace before the executor.
    TestFolder folder;
    platform::ManualClock clock;
    Workspace w;
    // Held by pointer so that a test can put in an empty store; the closure looks it up anew at
    // each call.
    std::unique_ptr<TranscriptStore> store = std::make_unique<TranscriptStore>();
    bool live = true;
    std::vector<std::pair<std::optional<double>, std::optional<double>>> windows;
    ChatToolExecutor tools;
};

TEST_F(ReadTranscript, WithoutACallItSaysSoWhateverTheArguments) {
    live = false;
    // An agenda is present, yet the expected output lacks its note: without a call the tool
    // answers before it gets to agendas.
    agenda("plan", "Agenda");
    for (const char* arguments : {"{}", R"({"from_seconds": 5, "to_seconds": 9})", "null"}) {
        SCOPED_TRACE(arguments);
        const ToolResult result = call(arguments);
        EXPECT_EQ(result.output, "No call is live, so there is no transcript.");
        EXPECT_FALSE(result.isError);
        EXPECT_TRUE(result.events.empty());
        EXPECT_FALSE(result.workspaceChanged);
    }
    // Without the service at all, the same.
    const ChatToolExecutor bare(w, ToolServices::none());
    EXPECT_EQ(bare.execute(FunctionCall("c", "read_transcript", JSONValue())).output,
              "No call is live, so there is no transcript.");
}

TEST_F(ReadTranscript, KeepsTheNewest400LinesOfTheWindow) {
    const struct {
        const char* name;
        int said;
        const char* arguments;
        bool omitted;
        std::string first;
        std::string last;
        std::size_t lines;
    } cases[] = {
        {"400 lines", 400, "{}", false, "[0:00] you: line 0", "[66:30] them: line 399", 400},
        {"401 lines", 401, "{}", true, "[0:10] them: line 1", "[66:40] you: line 400", 400},
        {"500 lines", 500, "{}", true, "[16:40] you: line 100", "[83:10] them: line 499", 400},
        // A window far back reaches lines the cap would drop; the ends overlap it.
        {"a window", 500, R"({"from_seconds": 105, "to_seconds": 130})", false,
         "[1:40] you: line 10", "[2:10] them: line 13", 4},
        {"a text lower bound", 3, R"({"from_seconds": "15", "to_seconds": 12})", false,
         "[0:00] you: line 0", "[0:10] them: line 1", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs an empty store, since say numbers its lines from 0 again.
        store = std::make_unique<TranscriptStore>();
        say(c.said);
        const ToolResult result = call(c.arguments);
        std::string text = result.output;
        if (c.omitted) {
            ASSERT_TRUE(text.starts_with("(earlier lines omitted)\n")) << text.substr(0, 80);
            // The notice has a line to itself and is taken off so that the first line and the
            // count concern the transcript alone.
            text = text.substr(std::string("(earlier lines omitted)\n").size());
        }
        EXPECT_EQ(text.substr(0, text.find('\n')), c.first);
        EXPECT_EQ(text.substr(text.rfind('\n') + 1), c.last);
        // The last line has no newline after it, hence the 1 added.
        EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1, c.lines);
    }
    // Checks the last row: the text "15" reached the service as no bound at all, while 12 came
    // through.
    EXPECT_EQ(windows.back(), std::make_pair(std::optional<double>(), std::optional<double>(12)));
}

TEST_F(ReadTranscript, LeavesOutEchoesAndAddsTheAgendasOnCamera) {
    store->append(TranscriptLine("a", 0, 4, Speaker::them, "Welcome", "Dana"));
    store->append(TranscriptLine("b", 5, 8, Speaker::you, "Welcome"));
    store->markEcho("b");
    // Written in the reverse of the expected order, so the output cannot simply follow the order
    // of writing.
    agenda("b-agenda", "Second agenda");
    agenda("a-agenda", "First agenda");
    const std::string agendas = "First agenda: " + std::string(ChatToolExecutor::liveAgendaNote) +
                                "\nSecond agenda: " + std::string(ChatToolExecutor::liveAgendaNote);
    EXPECT_EQ(call("{}").output, "[0:00] them (Dana): Welcome\n\n" + agendas);
    // Both lines end by second 8, so the window is empty, yet the agendas are still reported after
    // the sentence that says so.
    EXPECT_EQ(call(R"({"from_seconds": 30})").output, "Nothing was said in that window.\n\n" + agendas);

    // Writes the same ids again with the flag false and no items, after which no agenda note may
    // follow.
    w.writeCue(CueRecord("a-agenda", "First agenda", "", 64, 144, false, std::nullopt,
                         std::nullopt, created, created),
               "<ol><li>Intro</li></ol>", std::nullopt);
    w.writeCue(CueRecord("b-agenda", "Second agenda", "", 64, 144, false, std::nullopt,
                         std::nullopt, created, created),
               "<ol><li>Intro</li></ol>", std::nullopt);
    EXPECT_EQ(call(R"({"from_seconds": 30})").output, "Nothing was said in that window.");
}

}  // namespace
}  // namespace dorediz::agent
