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
#include "tools/live-replay/tests/ReplayTesting.h"

namespace dorediz::tools {
namespace {

namespace fs = std::filesystem;
using agent::JSONValue;
using testing::CallRun;
using testing::json;

TEST(LiveReplay, ARecordedCallKeepsTheLiveCuesCurrent) {
    CallRun run;
    // Stops early if the sample has changed length, before the counts below fail in less obvious
    // ways.
    ASSERT_EQ(run.script.events.size(), 44u);
    run.play();

    // Changes are tallied by kind only, so this check does not depend on how changes to different
    // cues are interleaved.
    std::map<std::string, int> kinds;
    for (const auto& change : run.changes) {
        ++kinds[change.kind];
    }
    EXPECT_EQ(kinds, (std::map<std::string, int>{{"data", 1}, {"move", 3}, {"state", 2}}));
    EXPECT_EQ(run.states("agenda", "items"), (std::vector<std::string>{"done", "done", "active"}));
    EXPECT_EQ(run.states("checklist", "tasks"), (std::vector<std::string>{"done", "done", "open"}));
    EXPECT_EQ(*run.workspace().cueData("notes"), json(R"({"decision": "Ship on Friday"})"));

    // Unlike the tally, this one is about order: the agenda has to walk through its items one
    // after another, each move tied to the line that caused it.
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
    // An assertion rather than an expectation, because the loop indexes run.changes by the
    // position of the log entry.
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
    // Keyed by cue id, so the order of cues in the manifest does not matter.
    for (const auto& cue : *manifest.member("cues")->array()) {
        data[*cue.stringMember("id")] = *cue.member("data");
    }
    for (const char* id : {"agenda", "checklist", "notes"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(data[id], *w.cueData(id));
    }
    // One composed version for each change: 1 data, 3 moves and 2 states make 6.
    EXPECT_EQ(std::count_if(run.printed.begin(), run.printed.end(),
                            [](const std::string& l) { return l.rfind("composed version", 0) == 0; }),
              6);

    // The echo line started no per-cue request; each cue had its one shape read.
    for (const auto& request : run.standin->requests("ask")) {
        // A request without a latest line yields an empty string, which passes; the space after
        // #14 keeps a longer number such as #140 from matching.
        const auto latest = request.json->at("state").value("latest_line", std::string());
        EXPECT_EQ(latest.rfind("#14 ", 0), std::string::npos) << latest;
    }
    // Forty asks for each of the three live cues. The shape reads number one a cue, and the
    // configuration is fetched once for the whole call.
    EXPECT_EQ(run.standin->requests("ask").size(), 3u * 40u);
    EXPECT_EQ(run.standin->requests("shape").size(), 3u);
    EXPECT_EQ(run.standin->requests("config").size(), 1u);
}

TEST(LiveReplay, AConfigurationWithoutThresholdsNeverWrites) {
    // The argument replaces the sample's own configuration, while its scripted answers stay as
    // they are.
    CallRun run(nlohmann::json::parse(R"({"questions": {"agendaNow": "Which?"}, "thresholds": {}})"));
    run.play();
    EXPECT_TRUE(run.changes.empty());
    // The log must not even exist: the file appears with the first entry, and there is none.
    EXPECT_FALSE(fs::exists(run.workspace().root() / "conversation.jsonl"));
    EXPECT_EQ(run.states("agenda", "items"), (std::vector<std::string>{"todo", "todo", "todo"}));
    // Guards against passing for the wrong reason, as a replay that asked nothing would leave the
    // workspace untouched too.
    EXPECT_GT(run.standin->requests("ask").size(), 0u) << "it asks, but nothing passes";
}

// Records are numbered by their line in the text, blank lines included: the case that starts with
// a newline reports record 2.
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
        {"{\"held\": -1}", "transcript record 1: \"held\" must be a count from 0 to 1000"},
        {"{\"held\": 1.5}", "transcript record 1: \"held\" must be a count from 0 to 1000"},
        {"{\"end\": false}", "transcript record 1: \"end\" must be true"},
        {"{\"cards\": {}}",
         "transcript record 1: \"cards\" must be an array of at most 1000 cards"},
        {"{\"cards\": [" + [] {
             std::string many;
             // The bound is inclusive, so this builds 1001 cards, one over the limit. They are
             // empty objects, so the expected message also shows that the count is checked before
             // any card's members.
             for (int i = 0; i <= 1000; ++i) {
                 many += std::string(i ? "," : "") + "{}";
             }
             return many;
         }() + "]}",
         "transcript record 1: \"cards\" must be an array of at most 1000 cards"},
        {"{\"cards\": [{\"cue\": \"a\", \"title\": \"A\"}]}",
         "transcript record 1: \"text\" must be a string"},
        {"{\"cards\": [{\"deck\": \"d\", \"slide\": 1.5, \"title\": \"A\", \"text\": \"a\"}]}",
         "transcript record 1: \"slide\" must be a slide position"},
        {"{\"dismiss\": 3}", "transcript record 1: \"dismiss\" must be a card id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        try {
            ReplayScript::parse(c.text);
            // Reached only when parse returns without throwing; it records a failure and the loop
            // goes on to the next case.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    // Five lines of text give four events, because the blank one is skipped.
    const auto good = ReplayScript::parse(
        "{\"revise\": {\"id\": \"a\", \"label\": \"\"}}\n\n{\"echo\": \"a\"}\n{\"pause\": 2.5}\n"
        "{\"cards\": [{\"deck\": \"d\", \"slide\": 2, \"title\": \"A\", \"text\": \"a\"}]}\n");
    ASSERT_EQ(good.events.size(), 4u);
    ASSERT_EQ(good.events[3].cards.size(), 1u);
    EXPECT_EQ(good.events[3].cards[0].id(), "slide:d:2");
    // An empty label is a value and is kept, while the text that was not given stays nullopt.
    EXPECT_EQ(good.events[0].label, "");
    EXPECT_EQ(good.events[0].text, std::nullopt);
    EXPECT_EQ(good.events[2].seconds, 2.5);
}

}  // namespace
}  // namespace dorediz::tools
