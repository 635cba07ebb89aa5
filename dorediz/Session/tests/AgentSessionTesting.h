#pragma once

// A session over real folders in a scratch directory: a workspace, a page folder and a
// resource folder, with a manual clock, its own defaults document and a recording analytics
// client. Cues are written through the real workspace.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DoredizAgent/Workspace/Workspace.h"
#include "dorediz/Session/AgentSession.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/Defaults.h"
#include "platform/system/ManualClock.h"

namespace dorediz::session::testing {

namespace fs = std::filesystem;

struct RecordingTelemetry final : model::Telemetry {
    std::vector<std::pair<std::string, nlohmann::json>> events;
    bool started() const override { return true; }
    void send(const std::string& name, const model::Properties& properties) override {
        events.emplace_back(name, properties);
    }
    bool isOrphanHelperCrash(const model::Properties&) const override { return false; }
    void captureHostCrash(const model::Properties&) override {}
    std::vector<nlohmann::json> named(const std::string& name) const {
        std::vector<nlohmann::json> out;
        for (const auto& [n, p] : events) {
            if (n == name) {
                out.push_back(p);
            }
        }
        return out;
    }
};

// The page folder and the agent resources (base and glass presets) a session needs under
// `root`; gives the resources' folder.
inline fs::path writeAgentResources(const fs::path& root) {
    fs::create_directories(root / "page");
    fs::create_directories(root / "resources" / "agent" / "presets");
    agent::Workspace::writeDocument(root / "resources" / "agent" / "presets" / "base.css", ".card{color:white}");
    agent::Workspace::writeDocument(root / "resources" / "agent" / "presets" / "glass.css", ".card{opacity:.9}");
    return root / "resources" / "agent";
}

// The texts of the session's event entries, oldest first.
// A session over root/page and root/workspace with the source tree's agent resources, whose
// turns go nowhere (or to `turns`) and whose log is dropped: the real session for tests of
// the parts above it.
inline std::unique_ptr<AgentSession> scratchSession(const fs::path& root, platform::Clock& clock,
                                                    platform::Defaults& defaults, model::Telemetry& telemetry,
                                                    const fs::path& sourceTree,
                                                    const std::string& turns = "http://127.0.0.1:9/v1/agent/turn") {
    fs::create_directories(root / "page");
    AgentSession::Environment environment;
    environment.clock = &clock;
    environment.defaults = &defaults;
    environment.telemetry = &telemetry;
    environment.agentResources = sourceTree / "resources" / "agent";
    environment.agentTurnURL = QUrl(QString::fromStdString(turns));
    environment.signInOrigin = QUrl("http://127.0.0.1:9");
    environment.log = [](const std::string&) {};
    return std::make_unique<AgentSession>(
        root / "page", root / "workspace",
        [](platform::CancelToken) -> platform::Task<std::string> { co_return std::string("tok-1"); },
        std::move(environment));
}

inline std::vector<std::string> eventTexts(const AgentSession& session) {
    std::vector<std::string> out;
    for (const agent::ConversationEntry& e : session.published.entries()) {
        if (e.kind == agent::ConversationEntry::Kind::event) {
            out.push_back(e.text);
        }
    }
    return out;
}

class SessionTest : public ::testing::Test {
  protected:
    SessionTest() {
        root = fs::temp_directory_path() /
               ("session-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        agentResources = writeAgentResources(root);
        defaults = std::make_unique<platform::Defaults>("test.session", root / "config");
    }
    ~SessionTest() override {
        session.reset();
        fs::remove_all(root);
    }

    static void writeText(const fs::path& file, const std::string& text) {
        agent::Workspace::writeDocument(file, text);
    }

    AgentSession::Environment environment() {
        AgentSession::Environment env;
        env.clock = &clock;
        env.defaults = defaults.get();
        env.telemetry = &telemetry;
        env.agentResources = agentResources;
        env.agentTurnURL = turnURL;
        env.signInOrigin = signInOrigin;
        env.appVersion = "1.4.0";
        env.appBuild = "140";
        env.log = [this](const std::string& line) { logLines.push_back(line); };
        return env;
    }

    AgentSession& make() {
        session = std::make_unique<AgentSession>(
            root / "page", root / "workspace",
            [](platform::CancelToken) -> platform::Task<std::string> { co_return std::string("tok-1"); },
            environment());
        refreshes = 0;
        filesWatch = session->published.files.subscribe([this](const auto&) { ++refreshes; });
        refreshes = 0;
        session->onComposed = [this] { ++composes; };
        return *session;
    }

    agent::Workspace workspace() const { return agent::Workspace(root / "workspace", clock); }

    // Waits, in real time, for the chat to end its turns and the sent files to be read.
    bool idle() {
        return platform::testing::spinUntil(
            [&] { return !session->isBusy() && session->published.readingFiles() == 0; },
            std::chrono::seconds(60));
    }
    // The user messages of the conversation, in order.
    std::vector<agent::ConversationEntry> users() const {
        std::vector<agent::ConversationEntry> out;
        for (const agent::ConversationEntry& e : session->published.entries()) {
            if (e.kind == agent::ConversationEntry::Kind::user) {
                out.push_back(e);
            }
        }
        return out;
    }

    // A deck without slides, made a second after the one before, so decks list in the order made.
    agent::Deck newDeck(const std::string& id, const std::string& name, std::vector<std::string> alwaysOn) {
        agent::Deck deck;
        clock.advance(std::chrono::seconds(1));
        deck.createdAt = clock.now();
        deck.id = id;
        deck.name = name;
        deck.alwaysOn = std::move(alwaysOn);
        return deck;
    }

    // A plain card, hidden unless asked.
    void writeCue(const std::string& id, bool visible = false,
                  std::optional<std::string> liveTask = std::nullopt) {
        const bool live = liveTask.has_value();
        const agent::CueRecord record(id, "Card " + id, "", 64, 144, visible, std::nullopt,
                                      std::move(liveTask), {}, {});
        std::optional<agent::JSONValue> data;
        if (live) {
            data = agent::JSONValue::fromAny(nlohmann::json{{"active", 0}});
        }
        workspace().writeCue(record, "<div class=\"card\"><h1 style=\"font-size:40px\">" + id + "</h1></div>",
                             data);
    }

    fs::path root;
    platform::ManualClock clock;
    std::unique_ptr<platform::Defaults> defaults;
    RecordingTelemetry telemetry;
    std::optional<fs::path> agentResources;
    QUrl turnURL = QUrl("http://127.0.0.1:9/v1/agent/turn");
    QUrl signInOrigin = QUrl("http://127.0.0.1:9");
    std::vector<std::string> logLines;
    std::unique_ptr<AgentSession> session;
    model::Subscription filesWatch;
    int refreshes = 0;
    int composes = 0;
};

}  // namespace dorediz::session::testing
