// The sample call with two collectors and cards to offer: questions and commitments gathered
// through the item writer's answers and faults, card offers throttled on the transcript
// clock, the rolling memory folded and retried. Its changes, suggestions, conversation log
// and requests are compared with the files under golden/ (DOREDIZ_WRITE_GOLDEN=1 rewrites
// them after a deliberate change).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "DoredizAgent/Calls/Items.h"
#include "DoredizAgent/Chat/ConversationLog.h"
#include "tools/live-replay/tests/ReplayTesting.h"

namespace dorediz::tools {
namespace {

using testing::CallRun;
using nlohmann::json;
namespace fs = std::filesystem;

const fs::path goldenFolder = fs::path(LIVE_REPLAY_SAMPLES).parent_path() / "tests" / "golden";

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void expectGolden(const std::string& name, const std::string& text) {
    SCOPED_TRACE(name);
    const fs::path file = goldenFolder / name;
    if (const char* write = std::getenv("DOREDIZ_WRITE_GOLDEN"); write && *write == '1') {
        fs::create_directories(goldenFolder);
        std::ofstream(file, std::ios::binary) << text;
    }
    EXPECT_EQ(text, slurp(file));
}

template <typename T, typename Describe>
std::string joined(const std::vector<T>& values, Describe describe) {
    std::string out;
    for (const auto& value : values) {
        out += describe(value) + "\n";
    }
    return out;
}

// The log as written, without what differs from run to run: entry ids, times, undo tokens.
std::string stableLog(const fs::path& file) {
    std::string out;
    std::istringstream lines(slurp(file));
    std::string line;
    while (std::getline(lines, line)) {
        json entry = json::parse(line);
        for (const char* unstable : {"id", "at", "undo"}) {
            if (entry.contains(unstable)) {
                entry[unstable] = "*";
            }
        }
        out += entry.dump() + "\n";
    }
    return out;
}

// Each record's requests sorted: requests for different cues run side by side.
std::string requestsPerRecord(const std::vector<testing::RequestGroup>& groups) {
    std::string out;
    for (auto group : groups) {
        std::sort(group.requests.begin(), group.requests.end());
        out += "== " + group.record + "\n";
        for (const auto& request : group.requests) {
            out += request + "\n";
        }
    }
    return out;
}

struct QuestionsCall : CallRun {
    QuestionsCall() : CallRun(std::nullopt, "questions.jsonl") {
        makeWorkspace = testing::questionsWorkspace;
    }
    std::vector<std::string> items(const char* id, const char* key) const {
        std::vector<std::string> out;
        const agent::JSONValue data = *workspace().cueData(id);
        for (const auto& item : *data.member(key)->array()) {
            out.push_back(*item.stringMember("text") + " / " + *item.stringMember("state"));
        }
        return out;
    }
    const testing::RequestGroup& group(const std::string& record) const {
        return *std::find_if(groups.begin(), groups.end(),
                             [&](const auto& g) { return g.record == record; });
    }
    std::vector<json> requests(const std::string& record, const std::string& op) const {
        std::vector<json> out;
        for (const auto& request : group(record).requests) {
            if (request.rfind(op + " ", 0) == 0) {
                out.push_back(json::parse(request.substr(op.size() + 1)));
            }
        }
        return out;
    }
};

TEST(LiveReplayQuestions, TheCallMatchesItsGoldenChangesSuggestionsLogAndRequests) {
    QuestionsCall run;
    run.play();
    expectGolden("questions-changes.txt",
                 joined(run.changes, [](const auto& c) { return LiveReplay::describe(c); }));
    expectGolden("questions-suggestions.txt",
                 joined(run.suggestions, [](const auto& s) { return LiveReplay::describe(s); }));
    expectGolden("questions-conversation.jsonl",
                 stableLog(run.workspace().root() / "conversation.jsonl"));
    expectGolden("questions-requests.txt", requestsPerRecord(run.groups));

    // Three questions: one worded by the writer and answered, one landed with its own text
    // when the writer was held past "writeWait" (2.5 s on the virtual clock), one worded.
    const std::string ownText =
        agent::Items::clean("So who keeps the keys to the room?", agent::CueShape::Collects::questions);
    EXPECT_EQ(run.items("questions", "questions"),
              (std::vector<std::string>{"Can the venue host forty people? (Ana) / answered",
                                        ownText + " / open",
                                        "What time does the room open? (Ana) / open"}));
    EXPECT_EQ(run.items("commitments", "commitments"),
              (std::vector<std::string>{"Bring the projector myself (you) / open",
                                        "Email the floor plan tonight / open"}))
        << "an empty wording lands the candidate's own text";
    const auto held = std::find_if(run.changes.begin(), run.changes.end(),
                                   [](const auto& c) { return c.lineID == "q5"; });
    ASSERT_NE(held, run.changes.end());
    EXPECT_EQ(held->seconds, 2.5);
    // The declined question and the one the writer worded as a listed item asked the writer
    // and added nothing.
    for (const char* record : {"q8", "q10"}) {
        SCOPED_TRACE(record);
        EXPECT_EQ(run.requests(record, "item").size(), 1u);
        EXPECT_EQ(std::count_if(run.changes.begin(), run.changes.end(),
                                [&](const auto& c) { return c.lineID == record; }),
                  0);
    }

    // Each card offered once; within 60 s of transcript time the card is not even asked about,
    // after that it is again; the dismissed card never is; the echo line asks nothing.
    ASSERT_EQ(run.suggestions.size(), 2u);
    EXPECT_EQ(run.suggestions[0].card.id(), "cue:pricing");
    EXPECT_EQ(run.suggestions[1].card.id(), "slide:q3:4");
    const auto offerAsk = [&](const char* record) {
        for (const auto& body : run.requests(record, "ask")) {
            if (body["questions"].contains("which")) {
                return body["questions"];
            }
        }
        return json();
    };
    EXPECT_FALSE(offerAsk("q7").contains("match_pricing"));
    EXPECT_TRUE(offerAsk("q7").contains("match_backup_5"));
    EXPECT_TRUE(offerAsk("q14").contains("match_pricing"));
    EXPECT_FALSE(offerAsk("q14").contains("match_backup_5"));
    EXPECT_TRUE(run.group("echo13").requests.empty());
    EXPECT_TRUE(offerAsk("q13").is_null())
        << "the line names the dismissed card word for word; the others wait out their window";
    for (const auto& group : run.groups) {
        for (const auto& request : group.requests) {
            EXPECT_EQ(request.find("Product roadmap"), std::string::npos) << group.record;
        }
    }

    // Folds of twelve positions at 17 and 29 (the echo at 14 left out of the lines sent); the
    // fold at 41 fails, so none is tried until its retry point, 53, which takes the grown
    // window.
    std::vector<std::string> folds;
    for (const auto& group : run.groups) {
        for (const auto& body : run.requests(group.record, "memory")) {
            const auto& lines = body["content"]["new_lines"];
            folds.push_back(group.record + " " + lines.front().get<std::string>().substr(0, 3) +
                            "-" + lines.back().get<std::string>().substr(0, 3) + " " +
                            std::to_string(lines.size()));
        }
    }
    EXPECT_EQ(folds, (std::vector<std::string>{"l16 #0 -#11 12", "l28 #12-#23 11",
                                               "q3 #24-#35 12", "l38 #24-#47 24"}));
}

// A call of one line, with the collector's item write and the memory fold both held when the
// call ends.
TEST(LiveReplayQuestions, AResetDuringAHeldFoldAndAHeldItemWriteChangesNothing) {
    CallRun run(ReplayScript::parse(R"({"standin": {"config": {"questions": {"collectAdd": "New?", "collectKind": {"questions": "A question?"}}, "thresholds": {"add": 0.9, "addFloor": 0.9}, "memoryChunk": 1, "memoryOverlap": 0}, "always": {"shape": {"json": {"cues": [{"id": "questions", "shape": "collector", "collects": "questions", "initial_state": "open", "later_states": [{"state": "answered"}]}]}}}, "answers": {"item": [{"hold": true}], "memory": [{"hold": true}]}}}
{"line": {"id": "a", "start": 0, "end": 3, "speaker": "them", "text": "Can the venue host forty people?"}}
{"held": 2}
{"end": true}
)"));
    run.makeWorkspace = [](const fs::path& root) {
        agent::Workspace w(root);
        w.prepare();
        agent::CueRecord record("questions", "Questions", "Questions", 64, 64, true, std::nullopt,
                                std::string("Collect the questions"), w.now(), w.now());
        w.writeCue(record, "<div class=\"card\">Questions</div>",
                   agent::JSONValue::parse(R"({"questions": []})"));
        w.setOnCamera("questions", true);
        return w;
    };
    run.play();
    EXPECT_EQ(run.standin->requests("item").size(), 1u);
    EXPECT_EQ(run.standin->requests("memory").size(), 1u);
    const auto reset = std::find(run.printed.begin(), run.printed.end(),
                                 "reset with 2 outstanding, not idle");
    ASSERT_NE(reset, run.printed.end()) << "idle waits for the two background writes";
    EXPECT_NE(std::find(reset, run.printed.end(), "idle"), run.printed.end());
    EXPECT_TRUE(run.changes.empty());
    EXPECT_EQ(*run.workspace().cueData("questions"), agent::JSONValue::parse(R"({"questions": []})"));
    EXPECT_FALSE(fs::exists(run.workspace().root() / "conversation.jsonl"));
}

}  // namespace
}  // namespace dorediz::tools
