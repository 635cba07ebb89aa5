/*
 * Lets coroutines wait for the end of a task, with or without a time limit, and takes a listening
 * run apart. A finished signal posts its waiters to the main thread's event loop; a timed wait
 * races such a waiter against a timer. Teardown stops the source first, then lets each transcriber
 * finish, and closes the files last, so that results arriving during the finish still find them
 * open. Flags set before the work starts make repeated calls harmless.
 */
#include "dorediz/Listening/ListeningRun.h"

#include <system_error>
#include <utility>

#include "dorediz/Listening/AudioLog.h"
#include "platform/runtime/MainThread.h"

namespace dorediz::listening {

void RunSignal::finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    // The list is emptied as it is taken, so each waiter is posted once; a waiter added from now
    // on is posted directly by whenFinished().
    for (auto& then : std::exchange(waiters_, {})) {
        platform::MainThread::post(std::move(then));
    }
}

void RunSignal::whenFinished(std::function<void()> then) {
    if (finished_) {
        platform::MainThread::post(std::move(then));
        return;
    }
    waiters_.push_back(std::move(then));
}

void RunSignal::Awaiter::await_suspend(std::coroutine_handle<> h) {
    signal->whenFinished([h] { h.resume(); });
}

namespace {

// The race of settles(): the first of the signal and the timer to claim it resumes.
struct Race {
    bool claimed = false;
    bool settled = false;
    std::coroutine_handle<> handle;
    platform::MainTimer timer;
};

void claim(const std::weak_ptr<Race>& weak, bool settled) {
    // The callbacks hold the race weakly: the signal may keep its waiter long after the timer won,
    // and a strong reference in the timer's callback would form a cycle, as the race owns the
    // timer.
    const auto race = weak.lock();
    if (!race || race->claimed) {
        return;
    }
    race->claimed = true;
    race->settled = settled;
    if (auto h = std::exchange(race->handle, nullptr)) {
        // Resumed from the event loop: never inside the timer or the signal's own callback.
        platform::MainThread::post([h] { h.resume(); });
    }
}

struct RaceAwaiter {
    std::shared_ptr<RunSignal> signal;
    platform::Clock::Duration within;
    platform::Clock& clock;
    std::shared_ptr<Race> race = std::make_shared<Race>();

    bool await_ready() const noexcept { return signal->finished(); }
    void await_suspend(std::coroutine_handle<> h) {
        race->handle = h;
        std::weak_ptr<Race> weak = race;
        signal->whenFinished([weak] { claim(weak, true); });
        race->timer = platform::MainTimer::after(within, [weak] { claim(weak, false); }, clock);
    }
    // An unclaimed race means the coroutine never suspended because the signal had already
    // finished, which counts as settled.
    bool await_resume() const noexcept { return race->claimed ? race->settled : true; }
};

}  // namespace

platform::Task<bool> RunSignal::settles(std::shared_ptr<RunSignal> signal,
                                        platform::Clock::Duration within, platform::Clock& clock) {
    RaceAwaiter race{std::move(signal), within, clock};
    const bool settled = co_await race;
    co_return settled;
}

namespace {

// Stops a source and lets it go later: the stop may come from inside one of its own handlers.
void stopAndRelease(std::shared_ptr<LiveAudioSource>& source) {
    if (!source) {
        return;
    }
    // Emptying the field first makes a nested call during stop() return early. The posted empty
    // function then holds a reference, so the source is not destroyed while its own handler may
    // still be running.
    std::shared_ptr<LiveAudioSource> stopped = std::exchange(source, nullptr);
    stopped->stop();
    platform::MainThread::post([stopped] {});
}

}  // namespace

void ListeningRun::stopCapture() {
    if (!captureStarted || captureStopped) {
        return;
    }
    captureStopped = true;
    stopAndRelease(source);
}

void ListeningRun::releaseSource() {
    stopAndRelease(source);
}

platform::Task<void> ListeningRun::teardown(std::shared_ptr<ListeningRun> run) {
    if (run->closed) {
        co_return;
    }
    // Set before the first wait, so a second teardown returns at once; it does not wait for the
    // first one to end.
    run->closed = true;
    run->captureStopped = true;
    run->releaseSource();
    // One after the other; each keeps its transcriber alive while it finishes.
    std::vector<std::shared_ptr<LiveTranscribing>> transcribers;
    // Copied out so that no map iterator is held across the waits below.
    for (auto& [channel, transcriber] : run->transcribers) {
        transcribers.push_back(transcriber);
    }
    for (const auto& transcriber : transcribers) {
        platform::Task<void> finishing = transcriber->finish();
        try {
            co_await std::move(finishing);
        } catch (...) {
            // A transcriber that fails to finish still lets the run close.
        }
    }
    run->transcribers.clear();
    run->closeFiles();
}

void ListeningRun::closeFiles() {
    if (transcript) {
        transcript->close();
        transcript.reset();
    }
    if (resultsHandle) {
        // Resets the descriptor itself and not just this pointer, so other holders of the shared
        // object lose it too.
        resultsHandle->reset();
        resultsHandle.reset();
    }
    if (!directory) {
        return;
    }
    const std::filesystem::path folder = *std::exchange(directory, std::nullopt);
    // The handler is asked before keep is looked at, and only when there is a transcript ID. If it
    // returns true the folder is its own; if it returns false, keep decides between leaving the
    // folder and deleting it.
    if (transcriptID && onClosed && onClosed(*transcriptID, folder)) {
        audioLog("Listening: the call's record took the session");
        return;
    }
    if (keep) {
        audioLog("Listening: kept the session at " + folder.string());
        return;
    }
    std::error_code ignored;
    // The error_code overload reports a failed deletion without throwing, so it cannot break the
    // teardown.
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace dorediz::listening
