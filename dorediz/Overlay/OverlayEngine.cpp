#include "dorediz/Overlay/OverlayEngine.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "DoredizAgent/Text/Unicode.h"
#include "DoredizCore/Channels/OverlayFrameChannel.h"
#include "dorediz/Telemetry/DiagnosticsEnvironment.h"
#include "platform/runtime/MainThread.h"
#include "platform/system/Log.h"

namespace dorediz::overlay {

namespace {

using namespace std::chrono_literals;

OverlayEngine* sharedEngine = nullptr;

constexpr auto launchTimeout = 20s;
constexpr auto watchdogInterval = 5s;
constexpr double healthyStretchSeconds = 30;
constexpr std::size_t errorCharacters = 200;
// The repeated shutdown requests after switching off: 2, 4 and 9 s apart (0, 2, 6, 15 s).
constexpr platform::Clock::Duration shutdownGaps[] = {2s, 4s, 9s};
// The host's late notes after a give-up: at 15, 45, 90 and 135 s.
constexpr platform::Clock::Duration collectionGaps[] = {15s, 30s, 45s, 45s};

const platform::Log& engineLog() {
    static const platform::Log log("com.revudizer.dorediz", "overlay");
    return log;
}

double seconds(platform::Clock::Duration duration) {
    return std::chrono::duration<double>(duration).count();
}

const char* kindName(model::OverlayGiveUp::Kind kind) {
    switch (kind) {
        case model::OverlayGiveUp::Kind::missing: return "missing";
        case model::OverlayGiveUp::Kind::startup: return "startup";
        case model::OverlayGiveUp::Kind::runtime: return "runtime";
    }
    return "runtime";
}

// min(5 × 2^max(n − 1, 0), 60) seconds.
platform::Clock::Duration backOff(std::int64_t fastDeaths) {
    const std::int64_t doublings = std::clamp<std::int64_t>(fastDeaths - 1, 0, 4);
    return std::min<platform::Clock::Duration>(5s * (std::int64_t{1} << doublings), 60s);
}

std::filesystem::path ownExecutable() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error);
}

}  // namespace

OverlayEngine* OverlayEngineReference::shared() {
    return sharedEngine;
}

OverlayEngine::OverlayEngine() : OverlayEngine(Setup{}) {}

OverlayEngine::Setup OverlayEngine::withDefaults(Setup setup) {
    if (setup.channel.empty()) {
        setup.channel = core::OverlayFrameChannel::defaultURL();
    }
    if (!setup.environment) {
        setup.environment = [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            return value ? std::optional<std::string>(value) : std::nullopt;
        };
    }
    if (setup.appExecutable.empty()) {
        setup.appExecutable = ownExecutable();
    }
    return setup;
}

OverlayEngine::OverlayEngine(Setup setup)
    : setup_(withDefaults(std::move(setup))),
      clock_(setup_.clock ? *setup_.clock : platform::Clock::system()),
      control_(setup_.channel),
      pageStore_{setup_.channel.parent_path()},
      traces_(setup_.channel, clock_),
      launcher_(setup_.launcher) {
    if (!launcher_) {
        ownLauncher_ = std::make_unique<SpawnHostLauncher>();
        launcher_ = ownLauncher_.get();
    }
    traces_.onNote = [this](const std::string& event, const Properties& properties) {
        if (onNote) {
            onNote(event, properties);
        }
    };
    traces_.relaunchCount = [this] { return relaunchCount_; };
    sharedEngine = this;
}

OverlayEngine::~OverlayEngine() {
    if (sharedEngine == this) {
        sharedEngine = nullptr;
    }
}

void OverlayEngine::log(const std::string& line) const {
    if (setup_.log) {
        setup_.log(line);
    } else {
        engineLog().write(platform::LogLevel::notice, line);
    }
}

void OverlayEngine::setEnabled(bool on) {
    platform::MainThread::assertCurrent("OverlayEngine");
    if (on == isEnabled_) {
        return;
    }
    isEnabled_ = on;
    ++generation_;
    relaunchTask_.cancel();
    if (on) {
        disableShutdownTask_.cancel();
        takePageAndStart();
        return;
    }
    claimRetryTask_.cancel();
    watchdogTask_.cancel();
    firstFrameTask_.cancel();
    launchTimeoutTask_.cancel();
    // Let go, never signalled: the renderer obeys the flag.
    dropHost();
    if (!pageLock_) {
        // The channel is another overlay's; switched on again, the engine looks afresh.
        if (giveUp_ && giveUp_->attribution == takenAttribution) {
            setGiveUp(std::nullopt);
        }
        return;
    }
    control_.requestShutdown();
    disableShutdownTask_.cancel();
    repeatShutdown(0, disableShutdownTask_.run);
}

bool OverlayEngine::takePageAndStart() {
    if (!claimPage()) {
        return false;
    }
    pageStore_.installRuntime();
    traces_.sweepStaleRuns();
    startAfresh();
    return true;
}

bool OverlayEngine::claimPage() {
    if (pageLock_) {
        return true;
    }
    const bool waited = giveUp_ && giveUp_->attribution == takenAttribution;
    std::string problem;
    pageLock_ = OverlayPageLock::acquire(setup_.channel.parent_path(), pageHolder, problem);
    if (!pageLock_) {
        // Said once per holder: the retries look on quietly.
        if (!waited || giveUp_->reason != problem) {
            log("OverlayEngine: " + problem + "; the cues stay off the camera until it ends.");
        }
        setGiveUp(GiveUp{GiveUp::Kind::startup, problem, takenAttribution});
        retryClaim();
        return false;
    }
    claimRetryTask_.cancel();
    if (waited) {
        log("OverlayEngine: the other overlay ended; the cues go back on the camera.");
    }
    if (setup_.pageClaimed) {
        setup_.pageClaimed();
    }
    return true;
}

void OverlayEngine::retryClaim() {
    claimRetryTask_.cancel();
    const std::uint64_t run = claimRetryTask_.run;
    claimRetryTask_.timer = platform::MainTimer::after(
        claimRetryInterval,
        [run] {
            OverlayEngine* engine = OverlayEngineReference::shared();
            if (!engine || engine->claimRetryTask_.run != run || !engine->isEnabled_ ||
                engine->pageLock_) {
                return;
            }
            engine->takePageAndStart();
        },
        clock_);
}

void OverlayEngine::startAfresh() {
    relaunchCount_ = 0;
    consecutiveFastDeaths_ = 0;
    traces_.clearAttempts();
    setGiveUp(std::nullopt);
    staleReported_ = false;
    staleStrikes_ = 0;
    noFramesReported_ = false;
    noFramesStrikes_ = 0;
    postGiveUpDrainTask_.cancel();
    launchHost();
    startWatchdog();
}

void OverlayEngine::workspaceChanged() {
    if (!isEnabled_ || !giveUp_ || giveUp_->kind == GiveUp::Kind::missing ||
        giveUp_->attribution == takenAttribution) {
        return;
    }
    log("OverlayEngine: the workspace changed; trying the overlay host again.");
    // Whatever of the old attempts is still under way is stale.
    ++generation_;
    relaunchTask_.cancel();
    launchTimeoutTask_.cancel();
    startAfresh();
}

void OverlayEngine::repeatShutdown(int step, std::uint64_t run) {
    if (step >= static_cast<int>(std::size(shutdownGaps))) {
        return;
    }
    disableShutdownTask_.timer = platform::MainTimer::after(
        shutdownGaps[step],
        [step, run] {
            OverlayEngine* engine = OverlayEngineReference::shared();
            if (!engine || engine->disableShutdownTask_.run != run || engine->isEnabled_) {
                return;
            }
            engine->control_.requestShutdown();
            engine->repeatShutdown(step + 1, run);
        },
        clock_);
}

std::optional<std::filesystem::path> OverlayEngine::hostAppURL() const {
    // Taken as it is: a path that does not exist fails through the launch's completion.
    if (std::optional<std::string> override = setup_.environment(hostOverride)) {
        return std::filesystem::path(*override);
    }
    const std::filesystem::path beside = setup_.appExecutable.parent_path() / hostName;
    std::error_code error;
    if (!setup_.appExecutable.empty() && std::filesystem::exists(beside, error)) {
        return beside;
    }
    return std::nullopt;
}

void OverlayEngine::launchHost() {
    const std::optional<std::filesystem::path> program = hostAppURL();
    if (!program) {
        log("OverlayEngine: dorediz-overlay not found beside the app — overlay unavailable.");
        if (!missingReported_) {
            missingReported_ = true;
            traces_.note("overlay_host_missing", Properties::object());
        }
        setGiveUp(GiveUp{GiveUp::Kind::missing, "host_missing", "missing"});
        return;
    }
    const std::int64_t attempt = relaunchCount_ + 1;
    const std::uint64_t generation = generation_;
    const platform::Clock::WallTime launchStarted = clock_.now();
    previousWriterPid_ = control_.writerPid().value_or(0);

    Properties launched = {{"attempt", attempt}};
    if (lastDeathDate_) {
        launched["delay_s"] = noteSeconds(seconds(clock_.uptime() - *lastDeathDate_));
    }
    traces_.note("overlay_host_launched", launched);

    launchTimeoutTask_.cancel();
    const std::uint64_t run = launchTimeoutTask_.run;
    launchTimeoutTask_.timer = platform::MainTimer::after(
        launchTimeout,
        [generation, launchStarted, run] {
            OverlayEngine* engine = OverlayEngineReference::shared();
            if (!engine || engine->launchTimeoutTask_.run != run || !engine->isEnabled_ ||
                engine->generation_ != generation || engine->hostApp_) {
                return;
            }
            // A completion of this launch that comes later is stale.
            ++engine->generation_;
            engine->noteLaunchFailure("launch_callback_never_fired", Properties::object(),
                                      launchStarted, engine->generation_);
        },
        clock_);

    launcher_->launch(*program, ::getpid(), [generation, launchStarted](HostLaunchOutcome outcome) {
        platform::MainThread::post([outcome = std::move(outcome), generation, launchStarted]() mutable {
            if (OverlayEngine* engine = OverlayEngineReference::shared()) {
                engine->launchCompleted(std::move(outcome), generation, launchStarted);
            }
        });
    });
}

void OverlayEngine::launchCompleted(HostLaunchOutcome outcome, std::uint64_t generation,
                                    platform::Clock::WallTime launchStarted) {
    if (generation != generation_) {
        if (outcome.pid > 0) {
            // Started too late to be adopted. No shutdown request: the flag would stop the
            // current host too. Its successor's supervisor takes the channel over; reaped here.
            letGo_.push_back(std::make_unique<HostProcess>(outcome.pid));
        }
        return;
    }
    launchTimeoutTask_.cancel();
    if (outcome.pid > 0) {
        adopt(outcome.pid, generation);
        return;
    }
    std::string error = outcome.error.empty() ? "unknown" : outcome.error;
    error = std::string(text::prefixCharacters(error, errorCharacters));
    noteLaunchFailure("launch_failed", {{"error", error}}, launchStarted, generation);
}

void OverlayEngine::adopt(pid_t pid, std::uint64_t generation) {
    std::erase_if(letGo_, [](const auto& host) { return host->terminated(); });
    hostApp_ = std::make_unique<HostProcess>(pid);
    hostPid_ = pid;
    hostLaunchDate_ = clock_.uptime();
    hostLaunchWall_ = clock_.now();
    hostApp_->onExit = [generation] {
        // From the event loop, never inside the watch's own callback.
        platform::MainThread::post([generation] {
            OverlayEngine* engine = OverlayEngineReference::shared();
            if (engine && engine->generation_ == generation && engine->isEnabled_) {
                engine->hostDied(generation);
            }
        });
    };
    startFirstFramePoll(generation, relaunchCount_ + 1);
    if (!hostApp_->terminated() && hostPid_ > 0 && processExists(hostPid_)) {
        return;
    }
    hostDied(generation);
}

void OverlayEngine::dropHost() {
    if (hostApp_) {
        hostApp_->onExit = nullptr;
        if (!hostApp_->terminated()) {
            letGo_.push_back(std::move(hostApp_));
        }
        hostApp_.reset();
    }
    hostPid_ = 0;
}

std::optional<double> OverlayEngine::hostUptime() const {
    if (!hostLaunchDate_) {
        return std::nullopt;
    }
    return seconds(clock_.uptime() - *hostLaunchDate_);
}

void OverlayEngine::addContext(Properties& report) const {
    const nlohmann::json context = DiagnosticsEnvironment::context();
    for (const auto& [key, value] : context.items()) {
        if (!report.contains(key)) {
            report[key] = value;
        }
    }
}

void OverlayEngine::hostDied(std::uint64_t generation) {
    if (generation != generation_) {
        return;
    }
    ++generation_;
    firstFrameTask_.cancel();
    const pid_t dead = hostPid_;
    dropHost();
    const std::optional<double> uptime = hostUptime();

    std::error_code error;
    const bool notesPending = std::filesystem::exists(traces_.notesFile(), error);
    traces_.drainHostNotes();
    const TakenRun taken = traces_.takeRunRecord(dead, hostLaunchWall_);
    const std::optional<double> heartbeatAge = control_.heartbeatAge(clock_.now());
    const bool channelWritable = channelDirectoryWritable();
    const bool runsWritable = ::access(traces_.runsFolder().c_str(), W_OK) == 0;

    Properties report = taken.fields;
    report["collection"] = taken.collection;
    report["supervisor_uptime_s"] = noteSeconds(uptime);
    report["last_phase"] = OverlayTraces::lastPhase(taken.fields, taken.collection);
    report["heartbeat_age_s"] = noteSeconds(heartbeatAge);
    report["published_frame"] = control_.hasPublishedFrame() == true;
    report["channel_dir_writable"] = channelWritable;
    report["runs_dir_writable"] = runsWritable;
    report["notes_pending"] = notesPending;
    const ExitAttribution exit = OverlayTraces::attribute(taken.fields, taken.collection,
                                                          runsWritable, containerDenied(channelWritable));

    ++relaunchCount_;
    lastDeathDate_ = clock_.uptime();
    if (uptime && *uptime >= healthyStretchSeconds) {
        consecutiveFastDeaths_ = 0;
    } else {
        ++consecutiveFastDeaths_;
    }
    report["attempt"] = relaunchCount_;
    report["exit_reason"] = exit.reason;
    report["attribution"] = exit.attribution;
    addContext(report);
    traces_.recordAttempt("overlay_host_exited", report, uptime);
    traces_.note("overlay_host_exited", report);
    failedAgain(exit.reason, exit.attribution, uptime, generation_);
}

void OverlayEngine::countFailure() {
    ++relaunchCount_;
    lastDeathDate_ = clock_.uptime();
    ++consecutiveFastDeaths_;
}

void OverlayEngine::failedAgain(const std::string& reason, const std::string& attribution,
                                std::optional<double> uptime, std::uint64_t generation) {
    if (consecutiveFastDeaths_ >= giveUpAfter) {
        gaveUp(GiveUp::Kind::startup, reason, attribution, uptime);
    } else {
        scheduleRelaunch(backOff(consecutiveFastDeaths_), generation);
    }
}

void OverlayEngine::noteLaunchFailure(const std::string& reason, const Properties& properties,
                                      platform::Clock::WallTime launchStarted,
                                      std::uint64_t generation) {
    // The newest record written since shortly before the launch, if the host ran at all.
    const TakenRun taken = traces_.takeRunRecord(-1, launchStarted);
    Properties report = properties.is_object() ? properties : Properties::object();
    for (const auto& [key, value] : taken.fields.items()) {
        if (!report.contains(key)) {
            report[key] = value;
        }
    }
    report["collection"] = taken.collection;
    report["last_phase"] = OverlayTraces::lastPhase(taken.fields, taken.collection);
    countFailure();
    report["attempt"] = relaunchCount_;
    if (taken.collection == "none") {
        report["exit_reason"] = reason;
        report["attribution"] = "launch";
        addContext(report);
        traces_.recordAttempt("overlay_host_launch_failed", report, std::nullopt);
        traces_.note("overlay_host_launch_failed", report);
        failedAgain(reason, "launch", std::nullopt, generation);
        return;
    }
    const ExitAttribution exit = OverlayTraces::attribute(taken.fields, taken.collection, true, false);
    report["launch_error"] = reason;
    report["exit_reason"] = exit.reason;
    report["attribution"] = exit.attribution;
    addContext(report);
    traces_.recordAttempt("overlay_host_exited", report, 0.0);
    traces_.note("overlay_host_exited", report);
    failedAgain(exit.reason, exit.attribution, 0.0, generation);
}

void OverlayEngine::scheduleRelaunch(platform::Clock::Duration delay, std::uint64_t generation) {
    relaunchTask_.cancel();
    const std::uint64_t run = relaunchTask_.run;
    relaunchTask_.timer = platform::MainTimer::after(
        delay,
        [generation, run] {
            OverlayEngine* engine = OverlayEngineReference::shared();
            if (engine && engine->relaunchTask_.run == run && engine->generation_ == generation &&
                engine->isEnabled_) {
                engine->launchHost();
            }
        },
        clock_);
}

void OverlayEngine::gaveUp(GiveUp::Kind kind, const std::string& reason,
                           const std::string& attribution, std::optional<double> uptime) {
    relaunchTask_.cancel();
    watchdogTask_.cancel();
    firstFrameTask_.cancel();
    launchTimeoutTask_.cancel();
    traces_.drainHostNotes();

    Properties properties = {{"exit_reason", reason},
                             {"attribution", attribution},
                             {"kind", kindName(kind)},
                             {"attempts", relaunchCount_},
                             {"last_uptime_s", noteSeconds(uptime)},
                             {"attempt_history", Properties(traces_.attempts())}};
    addContext(properties);
    const SecurityProducts security = DiagnosticsEnvironment::securityProducts();
    properties["security_products"] = security.products;
    properties["security_scan"] = security.scan;
    traces_.note("overlay_host_gave_up", properties);
    setGiveUp(GiveUp{kind, reason, attribution});

    postGiveUpDrainTask_.cancel();
    collectAfterGiveUp(0, postGiveUpDrainTask_.run);
}

void OverlayEngine::collectAfterGiveUp(int step, std::uint64_t run) {
    postGiveUpDrainTask_.timer = platform::MainTimer::after(
        collectionGaps[step],
        [step, run] {
            OverlayEngine* engine = OverlayEngineReference::shared();
            if (!engine || engine->postGiveUpDrainTask_.run != run) {
                return;
            }
            engine->traces_.drainHostNotes();
            engine->traces_.claimReplacedRuns();
            if (engine->postGiveUpDrainTask_.run != run) {
                return;
            }
            if (step + 1 < static_cast<int>(std::size(collectionGaps))) {
                engine->collectAfterGiveUp(step + 1, run);
            } else if (engine->giveUp_ && engine->onGiveUpSettled) {
                engine->onGiveUpSettled();
            }
        },
        clock_);
}

void OverlayEngine::setGiveUp(std::optional<GiveUp> value) {
    if (value == giveUp_) {
        return;
    }
    giveUp_ = std::move(value);
    if (onGaveUp) {
        onGaveUp(giveUp_);
    }
}

void OverlayEngine::startWatchdog() {
    watchdogTask_.cancel();
    watchdogTick(watchdogTask_.run);
}

void OverlayEngine::watchdogTick(std::uint64_t run) {
    watchdogTask_.timer = platform::MainTimer::after(
        watchdogInterval,
        [run] {
            OverlayEngine* engine = OverlayEngineReference::shared();
            if (!engine || engine->watchdogTask_.run != run) {
                return;
            }
            engine->checkChannelHealth();
            if (engine == OverlayEngineReference::shared() && engine->watchdogTask_.run == run) {
                engine->watchdogTick(run);
            }
        },
        clock_);
}

model::Properties OverlayEngine::diagnosticsSnapshot() const {
    EngineFacts facts;
    facts.enabled = isEnabled_;
    facts.hostRunning = hostApp_ && !hostApp_->terminated();
    facts.hostPid = hostPid_;
    facts.relaunchCount = relaunchCount_;
    facts.consecutiveFastDeaths = consecutiveFastDeaths_;
    facts.heartbeatAge = control_.heartbeatAge(clock_.now());
    facts.publishedFrame = control_.hasPublishedFrame() == true;
    facts.giveUp = giveUp_;
    if (hostApp_) {
        facts.hostUptime = hostUptime();
    }
    return traces_.diagnosticsSnapshot(facts);
}

}  // namespace dorediz::overlay
