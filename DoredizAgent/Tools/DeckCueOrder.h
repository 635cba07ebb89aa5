#pragma once

#include <set>
#include <string>
#include <vector>

#include "DoredizAgent/Workspace/Deck.h"

namespace dorediz::agent {

// Every cue a deck shows, each once at its first place: the slides' cues in slide order, then
// the always-on cues no slide names. The order the deck tools list missing cards in.
inline std::vector<std::string> slideFirstCueIDs(const Deck& deck) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const Deck::Slide& slide : deck.slides) {
        for (const Deck::CueRef& ref : slide.cues) {
            if (seen.insert(ref.id).second) {
                out.push_back(ref.id);
            }
        }
    }
    for (const std::string& id : deck.alwaysOn) {
        if (seen.insert(id).second) {
            out.push_back(id);
        }
    }
    return out;
}

// "a, b, c".
inline std::string joinedWithCommas(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        out += out.empty() ? "" : ", ";
        out += item;
    }
    return out;
}

}  // namespace dorediz::agent
