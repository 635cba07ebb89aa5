#pragma once

// The real agent session the call tests run over: the page and `workspace` folders under
// `root`, the agent resources session::testing::writeAgentResources put there, and its turns
// sent to `turns`.

#include <filesystem>
#include <memory>
#include <string>

#include <QUrl>

#include "dorediz/Calls/NextCallModel.h"
#include "dorediz/Session/AgentSession.h"
#include "platform/system/Clock.h"
#include "platform/system/Defaults.h"

namespace dorediz::calls::testing {

inline std::unique_ptr<session::AgentSession> makeAgentSession(const std::filesystem::path& root,
                                                               const std::string& workspace, platform::Clock& clock,
                                                               platform::Defaults& defaults, const std::string& turns) {
    session::AgentSession::Environment agentEnvironment;
    agentEnvironment.clock = &clock;
    agentEnvironment.defaults = &defaults;
    agentEnvironment.agentResources = root / "resources" / "agent";
    agentEnvironment.agentTurnURL = QUrl(QString::fromStdString(turns));
    agentEnvironment.signInOrigin = QUrl("http://127.0.0.1:9");
    agentEnvironment.log = [](const std::string&) {};
    return std::make_unique<session::AgentSession>(
        root / "page", root / workspace,
        [](platform::CancelToken) -> platform::Task<std::string> { co_return std::string("tok-1"); },
        std::move(agentEnvironment));
}

// The next-call model's parts for a test: the calendar signed out of a backend nobody
// answers, its grant in `secrets`, pages opened in `opener`, everything on `clock`.
inline NextCallModel::Environment nextCallEnvironment(platform::SecretStore& secrets, platform::Defaults& defaults,
                                                      account::UrlOpener& opener, platform::Clock& clock) {
    NextCallModel::Environment env;
    env.calendar.secrets = &secrets;
    env.calendar.defaults = &defaults;
    env.calendar.opener = &opener;
    env.calendar.signInOrigin = QUrl("http://127.0.0.1:9");
    env.calendar.clock = &clock;
    env.calendar.logError = [](const std::string&) {};
    env.reminder.defaults = &defaults;
    env.reminder.clock = &clock;
    return env;
}

}  // namespace dorediz::calls::testing
