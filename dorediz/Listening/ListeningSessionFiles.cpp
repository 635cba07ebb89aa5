// The session folders: where they live, what a run writes in them, and the launch sweep.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "DoredizAgent/Calls/CallRecord.h"
#include "DoredizAgent/Live/SessionFolders.h"
#include "dorediz/Listening/AudioLog.h"
#include "dorediz/Listening/ListeningRun.h"
#include "dorediz/Listening/ListeningSession.h"
#include "platform/runtime/BlockingPool.h"
#include "platform/system/Folders.h"
#include "platform/system/Iso8601.h"
#include "platform/system/Uuid.h"

namespace dorediz::listening {

std::filesystem::path ListeningSession::makeSessionDirectory(const std::filesystem::path& sessions,
                                                             platform::Clock::WallTime now) {
    // Everything below is deleted at close: a planted link or someone else's folder is refused.
    if (const std::error_code error = platform::Folders::ensurePrivate(sessions)) {
        throw std::filesystem::filesystem_error("cannot use the sessions folder", sessions, error);
    }
    // The time "2025-03-04T09:15:30Z" becomes "2025-03-04T09-15-30Z". It is exact to the second,
    // so the UUID keeps two sessions of the same second apart.
    std::string name = platform::formatInternetDateTime(now);
    std::replace(name.begin(), name.end(), ':', '-');
    const std::filesystem::path folder = sessions / (name + "-" + platform::makeUuid());
    // A plain mkdir fails when the name exists, so a folder returned from here is new and empty.
    // Mode 0700 keeps other users out.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        throw std::filesystem::filesystem_error("cannot create the session folder", folder,
                                                std::error_code(errno, std::generic_category()));
    }
    return folder;
}

bool ListeningSession::keepSessions() const {
    // Without defaults, or without a stored value, the answer is false and sessions are not kept.
    return parts_.defaults && parts_.defaults->getBool("dev.keepSessions").value_or(false);
}

void ListeningSession::createFiles(ListeningRun& run, bool recorded) {
    // 1, 2
    run.directory = makeSessionDirectory(parts_.sessionsFolder, clock_.now());
    // The run already holds its folder here, so it still knows it when creating a file below
    // throws.
    const std::filesystem::path& folder = *run.directory;
    const int audio =
        ::open((folder / "audio.pcm").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (audio < 0) {
        throw std::filesystem::filesystem_error("cannot create the session audio", folder / "audio.pcm",
                                                std::error_code(errno, std::generic_category()));
    }
    // The file is only created here, empty and readable by its owner alone. The descriptor closes
    // when this function returns, and the source is later given the same path to start with.
    platform::FileDescriptor closing(audio);
    // 3
    run.transcript = std::make_shared<agent::TranscriptStore>(folder / "transcript.jsonl");
    // The session and the run share one store, so the run can finish with it after the session has
    // dropped its own pointer.
    transcript_ = run.transcript;
    // The setting is read once for the run, so the results file and the log line below follow the
    // same answer.
    run.keep = keepSessions();
    run.transcriptID = run.transcript->id();
    // 4
    results_ = std::make_shared<platform::FileDescriptor>();
    if (recorded || run.keep) {
        results_ = std::make_shared<platform::FileDescriptor>(
            ::open((folder / "results.jsonl").c_str(),
                   O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
        // Unlike the audio file, a results file that cannot be opened does not fail the start; the
        // run is simply given no handle to it.
        if (results_->valid()) {
            run.resultsHandle = results_;
        }
    }
    if (run.keep) {
        audioLog("Listening: keeping this session at " + folder.string());
    }
}

void ListeningSession::sweepLeftovers() {
    // A second call during a sweep is ignored, so the signal a start may be waiting on is not
    // replaced.
    if (sweep_ && !sweep_->finished()) {
        return;
    }
    // The signal exists before the task begins, so a start made right afterwards already finds an
    // unfinished sweep to wait for.
    sweep_ = std::make_shared<RunSignal>();
    sweepTask(parts_.sessionsFolder, parts_.callRecords, keepSessions(), sweep_);
}

namespace {

void sweepNow(const std::filesystem::path& sessions, const std::filesystem::path& records, bool keep) {
    // Recovery is given the sessions folder too, so it runs before anything there is removed. It
    // also runs when sessions are kept.
    const int recovered = agent::CallRecord::recover(records, sessions);
    if (recovered > 0) {
        audioLog("Recording: closed " + std::to_string(recovered) + " call(s) an earlier run left open");
    }
    if (keep) {
        return;
    }
    std::error_code missing;
    // The error code form does not throw: a folder that is absent or cannot be examined means
    // there is nothing to sweep.
    if (!std::filesystem::exists(sessions, missing)) {
        return;
    }
    const agent::SessionFolders::Swept swept = agent::SessionFolders::sweep(sessions);
    if (swept.removed + swept.failed > 0) {
        audioLog("Listening: removed " + std::to_string(swept.removed) + " leftover session(s), " +
                 std::to_string(swept.failed) + " could not be");
    }
}

}  // namespace

platform::Task<void> ListeningSession::sweepTask(std::filesystem::path sessions,
                                                 std::filesystem::path records, bool keep,
                                                 std::shared_ptr<RunSignal> done) {
    // Held for the whole coroutine, so a start waiting for the sweep is released however the sweep
    // ends.
    FinishOnExit finished{std::move(done)};
    // Off the main thread: a leftover of many gigabytes must not hold up the launch.
    std::function<void()> work = [sessions, records, keep] { sweepNow(sessions, records, keep); };
    platform::Task<void> job = platform::BlockingPool::shared().run(std::move(work));
    std::exception_ptr ignored;
    try {
        co_await std::move(job);
    } catch (...) {
        ignored = std::current_exception();  // the pool went with the process: the next launch sweeps
    }
}

}  // namespace dorediz::listening
