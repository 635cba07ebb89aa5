#pragma once

#include <memory>
#include <string>

#include "dorediz/Session/AgentSession.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::session {

// For benchmarks of the views over a session: one over a scratch folder on a manual clock,
// never started, with no model behind it (its turns would go to a closed port) and no log.
class BenchSession {
  public:
    BenchSession() {
        AgentSession::Environment environment;
        environment.clock = &clock_;
        environment.agentTurnURL = QUrl("http://127.0.0.1:9/v1/agent/turn");
        environment.signInOrigin = QUrl("http://127.0.0.1:9");
        environment.log = [](const std::string&) {};
        session_ = std::make_unique<AgentSession>(folder_.path() / "page", folder_.path() / "workspace", nullptr,
                                                  std::move(environment));
    }
    AgentSession& session() { return *session_; }
    platform::ManualClock& clock() { return clock_; }

  private:
    platform::testing::TestFolder folder_;
    platform::ManualClock clock_;
    std::unique_ptr<AgentSession> session_;
};

}  // namespace dorediz::session
