// Applying the library's decks and the slide on camera. A deck is checked by the deck's own
// validating constructor before anything is written.
#include <fmt/format.h>

#include <algorithm>

#include "DoredizAgent/Sync/CueSync.h"
#include "DoredizAgent/Sync/SyncItemError.h"
#include "DoredizAgent/Sync/SyncNumber.h"

namespace dorediz::agent {

namespace {

std::exception_ptr outOfRange(std::string_view what, std::string_view key) {
    return std::make_exception_ptr(SyncItemError(fmt::format(
        "The cue library sent {} with a \"{}\" this app cannot read; it was left out.", what,
        key)));
}

std::vector<std::string> strings(const JSONValue* list) {
    std::vector<std::string> out;
    if (const JSONValue::Array* array = list ? list->array() : nullptr) {
        for (const JSONValue& element : *array) {
            if (const std::string* s = element.string()) {
                out.push_back(*s);
            }
        }
    }
    return out;
}

}  // namespace

bool CueSync::applyDeck(const JSONValue& item, bool force, std::vector<SyncChange>& changes) {
    const std::string* idText = item.stringMember("id");
    const SyncNumber rev = SyncNumber::of(item, "rev");
    if (!item.object() || !idText || !CueRecord::isValidID(*idText) ||
        rev.state == SyncNumber::State::missing) {
        return true;
    }
    const std::string id = *idText;
    if (rev.bad()) {
        report(outOfRange("the deck " + id, "rev"));
        return true;
    }
    const auto known = ledger_.decks.find(id);
    const std::optional<SyncLedger::DeckEntry> entry =
        known == ledger_.decks.end() ? std::nullopt
                                     : std::optional<SyncLedger::DeckEntry>(known->second);
    if (!force && entry && entry->rev >= rev.value) {
        return true;
    }
    const std::vector<std::string> ids = workspace_.deckIDs();
    const bool existed = std::find(ids.begin(), ids.end(), id) != ids.end();
    // A deck file that does not read is not protected: the library's deck replaces it.
    const std::optional<Deck> local = workspace_.deck(id);
    if (!force && local) {
        if (!entry) {
            return false;  // a local deck of that id that was never synced
        }
        const std::string hash = deckHash(*local);
        if (hash != entry->hash && entry->refused != hash) {
            return false;
        }
    }
    const SyncAuthor author(item.member("author"));

    if (const JSONValue* deleted = item.member("deleted"); deleted && deleted->boolean() == true) {
        if (existed) {
            std::optional<UndoToken> token;
            try {
                token = workspace_.snapshotDeck(id);
                workspace_.deleteDeck(id);
            } catch (const WorkspaceError& e) {
                if (e.kind() != WorkspaceError::Case::deckNotFound) {
                    report(std::current_exception());
                    return false;
                }
                // Gone meanwhile: nothing left to delete.
            } catch (...) {
                // Never deleted without a way back, and a deck that stays must not lose its
                // ledger entry: the next answer tries again.
                report(std::current_exception());
                return false;
            }
            wrote_ = true;
            note(SyncChange{SyncChange::Kind::removed, std::nullopt, local ? local->name : id,
                            token, author, id},
                 changes);
        }
        ledger_.decks.erase(id);
        return true;
    }

    const Date stamp = now ? now() : clock_->now();
    const Date createdAt = Deck::date(item.stringMember("createdAt")).value_or(stamp);
    const Date updatedAt = Deck::date(item.stringMember("updatedAt")).value_or(createdAt);
    std::optional<Deck> deck;
    try {
        deck = Deck::fromContent(id, item, createdAt, updatedAt);
    } catch (const std::exception& e) {
        const std::string* name = item.stringMember("name");
        // The constructor's own sentence (a WorkspaceError's what() is its description).
        report(std::make_exception_ptr(CueSyncError::refused(
            "the deck " + (name ? *name : id) + " from the library", e.what())));
        return true;
    }
    std::optional<UndoToken> token;
    try {
        token = workspace_.snapshotDeck(id);
    } catch (...) {
    }
    try {
        workspace_.applySyncedDeck(*deck);
    } catch (...) {
        report(std::current_exception());
        return false;
    }
    wrote_ = true;
    ledger_.decks[id] = SyncLedger::DeckEntry{rev.value, deckHash(*deck), std::nullopt};
    note(SyncChange{existed ? SyncChange::Kind::changed : SyncChange::Kind::added, std::nullopt,
                    deck->name, token, author, id},
         changes);
    return true;
}

bool CueSync::applySlide(const JSONValue& slide) {
    const SyncNumber rev = SyncNumber::of(slide, "rev");
    if (!slide.object() || rev.state == SyncNumber::State::missing) {
        return true;
    }
    const SyncNumber index = SyncNumber::of(slide, "index");
    for (const auto& [number, key] : {std::pair{rev, "rev"}, {index, "index"}}) {
        if (number.bad()) {
            report(outOfRange("the slide on camera", key));
            return true;
        }
    }
    if (ledger_.slide && ledger_.slide->rev >= rev.value) {
        return true;
    }
    const std::string reference = ledger_.slide ? ledger_.slide->hash : std::string("none");
    if (slideHash() != reference) {
        return false;  // changed here since the last sync; the push sends it
    }
    std::optional<SlideOnCamera> next;
    if (const std::string* deck = slide.stringMember("deck")) {
        next = SlideOnCamera{*deck, index.or_(0), strings(slide.member("shown")),
                             strings(slide.member("hidden"))};
    }
    try {
        workspace_.writeSlide(next);
    } catch (...) {
        report(std::current_exception());
        return false;
    }
    wrote_ = true;
    ledger_.slide = SyncLedger::Part{rev.value, slideHash()};
    return true;
}

}  // namespace dorediz::agent
