/*
 * Adds up a call's figures from repeated ticks and decides when it counts as real. The call's
 * start date is its identity: a new one clears the figures, while a missing one just pauses them.
 * `format` and `heard` do nothing until a tick has brought the first call.
 */
#include "DoredizAgent/Calls/CallLedger.h"

#include <algorithm>

#include <fmt/format.h>

namespace dorediz::agent {

namespace {

double seconds(CallLedger::WallTime later, CallLedger::WallTime earlier) {
    return std::chrono::duration<double>(later - earlier).count();
}

}  // namespace

bool CallLedger::tick(std::optional<WallTime> call, bool inCall, bool shown, bool setup,
                      WallTime now) {
    if (setup) {
        lastSetupAt_ = now;
    }
    if (!call) {
        last_.reset();
        return false;
    }
    if (call != call_) {
        call_ = call;
        ownSeconds_ = 0;
        length_ = 0;
        largestPixels_ = 0;
        last_.reset();
        counted_ = false;
        sessions_.clear();
        firstFormat_.reset();
        largestFormat_.reset();
        // Setup activity 90 s before the start marks the call as setup, 150 s before doesn't. The
        // mark is then kept until the next call.
        setup_ = lastSetupAt_ && seconds(*call, *lastSetupAt_) <= setupReach;
    }
    if (setup) {
        setup_ = true;
    }
    // The length stops at the last tick in the call, so time after hanging up doesn't help it
    // reach `needed`.
    if (!inCall) {
        last_.reset();
        return false;
    }
    length_ = seconds(now, *call_);
    if (shown) {
        if (last_) {
            // A tick 1 s after the last adds 1, one 40 s later adds 5, and a wall clock set back
            // adds 0.
            ownSeconds_ += std::clamp(seconds(now, *last_), 0.0, creditPerTick);
        }
        last_ = now;
    } else {
        // Forgetting the time here keeps the hidden stretch from being credited when cues show
        // again.
        last_.reset();
    }
    if (!counted_ && !setup_ && ownSeconds_ > 0 && length_ >= needed) {
        counted_ = true;
        return true;
    }
    return false;
}

void CallLedger::format(int width, int height) {
    if (!call_ || width < 1 || height < 1) {
        return;
    }
    const std::string text = fmt::format("{}x{}", width, height);
    if (!firstFormat_) {
        firstFormat_ = text;
    }
    const std::int64_t pixels = std::int64_t(width) * std::int64_t(height);
    // Strictly greater, so of two formats with equal area the first seen stays.
    if (pixels > largestPixels_) {
        largestPixels_ = pixels;
        largestFormat_ = text;
    }
}

std::string CallLedger::speakerKey(const TranscriptLine& line) {
    switch (line.speaker) {
        case Speaker::you:
            return "you";
        case Speaker::them:
            return line.label && !line.label->empty() ? "them " + *line.label : "them";
        case Speaker::unknown:
            break;
    }
    return "unknown";
}

void CallLedger::heard(const std::string& session, const std::vector<TranscriptLine>& lines) {
    if (!call_) {
        return;
    }
    LineCounts counts;
    for (const auto& line : lines) {
        ++counts[speakerKey(line)];
    }
    // Assigned, not added: a session heard again with a longer transcript would otherwise count
    // its early lines twice.
    sessions_[session] = std::move(counts);
}

bool CallLedger::isReal() const { return !setup_ && ownSeconds_ > 0 && length_ >= needed; }

CallLedger::LineCounts CallLedger::lines() const {
    LineCounts total;
    for (const auto& [session, counts] : sessions_) {
        for (const auto& [key, n] : counts) {
            total[key] += n;
        }
    }
    return total;
}

}  // namespace dorediz::agent
