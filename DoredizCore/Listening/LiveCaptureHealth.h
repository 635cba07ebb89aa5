#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace dorediz::core {

// Watchdog of the audio capture graph: notices stalls, orders rebuilds (with the call-audio tap,
// then microphone only), gives up, and sizes the silence padded over a recovered gap. A plain
// value: the owner serialises calls and passes every time in, as seconds on its own clock.
struct LiveCaptureHealth {
    enum class Status { healthy, reconnecting, degraded };

    enum class StallReason { deviceGone, defaultInputChanged, noCallbacks, wake, diskWriteFailed };

    struct Verdict {
        enum class Kind { rebuild, fail };
        Kind kind = Kind::rebuild;
        double delay = 0;  // rebuild: seconds to wait before rebuilding
        int attempt = 0;   // rebuild: the attempt number; fail: the attempts made
        bool withTap = false;
        StallReason reason = StallReason::noCallbacks;  // fail only

        static Verdict rebuild(double delay, int attempt, bool withTap) {
            return {Kind::rebuild, delay, attempt, withTap, StallReason::noCallbacks};
        }
        static Verdict fail(StallReason reason, int attempts) {
            return {Kind::fail, 0, attempts, false, reason};
        }
        bool operator==(const Verdict&) const = default;
    };

    struct Recovery {
        StallReason reason = StallReason::noCallbacks;
        int attempts = 0;
        double gapSeconds = 0;
        std::int64_t paddingFrames = 0;
        Status status = Status::healthy;
        bool operator==(const Recovery&) const = default;
    };

    struct Config {
        double stallAfter = 3;
        std::vector<double> backoff{1, 2, 4};  // an empty list rebuilds without delay
        int maxAttempts = 5;
        int micOnlyAttempts = 2;
        double maxPaddedGap = 30;
        double sampleRate = 16000;
        bool operator==(const Config&) const = default;
    };

    LiveCaptureHealth(bool withTap, double startedAt);  // with the default Config
    LiveCaptureHealth(bool withTap, double startedAt, Config config);

    std::optional<Recovery> bufferArrived(double now);
    std::optional<StallReason> stallReason(double now) const;
    std::optional<Verdict> stall(StallReason reason, double now);
    Verdict rebuildFailed(double now);
    void graphBuilt(bool withTap, double now);
    void sleeping(double now);
    void woke(double now);

    bool operator==(const LiveCaptureHealth&) const = default;

    Config config;
    Status status = Status::healthy;
    bool tapWanted = false;
    bool withTap = false;
    int attempts = 0;
    int shapeAttempts = 0;
    bool fellBack = false;
    std::optional<StallReason> incidentReason;
    double lastBufferAt = 0;
    std::optional<double> stalledAt;
    bool rebuildPending = false;
    std::optional<double> awaitingFirstBufferSince;
    bool asleep = false;
    std::optional<double> wokeAt;
    bool gaveUp = false;

  private:
    Verdict nextAttempt();
};

// Every stall reason, in the order of their declaration.
inline constexpr std::array<LiveCaptureHealth::StallReason, 5> kAllStallReasons{
    LiveCaptureHealth::StallReason::deviceGone, LiveCaptureHealth::StallReason::defaultInputChanged,
    LiveCaptureHealth::StallReason::noCallbacks, LiveCaptureHealth::StallReason::wake,
    LiveCaptureHealth::StallReason::diskWriteFailed};

std::string_view rawValue(LiveCaptureHealth::Status status);
std::string_view rawValue(LiveCaptureHealth::StallReason reason);
std::optional<LiveCaptureHealth::Status> captureStatusFromRaw(std::string_view raw);
std::optional<LiveCaptureHealth::StallReason> stallReasonFromRaw(std::string_view raw);

}  // namespace dorediz::core
