/*
 * Runs the stall and rebuild state machine of one capture graph. The owner asks stallReason,
 * passes a reason to stall, and carries out the Verdict it gets; after a rebuild order it reports
 * graphBuilt or rebuildFailed. An incident stays open, with its attempts adding up, until a buffer
 * arrives after graphBuilt, when bufferArrived closes it and returns the Recovery. Nothing here
 * waits or reads a clock, so the delay in a Verdict is the owner's to observe.
 */
#include "DoredizCore/Listening/LiveCaptureHealth.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace dorediz::core {

namespace {

// captureStatusFromRaw searches this list, so a status absent from it cannot be parsed back.
constexpr LiveCaptureHealth::Status kAllStatuses[] = {LiveCaptureHealth::Status::healthy,
                                                      LiveCaptureHealth::Status::reconnecting,
                                                      LiveCaptureHealth::Status::degraded};

std::int64_t roundedFrames(double frames) {
    // Halves away from zero; a silly configuration must not overflow the conversion.
    const double r = std::round(frames);
    // Written as a negation so that NaN gives 0 too, along with zero and negative counts.
    if (!(r > 0))
        return 0;
    // The bound lies just under 2^63, so whatever passes it fits the cast below.
    if (r >= 9.2e18)
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(r);
}

}  // namespace

LiveCaptureHealth::LiveCaptureHealth(bool withTap, double startedAt)
    : LiveCaptureHealth(withTap, startedAt, Config()) {}

LiveCaptureHealth::LiveCaptureHealth(bool withTap, double startedAt, Config config)
    : config(std::move(config)), tapWanted(withTap), withTap(withTap), lastBufferAt(startedAt) {}

std::optional<LiveCaptureHealth::Recovery> LiveCaptureHealth::bufferArrived(double now) {
    const double previous = lastBufferAt;
    lastBufferAt = now;
    wokeAt.reset();
    // Buffers of the old graph, or before the rebuilt one has come up, do not end an incident.
    if (status != Status::reconnecting || !awaitingFirstBufferSince)
        return std::nullopt;

    // The gap counts from the last buffer before the stall, not from its detection. With the
    // default Config, a last buffer at 10 and recovery at 18 give 8 seconds and 128000 padding
    // frames; a gap of 45 is reported as 45 but padded for 30 only, 480000 frames.
    const double gap = std::max(0.0, now - stalledAt.value_or(previous));
    Recovery recovery;
    recovery.reason = incidentReason.value_or(StallReason::noCallbacks);
    recovery.attempts = attempts;
    recovery.gapSeconds = gap;
    recovery.paddingFrames = roundedFrames(config.sampleRate * std::min(gap, config.maxPaddedGap));
    // Recovering on the microphone alone counts as degraded only if the tap was asked for at
    // construction.
    recovery.status = tapWanted && !withTap ? Status::degraded : Status::healthy;

    status = recovery.status;
    attempts = 0;
    shapeAttempts = 0;
    fellBack = false;
    incidentReason.reset();
    stalledAt.reset();
    awaitingFirstBufferSince.reset();
    return recovery;
}

std::optional<LiveCaptureHealth::StallReason> LiveCaptureHealth::stallReason(double now) const {
    if (gaveUp || asleep || rebuildPending)
        return std::nullopt;
    // Silence is measured from the latest of the last buffer, the wake and the completed rebuild,
    // so a graph just woken or built gets a full stallAfter to deliver.
    double ref = lastBufferAt;
    if (wokeAt)
        ref = std::max(ref, *wokeAt);
    if (awaitingFirstBufferSince)
        ref = std::max(ref, *awaitingFirstBufferSince);
    if (now - ref < config.stallAfter)
        return std::nullopt;
    // wokeAt is cleared by any buffer, so here none has come since the wake. With stallAfter 3 and
    // a wake at 100, the answer is empty at 102, wake from 103 to 106, and noCallbacks at 107.
    if (status != Status::reconnecting && wokeAt && now - *wokeAt <= 2 * config.stallAfter) {
        return StallReason::wake;
    }
    return StallReason::noCallbacks;
}

std::optional<LiveCaptureHealth::Verdict> LiveCaptureHealth::stall(StallReason reason, double) {
    if (gaveUp)
        return Verdict::fail(incidentReason.value_or(reason), attempts);
    // Tested before rebuildPending, so a disk failure ends the session even while a rebuild is on
    // order.
    if (reason == StallReason::diskWriteFailed) {
        // The session audio cannot be written: a rebuild would not help.
        gaveUp = true;
        incidentReason = StallReason::diskWriteFailed;
        return Verdict::fail(StallReason::diskWriteFailed, 0);
    }
    if (rebuildPending)
        return std::nullopt;
    // Only the first stall opens an incident. A later one, such as a rebuilt graph that stays
    // silent, keeps the reason, stalledAt and counters and just uses up another attempt.
    if (status != Status::reconnecting) {
        status = Status::reconnecting;
        incidentReason = reason;
        stalledAt = lastBufferAt;
        wokeAt.reset();
        attempts = 0;
        shapeAttempts = 0;
        fellBack = false;
    }
    awaitingFirstBufferSince.reset();
    return nextAttempt();
}

LiveCaptureHealth::Verdict LiveCaptureHealth::rebuildFailed(double) {
    rebuildPending = false;
    awaitingFirstBufferSince.reset();
    return nextAttempt();
}

void LiveCaptureHealth::graphBuilt(bool tap, double now) {
    // Clearing this lets stallReason watch again, and the time set below lets the next buffer end
    // the incident.
    rebuildPending = false;
    withTap = tap;
    awaitingFirstBufferSince = now;
}

void LiveCaptureHealth::sleeping(double) {
    asleep = true;
}

void LiveCaptureHealth::woke(double now) {
    asleep = false;
    wokeAt = now;
}

// Orders the next rebuild or gives up. The default Config with a tap waits 1, 2, 4, 4 and 4
// seconds, then drops the tap and waits 1 and 2, then fails reporting 7 attempts. The limit
// follows fellBack, not withTap: a graph that began the incident without the tap gets maxAttempts.
LiveCaptureHealth::Verdict LiveCaptureHealth::nextAttempt() {
    const int limit = fellBack ? config.micOnlyAttempts : config.maxAttempts;
    if (shapeAttempts >= limit) {
        if (!withTap) {
            gaveUp = true;
            return Verdict::fail(incidentReason.value_or(StallReason::noCallbacks), attempts);
        }
        withTap = false;
        fellBack = true;
        // Restarts the limit and the backoff for the microphone-only shape, while attempts keeps
        // the total of the incident.
        shapeAttempts = 0;
    }
    const auto& backoff = config.backoff;
    const double delay = backoff.empty()
                             ? 0.0
                             : backoff[std::min<std::size_t>(
                                   static_cast<std::size_t>(shapeAttempts), backoff.size() - 1)];
    shapeAttempts += 1;
    attempts += 1;
    rebuildPending = true;
    return Verdict::rebuild(delay, attempts, withTap);
}

std::string_view rawValue(LiveCaptureHealth::Status status) {
    switch (status) {
        case LiveCaptureHealth::Status::healthy:
            return "healthy";
        case LiveCaptureHealth::Status::reconnecting:
            return "reconnecting";
        case LiveCaptureHealth::Status::degraded:
            return "degraded";
    }
    return "healthy";
}

std::string_view rawValue(LiveCaptureHealth::StallReason reason) {
    switch (reason) {
        case LiveCaptureHealth::StallReason::deviceGone:
            return "device_gone";
        case LiveCaptureHealth::StallReason::defaultInputChanged:
            return "default_input_changed";
        case LiveCaptureHealth::StallReason::noCallbacks:
            return "no_callbacks";
        case LiveCaptureHealth::StallReason::wake:
            return "wake";
        case LiveCaptureHealth::StallReason::diskWriteFailed:
            return "disk_write_failed";
    }
    return "no_callbacks";
}

std::optional<LiveCaptureHealth::Status> captureStatusFromRaw(std::string_view raw) {
    for (auto s : kAllStatuses) {
        if (rawValue(s) == raw)
            return s;
    }
    return std::nullopt;
}

std::optional<LiveCaptureHealth::StallReason> stallReasonFromRaw(std::string_view raw) {
    for (auto r : kAllStallReasons) {
        if (rawValue(r) == raw)
            return r;
    }
    return std::nullopt;
}

}  // namespace dorediz::core
