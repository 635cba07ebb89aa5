#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/system/FileDescriptor.h"

namespace dorediz::platform {

// One running app per user session, and the hand-off of the address a later launch was given
// (a "dorediz://…" callback from the browser) to the one that runs.
//
// The primary holds flock() on "instance.lock" in the private runtime folder (0700) and
// listens on "instance.sock" beside it. A later process connects, sends one address as a
// 4-byte big-endian length and that many bytes (at most maxURLBytes), and gets one byte back:
// 'A' taken, 'R' refused. The primary takes a peer only when SO_PEERCRED names its own user;
// the later process also checks that the listener is its own user's before it sends.
//
// Addresses are never logged: they carry one-time tokens.
class SingleInstance {
  public:
    static constexpr std::size_t maxURLBytes = 8 * 1024;
    static constexpr char taken = 'A';
    static constexpr char refused = 'R';
    static constexpr const char* lockName = "instance.lock";
    static constexpr const char* socketName = "instance.sock";

    struct Options {
        std::filesystem::path folder;  // default Folders::runtime()
        uid_t owner = ::getuid();      // the only user whose peers are taken
        // How long one peer may take to send its address or to answer: a real wait on another
        // process, not a logic timer.
        std::chrono::milliseconds peerLimit{2000};
        // How long a later process keeps trying to reach a primary that holds the lock but is
        // not listening yet (it has just started).
        std::chrono::milliseconds connectLimit{2000};
    };

    // Called on the listener's own thread with each address taken from a peer.
    using Receiver = std::function<void(std::string url)>;

    enum class HandOff {
        taken,     // the primary has the address
        refused,   // the primary refused it (too long, say)
        noPrimary, // nothing listens (the lock is free or its holder is gone)
        failed,    // the primary did not answer, or is another user's
    };

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock and listens, or gives none when another process holds the lock (or on
    // an error, then `error` says which). A socket file left by a killed primary is replaced.
    static std::unique_ptr<SingleInstance> becomePrimary(const Options& options,
                                                         std::string* error = nullptr);
    // Sends `url` to the primary and waits for its answer.
    static HandOff handOff(const Options& options, std::string_view url);

    // Starts taking addresses; `receiver` runs on the listener thread until stop().
    void start(Receiver receiver);
    // Stops listening, removes the socket file and lets the lock go.
    void stop();

    const std::filesystem::path& folder() const { return folder_; }

  private:
    SingleInstance(Options options, FileDescriptor lock, FileDescriptor listener);
    void run();
    void serve(int peer);

    Options options_;
    std::filesystem::path folder_;
    FileDescriptor lock_;
    FileDescriptor listener_;
    FileDescriptor wakeRead_;
    FileDescriptor wakeWrite_;
    Receiver receiver_;
    std::atomic<bool> stopping_{false};
    // Last: joined before the descriptors it uses are closed.
    std::thread thread_;
};

// What a launch does with the address it was given.
struct InstanceLaunch {
    // This process is the primary; it handles `url` itself after its start.
    std::unique_ptr<SingleInstance> primary;
    // Otherwise the hand-off's outcome: the process should exit at once.
    SingleInstance::HandOff handOff = SingleInstance::HandOff::noPrimary;
    std::string error;

    // Becomes the primary, or hands `url` (when there is one) to the running primary. A
    // primary that is gone between the two steps is replaced by this process.
    static InstanceLaunch decide(const SingleInstance::Options& options,
                                 std::optional<std::string_view> url);
};

}  // namespace dorediz::platform
