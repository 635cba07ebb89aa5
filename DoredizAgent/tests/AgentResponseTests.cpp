/*
 * Checks how a model answer in Responses form turns into text, function calls, usage and an
 * incomplete reason, and how agent errors word themselves. Most cases push raw JSON through one
 * parse helper, while error cases use a second helper that hands back the thrown error for
 * comparison. The text cleaner is also tested directly with a table, then once through parsing, so
 * a break in either the rules or the wiring shows up. No network or shared state is involved.
 */
#include "DoredizAgent/Protocol/AgentResponse.h"

#include <gtest/gtest.h>

#include "DoredizAgent/Protocol/AgentError.h"

namespace dorediz::agent {
namespace {

AgentResponse read(const char* json) {
    return AgentResponse::parse(JSONValue::parse(json));
}

// Returns a copy of the thrown error so it outlives the catch block. When nothing is thrown,
// ADD_FAILURE marks the test failed but lets it continue, so some value must still be returned.
// Other exception types pass through to gtest.
AgentError failure(const char* json) {
    try {
        read(json);
    } catch (const AgentError& e) {
        return e;
    }
    ADD_FAILURE() << "no error for " << json;
    return AgentError::notSignedIn();
}

TEST(AgentResponseParse, EmptyOutput) {
    const auto r = read(R"({"output": []})");
    EXPECT_TRUE(r.items.empty());
    EXPECT_EQ(r.text, "");
    EXPECT_TRUE(r.functionCalls.empty());
    EXPECT_FALSE(r.usage.has_value());
    EXPECT_FALSE(r.incompleteReason.has_value());
}

// An error member wins over the output check: the "boom" case has no output array, yet it reports
// the API failure. A message string is used bare; other error values are printed as compact JSON,
// which is why "boom" keeps its quotes.
TEST(AgentResponseParse, Failures) {
    struct Case {
        const char* json;
        const char* description;
    } cases[] = {
        {R"({"error": {"message": "Rate limited"}, "output": []})",
         "The model API failed: Rate limited"},
        {R"({"error": "boom"})", "The model API failed: \"boom\""},
        {R"({"error": {"code": 5, "path": "a/b"}})",
         "The model API failed: {\"code\":5,\"path\":\"a/b\"}"},
        {R"({"items": []})", "Could not read the model's answer: no output array"},
        {R"({"output": {}})", "Could not read the model's answer: no output array"},
        {R"([1])", "Could not read the model's answer: no output array"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure(c.json).description(), c.description) << c.json;
    }
    EXPECT_EQ(failure(R"({"items": []})"), AgentError::malformed("no output array"));
}

// Null counts as no error, so an answer carrying both members still parses.
TEST(AgentResponseParse, NullErrorIsIgnored) {
    EXPECT_NO_THROW(read(R"({"error": null, "output": []})"));
}

TEST(AgentResponseParse, TextsCallsAndUnreadItems) {
    const auto r = read(R"({"output": [
        {"type": "reasoning", "summary": []},
        {"type": "message", "role": "assistant", "content": [
            {"type": "output_text", "text": "one"}, {"type": "refusal", "text": "no"}]},
        {"type": "function_call", "name": "read_cue", "call_id": "c1", "arguments": "{\"id\": \"x\"}"},
        {"type": "function_call", "name": "list", "call_id": "c2"},
        {"type": "function_call", "name": "bad", "call_id": "c3", "arguments": "{oops"},
        {"type": "function_call", "name": "arr", "call_id": "c4", "arguments": "[1]"},
        {"type": "function_call", "call_id": "c5"},
        {"type": "function_call", "name": "n", "call_id": 6},
        {"type": "message", "content": [{"type": "output_text", "text": "two"}]},
        {"type": "message", "content": "not a list"},
        {"no": "type"}, 7],
        "usage": {"input_tokens": 10}})");
    // Entries the parser cannot use, such as the bare 7, still count as items; they just add no
    // text or call.
    EXPECT_EQ(r.items.size(), 12u);
    // Texts from separate messages are joined by a newline, and the refusal part is left out
    // although it has a text member.
    EXPECT_EQ(r.text, "one\ntwo");
    using O = JSONValue::Object;
    // Missing arguments (c2) and unparsable ones (c3) become an empty object, so the call
    // survives. Valid JSON that is not an object (c4) is kept as it is. The entry without a name
    // and the one whose call_id is a number yield no call.
    const std::vector<FunctionCall> calls{
        {"c1", "read_cue", O{{"id", "x"}}},
        {"c2", "list", O{}},
        {"c3", "bad", O{}},
        {"c4", "arr", JSONValue::Array{1}},
    };
    EXPECT_EQ(r.functionCalls, calls);
    EXPECT_EQ(r.usage, JSONValue(O{{"input_tokens", 10}}));
}

TEST(AgentResponseParse, IncompleteReason) {
    // The detailed reason is preferred; without it the status word itself becomes the reason.
    EXPECT_EQ(read(R"({"output": [], "status": "incomplete",
                       "incomplete_details": {"reason": "max_output_tokens"}})")
                  .incompleteReason,
              "max_output_tokens");
    EXPECT_EQ(read(R"({"output": [], "status": "incomplete"})").incompleteReason, "incomplete");
    EXPECT_EQ(read(R"({"output": [], "status": "completed"})").incompleteReason, std::nullopt);
    // A null usage gives a filled optional holding JSON null, unlike an absent usage, which leaves
    // the optional empty.
    EXPECT_EQ(read(R"({"output": [], "usage": null})").usage, JSONValue(nullptr));
}

// A closed marker goes together with the space before it, while an unclosed one loses just its
// private character. Spaces are trimmed at the ends when a source line is added: " Text \n"
// becomes "Text" plus the source, but "  keep  " stays whole.
TEST(AgentResponseClean, Table) {
    using O = JSONValue::Object;
    const JSONValue link{O{{"type", "url_citation"}, {"url", "https://a.example/x"}}};
    const JSONValue other{O{{"type", "file_citation"}, {"url", "https://b.example"}}};
    const JSONValue empty{O{{"type", "url_citation"}, {"url", ""}}};
    // Some literals below are split because a hex escape swallows all hex digits after it; joined
    // up, the "c" of "cite" would become part of the escape.
    struct Case {
        const char* name;
        std::string in;
        std::vector<JSONValue> annotations;
        std::string out;
    } cases[] = {
        {"marker with space",
         "See this \xEE\x88\x80"
         "cite\xE2\x80\xA2"
         "1\xEE\x88\x81 now",
         {},
         "See this now"},
        {"marker without space",
         "A\xEE\x88\x80x\xEE\x88\x81"
         "B",
         {},
         "AB"},
        {"two markers", "a \xEE\x88\x80x\xEE\x88\x81 \xEE\x88\x80y\xEE\x88\x81.", {}, "a."},
        {"lone private character", "x\xEE\x88\x82y", {}, "xy"},
        {"unclosed marker", "x \xEE\x88\x80y", {}, "x y"},
        {"private character with mark",
         "a\xEE\x8B\xBF\xCC\x81"
         "b",
         {},
         "ab"},
        {"trailing spaces", "Hi  \nthere", {}, "Hi\nthere"},
        {"spaces at the end stay", "Hi  ", {}, "Hi  "},
        {"no qualifying annotation", "  keep  ", {other, empty}, "  keep  "},
        {"one source for a repeated link",
         " Text \n",
         {link, link},
         "Text\nSource: https://a.example/x"},
        {"link already in the text", "at https://a.example/x", {link}, "at https://a.example/x"},
        {"two links",
         "T",
         {link, JSONValue(O{{"type", "url_citation"}, {"url", "https://c.example"}})},
         "T\nSource: https://a.example/x\nSource: https://c.example"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AgentResponse::cleanOutputText(c.in, c.annotations), c.out) << c.name;
    }
}

TEST(AgentResponseParse, AnnotationsCleanEachPart) {
    const auto r = read(R"({"output": [{"type": "message", "content": [{"type": "output_text",
        "text": "Hello ", "annotations": [{"type": "url_citation", "url": "https://x.example"}]}]}]})");
    EXPECT_EQ(r.text, "Hello\nSource: https://x.example");
}

TEST(FunctionCallOutput, ExactlyThreeMembers) {
    // Comparing the full text means an extra member, such as the call's name, would fail the test.
    const FunctionCall call("c1", "write_cue", JSONValue::Object{});
    EXPECT_EQ(call.output("done").text(),
              R"({"call_id":"c1","output":"done","type":"function_call_output"})");
}

TEST(AgentErrorText, Descriptions) {
    // The body is longer than the 300 characters a description shows, so the cut is visible, while
    // detail() must still return all 400.
    const std::string body(400, 'b');
    struct Case {
        AgentError error;
        std::string text;
    } cases[] = {
        {AgentError::definitionMissing("prompts/chat.md"),
         "The agent definition is missing prompts/chat.md."},
        {AgentError::http(502, body), "The agent endpoint answered 502: " + std::string(300, 'b')},
        {AgentError::http(404, "nope"), "The agent endpoint answered 404: nope"},
        {AgentError::api("x"), "The model API failed: x"},
        {AgentError::malformed("not JSON"), "Could not read the model's answer: not JSON"},
        {AgentError::notSignedIn(), "Sign in to talk to the agent."},
        {AgentError::noAPIKey(),
         "No API key for the direct path. Set dev.openaiKey or switch to the backend."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.description(), c.text);
        EXPECT_STREQ(c.error.what(), c.text.c_str());
    }
    EXPECT_EQ(AgentError::http(502, body).detail(), body);
    EXPECT_NE(AgentError::http(502, "a"), AgentError::http(503, "a"));
    EXPECT_NE(AgentError::api("a"), AgentError::malformed("a"));
    // Characters, not bytes: a multi-byte body is never cut inside a letter.
    const std::string accents = [] {
        std::string s;
        // One letter over the limit at two bytes each: 301 letters are 602 bytes, and the 300 kept
        // make the 600 expected below. Cutting by bytes would keep just 300.
        for (int i = 0; i < 301; ++i) {
            s += "\xC3\xA9";
        }
        return s;
    }();
    EXPECT_EQ(AgentError::http(500, accents).description().size(),
              std::string("The agent endpoint answered 500: ").size() + 600);
}

}  // namespace
}  // namespace dorediz::agent
