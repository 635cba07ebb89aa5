#pragma once

// A model over a temporary control folder and virtual time, with a listening session that
// records what it is asked and moves through its statuses as a run would.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dorediz/Model/AppModel.h"
#include "platform/runtime/SecretStore.h"
#include "platform/system/Clock.h"
#include "platform/system/Defaults.h"

namespace dorediz::views::testing {

inline void drainEvents() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Starting stays "starting" until the test says how the run went.
struct RecordingListening final : model::ListeningSession {
    std::vector<std::string>* log;
    explicit RecordingListening(std::vector<std::string>* l) : log(l) {}
    void start(bool micOnly) override {
        log->push_back(micOnly ? "start mic only" : "start");
        status.set(Status::starting());
    }
    void stop() override {
        log->push_back("stop");
        status.set(Status::idle());
    }
    std::shared_ptr<agent::TranscriptStore> transcript() const override { return nullptr; }
    bool speakersSeparated() const override { return false; }
    bool speakersLabeled() const override { return false; }
    std::optional<model::ClockMark> clockMark() const override { return std::nullopt; }
    bool localTranscriberAvailable() const override { return false; }
    void preloadLocalAssets() override {}
};

class ModelHarness : public ::testing::Test {
  protected:
    void SetUp() override {
        root = std::filesystem::temp_directory_path() /
               ("dorediz-shared-views-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "control");
        defaults = std::make_unique<platform::Defaults>(std::string(model::AppModel::bundleID), root / "defaults");
        model::AppModel::Environment env;
        env.clock = &clock;
        env.defaults = defaults.get();
        env.controlFolder = root / "control";
        env.tempFolder = root / "temp";
        env.accountEnvironment.secrets = &secrets;
        env.accountEnvironment.defaults = defaults.get();
        env.accountEnvironment.clock = &clock;
        env.signInOrigin = "http://127.0.0.1:9/";
        env.log = [](const std::string&) {};
        // The machine's capture nodes are no part of a view test.
        env.activityParts.cameraAuthorization = [] {
            return core::CameraAccessResponder::Authorization::authorized;
        };
        auto session = std::make_unique<RecordingListening>(&log);
        listening = session.get();
        env.services.listening = std::move(session);
        model = std::make_unique<model::AppModel>(std::move(env));
    }
    void TearDown() override {
        model.reset();
        drainEvents();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    std::filesystem::path root;
    platform::ManualClock clock;
    std::unique_ptr<platform::Defaults> defaults;
    platform::InMemorySecretStore secrets;
    std::vector<std::string> log;
    RecordingListening* listening = nullptr;
    std::unique_ptr<model::AppModel> model;
};

}  // namespace dorediz::views::testing
