#include <gtest/gtest.h>

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/live-standin/LiveStandin.h"

namespace dorediz::tools {
namespace {

using nlohmann::json;

httplib::Result post(const LiveStandin& s, const std::string& body,
                     const std::string& token = "secret", const std::string& path = "/api/live") {
    httplib::Client client("127.0.0.1", s.port());
    // An answer that doesn't come within five seconds gives a Result without a response, so a
    // stuck server fails the test instead of hanging it.
    client.set_read_timeout(5, 0);
    return client.Post(path, {{"Authorization", "Bearer " + token}}, body, "application/json");
}

// One agenda question as the follower asks it for the newest line.
json agendaQuestions() {
    // Both questions concern the budget item but return different things: "now" gives the key of
    // the best criterion, while "on_1" gives the share of its own item's words that were heard.
    return json::parse(R"({
        "now": {"type": "choice", "instructions": "Which item is being discussed?",
                "criteria": {"i0": "Welcome and introductions", "i1": "Quarterly budget review",
                             "i2": "Hiring plan for engineering", "none": "No item has started yet"}},
        "on_1": {"type": "noul", "instructions": {"agenda_item": "Quarterly budget review",
                                                   "question": "Has it started?"}}})");
}

TEST(LiveStandin, TheDeciderFollowsARecordedTranscriptByWordOverlap) {
    // Line #3 shares only "budget" with the three words of "Quarterly budget review", so on_1 is
    // 1/3, and that is still enough for i1 to win the choice. Line #0 shares no word with an item
    // and falls to "none".
    struct Case {
        const char* line;
        const char* choice;
        double onBudget;
    } cases[] = {
        {"#0 [0:02] you: hi everyone, can you hear me?", "none", 0},
        {"#1 [0:10] them (Ana): welcome! quick introductions first", "i0", 0},
        {"#2 [1:30] you: okay, the quarterly budget review", "i1", 1},
        {"#3 [2:05] them: the budget looks fine to me", "i1", 1.0 / 3},
        {"#4 [4:40] you: now the hiring plan for engineering", "i2", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const json answers = LiveStandin::decide({{"latest_line", c.line}}, agendaQuestions());
        EXPECT_EQ(answers["now"]["choice"], c.choice);
        EXPECT_DOUBLE_EQ(answers["on_1"]["noul"].get<double>(), c.onBudget);
    }
    // Odd questions are answered with nothing or zero, never a failure.
    EXPECT_EQ(LiveStandin::decide({}, json::array()), json::object());
    // The state's line is a number here and the question has no text to score, yet the answer
    // keeps its key with a probability of 0.
    EXPECT_EQ(LiveStandin::decide({{"latest_line", 3}}, {{"q", {{"type", "noul"}}}}),
              json::parse(R"({"q": {"noul": 0}})"));
}

TEST(LiveStandin, WriterRules) {
    EXPECT_EQ(LiveStandin::shapeRule(json::parse(R"({"cues": [
                  {"id": "a", "data": {"items": [{"text": "x", "state": "todo"}]}},
                  {"id": "b", "data": {"items": ["x", "y"]}},
                  {"id": "c", "data": {"questions": []}},
                  {"id": "d", "data": {"title": "x"}},
                  {"id": "e", "data": [1]}]})")),
              json::parse(R"({"cues": [
                  {"id": "a", "shape": "agenda", "states": ["todo", "active", "done"],
                   "active_state": "active", "done_state": "done", "initial_state": "todo"},
                  {"id": "b", "shape": "checklist"},
                  {"id": "c", "shape": "collector", "collects": "points"},
                  {"id": "d", "shape": "other"},
                  {"id": "e", "shape": "other"}]})"));
    const json memory = LiveStandin::memoryRule(
        {{"memory", std::string(2100, 'm')}, {"new_lines", {"#1 a", "#2 b"}}});
    // The 2100-character memory is dropped whole and the new lines stay. The short "old" in the
    // next check is kept, and its long new line is cut after "we ship on".
    EXPECT_EQ(memory["memory"].get<std::string>(), "#1 a\n#2 b");
    EXPECT_EQ(LiveStandin::memoryRule(
                  {{"memory", "old"},
                   {"new_lines", {"#3 [0:08] them (Ana): we ship on Friday after review"}}}),
              json::parse(R"({"memory": "old\n#3 [0:08] them (Ana): we ship on"})"));
}

TEST(LiveStandin, TheItemWriterWordsAQuestionOrAPromiseAndDeclinesTheRest) {
    // Some strings use the raw delimiter j because their text contains )" after a name in
    // brackets, which would end a plain raw string early.
    struct Case {
        const char* flagged;
        const char* items;
        const char* answer;
    } cases[] = {
        {"them (Ana): Right. Can we ship on Friday? Maybe.", "[]",
         R"j({"add": true, "item": {"text": "Can we ship on Friday? (Ana)", "owner": "Ana"}})j"},
        {"you: Fine, I'll send the notes.", R"(["Other"])",
         R"j({"add": true, "item": {"text": "Send the notes (you)", "owner": "you"}})j"},
        {"you: We shipped it.", "[]", R"({"add": false})"},
        {"them: Sibyll'll come", "[]", R"({"add": false})"},
        {"them (Ana): Can we ship?", R"j(["Can we ship? (Ana)"])j", R"({"add": false})"},
        {"", "[]", R"({"add": false})"},
        {"no speaker at all?", "[]",
         R"({"add": true, "item": {"text": "no speaker at all?", "owner": ""}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flagged);
        // "state" is asked for but missing from the expected items, while "owner" is present even
        // when empty, as for the line without a speaker.
        EXPECT_EQ(LiveStandin::itemRule(
                      {{"flagged", c.flagged}, {"items", json::parse(c.items)}},
                      {"text", "state", "owner"}),
                  json::parse(c.answer));
    }
}

TEST(LiveStandin, KindFollowsWhatTheInstructionsCollect) {
    struct Case {
        const char* line;
        const char* instructions;
        double kind;
    } cases[] = {
        {"#1 [0:04] them: When do we ship?", "Is this a question someone asks?", 1},
        {"#1 [0:04] them: When do we ship?", "Is this a commitment?", 0},
        {"#1 [0:04] you: I'll send the notes", "Is this a commitment?", 1},
        {"#1 [0:04] you: I'll send the notes", "Is this a question someone asks?", 0},
        {"#1 [0:04] you: I'll send the notes", "Is this a point?", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " / " + c.instructions);
        const json questions = {{"kind", {{"type", "noul"}, {"instructions", c.instructions}}}};
        EXPECT_EQ(LiveStandin::decide({{"latest_line", c.line}}, questions)["kind"]["noul"],
                  c.kind);
    }
}

TEST(LiveStandin, CollectorQuestionsGoByRule) {
    // Without instructions "kind" has nothing to narrow it, so it must equal "add"; the loop
    // compares both with the same column.
    const json questions = json::parse(R"({"add": {"type": "noul"}, "kind": {"type": "noul"},
                                           "dup": {"type": "noul"}})");
    struct Case {
        const char* line;
        // May be a plain string such as "none yet" instead of an array, which must give a "dup" of
        // 0.
        const char* listed;
        double add;
        double dup;
    } cases[] = {
        {"#1 [0:04] them: When do we ship?", R"("none yet")", 1, 0},
        {"#1 [0:04] you: I'll send the notes", R"(["Other"])", 1, 0},
        {"#1 [0:04] them: We shipped.", R"([])", 0, 0},
        {"#1 [0:04] them: Again, when do we ship?", R"(["when do we ship?"])", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const json answers = LiveStandin::decide(
            {{"latest_line", c.line}, {"already_in_the_list", json::parse(c.listed)}}, questions);
        EXPECT_EQ(answers["add"]["noul"].get<double>(), c.add);
        EXPECT_EQ(answers["kind"]["noul"].get<double>(), c.add);
        EXPECT_EQ(answers["dup"]["noul"].get<double>(), c.dup);
    }
}

TEST(LiveStandin, TokenPathAndScriptsPerOperation) {
    LiveStandin standin("secret", json::parse(R"({"questions": {}, "thresholds": {}})"));
    const auto record = std::filesystem::path(::testing::TempDir()) / "live-standin-requests.jsonl";
    // recordTo() appends, so a file left by an earlier run could satisfy the last check below by
    // itself.
    std::filesystem::remove(record);
    standin.recordTo(record);
    // The three "item" requests below get the JSON answer, then the HTML page, then the rule. For
    // "memory" the queued rule entry goes first, and the standing 503 answers from then on.
    standin.load(json::parse(R"({
        "answers": {"item": [{"json": {"add": false, "item": {}}}, {"html": 500}],
                    "memory": [{"rule": true}]},
        "always": {"memory": {"status": 503, "text": "busy"}}})"));

    struct Case {
        std::string body, token, path;
        int status;
        std::string answer;  // a prefix of the answer body
    } cases[] = {
        {R"({"op":"config"})", "secret", "/api/live", 200, R"({"questions":{},"thresholds":{}})"},
        {R"({"op":"config"})", "other-token", "/api/live", 401, R"({"error":"unauthorized"})"},
        {R"({"op":"config"})", "secret", "/api/other", 404, R"({"error")"},
        {R"({"op":"item","content":{},"fields":[]})", "secret", "/api/live", 200,
         R"({"add":false,"item":{}})"},
        {R"({"op":"item","content":{},"fields":[]})", "secret", "/api/live", 500,
         "<!DOCTYPE html>"},
        {R"({"op":"item","content":{"flagged":"x?"},"fields":["text"]})", "secret", "/api/live", 200,
         R"({"add":true,"item":{"text":"x?"}})"},
        {R"({"op":"memory","content":{}})", "secret", "/api/live", 200, R"({"memory":""})"},
        {R"({"op":"memory","content":{}})", "secret", "/api/live", 503, "busy"},
        {R"({"op":"memory","content":{}})", "secret", "/api/live", 503, "busy"},
        {R"({"op":"dance"})", "secret", "/api/live", 400, R"({"error":"unknown op"})"},
        {R"(not json)", "secret", "/api/live", 400, R"({"error")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body + " " + c.token + " " + c.path);
        auto res = post(standin, c.body, c.token, c.path);
        // Stops the test here, since res-> must not be used without a response.
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        // With a start position of 0, rfind can match only at the beginning, so this compares a
        // prefix.
        EXPECT_EQ(res->body.rfind(c.answer, 0), 0u) << res->body;
    }
    const auto requests = standin.requests();
    // Refused requests count too: the 401, the 404 and the body that isn't JSON are recorded like
    // the others.
    ASSERT_EQ(requests.size(), std::size(cases));
    EXPECT_EQ(requests[0].authorization, "Bearer <hidden>");
    EXPECT_EQ(requests[1].authorization, "Bearer <wrong>");
    EXPECT_EQ(standin.requests("item").size(), 3u);

    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find("secret"), std::string::npos);
    EXPECT_EQ(text.str().find("other-token"), std::string::npos);
    EXPECT_NE(text.str().find("Bearer <hidden>"), std::string::npos);
}

}  // namespace
}  // namespace dorediz::tools
