#pragma once

#include <optional>
#include <string>

#include "DoredizAgent/Text/JSONValue.h"

namespace dorediz::agent {

// What puts one cue, deck, workspace file or the style back as it was before a change: the name of
// its snapshot folder under "history" and what the snapshot is of. It travels with change notices
// and is stored in the conversation log, so it comes back from outside and the workspace checks it
// again before acting on it.
struct UndoToken {
    std::string id;                     // the snapshot folder's name
    std::string cueID;                  // the cue; empty for a deck; ".style" for the style
    std::optional<std::string> deckID;  // present only for a deck snapshot
    bool existed = false;               // false: restoring removes the thing
    bool style = false;
    std::optional<std::string> file{};  // present only for a snapshot of a file in "files"

    // The token of a style snapshot folder.
    static UndoToken styleSnapshot(std::string id);

    bool isStyle() const { return style; }
    bool isDeck() const { return !style && deckID.has_value(); }
    bool isFile() const { return !style && !deckID && file.has_value(); }
    bool isCue() const { return !style && !deckID && !file; }

    // {"id", "cueID", "deckID" (only when present), "existed", "style" (only when true),
    // "file" (only when present)}.
    JSONValue json() const;
    // "id", "cueID" and "existed" are required; a missing "style" reads as false; other keys
    // are ignored. Nothing when a required key is missing or a key has the wrong type.
    static std::optional<UndoToken> fromJSON(const JSONValue& value);

    friend bool operator==(const UndoToken&, const UndoToken&) = default;
};

}  // namespace dorediz::agent
