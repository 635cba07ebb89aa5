#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Cues/CueRecord.h"
#include "DoredizAgent/Workspace/Deck.h"

namespace dorediz::agent {

// The editing rules behind the deck filmstrip: moving, duplicating and deleting slides, and
// for an imported slide, choosing what it shows (its rebuilt cards, its original picture or
// nothing). Pure functions over values; `cues` is every cue record of the workspace and
// `decks` every deck (the edited deck may be among them). Storing the result is the caller's.
namespace DeckEdit {

enum class Showing { cues, original, nothing };
inline constexpr std::array<Showing, 3> allShowings{Showing::cues, Showing::original,
                                                    Showing::nothing};
std::string_view rawValue(Showing showing);
std::optional<Showing> showingFromRaw(std::string_view raw);

// Takes slide `from` out, sets its hidden flag and inserts it at `to` (clamped) in the list
// without it. An invalid `from` changes nothing.
void move(Deck& deck, std::int64_t from, std::int64_t to, bool hidden);
// Inserts a copy right after the slide; the copy's index, or nothing (bad index, deck full).
std::optional<std::int64_t> duplicate(Deck& deck, std::int64_t slide);
void remove(Deck& deck, std::int64_t slide);

std::optional<Showing> showing(const Deck::Slide& slide);
std::vector<std::string> rebuiltCues(const Deck::Slide& slide, const Deck& in,
                                     const std::vector<CueRecord>& cues,
                                     const std::vector<Deck>& decks);
std::vector<Showing> choices(const Deck::Slide& slide, const Deck& in,
                             const std::vector<CueRecord>& cues, const std::vector<Deck>& decks);
// Replaces the slide's cards by what `what` shows; false when nothing changed.
bool show(Deck& deck, std::int64_t slide, Showing what, const std::vector<CueRecord>& cues,
          const std::vector<Deck>& decks);

// Rebuilt cards of the deck that no slide of it shows.
std::vector<std::string> spares(const Deck& of, const std::vector<CueRecord>& cues,
                                const std::vector<Deck>& decks);
// Original pictures of the deck's own presentation that no deck names any more.
std::vector<std::string> mergedOriginals(const Deck& of, const std::vector<CueRecord>& cues,
                                         const std::vector<Deck>& decks);

}  // namespace DeckEdit

}  // namespace dorediz::agent
