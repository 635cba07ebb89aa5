#pragma once

// The next-call model over a real application model and a real agent session in a scratch
// folder, with its real calendar connection (signed out unless a test signs in) and reminder
// (a recording panel), under a manual clock. Decks and cues are written through the
// workspace store and read back by the session.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dorediz/Calls/NextCallModel.h"
#include "dorediz/Calls/tests/CallsTesting.h"
#include "dorediz/Calls/tests/CallReminderTesting.h"
#include "dorediz/Model/tests/ModelTesting.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Session/tests/AgentSessionTesting.h"
#include "platform/runtime/tests/EventLoop.h"

namespace dorediz::calls::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class NextCallTest : public model::testing::ModelFixture {
  protected:
    void SetUp() override {
        ModelFixture::SetUp();
        session::testing::writeAgentResources(root);
    }
    void TearDown() override {
        next = nullptr;
        agentSession = nullptr;
        ModelFixture::TearDown();
    }

    // The model, the session and the next-call model, made afresh (a new launch over the same
    // defaults and workspace).
    NextCallModel& makeNext(const std::function<void(model::AppModel::Environment&)>& adjust = {}) {
        next = nullptr;
        model.reset();
        platform::testing::settle();
        auto session = makeAgentSession(root, "workspace", clock, *defaults, turns);
        agentSession = session.get();
        model::AppModel::Environment env = environment();
        env.services.agent = std::move(session);
        auto recording = std::make_unique<session::testing::RecordingTelemetry>();
        telemetry = recording.get();
        env.services.telemetry = std::move(recording);
        if (adjust) {
            adjust(env);
        }
        model::AppModel& app = make(std::move(env));
        agentSession->start();

        NextCallModel::Environment nextEnvironment;
        nextEnvironment.calendar.secrets = &secrets;
        nextEnvironment.calendar.defaults = defaults.get();
        nextEnvironment.calendar.opener = &opener;
        nextEnvironment.calendar.signInOrigin = QUrl("http://127.0.0.1:9");
        nextEnvironment.calendar.clock = &clock;
        nextEnvironment.calendar.logError = [](const std::string&) {};
        nextEnvironment.reminder.defaults = defaults.get();
        nextEnvironment.reminder.clock = &clock;
        nextEnvironment.pasteboard = pasteboard;
        auto panel = std::make_unique<RecordingPanel>(&panelLog);
        reminderPanel = panel.get();
        nextEnvironment.reminder.panel = std::move(panel);
        auto made = std::make_unique<NextCallModel>(app, *agentSession, std::move(nextEnvironment));
        next = made.get();
        app.adoptNextCall(std::move(made));
        return *next;
    }

    agent::Workspace workspace() const { return agent::Workspace(root / "workspace", clock); }

    void writeCue(const std::string& id, const std::string& name) {
        const agent::CueRecord record(id, name, "", 64, 144, false, std::nullopt, std::nullopt, {}, {});
        workspace().writeCue(record, "<div class=\"card\"><h1>" + id + "</h1></div>", std::nullopt);
        agentSession->refresh();
    }
    // A deck of `slides` slides, each showing one new cue; the first `hiddenFirst` are hidden.
    void writeDeck(const std::string& id, const std::string& name, int slides, int hiddenFirst = 0) {
        agent::Deck deck;
        deck.id = id;
        deck.name = name;
        deck.createdAt = clock.now();
        for (int i = 0; i < slides; ++i) {
            const std::string cue = id + "-" + std::to_string(i);
            const agent::CueRecord record(cue, "Slide " + cue, "", 64, 144, false, std::nullopt, std::nullopt,
                                          {}, {});
            workspace().writeCue(record, "<div class=\"card\"><h1>" + cue + "</h1></div>", std::nullopt);
            agent::Deck::Slide slide;
            slide.cues.push_back({cue, {}});
            slide.hidden = i < hiddenFirst;
            deck.slides.push_back(slide);
        }
        workspace().writeDeck(deck);
        agentSession->refresh();
    }

    static PreparedCall record(PreparedCall::Kind kind, std::string itemID, std::optional<UpcomingCall> call,
                               PreparedCall::Date preparedAt, bool shown = false) {
        PreparedCall r;
        r.kind = kind;
        r.itemID = std::move(itemID);
        r.source = agent::NextCallSource::googleSlides;
        r.call = std::move(call);
        r.preparedAt = preparedAt;
        r.shown = shown;
        return r;
    }
    // A 30-minute calendar call starting `in` from now.
    UpcomingCall callIn(const std::string& id, std::chrono::seconds in) const {
        UpcomingCall c;
        c.id = id;
        c.title = "Call " + id;
        c.start = clock.now() + in;
        c.end = c.start + 30min;
        return c;
    }

    std::vector<nlohmann::json> events(const std::string& name) const { return telemetry->named(name); }
    std::vector<std::string> offerSteps() const {
        std::vector<std::string> out;
        for (const nlohmann::json& e : events("next_call_offer")) {
            out.push_back(e.at("step").get<std::string>());
        }
        return out;
    }

    // Where the agent's turns go: nowhere unless a test scripts them.
    std::string turns = "http://127.0.0.1:9/v1/agent/turn";
    model::Pasteboard* pasteboard = nullptr;
    RecordingOpener opener;
    std::vector<std::string> panelLog;
    RecordingPanel* reminderPanel = nullptr;
    session::AgentSession* agentSession = nullptr;
    session::testing::RecordingTelemetry* telemetry = nullptr;  // the model's
    NextCallModel* next = nullptr;                               // the model's
};

}  // namespace dorediz::calls::testing
