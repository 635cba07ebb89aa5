#pragma once

// The application model a widget benchmark draws over: a started agent session on an empty
// workspace under a fresh temporary folder, on a manual clock, with nothing to reach over the
// network, in the bench application.

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "DoredizAgent/Workspace/Workspace.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Views/bench/BenchApplication.h"
#include "dorediz/Widget/tests/WidgetSession.h"
#include "dorediz/Model/tests/OfflineEnvironment.h"
#include "platform/runtime/SecretStore.h"
#include "platform/system/Defaults.h"
#include "platform/system/ManualClock.h"

namespace dorediz::widget::bench {

class BenchModel {
  public:
    // `name` names the folder; `nextCall` replaces the model's stand-in when given.
    explicit BenchModel(const std::string& name, std::unique_ptr<model::NextCall> nextCall = nullptr) {
        namespace fs = std::filesystem;
        views::benchApplication();
        root = fs::temp_directory_path() / ("dorediz-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "control");
        fs::create_directories(root / "page");
        const agent::Workspace w(root / "workspace", clock);
        w.prepare();
        defaults = std::make_unique<platform::Defaults>(std::string(model::AppModel::bundleID), root / "defaults");
        auto made = testing::makeSession(root, clock);
        agent = made.get();
        model::AppModel::Environment env = model::testing::offlineEnvironment(clock, *defaults, secrets, root);
        env.services.agent = std::move(made);
        if (nextCall) {
            env.services.nextCall = std::move(nextCall);
        }
        app = std::make_unique<model::AppModel>(std::move(env));
        agent->start();
    }
    ~BenchModel() {
        app.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    BenchModel(const BenchModel&) = delete;
    BenchModel& operator=(const BenchModel&) = delete;

    std::filesystem::path root;
    platform::ManualClock clock;
    platform::InMemorySecretStore secrets;
    std::unique_ptr<platform::Defaults> defaults;
    session::AgentSession* agent = nullptr;
    std::unique_ptr<model::AppModel> app;
};

}  // namespace dorediz::widget::bench
