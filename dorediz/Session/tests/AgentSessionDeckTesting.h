#pragma once

// Decks written through the real workspace, a started session whose recordable events land
// among the telemetry events (so their order shows), and the slide "slide.json" names.

#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Chat/ChangeLog.h"
#include "dorediz/Session/tests/AgentSessionTesting.h"

namespace dorediz::session::testing {

struct SlideSpec {
    SlideSpec() = default;
    SlideSpec(std::vector<std::string> cards, bool hidden = false,
              agent::Deck::Layout layout = agent::Deck::Layout::camera,
              std::optional<std::string> original = std::nullopt, std::string notes = {})
        : cards(std::move(cards)), hidden(hidden), layout(layout), original(std::move(original)),
          notes(std::move(notes)) {}

    std::vector<std::string> cards;
    bool hidden = false;
    agent::Deck::Layout layout = agent::Deck::Layout::camera;
    std::optional<std::string> original;
    std::string notes;
};

inline SlideSpec backup(std::vector<std::string> cards) {
    return SlideSpec{std::move(cards), true};
}

class DeckTest : public SessionTest {
  protected:
    // Writes the cards that do not exist yet as hidden cues, then the deck.
    agent::Deck writeDeck(const std::string& id, const std::string& name, const std::vector<SlideSpec>& slides,
                          std::vector<std::string> alwaysOn = {}) {
        agent::Deck deck = newDeck(id, name, std::move(alwaysOn));
        for (const std::string& card : deck.alwaysOn) {
            ensureCue(card);
        }
        for (const SlideSpec& spec : slides) {
            agent::Deck::Slide slide;
            for (const std::string& card : spec.cards) {
                ensureCue(card);
                slide.cues.push_back({card, {}});
            }
            slide.hidden = spec.hidden;
            slide.layout = spec.layout;
            slide.original = spec.original;
            slide.notes = spec.notes;
            deck.slides.push_back(std::move(slide));
        }
        workspace().writeDeck(deck);
        return deck;
    }
    // A deck of `count` main slides, each with a card of its own named "<id>-<n>".
    agent::Deck writeNumbered(const std::string& id, const std::string& name, int count) {
        std::vector<SlideSpec> slides;
        for (int i = 1; i <= count; ++i) {
            slides.push_back({{id + "-" + std::to_string(i)}});
        }
        return writeDeck(id, name, slides);
    }
    // A card showing one of the workspace's files.
    void writePictureCue(const std::string& id, const std::string& file) {
        const agent::CueRecord record(id, "Card " + id, "", 64, 144, false, std::nullopt, std::nullopt, {}, {});
        workspace().writeCue(record,
                             "<div class=\"card\"><h1 style=\"font-size:40px\">" + id + "</h1><img src=\"files/" +
                                 file + "\"></div>",
                             std::nullopt);
    }
    // For each case of a table: no decks, cues, slide or conversation from the case before.
    void freshWorkspace() {
        session.reset();
        fs::remove_all(root / "workspace");
        workspace().prepare();
    }
    void ensureCue(const std::string& id) {
        if (!workspace().cue(id)) {
            writeCue(id);
        }
    }

    AgentSession& started() {
        AgentSession& s = make();
        s.onRecordable = [this](const std::string& kind, const model::Properties& fields) {
            telemetry.events.emplace_back("recordable " + kind, fields);
        };
        s.start();
        telemetry.events.clear();
        refreshes = 0;
        composes = 0;
        return s;
    }

    // A started session with the deck open and, when given, that slide on camera; the events
    // so far are dropped.
    AgentSession& openOn(const std::string& deck, std::optional<std::int64_t> slide) {
        AgentSession& s = started();
        s.openDeckID.set(deck);
        if (slide) {
            s.goToSlide(*slide, AgentSession::Via::click);
        }
        telemetry.events.clear();
        return s;
    }

    // The event names in the order they came, recordable ones as "recordable KIND".
    std::vector<std::string> eventNames() const {
        std::vector<std::string> names;
        for (const auto& [name, fields] : telemetry.events) {
            names.push_back(name);
        }
        return names;
    }
    std::optional<agent::SlideOnCamera> slideFile() const { return workspace().slide(); }
    std::vector<agent::ConversationEntry> changes() const {
        return agent::ChangeLog::changes(session->published.entries());
    }
    std::optional<agent::Deck> storedDeck(const std::string& id) const { return workspace().deck(id); }
};

}  // namespace dorediz::session::testing
