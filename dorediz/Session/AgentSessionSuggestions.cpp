// The cards the live follower may offer and the chip of the one it suggests. Putting a card
// on camera stays the person's click: the chip only asks the session to show, hide or drop it.

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "DoredizAgent/Text/Unicode.h"
#include "dorediz/Session/AgentSession.h"

namespace dorediz::session {

namespace {

// "NAME: SUMMARY", then the start of the card's data, so the follower knows what it shows.
std::string cardText(const agent::CueRecord& cue, const agent::Workspace& workspace) {
    std::string text = cue.name + ": " + cue.summary;
    // The limit applies to the data alone, not to the name and summary before it. A card without
    // data is described by those two.
    if (const std::optional<agent::JSONValue> data = workspace.cueData(cue.id)) {
        const std::string compact = data->text(false);
        text += ' ';
        text += text::prefixCharacters(compact, AgentSession::offeredDataCharacters);
    }
    return text;
}

// Both cues need a width and a height, since they are dereferenced here without a test; covered
// checks that first. With a at x 0 and 100 wide, b at x 100 does not overlap, while b at x 99 does
// if the heights cross too.
bool overlaps(const agent::CueRecord& a, const agent::CueRecord& b) {
    // Rectangles that only share an edge leave each other in view.
    return a.x < b.x + *b.width && b.x < a.x + *a.width && a.y < b.y + *b.height && b.y < a.y + *a.height;
}

}  // namespace

std::string_view AgentSession::SuggestionChip::kind() const {
    return std::holds_alternative<agent::LiveCard::Cue>(suggestion.card.target) ? "suggestion_cue"
                                                                                  : "suggestion_slide";
}

// Fills one list from two groups: first the hidden slides of the open deck, then cues that belong
// to no deck, newest change first. Both share maxOfferedCards, so with a limit of ten and four
// backups up to six cues follow. What is on camera or was dismissed is left out. The names on the
// deck's visible slides go along separately in mainSlides.
agent::LiveCards AgentSession::offerableCards() const {
    // Called for every transcript line, so it reads the refreshed state rather than the
    // folders, and builds texts (which read data files) only for the cards it keeps.
    agent::LiveCards out;
    const std::set<std::string>& onCamera = published.onCamera();
    const std::vector<agent::CueRecord>& cues = published.cues();
    // Gathers the cues of every published deck, not just the open one, so a card from a closed
    // deck is not offered on its own.
    std::unordered_set<std::string> inDecks;
    for (const agent::Deck& deck : published.decks()) {
        for (std::string& id : deck.cueIDs()) {
            inDecks.insert(std::move(id));
        }
    }

    if (const std::optional<agent::Deck> deck = openDeck()) {
        // Keys and values refer to the published cues, so the map is usable only while that list
        // stays unchanged.
        std::unordered_map<std::string_view, const agent::CueRecord*> byID;
        byID.reserve(cues.size());
        for (const agent::CueRecord& cue : cues) {
            byID.emplace(cue.id, &cue);
        }
        // A reference to a cue that is no longer published is skipped, so a slide may resolve to
        // fewer records than it lists, or to none.
        auto resolved = [&](const agent::Deck::Slide& slide) {
            std::vector<const agent::CueRecord*> records;
            for (const agent::Deck::CueRef& ref : slide.cues) {
                if (const auto found = byID.find(ref.id); found != byID.end()) {
                    records.push_back(found->second);
                }
            }
            return records;
        };
        const std::optional<int> shown = slideOnCamera();
        std::vector<agent::LiveCard> backups;
        for (std::size_t index = 0; index < deck->slides.size(); ++index) {
            const agent::Deck::Slide& slide = deck->slides[index];
            if (!slide.hidden) {
                std::string names;
                for (const agent::CueRecord* cue : resolved(slide)) {
                    names += (names.empty() ? "" : ", ") + cue->name;
                }
                // Added even when no cue resolved, so the list keeps one entry per visible slide.
                out.mainSlides.push_back(std::move(names));
            } else if (!shown || static_cast<std::size_t>(*shown) != index) {
                agent::LiveCard card{agent::LiveCard::Backup{deck->id, static_cast<int>(index)}, {}, {}};
                // The id is asked for while title and text are still empty, so it must not depend
                // on either, or a dismissed card would not be recognised here.
                if (!dismissedCards_.count(card.id())) {
                    backups.push_back(std::move(card));
                }
            }
        }
        // The last backup first; texts only for those within the limit, since they read data.
        std::reverse(backups.begin(), backups.end());
        if (backups.size() > maxOfferedCards) {
            backups.resize(maxOfferedCards);
        }
        for (agent::LiveCard& card : backups) {
            // The list has been reversed and cut, so the slide is found by the index kept in the
            // card, not by the card's place in the list.
            const auto index = static_cast<std::size_t>(std::get<agent::LiveCard::Backup>(card.target).slide);
            const std::vector<const agent::CueRecord*> records = resolved(deck->slides[index]);
            card.title = records.empty() ? std::string("Backup slide") : records.front()->name;
            card.text = "Backup slide: ";
            for (std::size_t i = 0; i < records.size(); ++i) {
                card.text += (i == 0 ? "" : " \u00B7 ") + cardText(*records[i], workspace_);
            }
        }
        out.cards = std::move(backups);
    }

    std::vector<const agent::CueRecord*> candidates;
    for (const agent::CueRecord& cue : cues) {
        if (!onCamera.count(cue.id) && !inDecks.count(cue.id)) {
            candidates.push_back(&cue);
        }
    }
    // The stable sort leaves cues with equal times in their published order, so the offer does not
    // shuffle between calls.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const agent::CueRecord* a, const agent::CueRecord* b) { return a->updatedAt > b->updatedAt; });
    for (const agent::CueRecord* cue : candidates) {
        if (out.cards.size() >= maxOfferedCards) {
            break;
        }
        agent::LiveCard card{agent::LiveCard::Cue{cue->id}, cue->name, {}};
        // A dismissed card takes no place in the offer: with room for two and the newest cue
        // dismissed, the next two are still offered.
        if (dismissedCards_.count(card.id())) {
            continue;
        }
        card.text = cardText(*cue, workspace_);
        out.cards.push_back(std::move(card));
    }
    return out;
}

// A new suggestion replaces a chip that is still waiting, but not one whose card is being shown,
// because that chip holds what hideSuggestion needs to put the camera back.
void AgentSession::suggest(const agent::LiveSuggestion& suggestion) {
    const std::optional<SuggestionChip>& current = published.suggestion();
    if (dismissedCards_.count(suggestion.card.id()) || (current && current->shown)) {
        return;
    }
    const SuggestionChip chip{suggestion, false, {}, std::nullopt};
    published.suggestion.set(chip);
    noteOffer(chip, "offered");
    send(Telemetry::ChipShown{std::string(chip.kind())});
    // The replaced chip's timer is stopped, so the new chip gets its full lifetime.
    suggestionExpiry_.cancel();
    const std::weak_ptr<Anchor> anchor = anchor_;
    suggestionExpiry_ = platform::MainTimer::after(
        suggestionLifetime,
        [anchor, id = suggestion.id] {
            const std::shared_ptr<Anchor> strong = anchor.lock();
            if (!strong) {
                return;
            }
            AgentSession& s = *strong->self;
            const std::optional<SuggestionChip> now = s.published.suggestion();
            // The timer ends just the chip it was set for. One that has been replaced, cleared or
            // shown since then is left alone.
            if (!now || now->suggestion.id != id || now->shown) {
                return;
            }
            s.send(Telemetry::ChipAction{std::string(now->kind()), "expired"});
            s.noteOffer(*now, "expired");
            s.clearSuggestion();
        },
        *clock_);
}

// Works as a toggle: called for a chip already shown, it hides it again. If the card or its deck
// has gone, the chip is cleared without a "show" report.
void AgentSession::showSuggestion() {
    if (!published.suggestion()) {
        return;
    }
    SuggestionChip chip = *published.suggestion();
    if (chip.shown) {
        hideSuggestion();
        return;
    }
    suggestionExpiry_.cancel();
    if (const auto* backup = std::get_if<agent::LiveCard::Backup>(&chip.suggestion.card.target)) {
        // A card the open deck no longer has finds nothing to show.
        const std::optional<agent::Deck> deck = openDeckWith(backup->slide);
        if (!deck || deck->id != backup->deck) {
            clearSuggestion();
            return;
        }
        // Read before goToSlide changes it. If no slide was on camera the field stays empty, and
        // hiding takes the backup off instead of going back.
        if (const std::optional<int> before = slideOnCamera()) {
            chip.slideBefore = *before;
        }
        goToSlide(backup->slide, Via::suggestion);
    } else {
        const std::string& id = std::get<agent::LiveCard::Cue>(chip.suggestion.card.target).id;
        const std::optional<agent::CueRecord> card = workspace_.cue(id);
        if (!card) {
            clearSuggestion();
            return;
        }
        // Worked out before any card is switched, because covered reads what is on camera now. The
        // list is kept in the chip so that hiding brings back exactly the cards removed here.
        chip.hid = covered(*card);
        for (const std::string& other : chip.hid) {
            setVisible(other, false);
        }
        setVisible(id, true);
    }
    // Marked as shown after the camera has changed. Until then the published chip is unshown, so
    // clearSuggestionLeftCamera passes over it during refreshes in between.
    chip.shown = true;
    published.suggestion.set(chip);
    send(Telemetry::ChipAction{std::string(chip.kind()), "show"});
    noteOffer(chip, "show");
}

void AgentSession::hideSuggestion() {
    if (!published.suggestion() || !published.suggestion()->shown) {
        return;
    }
    // Taken before the camera changes: their refreshes clear the chip as its card leaves.
    const SuggestionChip chip = *published.suggestion();
    if (const auto* backup = std::get_if<agent::LiveCard::Backup>(&chip.suggestion.card.target)) {
        // The camera is put back only if this backup is still on it. If another slide or deck has
        // taken its place, that choice stands.
        if (openDeckID() == backup->deck && slideOnCamera() == backup->slide) {
            if (chip.slideBefore) {
                goToSlide(*chip.slideBefore, Via::suggestion);
            } else {
                takeSlideOff();
            }
        }
    } else {
        setVisible(std::get<agent::LiveCard::Cue>(chip.suggestion.card.target).id, false);
        for (const std::string& other : chip.hid) {
            setVisible(other, true);
        }
    }
    send(Telemetry::ChipAction{std::string(chip.kind()), "hide"});
    noteOffer(chip, "hide");
    clearSuggestion();
}

// Dismissing a chip that was not shown also keeps its card out of later offers. Dismissing a shown
// one removes just the chip: the camera stays as it is and the card may be offered again.
void AgentSession::dismissSuggestion() {
    if (!published.suggestion()) {
        return;
    }
    const SuggestionChip chip = *published.suggestion();
    if (!chip.shown) {
        dismissedCards_.insert(chip.suggestion.card.id());
    }
    send(Telemetry::ChipAction{std::string(chip.kind()), "dismiss"});
    noteOffer(chip, "dismiss");
    clearSuggestion();
}

void AgentSession::clearSuggestion() {
    suggestionExpiry_.cancel();
    if (published.suggestion()) {
        published.suggestion.set(std::nullopt);
    }
}

// Drops a shown chip once its card has left the camera by another route. It relies on the
// published camera state, so that has to be up to date first. A chip not yet shown is left to its
// timer.
void AgentSession::clearSuggestionLeftCamera() {
    const std::optional<SuggestionChip>& chip = published.suggestion();
    if (!chip || !chip->shown) {
        return;
    }
    bool left = false;
    if (const auto* backup = std::get_if<agent::LiveCard::Backup>(&chip->suggestion.card.target)) {
        left = openDeckID() != backup->deck || slideOnCamera() != backup->slide;
    } else {
        left = !published.onCamera().count(std::get<agent::LiveCard::Cue>(chip->suggestion.card.target).id);
    }
    // The chip is a reference into the published state, so it must not be read after this call.
    if (left) {
        clearSuggestion();
    }
}

// Lists the on-camera cues that the given card would overlap. Without a size for the card the
// result is empty, and cues without a size are passed over, since no overlap can be worked out for
// them.
std::vector<std::string> AgentSession::covered(const agent::CueRecord& card) const {
    std::vector<std::string> out;
    if (!card.width || !card.height) {
        return out;
    }
    const std::set<std::string>& onCamera = published.onCamera();
    for (const agent::CueRecord& cue : workspace_.cues()) {
        if (cue.id != card.id && onCamera.count(cue.id) && cue.width && cue.height && overlaps(cue, card)) {
            out.push_back(cue.id);
        }
    }
    return out;
}

void AgentSession::noteOffer(const SuggestionChip& chip, std::string_view action) {
    if (!onRecordable) {
        return;
    }
    model::Properties fields = model::Properties::object();
    fields["action"] = std::string(action);
    fields["card"] = chip.suggestion.card.id();
    fields["title"] = chip.suggestion.card.title;
    // A suggestion without a quote leaves the field out rather than recording an empty one.
    if (chip.suggestion.quote) {
        fields["quote"] = *chip.suggestion.quote;
    }
    onRecordable("offer", fields);
}

}  // namespace dorediz::session
