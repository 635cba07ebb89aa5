/*
 * Runs one renderer process from spawn to exit and leaves a JSON record of how it ended. Run
 * blocks its thread waiting for the child, while the watch queue polls the channel file's header
 * for heartbeats and the utility queue digests crash reports and holds the start deadline. These
 * queues kill a stuck renderer but never reap it; the wait in Run does that and then writes the
 * record. Signals reach the child through process-wide atomics, so a process can supervise only
 * one renderer at a time. The free functions at the end find older processes on the same channel
 * and run the collecting mode.
 */
#include "overlay-host/Supervisor/OverlaySupervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>

#include "DoredizCore/Channels/ChannelFile.h"
#include "DoredizCore/Channels/OverlayChannelControl.h"
#include "DoredizCore/Channels/OverlayFrameChannel.h"
#include "overlay-host/Records/CrashRecord.h"
#include "overlay-host/Records/OverlayHostPaths.h"
#include "overlay-host/Records/OverlayNotes.h"
#include "overlay-host/Records/RendererLogs.h"
#include "overlay-host/Records/SmallFile.h"
#include "overlay-host/Supervisor/SupervisorArguments.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Log.h"

extern char** environ;

namespace dorediz::overlay {

namespace {

// Process-wide: what the signal handler may touch.
std::atomic<pid_t> currentChild{0};
// Unlike unforwarded this is never reset: after the renderer ended, Run reads a non-zero value as
// a request to stop.
std::atomic<int> lastForwarded{0};
// A signal that came before the renderer's pid was known; whoever takes it forwards it.
std::atomic<int> unforwarded{0};

const platform::Log& log() {
    static const platform::Log instance("com.revudizer.dorediz.overlay", "supervisor");
    return instance;
}

// The signal is stored before currentChild is read, while Run stores the pid before it takes
// unforwarded, so at least one of the two sees both. The exchange lets just one of them send it.
// With no child yet, SIGTERM followed by SIGINT leaves only SIGINT to forward.
void onForwardableSignal(int signal) {
    lastForwarded.store(signal);
    unforwarded.store(signal);
    if (const pid_t child = currentChild.load(); child > 0) {
        if (const int pending = unforwarded.exchange(0); pending != 0) {
            ::kill(child, pending);
        }
    }
}

// "/usr/bin/x" gives "x"; a path without a slash comes back whole.
std::string fileNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A pid of 0 is refused because getpgid(0) would answer for the caller. For a process that is gone
// getpgid returns -1, which matches no pid.
bool leadsGroup(pid_t pid) {
    return pid > 0 && ::getpgid(pid) == pid;
}

// The group is signalled only when the pid leads it, since otherwise -pid could name an unrelated
// group. The second kill covers a process that leads none.
void killWithGroup(pid_t pid) {
    if (leadsGroup(pid)) {
        ::kill(-pid, SIGKILL);
    }
    ::kill(pid, SIGKILL);
}

// Starts `arguments` with the environment, no inherited descriptors beyond 0 to 2, and the
// given process-group or session flag. 0 or the error number.
int spawn(const std::vector<std::string>& arguments, short flags, pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with an empty signal mask and default actions for these four signals. A
    // blocked mask or an ignored signal would otherwise survive the exec, and the renderer might
    // not react to a forwarded SIGTERM.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Group 0 means a new group led by the child itself; it takes effect only when the caller
    // passes POSIX_SPAWN_SETPGROUP.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    // posix_spawn wants mutable char pointers, so argv points into this copy. The copy must not
    // change between filling argv and the call.
    std::vector<std::string> copy = arguments;
    std::vector<char*> argv;
    for (auto& argument : copy) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // argv[0] is used as the path as it stands, with no search through PATH. The result is an
    // error number; errno is not used.
    const int result = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

// A fragment that is missing or empty adds no key, so a key in the record means the file had
// content. Text the sanitizer refuses is recorded as "unsanitizable", which still shows that
// something was there.
void addFragment(nlohmann::json& record, const char* key, const std::string& fragment,
                 std::size_t maximum) {
    const std::string value = ReadSmallFile(fragment);
    if (value.empty()) {
        return;
    }
    const auto cleaned = SanitizeDiagnostic(std::string_view(value), maximum);
    record[key] = cleaned ? *cleaned : std::string("unsanitizable");
}

}  // namespace

// Belongs to the watch queue while the watch runs. Run fills it before queuing the first tick and
// reads it again only after its sync call has stopped the watch.
struct OverlaySupervisor::WatchState {
    pid_t child = 0;
    ProcessIdentity childIdentity;
    ProcessIdentity ownIdentity;
    // Set once the channel file was found missing or with a matching magic and version, and never
    // cleared. Until then the long silence limit does not apply, so a file of another version or
    // one that cannot be opened does not get the renderer killed.
    bool armed = false;
    // Stays true from the first tick that sees the child as writer, even if another process takes
    // the channel later; ownsNow follows the latest readable header instead.
    bool owned = false;
    std::int64_t ownedSince = 0;
    bool ownsNow = false;
    std::uint64_t lastHeartbeat = 0;
    // Starts at the time the watch is set up, so a renderer that never beats is measured from
    // there.
    std::int64_t heartbeatChangedAt = 0;
    bool renderersSwept = false;
    bool supervisorsSwept = false;
    bool silent = false;
    std::int64_t silentMs = 0;
    std::string channelOwner;
};

// The run name is this process's own pid. The renderer gets it as --overlay-run and the fragments
// are filed under it, which is why sweepOlder can derive an older supervisor's run from its pid
// alone.
OverlaySupervisor::OverlaySupervisor(OverlaySupervisorSetup setup, platform::Clock& clock)
    : setup_(std::move(setup)),
      clock_(clock),
      run_(std::to_string(::getpid())),
      watchQueue_(std::make_unique<platform::SerialQueue>(watchQueueLabel,
                                                          platform::QueuePriority::utility, clock)),
      utilityQueue_(std::make_unique<platform::SerialQueue>(
          "com.revudizer.dorediz.overlay.utility", platform::QueuePriority::utility, clock)),
      watch_(std::make_unique<WatchState>()) {}

// The queues are shut down before the pidfd is closed, because their tasks hand it to killChild.
OverlaySupervisor::~OverlaySupervisor() {
    watchQueue_->shutdown(platform::SerialQueue::Shutdown::drop);
    utilityQueue_->shutdown(platform::SerialQueue::Shutdown::drop);
    if (pidfd_ >= 0) {
        ::close(pidfd_);
    }
}

// Installed before Run, the handlers also catch a signal that comes while the renderer is being
// started; it waits in unforwarded until the pid is known.
void OverlaySupervisor::InstallSignalForwarding() {
    struct sigaction action {};
    action.sa_handler = onForwardableSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: an interrupted wait returns and is repeated
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
}

// Milliseconds on the uptime clock, meant for differences only; the record's started_ms comes from
// the wall clock.
std::int64_t OverlaySupervisor::uptimeMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.uptime().time_since_epoch())
        .count();
}

nlohmann::json OverlaySupervisor::record() const {
    std::lock_guard lock(recordMutex_);
    return record_;
}

// Reads the process-wide pid, not one kept per object.
pid_t OverlaySupervisor::child() const {
    return currentChild.load();
}

void OverlaySupervisor::Settle() {
    // Timers fire onto the queues; a round trip through each runs what they queued.
    for (int round = 0; round < 2; ++round) {
        watchQueue_->sync([] {});
        utilityQueue_->sync([] {});
    }
}

// The in-memory copy is set first, so record() shows the new state even when serialising fails.
// dump throws, for instance, on a string that is not valid UTF-8.
void OverlaySupervisor::writeRecord(const nlohmann::json& record) {
    {
        std::lock_guard lock(recordMutex_);
        record_ = record;
    }
    std::string text;
    try {
        text = record.dump();
    } catch (const nlohmann::json::exception&) {
        return;  // unserialisable: the record is lost
    }
    const std::string path = RunRecordPath(setup_.channel, run_);
    EnsureDirectoryFor(path);
    platform::AtomicFile::write(path, text);
}

void OverlaySupervisor::scheduleDigests() {
    const std::string channel = setup_.channel;
    utilityQueue_->after(setup_.timings.firstDigest, [channel] { DigestNewCrashReports(channel); });
    // The function schedules a copy of itself after each digest. It holds only a weak pointer to
    // itself, as a shared one would form a cycle and never be freed; digestRepeat_ is the owner,
    // and once it is gone the chain ends. By default digests run 3 s after the start, then at
    // about 600 s, 1200 s and so on, each interval counted from the end of the digest before.
    auto repeat = std::make_shared<std::function<void()>>();
    *repeat = [this, channel, weak = std::weak_ptr<std::function<void()>>(repeat)] {
        DigestNewCrashReports(channel);
        if (auto self = weak.lock()) {
            digestTimer_ = utilityQueue_->after(setup_.timings.digestInterval, *self);
        }
    };
    digestRepeat_ = repeat;
    digestTimer_ = utilityQueue_->after(setup_.timings.digestInterval, *repeat);
}

// The next timer is set only after the tick has finished, so ticks do not overlap and a slow one
// delays the next. Run clears watching_ on this same queue, so a timer task already queued behind
// that returns without touching the state.
void OverlaySupervisor::scheduleWatch() {
    watchTimer_ = watchQueue_->after(setup_.timings.watchInterval, [this] {
        if (!watching_) {
            return;
        }
        watchTick();
        if (watching_) {
            scheduleWatch();
        }
    });
}

// A negative pidfd means pidfd_open failed, and the plain pid is all there is to go by. Otherwise
// signal 0 sends nothing and only tests whether the process can still be signalled.
void OverlaySupervisor::killChild(pid_t pid, int pidfd) {
    // Only while the pidfd still names a process: once it was reaped the pid (and a group of
    // that number) may belong to someone else.
    const bool alive = pidfd < 0 || ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0;
    if (alive && leadsGroup(pid)) {
        ::kill(-pid, SIGKILL);
    }
    // Through the pidfd: the pid cannot have been recycled while it is open.
    if (pidfd >= 0) {
        ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    } else {
        ::kill(pid, SIGKILL);
    }
}

void OverlaySupervisor::beforeMainDeadline(pid_t pid) {
    // Run sets currentChild to 0 once its wait is over, so a deadline that fires late finds no
    // match and does nothing.
    if (currentChild.load() != pid) {
        return;
    }
    struct stat status {};
    // The mere presence of the phase file counts as a sign of life; its content is not read here.
    // lstat accepts a link without following it.
    if (::lstat(RunFragmentPath(setup_.channel, run_, "phase").c_str(), &status) == 0) {
        return;
    }
    beforeMain_ = true;
    log().error(
        "dorediz Overlay: renderer {} wrote no phase {} s after its start; killing it", pid,
        std::chrono::duration_cast<std::chrono::seconds>(setup_.timings.beforeMain).count());
    killChild(pid, pidfd_.load());
}

// One look at the channel file, followed by at most one kill. The file is opened afresh each time,
// so a replaced file is noticed. When it cannot be read, ownership and heartbeat keep their last
// values while the quiet time goes on growing.
void OverlaySupervisor::watchTick() {
    WatchState& state = *watch_;
    const std::int64_t now = uptimeMs();
    const int fd = ::open(setup_.channel.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file arms the watch. Other failures, such as the ELOOP that O_NOFOLLOW
        // gives for a symbolic link, say nothing about the renderer.
        if (errno == ENOENT) {
            state.armed = true;
        }
    } else {
        std::uint8_t header[56];
        const auto count = ::pread(fd, header, sizeof header, 0);
        ::close(fd);
        std::uint32_t magic = 0, version = 0, writer = 0;
        std::uint64_t heartbeat = 0;
        // A short read leaves the zeros in place and fails the test below, so a file still being
        // set up is not judged by half a header.
        if (count == static_cast<ssize_t>(sizeof header)) {
            std::memcpy(&magic, header + core::OverlayFrameChannel::Offset::magic, 4);
            std::memcpy(&version, header + core::OverlayFrameChannel::Offset::version, 4);
            std::memcpy(&writer, header + core::OverlayFrameChannel::Offset::writerPid, 4);
            std::memcpy(&heartbeat, header + core::OverlayFrameChannel::Offset::heartbeat, 8);
        }
        if (count == static_cast<ssize_t>(sizeof header) &&
            magic == core::OverlayFrameChannel::magic &&
            version == core::OverlayFrameChannel::version) {
            state.armed = true;
            state.ownsNow = state.child > 0 && writer == static_cast<std::uint32_t>(state.child);
            if (state.ownsNow) {
                if (!state.owned) {
                    state.owned = true;
                    state.ownedSince = now;
                }
                // Only a change counts as a beat, not the value. A heartbeat withdrawn to 0 is a
                // change too: it restarts the quiet time and, as beating is then false, gives the
                // quitting renderer the long limit. A first heartbeat of 0 equals the initial
                // value and does not count.
                if (heartbeat != state.lastHeartbeat) {
                    state.lastHeartbeat = heartbeat;
                    state.heartbeatChangedAt = now;
                }
            }
        }
    }
    if (state.owned && state.child > 0) {
        sweepOlder(state, now);
    }
    const std::int64_t quiet = now - state.heartbeatChangedAt;
    // Zero is the heartbeat of a renderer that has not beaten yet or withdrew it to quit.
    const bool beating = state.ownsNow && state.lastHeartbeat != 0;
    // With the default 5000 ms limit and ticks every 2 s, a last beat seen at 10,000 ms gives
    // quiet 4000 at 14,000 and 6000 at 16,000, where the renderer is killed. Detection can thus
    // lag the limit by about one interval.
    if (state.child > 0 && beating && quiet >= setup_.timings.stalled.count()) {
        state.silent = true;
        state.silentMs = quiet;
        state.channelOwner = "self";
        log().error("dorediz Overlay: renderer {} stopped beating {} ms ago; killing it so that it "
                    "is replaced",
                    state.child, quiet);
        killChild(state.child, pidfd_.load());
        // With child at 0 later ticks neither kill nor sweep again; Run keeps its own copy of the
        // pid for the wait.
        state.child = 0;
    } else if (state.child > 0 && state.armed && quiet >= setup_.timings.silence.count()) {
        state.silent = true;
        state.silentMs = quiet;
        // "never" means the child was not once seen as writer, "self" that it still is by the last
        // readable header, and "other" that someone else has taken the channel since.
        state.channelOwner = !state.owned ? "never" : state.ownsNow ? "self" : "other";
        log().error("dorediz Overlay: renderer silent for {} ms; killing it", state.silentMs);
        killChild(state.child, pidfd_.load());
        state.child = 0;
    }
}

// Each sweep runs at most once, as its flag is set before the search. Time counts from the first
// ownership, so with the defaults older renderers get 45 s to leave by themselves and their
// supervisors 55 s. That order lets an older supervisor see its renderer end and write its record
// first.
void OverlaySupervisor::sweepOlder(WatchState& state, std::int64_t now) {
    const std::int64_t owned = now - state.ownedSince;
    if (!state.renderersSwept && owned >= setup_.timings.renderersSweep.count()) {
        state.renderersSwept = true;
        for (const auto& older : OlderOnChannel(setup_.rendererName, setup_.channel,
                                                state.childIdentity.startTime, state.child)) {
            // The arguments must be read before the process is killed. StillAlive comes after,
            // because the pid may have passed to another process since the listing.
            const std::string run = ArgumentValue(ProcessArguments(older.pid), "--overlay-run");
            if (!StillAlive(older, setup_.rendererName)) {
                continue;
            }
            // The note goes before the kill: the older supervisor reads the "reaped" fragment as
            // soon as its renderer has ended and would miss a later one.
            NoteReaped(setup_.channel, run);
            log().error(
                "dorediz Overlay: an older renderer ({}) still runs {} s after the "
                "takeover; killing it",
                older.pid, owned / 1000);
            killWithGroup(older.pid);
        }
    }
    if (!state.supervisorsSwept && owned >= setup_.timings.supervisorsSweep.count()) {
        state.supervisorsSwept = true;
        for (const auto& older : OlderOnChannel(setup_.supervisorName, setup_.channel,
                                                state.ownIdentity.startTime, ::getpid())) {
            if (!StillAlive(older, setup_.supervisorName)) {
                continue;
            }
            NoteReaped(setup_.channel, std::to_string(older.pid));
            log().error("dorediz Overlay: an older supervisor ({}) is still alive; killing it",
                        older.pid);
            ::kill(older.pid, SIGKILL);
        }
    }
}

// A session of its own detaches the collector from this process's terminal and group, so it can
// outlive the supervisor. It is not waited for. Its --collect-only argument keeps a later
// OlderOnChannel from listing it.
void OverlaySupervisor::startCollector() {
    pid_t pid = 0;
    const int failed =
        spawn({setup_.selfPath, "--collect-only", std::string("--after-ms=") + collectorAfterMs,
               "--overlay-channel=" + setup_.channel},
              POSIX_SPAWN_SETSID, pid);
    collectorStarted_ = failed == 0;
}

int OverlaySupervisor::Run() {
    const auto startedMs = core::channel::wallMilliseconds(clock_.now());
    const std::int64_t startUptime = uptimeMs();
    RotateRendererLogs(setup_.channel, 4);

    nlohmann::json record = {{"run", ::getpid()}, {"started_ms", startedMs}};
    // A missing renderer is recorded like a failed spawn, so a record is written for this case
    // too.
    if (setup_.rendererPath.empty()) {
        record["spawn"] = "failed:ENOENT";
        record["uptime_ms"] = 0;
        writeRecord(record);
        return 1;
    }

    scheduleDigests();

    std::vector<std::string> arguments{setup_.rendererPath, "--overlay-run=" + run_};
    arguments.insert(arguments.end(), setup_.forwarded.begin(), setup_.forwarded.end());
    pid_t pid = 0;
    if (const int error = spawn(arguments, POSIX_SPAWN_SETPGROUP, pid); error != 0) {
        record["spawn"] = "failed:" + SpawnErrorName(error);
        record["spawn_errno"] = error;
        record["uptime_ms"] = 0;
        writeRecord(record);
        return 1;
    }
    // The pid must be stored before unforwarded is taken. The other way round, a signal landing
    // between the two steps would find no child and stay unsent.
    currentChild = pid;
    // A signal that arrived while the renderer was being started still reaches it.
    if (const int pending = unforwarded.exchange(0); pending != 0) {
        ::kill(pid, pending);
    }
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    record["spawn"] = "ok";
    record["child_pid"] = pid;

    const std::string phase = RunFragmentPath(setup_.channel, run_, "phase");
    EnsureDirectoryFor(phase);
    platform::TimerHandle deadline;
    // The deadline is set only if the runs folder can be written. Otherwise a healthy renderer
    // could leave no phase file and would be killed for it.
    if (::access(RunsDirectory(setup_.channel).c_str(), W_OK) == 0) {
        deadline = utilityQueue_->after(setup_.timings.beforeMain,
                                        [this, pid] { beforeMainDeadline(pid); });
    }

    watch_->child = pid;
    watch_->childIdentity = IdentityOf(pid);
    watch_->ownIdentity = IdentityOf(::getpid());
    watch_->heartbeatChangedAt = uptimeMs();
    watching_ = true;
    watchQueue_->async([this] { scheduleWatch(); });

    int status = 0;
    bool waited = false;
    for (;;) {
        // The pidfd becomes readable when the renderer ends, and waitpid then reaps it. Without a
        // pidfd, waitpid does the blocking itself. A forwarded signal interrupts either call with
        // EINTR, which only means waiting again.
        if (pidfd_ >= 0) {
            pollfd ready{pidfd_, POLLIN, 0};
            if (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
                continue;
            }
        }
        const pid_t done = ::waitpid(pid, &status, 0);
        if (done == pid) {
            waited = true;
            break;
        }
        if (done < 0 && errno == EINTR) {
            continue;
        }
        break;
    }

    // A signal from here on is not sent to anyone, but lastForwarded still notes it, and it counts
    // as a request to stop if it comes before the reads below.
    currentChild = 0;
    deadline.cancel();
    // Stop the watch and wait for a tick in progress; from here the main thread owns it.
    watchQueue_->sync([this] {
        watching_ = false;
        watchTimer_.cancel();
    });

    record["uptime_ms"] = uptimeMs() - startUptime;
    if (!waited) {
        record["wait"] = "failed";
    } else if (WIFSIGNALED(status)) {
        record["signal"] = WTERMSIG(status);
        record["signal_name"] = SignalName(WTERMSIG(status));
    } else if (WIFEXITED(status)) {
        record["exit_code"] = WEXITSTATUS(status);
    }
    if (const int forwarded = lastForwarded.load(); forwarded != 0) {
        record["forwarded_signal"] = SignalName(forwarded);
    }
    // A missed start deadline takes precedence over silence, so the record names one cause even if
    // both were noted.
    if (beforeMain_) {
        record["deadline"] = "before_main";
    } else if (watch_->silent) {
        record["deadline"] = "renderer_silent";
        record["silent_ms"] = watch_->silentMs;
        record["channel_owner"] = watch_->channelOwner;
    }
    // The fragments are read only now that the renderer has ended, so they hold its last words.
    // The "reaped" one comes from a newer supervisor through NoteReaped.
    addFragment(record, "renderer_phase", phase, 96);
    addFragment(record, "renderer_signal", RunFragmentPath(setup_.channel, run_, "signal"), 96);
    addFragment(record, "renderer_reason", RunFragmentPath(setup_.channel, run_, "reason"), 96);
    addFragment(record, "reaped_by", RunFragmentPath(setup_.channel, run_, "reaped"), 32);
    writeRecord(record);

    // Asked to stop, the host ends with its renderer: the renderer's last frame goes at once
    // (a renderer ended by the signal could not say so itself) and no collector stays behind.
    const bool askedToStop = lastForwarded.load() != 0;
    if (askedToStop) {
        core::OverlayChannelControl(setup_.channel).withdrawFrame(static_cast<std::uint32_t>(pid));
    }
    // Clean: exit status 0 (the core-dump bit aside) and a reason the renderer gives for a
    // normal quit. Anything else may have left a crash record to collect.
    const std::string reason = record.value("renderer_reason", std::string());
    const bool clean = waited && (status & ~WCOREFLAG) == 0 &&
                       (reason == "shutdown" || reason == "taken_over" || reason == "parent_gone" ||
                        reason == "clean");
    if (!clean && !askedToStop) {
        startCollector();
    }
    // How the renderer ended does not change the exit status; only the record tells.
    return 0;
}

// The argument wins; after it come DOREDIZ_RUNTIME_FOLDER, an absolute XDG_RUNTIME_DIR plus
// "dorediz", and last a folder in /dev/shm by owner, such as /dev/shm/dorediz-1000 for uid 1000.
// Empty variables count as unset.
std::string ChannelOfProcess(pid_t pid, const std::vector<std::string>& arguments) {
    std::string channel = ArgumentValue(arguments, "--overlay-channel");
    if (channel.empty()) {
        // Its own default, from its own environment, not ours.
        namespace fs = std::filesystem;
        fs::path folder;
        const auto override = ProcessEnvironmentValue(pid, "DOREDIZ_RUNTIME_FOLDER");
        const auto xdg = ProcessEnvironmentValue(pid, "XDG_RUNTIME_DIR");
        if (override && !override->empty()) {
            folder = *override;
        } else if (xdg && !xdg->empty() && xdg->front() == '/') {
            folder = fs::path(*xdg) / "dorediz";
        } else {
            const auto owner = ProcessOwner(pid);
            if (!owner) {
                return {};
            }
            folder = fs::path("/dev/shm") / ("dorediz-" + std::to_string(*owner));
        }
        channel = (folder / core::OverlayFrameChannel::fileName).string();
    }
    // Also reached with a relative DOREDIZ_RUNTIME_FOLDER. "run/a" in a process working in /srv
    // becomes /srv/run/a; the folder is the one it has now, which may differ from the one it
    // started in.
    if (channel.front() != '/') {
        const auto cwd = ProcessWorkingFolder(pid);
        if (!cwd) {
            return {};
        }
        channel = (std::filesystem::path(*cwd) / channel).string();
    }
    return channel;
}

namespace {

// The same file, looked at through links and relative parts: by device and inode when both
// exist, else by their resolved paths.
bool sameChannelFile(const std::string& theirs, const std::string& ours) {
    // Doubt of any kind gives false, since a match can get the other process killed by sweepOlder.
    if (theirs.empty() || ours.empty()) {
        return false;
    }
    struct stat a {};
    struct stat b {};
    const bool haveA = ::stat(theirs.c_str(), &a) == 0;
    const bool haveB = ::stat(ours.c_str(), &b) == 0;
    if (haveA && haveB) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }
    // If only one of the two exists they cannot be the same file. When both are missing, the
    // resolved paths decide.
    if (haveA != haveB) {
        return false;
    }
    std::error_code error;
    const auto resolvedA = std::filesystem::weakly_canonical(theirs, error);
    if (error) {
        return false;
    }
    const auto resolvedB = std::filesystem::weakly_canonical(ours, error);
    return !error && resolvedA == resolvedB;
}

}  // namespace

std::vector<ProcessIdentity> OlderOnChannel(const std::string& name, const std::string& channel,
                                            std::int64_t startedBefore, pid_t excludedPid) {
    std::vector<ProcessIdentity> older;
    const pid_t self = ::getpid();
    for (const pid_t pid : ListProcessIds()) {
        if (pid <= 0 || pid == excludedPid || pid == self) {
            continue;
        }
        const auto entry = ReadProcessEntry(pid);
        // A zombie has already ended and only waits for its parent, so killing it would achieve
        // nothing.
        if (!entry || entry->state == 'Z') {
            continue;
        }
        const auto path = ExecutablePath(pid);
        // The start time must be strictly earlier: two processes with equal start times do not
        // count as older than each other, so neither supervisor would remove the other's.
        if (!path || fileNameOf(*path) != name || entry->startTime >= startedBefore) {
            continue;
        }
        const auto arguments = ProcessArguments(pid);
        bool collecting = false;
        for (const auto& argument : arguments) {
            collecting = collecting || argument == "--collect-only";
        }
        // An owner that cannot be read is an empty optional, which never equals a uid, so such a
        // process is left out.
        if (!collecting && ProcessOwner(pid) == ::geteuid() &&
            sameChannelFile(ChannelOfProcess(pid, arguments), channel)) {
            older.push_back({pid, entry->startTime});
        }
    }
    return older;
}

// The pid alone proves nothing, as it may have been reused. Only the same start time together with
// the same executable name identifies the process that was listed.
bool StillAlive(const ProcessIdentity& identity, const std::string& name) {
    if (identity.pid <= 0) {
        return false;
    }
    const auto entry = ReadProcessEntry(identity.pid);
    if (!entry || entry->state == 'Z') {
        return false;
    }
    const auto path = ExecutablePath(identity.pid);
    if (!path || fileNameOf(*path) != name) {
        return false;
    }
    return entry->startTime == identity.startTime;
}

void NoteReaped(const std::string& channel, const std::string& run) {
    // The run name may come from another process's command line and becomes part of a file path,
    // so a slash is refused: it could lead out of the runs folder.
    if (run.empty() || run.find('/') != std::string::npos) {
        return;
    }
    WriteSmallFile(RunFragmentPath(channel, run, "reaped"), "successor");
}

int RunCrashCollector(const std::string& channel, long long afterMs, platform::Clock& clock,
                      const std::function<void(long long)>& onScan) {
    const auto start = clock.uptime();
    // 32000 gives scans at 32, 60 and 120 s, 90000 gives 90 and 120 s, and -1 only 60 and 120 s.
    // Above 120000 a single scan remains.
    std::vector<long long> times;
    if (afterMs >= 0) {
        times.push_back(afterMs);
    }
    if (afterMs <= 60'000) {
        times.push_back(60'000);
    }
    if (afterMs <= 120'000) {
        times.push_back(120'000);
    }
    for (const long long at : times) {
        std::mutex mutex;
        std::condition_variable due;
        bool fired = false;
        // Times are counted from the start of the call, so a slow scan does not push the later
        // ones back. The callback notifies while holding the lock; otherwise the wait could end,
        // and `due` go out of scope, while notify_all is still using it.
        clock.schedule(start + std::chrono::milliseconds(at), [&] {
            std::lock_guard lock(mutex);
            fired = true;
            due.notify_all();
        });
        {
            std::unique_lock lock(mutex);
            due.wait(lock, [&] { return fired; });
        }
        DigestNewCrashReports(channel);
        if (onScan) {
            onScan(at);
        }
    }
    return 0;
}

}  // namespace dorediz::overlay
