#pragma once

// Stand-in sources and transcribers for whole listening runs under a ManualClock, and a rig
// that builds a session over them with its folders in a scratch place.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dorediz/Listening/ListeningRun.h"
#include "dorediz/Listening/ListeningSession.h"
#include "platform/runtime/Sleep.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/Defaults.h"
#include "platform/system/ManualClock.h"

namespace dorediz::listening {

struct ListeningRunTesting {
    // The references returned here point into the session: they follow its later changes and must
    // not be used after it is gone.
    static const std::string& startStep(const ListeningSession& s) { return s.startStep_; }
    static std::size_t ending(const ListeningSession& s) { return s.ending_.size(); }
    static const core::ListeningEvidence& evidence(const ListeningSession& s) { return s.evidence_; }
    // Refreshes the status after changing the evidence, so that a status read right afterwards
    // already takes the line into account.
    static void micLine(ListeningSession& s, double at) {
        s.evidence_.micLine(at);
        s.refreshStatus();
    }
    // False both when no watch was ever made and when the watch has ended.
    static bool watching(const ListeningSession& s) {
        return s.transcriptionWatch_ && s.transcriptionWatch_->isPending();
    }
};

namespace testing {

using namespace std::chrono_literals;

// Opened by the test; until then whoever waits on it stays suspended.
using Gate = std::shared_ptr<RunSignal>;
inline Gate gate() {
    return std::make_shared<RunSignal>();
}

// What a stand-in's start does: wait for a gate, then for a while on the clock, then fail or not.
struct Behaviour {
    Gate gate;
    platform::Clock::Duration delay{0};
    std::optional<std::string> failure;
};

// The delay counts from the opening of the gate, not from the call: with a gate opened at 2 s and
// a delay of 1 s, a failure is thrown at 3 s. The Behaviour is taken by value because the
// coroutine can stay suspended after the caller's object has changed; the clock is a reference and
// must outlive the task.
inline platform::Task<void> behave(Behaviour b, platform::Clock& clock) {
    if (b.gate) {
        co_await b.gate->wait();
    }
    if (b.delay > platform::Clock::Duration::zero()) {
        co_await platform::sleepFor(b.delay, {}, clock);
    }
    if (b.failure) {
        throw std::runtime_error(*b.failure);
    }
}

class StandInSource final : public LiveAudioSource {
  public:
    StandInSource(platform::Clock& clock, Behaviour start) : clock_(clock), start_(std::move(start)) {}

    platform::Task<void> start(std::filesystem::path appendingTo) override {
        // Stored before any waiting, so a test can check the path while the start is still held at
        // its gate.
        appendingTo_ = appendingTo;
        platform::Task<void> waiting = behave(start_, clock_);
        co_await std::move(waiting);
        // Reached only if behave() returned. A start that throws leaves this false.
        started = true;
    }
    // A count instead of a flag, so a source that is stopped twice shows up in a test.
    void stop() override { ++stops; }

    // One buffer of `frames` frames of a constant sample on a channel, as the queue would.
    void deliver(AudioChannel channel, std::size_t frames, std::int16_t sample = 1000) {
        // Each delivery makes a new buffer. The session may hold earlier ones until a transcriber
        // is attached, and a reused buffer would change under it. onBuffer runs within this call,
        // so the session must have installed its handler by then.
        auto buffer = std::make_shared<AudioBuffer>(pcmFormat, frames);
        buffer->setFrameLength(frames);
        std::fill(buffer->int16Samples().begin(), buffer->int16Samples().end(), sample);
        onBuffer(buffer, channel);
    }

    bool withTap = false;
    bool hasTracks = false;
    std::optional<std::filesystem::path> replaying;
    std::optional<std::filesystem::path> appendingTo_;
    bool started = false;
    int stops = 0;

  private:
    platform::Clock& clock_;
    Behaviour start_;
};

class StandInTranscriber final : public LiveTranscribing {
  public:
    StandInTranscriber(platform::Clock& clock, Behaviour start, Gate finishGate)
        : clock_(clock), start_(std::move(start)), finishGate_(std::move(finishGate)) {}

    platform::Task<void> start() override {
        platform::Task<void> waiting = behave(start_, clock_);
        co_await std::move(waiting);
        started = true;
    }
    void feed(const AudioBufferPtr& buffer) override {
        // The lock guards fed_ alone. The flags and counters of this class are plain fields.
        std::lock_guard lock(mutex_);
        fed_.push_back(buffer);
    }
    platform::Task<void> finish() override {
        // The count rises only after the gate has opened, so while finish() is held here finishes
        // is still 0 although the session has called it.
        if (finishGate_) {
            co_await finishGate_->wait();
        }
        ++finishes;
    }

    // Returns a copy made under the lock, so a test can walk the list while more audio is fed.
    std::vector<AudioBufferPtr> fed() const {
        std::lock_guard lock(mutex_);
        return fed_;
    }
    std::int64_t fedFrames() const {
        std::int64_t frames = 0;
        for (const auto& buffer : fed()) {
            frames += static_cast<std::int64_t>(buffer->frameLength());
        }
        return frames;
    }

    bool started = false;
    int finishes = 0;
    // Filled only for transcribers made through cloudTranscriber; for local ones it stays empty.
    ListeningParts::TroubleHandler trouble;

  private:
    platform::Clock& clock_;
    Behaviour start_;
    Gate finishGate_;
    mutable std::mutex mutex_;
    std::vector<AudioBufferPtr> fed_;
};

// A session over stand-ins. Set the behaviours before start(); what was made is kept.
class RunRig {
  public:
    // dir_ must stay declared before defaults_, because this initializer calls folder(), which
    // reads dir_. The session is made in the body, when all members that parts() uses exist.
    RunRig() : defaults_("com.revudizer.dorediz.tests", folder() / "config") {
        session = std::make_unique<ListeningSession>(clock, parts());
        session->cloudCredential = [this]() -> platform::Task<ListeningCredential> {
            platform::Task<void> waiting = behave(credential, clock);
            co_await std::move(waiting);
            // Counted after the wait, so a credential held at its gate or one that fails is not
            // included.
            ++credentialsAsked;
            co_return ListeningCredential{"stand-in", QUrl(), {}};
        };
    }

    // Lets every task still waiting on a gate end before the session goes.
    ~RunRig() {
        // Only the gates set at this moment are opened. A test that replaces a gate has to finish
        // the old one itself, or the task waiting on it stays suspended.
        for (const Gate& g : {sourceStart.gate, credential.gate, micStart.gate, systemStart.gate, finishGate}) {
            if (g) {
                g->finish();
            }
        }
        platform::testing::settle();
        // Reset by hand because session is declared before dir_ and defaults_ and would otherwise
        // be destroyed after them. The settle before it lets the released tasks end while the
        // session exists; the one after it runs what its destruction queued while the clock is
        // still there.
        session.reset();
        platform::testing::settle();
    }
    RunRig(const RunRig&) = delete;
    RunRig& operator=(const RunRig&) = delete;

    std::filesystem::path folder() const { return std::filesystem::path(dir_.path().toStdString()); }
    std::filesystem::path sessions() const { return folder() / "control" / "sessions"; }
    std::filesystem::path records() const { return folder() / "dorediz-calls"; }
    platform::Defaults& defaults() { return defaults_; }

    // The session folders there are now.
    std::vector<std::filesystem::path> sessionFolders() const {
        std::vector<std::filesystem::path> found;
        std::error_code ignored;
        // With the error code a missing sessions folder gives an empty list instead of an
        // exception. The order of the entries is unspecified.
        for (const auto& entry : std::filesystem::directory_iterator(sessions(), ignored)) {
            found.push_back(entry.path());
        }
        return found;
    }

    // Runs what the event loop holds, then moves the clock and runs what that released.
    void pump(platform::Clock::Duration by = 0s) {
        // Settling first lets tasks reach their sleeps before the clock moves; a sleep begun after
        // the move would count from the later time.
        platform::testing::settle();
        if (by > 0s) {
            clock.advance(by);
            platform::testing::settle();
        }
    }
    // Moves the clock in steps so that each wakes the tasks due in it.
    void advance(platform::Clock::Duration by, platform::Clock::Duration step = 100ms) {
        // 250 ms in steps of 100 ms become 100, 100 and 50. One big jump would start a following
        // sleep only at the end of the jump and so distort measured times. The step must be above
        // zero, or the loop does not end.
        for (platform::Clock::Duration done = 0s; done < by; done += step) {
            pump(std::min(step, by - done));
        }
    }

    // Needs at least one source: back() on an empty list is undefined.
    StandInSource& source() { return *sources.back(); }
    // The last run's transcriber of the channel.
    StandInTranscriber& transcriber(AudioChannel channel) {
        // Searched from the back because the list also keeps the transcribers of earlier runs.
        // Until a new run has made its own, this still finds the older one.
        for (auto it = transcribers.rbegin(); it != transcribers.rend(); ++it) {
            if (it->first == channel) {
                return *it->second;
            }
        }
        throw std::logic_error("no transcriber for the channel");
    }

    platform::ManualClock clock;
    Behaviour sourceStart;
    Behaviour credential;
    Behaviour micStart;
    Behaviour systemStart;
    platform::Clock::Duration localMakeDelay{0};
    // Shared by both channels of each run made while it is set, so one gate can hold a whole
    // teardown.
    Gate finishGate;
    int credentialsAsked = 0;
    int localMade = 0;
    std::vector<std::shared_ptr<StandInSource>> sources;
    std::vector<std::pair<AudioChannel, std::shared_ptr<StandInTranscriber>>> transcribers;
    bool localAvailable = true;
    std::unique_ptr<ListeningSession> session;

  private:
    std::shared_ptr<StandInTranscriber> makeTranscriber() {
        // A run makes its transcribers after its source, in channel order: mic first.
        const AudioChannel channel = std::exchange(nextChannel_, AudioChannel::system);
        auto made = std::make_shared<StandInTranscriber>(
            clock, channel == AudioChannel::mic ? micStart : systemStart, finishGate);
        transcribers.emplace_back(channel, made);
        return made;
    }

    ListeningParts parts() {
        ListeningParts p;
        p.capture = [this](bool withTap, std::shared_ptr<CallAudioTrackSink> tracks) {
            // Starts the channel order again for this run. Without it the first transcriber of a
            // second run would be taken for the system channel.
            nextChannel_ = AudioChannel::mic;
            auto made = std::make_shared<StandInSource>(clock, sourceStart);
            made->withTap = withTap;
            made->hasTracks = tracks != nullptr;
            sources.push_back(made);
            return made;
        };
        p.replay = [this](const std::filesystem::path& file) {
            nextChannel_ = AudioChannel::mic;
            auto made = std::make_shared<StandInSource>(clock, sourceStart);
            made->replaying = file;
            sources.push_back(made);
            return made;
        };
        p.localAvailable = [this] { return localAvailable; };
        p.localTranscriber = [this]() -> platform::Task<std::shared_ptr<LiveTranscribing>> {
            // Delays the making of the transcriber, whereas micStart and systemStart delay the
            // start of one that already exists.
            if (localMakeDelay > 0s) {
                co_await platform::sleepFor(localMakeDelay, {}, clock);
            }
            ++localMade;
            co_return makeTranscriber();
        };
        p.cloudTranscriber = [this](const ListeningCredential&, ListeningParts::TroubleHandler trouble) {
            auto made = makeTranscriber();
            made->trouble = std::move(trouble);
            return made;
        };
        p.sessionsFolder = sessions();
        p.callRecords = records();
        p.defaults = &defaults_;
        return p;
    }

    AudioChannel nextChannel_ = AudioChannel::mic;
    QTemporaryDir dir_;
    platform::Defaults defaults_;
};

}  // namespace testing
}  // namespace dorediz::listening
