/*
 * Checks a scripted model server from two sides: over a real loopback connection, and by handing
 * parsed request bodies straight to its static answer functions. Socket tests send through one
 * helper and compare the reply with what the server recorded, while stage tests build a request
 * body, take the text out of the answer and parse that text again, because it is JSON inside JSON.
 * A test that holds an answer runs its client on another thread, waits until the server has seen
 * the request, and releases it before joining. Each socket test makes its own server, so scripts,
 * rules and logs do not carry over from one test to the next.
 */
#include "tools/scripted-model-server/ScriptedModelServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

namespace dorediz::tools {
namespace {

using namespace std::chrono_literals;

// The result is false when no response came back, so callers check it before they dereference it.
// The X-Probe header is there for the test that reads recorded headers.
httplib::Result post(const ScriptedModelServer& server, const char* path, const char* body) {
    // A new client per call means a connection that one answer cut off cannot disturb the next
    // request.
    httplib::Client client("127.0.0.1", server.port());
    // Bounds a test whose answer never comes: the call fails after five seconds without data
    // instead of hanging.
    client.set_read_timeout(5s);
    return client.Post(path, {{"X-Probe", "1"}}, body, "application/json");
}

// Follows the one path the tests need through a responses-style body. A key missing on the way
// yields null, and turning null into a string throws, so a wrongly shaped answer fails the test
// rather than comparing as empty text.
std::string answerTextOf(const ScriptedAnswer& answer) {
    return nlohmann::json::parse(answer.body)["output"][0]["content"][0]["text"];
}

// Script answers are handed out by arrival, whatever the path or body: the three posts go to
// different paths and one is not JSON, yet they get answers one, two and three.
TEST(ScriptedModelServer, AnswersInOrderAndRecordsEveryRequest) {
    ScriptedModelServer server({ScriptedAnswer::responsesText("hi"),
                                ScriptedAnswer::text("busy", 529),
                                ScriptedAnswer::messagesText("yo", "pause_turn")});
    auto first = post(server, "/v1/turn", R"({"a":1})");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(nlohmann::json::parse(first->body)["output"][0]["content"][0]["text"], "hi");
    auto second = post(server, "/any/where", "not json");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 529);
    EXPECT_EQ(second->body, "busy");
    auto third = post(server, "/v1/messages", "{}");
    ASSERT_TRUE(third);
    EXPECT_EQ(nlohmann::json::parse(third->body)["stop_reason"], "pause_turn");
    // The script holds three answers and no responder is set, so the fourth request gets 501.
    auto fourth = post(server, "/late", "{}");
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->status, 501);

    // The request answered with 501 is recorded too, hence four entries for three scripted
    // answers.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/turn");
    EXPECT_EQ(requests[0].body, R"({"a":1})");
    ASSERT_TRUE(requests[0].json);
    EXPECT_EQ((*requests[0].json)["a"], 1);
    // Sent as X-Probe and looked up in two other spellings: header names are matched without
    // regard to case.
    EXPECT_EQ(requests[0].header("x-probe"), "1");
    EXPECT_EQ(requests[0].headerCount("X-PROBE"), 1u);
    // A body that does not parse leaves the json field empty; the request itself is still recorded
    // with its path.
    EXPECT_FALSE(requests[1].json);
    EXPECT_EQ(requests[1].path, "/any/where");
}

// The responder is asked only once the script is used up: /a takes the scripted answer although
// the responder is already set, and /b is the first request to reach it.
TEST(ScriptedModelServer, ResponderAfterTheScript) {
    ScriptedModelServer server({ScriptedAnswer::json(R"({"n":0})")});
    server.respondWith([](const RecordedRequest& r) {
        // The two raw strings close around the path: {"path":" then /b then "} give the body
        // compared below.
        return ScriptedAnswer::json(R"({"path":")" + r.path + R"("})", 201);
    });
    ASSERT_TRUE(post(server, "/a", "{}"));
    auto answer = post(server, "/b", "{}");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 201);
    EXPECT_EQ(answer->body, R"({"path":"/b"})");
}

TEST(ScriptedModelServer, FaultsCloseTheConnection) {
    ScriptedModelServer server(
        {ScriptedAnswer::dropped(), ScriptedAnswer::truncated(R"({"output": [1, 2, 3]})")});
    // No status line arrives at all, so the result is false, unlike an error status, which would
    // still be a response.
    auto dropped = post(server, "/", "{}");
    EXPECT_FALSE(dropped);
    auto truncated = post(server, "/", "{}");
    // Either the client reports the short read or it hands over fewer bytes than announced.
    if (truncated) {
        EXPECT_LT(truncated->body.size(), std::string(R"({"output": [1, 2, 3]})").size());
    }
    // Failed exchanges count as well. A resent first request would show here as a third one, and
    // would have used up the truncated answer.
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST(ScriptedModelServer, HeldAndDelayedAnswers) {
    // The order in the script decides who is held: the first request to arrive gets the held
    // answer, the second the delayed one.
    ScriptedModelServer server(
        {ScriptedAnswer::held(), ScriptedAnswer::responsesText("x").after(50ms)});
    std::thread client([&] { post(server, "/held", "{}"); });
    // Without this wait, /delayed could arrive first and take the held answer, leaving the main
    // thread stuck on it.
    ASSERT_TRUE(server.waitForRequests(1));
    const auto start = std::chrono::steady_clock::now();
    // Getting a reply here also shows that a held answer does not block other requests.
    auto delayed = post(server, "/delayed", "{}");
    ASSERT_TRUE(delayed);
    // Only the lower bound is checked, since a busy machine may make the answer later but never
    // earlier than its delay.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    // Must come before the join, or the client thread would sit on its held answer until its read
    // timeout.
    server.release();
    client.join();
}

// Destroying the server has to end a held answer by itself: release() is not called here, and the
// destructor must return in good time.
TEST(ScriptedModelServer, StopsWhileAnAnswerIsHeld) {
    std::thread client;
    const auto start = std::chrono::steady_clock::now();
    {
        ScriptedModelServer server({ScriptedAnswer::held()});
        // The port is copied because the server is destroyed at the end of this block while the
        // thread may still be inside its request.
        client = std::thread([port = server.port()] {
            httplib::Client c("127.0.0.1", port);
            c.Post("/", "{}", "application/json");
        });
        ASSERT_TRUE(server.waitForRequests(1));
    }
    // Measures the whole life of the server, its destructor included, so a shutdown that waited
    // for the held answer would go past the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    client.join();
}

TEST(ScriptedModelServer, ScriptFiles) {
    const auto file = std::filesystem::path(::testing::TempDir()) / "script.json";
    {
        // The block closes the stream, which flushes the file before loadScript opens it.
        std::ofstream out(file);
        out << R"({"answers": [
            {"responses": "hello"},
            {"messages": "part", "stop_reason": "pause_turn", "usage": {"input_tokens": 3}},
            {"status": 429, "text": "slow down", "headers": {"Retry-After": "4"}},
            {"json": {"probabilities": {}}, "delay_ms": 1},
            {"fault": "drop"}
        ]})";
    }
    const auto script = ScriptedModelServer::loadScript(file);
    ASSERT_EQ(script.size(), 5u);
    EXPECT_EQ(nlohmann::json::parse(script[0].body)["output"][0]["content"][0]["text"], "hello");
    const auto messages = nlohmann::json::parse(script[1].body);
    EXPECT_EQ(messages["stop_reason"], "pause_turn");
    EXPECT_EQ(messages["usage"]["input_tokens"], 3);
    EXPECT_EQ(script[2].status, 429);
    EXPECT_EQ(script[2].headers.at(0).second, "4");
    // A json answer is stored as compact text, so the spaces of the script file are gone.
    EXPECT_EQ(script[3].body, R"({"probabilities":{}})");
    EXPECT_EQ(script[3].delay, 1ms);
    EXPECT_EQ(script[4].fault, ScriptedAnswer::Fault::drop);

    // An unknown fault name is an error and not an answer without a fault; a file that cannot be
    // opened throws as well, so a mistyped script does not pass for an empty one.
    EXPECT_THROW(ScriptedAnswer::fromJSON(nlohmann::json{{"fault", "melt"}}), std::runtime_error);
    EXPECT_THROW(ScriptedModelServer::loadScript(file.string() + ".missing"), std::runtime_error);
}

// Builds a deck-stage request with one user message holding one text part. The seq under meta
// tells apart requests that are otherwise the same.
std::string stageBody(const std::string& agent, bool retry, const std::string& text, int seq = 1) {
    // nlohmann reads a braced list of string-and-value pairs as an object and other lists as
    // arrays, so the extra braces around the message and around its content part are what make
    // one-element arrays.
    nlohmann::json body = {
        {"agent", agent},
        {"meta", {{"seq", seq}}},
        {"input",
         {{{"role", "user"}, {"content", {{{"type", "input_text"}, {"text", text}}}}}}}};
    // The key is left out for a first try, so rules asking for retry false must match a body that
    // has no such key.
    if (retry) body["retry"] = true;
    return body.dump();
}

// The same path as answerTextOf, for a reply that came over the socket; the result must have been
// checked before.
std::string answerText(const httplib::Result& result) {
    return nlohmann::json::parse(result->body)["output"][0]["content"][0]["text"];
}

TEST(ScriptedModelServer, RulesMatchTheKindTheRetryFlagAndTheInputTextWithTheirOwnQueues) {
    ScriptedModelServer server({ScriptedAnswer::responsesText("script")});
    // An empty optional in a rule matches anything. This rule asks for the kind and a first try,
    // the next for the same kind on a retry, and the third only for a piece of the input text.
    server.addRule({"deck_read", false, std::nullopt,
                    {ScriptedAnswer::responsesText("read 1"), ScriptedAnswer::responsesText("read 2")}});
    server.addRule({"deck_read", true, std::nullopt, {ScriptedAnswer::responsesText("read retry")}});
    server.addRule({std::nullopt, std::nullopt, std::string("Slide 9"),
                    {ScriptedAnswer::responsesText("nine")}});
    struct Case {
        std::string agent;
        bool retry;
        std::string text;
        std::string expected;
    };
    // The order matters, as each case uses up one answer. Case three fits only the text rule. Case
    // four fits both the first rule and the text rule, and gets "read 2" because the first rule
    // was added earlier and still has an answer.
    const std::vector<Case> cases = {
        {"deck_read", false, "## Slide 1", "read 1"},
        {"deck_read", true, "## Slide 1", "read retry"},
        {"deck_outline", false, "## Slide 9", "nine"},
        {"deck_read", false, "## Slide 9", "read 2"},
        // Queues used up: the rule for slide 9 is empty, the script answers, then nothing.
        {"deck_build", false, "## Slide 9", "script"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        auto result = post(server, "/turn", stageBody(c.agent, c.retry, c.text).c_str());
        ASSERT_TRUE(result);
        EXPECT_EQ(answerText(result), c.expected);
    }
    // Fits only the retry rule, whose single answer went to case two, and the script was used up
    // by case five, so 501 is left.
    auto last = post(server, "/turn", stageBody("deck_read", true, "x").c_str());
    ASSERT_TRUE(last);
    EXPECT_EQ(last->status, 501);
}

TEST(ScriptedModelServer, GatesHoldAnswersAndTheLogKeepsArrivalsFinishesAndThePeak) {
    ScriptedModelServer server;
    // Each answer is made at once but waits at the named gate, which lets the test decide when
    // requests finish instead of relying on timing.
    server.respondWith([](const RecordedRequest&) {
        return ScriptedAnswer::responsesText("through").atGate("cards");
    });
    std::vector<std::thread> clients;
    for (int i = 1; i <= 3; ++i) {
        // The loop variable is captured by value, since it moves on while the threads run; it
        // becomes the request's seq.
        clients.emplace_back([&, i] {
            post(server, "/turn", stageBody("deck_build", false, "job", i).c_str());
        });
    }
    // Once three answers stand at the gate, three requests are surely open together, which makes
    // the peak below exact.
    ASSERT_TRUE(server.waitAtGate("cards", 3));
    EXPECT_EQ(server.peakInFlight(), 3u);
    for (const auto& entry : server.log()) EXPECT_FALSE(entry.finished);
    // The count lets one answer through and leaves the other two waiting; the later call without a
    // count frees the rest.
    server.openGate("cards", 1);
    ASSERT_TRUE(server.waitAtGate("cards", 2));
    std::this_thread::sleep_for(20ms);  // a real server: give a wrong second pass time to show
    auto log = server.log();
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& e) { return e.finished; }), 1);
    server.openGate("cards");
    // Joined before the last look at the log, so the clients have their replies by then.
    for (auto& client : clients) client.join();
    log = server.log();
    ASSERT_EQ(log.size(), 3u);
    for (const auto& entry : log) {
        EXPECT_EQ(entry.agent, "deck_build");
        ASSERT_TRUE(entry.finished);
        EXPECT_GE(*entry.finished, entry.arrived);
        ASSERT_TRUE(entry.seq);
    }
    // The peak is a high-water mark: it stays at three after the requests have ended.
    EXPECT_EQ(server.peakInFlight(), 3u);
}

TEST(ScriptedModelServer, TheOracleAnswersEveryDeckStageFromTheRequest) {
    // The first bullet becomes what the slide says, with the emphasis brackets and the size note
    // removed: "Revenue [[grew]]  (40px)" gives "Revenue grew".
    const std::string brief =
        "## Slide 4\n- Revenue [[grew]]  (40px)\n- Up in every region\n\nPictures:\n- s4e2: shown";
    const auto read = nlohmann::json::parse(
        answerTextOf(ScriptedModelServer::oracleAnswer(nlohmann::json::parse(
            stageBody("deck_read", false, brief)))));
    ASSERT_EQ(read["slides"].size(), 1u);
    EXPECT_EQ(read["slides"][0]["slide"], 4);
    EXPECT_EQ(read["slides"][0]["says"], "Revenue grew");

    // Slide 2 is marked hidden, so it goes to the backups and the two cards come from slides 1 and
    // 3. That is why the second card's source is 3 and not 2.
    const std::string planner =
        "The talk: 5 minutes to the board.\nThe file has 3 slides.\n\nThe slides:\n"
        "1. [statement] \u00b7 Hello\n2. [statement] (hidden in the file) \u00b7 Spare\n"
        "3. [statement] \u00b7 Bye";
    const auto plan = nlohmann::json::parse(answerTextOf(ScriptedModelServer::oracleAnswer(
        nlohmann::json::parse(stageBody("deck_outline", false, planner)))));
    ASSERT_EQ(plan["cards"].size(), 2u);
    EXPECT_EQ(plan["cards"][1]["from"], nlohmann::json::array({3}));
    ASSERT_EQ(plan["backups"].size(), 1u);
    EXPECT_EQ(plan["backups"][0]["from"], nlohmann::json::array({2}));

    // Two jobs draw on the same slide 4: a numbered card and a backup. The title is taken from the
    // slide's first bullet and the line from its second, and the backup comes back marked hidden.
    const std::string builder = "Your cards, in order:\n1. card 2, from [4], statement: x -> "
                                "hand-off: y\n2. backup B1, from [4], statement: z\n\n" +
                                brief;
    const auto cards = nlohmann::json::parse(answerTextOf(ScriptedModelServer::oracleAnswer(
        nlohmann::json::parse(stageBody("deck_build", false, builder)))));
    ASSERT_EQ(cards["slides"].size(), 2u);
    EXPECT_EQ(cards["slides"][0]["from"], nlohmann::json::array({4}));
    EXPECT_EQ(cards["slides"][0]["title"], "Revenue grew");
    // The card is a string of JSON within the JSON answer text, so it needs a parse of its own.
    EXPECT_EQ(nlohmann::json::parse(cards["slides"][0]["card"].get<std::string>())["line"],
              "Up in every region");
    EXPECT_EQ(cards["slides"][1]["hidden"], true);

    // The oracle knows only the deck stages; another agent kind gets 400.
    EXPECT_EQ(ScriptedModelServer::oracleAnswer(nlohmann::json::parse(R"({"agent":"chat"})")).status,
              400);
}

// The local agent's deck cards: a card holds all a slide says, or the slide keeps its page.
TEST(ScriptedModelServer, TheRulesCardsHoldAllASlideSaysOrLeaveTheSlideItsOwnPage) {
    // Six slides, each for one case: three bullets below a title, a table, a chart, a picture, a
    // single bullet, and four bullets. The kinds expected below follow this order.
    const std::string brief =
        "## Slide 1\n- Plan for Q3  (40px)\n- Hire two engineers\n- Ship the beta\n- Open Berlin\n\n"
        "## Slide 2\n- Revenue by region  (40px)\n\nTables and charts:\n| Region | Revenue |\n|---|---|\n"
        "| North | 4.2M |\n| South | 3.1M |\n\n"
        "## Slide 3\n- Growth  (40px)\n\nTables and charts:\nChart (bar): Q1 Q2 Q3\n\n"
        "## Slide 4\n- Team  (40px)\n- Five people\n\nPictures:\n- s4e2: shown 800\u00d7600 at 100,200\n\n"
        "## Slide 5\n- Thanks  (40px)\n- Questions welcome\n\n"
        "## Slide 6\n- Too much  (40px)\n- a\n- b\n- c\n- d\n";
    const auto read = nlohmann::json::parse(answerTextOf(ScriptedModelServer::ruleAnswer(
        nlohmann::json::parse(stageBody("deck_read", false, brief)))));
    std::vector<std::string> kinds;
    for (const auto& slide : read["slides"]) kinds.push_back(slide["kind"]);
    EXPECT_EQ(kinds, (std::vector<std::string>{"list", "table", "chart", "picture", "statement", "list"}));

    const std::string planner =
        "The talk: 5 minutes to the board.\nThe file has 6 slides.\n\nThe slides:\n"
        "1. [list] \u00b7 Plan\n2. [table] \u00b7 Revenue\n3. [chart] \u00b7 Growth\n"
        "4. [picture] \u00b7 Team\n5. [statement] \u00b7 Thanks\n6. [list] \u00b7 Too much";
    const auto plan = nlohmann::json::parse(answerTextOf(ScriptedModelServer::ruleAnswer(
        nlohmann::json::parse(stageBody("deck_outline", false, planner)))));
    std::vector<std::string> types;
    for (const auto& card : plan["cards"]) types.push_back(card["type"]);
    // The outline turns kinds into card types: list to rows, table to numbers, and both chart and
    // picture to picture. Slide 6 is still planned as rows; it drops out only at the build.
    EXPECT_EQ(types, (std::vector<std::string>{"rows", "numbers", "picture", "picture", "statement", "rows"}));

    std::string builder = "Your cards, in order:\n";
    // Writes one job line per planned type, so the second pass gives "2. card 2, from [2],
    // numbers: x -> hand-off: y".
    for (std::size_t i = 0; i < types.size(); ++i) {
        builder += std::to_string(i + 1) + ". card " + std::to_string(i + 1) + ", from [" + std::to_string(i + 1) +
                   "], " + types[i] + ": x -> hand-off: y\n";
    }
    const auto cards = nlohmann::json::parse(answerTextOf(ScriptedModelServer::ruleAnswer(
        nlohmann::json::parse(stageBody("deck_build", false, builder + "\n" + brief)))));
    // Keyed by source slide because some slides get no card, so a position in the answer does not
    // tell which slide it is.
    std::map<long long, nlohmann::json> byFrom;
    for (const auto& slide : cards["slides"]) {
        byFrom[slide["from"][0].get<long long>()] = nlohmann::json::parse(slide["card"].get<std::string>());
    }
    // The chart, the picture and the fourth bullet have no card: those slides keep their pages.
    ASSERT_EQ(byFrom.size(), 3u) << cards.dump();
    EXPECT_EQ(byFrom[1], nlohmann::json::parse(R"({"type":"rows","title":"Plan for Q3","rows":[
        {"text":"Hire two engineers"},{"text":"Ship the beta"},{"text":"Open Berlin"}]})"));
    // The table's header and divider rows give no numbers; the row "North | 4.2M" puts its first
    // cell in the label and its second in the value.
    EXPECT_EQ(byFrom[2], nlohmann::json::parse(R"({"type":"numbers","title":"Revenue by region","numbers":[
        {"value":"4.2M","label":"North"},{"value":"3.1M","label":"South"}]})"));
    EXPECT_EQ(byFrom[5], nlohmann::json::parse(R"({"type":"statement","title":"Thanks","line":"Questions welcome"})"));
}

TEST(ScriptedModelServer, TheOracleReadsHostileTextsWithoutFailing) {
    // In order: a slide number too long for any integer type, a source list of commas only, a list
    // that is never closed, a slide list that is one endless number, and a megabyte of empty
    // lines.
    const std::vector<std::string> texts = {
        "## Slide " + std::string(100000, '9') + "\n- x",
        "Your cards, in order:\n1. card 1, from [" + std::string(100000, ',') + "]",
        "Your cards, in order:\n1. card 1, from [1",
        "The file has 1 slides.\n\nThe slides:\n" + std::string(1 << 20, '7'),
        std::string(1 << 20, '\n'),
    };
    // Each text goes to each stage, also where its headings belong to another one, giving fifteen
    // combinations.
    for (const auto& agent : {"deck_read", "deck_outline", "deck_build"}) {
        for (const auto& text : texts) {
            // The cut keeps a failure message from printing a megabyte of input.
            SCOPED_TRACE(std::string(agent) + " " + text.substr(0, 40));
            const auto answer =
                ScriptedModelServer::oracleAnswer(nlohmann::json::parse(stageBody(agent, false, text)));
            // Unreadable input must still give a well-formed answer: status 200 with an object in
            // the text, never an exception.
            EXPECT_EQ(answer.status, 200);
            EXPECT_TRUE(nlohmann::json::parse(answerTextOf(answer)).is_object());
        }
    }
}


// The call items of an answer's output.
nlohmann::json outputOf(const ScriptedAnswer& answer) {
    return nlohmann::json::parse(answer.body)["output"];
}

// Plays a whole tool-calling turn by hand. ruleAnswer is static and gets nothing but the body, so
// the next step has to follow from the calls and outputs already in the conversation: none yet
// gives import_deck, an imported deck gives build_deck, and a built one gives the closing text.
TEST(ScriptedModelServer, TheRulesImportAPresentationSentForADeckBuildItInStagesThenReply) {
    nlohmann::json input = nlohmann::json::array(
        {{{"role", "developer"}, {"content", "The workspace."}},
         {{"role", "user"},
          {"content", {{{"type", "input_text"}, {"text", "Make a deck from this presentation."}},
                       {{"type", "input_text"}, {"text", "File quarterly_review.pptx:\n```\n# quarterly_review.pptx\n```"}}}}}});
    // Captures the input by reference, so each call sends the conversation as it has grown so far.
    auto body = [&] { return nlohmann::json{{"agent", "chat"}, {"input", input}, {"direct", true}}; };
    const nlohmann::json first = outputOf(ScriptedModelServer::ruleAnswer(body()));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["name"], "import_deck");
    const auto imported = nlohmann::json::parse(first[0]["arguments"].get<std::string>());
    // The file name comes from the "File ...:" heading of the message. Without its extension it
    // becomes the id with a hyphen for the underscore, and the name with a space and a capital.
    EXPECT_EQ(imported["file"], "quarterly_review.pptx");
    EXPECT_EQ(imported["id"], "quarterly-review");
    EXPECT_EQ(imported["name"], "Quarterly review");

    input.push_back(first[0]);
    // The output carries the call_id of the call it answers, which is how a result is tied to its
    // call.
    input.push_back({{"type", "function_call_output"}, {"call_id", first[0]["call_id"]}, {"output", "Made the deck quarterly-review"}});
    const nlohmann::json second = outputOf(ScriptedModelServer::ruleAnswer(body()));
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0]["name"], "build_deck");
    const auto build = nlohmann::json::parse(second[0]["arguments"].get<std::string>());
    EXPECT_EQ(build["id"], "quarterly-review");
    EXPECT_FALSE(build.contains("slides")) << "the staged build, whose stages the oracle answers";
    // The message names no length, yet the build call has to carry one of at least a minute.
    EXPECT_GE(build["minutes"], 1);

    input.push_back(second[0]);
    input.push_back({{"type", "function_call_output"}, {"call_id", second[0]["call_id"]}, {"output", "Built 1 card."}});
    EXPECT_EQ(answerTextOf(ScriptedModelServer::ruleAnswer(body())), "Built the deck quarterly-review.");

    // A failed step ends the turn with the failure's first line.
    input.back()["output"] = "Error: build_deck needs how long they talk\nmore";
    EXPECT_EQ(answerTextOf(ScriptedModelServer::ruleAnswer(body())),
              "That did not work: Error: build_deck needs how long they talk");
    // The deck stages keep the oracle's answers.
    const auto read = ScriptedModelServer::ruleAnswer(nlohmann::json::parse(stageBody("deck_read", false, "## Slide 1\n- Hi")));
    EXPECT_EQ(nlohmann::json::parse(answerTextOf(read))["slides"][0]["says"], "Hi");
}

TEST(ScriptedModelServer, TheRulesReadHostileBodiesWithoutFailing) {
    // Bodies of wrong shape or type at each level: no object, an agent that is a number, missing
    // or mistyped input and content, empty text, words with nothing after them, and a call output
    // without its call.
    const std::vector<std::string> bodies = {
        "null", "[]", R"({"agent": 3})", R"({"agent": "chat"})", R"({"agent": "chat", "input": {}})",
        R"({"agent": "chat", "input": [{"role": "user", "content": 7}]})",
        R"({"agent": "chat", "input": [{"role": "user", "content": [{"type": "input_text", "text": ""}]}]})",
        R"({"agent": "chat", "input": [{"role": "user", "content": "in the"}]})",
        R"({"agent": "chat", "input": [{"role": "user", "content": "x"}, {"type": "function_call_output", "call_id": "rule-card-0"}]})",
        R"({"agent": "chat", "input": [{"role": "user", "content": "agenda:,,, and ,"}]})",
        R"({"agent": "chat", "input": [{"role": "user", "content": [{"type": "input_text", "text": "File .pptx:\n"}]}]})",
    };
    for (const std::string& text : bodies) {
        SCOPED_TRACE(text);
        const ScriptedAnswer answer = ScriptedModelServer::ruleAnswer(nlohmann::json::parse(text));
        EXPECT_TRUE(answer.status == 200 || answer.status == 400) << answer.status;
        // A 200 must carry JSON, while a 400 may be plain text. The false argument makes a failed
        // parse return a discarded value instead of throwing.
        EXPECT_FALSE(nlohmann::json::parse(answer.body, nullptr, false).is_discarded() && answer.status == 200);
    }
    const std::string huge(1 << 20, 'a');
    const nlohmann::json body = {{"agent", "chat"}, {"input", {{{"role", "user"}, {"content", huge + " on the left"}}}}};
    const auto call = outputOf(ScriptedModelServer::ruleAnswer(body));
    ASSERT_EQ(call.size(), 1u);
    // The phrase "on the left" stands behind a megabyte of letters, and the call must still come
    // with x at 64.
    EXPECT_EQ(nlohmann::json::parse(call[0]["arguments"].get<std::string>())["x"], 64);
}

}  // namespace
}  // namespace dorediz::tools
