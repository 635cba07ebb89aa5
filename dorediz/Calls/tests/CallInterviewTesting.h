#pragma once

// The interview over a real application model and a real agent session in a scratch folder,
// under a manual clock: the agent's turns go to the scripted model server, the microphone's
// listening runs over stand-in capture and transcription, and looks come every 200 ms as the
// next-call model's follow loop would give them.

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dorediz/Calls/CallInterviewModel.h"
#include "dorediz/Calls/tests/CallsTesting.h"
#include "dorediz/Listening/tests/ListeningRunTesting.h"
#include "dorediz/Model/ListeningService.h"
#include "dorediz/Model/tests/ModelTesting.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Session/tests/AgentSessionTesting.h"
#include "platform/runtime/tests/EventLoop.h"
#include "tools/scripted-model-server/ScriptedModelServer.h"

namespace dorediz::calls {

inline void PrintTo(const CallInterviewModel::Microphone& microphone, std::ostream* out) {
    static const char* const names[] = {"off", "starting", "on", "settling", "failed"};
    *out << names[static_cast<int>(microphone.kind)];
    if (!microphone.message.empty()) {
        *out << "(" << microphone.message << ")";
    }
}

}  // namespace dorediz::calls

namespace dorediz::calls::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tools::ScriptedAnswer;
using tools::ScriptedModelServer;

// The session tests' recording analytics client, read for the interview's own event.
struct InterviewEvents final {
    session::testing::RecordingTelemetry* client = nullptr;
    std::vector<nlohmann::json> interview() const { return client->named("next_call_interview"); }
    std::vector<std::string> steps() const {
        std::vector<std::string> out;
        for (const nlohmann::json& e : interview()) {
            out.push_back(e["step"].get<std::string>());
        }
        return out;
    }
};

// The agent's ask_user call, which ends its turn.
inline std::vector<ScriptedAnswer> asks(const std::string& question, const std::vector<std::string>& options = {}) {
    nlohmann::json arguments = {{"question", question}};
    if (!options.empty()) {
        arguments["options"] = options;
    }
    return {ScriptedAnswer::responses(nlohmann::json::array(
                {{{"type", "function_call"}, {"call_id", "q1"}, {"name", "ask_user"}, {"arguments", arguments.dump()}}}))};
}

// A hidden card written by the agent.
inline ScriptedAnswer writesCard(const std::string& id) {
    const nlohmann::json arguments = {
        {"id", id},
        {"name", "Card " + id},
        {"html", "<div class=\"card\"><h1 style=\"font-size:40px\">" + id + "</h1></div>"},
        {"x", 64},
        {"y", 144},
        {"visible", false}};
    return ScriptedAnswer::responses(nlohmann::json::array(
        {{{"type", "function_call"}, {"call_id", "w-" + id}, {"name", "write_cue"}, {"arguments", arguments.dump()}}}));
}

// Microphone-only listening runs over stand-ins on the model's clock; each run's transcriber
// is kept so a test can make it hear words.
struct StandInListening {
    platform::Clock* clock = nullptr;
    listening::testing::Behaviour sourceStart;
    std::vector<std::shared_ptr<listening::testing::StandInTranscriber>> transcribers;

    listening::ListeningParts parts(const fs::path& folder, platform::Defaults& defaults) {
        listening::ListeningParts p;
        p.capture = [this](bool, std::shared_ptr<listening::CallAudioTrackSink>) {
            return std::make_shared<listening::testing::StandInSource>(*clock, sourceStart);
        };
        p.localAvailable = [] { return true; };
        p.localTranscriber = [this]() -> platform::Task<std::shared_ptr<listening::LiveTranscribing>> {
            auto made = std::make_shared<listening::testing::StandInTranscriber>(
                *clock, listening::testing::Behaviour{}, nullptr);
            transcribers.push_back(made);
            co_return made;
        };
        p.sessionsFolder = folder / "sessions";
        p.callRecords = folder / "calls";
        p.defaults = &defaults;
        return p;
    }
    // A final line of the microphone's transcriber, `at` seconds into the run.
    void hear(const std::string& text, double at) {
        ASSERT_FALSE(transcribers.empty());
        transcribers.back()->onResult({at, at + 1, text, true, clock->now(), std::nullopt});
    }
};

class InterviewTest : public model::testing::ModelFixture {
  protected:
    void SetUp() override {
        ModelFixture::SetUp();
        session::testing::writeAgentResources(root);
        listeningParts.clock = &clock;
    }
    void TearDown() override {
        interview = nullptr;
        ModelFixture::TearDown();
    }

    // The model with the session, the stand-in listening and the interview; `turns` is where
    // the agent's requests go.
    CallInterviewModel& makeInterview(const std::string& turns = "http://127.0.0.1:9/v1/agent/turn",
                                      const model::MicrophoneAccess* access = nullptr) {
        auto session = makeAgentSession(root, workspace, clock, *defaults, turns);
        agentSession = session.get();
        model::AppModel::Environment env = environment();
        env.services.agent = std::move(session);
        auto recording = std::make_unique<session::testing::RecordingTelemetry>();
        telemetry.client = recording.get();
        env.services.telemetry = std::move(recording);
        if (replay) {
            // The real listening parts, reading the recorded file instead of the microphone.
            env.services.listening = std::make_unique<model::ListeningService>(
                clock, model::ListeningService::partsFor(root / "control", *defaults), replay);
        } else {
            env.services.listening =
                std::make_unique<model::ListeningService>(clock, listeningParts.parts(root / "control", *defaults));
        }
        model::AppModel& app = make(std::move(env));
        app.listening().engine = model::TranscriptionEngine::local;
        agentSession->start();
        CallInterviewModel::Hooks hooks;
        hooks.from = [this] { return CallInterviewModel::From{"home", forCall}; };
        hooks.isLooking = [this] { return looking; };
        hooks.onLastAnswer = [this] { ++lastAnswers; };
        hooks.onFinished = [this] { ++finished; };
        hooks.onCards = [this] { ++cardsFound; };
        hooks.onNothing = [this] { ++nothings; };
        auto made = std::make_unique<CallInterviewModel>(app, *agentSession, std::move(hooks), access);
        interview = made.get();
        app.adoptInterview(std::move(made));
        return *interview;
    }

    // One poll of the follow loop, 200 ms after the last.
    void look() {
        clock.advance(200ms);
        platform::testing::settle();
        interview->look();
    }
    void looks(int n) {
        for (int i = 0; i < n; ++i) {
            look();
        }
    }
    // Until the agent has nothing running (its turns go over real sockets).
    void untilIdle() {
        ASSERT_TRUE(platform::testing::spinUntil(
            [&] { return !agentSession->isBusy() && agentSession->readingFiles() == 0; }, std::chrono::seconds(60)));
    }
    // The agent's turn ends and the interview sees it end.
    void turnEnds() {
        untilIdle();
        looks(CallInterviewModel::idleLooksBeforeEnd + 1);
        ASSERT_FALSE(interview->run());
    }
    // The newest entry of the conversation with that text, or none.
    std::optional<agent::ConversationEntry> entry(const std::string& text) const {
        const auto& all = agentSession->published.entries();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (it->text == text) {
                return *it;
            }
        }
        return std::nullopt;
    }
    bool onCamera(const std::string& id) const { return agentSession->published.onCamera().count(id) > 0; }
    void cameraInUse(bool active) {
        core::ActivityState state;
        state.active = active;
        model->activity.set(state);
    }

    StandInListening listeningParts;
    std::string workspace = "workspace";
    std::optional<fs::path> replay;  // listening reads this file with the real transcriber
    session::AgentSession* agentSession = nullptr;
    InterviewEvents telemetry;
    CallInterviewModel* interview = nullptr;  // the model's
    bool forCall = false;
    bool looking = true;
    int lastAnswers = 0;
    int finished = 0;
    int cardsFound = 0;
    int nothings = 0;
};

}  // namespace dorediz::calls::testing
