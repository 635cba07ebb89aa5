#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Text/JSONValue.h"
#include "DoredizAgent/Workspace/Deck.h"

namespace dorediz::agent {

// The one slide on camera ("slide.json"), with the user's changes by hand for that slide:
// cues put on beside the slide's own cards, and cards of the slide taken off.
struct SlideOnCamera {
    std::string deck;
    std::int64_t index = 0;
    std::vector<std::string> shown;   // sorted, no repeats
    std::vector<std::string> hidden;  // sorted, no repeats

    // All four keys, always.
    JSONValue json() const;
    // Strict: all four keys present with their types; other keys ignored.
    static std::optional<SlideOnCamera> fromJSON(const JSONValue& value);

    // The cue ids this state puts on camera for that deck: the slide's camera cues plus
    // shown minus hidden; nothing when the state names another deck or no slide of it.
    std::optional<std::set<std::string>> camera(const Deck& deck) const;
    // The state after one cue is put on or taken off camera by hand.
    SlideOnCamera with(std::string_view cueID, bool onCamera, const Deck& deck) const;

    friend bool operator==(const SlideOnCamera&, const SlideOnCamera&) = default;
};

// Remembers which slide was on camera when a call ended, so that exactly that slide can be
// taken off afterwards and a slide the user chose since is left alone.
struct SlideAfterCall {
    std::optional<SlideOnCamera> left;

    void released(std::optional<SlideOnCamera> slide) { left = std::move(slide); }
    void forget() { left.reset(); }
    // The slide now on camera is the remembered one (same deck and index).
    bool comesOff(const std::optional<SlideOnCamera>& now) const;

    friend bool operator==(const SlideAfterCall&, const SlideAfterCall&) = default;
};

}  // namespace dorediz::agent
