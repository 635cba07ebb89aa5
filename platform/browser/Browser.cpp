/*
 * Runs a Chromium process and exchanges DevTools JSON messages with it over a socket pair.
 * launch() starts a connection thread, which forks the browser, reads messages until the stream
 * ends, fails the calls still waiting and reaps the process. send() files a handler under an id
 * before it writes; the answer, the time limit or the end of the connection takes that entry, and
 * the taker calls the handler. Messages without an id go to subscribers. close() ends the browser,
 * the thread and the helper processes in that order, then removes a profile folder made here.
 */
#include "platform/browser/Browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/browser/BrowserProcesses.h"
#include "platform/browser/ChromiumCommandLine.h"
#include "platform/browser/DevToolsFraming.h"
#include "platform/system/Folders.h"
#include "platform/system/Log.h"

extern char** environ;

namespace dorediz::platform {

namespace {

// Waits at most `limit` for the process behind `pidfd` to end; false when it has not.
bool waitForExit(int pidfd, std::chrono::milliseconds limit) {
    // A pidfd turns readable when its process ends. poll() skips a negative descriptor and would
    // sit out the whole limit, so callers check the pidfd first.
    pollfd wait{pidfd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&wait, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// Waits for every helper within `limit` together, kills those still there, waits for them and
// reaps those that came to us (a subreaper adopts the crash handlers as they leave the tree).
void endHelpers(std::vector<std::pair<pid_t, int>>& helpers, std::chrono::milliseconds limit) {
    const auto waitAll = [&helpers](std::chrono::milliseconds bound) {
        // One deadline serves all helpers: with a limit of 5 s, if the first takes 4 s the others
        // have 1 s left between them.
        const auto until = std::chrono::steady_clock::now() + bound;
        for (const auto& [pid, pidfd] : helpers) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            // Clamped at zero because poll() takes a negative timeout as "wait forever".
            waitForExit(pidfd, std::max(left, std::chrono::milliseconds(0)));
        }
    };
    waitAll(limit);
    for (const auto& [pid, pidfd] : helpers) {
        // Signalling through the pidfd cannot hit another process that has since been given the
        // same pid.
        if (!waitForExit(pidfd, std::chrono::milliseconds(0))) {
            ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0u);
        }
    }
    waitAll(std::chrono::milliseconds(1000));
    for (const auto& [pid, pidfd] : helpers) {
        // For a helper that is not our child waitid() fails, and WNOHANG keeps it from blocking on
        // one still running; neither result matters here.
        siginfo_t info{};
        // Only our own children are reaped; the others' parents see to theirs.
        ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info,
                 WEXITED | WNOHANG);
        ::close(pidfd);
    }
    helpers.clear();
}

const Log& log() {
    static const Log instance("com.revudizer.dorediz", "browser");
    return instance;
}

// Moves a descriptor above the ones the child must own (0 to 4).
int movedHigh(int fd) {
    // dup2() onto 0 to 4 must not overwrite a descriptor still needed. If the child's end were
    // already 3, dup2() to 3 would change nothing and leave close-on-exec set, so the browser
    // would lose it.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return moved;
}

// The font setup the browser reads: the given file, else the resources' own.
std::string fontConfigFile(const std::string& given) {
    // A given path is passed on without a check, while the resources' file counts only if it
    // exists. An empty result leaves an inherited FONTCONFIG_FILE in force.
    if (!given.empty()) {
        return given;
    }
    std::error_code error;
    const auto file = Folders::resources() / "fonts" / "fonts.conf";
    return std::filesystem::is_regular_file(file, error) ? file.string() : std::string();
}

std::string freshProfileFolder(std::string& failure) {
    const std::filesystem::path root = Folders::caches() / "browser-profiles";
    if (const auto error = Folders::ensurePrivate(root)) {
        failure = "cannot make " + root.string() + ": " + error.message();
        return {};
    }
    // mkdtemp() replaces the X's in place and creates the folder for this user alone, so the
    // string returned below is the real path.
    std::string pattern = (root / "profile-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        failure = "cannot make a profile folder: " + std::string(std::strerror(errno));
        return {};
    }
    return pattern;
}

}  // namespace

// The calls awaiting an answer, held apart from Browser so that a timer can keep a weak pointer to
// them and find out that the Browser has gone. An entry leaves the table once, under the mutex,
// and whoever removed it calls its handler; that is what keeps an answer and a timeout from both
// reporting.
struct Browser::Shared {
    std::mutex mutex;
    std::map<std::int64_t, Pending> pending;
    // Not reset by a restart, so an id is not used twice in the life of this Browser.
    std::int64_t nextId = 1;

    // Takes the pending entry for `id`, if it is still waiting.
    std::optional<Pending> take(std::int64_t id) {
        std::lock_guard lock(mutex);
        const auto found = pending.find(id);
        if (found == pending.end()) {
            return std::nullopt;
        }
        Pending entry = std::move(found->second);
        pending.erase(found);
        return entry;
    }
};

Browser::Browser(BrowserOptions options, Clock& clock)
    : options_(std::move(options)), clock_(clock), shared_(std::make_shared<Shared>()) {}

// Must not run on the connection thread: close() does nothing there and the thread would stay
// unjoined.
Browser::~Browser() {
    close();
}

bool Browser::onConnectionThread() const {
    return connectionId_.load() == std::this_thread::get_id();
}

bool Browser::launch() {
    // A thread left from an earlier launch, even one whose browser has died, must be joined before
    // connection_ can be assigned again.
    if (connection_.joinable()) {
        close();
    }
    error_.clear();
    closing_ = false;
    const auto executable = ChromiumCommandLine::locate(options_.executable);
    if (!executable) {
        error_ = options_.executable.empty() ? "chromium was not found on PATH"
                                             : "no executable at " + options_.executable;
        return false;
    }
    executable_ = *executable;
    // The proxy outlives close(), so a later launch uses the one already running.
    if (options_.blockLocalNetwork && !proxy_) {
        auto proxy = std::make_unique<PublicNetworkProxy>(options_.resolveHost,
                                                          options_.refuseAddress);
        if (!proxy->start(error_)) {
            return false;
        }
        proxy_ = std::move(proxy);
    }
    // Chromium now and then crashes while it starts on a busy machine; a browser that dies
    // before it has answered is started again (a hung one is not: its wait took the limit).
    for (int attempt = 1;; ++attempt) {
        bool died = false;
        if (launchOnce(died)) {
            return true;
        }
        // Without `died` the cause is a failed setup, a failed spawn or a timeout, and a second
        // attempt is not made.
        if (!died || attempt == launchAttempts) {
            return false;
        }
        log().notice("the browser died while starting ({}); starting it again", error_);
        error_.clear();
        // The failed attempt went through close(), which set this; left true, a later crash would
        // be reported as requested.
        closing_ = false;
    }
}

// One attempt: picks the profile, builds the command line, starts the connection thread and waits
// for the version answer. Sets `died` only when the browser was started and ended before
// answering. error_ must be empty on entry, because any text in it after the spawn counts as a
// failure.
bool Browser::launchOnce(bool& died) {
    profile_ = options_.userDataDir;
    // Decides whether close() deletes the folder; one named in the options is left in place. With
    // an empty option each attempt gets a new folder.
    ownsProfile_ = profile_.empty();
    if (ownsProfile_) {
        profile_ = freshProfileFolder(error_);
        if (profile_.empty()) {
            return false;
        }
    }
    // spawn() hands this first entry to execve(), which does not search PATH, so it has to be the
    // path that locate() returned.
    std::vector<std::string> arguments = {executable_};
    std::vector<std::string> switches = options_.switches;
    if (options_.fileAccessFromFiles) {
        switches.push_back("--allow-file-access-from-files");
        switches.push_back("--disable-blink-features=SharedWorker");
    }
    // Zero leaves the engine's own limit; 512 gives --js-flags=--max-old-space-size=512.
    if (options_.pageHeapLimitMB > 0) {
        switches.push_back("--js-flags=--max-old-space-size=" +
                           std::to_string(options_.pageHeapLimitMB));
    }
    if (proxy_) {
        // The proxy's own address stays reachable; every other connection goes to it.
        switches.push_back(
            "--host-resolver-rules=" + ChromiumCommandLine::localNetworkResolverRules() +
            ", EXCLUDE 127.0.0.1");
        for (auto& item : proxy_->browserSwitches()) {
            switches.push_back(std::move(item));
        }
    }
    for (auto& argument : ChromiumCommandLine::arguments(profile_, switches, ::geteuid() == 0)) {
        arguments.push_back(std::move(argument));
    }

    {
        // Reset before the thread exists, or the wait below could see the result of the attempt
        // before.
        std::lock_guard lock(spawnMutex_);
        spawnDone_ = false;
        spawnFailure_.clear();
        life_ = Life::starting;
    }
    // The browser is started from the connection thread: it is told to die with the
    // thread that started it, and that thread lives exactly as long as the connection.
    connection_ = std::thread([this, arguments] { connectionLoop(arguments); });
    {
        std::unique_lock lock(spawnMutex_);
        // Once this wait is over, the socket and the process handles that spawn() stored on the
        // other thread can be used here.
        spawned_.wait(lock, [this] { return spawnDone_; });
        if (!spawnFailure_.empty()) {
            error_ = spawnFailure_;
        }
    }
    if (!error_.empty()) {
        close();
        return false;
    }
    // Doubles as the test that the browser is up. It returns on an answer, on the end of the
    // connection or after launchLimit; a timeout alone leaves `died` false.
    const BrowserReply version =
        call("Browser.getVersion", nlohmann::json::object(), {}, options_.launchLimit);
    {
        // From here on its end is news for the exit handler; before, launch() tells it.
        std::lock_guard lock(spawnMutex_);
        // A write that fails because the pipe has closed is the same death, seen before the
        // connection thread has read the end of it.
        died = life_ == Life::ended ||
               version.status == BrowserReply::Status::disconnected;
        if (version.ok() && !died) {
            // From Life::running on, connectionLoop() passes the end to the exit handler. Checking
            // and setting under one lock means an end is told either here or there, not in both
            // places.
            life_ = Life::running;
        }
    }
    if (!version.ok() || died) {
        const std::string why =
            "the browser did not answer: " + (died ? "the browser is gone" : version.error);
        close();
        error_ = why;
        return false;
    }
    // Started for every short job (a picture, a measurement): a detail, not news.
    log().debug("browser {} started (pid {}, {})", executable_, pid_.load(),
               version.result.value("product", std::string("?")));
    // Notes the helpers while the browser still runs; close() looks again for those that came
    // later.
    watchHelpers();
    return true;
}

// Forks and executes the browser with one end of a socket pair as its descriptors 3 and 4, which
// Chromium's DevTools pipe reads from and writes to. Fills socket_, pidfd_ and pid_ on success; on
// failure it closes what it opened and sets `failure`. Must run on the connection thread, whose
// end also kills the browser.
bool Browser::spawn(const std::vector<std::string>& arguments, std::string& failure) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        failure = std::string("socketpair: ") + std::strerror(errno);
        return false;
    }
    const int ours = movedHigh(pair[0]);
    const int theirs = movedHigh(pair[1]);
    const int nullIn = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int output = -1;
    // O_NOFOLLOW refuses a symbolic link as the log file. A log that cannot be opened does not
    // stop the launch: the output goes to /dev/null instead.
    if (!options_.logPath.empty()) {
        output = ::open(options_.logPath.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    if (output < 0) {
        output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    if (ours < 0 || theirs < 0 || nullIn < 0 || output < 0) {
        failure = std::string("cannot prepare descriptors: ") + std::strerror(errno);
        for (const int fd : {ours, theirs, nullIn, output}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        return false;
    }

    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // Built before fork: the child may only make async-signal-safe calls.
    std::vector<std::string> environment;
    const std::string fonts = fontConfigFile(options_.fontConfigFile);
    // Variables set below are left out here so that none appears twice. The lengths 16 and 19
    // include the equals sign, so a longer name with the same beginning is kept.
    for (char** entry = environ; *entry; ++entry) {
        if ((fonts.empty() || std::strncmp(*entry, "FONTCONFIG_FILE=", 16) != 0) &&
            std::strncmp(*entry, "CHROME_CONFIG_HOME=", 19) != 0) {
            environment.emplace_back(*entry);
        }
    }
    if (!fonts.empty()) {
        environment.push_back("FONTCONFIG_FILE=" + fonts);
    }
    // The crash handlers keep their database below it, in the browser's own profile rather
    // than the user's ~/.config/chromium.
    environment.push_back("CHROME_CONFIG_HOME=" + profile_);
    // Pointers are taken only once the list is complete: growing it moves the strings, and a short
    // string keeps its text inside the object.
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    // Read before the fork, for the child to compare with its own parent.
    const pid_t parent = ::getpid();

    int pidfd = -1;
    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls from here to exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that ends after prctl(). If it ended between
        // fork() and prctl(), the child has another parent by now and must leave by itself.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        ::dup2(nullIn, 0);
        ::dup2(output, 1);
        ::dup2(output, 2);
        ::dup2(theirs, 3);
        ::dup2(theirs, 4);
        ::syscall(SYS_close_range, 5u, ~0u, 0u);
        // The signal mask passes through fork() and exec, so a signal blocked in this thread would
        // stay blocked in the browser.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // Saved because the close() calls below may overwrite errno.
    const int forkError = errno;
    ::close(theirs);
    ::close(nullIn);
    ::close(output);
    if (child < 0) {
        ::close(ours);
        failure = std::string("fork: ") + std::strerror(forkError);
        return false;
    }
    // The child has not been waited for, so its pid still belongs to it even if it has already
    // exited. If this fails, pidfd_ is -1 and reap() kills the browser instead of waiting for it
    // to leave.
    pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    socket_ = ours;
    pidfd_ = pidfd;
    pid_ = child;
    // Set after the socket is in place, since writeMessage() takes it as leave to write.
    connected_ = true;
    return true;
}

// Body of the connection thread, from the fork to the reaping. Replies and events are handled on
// it, so a handler that blocks holds up everything behind it, and call() refuses to run here.
void Browser::connectionLoop(std::vector<std::string> arguments) {
    connectionId_ = std::this_thread::get_id();
    std::string failure;
    const bool started = spawn(arguments, failure);
    {
        // Published on failure too, otherwise launchOnce() would wait without end.
        std::lock_guard lock(spawnMutex_);
        spawnDone_ = true;
        spawnFailure_ = started ? std::string() : failure;
    }
    spawned_.notify_all();
    if (!started) {
        return;
    }

    DevToolsFrameSplitter splitter;
    std::string chunk(1 << 20, '\0');
    for (;;) {
        const ssize_t count = ::read(socket_, chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // Zero is the end of the stream: the browser closed its side, or close() shut the socket
        // down to wake this read.
        if (count <= 0) {
            break;
        }
        if (!splitter.feed(std::string_view(chunk.data(), static_cast<std::size_t>(count)))) {
            log().error("browser sent a message over {} bytes; dropping the connection",
                        DevToolsFrameSplitter::defaultLimit);
            break;
        }
        // One read may bring several messages or only a part of one; the splitter keeps the rest
        // for the next round.
        while (auto message = splitter.next()) {
            handleMessage(*message);
        }
    }
    bool news = false;
    {
        // Before any call can fail for it, so that launch() sees why one did.
        std::lock_guard lock(spawnMutex_);
        news = life_ == Life::running;
        life_ = Life::ended;
    }
    // Cleared before the table is emptied. A send() that filed its entry earlier is swept up by
    // failAllPending(); one that files later finds the flag down in writeMessage() and fails by
    // itself. In the other order an entry could slip between and wait for its timer.
    connected_ = false;
    failAllPending("the browser is gone");
    reap(news);
}

// Collects the exit status of the browser, killing it if it outstays the close limit, and tells
// the exit handler if `news` is set.
void Browser::reap(bool news) {
    const pid_t child = pid_.load();
    if (child <= 0) {
        return;
    }
    // The connection has ended; an orderly exit follows within the close limit.
    if (pidfd_ >= 0) {
        if (!waitForExit(pidfd_, options_.closeLimit)) {
            ::kill(child, SIGKILL);
        }
    } else {
        ::kill(child, SIGKILL);
    }
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(child, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    BrowserExit exit;
    // True once close() has begun, however the process then ended.
    exit.requested = closing_.load();
    if (reaped == child && WIFSIGNALED(status)) {
        exit.signal = WTERMSIG(status);
    } else if (reaped == child && WIFEXITED(status)) {
        exit.exitStatus = WEXITSTATUS(status);
    }
    if (!exit.requested) {
        log().error("browser pid {} ended unexpectedly (status {}, signal {})", child,
                    exit.exitStatus, exit.signal);
    }
    ExitHandler handler;
    {
        std::lock_guard lock(dispatchMutex_);
        // Copied so that the handler runs without the lock.
        handler = exitHandler_;
    }
    if (handler && news) {
        // This runs on the connection thread, where close() is refused, so a handler that wants a
        // restart must have another thread do it.
        handler(exit);
    }
}

// Asks the browser to quit, kills it after the close limit, joins the connection thread and then
// cleans up. It returns at once if nothing was launched or an earlier close() has finished, so a
// repeated call does no harm.
void Browser::close() {
    if (!connection_.joinable()) {
        return;
    }
    if (onConnectionThread()) {
        log().fault("Browser::close called from the connection thread; ignored");
        return;
    }
    closing_ = true;
    // Its helpers end once the browser has gone; close() returns when they have too.
    watchHelpers();
    if (connected_) {
        send("Browser.close");
        if (pidfd_ >= 0) {
            waitForExit(pidfd_, options_.closeLimit);
        }
    }
    // The pidfd check keeps the kill from going to a browser that has already ended and whose pid
    // may belong to another process.
    if (const pid_t child = pid_.load(); child > 0 && pidfd_ >= 0) {
        // Still there after the close limit (or never connected): end it.
        pollfd wait{pidfd_, POLLIN, 0};
        if (::poll(&wait, 1, 0) == 0) {
            ::kill(child, SIGKILL);
        }
    }
    // A browser that has exited closes its end, so the connection thread sees the end.
    ::shutdown(socket_, SHUT_RDWR);
    // reap() runs before the thread ends and uses pidfd_, so the descriptors are closed only after
    // this.
    connection_.join();
    endHelpers(helpers_, options_.closeLimit);
    connectionId_ = std::thread::id{};
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
    if (pidfd_ >= 0) {
        ::close(pidfd_);
        pidfd_ = -1;
    }
    pid_ = 0;
    // Comes after the helpers have ended, since their crash database lies in this folder and they
    // could write to it during the removal.
    if (ownsProfile_ && !profile_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(profile_, ignored);
    }
}

// Adds the helper processes found now to helpers_, each with a pidfd that endHelpers() later waits
// on and closes.
void Browser::watchHelpers() {
    const pid_t browser = pid_.load();
    if (browser <= 0) {
        return;
    }
    // An ended browser may have been reaped and its pid given to another process: then only
    // the processes naming its profile are its own.
    const bool running = pidfd_ >= 0 && !waitForExit(pidfd_, std::chrono::milliseconds(0));
    for (BrowserProcess process : browserProcesses(running ? browser : -1, profile_)) {
        // Called at launch and again at close, so a helper found the first time must not be added
        // twice.
        const bool watched = std::any_of(helpers_.begin(), helpers_.end(),
                                         [&](const auto& helper) { return helper.first == process.pid; });
        if (process.pid == browser || watched) {
            continue;
        }
        // Opened before the check below: had the pid changed hands since the scan, the descriptor
        // would name the newcomer and the check would turn it down. Checking first would leave a
        // gap between the two.
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0));
        if (pidfd < 0) {
            continue;
        }
        // Taken while its start time still names the process found.
        if (refreshBrowserProcess(process)) {
            helpers_.emplace_back(process.pid, pidfd);
        } else {
            ::close(pidfd);
        }
    }
}

// Keeps the subscriptions and the exit handler, which close() does not touch. The count goes up
// even if the launch then fails.
bool Browser::restart() {
    ++restarts_;
    log().notice("restarting the browser (restart {})", restarts_);
    close();
    return launch();
}

// Writes one message whole. The lock covers the entire loop, as send() may take only part of the
// text and two threads would otherwise mix their messages.
bool Browser::writeMessage(const std::string& text) {
    std::lock_guard lock(writeMutex_);
    if (socket_ < 0 || !connected_) {
        return false;
    }
    const char* data = text.data();
    // The NUL ends a message in the stream: a text of 40 bytes sends 41.
    std::size_t left = text.size() + 1;  // with the terminating NUL of c_str()
    while (left > 0) {
        // MSG_NOSIGNAL turns a write to a closed browser into an error instead of a SIGPIPE that
        // could end this process.
        const ssize_t sent = ::send(socket_, data, left, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        data += sent;
        left -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Sends a command and returns without waiting for its answer. `done` may be empty; otherwise it
// runs on the connection thread, from the clock when the limit passes, or on the caller's thread,
// before this returns, when the write fails.
void Browser::send(const std::string& method, const nlohmann::json& params,
                   const std::string& sessionId, ReplyHandler done,
                   std::optional<Clock::Duration> limit) {
    std::int64_t id;
    {
        std::lock_guard lock(shared_->mutex);
        id = shared_->nextId++;
        // Filed before the write, because the answer can reach the connection thread before
        // writeMessage() returns.
        shared_->pending[id] = Pending{std::move(done), 0};
    }
    nlohmann::json message = {{"id", id}, {"method", method}, {"params", params}};
    if (!sessionId.empty()) {
        message["sessionId"] = sessionId;
    }
    const Clock::TimerId timer = clock_.scheduleAfter(
        limit.value_or(options_.callLimit), [weak = std::weak_ptr<Shared>(shared_), id, method] {
            const auto shared = weak.lock();
            if (!shared) {
                return;
            }
            if (auto entry = shared->take(id); entry && entry->done) {
                entry->done(BrowserReply::failure(BrowserReply::Status::timedOut,
                                                  method + " had no answer in time"));
            }
        });
    {
        std::lock_guard lock(shared_->mutex);
        // The entry may be gone already if the timer has fired or the connection has ended; then
        // there is nothing to store the timer in.
        if (const auto found = shared_->pending.find(id); found != shared_->pending.end()) {
            found->second.timer = timer;
        }
    }
    // Bytes that are not valid UTF-8 are replaced; the default would throw.
    if (!writeMessage(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))) {
        clock_.cancel(timer);
        if (auto entry = shared_->take(id); entry && entry->done) {
            entry->done(BrowserReply::failure(BrowserReply::Status::disconnected,
                                              "the browser is not connected"));
        }
    }
}

BrowserReply Browser::call(const std::string& method, const nlohmann::json& params,
                           const std::string& sessionId, std::optional<Clock::Duration> limit) {
    // This thread delivers the answers, so waiting on it would block until the time limit.
    if (onConnectionThread()) {
        return BrowserReply::failure(BrowserReply::Status::error,
                                     "call() on the connection thread would wait for itself");
    }
    struct Wait {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<BrowserReply> reply;
    };
    // Shared with the handler, which notifies after unlocking: by then the waiter may have seen
    // the reply and returned, and the condition variable must still exist.
    auto wait = std::make_shared<Wait>();
    send(
        method, params, sessionId,
        [wait](const BrowserReply& reply) {
            {
                std::lock_guard lock(wait->mutex);
                wait->reply = reply;
            }
            wait->done.notify_all();
        },
        limit);
    std::unique_lock lock(wait->mutex);
    wait->done.wait(lock, [&] { return wait->reply.has_value(); });
    return std::move(*wait->reply);
}

// Sorts a message: one with an integer id answers a command, any other with a method name is an
// event. Parsing does not throw; broken text gives a value that is not an object and is logged by
// size alone.
void Browser::handleMessage(const std::string& text) {
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object()) {
        log().error("browser sent a message that is not a JSON object ({} bytes)", text.size());
        return;
    }
    const auto id = message.find("id");
    if (id != message.end() && id->is_number_integer()) {
        auto entry = shared_->take(id->get<std::int64_t>());
        if (!entry) {
            return;  // answered after its time limit
        }
        // A timer that fires before this cancel finds no entry and does nothing.
        clock_.cancel(entry->timer);
        if (!entry->done) {
            return;
        }
        if (const auto error = message.find("error"); error != message.end()) {
            std::string why = error->is_object() ? error->value("message", std::string("error"))
                                                 : std::string("error");
            entry->done(BrowserReply::failure(BrowserReply::Status::error, std::move(why)));
        } else {
            auto result = message.find("result");
            // An answer with neither error nor result counts as success with an empty object.
            entry->done(BrowserReply::success(result != message.end() ? std::move(*result)
                                                                      : nlohmann::json::object()));
        }
        return;
    }
    BrowserEvent event;
    if (const auto method = message.find("method");
        method != message.end() && method->is_string()) {
        event.method = method->get<std::string>();
    } else {
        return;
    }
    if (auto params = message.find("params"); params != message.end()) {
        event.params = std::move(*params);
    } else {
        event.params = nlohmann::json::object();
    }
    if (const auto session = message.find("sessionId");
        session != message.end() && session->is_string()) {
        event.sessionId = session->get<std::string>();
    }
    dispatch(event);
}

void Browser::dispatch(const BrowserEvent& event) {
    std::lock_guard lock(dispatchMutex_);
    // The loop walks a copy, whose shared pointers keep a handler alive while it runs even if its
    // entry is erased. The check below skips a handler removed since the copy was made.
    const auto handlers = handlers_;
    for (const auto& [id, handler] : handlers) {
        const bool stillSubscribed =
            std::any_of(handlers_.begin(), handlers_.end(),
                        [id = id](const auto& entry) { return entry.first == id; });
        if (stillSubscribed) {
            (*handler)(event);
        }
    }
}

void Browser::failAllPending(const std::string& why) {
    std::map<std::int64_t, Pending> pending;
    {
        std::lock_guard lock(shared_->mutex);
        // Swapped out so that the handlers run without the lock. One that sends again does not
        // wait: the connection is marked down, so that command fails at once.
        pending.swap(shared_->pending);
    }
    for (auto& [id, entry] : pending) {
        clock_.cancel(entry.timer);
        if (entry.done) {
            entry.done(BrowserReply::failure(BrowserReply::Status::disconnected, why));
        }
    }
}

int Browser::subscribe(EventHandler handler) {
    std::lock_guard lock(dispatchMutex_);
    const int id = nextHandler_++;
    handlers_.emplace_back(id, std::make_shared<EventHandler>(std::move(handler)));
    return id;
}

void Browser::unsubscribe(int id) {
    // dispatch() holds this lock while handlers run, so once this returns on another thread the
    // handler is neither running nor called again.
    std::lock_guard lock(dispatchMutex_);
    std::erase_if(handlers_, [id](const auto& entry) { return entry.first == id; });
}

// An empty handler turns the reports off.
void Browser::setExitHandler(ExitHandler handler) {
    std::lock_guard lock(dispatchMutex_);
    exitHandler_ = std::move(handler);
}

}  // namespace dorediz::platform
