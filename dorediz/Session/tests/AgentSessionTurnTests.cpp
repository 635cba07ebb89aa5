// One chat turn through the session's own chat agent against the scripted model server, with
// the real cue renderer for the canvas check.

#include <gtest/gtest.h>

#include "dorediz/Session/tests/AgentSessionTesting.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/runtime/tests/TaskOutcome.h"
#include "tools/scripted-model-server/ScriptedModelServer.h"

namespace dorediz::session::testing {
namespace {

using tools::ScriptedAnswer;
using tools::ScriptedModelServer;

// Runs whole chat turns through a session built by make(), while a local scripted server plays the
// model and can hold an answer at a named gate. A test sets turnURL before make(), because
// environment() copies it into the session there. A closed gate keeps the turn open so the busy
// state can be looked at; openGate then lets the turn run to its end, and the published state, the
// files and the telemetry are checked. The renderer test needs no server: it asks the executor's
// services for pictures directly.
ScriptedAnswer writeCall(const nlohmann::json& arguments) {
    return ScriptedAnswer::responses(nlohmann::json::array(
        {{{"type", "function_call"}, {"call_id", "c1"}, {"name", "write_cue"}, {"arguments", arguments.dump()}}}));
}

TEST_F(SessionTest, AChatTurnWritesACardThatIsPublishedComposedAndOfferedToTheSync) {
    const nlohmann::json agenda = {
        {"id", "agenda"},
        {"name", "Agenda"},
        {"html", "<div class=\"card\"><h1 style=\"font-size:40px\">Agenda</h1></div>"},
        {"x", 64},
        {"y", 144},
        {"visible", true}};
    ScriptedModelServer server;
    // The first answer waits at its gate, so the turn is still open when the second message is
    // queued. Two requests are expected below; the third answer would be used up only if the
    // queued message went out as a request of its own.
    server.play({writeCall(agenda).atGate("first"), ScriptedAnswer::responsesText("Done."),
                 ScriptedAnswer::responsesText("Noted.")});
    turnURL = QUrl(QString::fromStdString(server.url("/v1/agent/turn")));
    defaults->set("telemetry.internal", true);
    // Stored before make(), so the session finds it at its start. It shows up twice below: as the
    // picked model sonnet, and unchanged in the request's model field.
    defaults->set("agent.model", "claude-sonnet-5-5");
    AgentSession& s = make();
    s.start();
    EXPECT_EQ(s.published.pickedModel(), model::AgentModelChoice::sonnet);
    std::vector<std::optional<std::string>> statuses;
    model::Subscription statusWatch =
        s.published.status.subscribe([&](const std::optional<std::string>& v) { statuses.push_back(v); });
    // Taken after start(), so composing done by the start does not count towards the turn.
    const int composed = composes;

    // Launched, not awaited: the test body goes on while the turn hangs at the gate, and
    // turn->done tells later that it has ended.
    auto turn = platform::testing::launch(platform::testing::detail::asValue(
        s.chat().send("Make an agenda", {}, agent::CallState{}, std::nullopt, false, false)));
    // One request at the server means the turn has reached the closed gate, so the busy checks
    // that follow do not race with it.
    ASSERT_TRUE(platform::testing::spinUntil([&] { return server.requests().size() == 1; }));
    EXPECT_TRUE(s.isBusy());
    EXPECT_FALSE(s.sync().canApply()) << "no sync pass while the chat agent works";
    EXPECT_TRUE(s.chat().enqueue("And a timer", {}, agent::CallState{}, std::nullopt, false, false));
    ASSERT_EQ(s.published.pending().size(), 1u);
    EXPECT_EQ(s.published.pending()[0].text, "And a timer");
    server.openGate("first");
    ASSERT_TRUE(platform::testing::spinUntil([&] { return turn->done; }, std::chrono::seconds(60)));

    // The queued message steers the running turn: it joins the step after the tool call.
    ASSERT_EQ(server.requests().size(), 2u);
    ASSERT_TRUE(server.requests()[0].json);
    EXPECT_EQ((*server.requests()[0].json)["model"], "claude-sonnet-5-5");
    ASSERT_EQ(s.published.cues().size(), 1u);
    EXPECT_EQ(s.published.cues()[0].id, "agenda");
    EXPECT_GT(composes, composed);
    // A missing file reads as an empty text here, so it fails the search instead of throwing.
    EXPECT_NE(agent::Workspace::readText(root / "page" / "cues.json").value_or("").find("agenda"),
              std::string::npos);
    EXPECT_TRUE(s.published.pending().empty());
    EXPECT_FALSE(statuses.empty());
    EXPECT_EQ(s.published.status(), std::nullopt);
    bool sawUser = false;
    for (const agent::ConversationEntry& e : s.published.entries()) {
        sawUser = sawUser || (e.kind == agent::ConversationEntry::Kind::user && e.text == "Make an agenda");
    }
    EXPECT_TRUE(sawUser);
    EXPECT_EQ(telemetry.named("cue_written").size(), 1u);
    EXPECT_EQ(telemetry.named("turn_completed").size(), 1u);
    // Two user messages went in, but the queued one joined the running turn, so the count stays at
    // 1.
    EXPECT_EQ(telemetry.named("turn_completed")[0]["turn_number"], 1);
    EXPECT_TRUE(s.hasRenderer()) << "the canvas check rendered through the session";
    EXPECT_TRUE(s.sync().canApply());
}

// While a turn runs the agent's own writes are its business: workspace events then start no
// refresh, and the turn's end takes in whatever changed meanwhile.
TEST_F(SessionTest, AWorkspaceChangeWhileTheChatAgentWorksCausesNoRefresh) {
    using namespace std::chrono_literals;
    ScriptedModelServer server;
    server.play({ScriptedAnswer::responsesText("Hi.").atGate("reply")});
    turnURL = QUrl(QString::fromStdString(server.url("/v1/agent/turn")));
    AgentSession& s = make();
    s.start();
    ASSERT_TRUE(s.send("Hello"));
    ASSERT_TRUE(platform::testing::spinUntil([&] { return server.requests().size() == 1; }, 60s));
    ASSERT_TRUE(s.isBusy());
    // Both baselines are read once the turn is held at its gate, so work done by start() and
    // send() is not counted.
    const int refreshed = refreshes;
    const int composed = composes;
    for (int i = 0; i < 3; ++i) {
        writeCue("cue-" + std::to_string(i));
        // Whatever the real watcher delivers, and the debounce that follows.
        platform::testing::spinUntil([] { return false; }, 20ms);
        s.watchWorkspace();
        clock.advance(300ms);  // the workspace's quiet time
    }
    // One more quiet time after the last write, so a refresh still waiting on its debounce would
    // have run before the checks.
    clock.advance(300ms);
    EXPECT_TRUE(s.isBusy());
    EXPECT_EQ(refreshes, refreshed) << "no refresh while the chat agent works";
    EXPECT_EQ(composes, composed);
    EXPECT_TRUE(s.published.cues().empty());

    server.openGate("reply");
    ASSERT_TRUE(platform::testing::spinUntil([&] { return !s.isBusy(); }, 60s));
    // Waited for apart from isBusy(), since the refresh need not have landed at the moment the
    // session turns idle.
    EXPECT_TRUE(platform::testing::spinUntil([&] { return s.published.cues().size() == 3; }))
        << "the turn's end sees the cues written meanwhile";
}

TEST_F(SessionTest, TwoCanvasRendersShareOneRenderer) {
    writeCue("agenda", true);
    AgentSession& s = make();
    s.start();
    // Starting the session makes no renderer, even with a visible card; the first render below
    // does.
    EXPECT_FALSE(s.hasRenderer());
    auto first = platform::testing::finish(s.executor().services.renderCanvas(std::nullopt));
    // Kept just to compare addresses: a second renderer would show up as another pointer.
    const agent::CueRenderer* renderer = s.renderer();
    ASSERT_NE(renderer, nullptr);
    auto second = platform::testing::finish(s.executor().services.renderOnly({"agenda"}, {}));
    EXPECT_EQ(s.renderer(), renderer);
    ASSERT_TRUE(first->value && second->value);
    EXPECT_TRUE(first->value->has_value());
}

}  // namespace
}  // namespace dorediz::session::testing
