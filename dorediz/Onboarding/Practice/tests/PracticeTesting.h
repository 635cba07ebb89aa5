#pragma once

// The practice call over a real model and a real agent session in a scratch folder, on the
// manual clock, with a scripted clip player and a listening session the test drives.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Calls/PracticeCues.h"
#include "DoredizAgent/Calls/TranscriptStore.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "dorediz/Model/tests/ModelTesting.h"
#include "dorediz/Onboarding/Practice/PracticeCallModel.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Session/tests/AgentSessionTesting.h"
#include "platform/runtime/Sleep.h"

namespace dorediz::practice::testing {

namespace fs = std::filesystem;
using Script = agent::PracticeScript;
using Clock = platform::Clock;

// The clips the build made from the bundled captions.
inline fs::path builtClips() {
    return fs::path(DOREDIZ_TEST_BINARY_DIR) / "share" / "dorediz" / "practice";
}

inline Clock::Duration secs(double s) {
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(s));
}

// Plays clips of the given lengths on the test's clock; a clip it has no length for is
// missing. Its faults are set by the test.
struct ScriptedPlayer final : PracticePlayback {
    explicit ScriptedPlayer(platform::ManualClock& c) : clock(c) {}
    platform::ManualClock& clock;
    std::map<std::string, double> lengths;
    std::vector<std::string> calls;
    std::optional<Clock::TimePoint> startedAt;
    double length = 0;
    std::optional<double> stallAt;  // the clip time stops here
    bool failing = false;           // the clip fails midway once its time passes failAt
    double failAt = 0;
    ItemStatus status = ItemStatus::none;
    bool failedItem = false;  // the item fails before it plays

    void prepare() override { calls.push_back("prepare"); }
    platform::Task<std::optional<double>> play(std::string name) override {
        calls.push_back("play " + name);
        const auto found = lengths.find(name);
        if (found == lengths.end()) {
            speaking.set(false);
            co_return std::nullopt;
        }
        startedAt = clock.uptime();
        length = found->second;
        status = failedItem ? ItemStatus::failed : ItemStatus::playing;
        if (failedItem) {
            stallAt = 0;
        }
        speaking.set(true);
        co_return length;
    }
    void stop() override {
        calls.push_back("stop");
        speaking.set(false);
        startedAt.reset();
        status = ItemStatus::none;
    }
    void pauseSpeech() override {
        calls.push_back("pause");
        speaking.set(false);
    }
    double currentTime() const override {
        if (!startedAt) {
            return std::nan("");
        }
        double t = std::min(std::chrono::duration<double>(clock.uptime() - *startedAt).count(), length);
        if (stallAt) {
            t = std::min(t, *stallAt);
        }
        return t;
    }
    bool failedMidway() const override { return failing && currentTime() >= failAt; }
    ItemStatus itemStatus() const override { return status; }
};

// The listening session's state as the practice call reads it.
struct PracticeListening final : model::ListeningSession {
    std::shared_ptr<agent::TranscriptStore> store = std::make_shared<agent::TranscriptStore>();
    std::optional<model::ClockMark> mark;
    std::shared_ptr<agent::TranscriptStore> transcript() const override { return store; }
    bool speakersSeparated() const override { return false; }
    bool speakersLabeled() const override { return false; }
    std::optional<model::ClockMark> clockMark() const override { return mark; }
    bool localTranscriberAvailable() const override { return false; }
    void preloadLocalAssets() override {}
};

class PracticeFixture : public model::testing::ModelFixture {
  protected:
    void SetUp() override {
        ModelFixture::SetUp();
        clips = root / "clips";
        fs::create_directories(clips);
    }
    void TearDown() override {
        call.reset();
        model::testing::drainEvents();
        ModelFixture::TearDown();
    }

    // The model with a real agent session over root/workspace, its telemetry recorded.
    // `appClock`: the clock of the model and the session (default the test's manual clock).
    void makeApp(platform::Clock* appClock = nullptr) {
        platform::Clock& appTime = appClock ? *appClock : clock;
        std::unique_ptr<session::AgentSession> made =
            session::testing::scratchSession(root, appTime, *defaults, sessionEvents, DOREDIZ_TEST_SOURCE_DIR);
        agent = made.get();
        model::AppModel::Environment env = this->environment();
        if (appClock) {
            env.clock = appClock;
            env.accountEnvironment.clock = appClock;
        }
        env.services.agent = std::move(made);
        auto telemetry = std::make_unique<session::testing::RecordingTelemetry>();
        events = telemetry.get();
        env.services.telemetry = std::move(telemetry);
        auto heard = std::make_unique<PracticeListening>();
        listening = heard.get();
        env.services.listening = std::move(heard);
        env.services.preview = std::make_unique<model::testing::RecordingPreview>(&previewLog);
        make(std::move(env));
        agent->start();
    }

    // The practice agenda and the person's own cue ("practice-name-tag", "Name tag").
    void writeCues(bool ownCue = true) {
        ASSERT_TRUE(agent->writePracticeCue(agent::PracticeCues::agenda()));
        if (ownCue) {
            ASSERT_TRUE(agent->writePracticeCue(agent::PracticeCues::nameTag("Ana")));
            agent->setPracticeCue(ownCueID, false);
        }
    }

    // `real`: the real clip player instead of the scripted one.
    PracticeCallModel& makeCall(std::optional<std::string> cueID, std::optional<std::vector<Script::Step>> steps,
                                fs::path folder = {}, bool real = false) {
        PracticeCallModel::Options options;
        if (!real) {
            auto scripted = std::make_unique<ScriptedPlayer>(clock);
            player = scripted.get();
            options.player = std::move(scripted);
        }
        options.steps = std::move(steps);
        options.folder = folder.empty() ? clips : folder;
        options.log = [this](const std::string& line) { logLines.push_back(line); };
        call = std::make_unique<PracticeCallModel>(*model, std::move(cueID), std::move(options));
        return *call;
    }

    // Each bundled clip as long as its captions, plus half a second.
    void bundledLengths() {
        for (const std::string& clip : Script::clips()) {
            const std::optional<std::string> vtt = agent::Workspace::readText(bundled() / (clip + ".vtt"));
            const std::vector<agent::PracticeCaption> caps = agent::PracticeCaptions::parse(vtt.value_or(""));
            player->lengths[clip] = caps.empty() ? 4.0 : caps.back().end + 0.5;
        }
    }
    static fs::path bundled() { return fs::path(DOREDIZ_TEST_SOURCE_DIR) / "resources" / "practice"; }

    void writeCaptions(const std::string& clip, const std::string& vtt) const {
        agent::Workspace::writeDocument(clips / (clip + ".vtt"), vtt);
    }

    // Moves the clock in small steps until `done` holds or `limit` has passed.
    bool runUntil(const std::function<bool()>& done, double limit = 120) {
        for (double t = 0; t <= limit; t += 0.01) {
            if (done()) {
                return true;
            }
            clock.advance(std::chrono::milliseconds(10));
            QCoreApplication::processEvents();
        }
        return done();
    }
    void run(double seconds) { runUntil([] { return false; }, seconds); }

    std::vector<nlohmann::json> beats() const { return events->named("practice_beat"); }
    std::vector<nlohmann::json> failures() const { return events->named("practice_media_failed"); }
    std::string agendaData() const {
        const std::optional<agent::JSONValue> data =
            agent::Workspace(root / "workspace", clock).cueData(agent::PracticeCues::agenda().id);
        return data ? nlohmann::json(*data).dump() : "(none)";
    }
    std::vector<std::string> entryTexts() const { return session::testing::eventTexts(*agent); }

    static constexpr const char* ownCueID = "practice-name-tag";
    fs::path clips;
    session::testing::RecordingTelemetry sessionEvents;
    session::testing::RecordingTelemetry* events = nullptr;
    session::AgentSession* agent = nullptr;
    PracticeListening* listening = nullptr;
    ScriptedPlayer* player = nullptr;
    std::vector<std::string> previewLog;
    std::unique_ptr<PracticeCallModel> call;
};

}  // namespace dorediz::practice::testing
