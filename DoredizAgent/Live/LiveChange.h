#pragma once

#include <optional>
#include <string>

namespace dorediz::agent {

// One change a live write made to a cue, as the app hears of it.
struct LiveChange {
    std::string kind;  // "move", "state", "data" or "add"
    // From the moment the triggering line reached the follower to the landing; 0 when unknown.
    double seconds = 0;
    // From the end of the line's speech to now on the listening clock; none without a clock.
    std::optional<double> spokenSeconds;
    std::optional<std::string> cueID;
    std::optional<std::string> text;    // the same text as the conversation entry
    std::optional<std::string> lineID;  // none when the index is beyond the known lines
    friend bool operator==(const LiveChange&, const LiveChange&) = default;
};

}  // namespace dorediz::agent
