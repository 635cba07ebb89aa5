// Starting and stopping runs: the start task, its deadline, the failure path, stop, the
// teardown and the quit path.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <exception>
#include <mutex>
#include <system_error>

#include "dorediz/Listening/AudioLog.h"
#include "dorediz/Listening/CloudTranscriber.h"
#include "dorediz/Listening/ListeningRun.h"
#include "dorediz/Listening/ListeningSession.h"
#include "dorediz/Listening/LiveAudioCapture.h"
#include "dorediz/Listening/LiveAudioReplay.h"
#include "dorediz/Listening/LiveTranscriber.h"
#include "dorediz/Listening/LiveTranscriberError.h"
#include "DoredizCore/Control/CallRecordingRequest.h"
#include "platform/system/Folders.h"
#include "platform/system/Uuid.h"

namespace dorediz::listening {

namespace {

using Kind = ListeningSession::Status::Kind;

// Whole milliseconds between two uptimes, halves away from zero, never negative.
int millis(platform::Clock::TimePoint from, platform::Clock::TimePoint to) {
    const double ms = std::round(std::chrono::duration<double, std::milli>(to - from).count());
    // For example, 12.5 ms gives 13, while an end 3 ms before the beginning gives 0.
    return ms > 0 ? static_cast<int>(ms) : 0;
}

std::string orNone(const std::optional<int>& value) {
    return value ? std::to_string(*value) : "none";
}

// The cloud engine without a way to ask for its credential.
ListeningCredentialError noCredentialSource() {
    return ListeningCredentialError::noSource();
}

// The cloud engine in a build that has no cloud transcriber.
std::runtime_error noCloudTranscriber() {
    return std::runtime_error("Cloud transcription is not available in this build.");
}

// The error's whole description for the log: the domain and code where it has them.
std::string fullDescription(const std::exception_ptr& error) {
    try {
        // Rethrowing is how the type behind the pointer is recovered. The system error is caught
        // first because it is itself a std::exception and would otherwise lose its domain and
        // code.
        std::rethrow_exception(error);
    } catch (const std::system_error& e) {
        return fmt::format("{} {}: {}", e.code().category().name(), e.code().value(), e.what());
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

// Gives the text for the failed status, without domain or code. Something thrown that is not a
// std::exception gets the general sentence at the end.
std::string userDescription(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "Listening could not start.";
}

// The first buffer's uptime, written on the source's queue.
struct FirstAudio {
    // The buffer handler writes the time on the source's queue while the start reads it after its
    // last step, so both take this lock.
    std::mutex lock;
    std::optional<platform::Clock::TimePoint> at;
};

}  // namespace

ListeningSession::ListeningSession(platform::Clock& clock, ListeningParts parts)
    : clock_(clock), parts_(std::move(parts)), self_(std::make_shared<ListeningSession*>(this)) {
    // The default parts capture the clock and not the session, so they do not depend on the
    // session being alive. The clock must outlive what they make.
    platform::Clock* time = &clock_;
    // Each part is filled in on its own, so a caller can supply one and keep the real ones for the
    // rest.
    if (!parts_.capture) {
        parts_.capture = [time](bool withTap, std::shared_ptr<CallAudioTrackSink> tracks) {
            return std::make_shared<LiveAudioCapture>(withTap, std::move(tracks), *time);
        };
    }
    if (!parts_.replay) {
        parts_.replay = [time](const std::filesystem::path& file) {
            return std::make_shared<LiveAudioReplay>(file, 1.0, *time);
        };
    }
    if (!parts_.localAvailable) {
        parts_.localAvailable = [] { return LiveTranscriber::available(); };
    }
    if (!parts_.localTranscriber) {
        // The lambda captures nothing, so its coroutine does not depend on the lambda object once
        // it has been suspended.
        parts_.localTranscriber = []() -> platform::Task<std::shared_ptr<LiveTranscribing>> {
            std::unique_ptr<LiveTranscriber> made = co_await LiveTranscriber::make();
            co_return std::shared_ptr<LiveTranscribing>(std::move(made));
        };
    }
    if (!parts_.cloudTranscriber) {
        parts_.cloudTranscriber = [time](const ListeningCredential& credential, ListeningParts::TroubleHandler trouble) {
            auto made = std::make_shared<CloudTranscriber>(credential, core::MuseMode::diarization, *time);
            // Set before the transcriber is handed out, so trouble during its start is already
            // reported.
            made->onTrouble = std::move(trouble);
            return std::shared_ptr<LiveTranscribing>(std::move(made));
        };
    }
    if (parts_.sessionsFolder.empty()) {
        parts_.sessionsFolder = platform::Folders::control() / "sessions";
    }
    if (parts_.callRecords.empty()) {
        parts_.callRecords = core::CallRecordingRequest::directoryURL();
    }
}

ListeningSession::~ListeningSession() = default;

// Everything up to the new run's id and state is set before this returns; the slow work goes on in
// startTask. A failed session can be started again just like an idle one.
void ListeningSession::start(std::optional<std::filesystem::path> replaying, bool micOnly) {
    // 1-8
    if (status().kind == Kind::starting || status().kind == Kind::listening) {
        return;
    }
    status.set(Status::starting());
    notes.set({});
    speakersSeparated.set(false);
    micOnly_ = micOnly;
    const std::string id = platform::makeUuid();
    // From here on, handlers, timers and tasks of an earlier run fail their isCurrent check.
    sessionID_ = id;
    run_ = std::make_shared<ListeningRun>();
    std::shared_ptr<ListeningRun> run = run_;
    resetSessionState();
    // This must follow the reset, which puts blank evidence in place. The first argument is true
    // when the call's side is captured as well as the microphone.
    evidence_ = core::ListeningEvidence(!micOnly, false);
    startStep_ = "teardown";
    // Taken before `onStart`, so the time spent there counts towards the start's total.
    const platform::Clock::TimePoint t0 = clock_.uptime();
    if (onStart) {
        onStart();
    }
    // 9: the deadline holds the session weakly; it is never cancelled early.
    std::erase_if(deadlines_, [](const platform::MainTimer& timer) { return !timer.isPending(); });
    std::weak_ptr<ListeningSession*> weak = self_;
    deadlines_.push_back(platform::MainTimer::after(
        startLimit,
        [weak, id] {
            if (ListeningSession* self = aliveSession(weak)) {
                self->giveUpStarting(id);
            }
        },
        clock_));
    // 10, 11
    run->starting = std::make_shared<RunSignal>();
    startTask(self_, lastTeardown_, id, run, micOnly, std::move(replaying), t0);
}

platform::Task<void> ListeningSession::startTask(std::weak_ptr<ListeningSession*> weak,
                                                 std::shared_ptr<RunSignal> previousTeardown,
                                                 std::string id, std::shared_ptr<ListeningRun> run,
                                                 bool micOnly,
                                                 std::optional<std::filesystem::path> replaying,
                                                 platform::Clock::TimePoint t0) {
    // This covers failStart below as well, so a teardown waiting for the start also waits for its
    // failure path.
    FinishOnExit ended{run->starting};
    // Made outside the try: g++ 12 destroys temporaries of a co_await inside one twice.
    platform::Task<void> steps =
        startSteps(weak, std::move(previousTeardown), id, run, micOnly, std::move(replaying), t0);
    std::exception_ptr error;
    try {
        co_await std::move(steps);
    } catch (...) {
        // A co_await is not allowed inside a catch handler, so the error is kept and dealt with
        // after the block.
        error = std::current_exception();
    }
    if (error) {
        platform::Task<void> failing = failStart(weak, id, run, error);
        co_await std::move(failing);
    }
}

// Works through the numbered stages of a start. The session pointer is looked up again after a
// wait, because the session may be gone or another run current by then. In that case the steps
// return without an error, and stop() or the quit path has already seen to the state. Real
// failures are thrown and reach failStart.
platform::Task<void> ListeningSession::startSteps(std::weak_ptr<ListeningSession*> weak,
                                                  std::shared_ptr<RunSignal> previousTeardown,
                                                  std::string id, std::shared_ptr<ListeningRun> run,
                                                  bool micOnly,
                                                  std::optional<std::filesystem::path> replaying,
                                                  platform::Clock::TimePoint t0) {
    ListeningSession* s = aliveSession(weak);
    if (!s) {
        co_return;
    }
    // Held apart from the session, because the later stages measure time after waits during which
    // the session may go.
    platform::Clock& clock = s->clock_;
    // 1
    if (previousTeardown) {
        platform::Task<bool> waiting = RunSignal::settles(previousTeardown, teardownWait, clock);
        const bool settled = co_await std::move(waiting);
        if (!settled) {
            audioLog("Listening: the last session's teardown is still running after 5 s; starting anyway.");
        }
    }
    // 2
    s = aliveSession(weak);
    if (!s || !s->isCurrent(id)) {
        co_return;
    }
    // 3
    const TranscriptionEngine engine = s->engine;
    if (engine == TranscriptionEngine::local) {
        // An engine that cannot work is refused here, before a folder or file has been made.
        if (!s->parts_.localAvailable()) {
            throw LiveTranscriberError::unavailable();
        }
    } else if (!s->cloudCredential) {
        throw noCredentialSource();
    }
    // The launch sweep empties the sessions folder: the new folder comes after it.
    if (std::shared_ptr<RunSignal> sweep = s->sweep_; sweep && !sweep->finished()) {
        co_await sweep->wait();
        s = aliveSession(weak);
        if (!s || !s->isCurrent(id)) {
            co_return;
        }
    }
    // 4-7
    bool recorded = false;
    // Just a live run with both sides can be recorded: for a microphone-only run or a replay the
    // question is not even asked. The run takes its own copy of `onClosed`.
    if (!micOnly && !replaying && s->isRecorded && s->isRecorded()) {
        run->onClosed = s->onClosed;
        recorded = true;
    }
    s->createFiles(*run, recorded);
    s->sessionEngine.set(engine);
    const std::filesystem::path folder = *run->directory;
    // 8
    std::vector<AudioChannel> channels{AudioChannel::mic};
    if (!micOnly) {
        channels.push_back(AudioChannel::system);
    }
    // Shared with the buffer handler, which reads the map without a lock. The map must therefore
    // be complete before the source starts and not change afterwards.
    auto backlogs = std::make_shared<std::map<AudioChannel, std::shared_ptr<AudioBacklog>>>();
    for (AudioChannel channel : channels) {
        (*backlogs)[channel] = std::make_shared<AudioBacklog>(
            backlogFrames,
            [](const AudioBufferPtr& buffer) { return static_cast<std::int64_t>(buffer->frameLength()); });
    }
    auto firstAudio = std::make_shared<FirstAudio>();
    // 9
    std::shared_ptr<LiveAudioSource> source;
    if (replaying) {
        source = s->parts_.replay(*replaying);
    } else {
        std::shared_ptr<CallAudioTrackSink> tracks =
            recorded && s->parts_.tracks ? s->parts_.tracks(folder) : nullptr;
        source = s->parts_.capture(!micOnly, std::move(tracks));
    }
    // 10: the buffer handler holds only the first-audio time and the backlogs.
    source->onBuffer = [firstAudio, backlogs, time = &clock](const AudioBufferPtr& buffer,
                                                              AudioChannel channel) {
        {
            std::lock_guard lock(firstAudio->lock);
            if (!firstAudio->at) {
                firstAudio->at = time->uptime();
            }
        }
        const auto found = backlogs->find(channel);
        // A buffer for a channel without a backlog, such as the system side of a microphone-only
        // run, is dropped.
        if (found != backlogs->end()) {
            found->second->append(buffer);
        }
    };
    s->installHandlers(*source, id);
    // 11
    run->source = source;
    // Set before the source starts, so the steps it reports can refine this to "capture." and
    // their name.
    s->startStep_ = "capture";
    platform::Task<void> starting = source->start(folder / "audio.pcm");
    std::exception_ptr captureError;
    try {
        co_await std::move(starting);
    } catch (...) {
        captureError = std::current_exception();
    }
    // Set after a failure too: it means that the source's start has returned, not that it worked.
    // stopForQuit() relies on it to decide whether it may stop and release the source itself.
    run->captureStarted = true;
    if (captureError) {
        std::rethrow_exception(captureError);
    }
    // 12
    s = stillCurrent(weak, id, *run);
    if (!s) {
        co_return;
    }
    // 13
    s->startStep_ = "credential";
    const platform::Clock::TimePoint credentialStart = clock.uptime();
    std::optional<ListeningCredential> credential;
    std::optional<int> credentialMs;
    if (engine == TranscriptionEngine::cloud) {
        // Checked a second time because the function can have been removed during the waits since
        // the first check.
        if (!s->cloudCredential) {
            throw noCredentialSource();
        }
        // A copy: the function lives on while it runs even when the session's is replaced.
        const auto fetch = s->cloudCredential;
        credential = co_await fetch();
        credentialMs = millis(credentialStart, clock.uptime());
    }
    s = stillCurrent(weak, id, *run);
    if (!s) {
        co_return;
    }
    // 14
    s->startStep_ = "transcriber";
    const platform::Clock::TimePoint transcriberStart = clock.uptime();
    s->speakersLabeled.set(engine == TranscriptionEngine::cloud);
    // 15
    for (AudioChannel channel : channels) {
        std::shared_ptr<LiveTranscribing> transcriber;
        if (engine == TranscriptionEngine::cloud) {
            if (!s->parts_.cloudTranscriber) {
                throw noCloudTranscriber();
            }
            transcriber = s->parts_.cloudTranscriber(*credential, s->troubleHandler(channel));
            if (!transcriber) {
                throw noCloudTranscriber();
            }
        } else {
            if (!s->parts_.localAvailable()) {
                throw LiveTranscriberError::unavailable();
            }
            const auto make = s->parts_.localTranscriber;
            transcriber = co_await make();
            // Only the local branch waits, so only it needs the session looked up again before the
            // check below.
            s = aliveSession(weak);
        }
        // Stored before the check, so the run holds the transcriber even if it was superseded
        // while one was being made.
        run->transcribers[channel] = transcriber;
        if (!s || !s->isCurrent(id)) {
            run->stopCapture();
            co_return;
        }
        // Both handlers are in place before stage 16 starts the transcriber, so an early result or
        // error has somewhere to go.
        transcriber->onResult = s->resultHandler(channel);
        transcriber->onError = [weak, id](const std::string& message) {
            ListeningSession* self = aliveSession(weak);
            if (self && self->isCurrent(id)) {
                self->note("Transcriber: " + message);
            }
        };
    }
    // 16: the transcribers start together; each channel is attached as soon as it is ready.
    std::vector<platform::Task<void>> tasks;
    for (AudioChannel channel : channels) {
        tasks.push_back(channelTask(weak, id, run, channel, run->transcribers[channel],
                                    (*backlogs)[channel]));
    }
    // 17
    std::exception_ptr firstError;
    // Every task is awaited even after one has failed, so no channel is still starting when
    // failStart tears the run down. The error kept is the first in channel order, microphone
    // before system, not the first in time.
    for (auto& task : tasks) {
        try {
            co_await std::move(task);
        } catch (...) {
            if (!firstError) {
                firstError = std::current_exception();
            }
        }
    }
    if (firstError) {
        std::rethrow_exception(firstError);
    }
    // 18
    s = stillCurrent(weak, id, *run);
    if (!s) {
        co_return;
    }
    // 19
    s->note(engine == TranscriptionEngine::cloud
                ? "Transcribing in the cloud."
                : "Transcribing on this computer (PocketSphinx, English).");
    s->startedAt.set(clock.now());
    // The health comes from the evidence, so trouble reported while the run was starting shows at
    // once.
    s->status.set(Status::listening(s->evidence_.status()));
    const platform::Clock::TimePoint end = clock.uptime();
    StartTimes times;
    {
        std::lock_guard lock(firstAudio->lock);
        // If no buffer has come yet, the time stays empty and the log says "none".
        if (firstAudio->at) {
            times.audioMs = millis(t0, *firstAudio->at);
        }
    }
    times.credentialMs = credentialMs;
    // Audio and total count from `t0`, the other two cover their own stage. With first audio at
    // 300 ms, the credential from 400 to 600 and the end at 1500, the log reads audio 300,
    // credential 200, transcribers 900, total 1500.
    times.transcriberMs = millis(transcriberStart, end);
    times.totalMs = millis(t0, end);
    times.engine = engine;
    times.recorded = recorded;
    audioLog(fmt::format("Listening: started in {} ms: audio {}, credential {}, transcribers {}",
                         times.totalMs, orNone(times.audioMs),
                         engine == TranscriptionEngine::cloud ? orNone(times.credentialMs) : "none",
                         times.transcriberMs));
    if (s->onStarted) {
        s->onStarted(times);
    }
}

ListeningSession* ListeningSession::stillCurrent(const std::weak_ptr<ListeningSession*>& weak,
                                                 const std::string& id, ListeningRun& run) {
    ListeningSession* s = aliveSession(weak);
    if (s && s->isCurrent(id)) {
        return s;
    }
    // The run is passed in separately, so its capture is stopped even when the session itself is
    // gone.
    run.stopCapture();
    return nullptr;
}

platform::Task<void> ListeningSession::channelTask(
    std::weak_ptr<ListeningSession*> weak, std::string id, std::shared_ptr<ListeningRun> run,
    AudioChannel channel, std::shared_ptr<LiveTranscribing> transcriber,
    std::shared_ptr<AudioBacklog> backlog) {
    if (!transcriber || !backlog) {
        co_return;
    }
    platform::Task<void> starting = transcriber->start();
    std::exception_ptr error;
    try {
        // The channels wait independently, so a quick transcriber is attached without waiting for
        // the slower one.
        co_await std::move(starting);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // The other channel must not be attached to a run that is going to fail.
        run->stopCapture();
        std::rethrow_exception(error);
    }
    ListeningSession* s = aliveSession(weak);
    if (!s || !s->isCurrent(id)) {
        co_return;
    }
    // A failure of the other channel leaves this run current, so the id check alone would not
    // notice it; the stopped capture does.
    if (!run->captureStopped) {
        s->attach(transcriber, *backlog, channel);
    }
}

platform::Task<void> ListeningSession::failStart(std::weak_ptr<ListeningSession*> weak, std::string id,
                                                 std::shared_ptr<ListeningRun> run,
                                                 std::exception_ptr error) {
    audioLog("Listening: startup failed: " + fullDescription(error));
    run->stopCapture();
    // The status stays at starting during this wait, so start() refuses a new run until this one
    // is closed, unless a stop or the deadline steps in.
    platform::Task<void> closing = ListeningRun::teardown(run);
    co_await std::move(closing);
    ListeningSession* s = aliveSession(weak);
    if (!s || !s->isCurrent(id)) {
        co_return;  // a stop or the deadline has set the state already
    }
    s->sessionID_.reset();
    s->run_.reset();
    s->resetSessionState();
    s->status.set(Status::failed(userDescription(error)));
}

void ListeningSession::giveUpStarting(const std::string& id) {
    // The deadline is not cancelled when a start succeeds, fails or is stopped, so it often fires
    // with nothing left to do and ends here.
    if (!isCurrent(id) || status().kind != Kind::starting) {
        return;
    }
    const std::string step = startStep_;
    audioLog("Listening: start still waiting at " + step + " after 45 s; giving up.");
    // The failed status is set after stop(), which publishes idle and acts only while the status
    // is still starting or listening.
    stop();
    status.set(Status::failed("Listening did not start in time (" + step + ")."));
}

void ListeningSession::stop() {
    if (status().kind != Kind::starting && status().kind != Kind::listening) {
        return;
    }
    // Clearing the id first makes the run's handlers and start steps outdated before anyone hears
    // of the idle status.
    sessionID_.reset();
    status.set(Status::idle());
    transcriptionWatch_.reset();
    transcriptionReconnecting.set(false);
    if (!run_) {
        return;
    }
    // The run moves from `run_` to `ending_`, where stopForQuit() can still find it while its
    // teardown waits.
    std::shared_ptr<ListeningRun> run = std::exchange(run_, nullptr);
    run->stopCapture();
    ending_.push_back(run);
    // Each stop makes a new signal, and the next start waits for it up to `teardownWait`.
    lastTeardown_ = std::make_shared<RunSignal>();
    stopTeardown(self_, run, lastTeardown_);
}

platform::Task<void> ListeningSession::stopTeardown(std::weak_ptr<ListeningSession*> weak,
                                                    std::shared_ptr<ListeningRun> run,
                                                    std::shared_ptr<RunSignal> done) {
    FinishOnExit finished{std::move(done)};
    if (std::shared_ptr<RunSignal> starting = run->starting) {
        // The start may still be using the run, so the teardown lets it return first, including
        // its failure path.
        co_await starting->wait();
    }
    platform::Task<void> closing = ListeningRun::teardown(run);
    co_await std::move(closing);
    ListeningSession* s = aliveSession(weak);
    if (!s) {
        co_return;
    }
    std::erase(s->ending_, run);
    // When a new run has begun during the teardown, the session's state belongs to that run and
    // must be left alone.
    if (!s->run_) {
        s->resetSessionState();
    }
}

void ListeningSession::stopForQuit() {
    sessionID_.reset();
    status.set(Status::idle());
    // The copied pointers keep the runs alive here while the session's own references are cleared.
    std::vector<std::shared_ptr<ListeningRun>> runs;
    if (run_) {
        runs.push_back(run_);
    }
    runs.insert(runs.end(), ending_.begin(), ending_.end());
    for (const auto& run : runs) {
        // A run that is already closed is passed over, so its files are not closed twice.
        if (run->closed) {
            continue;
        }
        run->closed = true;
        if (run->captureStarted) {
            run->stopCapture();
            run->releaseSource();
        }
        // A source still starting stays with its run: the start task stops it when its start
        // returns and it finds the run superseded.
        run->closeFiles();
    }
    ending_.clear();
    run_.reset();
    transcript_.reset();
    transcriptionWatch_.reset();
}

void ListeningSession::attach(const std::shared_ptr<LiveTranscribing>& transcriber,
                              AudioBacklog& backlog, AudioChannel channel) {
    // The feeding function keeps its own shared reference, so the transcriber lives for as long as
    // the backlog holds that function.
    std::shared_ptr<LiveTranscribing> to = transcriber;
    // Frames the backlog had to give up are replaced by as much silence, so the transcriber
    // receives as many frames as were captured.
    const AudioBacklog::Flush flush = backlog.attach(
        [to](std::int64_t lost) { feedSilence(lost, *to); },
        [to](AudioBufferPtr buffer) { to->feed(buffer); });
    audioLog(fmt::format("Listening: the {} transcriber is attached, {:.2f} s held for it",
                         rawValue(channel), static_cast<double>(flush.frames) / 16000.0));
    // For example, 48000 lost frames at 16 kHz are reported as 3 s.
    if (flush.lost > 0) {
        note(fmt::format("Transcription started late: the first {:.0f} s went unheard.",
                         static_cast<double>(flush.lost) / 16000.0));
    }
}

void ListeningSession::feedSilence(std::int64_t frames, LiveTranscribing& transcriber) {
    // A gap of 40000 frames goes out as buffers of 16000, 16000 and 8000; zero or fewer frames
    // feed nothing.
    while (frames > 0) {
        const std::int64_t n = std::min(frames, silenceFrames);
        auto buffer = std::make_shared<AudioBuffer>(pcmFormat, static_cast<std::size_t>(n));
        buffer->setFrameLength(static_cast<std::size_t>(n));
        std::fill(buffer->int16Samples().begin(), buffer->int16Samples().end(), 0);
        transcriber.feed(buffer);
        frames -= n;
    }
}

// Clears what belongs to one run, for a new start, a failed start and a finished teardown. It
// leaves the status, notes, id and run pointer to its callers, which set them in their own order.
void ListeningSession::resetSessionState() {
    // The timer goes before the lines it works on are cleared.
    tickTask_.reset();
    early_.clear();
    crossTalk_ = agent::CrossTalkFilter();
    clockMark_.reset();
    transcript_.reset();
    startedAt.set(std::nullopt);
    speakersLabeled.set(false);
    sessionEngine.set(std::nullopt);
    evidence_ = core::ListeningEvidence(false, false);
    transcriptionWatch_.reset();
    transcriptionReconnecting.set(false);
    // A new empty descriptor takes the place of the old one, which is not closed here because the
    // run may share it and closes it itself.
    results_ = std::make_shared<platform::FileDescriptor>();
}

}  // namespace dorediz::listening
