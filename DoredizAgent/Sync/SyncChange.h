#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "DoredizAgent/Text/JSONValue.h"
#include "DoredizAgent/Workspace/UndoToken.h"

namespace dorediz::agent {

// Who made a change in the cue library, as the library reports it.
struct SyncAuthor {
    std::optional<std::string> who;
    // How it reached the library: "app" (or nothing) for our own clients, anything else for
    // an outside app.
    std::optional<std::string> via;
    // "macos", "windows" or the name of another app.
    std::optional<std::string> client;

    SyncAuthor() = default;
    SyncAuthor(std::optional<std::string> who, std::optional<std::string> via,
               std::optional<std::string> client)
        : who(std::move(who)), via(std::move(via)), client(std::move(client)) {}
    // An item's "author": each key taken only when it holds a string; no object (absent,
    // null, another case) gives all three absent.
    explicit SyncAuthor(const JSONValue* author);

    // Where the change came from: "on your Mac", "on your PC", "on another device",
    // "from Notion", "from another app".
    std::string place() const;

    friend bool operator==(const SyncAuthor&, const SyncAuthor&) = default;
};

// One remote change written into the workspace, told to the user in one sentence.
struct SyncChange {
    enum class Kind { added, changed, removed, shown, hidden, style };
    static std::string_view rawValue(Kind kind);
    // Nothing for a text that names no kind.
    static std::optional<Kind> kindNamed(std::string_view raw);

    Kind kind = Kind::changed;
    std::optional<std::string> cueID;  // when the notice is about a cue
    std::string name;                  // the cue's or deck's display name; empty for the look
    std::optional<UndoToken> undo;     // puts back what was there before; absent when nothing can
    SyncAuthor author;
    std::optional<std::string> deckID;  // when the notice is about a deck

    // "Added Agenda on your PC", "Deleted the deck Pitch from Notion", "Changed the look on
    // another device".
    std::string text() const;

    friend bool operator==(const SyncChange&, const SyncChange&) = default;
};

// What a local change concerns, so the engine can ask who made it.
struct SyncSubject {
    enum class Kind { cue, deck, look };

    Kind kind = Kind::look;
    std::string id;  // the cue or deck id; empty for the look (the style and the files)

    static SyncSubject cue(std::string id) { return {Kind::cue, std::move(id)}; }
    static SyncSubject deck(std::string id) { return {Kind::deck, std::move(id)}; }
    static SyncSubject look() { return {Kind::look, {}}; }

    friend bool operator==(const SyncSubject&, const SyncSubject&) = default;
};

}  // namespace dorediz::agent
