/*
 * Checks the gate that decides, before a model is asked, whether anything has changed enough to
 * bother. First comes the reading of a decision from JSON, then the two gates that obtain one: one
 * sends all states in a single request to a backend, the other asks a classifier once per state
 * and applies a threshold itself. Both run against a scripted local server that records what it
 * was sent. The time limit tests put a manual clock into the gate, so three seconds pass without
 * waiting.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "DoredizAgent/Protocol/AgentDefinition.h"
#include "DoredizAgent/Transport/BackendGate.h"
#include "DoredizAgent/Transport/DirectZanGate.h"
#include "DoredizAgent/tests/TransportTesting.h"
#include "platform/system/ManualClock.h"

namespace dorediz::agent {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using platform::CancelToken;
using platform::Task;

// The single probability is the largest in the map, or 0 for an empty map. A skip counts only when
// it is the JSON value true: "yes" and 1 both read as false, so an odd answer leads to a tick
// rather than to a missed one.
TEST(GateDecision, Reading) {
    struct Case {
        const char* json;
        std::map<std::string, double> probabilities;
        bool skip;
        double probability;
    } cases[] = {
        {R"({"probabilities": {"agenda": 0.2, "todo": 0.7}})",
         {{"agenda", 0.2}, {"todo", 0.7}},
         false,
         0.7},
        {R"({"probabilities": {}, "skip": true})", {}, true, 0},
        {R"({"probabilities": {"a": 0.9}, "skip": "yes"})", {{"a", 0.9}}, false, 0.9},
        {R"({"probabilities": {"a": 0.1}, "skip": 1})", {{"a", 0.1}}, false, 0.1},
    };
    for (const auto& c : cases) {
        const auto d = GateDecision::parse(JSONValue::parse(c.json));
        EXPECT_EQ(d, GateDecision(c.probabilities, c.skip)) << c.json;
        EXPECT_DOUBLE_EQ(d.probability(), c.probability) << c.json;
    }
    // A lone negative value comes back unchanged, so the search for the largest must not start
    // from 0.
    EXPECT_DOUBLE_EQ(GateDecision({{"a", -0.5}}, false).probability(), -0.5);

    // An object without a map of probabilities, a list in its place and a top-level array share
    // one message. A bad entry is named by its key.
    struct Failure {
        const char* json;
        const char* detail;
    } failures[] = {
        {R"({"skip": true})", "gate: no probabilities"},
        {R"({"probabilities": [0.5]})", "gate: no probabilities"},
        {R"([1])", "gate: no probabilities"},
        {R"({"probabilities": {"agenda": "high"}})", "gate: agenda is not a number"},
    };
    for (const auto& f : failures) {
        try {
            GateDecision::parse(JSONValue::parse(f.json));
            // Reached only when parse returns normally, so a missing exception does not pass
            // unnoticed.
            ADD_FAILURE() << f.json;
        } catch (const AgentError& e) {
            EXPECT_EQ(e, AgentError::malformed(f.detail)) << f.json;
        }
    }
}

// The captured text lives in the closure and not in the coroutine's frame, so the provider has to
// outlive a task it has handed out.
BackendTransport::TokenProvider token(std::string value) {
    return [value](CancelToken) -> Task<std::string> { co_return value; };
}

// The states go out in the caller's order, "b" before "a", while the answer is a map looked up by
// id, where order has no meaning. The body is compared as exact text, which also shows that the
// slash is not escaped.
TEST(BackendGate, AsksOnceWithTheStatesInOrder) {
    ScriptedModelServer server(
        {ScriptedAnswer::json(R"({"probabilities": {"b": 0.25, "a": 0.5}, "skip": false})")});
    BackendGate gate(QUrl(QString::fromStdString(server.url("/v1/gate"))), token("gate-token"));
    auto out = finish(gate.check({{"b", "Agenda: 2 of 4 done/next"}, {"a", "Checklist"}}));
    ASSERT_TRUE(out->value) << out->errorText();
    EXPECT_EQ(*out->value, GateDecision({{"a", 0.5}, {"b", 0.25}}, false));
    const auto r = server.requests().at(0);
    EXPECT_EQ(r.path, "/v1/gate");
    EXPECT_EQ(r.header("Authorization"), "Bearer gate-token");
    EXPECT_EQ(
        r.body,
        R"({"states":[{"id":"b","state":"Agenda: 2 of 4 done/next"},{"id":"a","state":"Checklist"}]})");
}

// The answer is due two seconds after the limit, so the limit has to be what ends the check. The
// clock is put in before check() is called, and the task is launched instead of awaited because
// somebody must still move the clock.
TEST(BackendGate, FailsAtThreeSecondsAgainstAFiveSecondServer) {
    platform::ManualClock clock;
    ScriptedModelServer server({ScriptedAnswer::json(R"({"probabilities": {}})").after(5s)});
    BackendGate gate(QUrl(QString::fromStdString(server.url("/gate"))), token("t"));
    gate.clock = &clock;
    auto out = launch(gate.check({{"a", "x"}}));
    expectTimeoutAt(clock, server, out, 3s);
}

// A classifier that answers each state's text from a table; "hold" never answers.
void classify(ScriptedModelServer& server, std::map<std::string, std::string> answers) {
    server.respondWith([answers](const RecordedRequest& r) {
        // A body that is not JSON, or has no state, counts as an empty text.
        const std::string state = r.json ? r.json->value("state", "") : "";
        if (state == "hold") {
            return ScriptedAnswer::held();
        }
        // at() throws for a text missing from the table, so a test must list each state it sends
        // except "hold".
        return ScriptedAnswer::json(answers.at(state));
    });
}

// to_string writes six decimals: 0.39 goes out as 0.390000 and reads back as the same double. A
// value with more digits would be rounded and fail the comparison.
std::string noul(double p) {
    return R"({"answers": {"change": {"noul": )" + std::to_string(p) + "}}}";
}

// The gate is built as usual and then pointed at the test server, so the server must be up first
// to supply its address.
DirectZanGate zanGate(const ScriptedModelServer& server, double threshold = 0.4) {
    DirectZanGate gate("zan-key", "Did it change?", threshold);
    gate.endpoint = QUrl(QString::fromStdString(server.url("/v1/tandrelay")));
    return gate;
}

TEST(DirectZanGate, OneRequestPerStateAndTheThreshold) {
    struct Case {
        double first, second;
        bool skip;
    } cases[] = {{0.1, 0.39, true}, {0.1, 0.4, false}, {0.9, 0.0, false}};
    for (const auto& c : cases) {
        ScriptedModelServer server;
        classify(server, {{"one", noul(c.first)}, {"two", noul(c.second)}});
        auto out = finish(zanGate(server).check({{"a", "one"}, {"b", "two"}}));
        ASSERT_TRUE(out->value) << out->errorText();
        EXPECT_EQ(out->value->skip, c.skip) << c.first << " " << c.second;
        EXPECT_DOUBLE_EQ(out->value->probabilities.at("a"), c.first);
        EXPECT_DOUBLE_EQ(out->value->probabilities.at("b"), c.second);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        // The loop checks just what the two requests share, so it does not matter which of them
        // came in first.
        for (const auto& r : requests) {
            EXPECT_EQ(r.path, "/v1/tandrelay");
            EXPECT_EQ(r.header("Authorization"), "Bearer zan-key");
        }
    }
}

TEST(DirectZanGate, BodyForOneCue) {
    EXPECT_EQ(
        golden(DirectZanGate::body("Agenda/now", "Changed?")),
        R"({"model":"zan-1.13.0","questions":{"change":{"instructions":"Changed?","type":"noul"}},"state":"Agenda/now"})");
}

// With no cue to ask about there is nothing to tick for, so the answer is a skip without any
// traffic, even at a threshold as low as 0.01.
TEST(DirectZanGate, NoStatesSendsNothingAndSkips) {
    ScriptedModelServer server;
    auto out = finish(zanGate(server, 0.01).check({}));
    ASSERT_TRUE(out->value) << out->errorText();
    EXPECT_EQ(*out->value, GateDecision({}, true));
    EXPECT_EQ(server.requestCount(), 0u);
}

// The key is looked at before a request goes out: the error comes from the gate itself and the
// server sees nothing.
TEST(DirectZanGate, AnEmptyKeySendsNothing) {
    ScriptedModelServer server;
    auto gate = zanGate(server);
    gate.apiKey.clear();
    auto out = finish(gate.check({{"a", "one"}}));
    EXPECT_EQ(out->errorAs<AgentError>(), AgentError::noAPIKey());
    EXPECT_EQ(server.requestCount(), 0u);
}

// The second answer lacks the expected field. Although the first, at 0.8, is already above the
// threshold, the check fails as a whole instead of deciding on half of the answers.
TEST(DirectZanGate, OneAnswerWithoutANumberFailsTheWholeCheck) {
    ScriptedModelServer server;
    classify(server, {{"one", noul(0.8)}, {"two", R"({"answers": {"change": {"null": 0.5}}})"}});
    auto out = finish(zanGate(server).check({{"a", "one"}, {"b", "two"}}));
    EXPECT_EQ(out->errorAs<AgentError>(), AgentError::malformed("gate: no answer"));
}

TEST(DirectZanGate, TheFirstErrorCancelsTheOthers) {
    ScriptedModelServer server;
    // The bad answer comes once all three requests are in, so two are in flight when it does.
    server.respondWith([&server](const RecordedRequest& r) {
        if (r.json && r.json->value("state", "") == "hold") {
            return ScriptedAnswer::held();
        }
        server.waitForRequests(3, 5s);
        return ScriptedAnswer::json("[]");
    });
    // Real time is measured here, since no manual clock is put in.
    const auto start = std::chrono::steady_clock::now();
    auto out = launch(zanGate(server).check({{"a", "hold"}, {"b", "bad"}, {"c", "hold"}}));
    // The held requests never answer: only cancelling them ends the check.
    ASSERT_TRUE(spinUntil([&] { return out->done; }, 2s));
    EXPECT_EQ(out->errorAs<AgentError>(), AgentError::malformed("gate: no answer"));
    // One second is well under the gate's limit of three, so a check that had merely run out of
    // time would not pass.
    EXPECT_LT(out->endedAt - start, 1s);
    EXPECT_EQ(server.requestCount(), 3u);
}

// An answer that is already in does not rescue the check: the held request still runs into its
// limit and the whole check ends with the timeout.
TEST(DirectZanGate, EachRequestHasThreeSecondsOfVirtualTime) {
    platform::ManualClock clock;
    ScriptedModelServer server;
    classify(server, {{"fast", noul(0.9)}});
    auto gate = zanGate(server);
    gate.clock = &clock;
    auto out = launch(gate.check({{"a", "fast"}, {"b", "hold"}}));
    expectTimeoutAt(clock, server, out, 3s, 2);
}

// White space around the question is cut off, and a file with nothing else counts as a missing
// definition. A folder that does not exist gives a different error, from the file system. The
// streams are temporaries, so the text is written and closed before loadQuestion opens the file.
TEST(DirectZanGate, LoadingTheQuestion) {
    const auto folder = std::filesystem::path(::testing::TempDir()) / "gate-question";
    std::filesystem::create_directories(folder / "prompts");
    { std::ofstream(folder / "prompts" / "gate.md") << "\n\n   \n\t\n"; }
    try {
        DirectZanGate::loadQuestion(folder);
        ADD_FAILURE() << "a blank question loaded";
    } catch (const AgentError& e) {
        EXPECT_EQ(e, AgentError::definitionMissing("prompts/gate.md"));
    }
    { std::ofstream(folder / "prompts" / "gate.md") << "\n  Did the cue change?\n\n"; }
    EXPECT_EQ(DirectZanGate::loadQuestion(folder), "Did the cue change?");
    EXPECT_THROW(DirectZanGate::loadQuestion(folder / "absent"), std::filesystem::filesystem_error);
    // The shipped question reads.
    EXPECT_FALSE(DirectZanGate::loadQuestion(AgentDefinition::defaultFolder()).empty());
}

}  // namespace
}  // namespace dorediz::agent
