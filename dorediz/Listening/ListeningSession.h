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
#include "DoredizCore/Listening/ListeningBacklog.h"
#include "DoredizCore/Listening/ListeningEvidence.h"
#include "DoredizCore/Listening/LiveCaptureHealth.h"
#include "dorediz/Listening/AudioChannel.h"
#include "dorediz/Listening/CallAudioTrackSink.h"
#include "dorediz/Listening/LiveAudioCaptureEvent.h"
#include "dorediz/Listening/LiveAudioCaptureStats.h"
#include "dorediz/Listening/LiveAudioSource.h"
#include "dorediz/Listening/ListeningCredential.h"
#include "dorediz/Listening/LiveTranscriberResult.h"
#include "dorediz/Listening/LiveTranscribing.h"
#include "dorediz/Listening/TranscriptionEngine.h"
#include "platform/runtime/Observable.h"
#include "platform/runtime/Sleep.h"
#include "platform/runtime/Task.h"
#include "platform/system/Clock.h"
#include "platform/system/Defaults.h"
#include "platform/system/FileDescriptor.h"

namespace dorediz::listening {

// One listening run's live parts (source, transcribers, backlogs, files); the start builds it.
struct ListeningRun;
class RunSignal;

// What the session builds its runs from and where it keeps their folders. Empty members take
// the real ones (see ListeningSession's constructor).
struct ListeningParts {
    using SourcePtr = std::shared_ptr<LiveAudioSource>;
    using TroubleHandler = std::function<void(const std::optional<std::string>&)>;

    // The live capture, with or without the call-audio tap, writing the call's tracks when given.
    std::function<SourcePtr(bool withTap, std::shared_ptr<CallAudioTrackSink> tracks)> capture;
    // A replay of a recorded file at speed 1.
    std::function<SourcePtr(const std::filesystem::path& file)> replay;
    // The call's audio tracks of a recorded run in its session folder; none: no tracks.
    std::function<std::shared_ptr<CallAudioTrackSink>(const std::filesystem::path& folder)> tracks;
    // Whether the on-device model is installed, and a ready on-device transcriber.
    std::function<bool()> localAvailable;
    std::function<platform::Task<std::shared_ptr<LiveTranscribing>>()> localTranscriber;
    // A cloud transcriber of one channel (diarization), reporting connection trouble through
    // the handler it is given; none when this build has no cloud transcriber.
    std::function<std::shared_ptr<LiveTranscribing>(const ListeningCredential&, TroubleHandler)>
        cloudTranscriber;
    // Where the session folders live ("sessions" in the control folder) and where the call
    // records live ("dorediz-calls" beside it).
    std::filesystem::path sessionsFolder;
    std::filesystem::path callRecords;
    // Holds "dev.keepSessions"; none: sessions are never kept.
    platform::Defaults* defaults = nullptr;
};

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

    static constexpr platform::Clock::Duration startLimit = std::chrono::seconds(45);
    static constexpr platform::Clock::Duration teardownWait = std::chrono::seconds(5);
    static constexpr std::int64_t backlogFrames = 960000;  // 60 s at 16 kHz
    static constexpr std::int64_t silenceFrames = 16000;   // one buffer of fed silence
    static constexpr double transcriptionGrace = 120;

    explicit ListeningSession(platform::Clock& clock = platform::Clock::system(),
                              ListeningParts parts = {});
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

    // Starts a run unless one is starting or listening: from the capture, or from `replaying`
    // (a recorded file) instead; `micOnly` listens to the microphone alone.
    void start(std::optional<std::filesystem::path> replaying, bool micOnly);
    // Ends the current run at once; its teardown goes on in the background.
    void stop();
    // Closes the current and every ending run now, waiting for nothing.
    void stopForQuit();
    // Finishes the call records an earlier run left open, then removes the leftover session
    // folders (unless sessions are kept), off the main thread; a start waits for it.
    void sweepLeftovers();

    // The folder the next session folder is made in.
    const std::filesystem::path& sessionsDirectory() const { return parts_.sessionsFolder; }
    // A new, empty session folder: the UTC time ("2025-03-04T09-15-30Z") and an upper-case
    // UUID. Throws the file system's error; refuses a sessions folder that is a symbolic link
    // or not the user's.
    static std::filesystem::path makeSessionDirectory(const std::filesystem::path& sessions,
                                                      platform::Clock::WallTime now);

    // Where the session audio was at the last statistics; none before them.
    const std::optional<ClockMark>& clockMark() const { return clockMark_; }
    // Seconds into the session audio now; none while the run has no statistics yet.
    std::optional<double> audioPosition() const;
    // The listen switch's tooltip, naming a lost transcriber connection over a stall.
    std::string widgetHelp() const;
    static std::string widgetHelp(const Status& status, bool transcriptionReconnecting);
    const std::shared_ptr<agent::TranscriptStore>& transcript() const { return transcript_; }
    // The current run's session folder; none while no run has one.
    std::optional<std::filesystem::path> runFolder() const;

    // The `onResult` of a channel's transcriber for the current run; it does nothing once the
    // session is gone or another run has begun.
    ResultHandler resultHandler(AudioChannel channel);

  private:
    friend struct ListeningSessionTesting;
    friend struct ListeningRunTesting;

    using TaskOf = platform::Task<void>;
    static TaskOf startTask(std::weak_ptr<ListeningSession*> weak,
                            std::shared_ptr<RunSignal> previousTeardown, std::string id,
                            std::shared_ptr<ListeningRun> run, bool micOnly,
                            std::optional<std::filesystem::path> replaying,
                            platform::Clock::TimePoint t0);
    static TaskOf startSteps(std::weak_ptr<ListeningSession*> weak,
                             std::shared_ptr<RunSignal> previousTeardown, std::string id,
                             std::shared_ptr<ListeningRun> run, bool micOnly,
                             std::optional<std::filesystem::path> replaying,
                             platform::Clock::TimePoint t0);
    static TaskOf failStart(std::weak_ptr<ListeningSession*> weak, std::string id,
                            std::shared_ptr<ListeningRun> run, std::exception_ptr error);
    static TaskOf channelTask(std::weak_ptr<ListeningSession*> weak, std::string id,
                              std::shared_ptr<ListeningRun> run, AudioChannel channel,
                              std::shared_ptr<LiveTranscribing> transcriber,
                              std::shared_ptr<core::ListeningBacklog<AudioBufferPtr>> backlog);
    static TaskOf stopTeardown(std::weak_ptr<ListeningSession*> weak,
                               std::shared_ptr<ListeningRun> run, std::shared_ptr<RunSignal> done);
    static TaskOf sweepTask(std::filesystem::path sessions, std::filesystem::path records, bool keep,
                            std::shared_ptr<RunSignal> done);
    bool isCurrent(const std::string& id) const { return sessionID_ == id; }
    // The session while run `id` is still current; otherwise none, its capture stopped.
    static ListeningSession* stillCurrent(const std::weak_ptr<ListeningSession*>& weak,
                                          const std::string& id, ListeningRun& run);
    bool keepSessions() const;
    void createFiles(ListeningRun& run, bool recorded);
    void giveUpStarting(const std::string& id);
    void attach(const std::shared_ptr<LiveTranscribing>& transcriber,
                core::ListeningBacklog<AudioBufferPtr>& backlog, AudioChannel channel);
    static void feedSilence(std::int64_t frames, LiveTranscribing& transcriber);
    void resetSessionState();

    // Handlers of the run's source and transcribers; each holds the session weakly and does
    // nothing once another run is current.
    void installHandlers(LiveAudioSource& source, const std::string& id);
    void stats(const LiveAudioCaptureStats& stats);
    void step(const std::string& name);
    void handle(const LiveAudioCaptureEvent& event);
    void transcriber(AudioChannel channel, const std::optional<std::string>& trouble);
    ListeningParts::TroubleHandler troubleHandler(AudioChannel channel);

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
    ListeningParts parts_;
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
    std::shared_ptr<RunSignal> lastTeardown_;
    std::optional<std::string> sessionID_;
    std::string startStep_;
    // The run's open "results.jsonl", shared with the run, which closes it.
    std::shared_ptr<platform::FileDescriptor> results_ = std::make_shared<platform::FileDescriptor>();
    // The launch sweep while it runs; a start makes its folder only after it.
    std::shared_ptr<RunSignal> sweep_;
    // Start deadlines still pending; never cancelled before the session goes.
    std::vector<platform::MainTimer> deadlines_;
};

}  // namespace dorediz::listening
