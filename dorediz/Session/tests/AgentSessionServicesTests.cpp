// What the session lends its parts, against real neighbours: the overlay layout file written
// on disk, the Drive import's link offers, and the cue library that hears of a chat turn's
// write.

#include <gtest/gtest.h>

#include <atomic>

#include "DoredizAgent/Calls/TranscriptStore.h"
#include "DoredizAgent/Google/GoogleFile.h"
#include "DoredizAgent/Overlay/OverlayLayoutSync.h"
#include "dorediz/Account/AccountError.h"
#include "dorediz/Drive/GoogleDriveImport.h"
#include "dorediz/Session/tests/AgentSessionTesting.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/runtime/tests/TaskOutcome.h"
#include "tools/cue-library-server/CueLibraryServer.h"
#include "tools/scripted-model-server/ScriptedModelServer.h"

namespace dorediz::session::testing {
namespace {

using namespace std::chrono_literals;
using tools::ScriptedAnswer;
using tools::ScriptedModelServer;

TEST_F(SessionTest, ALayoutFileWrittenOnDiskReachesTheSession) {
    writeCue("agenda", true);
    AgentSession& s = make();
    s.start();
    writeText(root / "page" / std::string(agent::OverlayLayoutSync::fileName),
              R"({"v":1,"components":{"cue-agenda":{"x":300,"y":200}}})");
    // The watcher hears the file on the event loop; the session's quiet wait runs on the clock.
    for (int round = 0; round < 200 && s.published.entries().empty(); ++round) {
        platform::testing::spinUntil([] { return false; }, 10ms);
        clock.advance(80ms);
    }
    ASSERT_EQ(s.published.entries().size(), 1u);
    EXPECT_EQ(s.published.entries()[0].text, "Moved Card agenda");
    EXPECT_EQ(s.workspace().cue("agenda")->x, 300);
    EXPECT_EQ(s.workspace().cue("agenda")->y, 200);
}

platform::Task<std::string> notSignedIn(platform::CancelToken) {
    throw account::AccountError::notSignedIn();
    co_return std::string();
}

TEST_F(SessionTest, AGoogleFileLinkIsOfferedThroughTheDriveImportOnce) {
    const auto link = agent::GoogleFileLink::all("https://docs.google.com/presentation/d/1AbCdEfGhIjKlMnOpQrStUvWxYz/edit");
    ASSERT_EQ(link.size(), 1u);
    AgentSession& s = make();
    auto without = platform::testing::finish(s.executor().services.offerGoogleFile(link[0]));
    ASSERT_TRUE(without->value);
    EXPECT_FALSE(*without->value) << "no Drive import lent";

    model::GoogleDriveImport::Environment env;
    env.tokenProvider = &notSignedIn;
    env.signInOrigin = QUrl("https://127.0.0.1:9");
    env.clock = &clock;
    env.log = [](const std::string&) {};
    model::GoogleDriveImport drive(std::move(env));
    s.lend(nullptr, &drive);
    auto offered = platform::testing::finish(s.executor().services.offerGoogleFile(link[0]));
    ASSERT_TRUE(offered->value);
    EXPECT_TRUE(*offered->value);
    EXPECT_EQ(drive.offered(), link[0]);
    drive.dismissOffer(link[0]);
    auto again = platform::testing::finish(s.executor().services.offerGoogleFile(link[0]));
    ASSERT_TRUE(again->value);
    EXPECT_FALSE(*again->value) << "a dismissed link is not offered again";
}

TEST_F(SessionTest, AChatTurnsWriteIsPushedToTheCueLibrary) {
    tools::CueLibraryServer::Options options;
    options.token = "tok-1";
    options.library.stateFile = root / "library.json";
    // The long poll is held past the test, so no later pass can carry the cue on its own.
    options.library.hold = 120s;
    tools::CueLibraryServer library(options);
    std::atomic<int> puts{0};
    library.observe([&](const nlohmann::json& entry) {
        if (entry.value("op", "") == "put" && entry.value("status", 0) == 200) {
            ++puts;
        }
    });
    const nlohmann::json agenda = {{"id", "agenda"},
                                   {"name", "Agenda"},
                                   {"html", "<div class=\"card\"><h1 style=\"font-size:40px\">Agenda</h1></div>"},
                                   {"x", 64},
                                   {"y", 144},
                                   {"visible", true}};
    ScriptedModelServer model;
    model.play({ScriptedAnswer::responses(nlohmann::json::array(
                    {{{"type", "function_call"}, {"call_id", "c1"}, {"name", "write_cue"}, {"arguments", agenda.dump()}}})),
                ScriptedAnswer::responsesText("Done.").atGate("reply")});
    turnURL = QUrl(QString::fromStdString(model.url("/v1/agent/turn")));
    AgentSession::Environment env = environment();
    env.signInOrigin = QUrl(QString::fromStdString(library.url()));
    session = std::make_unique<AgentSession>(
        root / "page", root / "workspace",
        [](platform::CancelToken) -> platform::Task<std::string> { co_return std::string("tok-1"); }, env);
    AgentSession& synced = *session;
    synced.setCueSyncWanted(true);
    synced.start();
    ASSERT_TRUE(platform::testing::spinUntil([&] { return !synced.sync().isBusy(); }, 30s));
    const int before = puts;

    EXPECT_TRUE(synced.send("Add an agenda"));
    // The write is done and the turn waits for its reply: the workspace watcher's own follow-up
    // stands back while the chat works, so only the tool's word to the sync can push now.
    ASSERT_TRUE(platform::testing::spinUntil([&] { return model.requests().size() == 2; }, 60s));
    ASSERT_TRUE(synced.workspace().cue("agenda"));
    for (int round = 0; round < 100 && puts == before; ++round) {
        clock.advance(1100ms);
        platform::testing::spinUntil([&] { return puts > before; }, 100ms);
    }
    EXPECT_GT(puts, before) << "the tool's write reached the cue library";
    model.openGate("reply");
    ASSERT_TRUE(platform::testing::spinUntil([&] { return !synced.isBusy(); }, 60s));
    // The cancelled long poll winds down on the event loop while this test's clock still lives.
    synced.stop();
    session.reset();
    platform::testing::spinUntil([] { return false; }, 300ms);
}

TEST_F(SessionTest, NoSyncPassStartsWhileTheLiveFollowerWorks) {
    // The live follower's request waits at the stand-in until the test lets it go.
    ScriptedModelServer live;
    live.respondWith([](const tools::RecordedRequest&) {
        return ScriptedAnswer::json(R"({"actions":[]})").atGate("live");
    });
    writeCue("timer", true, "count the minutes");
    AgentSession::Environment env = environment();
    env.signInOrigin = QUrl(QString::fromStdString(live.url()));
    session = std::make_unique<AgentSession>(
        root / "page", root / "workspace",
        [](platform::CancelToken) -> platform::Task<std::string> { co_return std::string("tok-1"); }, env);
    AgentSession& s = *session;
    s.start();
    EXPECT_TRUE(s.sync().canApply());
    auto store = std::make_shared<agent::TranscriptStore>();
    store->append(agent::TranscriptLine("l0", 0, 3, agent::Speaker::them, "Let us start with the first minute."));
    s.liveConsider(store, clock.now());
    ASSERT_TRUE(platform::testing::spinUntil([&] { return !live.requests().empty() || !s.live().isBusy(); }, 30s));
    ASSERT_TRUE(s.live().isBusy());
    EXPECT_FALSE(s.isBusy()) << "only the live follower works";
    EXPECT_FALSE(s.sync().canApply());
    live.openGate("live");
    ASSERT_TRUE(platform::testing::spinUntil([&] { return !s.live().isBusy(); }, 30s));
    EXPECT_TRUE(s.sync().canApply());
}

}  // namespace
}  // namespace dorediz::session::testing
