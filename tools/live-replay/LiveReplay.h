#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "DoredizAgent/Live/LiveChange.h"
#include "DoredizAgent/Live/LiveTransport.h"
#include "DoredizAgent/Live/TranscriptLine.h"
#include "DoredizAgent/Workspace/Workspace.h"

namespace dorediz::tools {

// One record of a recorded transcript file (JSON lines):
//   {"line": {"id", "start", "end", "speaker", "text", "label"?}}  a new line
//   {"revise": {"id", "text"?, "label"?}}                           a revision of one
//   {"echo": "ID"}                                                  an echo mark
//   {"pause": SECONDS}                                              time passing
//   {"standin": {...}}  a script for the built-in live stand-in (used without --live)
struct ReplayEvent {
    enum class Kind { line, revise, echo, pause };
    Kind kind = Kind::line;
    agent::TranscriptLine line;  // line; revise and echo use its id
    std::optional<std::string> text;
    std::optional<std::string> label;
    double seconds = 0;  // pause
};

struct ReplayScript {
    std::vector<ReplayEvent> events;
    std::optional<nlohmann::json> standin;

    // Throws std::runtime_error naming the record for a bad one. Files over maxBytes and
    // records over maxRecordBytes are refused unread.
    static ReplayScript read(const std::filesystem::path& file);
    static ReplayScript parse(std::string_view text);
    static constexpr std::size_t maxBytes = std::size_t{16} << 20;
    static constexpr std::size_t maxRecordBytes = std::size_t{1} << 20;
};

// Plays a script into a real TranscriptStore on a virtual clock: after each event the
// follower considers the store and the replay waits until it is idle. Every change is printed
// and the overlay page composed after it. Needs a QCoreApplication.
class LiveReplay {
  public:
    LiveReplay(agent::Workspace workspace, std::shared_ptr<const agent::LiveTransport> transport,
               std::filesystem::path pageFolder, std::function<void(const std::string&)> print);

    // Throws std::runtime_error when the follower stays busy for `limit` of real time.
    void run(const ReplayScript& script,
             std::chrono::milliseconds limit = std::chrono::seconds(60));

    const std::vector<agent::LiveChange>& changes() const { return changes_; }
    // "move plan line l5: Plan: now on Hiring (0.000 s)"
    static std::string describe(const agent::LiveChange& change);

  private:
    agent::Workspace workspace_;
    std::shared_ptr<const agent::LiveTransport> transport_;
    std::filesystem::path pageFolder_;
    std::function<void(const std::string&)> print_;
    std::vector<agent::LiveChange> changes_;
};

}  // namespace dorediz::tools
