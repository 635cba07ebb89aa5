/*
 * Runs a recorded call through WatcherReplay::run against a scripted HTTP server and checks the
 * JSON lines it prints, the state of the workspace afterwards and the requests the server saw. A
 * second test gives WatcherReplay::read oversized, undecodable and missing input. The helpers
 * build transcript lines, write records to disk and drive the replay's coroutine to its end on the
 * event loop. Scripted answers are taken strictly in order from one queue per endpoint, and a
 * request that finds its queue empty gets a 501.
 */
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/tests/TestFolder.h"
#include "tools/scripted-model-server/ScriptedModelServer.h"
#include "tools/watcher-replay/WatcherReplay.h"

namespace dorediz::tools {
namespace {

using nlohmann::json;
using platform::testing::TestFolder;

// Speech lasts two seconds here, so a line is heard at start + 2: one that starts at 10 moves the
// virtual clock to 0:12.
agent::TranscriptLine line(const std::string& id, double start, const std::string& text) {
    return agent::TranscriptLine(id, start, start + 2, agent::Speaker::them, text);
}

void write(const std::filesystem::path& file, const std::vector<std::string>& records) {
    std::ofstream out(file, std::ios::binary);
    for (const auto& r : records) {
        out << r << "\n";
    }
}

std::vector<json> run(const WatcherReplay::Options& options) {
    std::ostringstream out;
    bool done = false;
    int code = -1;
    // The closure has a name because the coroutine reaches its captures through it: a temporary
    // lambda would be gone by the time the coroutine resumes after a suspension.
    auto task = [&]() -> platform::Task<void> {
        const int result = co_await WatcherReplay::run(options, out);
        code = result;
        done = true;
    };
    task();
    EXPECT_TRUE(platform::testing::spinUntil([&] { return done; }, std::chrono::seconds(20)));
    // The code starts at -1, so a replay that never finished fails here as well as at the timeout.
    EXPECT_EQ(code, 0);
    std::vector<json> lines;
    std::istringstream in(out.str());
    for (std::string text; std::getline(in, text);) {
        lines.push_back(json::parse(text));
    }
    return lines;
}

// The six lines end at 0:02, 0:07, 0:12, 0:17, 0:22 and 0:27. The first tick comes at 0:12, where
// the gate answers 0.9 and the model updates the agenda. The next comes at 0:27 and the gate skips
// it. The last look, 60 seconds after the last line, falls at 1:27 and goes to the model without
// asking the gate.
TEST(WatcherReplay, AReplayedCallSkipsAtTheGateThenForcesATickAMinuteLater) {
    TestFolder folder;
    const agent::Workspace workspace(folder.path());
    workspace.prepare();
    const auto now = workspace.now();
    workspace.writeCue(agent::CueRecord("agenda", "Agenda", "", 64, 144, true, std::nullopt,
                                        "Tick items as they are covered", now, now),
                       "<h1 style=\"font-size:32px\">Agenda</h1>",
                       agent::JSONValue::parse(R"({"items": [{"text": "Intro", "done": false}]})"));
    workspace.writeCue(agent::CueRecord("asks", "Asks", "", 64, 400, true, std::nullopt,
                                        "Note what they ask for", now, now),
                       "<p style=\"font-size:32px\">Asks</p>", agent::JSONValue::parse("{}"));

    ScriptedModelServer server;
    std::mutex mutex;
    // Two gate answers for three ticks: the forced tick must not ask the gate.
    std::deque<ScriptedAnswer> gate{
        ScriptedAnswer::json(R"({"probabilities": {"agenda": 0.9}})"),
        ScriptedAnswer::json(R"({"probabilities": {"agenda": 0.1}, "skip": true})"),
    };
    // The first two answers belong to one tick, the tool call and then the closing text; the third
    // is for the forced tick.
    std::deque<ScriptedAnswer> model{
        ScriptedAnswer::responses(json::array({
            {{"type", "function_call"}, {"call_id", "c1"}, {"name", "update_data"},
             {"arguments", R"({"id": "agenda", "data": "{\"items\": [{\"text\": \"Intro\", \"done\": true}]}"})"}},
        })),
        ScriptedAnswer::responsesText("Intro ticked."),
        ScriptedAnswer::responsesText("Quiet minute."),
    };
    server.respondWith([&](const RecordedRequest& r) {
        // Keeps both queues whole when the server calls the handler from its own threads.
        std::lock_guard hold(mutex);
        auto& queue = r.path == "/gate" ? gate : model;
        if (queue.empty()) {
            return ScriptedAnswer::json("{}", 501);
        }
        ScriptedAnswer next = queue.front();
        queue.pop_front();
        return next;
    });

    const auto transcript = folder.path() / "transcript.jsonl";
    std::vector<std::string> records;
    for (int i = 0; i < 6; ++i) {
        records.push_back(*agent::TranscriptStore::encode(
            line("l" + std::to_string(i), i * 5.0, "line " + std::to_string(i))));
    }
    // Inserting at 2 first and at 1 second gives l0, the undecodable text, l1, the echo mark, l2
    // and so on, so the mark comes right after the line it names.
    records.insert(records.begin() + 2, R"({"echo":true,"id":"l1"})");
    records.insert(records.begin() + 1, "not a record");
    write(transcript, records);

    const auto out = run({folder.path(), transcript, server.url("/turn"), server.url("/gate"), "t"});
    // An ASSERT, because the checks below index into out.
    ASSERT_EQ(out.size(), 4u) << json(out).dump();
    EXPECT_EQ(out[0]["entry"], "0:12");
    EXPECT_EQ(out[0]["source"], "watcher");
    EXPECT_EQ(out[0]["cueID"], "agenda");
    EXPECT_EQ(out[0]["text"], "Updated Agenda");
    EXPECT_EQ(out[1]["outcome"], "answered");
    EXPECT_EQ(out[1]["gate"], 0.9);
    EXPECT_EQ(out[1]["tools"], json::array({"update_data"}));
    EXPECT_EQ(out[2]["outcome"], "skipped");
    EXPECT_EQ(out[2]["tick"], "0:27");
    EXPECT_EQ(out[3]["outcome"], "answered");
    EXPECT_EQ(out[3]["gateForced"], true);
    EXPECT_EQ(out[3]["tick"], "1:27");
    EXPECT_EQ(workspace.state().watcherNotes, "Quiet minute.");
    EXPECT_EQ(workspace.cueData("agenda"),
              agent::JSONValue::parse(R"({"items": [{"text": "Intro", "done": true}]})"));
    const auto requests = server.requests();
    // One gate and two model requests for the first tick, one gate request for the skipped tick
    // and one model request for the forced tick.
    ASSERT_EQ(requests.size(), 5u);
    // Echo-marked lines are shown like any other.
    const std::string shown = requests[1].json->at("input").at(2).at("content");
    EXPECT_NE(shown.find("[0:05] them: line 1"), std::string::npos) << shown;
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer t");
}

TEST(WatcherReplay, HostileTranscriptsAreReadInBoundedMemory) {
    TestFolder folder;
    const auto file = folder.path() / "transcript.jsonl";
    const std::string good = *agent::TranscriptStore::encode(line("a", 1, "hello"));
    {
        std::ofstream out(file, std::ios::binary);
        // Of these six lines three count: the oversized one, the blank one and the array are
        // passed over, and the last one must be read although the file ends without a line feed.
        out << std::string(WatcherReplay::maxRecordBytes + 10, '{') << "\n"
            << good << "\n\n{\"echo\":true,\"id\":\"a\"}\n[1,2]\n" << good;  // no final line feed
    }
    const auto records = WatcherReplay::read(file);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(std::get<agent::TranscriptLine>(records[0]).text, "hello");
    EXPECT_EQ(std::get<agent::EchoMark>(records[1]).id, "a");
    EXPECT_TRUE(std::holds_alternative<agent::TranscriptLine>(records[2]));

    {
        std::ofstream out(file, std::ios::binary);
        // The <= writes maxRecords + 1 records, 100,001, the smallest number that must be refused.
        for (std::size_t i = 0; i <= WatcherReplay::maxRecords; ++i) {
            out << "{\"echo\":true,\"id\":\"x\"}\n";
        }
    }
    EXPECT_THROW(WatcherReplay::read(file), std::runtime_error);
    EXPECT_THROW(WatcherReplay::read(folder.path() / "missing.jsonl"), std::runtime_error);
}

}  // namespace
}  // namespace dorediz::tools
