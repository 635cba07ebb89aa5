#include "tools/scripted-model-server/ScriptedModelServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace dorediz::tools {
namespace {

using namespace std::chrono_literals;

httplib::Result post(const ScriptedModelServer& server, const char* path, const char* body) {
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(5s);
    return client.Post(path, {{"X-Probe", "1"}}, body, "application/json");
}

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
    auto fourth = post(server, "/late", "{}");
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->status, 501);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/turn");
    EXPECT_EQ(requests[0].body, R"({"a":1})");
    ASSERT_TRUE(requests[0].json);
    EXPECT_EQ((*requests[0].json)["a"], 1);
    EXPECT_EQ(requests[0].header("x-probe"), "1");
    EXPECT_EQ(requests[0].headerCount("X-PROBE"), 1u);
    EXPECT_FALSE(requests[1].json);
    EXPECT_EQ(requests[1].path, "/any/where");
}

TEST(ScriptedModelServer, ResponderAfterTheScript) {
    ScriptedModelServer server({ScriptedAnswer::json(R"({"n":0})")});
    server.respondWith([](const RecordedRequest& r) {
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
    auto dropped = post(server, "/", "{}");
    EXPECT_FALSE(dropped);
    auto truncated = post(server, "/", "{}");
    // Either the client reports the short read or it hands over fewer bytes than announced.
    if (truncated) {
        EXPECT_LT(truncated->body.size(), std::string(R"({"output": [1, 2, 3]})").size());
    }
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST(ScriptedModelServer, HeldAndDelayedAnswers) {
    ScriptedModelServer server(
        {ScriptedAnswer::held(), ScriptedAnswer::responsesText("x").after(50ms)});
    std::thread client([&] { post(server, "/held", "{}"); });
    ASSERT_TRUE(server.waitForRequests(1));
    const auto start = std::chrono::steady_clock::now();
    auto delayed = post(server, "/delayed", "{}");
    ASSERT_TRUE(delayed);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    server.release();
    client.join();
}

TEST(ScriptedModelServer, StopsWhileAnAnswerIsHeld) {
    std::thread client;
    const auto start = std::chrono::steady_clock::now();
    {
        ScriptedModelServer server({ScriptedAnswer::held()});
        client = std::thread([port = server.port()] {
            httplib::Client c("127.0.0.1", port);
            c.Post("/", "{}", "application/json");
        });
        ASSERT_TRUE(server.waitForRequests(1));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    client.join();
}

TEST(ScriptedModelServer, ScriptFiles) {
    const auto file = std::filesystem::path(::testing::TempDir()) / "script.json";
    {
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
    EXPECT_EQ(script[3].body, R"({"probabilities":{}})");
    EXPECT_EQ(script[3].delay, 1ms);
    EXPECT_EQ(script[4].fault, ScriptedAnswer::Fault::drop);

    EXPECT_THROW(ScriptedAnswer::fromJSON(nlohmann::json{{"fault", "melt"}}), std::runtime_error);
    EXPECT_THROW(ScriptedModelServer::loadScript(file.string() + ".missing"), std::runtime_error);
}

}  // namespace
}  // namespace dorediz::tools
