#pragma once

// One headless Chromium process and its DevTools connection. The browser runs with a
// profile of its own (a fresh folder unless one is given), speaks the protocol over a
// socket on its descriptors 3 and 4, and dies with this process. Commands carry a time
// limit on the injectable clock; replies and events arrive on the connection's own thread.
//
// Handlers run on the connection thread: they must not block and never call call() (it
// refuses, since that would wait for itself); post the work elsewhere instead.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/browser/BrowserTypes.h"
#include "platform/browser/PublicNetworkProxy.h"
#include "platform/system/Clock.h"

namespace dorediz::platform {

struct BrowserOptions {
    std::string executable;   // empty: ChromiumCommandLine::locate()
    std::string userDataDir;  // empty: a fresh private folder, removed when the browser closes
    std::vector<std::string> switches;  // extra "--name[=value]" arguments
    std::string logPath;  // the browser's stdout and stderr (appended); empty: discarded
    // The browser's FONTCONFIG_FILE. Empty: fonts/fonts.conf of the resources when it exists
    // (the font names cues use, mapped to installed fonts), else the system's setup.
    std::string fontConfigFile;
    // Every connection goes through a PublicNetworkProxy that refuses this machine and the
    // local network (names resolved, every spelling of an address), WebRTC sends no
    // datagrams, and local names resolve to nothing in the browser itself. Off only for
    // pages served by a test server on loopback.
    bool blockLocalNetwork = true;
    // Which destinations the proxy refuses (the address carries the port); empty: this
    // machine and the local network (RequestGuard::isLocalAddress).
    PublicNetworkProxy::AddressFilter refuseAddress;
    // How the proxy resolves names; empty: the system's resolver.
    PublicNetworkProxy::Resolver resolveHost;
    // Pages from files may read files below their own folder (for the request guard to
    // confine); shared workers are off then, since no guard sees their requests.
    bool fileAccessFromFiles = false;
    // The JavaScript heap of each page, in MiB (0: the engine's default); a page over it
    // crashes alone, the browser stays.
    int pageHeapLimitMB = 0;
    Clock::Duration launchLimit = std::chrono::seconds(30);
    Clock::Duration callLimit = std::chrono::seconds(10);
    // How long close() waits for an orderly exit before it kills the browser, and then for
    // the browser's helpers before it kills them; a real wait, not on the clock.
    std::chrono::milliseconds closeLimit{5000};
};

class Browser {
  public:
    using EventHandler = std::function<void(const BrowserEvent&)>;
    using ExitHandler = std::function<void(const BrowserExit&)>;
    using ReplyHandler = std::function<void(const BrowserReply&)>;

    explicit Browser(BrowserOptions options, Clock& clock = Clock::system());
    // Closes the browser.
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // Starts the browser and waits until it answers, within the launch limit. False with
    // error() set when it cannot be found, started or reached. Not from a handler.
    bool launch();
    // Asks the browser to close, kills it after the close limit and waits for it and for every
    // process it started (each killed when it outlives it by the limit); removes a profile
    // folder made for it. Idempotent; not from a handler.
    void close();
    // A fresh browser after the old one died or hung (closing it first). The restart is
    // logged and counted.
    bool restart();

    bool running() const { return connected_.load(); }
    pid_t pid() const { return pid_.load(); }
    int restarts() const { return restarts_; }
    const std::string& error() const { return error_; }
    const std::string& userDataDir() const { return profile_; }
    const std::string& executable() const { return executable_; }
    // The proxy of a browser that blocks the local network (none otherwise).
    const PublicNetworkProxy* proxy() const { return proxy_.get(); }
    Clock& clock() const { return clock_; }

    // Sends a command and waits for its reply, at most `limit` (the options' call limit by
    // default). Refused on the connection thread.
    BrowserReply call(const std::string& method,
                      const nlohmann::json& params = nlohmann::json::object(),
                      const std::string& sessionId = {},
                      std::optional<Clock::Duration> limit = std::nullopt);
    // Sends a command without waiting; `done` runs with the reply (on the connection
    // thread) or with a time-out or disconnection (possibly on the clock's thread).
    void send(const std::string& method, const nlohmann::json& params = nlohmann::json::object(),
              const std::string& sessionId = {}, ReplyHandler done = {},
              std::optional<Clock::Duration> limit = std::nullopt);

    // Every event of the browser and its sessions. Unsubscribing waits for a handler that
    // is running on another thread, so the handler's owner may go right after.
    int subscribe(EventHandler handler);
    void unsubscribe(int id);
    // Runs once per browser process, after it has ended and been reaped.
    void setExitHandler(ExitHandler handler);

    bool onConnectionThread() const;

  private:
    struct Pending {
        ReplyHandler done;
        Clock::TimerId timer = 0;
    };
    struct Shared;  // what clock timers may still reach after the browser is gone

    // One start; `died` tells whether the browser ended before it answered.
    bool launchOnce(bool& died);
    bool spawn(const std::vector<std::string>& arguments, std::string& failure);
    void connectionLoop(std::vector<std::string> arguments);
    void handleMessage(const std::string& text);
    void dispatch(const BrowserEvent& event);
    void failAllPending(const std::string& why);
    // Waits for the ended browser; `news` says whether the exit handler hears of it.
    void reap(bool news);
    bool writeMessage(const std::string& text);
    // Holds every process of the browser not held yet (pidfds): its helpers, which are not our
    // children, end with it in close().
    void watchHelpers();

    BrowserOptions options_;
    Clock& clock_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<PublicNetworkProxy> proxy_;
    std::string executable_;
    std::string profile_;
    bool ownsProfile_ = false;
    std::string error_;
    int restarts_ = 0;

    std::thread connection_;
    std::atomic<std::thread::id> connectionId_{};
    int socket_ = -1;
    int pidfd_ = -1;
    std::vector<std::pair<pid_t, int>> helpers_;  // pid and pidfd; launch() and close() only
    std::atomic<pid_t> pid_{0};
    std::atomic<bool> connected_{false};
    std::atomic<bool> closing_{false};
    std::mutex writeMutex_;

    // Spawn hand-off between launch() and the connection thread, and whether the browser
    // is still starting, has answered, or has ended.
    std::mutex spawnMutex_;
    std::condition_variable spawned_;
    bool spawnDone_ = false;
    std::string spawnFailure_;
    enum class Life { starting, running, ended };
    Life life_ = Life::starting;
    static constexpr int launchAttempts = 3;

    std::recursive_mutex dispatchMutex_;
    std::vector<std::pair<int, std::shared_ptr<EventHandler>>> handlers_;
    int nextHandler_ = 1;
    ExitHandler exitHandler_;
};

}  // namespace dorediz::platform
