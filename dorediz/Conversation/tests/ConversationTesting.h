#pragma once

// What the composer and pane tests share: a Drive import that is never signed in, and a chat
// turn held open by the scripted model server until its gate opens.

#include <gtest/gtest.h>

#include <memory>

#include "dorediz/Account/AccountError.h"
#include "dorediz/Account/UrlOpener.h"
#include "dorediz/Drive/GoogleDriveImport.h"
#include "dorediz/Session/AgentSession.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/runtime/tests/TaskOutcome.h"
#include "platform/system/ManualClock.h"
#include "tools/scripted-model-server/ScriptedModelServer.h"

namespace dorediz::conversation::fixtures {

struct KeptBrowser final : account::UrlOpener {
    bool open(const QUrl&) override { return true; }
};

inline platform::Task<std::string> noToken(platform::CancelToken) {
    throw account::AccountError::notSignedIn();
    co_return std::string();
}

inline std::unique_ptr<model::GoogleDriveImport> signedOutDriveImport(account::UrlOpener& browser,
                                                                      platform::ManualClock& clock) {
    model::GoogleDriveImport::Environment env;
    env.tokenProvider = noToken;
    env.signInOrigin = QUrl("https://127.0.0.1:9");
    env.opener = &browser;
    env.clock = &clock;
    env.log = [](const std::string&) {};
    return std::make_unique<model::GoogleDriveImport>(std::move(env));
}

// Holds the chat agent in a turn until the gate "hold" opens.
inline std::shared_ptr<platform::testing::Outcome<bool>> holdTurn(tools::ScriptedModelServer& server,
                                                                  session::AgentSession& session) {
    server.play({tools::ScriptedAnswer::responsesText("Working.").atGate("hold")});
    auto turn = platform::testing::launch(platform::testing::detail::asValue(
        session.chat().send("Make an agenda", {}, agent::CallState{}, std::nullopt, false, false)));
    EXPECT_TRUE(platform::testing::spinUntil([&] { return server.requests().size() == 1; }));
    EXPECT_TRUE(session.isBusy());
    platform::testing::settle();
    return turn;
}

inline void releaseTurn(tools::ScriptedModelServer& server,
                        const std::shared_ptr<platform::testing::Outcome<bool>>& turn) {
    server.openGate("hold");
    ASSERT_TRUE(platform::testing::spinUntil([&] { return turn->done; }, std::chrono::seconds(60)));
    platform::testing::settle();
}

}  // namespace dorediz::conversation::fixtures
