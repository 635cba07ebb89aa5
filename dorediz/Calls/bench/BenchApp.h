/*
 * Builds a workspace, then a session over it, then a model that takes the session in, all inside
 * one temporary folder, and lends the parts to a benchmark by reference. The session is owned
 * through the model's services, and only a plain pointer to it is kept here, so it is gone once
 * the model is. The clock, the defaults and the secrets are shared: a benchmark that changes them
 * changes what the model sees.
 */
#pragma once

// An application model with a real agent session over a scratch folder, on the manual clock,
// for the call benchmarks; telemetry goes nowhere and nothing reaches the network.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "dorediz/Model/AppModel.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Model/tests/OfflineEnvironment.h"
#include "platform/runtime/SecretStore.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/Defaults.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::calls::bench {

struct SilentTelemetry final : model::Telemetry {
    bool started() const override { return false; }
    void send(const std::string&, const model::Properties&) override {}
    bool isOrphanHelperCrash(const model::Properties&) const override { return false; }
    void captureHostCrash(const model::Properties&) override {}
};

class BenchApp {
  public:
    // `prepare` fills the workspace before the session first reads it.
    explicit BenchApp(const std::function<void(const agent::Workspace&)>& prepare = {})
        : defaults_("com.revudizer.dorediz.bench", folder_.path() / "defaults") {
        namespace fs = std::filesystem;
        const agent::Workspace workspace(folder_.path() / "workspace", clock_);
        workspace.prepare();
        // An empty std::function throws when called, and the default argument is empty.
        if (prepare) {
            prepare(workspace);
        }
        fs::create_directories(folder_.path() / "page");
        fs::create_directories(folder_.path() / "control");
        session::AgentSession::Environment agent;
        agent.clock = &clock_;
        agent.agentResources = folder_.path() / "agent";
        agent.agentTurnURL = QUrl("http://127.0.0.1:9/v1/agent/turn");
        agent.signInOrigin = QUrl("http://127.0.0.1:9");
        agent.log = [](const std::string&) {};
        auto made = std::make_unique<session::AgentSession>(folder_.path() / "page", folder_.path() / "workspace",
                                                            nullptr, std::move(agent));
        // The pointer is taken before the move below, which leaves `made` null.
        session_ = made.get();
        model::AppModel::Environment env = model::testing::offlineEnvironment(clock_, defaults_, secrets_, folder_.path());
        env.services.agent = std::move(made);
        env.services.telemetry = std::make_unique<SilentTelemetry>();
        model_ = std::make_unique<model::AppModel>(std::move(env));
        session_->start();
    }
    ~BenchApp() {
        // The model goes first, and the event loop then runs what is left over while the folder,
        // the clock and the defaults still exist. From here session_ points at nothing alive.
        model_.reset();
        platform::testing::settle();
    }
    // The session's environment holds a pointer to clock_, a member, so the object must stay where
    // it is. Deleting the copies also keeps the compiler from adding moves.
    BenchApp(const BenchApp&) = delete;
    BenchApp& operator=(const BenchApp&) = delete;

    model::AppModel& model() { return *model_; }
    session::AgentSession& session() { return *session_; }
    platform::ManualClock& clock() { return clock_; }
    platform::Defaults& defaults() { return defaults_; }
    platform::InMemorySecretStore& secrets() { return secrets_; }

  private:
    // The order matters: defaults_ takes its path from folder_ while being built, and members are
    // destroyed from last to first, so the folder outlives all that was built on it.
    platform::testing::TestFolder folder_;
    platform::ManualClock clock_;
    platform::Defaults defaults_;
    platform::InMemorySecretStore secrets_;
    session::AgentSession* session_ = nullptr;
    std::unique_ptr<model::AppModel> model_;
};

}  // namespace dorediz::calls::bench
