/*
 * Checks the answer side of the Anthropic transport, first by converting content blocks directly,
 * then by running whole requests against a scripted local server. A converted answer starts with
 * an anthropic_turn item holding the raw blocks, followed by readable items flagged as echoes, so
 * that the next request can replay the turn without doubling it. The server tests cover headers,
 * continued pauses, retries, cancelling and the quick definition. Retry tests replace the
 * transport's clock with a manual one, so waits are measured exactly without real delay.
 */
#include <gtest/gtest.h>

#include "DoredizAgent/Transport/AnthropicTransport.h"
#include "DoredizAgent/tests/TransportTesting.h"
#include "platform/system/ManualClock.h"

namespace dorediz::agent {
namespace {

using namespace std::chrono_literals;
using namespace testing;

std::vector<JSONValue> blocks(const char* json) {
    return *JSONValue::parse(json).array();
}

AgentResponse convert(const char* content, const std::string& stop = "end_turn",
                      std::map<std::string, double> usage = {}) {
    return AnthropicTransport::response(blocks(content), stop, usage);
}

// Each item must have a string type, as the lookup is dereferenced unchecked.
std::vector<std::string> itemTypes(const AgentResponse& r) {
    std::vector<std::string> types;
    for (const auto& i : r.items) {
        types.push_back(*i.stringMember("type"));
    }
    return types;
}

// Dropping follows the caller chain: s1 has no result and goes, t1 was called by s1, t1's result
// goes with it, and t2 was called by t1. s2 has its result, so the pair stays.
TEST(AnthropicResponse, UnansweredServerToolUsesAndTheirDependantsAreDropped) {
    const auto r = convert(R"([
        {"type":"server_tool_use","id":"s1","name":"code_execution","input":{}},
        {"type":"tool_use","id":"t1","name":"read","input":{},"caller":{"type":"code","tool_id":"s1"}},
        {"type":"tool_result","tool_use_id":"t1","content":"x"},
        {"type":"tool_use","id":"t2","name":"more","caller":{"tool_id":"t1"}},
        {"type":"server_tool_use","id":"s2","name":"web_search","input":{"query":"agenda tips"}},
        {"type":"web_search_tool_result","tool_use_id":"s2","content":[]},
        {"type":"text","text":"Kept."}])");
    EXPECT_EQ(
        r.items[0].text(),
        R"({"content":[{"id":"s2","input":{"query":"agenda tips"},"name":"web_search","type":"server_tool_use"},{"content":[],"tool_use_id":"s2","type":"web_search_tool_result"},{"text":"Kept.","type":"text"}],"type":"anthropic_turn"})");
    // The order is turn, message, then search call, although the search block came before the
    // text.
    EXPECT_EQ(itemTypes(r),
              (std::vector<std::string>{"anthropic_turn", "message", "web_search_call"}));
    EXPECT_EQ(
        r.items[2].text(),
        R"({"action":{"query":"agenda tips","type":"search"},"anthropic_echo":true,"type":"web_search_call"})");
    // The dropped tool uses must not surface as calls either, or tools would run whose results
    // have no matching block in the replayed turn.
    EXPECT_TRUE(r.functionCalls.empty());
}

// Blocks are joined without a separator, and sources are added once to the joined text, not per
// block. In the second case "  See it. " and "More\n" join, the ends are trimmed, and the repeated
// link gives one source line; the entry 3 is ignored.
TEST(AnthropicResponse, TextsAndSources) {
    struct Case {
        const char* content;
        const char* text;
    } cases[] = {
        {R"([{"type":"text","text":"Hello "},{"type":"text","text":"world"}])", "Hello world"},
        {R"([{"type":"text","text":"  See it. ","citations":[{"url":"https://a.example/x"},{"url":"https://a.example/x"},{"url":""},3]},
             {"type":"text","text":"More\n"}])",
         "See it. More\nSource: https://a.example/x"},
        {R"([{"type":"text","text":"From https://a.example/x","citations":[{"url":"https://a.example/x"}]}])",
         "From https://a.example/x"},
    };
    for (const auto& c : cases) {
        const auto r = convert(c.content);
        EXPECT_EQ(r.text, c.text) << c.content;
        // Must be a fatal check, because the next line indexes the second item.
        ASSERT_EQ(r.items.size(), 2u);
        EXPECT_EQ(r.items[1].text(),
                  JSONValue(JSONValue::Object{
                                {"type", "message"},
                                {"role", "assistant"},
                                {"content", JSONValue::Array{JSONValue::Object{
                                                {"type", "output_text"}, {"text", c.text}}}},
                                {"anthropic_echo", true}})
                      .text());
    }
}

TEST(AnthropicResponse, ToolUsesBecomeCallsInBlockOrder) {
    // A tool use without input becomes the string "{}" in the item and an empty object in the
    // call. With no text there is no message item.
    const auto only = convert(R"([{"type":"tool_use","id":"c1","name":"list"}])");
    EXPECT_EQ(itemTypes(only), (std::vector<std::string>{"anthropic_turn", "function_call"}));
    EXPECT_EQ(
        only.items[1].text(),
        R"({"anthropic_echo":true,"arguments":"{}","call_id":"c1","name":"list","type":"function_call"})");
    ASSERT_EQ(only.functionCalls.size(), 1u);
    EXPECT_EQ(only.functionCalls[0], FunctionCall("c1", "list", JSONValue(JSONValue::Object{})));

    // The thinking block adds no item of its own; it lives on just in the raw turn.
    const auto mixed =
        convert(R"([{"type":"thinking","thinking":"hm"},{"type":"text","text":"On it"},
        {"type":"tool_use","id":"c1","name":"a","input":{"x/y":1}},{"type":"tool_use","id":"c2","name":"b","input":[2]}])");
    EXPECT_EQ(itemTypes(mixed), (std::vector<std::string>{"anthropic_turn", "message",
                                                          "function_call", "function_call"}));
    // Items carry arguments as JSON text, whereas functionCalls holds the parsed value.
    EXPECT_EQ(*mixed.items[2].stringMember("arguments"), R"({"x/y":1})");
    ASSERT_EQ(mixed.functionCalls.size(), 2u);
    EXPECT_EQ(mixed.functionCalls[0].callID, "c1");
    EXPECT_EQ(mixed.functionCalls[1].arguments.text(), "[2]");
}

TEST(AnthropicResponse, StopReasonsAndUsage) {
    // max_tokens is renamed to the word the Responses form uses, so callers can test one name for
    // both paths. Normal endings leave the reason empty.
    struct Case {
        const char* stop;
        std::optional<std::string> reason;
    } cases[] = {{"max_tokens", "max_output_tokens"}, {"refusal", "refusal"},
                 {"pause_turn", "pause_turn"},        {"end_turn", std::nullopt},
                 {"stop_sequence", std::nullopt},     {"", std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(convert("[]", c.stop).incompleteReason, c.reason) << c.stop;
    }
    // The Messages API counts cached tokens apart from input_tokens, so they are added back: 10 +
    // 100 + 20 = 130 input, and with 5 output the total is 135.
    const auto r = convert("[]", "end_turn",
                           {{"input_tokens", 10},
                            {"output_tokens", 5},
                            {"cache_read_input_tokens", 100},
                            {"cache_creation_input_tokens", 20}});
    EXPECT_EQ(
        r.usage->text(),
        R"({"cache_write_tokens":20,"input_tokens":130,"input_tokens_details":{"cached_tokens":100},"output_tokens":5,"total_tokens":135})");
    EXPECT_EQ(
        convert("[]").usage->text(),
        R"({"cache_write_tokens":0,"input_tokens":0,"input_tokens_details":{"cached_tokens":0},"output_tokens":0,"total_tokens":0})");
    // Even an answer without blocks yields its turn item, so items[0] exists.
    EXPECT_EQ(convert("[]").items.size(), 1u);
}

AgentDefinition chatDefinition() {
    return AgentDefinition("Help.", {}, std::nullopt, std::nullopt, 1000);
}

// Points the transport at the local server, which must outlive the runs started from the result.
AnthropicTransport messagesTransport(const ScriptedModelServer& server,
                                     std::optional<std::string> workspace = std::nullopt) {
    AnthropicTransport t("ak-1", std::move(workspace), "claude-sonnet-5-5",
                         {{AgentKind::chat, chatDefinition()}}, std::nullopt, false);
    t.origin = QUrl(QString::fromStdString(server.url()));
    return t;
}

const std::vector<JSONValue> question{JSONValue::parse(R"({"role":"user","content":"Plan?"})")};

// These counts feed the sums checked in the pause test, so changing them changes its expected
// usage.
ScriptedAnswer paused(const std::string& text) {
    return ScriptedAnswer::messages(
        nlohmann::json::array({{{"type", "text"}, {"text", text}}}), "pause_turn",
        {{"input_tokens", 10}, {"output_tokens", 2}, {"cache_read_input_tokens", 1}});
}

TEST(AnthropicTransport, RequestHeadersAndPath) {
    ScriptedModelServer server;
    server.respondWith([](const RecordedRequest&) { return ScriptedAnswer::messagesText("ok"); });
    auto plain = finish(messagesTransport(server, "").run(AgentKind::chat, question));
    ASSERT_TRUE(plain->value) << plain->errorText();
    auto withWorkspace = finish(messagesTransport(server, "ws-9").run(AgentKind::chat, question));
    ASSERT_TRUE(withWorkspace->value) << withWorkspace->errorText();

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/v1/messages");
        EXPECT_EQ(r.header("content-type"), "application/json");
        // Guards against the header being set twice, which a plain value lookup might not reveal.
        EXPECT_EQ(r.headerCount("content-type"), 1u);
        EXPECT_EQ(r.header("x-api-key"), "ak-1");
        EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
        EXPECT_FALSE(r.header("authorization"));
    }
    EXPECT_FALSE(requests[0].header("anthropic-workspace-id"));
    EXPECT_EQ(requests[1].header("anthropic-workspace-id"), "ws-9");
    // The whole body is fixed, including tools as an empty array and no output_config when no
    // effort is given.
    EXPECT_EQ(
        requests[0].body,
        R"({"cache_control":{"type":"ephemeral"},"max_tokens":1000,"messages":[{"content":[{"text":"Plan?","type":"text"}],"role":"user"}],"model":"claude-sonnet-5-5","system":"Help.","thinking":{"type":"adaptive"},"tools":[]})");
}

// A pause makes the transport ask again and merge the parts into one answer. Input is three times
// 10 + 1 cached, plus 1, giving 34; output is three times 2, plus 1, giving 7; the total is 41.
TEST(AnthropicTransport, PausedTurnsContinueAndSumTheirUsage) {
    ScriptedModelServer server(
        {paused("a"), paused("b"), paused("c"),
         ScriptedAnswer::messages(nlohmann::json::array({{{"type", "text"}, {"text", "d"}}}),
                                  "end_turn", {{"input_tokens", 1}, {"output_tokens", 1}})});
    auto out = finish(messagesTransport(server).run(AgentKind::chat, question));
    ASSERT_TRUE(out->value) << out->errorText();
    EXPECT_EQ(out->value->text, "abcd");
    EXPECT_FALSE(out->value->incompleteReason);
    EXPECT_EQ(
        out->value->usage->text(),
        R"({"cache_write_tokens":0,"input_tokens":34,"input_tokens_details":{"cached_tokens":3},"output_tokens":7,"total_tokens":41})");
    // All four parts sit in a single turn item, so a later request replays them as one assistant
    // turn.
    EXPECT_EQ(out->value->items[0].member("content")->array()->size(), 4u);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    const char* previous[] = {"a", "b", "c"};
    // Starts at 1 because the first request holds just the question. Request i has the question
    // plus i partial answers, and its last message must be the answer that came just before.
    for (std::size_t i = 1; i < 4; ++i) {
        const auto& messages = (*requests[i].json)["messages"];
        ASSERT_EQ(messages.size(), 1 + i);
        EXPECT_EQ(messages.back(), nlohmann::json::parse(
                                       R"({"role":"assistant","content":[{"type":"text","text":")" +
                                       std::string(previous[i - 1]) + R"("}]})"));
    }
}

// Five requests are the limit. The fifth pause is not an error: the text so far is returned with
// pause_turn as the reason.
TEST(AnthropicTransport, FivePausesEndIncomplete) {
    ScriptedModelServer server;
    server.respondWith([](const RecordedRequest&) { return paused("p"); });
    auto out = finish(messagesTransport(server).run(AgentKind::chat, question));
    ASSERT_TRUE(out->value) << out->errorText();
    EXPECT_EQ(server.requestCount(), 5u);
    EXPECT_EQ(out->value->incompleteReason, "pause_turn");
    EXPECT_EQ(out->value->text, "ppppp");
}

// Drives a step whose answers are retried: each wait must be exactly the next of `waits`.
void expectRetryWaits(std::vector<ScriptedAnswer> answers, std::vector<int> waits,
                      const std::function<void(const Outcome<AgentResponse>&)>& check) {
    // Declared before the transport because the transport keeps a raw pointer to it and must not
    // outlive it.
    platform::ManualClock clock;
    ScriptedModelServer server(std::move(answers));
    auto transport = messagesTransport(server);
    transport.clock = &clock;
    auto out = launch(transport.run(AgentKind::chat, question));
    for (std::size_t i = 0; i < waits.size(); ++i) {
        // Between attempts the only timer is the retry wait.
        ASSERT_TRUE(waitForTimers(clock, 1)) << "attempt " << i;
        ASSERT_EQ(server.requestCount(), i + 1);
        EXPECT_EQ(clock.nextDeadline() - clock.uptime(), std::chrono::seconds(waits[i]));
        // Stops one millisecond short to prove that no request leaves early; the last millisecond
        // must then release it. For a wait of 4 that is 3999 ms, then 1 ms.
        clock.advance(std::chrono::seconds(waits[i]) - 1ms);
        settle();
        EXPECT_EQ(server.requestCount(), i + 1);
        clock.advance(1ms);
        ASSERT_TRUE(spinUntil([&] { return server.requestCount() == i + 2; }));
    }
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    // No further request may follow the last answer, whether it succeeded or failed.
    EXPECT_EQ(server.requestCount(), waits.size() + 1);
    check(*out);
}

TEST(AnthropicTransport, OverloadedAnswersAreRetriedAfterGrowingWaits) {
    expectRetryWaits(
        {ScriptedAnswer::text("overloaded", 529), ScriptedAnswer::text("overloaded", 529),
         ScriptedAnswer::messagesText("fine")},
        {4, 8}, [](const Outcome<AgentResponse>& out) {
            ASSERT_TRUE(out.value) << out.errorText();
            EXPECT_EQ(out.value->text, "fine");
        });
    // Five attempts with doubling waits of 4, 8, 16 and 32 seconds, one for each retried status.
    // When the last one fails too, its own status and body are reported, not those of the first
    // failure.
    expectRetryWaits({ScriptedAnswer::text("slow", 429), ScriptedAnswer::text("a", 500),
                      ScriptedAnswer::text("b", 502), ScriptedAnswer::text("c", 503),
                      ScriptedAnswer::text("still", 529)},
                     {4, 8, 16, 32}, [](const Outcome<AgentResponse>& out) {
                         EXPECT_EQ(out.errorAs<AgentError>(), AgentError::http(529, "still"));
                     });
}

// 501 and 504 are server errors too but are not retried, so the retry rule is a list of statuses
// and not the whole 5xx range.
TEST(AnthropicTransport, OtherStatusesFailAtOnce) {
    for (int status : {504, 501, 400, 401}) {
        ScriptedModelServer server({ScriptedAnswer::text("nope", status)});
        auto out = finish(messagesTransport(server).run(AgentKind::chat, question));
        EXPECT_EQ(out->errorAs<AgentError>(), AgentError::http(status, "nope")) << status;
        EXPECT_EQ(server.requestCount(), 1u);
    }
    // A 200 whose body is not JSON surfaces as the parser's own error, not as an AgentError, so
    // callers must handle both types.
    ScriptedModelServer server({ScriptedAnswer::text("<html>", 200, "text/html")});
    auto out = finish(messagesTransport(server).run(AgentKind::chat, question));
    EXPECT_TRUE(out->errorAs<JSONParseError>()) << out->errorText();
}

TEST(AnthropicTransport, AStopDuringARetryWaitEndsAtOnce) {
    platform::ManualClock clock;
    ScriptedModelServer server({ScriptedAnswer::text("busy", 529)});
    auto transport = messagesTransport(server);
    transport.clock = &clock;
    platform::CancelSource stop;
    auto out = launch(transport.run(AgentKind::chat, question, stop.token()));
    // Waiting for the timer first makes sure the stop lands inside the retry wait and not during
    // the request.
    ASSERT_TRUE(waitForTimers(clock, 1));
    const auto stoppedAt = std::chrono::steady_clock::now();
    stop.cancel();
    // The manual clock is never advanced, so the run can end here just through the stop. The 100
    // ms limit below is in real time.
    ASSERT_TRUE(spinUntil([&] { return out->done; }, 1s));
    EXPECT_TRUE(out->errorAs<platform::CancelledError>()) << out->errorText();
    EXPECT_LT(out->endedAt - stoppedAt, 100ms);
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST(AnthropicTransport, QuickUsesItsOwnDefinitionOnACopy) {
    ScriptedModelServer server;
    server.respondWith([](const RecordedRequest&) { return ScriptedAnswer::messagesText("ok"); });
    auto transport = messagesTransport(server);
    transport.quick = AgentDefinition(
        "Quick edits only.", {JSONValue::parse(R"({"type":"function","name":"edit_cue"})")},
        std::nullopt, std::string("low"), std::nullopt);
    // No effort is passed, so the "low" checked below comes from the quick definition itself.
    auto quick = finish(transport.runQuick(question, std::nullopt));
    ASSERT_TRUE(quick->value) << quick->errorText();
    const nlohmann::json body = *server.requests().at(0).json;
    EXPECT_EQ(body["system"], "Quick edits only.");
    EXPECT_EQ(body["tools"][0]["name"], "edit_cue");
    EXPECT_EQ(body["output_config"]["effort"], "low");
    EXPECT_EQ(body["max_tokens"], 16000);
    // The stored chat definition must be unchanged; otherwise a quick edit would alter later chat
    // runs on the same transport.
    EXPECT_EQ(transport.definitions.at(AgentKind::chat), chatDefinition());

    // A kind without a definition fails before anything is sent, so the request count stays at the
    // one made by the quick run.
    auto missing = finish(transport.run(AgentKind::deckBuild, question));
    EXPECT_EQ(missing->errorAs<AgentError>(), AgentError::definitionMissing("deck_build"));
    EXPECT_EQ(server.requestCount(), 1u);
}

}  // namespace
}  // namespace dorediz::agent
