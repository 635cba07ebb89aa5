/*
 * Checks the request side of the Anthropic transport: conversion of chat items into Messages API
 * turns, reading of data URLs and picture types, and the final request body. Inputs are JSON
 * literals, and results are mostly compared as whole JSON text with sorted keys, so an added, lost
 * or renamed member fails a case. Nothing is sent; the transport's functions are called directly.
 * The conversion cases come first because their output is what the body later carries as its
 * messages.
 */
#include <gtest/gtest.h>

#include "DoredizAgent/Transport/AnthropicTransport.h"
#include "DoredizAgent/tests/TransportTesting.h"

namespace dorediz::agent {
namespace {

using namespace testing;

// The literal must be a JSON array, since the result of array() is dereferenced without a check.
std::vector<JSONValue> items(const char* json) {
    return *JSONValue::parse(json).array();
}

std::string converted(const char* json, bool contextAsSystem = false) {
    return golden(
        JSONValue(JSONValue::Array(AnthropicTransport::messages(items(json), contextAsSystem))));
}

// Neighbouring items that map to the same role share one message, and assistant items before the
// first user turn are dropped, so a list of assistant items alone gives an empty array. Tool
// results are moved ahead of other blocks in their user turn because the Messages API requires it:
// the "Cue list changed" context arrives before both outputs but ends up after them. An
// anthropic_turn puts its raw blocks back, including the thinking signature, and items flagged
// anthropic_echo are skipped, as they would repeat those blocks.
TEST(AnthropicMessages, Conversion) {
    struct Case {
        const char* name;
        // Decides where developer and system items go. When false they become <app_context> text
        // inside a user turn. When true, neighbouring ones are joined by a blank line ("d" and "s"
        // give "d\n\ns") into a system message after the user turn; with no turn before them they
        // fall back to the wrapped form.
        bool contextAsSystem;
        // Arguments arrive as a JSON string and leave as a parsed value: "[1,2]" stays an array,
        // while "{nope", a number or a missing member becomes {}. A call_id of 7 passes through as
        // a number, and a missing one becomes an empty string.
        const char* input;
        // Note is_error: the output "Error: no cue" gets it and "error: lower case" does not, so
        // the check is case-sensitive. Tools that report failure must keep that spelling for the
        // model to see it flagged.
        const char* expected;
    } cases[] = {
        {"consecutive user items merge", false,
         R"([{"role":"user","content":"a"},{"type":"message","role":"user","content":[{"type":"input_text","text":"b"}]}])",
         R"([{"content":[{"text":"a","type":"text"},{"text":"b","type":"text"}],"role":"user"}])"},
        {"leading assistant dropped", false,
         R"([{"role":"assistant","content":"hi"},{"role":"user","content":"q"}])",
         R"([{"content":[{"text":"q","type":"text"}],"role":"user"}])"},
        {"only assistant", false,
         R"([{"role":"assistant","content":"a"},{"role":"assistant","content":"b"}])", "[]"},
        {"not objects and empty content ignored", false,
         R"([1,"x",null,{"role":"user","content":""},{"role":"user"}])", "[]"},
        {"function calls and outputs", false,
         R"([{"role":"user","content":"go"},
             {"role":"assistant","content":[{"type":"output_text","text":"Working"}]},
             {"type":"function_call","call_id":"c1","name":"read_cue","arguments":"{\"id\":\"x\"}"},
             {"type":"function_call","call_id":"c2","name":"list","arguments":"[1,2]"},
             {"type":"function_call_output","call_id":"c1","output":"Error: no cue"},
             {"type":"function_call_output","call_id":"c2","output":"error: lower case"}])",
         R"([{"content":[{"text":"go","type":"text"}],"role":"user"},{"content":[{"text":"Working","type":"text"},{"id":"c1","input":{"id":"x"},"name":"read_cue","type":"tool_use"},{"id":"c2","input":[1,2],"name":"list","type":"tool_use"}],"role":"assistant"},{"content":[{"content":"Error: no cue","is_error":true,"tool_use_id":"c1","type":"tool_result"},{"content":"error: lower case","tool_use_id":"c2","type":"tool_result"}],"role":"user"}])"},
        {"bad or missing arguments, odd ids", false,
         R"([{"role":"user","content":"go"},
             {"type":"function_call","call_id":7,"name":"a","arguments":"{nope"},
             {"type":"function_call","arguments":5},
             {"type":"function_call_output","output":{"x":1}}])",
         R"([{"content":[{"text":"go","type":"text"}],"role":"user"},{"content":[{"id":7,"input":{},"name":"a","type":"tool_use"},{"id":"","input":{},"name":"","type":"tool_use"}],"role":"assistant"},{"content":[{"content":"","tool_use_id":"","type":"tool_result"}],"role":"user"}])"},
        {"tool results go first", false,
         R"([{"role":"user","content":"go"},{"type":"function_call","call_id":"c1","name":"a"},
             {"role":"developer","content":"Cue list changed"},
             {"type":"function_call_output","call_id":"c1","output":"ok"},
             {"type":"function_call_output","call_id":"c2","output":"ok2"}])",
         R"([{"content":[{"text":"go","type":"text"}],"role":"user"},{"content":[{"id":"c1","input":{},"name":"a","type":"tool_use"}],"role":"assistant"},{"content":[{"content":"ok","tool_use_id":"c1","type":"tool_result"},{"content":"ok2","tool_use_id":"c2","type":"tool_result"},{"text":"<app_context>\nCue list changed\n</app_context>","type":"text"}],"role":"user"}])"},
        {"context wrapped in place", false,
         R"([{"role":"user","content":"hi"},{"role":"developer","content":[{"type":"input_text","text":"a"},{"type":"input_text","text":"b"}]}])",
         R"([{"content":[{"text":"hi","type":"text"},{"text":"<app_context>\na\nb\n</app_context>","type":"text"}],"role":"user"}])"},
        {"context as system after the user turn", true,
         R"([{"role":"user","content":"u"},{"role":"developer","content":"d"},{"role":"system","content":"s"},{"role":"assistant","content":"a"}])",
         R"([{"content":[{"text":"u","type":"text"}],"role":"user"},{"content":[{"text":"d\n\ns","type":"text"}],"role":"system"},{"content":[{"text":"a","type":"text"}],"role":"assistant"}])"},
        {"context as system with nothing before it", true,
         R"([{"role":"developer","content":"d"}])",
         R"([{"content":[{"text":"<app_context>\nd\n</app_context>","type":"text"}],"role":"user"}])"},
        {"turn restores raw blocks, echoes skipped", false,
         R"([{"role":"user","content":"q"},
             {"type":"anthropic_turn","content":[{"type":"thinking","thinking":"t","signature":"s"},{"type":"text","text":"A"},{"type":"tool_use","id":"c1","name":"n","input":{}}]},
             {"type":"message","role":"assistant","content":[{"type":"output_text","text":"A"}],"anthropic_echo":true},
             {"type":"function_call","call_id":"c1","name":"n","arguments":"{}","anthropic_echo":true},
             {"type":"anthropic_turn","content":[]}])",
         R"([{"content":[{"text":"q","type":"text"}],"role":"user"},{"content":[{"signature":"s","thinking":"t","type":"thinking"},{"text":"A","type":"text"},{"id":"c1","input":{},"name":"n","type":"tool_use"}],"role":"assistant"}])"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(converted(c.input, c.contextAsSystem), c.expected) << c.name;
    }
}

// The picture's bytes decide its media type, so the declared PNG goes out as JPEG. The remote
// picture and the refusal produce no block, leaving three blocks from five parts. A file without a
// name gets a null title rather than losing the member.
TEST(AnthropicMessages, PicturesAndFiles) {
    // JPEG bytes declared as PNG; a remote picture; a file without a name; a refusal part.
    const char* input = R"([{"role":"user","content":[
        {"type":"input_image","image_url":"data:image/png;base64,/9j/4AAQSkZJRgABAQ=="},
        {"type":"input_image","image_url":"https://example.com/a.png"},
        {"type":"input_file","file_data":"data:application/pdf;base64,JVBERi0="},
        {"type":"input_file","filename":"deck.pdf","file_data":"data:;base64,AAAA"},
        {"type":"refusal","refusal":"no"}]}])";
    EXPECT_EQ(
        converted(input),
        R"([{"content":[{"source":{"data":"/9j/4AAQSkZJRgABAQ==","media_type":"image/jpeg","type":"base64"},"type":"image"},{"source":{"data":"JVBERi0=","media_type":"application/pdf","type":"base64"},"title":null,"type":"document"},{"source":{"data":"AAAA","media_type":"application/octet-stream","type":"base64"},"title":"deck.pdf","type":"document"}],"role":"user"}])");
}

// dataURL takes a pointer so that a missing member can be passed as null, and gives an empty
// optional for anything that is not a data URL with a comma.
TEST(AnthropicMessages, DataURLsAndImageTypes) {
    const std::string noComma = "data:image/png;base64";
    const std::string notData = "http://x/,y";
    // The split is at the first comma, so later commas belong to the payload and "hello,world"
    // comes back whole.
    const std::string plain = "data:text/plain,hello,world";
    const std::string bare = "data:,x";
    const std::string parameterOnly = "data:;base64,AAAA";
    EXPECT_FALSE(AnthropicTransport::dataURL(nullptr));
    EXPECT_FALSE(AnthropicTransport::dataURL(&noComma));
    EXPECT_FALSE(AnthropicTransport::dataURL(&notData));
    EXPECT_EQ(AnthropicTransport::dataURL(&plain),
              (std::pair<std::string, std::string>{"text/plain", "hello,world"}));
    // A parameter is never taken for the media type.
    EXPECT_EQ(AnthropicTransport::dataURL(&bare)->first, "application/octet-stream");
    EXPECT_EQ(AnthropicTransport::dataURL(&parameterOnly)->first, "application/octet-stream");

    // The type is read from the start of the data. The GIF row has 18 characters, no more a
    // multiple of four than the rejected 14, yet it is recognised, so the whole string need not
    // decode. The two rows starting "UklGRiQAAAB" share eleven characters but just one is WebP, so
    // that shared start is not enough.
    struct Case {
        const char* data;
        const char* expected;
    } cases[] = {
        {"iVBORw0KGgoAAAANSUhEUgAA", "image/png"},
        {"/9j/4AAQSkZJRg", "declared/type"},  // 14 characters do not decode
        {"/9j/4AAQSkZJRgAB", "image/jpeg"},
        {"R0lGODlhAQABAIAAAP", "image/gif"},
        {"UklGRiQAAABXRUJQVlA4", "image/webp"},
        {"UklGRiQAAABBVkkg", "declared/type"},
        {"AAAAAAAA", "declared/type"},
        {"", "declared/type"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AnthropicTransport::imageType(c.data, "declared/type"), c.expected) << c.data;
    }
}

// The definitions map can stay empty because requestBody is given its definition directly. The
// model name is the one thing the tests vary.
AnthropicTransport transport(std::string model = "claude-sonnet-5-5") {
    return AnthropicTransport("key", std::nullopt, std::move(model), {}, std::nullopt, false);
}

TEST(AnthropicRequestBody, MembersAndTools) {
    // Covers the odd tool shapes. search_context_size is not passed on, strict is copied for true
    // but not for the string "yes", and the bare 3 still yields a tool with an empty name and
    // schema. With no token limit set, the body uses 16000.
    const AgentDefinition chat(
        "Be kind/brief.",
        {JSONValue::parse(R"({"type":"web_search","search_context_size":"high"})"),
         JSONValue::parse(
             R"({"type":"function","name":"read_cue","description":"Reads.","parameters":{"type":"object","properties":{"id":{"type":"string"}}},"strict":true})"),
         JSONValue::parse(R"({"type":"function","name":"loose","strict":"yes"})"), JSONValue(3)},
        std::nullopt, std::nullopt, std::nullopt);
    const std::vector<JSONValue> messages{JSONValue::parse(R"({"role":"user","content":[]})")};
    EXPECT_EQ(
        golden(transport().requestBody(chat, messages, std::string("medium"))),
        R"({"cache_control":{"type":"ephemeral"},"max_tokens":16000,"messages":[{"content":[],"role":"user"}],"model":"claude-sonnet-5-5","output_config":{"effort":"medium"},"system":"Be kind/brief.","thinking":{"type":"adaptive"},"tools":[{"max_uses":5,"name":"web_search","type":"web_search_20260209"},{"description":"Reads.","input_schema":{"properties":{"id":{"type":"string"}},"type":"object"},"name":"read_cue","strict":true},{"description":"","input_schema":{"properties":{},"type":"object"},"name":"loose"},{"description":"","input_schema":{"properties":{},"type":"object"},"name":""}]})");
    // The model name picks the web search tool version: this one gets web_search_20250305, the
    // other model web_search_20260209. A new model name needs the matching choice.
    EXPECT_EQ(
        golden(transport("claude-haiku-5-5").requestBody(chat, {}, std::string(""))),
        R"({"cache_control":{"type":"ephemeral"},"max_tokens":16000,"messages":[],"model":"claude-haiku-5-5","system":"Be kind/brief.","thinking":{"type":"adaptive"},"tools":[{"max_uses":5,"name":"web_search","type":"web_search_20250305"},{"description":"Reads.","input_schema":{"properties":{"id":{"type":"string"}},"type":"object"},"name":"read_cue","strict":true},{"description":"","input_schema":{"properties":{},"type":"object"},"name":"loose"},{"description":"","input_schema":{"properties":{},"type":"object"},"name":""}]})");

    // With an output schema the body carries a json_schema format and no tools member at all, even
    // though this definition lists web search. Its own limit of 32000 replaces the default.
    const AgentDefinition stage("", {JSONValue::parse(R"({"type":"web_search"})")},
                                JSONValue::parse(R"({"type":"object"})"), std::string("high"),
                                32000);
    EXPECT_EQ(
        golden(transport().requestBody(stage, {}, std::string("low"))),
        R"({"cache_control":{"type":"ephemeral"},"max_tokens":32000,"messages":[],"model":"claude-sonnet-5-5","output_config":{"effort":"low","format":{"schema":{"type":"object"},"type":"json_schema"}},"system":"","thinking":{"type":"adaptive"}})");
    // The definition's "high" does not appear here: requestBody uses just the effort it is handed,
    // so falling back to the definition is the caller's job.
    EXPECT_EQ(
        golden(transport().requestBody(stage, {}, std::nullopt)),
        R"({"cache_control":{"type":"ephemeral"},"max_tokens":32000,"messages":[],"model":"claude-sonnet-5-5","output_config":{"format":{"schema":{"type":"object"},"type":"json_schema"}},"system":"","thinking":{"type":"adaptive"}})");
}

}  // namespace
}  // namespace dorediz::agent
