#include "DoredizAgent/Transport/DirectOpenAITransport.h"

#include <gtest/gtest.h>

#include "DoredizAgent/Transport/DirectKeys.h"
#include "DoredizAgent/tests/TransportTesting.h"

namespace dorediz::agent {
namespace {

using namespace testing;

AgentDefinition plain(std::optional<std::string> effort, std::optional<std::int64_t> maxTokens) {
    return AgentDefinition("Be brief.",
                           {JSONValue::parse(R"({"type":"function","name":"read_cue"})")},
                           std::nullopt, std::move(effort), maxTokens);
}

AgentDefinition withSchema() {
    return AgentDefinition("Outline.", {JSONValue::parse(R"({"type":"web_search"})")},
                           JSONValue::parse(R"({"type":"object"})"), std::string("high"), 32000);
}

const std::vector<JSONValue> input{JSONValue::parse(R"({"role":"user","content":"hi"})")};

TEST(ResponsesRequestBody, MembersByDefinition) {
    struct Case {
        const char* name;
        AgentDefinition definition;
        std::optional<std::string> effort;
        std::optional<std::int64_t> maxOutput;
        const char* expected;
    } cases[] = {
        {"own budget, effort", plain("medium", 32000), "medium", std::nullopt,
         R"({"include":["reasoning.encrypted_content"],"input":[{"content":"hi","role":"user"}],"instructions":"Be brief.","max_output_tokens":32000,"model":"gpt-x","parallel_tool_calls":true,"reasoning":{"effort":"medium"},"store":false,"tools":[{"name":"read_cue","type":"function"}]})"},
        {"default budget, empty effort", plain(std::nullopt, std::nullopt), "", std::nullopt,
         R"({"include":["reasoning.encrypted_content"],"input":[{"content":"hi","role":"user"}],"instructions":"Be brief.","max_output_tokens":16000,"model":"gpt-x","parallel_tool_calls":true,"store":false,"tools":[{"name":"read_cue","type":"function"}]})"},
        {"schema", withSchema(), "low", 500,
         R"({"include":["reasoning.encrypted_content"],"input":[{"content":"hi","role":"user"}],"instructions":"Outline.","max_output_tokens":500,"model":"gpt-x","reasoning":{"effort":"low"},"store":false,"text":{"format":{"name":"answer","schema":{"type":"object"},"strict":true,"type":"json_schema"}},"tools":[{"type":"web_search"}]})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            golden(ResponsesRequest::body("gpt-x", c.definition, input, c.effort, c.maxOutput)),
            c.expected)
            << c.name;
    }
}

TEST(DirectOpenAITransport, PostsToResponsesWithTheKeyAndTheEffortRule) {
    ScriptedModelServer server;
    server.respondWith([](const RecordedRequest&) { return ScriptedAnswer::responsesText("ok"); });
    DirectOpenAITransport transport("sk-test", "gpt-x",
                                    {{AgentKind::chat, plain(std::nullopt, std::nullopt)},
                                     {AgentKind::deckOutline, withSchema()}},
                                    QUrl(QString::fromStdString(server.url("/api/v1"))),
                                    std::string("minimal"));
    transport.quick = plain("none", 100);

    auto chat = finish(transport.run(AgentKind::chat, input));
    ASSERT_TRUE(chat->value) << chat->errorText();
    EXPECT_EQ(chat->value->text, "ok");
    auto retry = finish(transport.runStage(AgentKind::deckOutline, input, std::nullopt, true));
    ASSERT_TRUE(retry->value) << retry->errorText();
    auto quick = finish(transport.runQuick(input, std::nullopt));
    ASSERT_TRUE(quick->value) << quick->errorText();

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.path, "/api/v1/responses");
        EXPECT_EQ(r.header("Authorization"), "Bearer sk-test");
    }
    EXPECT_EQ((*requests[0].json)["reasoning"]["effort"], "minimal");
    EXPECT_EQ((*requests[1].json)["reasoning"]["effort"], "low");
    EXPECT_FALSE(requests[1].json->contains("parallel_tool_calls"));
    EXPECT_EQ((*requests[2].json)["reasoning"]["effort"], "none");
    EXPECT_EQ((*requests[2].json)["max_output_tokens"], 100);
    // The quick definition is used on a copy only.
    EXPECT_EQ(transport.definitions.at(AgentKind::chat), plain(std::nullopt, std::nullopt));
}

TEST(DirectOpenAITransport, EndpointAddsOnePathComponent) {
    DirectOpenAITransport t("k", "m", {}, QUrl("https://api.example.com/v1"), std::nullopt);
    EXPECT_EQ(t.endpoint().toString(), "https://api.example.com/v1/responses");
    t.baseURL = QUrl("https://api.example.com/v1/");
    EXPECT_EQ(t.endpoint().toString(), "https://api.example.com/v1/responses");
    t.baseURL = QUrl("https://api.example.com");
    EXPECT_EQ(t.endpoint().toString(), "https://api.example.com/responses");
}

TEST(DirectOpenAITransport, RefusesWithoutKeyOrDefinitionBeforeSending) {
    ScriptedModelServer server;
    DirectOpenAITransport transport("", "gpt-x", {},
                                    QUrl(QString::fromStdString(server.url("/v1"))), std::nullopt);
    auto noKey = finish(transport.run(AgentKind::watcher, input));
    EXPECT_EQ(noKey->errorAs<AgentError>(), AgentError::noAPIKey());
    transport.apiKey = "k";
    auto missing = finish(transport.run(AgentKind::watcher, input));
    EXPECT_EQ(missing->errorAs<AgentError>(), AgentError::definitionMissing("watcher"));
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(DirectOpenAITransport, KeysComeFromTheSecretStore) {
    platform::InMemorySecretStore store;
    auto absent = finish(DirectKeys::read(store, std::string(DirectKeys::openAI)));
    ASSERT_TRUE(absent->value);
    EXPECT_EQ(*absent->value, "");
    finish(store.write(std::string(DirectKeys::openAI), "sk-stored"));
    auto stored = finish(DirectKeys::read(store, std::string(DirectKeys::openAI)));
    ASSERT_TRUE(stored->value);

    ScriptedModelServer server({ScriptedAnswer::responsesText("ok")});
    DirectOpenAITransport transport(*stored->value, "gpt-x",
                                    {{AgentKind::chat, plain(std::nullopt, std::nullopt)}},
                                    QUrl(QString::fromStdString(server.url("/v1"))), std::nullopt);
    ASSERT_TRUE(finish(transport.run(AgentKind::chat, input))->value);
    EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer sk-stored");

    finish(store.remove(std::string(DirectKeys::openAI)));
    auto removed = finish(DirectKeys::read(store, std::string(DirectKeys::openAI)));
    EXPECT_EQ(*removed->value, "");
}

}  // namespace
}  // namespace dorediz::agent
