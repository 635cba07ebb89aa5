#pragma once

#include <coroutine>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Calls/TranscriptStore.h"
#include "DoredizCore/Listening/ListeningBacklog.h"
#include "dorediz/Listening/AudioBuffer.h"
#include "dorediz/Listening/AudioChannel.h"
#include "dorediz/Listening/LiveAudioSource.h"
#include "dorediz/Listening/LiveTranscribing.h"
#include "platform/runtime/Sleep.h"
#include "platform/runtime/Task.h"
#include "platform/system/Clock.h"
#include "platform/system/FileDescriptor.h"

namespace dorediz::listening {

class ListeningSession;

// The session a task or handler holds weakly, or none once it is gone.
inline ListeningSession* aliveSession(const std::weak_ptr<ListeningSession*>& weak) {
    const auto self = weak.lock();
    return self ? *self : nullptr;
}

// The end of a task that any number of tasks wait for, before or after it came. Waiters
// resume from the event loop, never inside finish(). Main thread only.
class RunSignal {
  public:
    void finish();
    bool finished() const { return finished_; }
    // `then` runs once the signal is finished (later, from the event loop).
    void whenFinished(std::function<void()> then);

    struct Awaiter {
        RunSignal* signal;
        bool await_ready() const noexcept { return signal->finished_; }
        void await_suspend(std::coroutine_handle<> h);
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return Awaiter{this}; }

    // True when the signal finishes within `within` on `clock`, false when the time ran out
    // first; the one that loses the race does nothing.
    static platform::Task<bool> settles(std::shared_ptr<RunSignal> signal,
                                        platform::Clock::Duration within, platform::Clock& clock);

  private:
    bool finished_ = false;
    std::vector<std::function<void()>> waiters_;
};

// Finishes its signal when the coroutine frame that holds it ends, on every path.
struct FinishOnExit {
    std::shared_ptr<RunSignal> signal;
    ~FinishOnExit() {
        if (signal) {
            signal->finish();
        }
    }
};

using AudioBacklog = core::ListeningBacklog<AudioBufferPtr>;

// One start of listening: shared by the start task, the stop's teardown and the session.
// Main thread only, except the backlogs and the first-audio time, which the source's queue
// reaches through the buffer handler.
struct ListeningRun {
    using ClosedHandler = std::function<bool(const std::string&, const std::filesystem::path&)>;

    std::shared_ptr<LiveAudioSource> source;
    std::map<AudioChannel, std::shared_ptr<LiveTranscribing>> transcribers;
    std::optional<std::filesystem::path> directory;
    std::shared_ptr<agent::TranscriptStore> transcript;
    std::shared_ptr<platform::FileDescriptor> resultsHandle;
    bool keep = false;
    std::optional<std::string> transcriptID;
    ClosedHandler onClosed;
    std::shared_ptr<RunSignal> starting;  // the start task's end
    bool captureStarted = false;
    bool captureStopped = false;
    bool closed = false;

    // Stops the source once, only after its start returned.
    void stopCapture();
    // Stops a present source whether or not its start returned.
    void releaseSource();
    // Stops the source in any case, finishes the transcribers one after the other, then
    // closes the files; once.
    static platform::Task<void> teardown(std::shared_ptr<ListeningRun> run);
    // Closes the store and the results file, then hands the folder over, keeps it or deletes it.
    void closeFiles();
};

}  // namespace dorediz::listening
