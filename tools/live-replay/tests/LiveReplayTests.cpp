#include <gtest/gtest.h>

#include <QUrl>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "DoredizAgent/Chat/ConversationLog.h"
#include "DoredizAgent/Live/BackendLive.h"
#include "tools/live-replay/LiveReplay.h"
#include "tools/live-standin/LiveStandin.h"

namespace dorediz::tools {
namespace {

namespace fs = std::filesystem;
using agent::JSONValue;

struct Scratch {
    fs::path root;
    Scratch() {
        std::random_device seed;
        root = fs::temp_directory_path() / ("live-replay-" + std::to_string(seed()));
        fs::create_directories(root);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

JSONValue json(const char* text) {
    return JSONValue::parse(text);
}

agent::Workspace callWorkspace(const fs::path& root) {
    agent::Workspace w(root);
    w.prepare();
    const auto add = [&](const char* id, const char* name, const char* task, const char* data) {
        agent::CueRecord record(id, name, name, 64, 64, true, std::nullopt, std::string(task),
                                w.now(), w.now());
        w.writeCue(record, std::string("<div class=\"card\">") + name + "</div>", json(data));
        w.setOnCamera(id, true);
    };
    add("agenda", "Agenda", "Keep the active item on what is being discussed",
        R"({"items": [{"text": "Budget review", "state": "todo"},
                      {"text": "Hiring plan", "state": "todo"},
                      {"text": "Launch date", "state": "todo"}]})");
    add("checklist", "Before the offsite", "Tick what gets done",
        R"({"tasks": [{"text": "Send the invoice", "state": "open"},
                      {"text": "Book the venue", "state": "open"},
                      {"text": "Print the badges", "state": "open"}]})");
    add("notes", "Decision", "Keep the decision summary current",
        R"({"decision": "none yet"})");
    return w;
}

struct CallRun {
    Scratch scratch;
    ReplayScript script = ReplayScript::read(fs::path(LIVE_REPLAY_SAMPLES) / "standup.jsonl");
    std::unique_ptr<LiveStandin> standin;
    std::vector<std::string> printed;
    std::vector<agent::LiveChange> changes;

    explicit CallRun(std::optional<nlohmann::json> config = std::nullopt) {
        if (config) {
            (*script.standin)["config"] = *config;
        }
        standin = std::make_unique<LiveStandin>("replay-token", (*script.standin)["config"]);
        standin->load(*script.standin);
    }
    agent::Workspace workspace() const { return agent::Workspace(scratch.root / "workspace"); }
    fs::path page() const { return scratch.root / "page"; }

    void play() {
        const agent::Workspace w = callWorkspace(scratch.root / "workspace");
        auto transport = std::make_shared<agent::BackendLive>(
            agent::BackendLive::endpoint(QUrl(QString::fromStdString(standin->origin()))),
            [](platform::CancelToken) -> platform::Task<std::string> { co_return "replay-token"; });
        LiveReplay replay(w, transport, page(),
                          [this](const std::string& line) { printed.push_back(line); });
        replay.run(script);
        changes = replay.changes();
    }
    std::vector<std::string> states(const char* id, const char* key) const {
        std::vector<std::string> out;
        for (const auto& item : *workspace().cueData(id)->member(key)->array()) {
            out.push_back(*item.stringMember("state"));
        }
        return out;
    }
};

TEST(LiveReplay, ARecordedCallKeepsTheLiveCuesCurrent) {
    CallRun run;
    ASSERT_EQ(run.script.events.size(), 44u);
    run.play();

    std::map<std::string, int> kinds;
    for (const auto& change : run.changes) {
        ++kinds[change.kind];
    }
    EXPECT_EQ(kinds, (std::map<std::string, int>{{"data", 1}, {"move", 3}, {"state", 2}}));
    EXPECT_EQ(run.states("agenda", "items"), (std::vector<std::string>{"done", "done", "active"}));
    EXPECT_EQ(run.states("checklist", "tasks"), (std::vector<std::string>{"done", "done", "open"}));
    EXPECT_EQ(*run.workspace().cueData("notes"), json(R"({"decision": "Ship on Friday"})"));

    std::vector<std::string> moves;
    for (const auto& change : run.changes) {
        if (change.kind == "move") {
            moves.push_back(*change.text + " @" + *change.lineID);
        }
    }
    EXPECT_EQ(moves, (std::vector<std::string>{"Agenda: now on Budget review @l2",
                                               "Agenda: now on Hiring plan @l12",
                                               "Agenda: now on Launch date @l24"}));

    // Every change is in the conversation log, as the watcher, with a snapshot to undo it.
    const auto w = run.workspace();
    const auto entries = agent::ConversationLog(w.root() / "conversation.jsonl").entries();
    ASSERT_EQ(entries.size(), run.changes.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].text);
        EXPECT_EQ(entries[i].text, run.changes[i].text);
        EXPECT_EQ(entries[i].source, "watcher");
        ASSERT_TRUE(entries[i].undo);
        EXPECT_TRUE(w.canRestore(*entries[i].undo));
    }

    // The composed page carries each cue's new data.
    std::ifstream in(run.page() / "cues.json");
    std::stringstream text;
    text << in.rdbuf();
    const JSONValue manifest = JSONValue::parse(text.str());
    std::map<std::string, JSONValue> data;
    for (const auto& cue : *manifest.member("cues")->array()) {
        data[*cue.stringMember("id")] = *cue.member("data");
    }
    for (const char* id : {"agenda", "checklist", "notes"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(data[id], *w.cueData(id));
    }
    EXPECT_EQ(std::count_if(run.printed.begin(), run.printed.end(),
                            [](const std::string& l) { return l.rfind("composed version", 0) == 0; }),
              6);

    // The echo line started no per-cue request; each cue had its one shape read.
    for (const auto& request : run.standin->requests("ask")) {
        const auto latest = request.json->at("state").value("latest_line", std::string());
        EXPECT_EQ(latest.rfind("#14 ", 0), std::string::npos) << latest;
    }
    EXPECT_EQ(run.standin->requests("ask").size(), 3u * 40u);
    EXPECT_EQ(run.standin->requests("shape").size(), 3u);
    EXPECT_EQ(run.standin->requests("config").size(), 1u);
}

TEST(LiveReplay, AConfigurationWithoutThresholdsNeverWrites) {
    CallRun run(nlohmann::json::parse(R"({"questions": {"agendaNow": "Which?"}, "thresholds": {}})"));
    run.play();
    EXPECT_TRUE(run.changes.empty());
    EXPECT_FALSE(fs::exists(run.workspace().root() / "conversation.jsonl"));
    EXPECT_EQ(run.states("agenda", "items"), (std::vector<std::string>{"todo", "todo", "todo"}));
    EXPECT_GT(run.standin->requests("ask").size(), 0u) << "it asks, but nothing passes";
}

TEST(LiveReplay, BadTranscriptRecordsAreRefusedByNumber) {
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {"{\"line\": {\"id\": \"a\", \"start\": 0, \"end\": 1, \"speaker\": \"you\"}}",
         "transcript record 1: \"text\" must be a string"},
        {"\n{\"line\": {\"id\": \"a\", \"start\": 0, \"end\": 1, \"speaker\": \"me\", "
         "\"text\": \"x\"}}",
         "transcript record 2: \"speaker\" must be you, them or unknown"},
        {"{\"pause\": -1}", "transcript record 1: \"pause\" must be seconds between 0 and 86400"},
        {"{\"pause\": 1, \"echo\": \"a\"}", "transcript record 1: not a JSON object with one member"},
        {"[1]", "transcript record 1: not a JSON object with one member"},
        {"{\"say\": 1}", "transcript record 1: unknown record \"say\""},
        {"{\"line\": " + std::string(ReplayScript::maxRecordBytes, ' ') + "}",
         "transcript record 1: longer than 1 MiB"},
        {std::string(100000, '[') , "transcript record 1: not a JSON object with one member"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        try {
            ReplayScript::parse(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    const auto good = ReplayScript::parse(
        "{\"revise\": {\"id\": \"a\", \"label\": \"\"}}\n\n{\"echo\": \"a\"}\n{\"pause\": 2.5}\n");
    ASSERT_EQ(good.events.size(), 3u);
    EXPECT_EQ(good.events[0].label, "");
    EXPECT_EQ(good.events[0].text, std::nullopt);
    EXPECT_EQ(good.events[2].seconds, 2.5);
}

}  // namespace
}  // namespace dorediz::tools
