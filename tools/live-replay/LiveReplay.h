#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "DoredizAgent/Calls/TranscriptLine.h"
#include "DoredizAgent/Live/LiveChange.h"
#include "DoredizAgent/Live/LiveSuggestion.h"
#include "DoredizAgent/Live/LiveTransport.h"
#include "DoredizAgent/Workspace/Workspace.h"

namespace dorediz::tools {

// One record of a recorded transcript file (JSON lines):
//   {"line": {"id", "start", "end", "speaker", "text", "label"?}}  a new line
//   {"revise": {"id", "text"?, "label"?}}                           a revision of one
//   {"echo": "ID"}                                                  an echo mark
//   {"pause": SECONDS}                                              time passing
//   {"held": N}    wait until the live service holds N answers in all (the record before it
//                  does not wait for the follower to be idle: what it started is still out)
//   {"end": true}  the call is over: the follower is reset with whatever is still out, the
//                  held answers are let go and the replay waits until it is idle
//   {"cards": [{"cue": ID | "deck": ID, "slide": N, "title": …, "text": …}, …]}
//                  the cards the app may offer from now on
//   {"dismiss": "cue:ID"}  the user dismissed that card: it is left out from now on
//   {"standin": {...}}  a script for the built-in live stand-in (used without --live)
struct ReplayEvent {
    enum class Kind { line, revise, echo, pause, held, end, cards, dismiss };
    Kind kind = Kind::line;
    agent::TranscriptLine line;  // line; revise, echo and dismiss use its id
    std::optional<std::string> text;
    std::optional<std::string> label;
    double seconds = 0;  // pause
    std::size_t held = 0;
    std::vector<agent::LiveCard> cards;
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
    const std::vector<agent::LiveSuggestion>& suggestions() const { return suggestions_; }
    // "move plan line l5: Plan: now on Hiring (0.000 s)"
    static std::string describe(const agent::LiveChange& change);
    // "suggest cue:prices (Prices): “How much is it?” (0.000 s)"
    static std::string describe(const agent::LiveSuggestion& suggestion);

    // The live service's held answers, for "held" and "end" records: how many it handed
    // out so far, and letting them all go. Without them those records are refused.
    std::function<std::size_t()> heldAnswers;
    std::function<void()> releaseAnswers;
    // After each record has been played (and waited for), with its position.
    std::function<void(std::size_t)> afterEvent;

  private:
    agent::Workspace workspace_;
    std::shared_ptr<const agent::LiveTransport> transport_;
    std::filesystem::path pageFolder_;
    std::function<void(const std::string&)> print_;
    std::vector<agent::LiveChange> changes_;
    std::vector<agent::LiveSuggestion> suggestions_;
};

}  // namespace dorediz::tools
