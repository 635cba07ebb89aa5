#pragma once

// A real agent session over `root`/page and `root`/workspace on the test's clock, with
// nothing to reach over the network. Shared by the widget's tests and its benchmark, so no
// test framework here.

#include <QUrl>

#include <filesystem>
#include <memory>

#include "dorediz/Session/AgentSession.h"
#include "platform/system/Clock.h"

namespace dorediz::widget::testing {

inline std::unique_ptr<session::AgentSession> makeSession(const std::filesystem::path& root, platform::Clock& clock) {
    session::AgentSession::Environment env;
    env.clock = &clock;
    env.agentResources = root / "agent";
    env.agentTurnURL = QUrl("http://127.0.0.1:9/v1/agent/turn");
    env.signInOrigin = QUrl("http://127.0.0.1:9");
    env.log = [](const std::string&) {};
    return std::make_unique<session::AgentSession>(root / "page", root / "workspace", nullptr, std::move(env));
}

}  // namespace dorediz::widget::testing
