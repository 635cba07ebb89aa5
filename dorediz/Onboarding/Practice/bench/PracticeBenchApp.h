#pragma once

// The app model over an offline environment and a real agent session in a scratch folder, on
// the manual clock, with the practice agenda written and a listening session the bench feeds.

#include <memory>
#include <string>

#include "DoredizAgent/Calls/PracticeCues.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Model/tests/OfflineEnvironment.h"
#include "dorediz/Onboarding/Practice/tests/PracticeTesting.h"
#include "dorediz/Session/AgentSession.h"
#include "platform/runtime/SecretStore.h"
#include "platform/system/Defaults.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::practice::testing {

struct PracticeBenchApp {
    explicit PracticeBenchApp(const std::string& name)
        : defaults(name, folder.path() / "defaults") {
        std::unique_ptr<session::AgentSession> made =
            session::testing::scratchSession(folder.path(), clock, defaults, events, DOREDIZ_TEST_SOURCE_DIR);
        agent = made.get();
        auto heard = std::make_unique<PracticeListening>();
        listening = heard.get();
        model::AppModel::Environment env =
            model::testing::offlineEnvironment(clock, defaults, secrets, folder.path());
        env.services.agent = std::move(made);
        env.services.listening = std::move(heard);
        app = std::make_unique<model::AppModel>(std::move(env));
        agent->writePracticeCue(agent::PracticeCues::agenda());
    }

    platform::testing::TestFolder folder;
    platform::ManualClock clock;
    platform::Defaults defaults;
    platform::InMemorySecretStore secrets;
    session::testing::RecordingTelemetry events;
    session::AgentSession* agent = nullptr;
    PracticeListening* listening = nullptr;
    std::unique_ptr<model::AppModel> app;
};

}  // namespace dorediz::practice::testing
