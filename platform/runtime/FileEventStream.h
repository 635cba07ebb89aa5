#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "platform/runtime/Sleep.h"
#include "platform/system/Clock.h"
#include "platform/system/FileDescriptor.h"

class QSocketNotifier;

namespace dorediz::platform {

// File events of one folder, or of a folder and every folder below it, read from one inotify
// descriptor on the main thread and handed to the handler in batches.
//
// Batching: the first event after a quiet `latency` is delivered at once; events that follow
// wait until `latency` has passed since that delivery, so a burst makes one batch per window
// (and wakes the main thread once per window, not once per event).
// A batch holds the absolute paths in event order (a path repeated back to back appears once)
// and `mustRescan`, set when the kernel's queue overflowed, a folder could not be watched (the
// per-user watch limit), the batch outgrew maxBatchPaths, or the watched folder itself was
// removed or moved; after that last one the stream stays silent.
//
// In tree mode a folder created or moved in is watched as its event arrives, and what it
// already holds is reported (it may have been filled before the watch was in place); a folder
// moved out or removed is forgotten. Symbolic links are never followed below the folder.
//
// Destroying the stream closes the descriptor and cancels a held batch: no handler call
// follows, even when the handler itself destroys the stream. Main thread only.
class FileEventStream {
  public:
    enum class Depth { folder, tree };
    struct Batch {
        std::vector<std::string> paths;
        bool mustRescan = false;
    };
    using Handler = std::function<void(const Batch&)>;

    // Paths kept for one batch; beyond it the batch is a rescan instead.
    static constexpr std::size_t maxBatchPaths = 16384;

    // None when inotify or the watch on `folder` itself cannot be had (the reason in `error`).
    // `folder` is used as given in every reported path: callers pass a normalised one.
    static std::unique_ptr<FileEventStream> open(std::string folder, Depth depth,
                                                 Clock::Duration latency, Handler handler,
                                                 Clock& clock = Clock::system(),
                                                 std::error_code* error = nullptr);
    ~FileEventStream();
    FileEventStream(const FileEventStream&) = delete;
    FileEventStream& operator=(const FileEventStream&) = delete;

    const std::string& folder() const { return folder_; }
    std::size_t watchedFolders() const { return watches_.size(); }
    // True once the watched folder was removed or moved away.
    bool hasEnded() const { return ended_; }

  private:
    FileEventStream(std::string folder, Depth depth, Clock::Duration latency, Handler handler,
                    Clock& clock);

    void readEvents();
    void add(std::string path);
    // Watches `top` and every folder below it; with `report`, what it holds joins the batch.
    void watchTree(const std::string& top, bool report);
    void forgetTree(const std::string& top);
    void end();
    void deliverWhenDue();
    void deliver();
    void resume();

    std::string folder_;
    Depth depth_;
    Clock::Duration latency_;
    Handler handler_;
    Clock& clock_;
    FileDescriptor fd_;
    int rootWatch_ = -1;
    std::unordered_map<int, std::string> watches_;
    Batch pending_;
    bool held_ = false;  // pending_ has something to deliver
    bool ended_ = false;
    bool limitLogged_ = false;
    // Pending for one window after each delivery (the descriptor is not read meanwhile).
    MainTimer timer_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace dorediz::platform
