#pragma once

// The overlay engine's reader of the traces the overlay host leaves beside its frame channel
// (run records and fragments in "overlay-runs", note lines in "overlay.notes"), and the
// bookkeeping around them: the last attempts, the last notes, the daily note cap, the exits
// of hosts replaced by force, and the engine's diagnostics snapshot.
//
// Main thread only, like the engine that owns it. The statics touch no state.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dorediz/Model/Services.h"
#include "platform/system/Clock.h"

namespace dorediz::overlay {

using Properties = nlohmann::json;  // an object

struct TakenRun {
    Properties fields = Properties::object();
    std::string collection = "none";  // "record", "fragment" or "none"
};

struct ExitAttribution {
    std::string reason;
    std::string attribution;
    bool operator==(const ExitAttribution&) const = default;
};

// A host replaced by force whose exit is still to be reported.
struct ReplacedRun {
    std::int32_t pid = 0;
    std::string because;
    platform::Clock::TimePoint since;  // uptime
};

// What the engine knows of itself when a diagnostics report is built.
struct EngineFacts {
    bool enabled = false;
    bool hostRunning = false;
    std::int32_t hostPid = 0;
    std::int64_t relaunchCount = 0;
    std::int64_t consecutiveFastDeaths = 0;
    std::optional<double> heartbeatAge;  // seconds; none without a heartbeat
    bool publishedFrame = false;
    std::optional<model::OverlayGiveUp> giveUp;
    std::optional<double> hostUptime;  // seconds since the host was adopted
};

class OverlayTraces {
  public:
    static constexpr std::size_t attemptLimit = 16;
    static constexpr std::size_t historyLimit = 200;
    static constexpr int dailyNoteCap = 300;
    static constexpr std::size_t linesPerDrain = 64;
    static constexpr std::size_t drainByteLimit = 1u << 20;
    static constexpr double replacedWaitSeconds = 90;
    static constexpr double staleRunSeconds = 86'400;

    // `channel` is the frame channel file; every trace lies in its folder.
    OverlayTraces(std::filesystem::path channel, platform::Clock& clock);

    // Receives every note that passes the daily cap.
    std::function<void(const std::string& event, const Properties& properties)> onNote;
    // The engine's relaunch count, written into each attempt.
    std::function<std::int64_t()> relaunchCount;

    // Consumes the record (or else the fragments) of the run `pid`; with pid < 1, of the
    // newest record written no earlier than 2 s before `launchedAt`.
    TakenRun takeRunRecord(std::int32_t pid, std::optional<platform::Clock::WallTime> launchedAt);

    static ExitAttribution attribute(const Properties& fields, const std::string& collection,
                                     bool runsWritable, bool containerDenied);
    static std::string lastPhase(const Properties& fields, const std::string& collection);
    // At most 24 entries in the record's own order: texts without "/" cut to 96 characters,
    // numbers and Booleans; nothing else.
    static Properties sanitize(const Properties& record);
    // A fragment's text: trimmed and cut to 96 characters; none when it is not UTF-8, empty,
    // or holds "/".
    static std::optional<std::string> fragmentText(std::string_view content);
    static void removeFragments(const std::string& run, const std::filesystem::path& folder);

    // Deletes the leftovers of older hosts and every run entry older than a day.
    void sweepStaleRuns();
    // `uptime` in seconds, none when unknown.
    void recordAttempt(const std::string& kind, const Properties& fields,
                       std::optional<double> uptime);
    void clearAttempts() { attempts_.clear(); }

    void addReplacedRun(std::int32_t pid, const std::string& because);
    const std::vector<ReplacedRun>& replacedRuns() const { return replacedRuns_; }
    // Reports the replaced hosts that have ended (or that waited 90 s in vain).
    void claimReplacedRuns();

    void note(const std::string& event, const Properties& properties);
    // Reads and empties "overlay.notes", passing on the host's own notes.
    void drainHostNotes();

    Properties diagnosticsSnapshot(const EngineFacts& facts) const;

    const std::deque<Properties>& attempts() const { return attempts_; }
    const std::deque<Properties>& history() const { return history_; }
    int notesToday() const { return notesToday_; }
    const std::string& notesDay() const { return notesDay_; }
    bool capReported() const { return capReported_; }

    std::filesystem::path runsFolder() const;
    std::filesystem::path notesFile() const;

    // Whether the app can write into the channel's folder: ".overlay.probe-PID" is written
    // and removed again.
    static bool channelDirectoryWritable(const std::filesystem::path& folder);
    // The app can write into the shared folder, yet the host left no "overlay-runs" there.
    static bool containerDenied(const std::filesystem::path& folder, bool channelWritable);

  private:
    void passOn(const std::string& event, const Properties& properties);

    std::filesystem::path channel_;
    std::filesystem::path folder_;
    platform::Clock& clock_;
    std::deque<Properties> attempts_;
    std::deque<Properties> history_;
    int notesToday_ = 0;
    std::string notesDay_;
    bool capReported_ = false;
    std::vector<ReplacedRun> replacedRuns_;
};

// Seconds rounded to one decimal, halves away from zero; the integer -1 when unknown.
Properties noteSeconds(std::optional<double> seconds);

}  // namespace dorediz::overlay
