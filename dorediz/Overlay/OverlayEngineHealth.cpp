// The engine's eyes on the frame channel: the first-frame poll of a new host, the watchdog's
// health check with its strikes, and the replacement of a host that runs but does not paint.
#include <unistd.h>

#include <limits>

#include "dorediz/Overlay/OverlayEngine.h"
#include "dorediz/Overlay/OverlayTraceFiles.h"

namespace dorediz::overlay {

namespace {

using namespace std::chrono_literals;

constexpr auto firstFramePollInterval = 500ms;
constexpr auto firstFramePollLimit = 40s;
constexpr double firstFrameHeartbeatSeconds = 6;
constexpr double liveHeartbeatSeconds = 6;
constexpr double youngHostSeconds = 25;
constexpr double probeGapSeconds = 15;
constexpr double healthyStretchSeconds = 30;
constexpr double replacementSpacingSeconds = 60;
constexpr int strikesToReplace = 2;
// A phase is one short word; a fragment this long is no phase.
constexpr std::size_t phaseByteLimit = 4096;

double seconds(platform::Clock::Duration duration) {
    return std::chrono::duration<double>(duration).count();
}

}  // namespace

void OverlayEngine::startFirstFramePoll(std::uint64_t generation, std::int64_t attempt) {
    firstFrameTask_.cancel();
    firstFrameLook(generation, attempt, clock_.uptime(), firstFrameTask_.run);
}

void OverlayEngine::firstFrameLook(std::uint64_t generation, std::int64_t attempt,
                                   platform::Clock::TimePoint start, std::uint64_t run) {
    if (clock_.uptime() - start >= firstFramePollLimit) {
        return;  // the watchdog's check takes over
    }
    firstFrameTask_.timer = platform::MainTimer::after(
        firstFramePollInterval,
        [generation, attempt, start, run] {
            OverlayEngine* engine = OverlayEngineReference::shared();
            if (!engine || engine->firstFrameTask_.run != run || engine->generation_ != generation) {
                return;
            }
            if (engine->hostPid_ < 1 || !processExists(engine->hostPid_) ||
                (engine->hostApp_ && engine->hostApp_->terminated())) {
                engine->hostDied(generation);
                return;
            }
            // Frames of an older renderer that still writes are not this host's.
            const std::optional<std::uint32_t> writer = engine->control_.writerPid();
            const std::optional<double> age = engine->control_.heartbeatAge(engine->clock_.now());
            if (writer && *writer != 0 && *writer != engine->previousWriterPid_ && age &&
                *age < firstFrameHeartbeatSeconds && engine->control_.hasPublishedFrame() == true) {
                const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                    engine->clock_.uptime() - start);
                engine->traces_.note("overlay_host_first_frame",
                                     {{"ms_since_launch", waited.count()}, {"attempt", attempt}});
                return;
            }
            engine->firstFrameLook(generation, attempt, start, run);
        },
        clock_);
}

void OverlayEngine::checkChannelHealth() {
    traces_.drainHostNotes();
    traces_.claimReplacedRuns();
    const platform::Clock::TimePoint now = clock_.uptime();
    const double sinceProbe =
        lastProbe_ ? seconds(now - *lastProbe_) : std::numeric_limits<double>::infinity();
    lastProbe_ = now;

    if (!isEnabled_ || !hostApp_ || !hostLaunchDate_) {
        return;
    }
    if (hostPid_ < 1 || !processExists(hostPid_) || hostApp_->terminated()) {
        hostDied(generation_);
        return;
    }
    const double uptime = seconds(now - *hostLaunchDate_);
    if (uptime <= youngHostSeconds) {
        return;
    }
    // The previous check is long ago (a suspended machine, a stalled main thread): what the
    // channel says now tells nothing about a trend.
    if (sinceProbe >= probeGapSeconds) {
        staleStrikes_ = 0;
        return;
    }
    const std::optional<double> age = control_.heartbeatAge(clock_.now());
    if (age && *age <= liveHeartbeatSeconds) {
        staleReported_ = false;
        staleStrikes_ = 0;
        if (control_.hasPublishedFrame() == true) {
            noFramesReported_ = false;
            noFramesStrikes_ = 0;
            if (uptime >= healthyStretchSeconds) {
                consecutiveFastDeaths_ = 0;
            }
            return;
        }
        if (++noFramesStrikes_ >= strikesToReplace) {
            if (!noFramesReported_) {
                noFramesReported_ = true;
                traces_.note("overlay_channel_no_frames",
                             {{"host_uptime_s", noteSeconds(uptime)},
                              {"renderer_phase", livePhase().value_or("unknown")}});
            }
            forceHostReplacement("no_frames");
        }
        return;
    }
    if (++staleStrikes_ >= strikesToReplace) {
        if (!staleReported_) {
            staleReported_ = true;
            traces_.note("overlay_channel_stale",
                         {{"heartbeat_age_s", noteSeconds(age)},
                          {"host_uptime_s", noteSeconds(uptime)},
                          {"renderer_phase", livePhase().value_or("unknown")}});
        }
        forceHostReplacement("channel_silent");
    }
}

void OverlayEngine::forceHostReplacement(const std::string& because) {
    const platform::Clock::TimePoint now = clock_.uptime();
    if (lastForcedRecovery_ && seconds(now - *lastForcedRecovery_) <= replacementSpacingSeconds) {
        return;
    }
    lastForcedRecovery_ = now;
    log("OverlayEngine: host alive but " + because + "; launching a replacement");
    const std::string phase = livePhase().value_or("unknown");
    if (hostPid_ > 0) {
        traces_.addReplacedRun(hostPid_, because);
    }
    // The old host's end is no death of the current one.
    ++generation_;
    firstFrameTask_.cancel();
    dropHost();
    control_.requestShutdown();
    ++relaunchCount_;
    ++consecutiveFastDeaths_;
    lastDeathDate_ = now;
    const std::optional<double> uptime = hostUptime();
    traces_.recordAttempt("forced_replacement",
                          {{"exit_reason", because},
                           {"attribution", "replacement"},
                           {"renderer_phase", phase}},
                          uptime);
    if (consecutiveFastDeaths_ >= giveUpAfter) {
        gaveUp(GiveUp::Kind::runtime, because, "replacement", uptime);
    } else {
        launchHost();
    }
}

std::optional<std::string> OverlayEngine::livePhase() const {
    if (hostPid_ < 1) {
        return std::nullopt;
    }
    const auto path = traces_.runsFolder() / (std::to_string(hostPid_) + ".phase");
    const std::optional<std::string> content = readOwnFile(path, phaseByteLimit);
    if (!content) {
        return std::nullopt;
    }
    return OverlayTraces::fragmentText(*content);
}

bool OverlayEngine::channelDirectoryWritable() const {
    return OverlayTraces::channelDirectoryWritable(setup_.channel.parent_path());
}

bool OverlayEngine::containerDenied(bool channelWritable) const {
    return OverlayTraces::containerDenied(setup_.channel.parent_path(), channelWritable);
}

}  // namespace dorediz::overlay
