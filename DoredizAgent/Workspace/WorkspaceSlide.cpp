// Deck writing with the card-sharing rule, the slide on camera ("slide.json") and the one
// rule that decides which cues are on camera.

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/Workspace/WorkspaceLock.h"

namespace dorediz::agent {

namespace fs = std::filesystem;

namespace {

bool contains(const std::vector<std::string>& list, std::string_view id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

void Workspace::writeDeck(const Deck& d) const {
    // The other decks' cards are read and the deck written as one step.
    const WorkspaceLock hold(root_);
    validateDeckWrite(d);
    // The stamp goes on a copy: the caller's deck keeps its old `updatedAt`.
    Deck stamped = d;
    stamped.updatedAt = now();
    writeDeckFile(stamped);
}

// Refuses a deck holding a card that another deck already has. The conflicts are gathered first
// and thrown together. The answer holds only while no other deck changes, which is why writeDeck
// takes the lock before calling this.
void Workspace::validateDeckWrite(const Deck& d) const {
    validate(d);
    std::vector<Deck> others = decks();
    // The stored copy of this same deck must go, or saving a deck again would clash with its own
    // cards.
    std::erase_if(others, [&](const Deck& other) { return other.id == d.id; });
    std::vector<std::vector<std::string>> otherCards;
    otherCards.reserve(others.size());
    for (const Deck& other : others) {
        otherCards.push_back(other.cardIDs());
    }
    std::vector<std::string> ids;
    std::vector<std::string> names;
    for (const std::string& card : d.cardIDs()) {
        // A card id with no cue behind it cannot conflict.
        if (!cue(card)) {
            continue;
        }
        for (std::size_t i = 0; i < others.size(); ++i) {
            if (contains(otherCards[i], card)) {
                ids.push_back(card);
                names.push_back(others[i].name);
                // One deck is named for each card, which keeps `ids` and `names` the same length
                // and matched by position.
                break;
            }
        }
    }
    if (!ids.empty()) {
        throw WorkspaceError::onAnotherDeck(std::move(ids), std::move(names));
    }
}

// Stores the deck as it came: only the id is checked here, and `updatedAt` is not stamped anew as
// it is in writeDeck.
void Workspace::applySyncedDeck(const Deck& d) const {
    if (!CueRecord::isValidID(d.id)) {
        throw WorkspaceError::invalidDeckID(d.id);
    }
    // Must be read before the write; afterwards the old slides are gone and no move could be seen.
    const auto previous = deck(d.id);
    writeDeckFile(d);
    takeSlideOffIfMoved(d.id, previous);
}

// A document that is absent, does not decode or does not describe a slide gives nothing, which
// callers treat as no slide on camera.
std::optional<SlideOnCamera> Workspace::slide() const {
    const auto raw = readDocument(root_, slideURL());
    const auto value = raw ? decodeData(*raw) : std::nullopt;
    return value ? SlideOnCamera::fromJSON(*value) : std::nullopt;
}

void Workspace::writeSlide(const std::optional<SlideOnCamera>& s) const {
    if (s) {
        createFolder(root_);
        writeDocument(root_, slideURL(), s->json().text(true) + "\n");
        return;
    }
    std::error_code error;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // present and is removed. A missing file is no error.
    if (fs::exists(fs::symlink_status(slideURL(), error))) {
        fs::remove(slideURL());
    }
}

// The index counts from 0 and the message from 1: index 3 in a deck of three slides says "has no
// slide 4."
void Workspace::showSlide(std::int64_t index, const Deck& of) const {
    if (index < 0 || index >= static_cast<std::int64_t>(of.slides.size())) {
        throw WorkspaceError::badDeck(fmt::format("{} has no slide {}.", of.name, index + 1));
    }
    // The last two members start empty, so nothing set on the slide shown before carries over.
    writeSlide(SlideOnCamera{of.id, index, {}, {}});
}

// Tells whether the position `index` now holds other cues. With slides A, B and index 1, putting X
// in front makes position 1 hold A instead of B, which is a move. A slide that was not there
// before cannot have moved; one that is gone now has.
bool Workspace::slideMoved(std::int64_t index, const std::optional<Deck>& from,
                           const std::optional<Deck>& to) {
    if (!from || index < 0 || index >= static_cast<std::int64_t>(from->slides.size())) {
        return false;
    }
    if (!to || index >= static_cast<std::int64_t>(to->slides.size())) {
        return true;
    }
    const auto i = static_cast<std::size_t>(index);
    return from->slides[i].cueIDs() != to->slides[i].cueIDs();
}

std::optional<Deck> Workspace::slideDeck() const {
    const auto s = slide();
    auto d = s ? deck(s->deck) : std::nullopt;
    if (!d || !s->camera(*d)) {
        return std::nullopt;
    }
    return d;
}

std::optional<std::set<std::string>> Workspace::slideCamera() const {
    const auto s = slide();
    const auto d = s ? deck(s->deck) : std::nullopt;
    return d ? s->camera(*d) : std::nullopt;
}

// Call this after the deck is written, with `before` read earlier: the new state is read from disk
// here. If the deck is gone by then, its slide comes off too.
void Workspace::takeSlideOffIfMoved(std::string_view deckID,
                                    const std::optional<Deck>& before) const {
    const auto s = slide();
    if (!s || s->deck != deckID) {
        return;
    }
    if (slideMoved(s->index, before, deck(deckID))) {
        writeSlide(std::nullopt);
    }
}

// Asks about the whole deck of the slide on camera, so a cue on another of its slides counts as
// well.
bool Workspace::slideHolds(std::string_view cueID) const {
    const auto d = slideDeck();
    return d && contains(d->cueIDs(), cueID);
}

// Returns whether anything changed. A cue named by the deck on camera is switched in "slide.json"
// and its own `visible` flag stays as it was; for other cues the flag is what changes.
bool Workspace::setOnCamera(std::string_view cueID, bool on) const {
    auto record = cue(cueID);
    if (!record) {
        throw WorkspaceError::cueNotFound(std::string(cueID));
    }
    // One read of "slide.json" and its deck for the whole decision.
    const auto s = slide();
    const auto d = s ? deck(s->deck) : std::nullopt;
    const auto camera = d ? s->camera(*d) : std::nullopt;
    if (camera && contains(d->cueIDs(), cueID)) {
        if ((camera->count(std::string(cueID)) > 0) == on) {
            return false;
        }
        writeSlide(s->with(cueID, on, *d));
        return true;
    }
    if (record->visible == on) {
        return false;
    }
    record->visible = on;
    updateCue(*record);
    return true;
}

std::set<std::string> Workspace::onCamera() const {
    return onCamera(cues());
}

// Cues outside the deck on camera follow their `visible` flag; those the deck names follow the
// slide alone.
std::set<std::string> Workspace::onCamera(const std::vector<CueRecord>& cues) const {
    std::set<std::string> out;
    for (const CueRecord& record : cues) {
        if (record.visible) {
            out.insert(record.id);
        }
    }
    const auto s = slide();
    const auto d = s ? deck(s->deck) : std::nullopt;
    const auto camera = d ? s->camera(*d) : std::nullopt;
    if (!camera) {
        return out;
    }
    // With a, b and c visible, a deck naming b, c and d and a camera set of d, the erase leaves a
    // and the insert gives a and d. Without the erase, b and c would stay on.
    for (const std::string& id : d->cueIDs()) {
        out.erase(id);
    }
    out.insert(camera->begin(), camera->end());
    return out;
}

}  // namespace dorediz::agent
