#pragma once

// A real agent session over `root`/page and `root`/workspace on the test's clock, with
// nothing to reach over the network. Shared by the widget's tests and its benchmark, so no
// test framework here.

#include <QUrl>

#include <filesystem>
#include <memory>

#include "DoredizAgent/Workspace/Workspace.h"
#include "dorediz/Model/AppModel.h"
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

// Puts such a session, over a prepared empty workspace on the model's clock, into `env`; the
// caller starts it once the model is made.
inline session::AgentSession* addSession(model::AppModel::Environment& env, const std::filesystem::path& root) {
    const agent::Workspace workspace(root / "workspace", *env.clock);
    workspace.prepare();
    std::filesystem::create_directories(root / "page");
    auto made = makeSession(root, *env.clock);
    session::AgentSession* agent = made.get();
    env.services.agent = std::move(made);
    return agent;
}

}  // namespace dorediz::widget::testing
