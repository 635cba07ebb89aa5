#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Calls/CrossTalkFilter.h"
#include "DoredizAgent/Calls/EarlyLines.h"
#include "DoredizAgent/Calls/TranscriptLine.h"
#include "DoredizAgent/Calls/TranscriptStore.h"
#include "DoredizCore/Listening/ListeningEvidence.h"
#include "DoredizCore/Listening/LiveCaptureHealth.h"
#include "dorediz/Listening/AudioChannel.h"
#include "dorediz/Listening/ListeningCredential.h"
#include "dorediz/Listening/LiveTranscriberResult.h"
#include "dorediz/Listening/TranscriptionEngine.h"
#include "platform/runtime/Observable.h"
#include "platform/runtime/Sleep.h"
#include "platform/runtime/Task.h"
#include "platform/system/Clock.h"
#include "platform/system/FileDescriptor.h"

namespace dorediz::listening {

// One listening run's live parts (source, transcribers, backlogs, files); the start builds it.
struct ListeningRun;

// The app's one listening controller, made once by the application model and kept for the
// app's lifetime. It runs at most one listening run at a time and publishes what the views and
// the model show of it. Main thread only; every delay goes through the injected clock.
class ListeningSession {
  public:
    struct Status {
        enum class Kind { idle, starting, listening, failed };
        Kind kind = Kind::idle;
        core::LiveCaptureHealth::Status health = core::LiveCaptureHealth::Status::healthy;  // listening
        std::string message;  // failed

        static Status idle() { return {}; }
        static Status starting() { return {Kind::starting, {}, {}}; }
        static Status listening(core::LiveCaptureHealth::Status health) {
            return {Kind::listening, health, {}};
        }
        static Status failed(std::string message) {
            return {Kind::failed, {}, std::move(message)};
        }
        bool isListening() const { return kind == Kind::listening; }

        // The tooltip of the widget's listen switch for this status.
        std::string widgetHelp() const;

        // The payload counts only for the case that carries it.
        friend bool operator==(const Status& a, const Status& b);
    };

    // A start's timings in whole milliseconds, handed to `onStarted` once the run is live.
    struct StartTimes {
        std::optional<int> audioMs;
        std::optional<int> credentialMs;
        int transcriberMs = 0;
        int totalMs = 0;
        TranscriptionEngine engine = TranscriptionEngine::cloud;
        bool recorded = false;
        friend bool operator==(const StartTimes&, const StartTimes&) = default;
    };

    // Where the session audio was at the last capture statistics, and when they came.
    struct ClockMark {
        double seconds = 0;
        platform::Clock::WallTime at;
    };

    using ResultHandler = std::function<void(const LiveTranscriberResult&)>;

    static constexpr std::size_t noteLimit = 20;
    static constexpr platform::Clock::Duration tickInterval = std::chrono::milliseconds(100);

    explicit ListeningSession(platform::Clock& clock = platform::Clock::system());
    ~ListeningSession();
    ListeningSession(const ListeningSession&) = delete;
    ListeningSession& operator=(const ListeningSession&) = delete;

    // --- Published.
    platform::Observable<Status> status;
    platform::Observable<std::string> sourceLabel;
    platform::Observable<std::vector<std::string>> notes;
    platform::Observable<std::optional<platform::Clock::WallTime>> startedAt;
    platform::Observable<bool> speakersSeparated{false};
    platform::Observable<bool> speakersLabeled{false};
    platform::Observable<bool> transcriptionReconnecting{false};
    platform::Observable<std::optional<TranscriptionEngine>> sessionEngine;

    // --- Installed by the application model; all called on the main thread.
    TranscriptionEngine engine = TranscriptionEngine::cloud;  // the user's choice
    std::function<platform::Task<ListeningCredential>()> cloudCredential;
    std::function<void(const agent::TranscriptLine&)> onLine;
    std::function<void()> onStart;
    std::function<void(const StartTimes&)> onStarted;
    std::function<bool()> isRecorded;
    // The transcript id and the session folder; true when the call recorder takes the folder.
    std::function<bool(const std::string&, const std::filesystem::path&)> onClosed;

    // Seconds into the session audio now; none while the run has no statistics yet.
    std::optional<double> audioPosition() const;
    // The listen switch's tooltip, naming a lost transcriber connection over a stall.
    std::string widgetHelp() const;
    const std::shared_ptr<agent::TranscriptStore>& transcript() const { return transcript_; }

    // The `onResult` of a channel's transcriber for the current run; it does nothing once the
    // session is gone or another run has begun.
    ResultHandler resultHandler(AudioChannel channel);

  private:
    friend struct ListeningSessionTesting;

    void refreshStatus();
    void note(const std::string& text);

    void handle(const LiveTranscriberResult& result, AudioChannel channel);
    void record(const LiveTranscriberResult& result, AudioChannel channel);
    void apply(const std::vector<agent::EarlyLines::Edit>& edits);
    void scheduleTick();
    void tick();
    bool anyWaiting() const;
    void publish(const agent::TranscriptLine& line);

    platform::Clock& clock_;
    std::shared_ptr<ListeningSession*> self_;  // handlers hold this weakly

    // Declaration order of the run's state.
    bool micOnly_ = false;
    agent::CrossTalkFilter crossTalk_;
    std::map<AudioChannel, agent::EarlyLines> early_;
    std::optional<platform::MainTimer> tickTask_;
    std::optional<ClockMark> clockMark_;
    core::ListeningEvidence evidence_{false, false};
    std::optional<platform::MainTimer> transcriptionWatch_;
    std::shared_ptr<agent::TranscriptStore> transcript_;
    std::shared_ptr<ListeningRun> run_;
    std::vector<std::shared_ptr<ListeningRun>> ending_;
    std::optional<platform::MainTimer> lastTeardown_;
    std::optional<std::string> sessionID_;
    std::string startStep_;
    // The run's open "results.jsonl"; the run's files open and close it.
    platform::FileDescriptor results_;
};

}  // namespace dorediz::listening
