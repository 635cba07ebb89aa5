#pragma once

// The onboarding model over a real application model and a real agent session in a scratch
// folder, under a manual clock, with opening at login in a scratch autostart folder and a
// telemetry part that records what is sent.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QUrl>

#include "dorediz/Account/UrlOpener.h"
#include "dorediz/Calls/tests/CallsTesting.h"
#include "dorediz/Model/tests/ModelTesting.h"
#include "dorediz/Onboarding/OnboardingModel.h"
#include "dorediz/Onboarding/OpenAtLogin.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Session/tests/AgentSessionTesting.h"
#include "platform/runtime/tests/EventLoop.h"

namespace dorediz::onboarding {

// Reaches the model's stage changes, which only the tour's own steps make.
struct OnboardingModelTesting {
    static void setStage(OnboardingModel& tour, OnboardingStage stage) {
        tour.setStage(stage, OnboardingModel::StepStart::flow);
    }
};

namespace testing {

namespace fs = std::filesystem;

// An answer that is there at once, as a scripted system part gives it.
template <typename T>
platform::Task<T> answered(T value) {
    co_return value;
}

inline fs::path desktopData() {
    return fs::temp_directory_path() / ("dorediz-onboarding-xdg-" + std::to_string(::getpid()));
}

// Keeps the addresses it is asked to open.
struct RecordingOpener final : account::UrlOpener {
    std::vector<std::string> opened;
    bool open(const QUrl& url) override {
        opened.push_back(url.toString(QUrl::FullyEncoded).toStdString());
        return true;
    }
};

// Records every event; keeps the step visits as the analytics client does, in memory.
struct StepTelemetry final : model::Telemetry {
    std::vector<std::pair<std::string, nlohmann::json>> events;
    std::map<std::string, int> visits;
    bool internal = false;
    std::optional<platform::Clock::WallTime> firstLaunch;

    bool started() const override { return true; }
    void send(const std::string& name, const model::Properties& properties) override {
        events.emplace_back(name, properties);
    }
    bool isOrphanHelperCrash(const model::Properties&) const override { return false; }
    void captureHostCrash(const model::Properties&) override {}
    bool sentInternal() const override { return internal; }
    int nextStepVisit(const std::string& step) override { return ++visits[step]; }
    std::optional<platform::Clock::WallTime> firstLaunchAt() const override { return firstLaunch; }

    // The onboarding events only, as "name properties" lines.
    std::vector<std::string> tour() const {
        std::vector<std::string> out;
        for (const auto& [n, p] : events) {
            if (n.starts_with("onboarding") || n == "tour_replayed" || n == "getting_started_step") {
                out.push_back(n + " " + p.dump());
            }
        }
        return out;
    }
};

class OnboardingTest : public model::testing::ModelFixture {
  protected:
    void SetUp() override {
        ModelFixture::SetUp();
        // The machine's own camera and microphone are no part of these tests.
        setupParts.cameraAuthorisation = [] { return OnboardingModel::Authorisation::authorised; };
        setupParts.microphoneWord = [] { return answered(std::optional<std::string>("granted")); };
        setupParts.cameraPortal = [] { return answered(false); };
        session::testing::writeAgentResources(root);
        // The practice calls the tour starts here do not listen: no transcription exchange
        // outlives a test's clock.
        defaults->set("listen.duringCalls", false);
        program = root / "bin" / "dorediz";
        fs::create_directories(program.parent_path());
        std::ofstream(program) << "#!/bin/sh\n";
    }
    void TearDown() override {
        // A practice call the test left running stops listening before the clock goes.
        if (tour) {
            tour->endPractice();
        }
        tour.reset();
        agentSession = nullptr;
        ModelFixture::TearDown();
    }

    // A launch over the same defaults and workspace: the model, the session and the tour.
    OnboardingModel& launch() {
        if (tour) {
            tour->endPractice();
        }
        tour.reset();
        model.reset();
        platform::testing::settle();
        auto session =
            calls::testing::makeAgentSession(root, "workspace", clock, *defaults, turnURL);
        agentSession = session.get();
        model::AppModel::Environment env = environment();
        env.services.agent = std::move(session);
        env.appEvents = &appEvents;
        auto recording = std::make_unique<StepTelemetry>();
        recording->internal = internal;
        recording->firstLaunch = firstLaunch;
        telemetry = recording.get();
        env.services.telemetry = std::move(recording);
        env.services.openAtLogin = std::make_unique<OpenAtLogin>(OpenAtLogin::Environment{
            defaults.get(), root / "autostart", program, [this](const std::string& line) { logLines.push_back(line); }});
        if (adjustEnvironment) {
            adjustEnvironment(env);
        }
        model::AppModel& app = make(std::move(env));
        agentSession->start();
        OnboardingModel::Environment tourEnvironment;
        tourEnvironment.agent = agentSession;
        tourEnvironment.setup = setupParts;
        tourEnvironment.browser = &browser;
        if (adjustTour) {
            adjustTour(tourEnvironment);
        }
        tour = std::make_unique<OnboardingModel>(app, std::move(tourEnvironment));
        return *tour;
    }

    void storeStage(const std::string& raw) { defaults->set("onboarding.stage", raw); }
    void storeSteps(const std::vector<std::string>& steps) {
        defaults->set("gettingStarted.steps", nlohmann::json(steps));
    }
    void setStage(OnboardingStage stage) { OnboardingModelTesting::setStage(*tour, stage); }

    void writeCue(const std::string& id, const std::string& name) {
        const agent::CueRecord record(id, name, "", 64, 144, false, std::nullopt, std::nullopt, {}, {});
        agent::Workspace(root / "workspace", clock)
            .writeCue(record, "<div class=\"card\"><h1>" + id + "</h1></div>", std::nullopt);
        agentSession->refresh();
    }

    fs::path program;
    // Where the agent's turns go; nowhere unless a test serves them.
    std::string turnURL = "http://127.0.0.1:9/v1/agent/turn";
    std::function<void(OnboardingModel::Environment&)> adjustTour;
    model::AppEvents appEvents;
    bool internal = false;
    std::optional<platform::Clock::WallTime> firstLaunch;
    StepTelemetry* telemetry = nullptr;
    OnboardingModel::SetupParts setupParts;
    std::function<void(model::AppModel::Environment&)> adjustEnvironment;
    RecordingOpener browser;
    session::AgentSession* agentSession = nullptr;
    std::unique_ptr<OnboardingModel> tour;
};

}  // namespace testing
}  // namespace dorediz::onboarding
