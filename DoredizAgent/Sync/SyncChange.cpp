/*
 * Turns the library's account of a remote change into one sentence for the user, and converts
 * change kinds to and from their texts. An author is read leniently from JSON, its place is
 * derived from the route and client, and the sentence joins verb, name and place.
 */
#include "DoredizAgent/Sync/SyncChange.h"

#include <array>
#include <utility>

namespace dorediz::agent {

namespace {

// Both lookups read this one table, so the two directions cannot disagree. A new kind needs a row
// here and a larger array size.
constexpr std::array<std::pair<SyncChange::Kind, std::string_view>, 6> kindNames{{
    {SyncChange::Kind::added, "added"},
    {SyncChange::Kind::changed, "changed"},
    {SyncChange::Kind::removed, "removed"},
    {SyncChange::Kind::shown, "shown"},
    {SyncChange::Kind::hidden, "hidden"},
    {SyncChange::Kind::style, "style"},
}};

std::optional<std::string> stringMember(const JSONValue& object, std::string_view key) {
    if (const std::string* s = object.stringMember(key)) {
        return *s;
    }
    return std::nullopt;
}

}  // namespace

SyncAuthor::SyncAuthor(const JSONValue* author) {
    if (!author || !author->object()) {
        return;
    }
    who = stringMember(*author, "who");
    via = stringMember(*author, "via");
    client = stringMember(*author, "client");
}

std::string SyncAuthor::place() const {
    // A missing route counts as our own app. An absent client equals neither name, so it falls
    // through to "on another device".
    if (!via || *via == "app") {
        if (client == "macos") {
            return "on your Mac";
        }
        if (client == "windows") {
            return "on your PC";
        }
        return "on another device";
    }
    return "from " + client.value_or("another app");
}

std::string_view SyncChange::rawValue(Kind kind) {
    for (const auto& [k, name] : kindNames) {
        if (k == kind) {
            return name;
        }
    }
    return {};
}

std::optional<SyncChange::Kind> SyncChange::kindNamed(std::string_view raw) {
    for (const auto& [k, name] : kindNames) {
        if (name == raw) {
            return k;
        }
    }
    return std::nullopt;
}

std::string SyncChange::text() const {
    const std::string place = author.place();
    // A deck id takes precedence over the kind: anything but added or removed, even shown or
    // hidden, reads as "Changed the deck".
    if (deckID) {
        const char* verb = kind == Kind::added     ? "Added the deck "
                           : kind == Kind::removed ? "Deleted the deck "
                                                   : "Changed the deck ";
        return verb + name + " " + place;
    }
    switch (kind) {
        case Kind::added:
            return "Added " + name + " " + place;
        case Kind::changed:
            return "Changed " + name + " " + place;
        case Kind::removed:
            return "Deleted " + name + " " + place;
        case Kind::shown:
            return "Showed " + name + " " + place;
        case Kind::hidden:
            return "Hid " + name + " " + place;
        case Kind::style:
            // Leaves the switch for the shared last line, which does not use `name`.
            break;
    }
    return "Changed the look " + place;
}

}  // namespace dorediz::agent
