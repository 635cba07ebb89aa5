#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Calls/TranscriptLine.h"

namespace dorediz::agent {

// The usage figures of the current call: how long it has run, how long the user's own cues
// were on camera, whether it happened during the setup flow, the camera formats seen and the
// transcript lines heard per speaker. It decides once per call whether the call was a real use
// of the product.
//
// Fed by the application model's one-second activity loop, a plain value used on the main
// thread. The figures of a call stay readable after it ends, until a call with another start
// date begins.
class CallLedger {
  public:
    using WallTime = std::chrono::system_clock::time_point;
    // Line counts by speaker key: "you", "them", "them <label>", "unknown".
    using LineCounts = std::map<std::string, std::int64_t>;

    // The length, in seconds, a real call needs.
    static constexpr double needed = 300;
    // How long, in seconds, before a call's start setup activity still makes it a setup call.
    static constexpr double setupReach = 120;
    // The most own-cue time, in seconds, one tick can add: a stalled loop credits no more.
    static constexpr double creditPerTick = 5;

    // Updates the figures; true exactly at the tick where the call first qualifies as real.
    bool tick(std::optional<WallTime> call, bool inCall, bool shown, bool setup, WallTime now);
    // Notes a camera format seen during the call.
    void format(int width, int height);
    // Replaces the line counts of one listening session.
    void heard(const std::string& session, const std::vector<TranscriptLine>& lines);

    // Not a setup call, some own cues shown and at least `needed` long.
    bool isReal() const;
    // The line counts of all sessions added up per speaker key.
    LineCounts lines() const;

    // The key a line is counted under.
    static std::string speakerKey(const TranscriptLine& line);

    std::optional<WallTime> call() const { return call_; }
    bool setup() const { return setup_; }
    double ownSeconds() const { return ownSeconds_; }
    double length() const { return length_; }
    std::optional<WallTime> last() const { return last_; }
    std::optional<WallTime> lastSetupAt() const { return lastSetupAt_; }
    bool counted() const { return counted_; }
    const std::map<std::string, LineCounts>& sessions() const { return sessions_; }
    const std::optional<std::string>& firstFormat() const { return firstFormat_; }
    const std::optional<std::string>& largestFormat() const { return largestFormat_; }
    std::int64_t largestPixels() const { return largestPixels_; }

  private:
    std::optional<WallTime> call_;
    bool setup_ = false;
    double ownSeconds_ = 0;
    double length_ = 0;
    std::optional<WallTime> last_;
    std::optional<WallTime> lastSetupAt_;  // kept across calls
    bool counted_ = false;
    std::map<std::string, LineCounts> sessions_;
    std::optional<std::string> firstFormat_;
    std::optional<std::string> largestFormat_;
    std::int64_t largestPixels_ = 0;
};

}  // namespace dorediz::agent
