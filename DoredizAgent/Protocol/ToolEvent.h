#pragma once

#include <optional>
#include <string>

#include "DoredizAgent/Workspace/UndoToken.h"

namespace dorediz::agent {

// One visible change a tool made; the chat turn logs each as an "event" entry, and its undo
// token is what taking the change back restores.
struct ToolEvent {
    std::string text;  // "Deleted Agenda"
    std::optional<std::string> cueID;
    std::optional<UndoToken> undo;
    std::optional<std::string> deckID;

    ToolEvent() = default;
    ToolEvent(std::string text, std::optional<std::string> cueID, std::optional<UndoToken> undo,
              std::optional<std::string> deckID)
        : text(std::move(text)),
          cueID(std::move(cueID)),
          undo(std::move(undo)),
          deckID(std::move(deckID)) {}

    friend bool operator==(const ToolEvent&, const ToolEvent&) = default;
};

}  // namespace dorediz::agent
