#pragma once

#include <set>
#include <string>
#include <vector>

#include "dorediz/Session/AgentSession.h"

namespace dorediz::library {

// A library far larger than a person makes, published straight into a bench session:
// `cueCount` cards (every fourth on camera, every tenth live) and `deckCount` decks of 12
// slides, the last two backups, each deck's first slide showing every fifth card.
inline void publishBenchLibrary(session::AgentSession& session, int cueCount, int deckCount) {
    auto& p = session.published;
    std::vector<agent::CueRecord> cues;
    std::set<std::string> onCamera;
    for (int i = 0; i < cueCount; ++i) {
        const std::string id = "card-" + std::to_string(i);
        cues.emplace_back(id, "Card " + std::to_string(i) + " with a name of some length", "What it says", 0, 0,
                          i % 4 == 0, std::nullopt,
                          i % 10 == 0 ? std::optional<std::string>("Tick items") : std::nullopt,
                          agent::CueRecord::Date{}, agent::CueRecord::Date{});
        if (i % 4 == 0) {
            onCamera.insert(id);
        }
    }
    std::vector<agent::Deck> decks;
    for (int d = 0; d < deckCount; ++d) {
        agent::Deck deck;
        deck.id = "deck-" + std::to_string(d);
        deck.name = "Deck " + std::to_string(d);
        for (int s = 0; s < 12; ++s) {
            deck.slides.emplace_back().hidden = s > 9;
        }
        deck.slides[0].cues.push_back({"card-" + std::to_string(d * 5), {}});
        decks.push_back(std::move(deck));
    }
    p.onCamera.set(onCamera);
    p.decks.set(decks);
    p.cues.set(cues);
}

}  // namespace dorediz::library
