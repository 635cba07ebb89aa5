#pragma once

// The model's own test fixture (temporary control folder, virtual time) with a listening
// session that records what it is asked and moves through its statuses as a run would.

#include <memory>
#include <string>
#include <vector>

#include "dorediz/Model/tests/ModelTesting.h"

namespace dorediz::views::testing {

using model::testing::drainEvents;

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

class ModelHarness : public model::testing::ModelFixture {
  protected:
    void SetUp() override {
        ModelFixture::SetUp();
        model::AppModel::Environment env = environment();
        auto session = std::make_unique<RecordingListening>(&log);
        listening = session.get();
        env.services.listening = std::move(session);
        make(std::move(env));
    }

    std::vector<std::string> log;
    RecordingListening* listening = nullptr;
};

}  // namespace dorediz::views::testing
