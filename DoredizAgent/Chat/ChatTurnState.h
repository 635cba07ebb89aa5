#pragma once

// The working state of one chat turn, shared by the turn's files. Not part of the library's
// interface.
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DoredizAgent/Chat/ChatAgent.h"

namespace dorediz::agent {

struct ChatAgent::TurnState {
    PendingMessage message;
    platform::CancelToken cancel;
    std::vector<JSONValue> input;
    RequestMeta meta;
    TurnSummary summary{AgentKind::chat};
    platform::Clock::WallTime started;
    int sinceSteer = 0;
    int seq = 1;
    int rendersShown = 0;
    bool nudged = false;
    std::optional<std::string> selection;
    // A quick message: the selected cue and its name (none when it does not read).
    std::optional<std::pair<std::string, std::optional<std::string>>> quickEdit;
    // A compact message: the selected cue's text runs before the first step.
    std::optional<TextRuns> baseline;

    TurnState(PendingMessage message, platform::CancelToken cancel)
        : message(std::move(message)), cancel(std::move(cancel)) {}
};

struct ChatAgent::StepState {
    bool changed = false;
    // The cues to look at after the step; none: all of them.
    Focus focus = std::set<std::string>();
    std::vector<std::string> touchedDecks;  // first-seen order
    bool asked = false;
};

}  // namespace dorediz::agent
