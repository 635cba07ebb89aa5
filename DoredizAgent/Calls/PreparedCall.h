#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Calls/UpcomingCall.h"
#include "DoredizAgent/Cues/CueRecord.h"
#include "DoredizAgent/Protocol/ConversationEntry.h"
#include "DoredizAgent/Workspace/Deck.h"

namespace dorediz::agent {

// How material for a call came about. Stored by its raw text.
enum class NextCallSource {
    interview,     // "interview": from the pre-call interview
    write,         // "write": from the user's own words about the call
    powerpoint,    // "powerpoint": from a presentation file (PowerPoint or PDF)
    googleSlides,  // "google_slides": from a Google Slides deck
    assistant,     // "assistant": from an outside chat assistant, through the cue library
};

namespace NextCallSources {
inline constexpr std::array<NextCallSource, 5> allCases{
    NextCallSource::interview, NextCallSource::write, NextCallSource::powerpoint,
    NextCallSource::googleSlides, NextCallSource::assistant};
// The sources that bring the user's own material, in the order the start screen offers them.
inline constexpr std::array<NextCallSource, 3> material{
    NextCallSource::powerpoint, NextCallSource::googleSlides, NextCallSource::assistant};
std::string_view rawValue(NextCallSource source);
// Exact text; nothing for any other.
std::optional<NextCallSource> named(std::string_view raw);
}  // namespace NextCallSources

// A deck or a cue of the workspace: the material the agent made.
struct NextCallMaterial {
    enum class Kind { deck, cue };  // raw texts "deck", "cue"

    Kind kind = Kind::deck;
    std::string id;

    static NextCallMaterial deck(std::string id) { return {Kind::deck, std::move(id)}; }
    static NextCallMaterial cue(std::string id) { return {Kind::cue, std::move(id)}; }

    static std::string_view rawValue(Kind kind);
    static std::optional<Kind> kindNamed(std::string_view raw);

    // What the agent made since `since`, found in the conversation log (oldest entry first):
    // a deck with slides wins over a cue, and a cue placed on a deck's slide is that deck.
    // Only the agent's own changes count, and those from the cue library when `remote`.
    static std::optional<NextCallMaterial> made(platform::Clock::WallTime since, bool remote,
                                                const std::vector<ConversationEntry>& entries,
                                                const std::vector<CueRecord>& cues,
                                                const std::vector<Deck>& decks);

    friend bool operator==(const NextCallMaterial&, const NextCallMaterial&) = default;
};

// Material recorded as ready for a call, or for no call in particular. A plain value.
struct PreparedCall {
    using Kind = NextCallMaterial::Kind;
    using Date = platform::Clock::WallTime;

    // The user-defaults key of the prepared list (a JSON array, absent when empty).
    static constexpr std::string_view readyKey = "nextCall.ready";

    Kind kind = Kind::deck;
    std::string itemID;
    NextCallSource source = NextCallSource::write;
    std::optional<UpcomingCall> call;
    Date preparedAt{};
    bool shown = false;  // has been on camera during a call

    NextCallMaterial material() const { return {kind, itemID}; }
    // Without a call: once shown. With one: once the call has ended, shown or not.
    bool isOver(Date now) const;

    // Dates as seconds since 2001-01-01T00:00:00Z, "call" only when present.
    JSONValue json() const;
    static std::optional<PreparedCall> fromJSON(const JSONValue& value);
    static JSONValue listJSON(const std::vector<PreparedCall>& list);
    static std::optional<std::vector<PreparedCall>> list(const JSONValue& value);
    // The stored list; empty when missing or when it does not decode.
    static std::vector<PreparedCall> load(const platform::Defaults& defaults,
                                          std::string_view key = readyKey);
    static void save(platform::Defaults& defaults, const std::vector<PreparedCall>& list,
                     std::string_view key = readyKey);

    friend bool operator==(const PreparedCall&, const PreparedCall&) = default;
};

// The fixed texts the app asks for material with.
namespace NextCallAsk {
// Sent to the agent with a presentation file the user picked.
inline constexpr std::string_view deckFile = "Make a deck from this presentation.";
// The text on one line as a short quotation (3 to 14 words, at most 80 characters), ending
// in a full stop unless it ends in one of ".!?…"; nothing otherwise.
std::optional<std::string> quote(const std::optional<std::string>& text);
// The request the user pastes into an outside chat assistant.
std::string assistant(const std::optional<UpcomingCall>& call);
}  // namespace NextCallAsk

}  // namespace dorediz::agent
