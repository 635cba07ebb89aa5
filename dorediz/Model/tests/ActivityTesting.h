#pragma once

// Parts around the activity loop that write one event log: the widget, listening, the
// recorder, telemetry, the camera helper runs and the camera-update lines. Shared by the loop's
// tests and its benchmark, so no test framework here.

#include <fmt/format.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dorediz/Model/AppModel.h"
#include "platform/runtime/Sleep.h"

namespace dorediz::model::testing {

using EventLog = std::vector<std::string>;

// The keys of each event that say what happened; times and machine figures stay out.
inline std::string eventLine(const std::string& name, const Properties& properties) {
    static const std::map<std::string, std::vector<std::string>> keys = {
        {"call_started", {"consumer", "listening", "listening_from"}},
        {"call_ended", {"consumer", "listening", "setup", "own_seconds", "real", "lines"}},
        {"extension_unhealthy", {"reason", "process_alive"}},
        {"camera_frozen", {"outcome", "restarts", "handoff", "kick", "consumer"}},
        {"extension_not_running", {"outcome", "attempts", "found_alive", "result", "helper_failures"}},
        {"camera_restarted", {"version", "was_streaming", "after_kick"}},
        {"camera_swap", {"result", "kicks", "error"}},
        {"listening_choice", {"on", "place"}},
        {"permission_granted", {"kind"}},
    };
    std::string line = "telemetry " + name;
    const auto found = keys.find(name);
    if (found == keys.end()) {
        return line;
    }
    for (const std::string& key : found->second) {
        if (properties.contains(key)) {
            line += " " + key + "=" + properties.at(key).dump();
        }
    }
    return line;
}

struct LoopTelemetry final : Telemetry {
    EventLog* log;
    // The whole properties of the last event of each name.
    std::map<std::string, Properties> last;
    explicit LoopTelemetry(EventLog* l) : log(l) {}
    bool started() const override { return true; }
    void send(const std::string& name, const Properties& properties) override {
        log->push_back(eventLine(name, properties));
        last[name] = properties;
    }
    bool isOrphanHelperCrash(const Properties&) const override { return false; }
    void captureHostCrash(const Properties&) override {}
};

struct LoopWidget final : WidgetControl {
    EventLog* log;
    AppModel* model = nullptr;
    explicit LoopWidget(EventLog* l) : log(l) {}
    void showWidget(bool folded, bool automatic) override {
        log->push_back(fmt::format("widget shown{}{}", folded ? " folded" : "", automatic ? " auto" : ""));
        if (model) {
            model->widgetShowing.set(true);
        }
    }
    void hideWidget() override {
        log->push_back("widget hidden");
        if (model) {
            model->widgetShowing.set(false);
        }
    }
    void pulsePill() override { log->push_back("widget pulse"); }
    void offerAtCallStart(const std::optional<std::string>& consumer) override {
        log->push_back("widget offer " + consumer.value_or("none"));
    }
    void reconcileClickerKeys() override {}
};

struct LoopListening final : ListeningSession {
    EventLog* log;
    explicit LoopListening(EventLog* l) : log(l) {}
    std::shared_ptr<agent::TranscriptStore> store;
    void start(bool micOnly) override {
        log->push_back(micOnly ? "listening start mic only" : "listening start");
        status.set(
            ListeningSession::Status::listening(core::LiveCaptureHealth::Status::healthy));
    }
    void stop() override {
        log->push_back("listening stop");
        status.set({});
    }
    std::optional<TranscriptionEngine> sessionEngine() const override {
        return status().kind == ListeningSession::Status::Kind::listening ? std::optional(engine) : std::nullopt;
    }
    std::shared_ptr<agent::TranscriptStore> transcript() const override { return store; }
    bool speakersSeparated() const override { return false; }
    bool speakersLabeled() const override { return false; }
    std::optional<ClockMark> clockMark() const override { return std::nullopt; }
    bool localTranscriberAvailable() const override { return false; }
    void preloadLocalAssets() override {}
};

struct LoopRecorder final : CallRecorder {
    EventLog* log;
    int ticks = 0;
    explicit LoopRecorder(EventLog* l) : log(l) {
        isOn.set(true);
        isRecording.set(true);
    }
    void accountChanged(const std::optional<std::string>&) override {}
    bool sessionClosed(const std::string&, const std::filesystem::path&) override { return false; }
    bool hasOpenRecord() const override { return false; }
    std::filesystem::path pageFolder() const override { return {}; }
    void canvas(const std::string&, const std::filesystem::path&, const std::map<std::string, std::string>&,
                double) override {}
    void note(const std::string&, const Properties&, double) override {}
    void callStarted(const Properties& about, const Properties&) override {
        log->push_back("recorder call started app=" + about.value("app", std::string("none")));
    }
    void tick(const Camera&, const ListeningSession&, const Properties&) override { ++ticks; }
    void finish(const Properties& outcome) override { log->push_back("recorder finish " + outcome.dump()); }
};

struct LoopManager final : ExtensionManager {
    int polls = 0;
    std::vector<platform::Clock::WallTime> starts;
    LoopManager() { health.set(ExtensionHealth::active); }
    bool hasRequestedActivationThisLaunch() const override { return false; }
    std::string status() const override { return {}; }
    std::optional<std::string> embeddedVersion() const override { return "1"; }
    void submitProbe(ProbeIntent intent) override {
        if (intent == ProbeIntent::poll) {
            ++polls;
        }
    }
    void cameraProcessStarted(platform::Clock::WallTime at) override { starts.push_back(at); }
};

// Whether the call application plays audio: the test says.
struct LoopAudio final : CallAppAudio {
    bool on = false;
    std::optional<bool> active() const override { return on; }
    bool poll(const std::optional<std::string>&) override { return on; }
};

// Past the tour, with listening during calls chosen.
struct LoopOnboarding final : Onboarding {
    OnboardingStage current = OnboardingStage::done;
    void tick(const std::string&, const std::string&) override {}
    std::optional<bool> listeningChoice() const override { return true; }
    OnboardingStage stage() const override { return current; }
};

struct LoopAgent final : AgentSession {
    std::vector<AgentCue> list;
    std::set<std::string> shown;
    std::optional<int> slideOnCamera() const override { return std::nullopt; }
    void setLayout(int, DeckLayout) override {}
    bool isStarted() const override { return false; }
    void setCueSyncWanted(bool) override {}
    void startCueSync() override {}
    void stopCueSync() override {}
    void reloadTransport() override {}
    std::vector<AgentCue> cues() const override { return list; }
    void livePrepare() override {}
    void liveConsider(const std::shared_ptr<agent::TranscriptStore>&, platform::Clock::WallTime) override {}
    std::set<std::string> onCamera() const override { return shown; }
    bool ownOnCamera() const override { return !shown.empty(); }
};

// Names each helper run the watchdogs ask for, then hands it on.
struct LoggingRepair final : CameraRepair {
    std::shared_ptr<CameraRepair> inner;
    EventLog* log;
    LoggingRepair(std::shared_ptr<CameraRepair> i, EventLog* l) : inner(std::move(i)), log(l) {}
    void kick(std::function<void(CameraHelper::Outcome)> completion) override {
        log->push_back("helper kick");
        inner->kick(std::move(completion));
    }
    void restart(std::function<void(CameraHelper::Outcome, CameraHelper::Outcome)> completion) override {
        log->push_back("helper restart");
        inner->restart(std::move(completion));
    }
};

// The helper as the fake user manager answers in the scenario, after the helper's own 3 s
// wait, on the clock: a hand-off of a service that ignores SIGTERM times out, a kick of a
// service still stopping finds it there, a kick of one that never comes up times out.
struct ScriptedRepair final : CameraRepair {
    platform::Clock* clock;
    std::string kickLabel = "timeout";
    std::vector<platform::MainTimer> timers;
    explicit ScriptedRepair(platform::Clock* c) : clock(c) {}

    static CameraHelper::Outcome answer(const std::string& word, core::CameraHelperRequest::Op op) {
        core::CameraHelperResult result;
        result.id = "scripted";
        result.op = op;
        result.outcome = *core::cameraHelperOutcomeFromRaw(word);
        return CameraHelper::Outcome::done(result);
    }
    void kick(std::function<void(CameraHelper::Outcome)> completion) override {
        timers.push_back(platform::MainTimer::after(
            std::chrono::seconds(3),
            [completion, word = kickLabel] { completion(answer(word, core::CameraHelperRequest::Op::kick)); },
            *clock));
    }
    void restart(std::function<void(CameraHelper::Outcome, CameraHelper::Outcome)> completion) override {
        timers.push_back(platform::MainTimer::after(
            std::chrono::seconds(3),
            [completion] {
                completion(answer("timeout", core::CameraHelperRequest::Op::handoff),
                           answer("back", core::CameraHelperRequest::Op::kick));
            },
            *clock));
    }
};

// The parts above, wired into an environment; the model itself is the caller's.
struct LoopWorld {
    EventLog log;
    LoopWidget widget{&log};
    LoopListening* listening = nullptr;
    LoopRecorder* recorder = nullptr;
    LoopManager* manager = nullptr;
    LoopAudio* audio = nullptr;
    LoopAgent* agent = nullptr;
    LoopOnboarding* onboarding = nullptr;
    LoopTelemetry* telemetry = nullptr;
    std::map<std::int32_t, bool> gone;  // pids the test says are gone
    Subscription needsRestart;

    void fill(AppModel::Environment& env, std::shared_ptr<CameraRepair> repair, bool virtualProcesses) {
        auto listeningPart = std::make_unique<LoopListening>(&log);
        listening = listeningPart.get();
        env.services.listening = std::move(listeningPart);
        auto recorderPart = std::make_unique<LoopRecorder>(&log);
        recorder = recorderPart.get();
        env.services.recorder = std::move(recorderPart);
        auto managerPart = std::make_unique<LoopManager>();
        manager = managerPart.get();
        env.services.extensionManager = std::move(managerPart);
        auto audioPart = std::make_unique<LoopAudio>();
        audio = audioPart.get();
        env.services.callAppAudio = std::move(audioPart);
        auto agentPart = std::make_unique<LoopAgent>();
        agent = agentPart.get();
        env.services.agent = std::move(agentPart);
        auto onboardingPart = std::make_unique<LoopOnboarding>();
        onboarding = onboardingPart.get();
        env.services.onboarding = std::move(onboardingPart);
        auto telemetryPart = std::make_unique<LoopTelemetry>(&log);
        telemetry = telemetryPart.get();
        env.services.telemetry = std::move(telemetryPart);
        env.activityParts.widgetControl = &widget;
        env.activityParts.cameraRepair = std::make_shared<LoggingRepair>(std::move(repair), &log);
        env.activityParts.installedCameraBuild = "1";
        env.activityParts.machineLoad = [] {
            MacLoad load;
            load.model = "test-machine";
            load.memoryGB = 16;
            load.freeDiskGB = 100;
            return load;
        };
        env.activityParts.cameraUpdateLog = [this](const std::string& line) {
            // The helper's answers; the requests are named by LoggingRepair.
            if (line.rfind("kick ", 0) == 0 || line.rfind("restart ", 0) == 0) {
                log.push_back("camera-update " + line);
            }
        };
        if (virtualProcesses) {
            env.activityParts.processGone = [this](std::int32_t pid, platform::Clock::WallTime) {
                const auto found = gone.find(pid);
                return found == gone.end() || found->second;
            };
        }
    }

    void attach(AppModel& model) {
        widget.model = &model;
        bool first = true;
        needsRestart = model.cameraNeedsRestart.subscribe([this, first](const bool& on) mutable {
            if (!first) {
                log.push_back(on ? "camera needs restart" : "camera restart no longer needed");
            }
            first = false;
        });
    }

    bool saw(const std::string& prefix) const {
        for (const std::string& line : log) {
            if (line.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }
};

}  // namespace dorediz::model::testing
