// The user's deck edits from the filmstrip, the slide menu and the cue library: each changes a
// copy, and only a copy that differs is snapshotted, written and logged, with the slide on
// camera and lastShownSlide following their slide. Slides count from 1 in every text.

#include <fmt/format.h>

#include "DoredizAgent/Workspace/WorkspaceLock.h"
#include "dorediz/Session/AgentSession.h"

namespace dorediz::session {

namespace {

// The index counts from 0 and the text from 1, so index 0 in a deck named Talk reads "slide 1 of
// Talk".
std::string slideOf(std::int64_t index, const agent::Deck& deck) {
    return fmt::format("slide {} of {}", index + 1, deck.name);
}

// Callers pass the deck as it was before the edit, so the number is the slide's old place even
// when the change of kind also moves it.
std::string kindText(std::int64_t index, const agent::Deck& deck, bool backup) {
    return backup ? fmt::format("Made {} a backup", slideOf(index, deck))
                  : fmt::format("Put {} on the path", slideOf(index, deck));
}

// The edit name sent with telemetry. moveSlide and setBackup share it, so a change of kind is
// reported the same way by either route.
std::string_view kindEdit(bool backup) {
    return backup ? "backup" : "path";
}

std::string_view phrase(agent::DeckEdit::Showing showing) {
    switch (showing) {
        case agent::DeckEdit::Showing::cues: return "its cues";
        case agent::DeckEdit::Showing::original: return "its original";
        case agent::DeckEdit::Showing::nothing: return "nothing";
    }
    return "nothing";
}

}  // namespace

// slideMoves maps a slide's old index to its new one, or to nullopt when the slide is gone; pass
// nullptr when no slide changes place. Without an edit name no DeckEdited event is sent.
void AgentSession::editDeck(const agent::Deck& deck, const std::optional<std::string>& edit, const std::string& text,
                            const SlideMoves& slideMoves, const std::function<void(agent::Deck&)>& change) {
    agent::Deck copy = deck;
    change(copy);
    // Edits that turn out to change nothing stop here, before any undo point or log entry exists.
    // showSlide relies on this when the slide has nothing to switch to.
    if (copy == deck) {
        return;
    }
    // Read before the refresh below can clear it, then put back in its new place at the end.
    const std::optional<std::int64_t> remembered = published.lastShownSlide();
    agent::UndoToken token;
    try {
        // The undo point is of the deck this write replaces, and the slide on camera follows it.
        const agent::WorkspaceLock hold(workspace_.root());
        // The snapshot has to come before writeDeck, or the undo point would hold the edited deck.
        // If it throws, the deck is not written.
        token = workspace_.snapshotDeck(deck.id);
        workspace_.writeDeck(copy);
        // A slide of another deck keeps its index, since slideMoves speaks only of this deck's
        // places.
        if (std::optional<agent::SlideOnCamera> slide = workspace_.slide(); slideMoves && slide && slide->deck == deck.id) {
            if (const std::optional<std::int64_t> to = slideMoves(slide->index)) {
                slide->index = *to;
                workspace_.writeSlide(slide);
            } else {
                // The slide on camera is the one that was removed, so it goes off camera rather
                // than leaving its index to the slide that takes its place.
                workspace_.writeSlide(std::nullopt);
            }
        }
    } catch (...) {
        // What was done stays done; the next refresh shows it.
        published.lastError.set(described(std::current_exception()));
        return;
    }
    // The lock ended with the try block, so the refreshes and the log entry run without it.
    refreshAvailableSnapshots();
    recordEvent(text, agent::ConversationEntry::Source::user, std::nullopt, deck.id, token);
    refreshComposeSync();
    // After the refresh, which forgets a shown slide whose place now holds another slide.
    if (openDeckID() == deck.id) {
        std::optional<std::int64_t> shown = remembered;
        if (shown && slideMoves) {
            // With index 4 remembered, deleting index 2 makes this 3; deleting index 4 itself
            // makes it empty.
            shown = slideMoves(*shown);
        }
        published.lastShownSlide.set(shown);
    }
    if (edit) {
        send(Telemetry::DeckEdited{*edit, static_cast<std::int64_t>(copy.slides.size()), backups(copy)});
    }
}

// before is a gap in the list as it stands now: 0 lies ahead of the first slide and the slide
// count lies past the last. Without it, a backup goes to the end and a path slide goes right
// behind the last path slide.
void AgentSession::moveSlide(std::int64_t index, std::optional<std::int64_t> before, bool hidden) {
    const std::optional<agent::Deck> deck = openDeckWith(index);
    if (!deck) {
        return;
    }
    const auto count = static_cast<std::int64_t>(deck->slides.size());
    if (before && (*before < 0 || *before > count)) {
        return;
    }
    std::int64_t target = 0;
    if (before) {
        target = *before;
    } else if (hidden) {
        target = count;
    } else {
        // Ends one past the last slide on the path, or at 0 when every slide is a backup. With
        // path slides at 0 and 1 and backups at 2 and 3, moving index 3 to the path gives target
        // 2.
        for (std::int64_t i = 0; i < count; ++i) {
            if (!deck->slides[static_cast<std::size_t>(i)].hidden) {
                target = i + 1;
            }
        }
    }
    // Taking the slide out shifts the later ones down.
    if (index < target) {
        --target;
    }
    const bool wasHidden = deck->slides[static_cast<std::size_t>(index)].hidden;
    // Both gaps beside the slide, index and index + 1, come out as its own place, so dropping it
    // there does nothing unless its kind changes.
    if (target == index && hidden == wasHidden) {
        return;
    }
    std::string edit = "move";
    std::string text = fmt::format("Moved {} to {}", slideOf(index, *deck), target + 1);
    // A change of kind outranks the move in the log and in telemetry, even when the slide also
    // changes place.
    if (hidden != wasHidden) {
        edit = kindEdit(hidden);
        text = kindText(index, *deck, hidden);
    }
    editDeck(
        *deck, edit, text,
        [index, target](std::int64_t i) -> std::optional<std::int64_t> {
            if (i == index) {
                return target;
            }
            // First close the gap the slide leaves, then open one at the target. With index 1 and
            // target 3, slide 2 goes to 1, slide 3 to 2, and slide 4 drops to 3 and is pushed back
            // to 4.
            const std::int64_t j = index < i ? i - 1 : i;
            return j < target ? j : j + 1;
        },
        [&](agent::Deck& copy) { agent::DeckEdit::move(copy, index, target, hidden); });
}

// Only the flag changes and the slide keeps its place, unlike moveSlide with a new kind. No index
// shifts, hence the nullptr for slideMoves.
void AgentSession::setBackup(std::int64_t index, bool backup) {
    const std::optional<agent::Deck> deck = openDeckWith(index);
    if (!deck || deck->slides[static_cast<std::size_t>(index)].hidden == backup) {
        return;
    }
    editDeck(*deck, std::string(kindEdit(backup)), kindText(index, *deck, backup), nullptr,
             [&](agent::Deck& copy) { copy.slides[static_cast<std::size_t>(index)].hidden = backup; });
}

void AgentSession::setLayout(std::int64_t index, agent::Deck::Layout layout) {
    const std::optional<agent::Deck> deck = openDeckWith(index);
    if (!deck || deck->slides[static_cast<std::size_t>(index)].layout == layout) {
        return;
    }
    const std::string text = layout == agent::Deck::Layout::strip
                                 ? fmt::format("Put the camera in the strip on {}", slideOf(index, *deck))
                                 : fmt::format("Gave {} the full camera", slideOf(index, *deck));
    editDeck(*deck, std::string("layout"), text, nullptr,
             [&](agent::Deck& copy) { copy.slides[static_cast<std::size_t>(index)].layout = layout; });
}

// Takes the model's layout type and hands over to the overload above; whatever is not strip
// becomes the full camera.
void AgentSession::setLayout(int slide, model::DeckLayout layout) {
    setLayout(static_cast<std::int64_t>(slide),
              layout == model::DeckLayout::strip ? agent::Deck::Layout::strip : agent::Deck::Layout::camera);
}

void AgentSession::duplicateSlide(std::int64_t index) {
    const std::optional<agent::Deck> deck = openDeckWith(index);
    if (!deck) {
        return;
    }
    // Checked before the copy is made, and reported through lastError, because the user asked for
    // something a full deck cannot take.
    if (deck->slides.size() >= agent::Deck::maxSlides) {
        published.lastError.set(
            fmt::format("{} has {} slides, as many as a deck holds.", deck->name, agent::Deck::maxSlides));
        return;
    }
    // The slide asked for keeps its place and the later ones move up by one to make room: with
    // index 2 duplicated, 2 stays 2 and 3 becomes 4.
    editDeck(
        *deck, std::string("duplicate"), fmt::format("Duplicated {}", slideOf(index, *deck)),
        [index](std::int64_t i) -> std::optional<std::int64_t> { return i <= index ? i : i + 1; },
        [&](agent::Deck& copy) { agent::DeckEdit::duplicate(copy, index); });
}

void AgentSession::deleteSlide(std::int64_t index) {
    const std::optional<agent::Deck> deck = openDeckWith(index);
    if (!deck) {
        return;
    }
    editDeck(
        *deck, std::string("delete"), fmt::format("Deleted {}", slideOf(index, *deck)),
        [index](std::int64_t i) -> std::optional<std::int64_t> {
            // No new place for the deleted slide, which makes editDeck take it off camera and
            // clear lastShownSlide if it was the one remembered.
            if (i == index) {
                return std::nullopt;
            }
            return index < i ? i - 1 : i;
        },
        [&](agent::Deck& copy) { agent::DeckEdit::remove(copy, index); });
}

// Finds its deck by ID among the published decks instead of using the open one, so the index needs
// its own range check here. Unchanged text ends early.
void AgentSession::setNotes(std::int64_t index, const std::string& text, const std::string& deckID) {
    const std::vector<agent::Deck>& decks = published.decks();
    const auto found = std::find_if(decks.begin(), decks.end(), [&](const agent::Deck& d) { return d.id == deckID; });
    if (found == decks.end() || index < 0 || index >= static_cast<std::int64_t>(found->slides.size()) ||
        found->slides[static_cast<std::size_t>(index)].notes == text) {
        return;
    }
    // A copy, because editDeck still reads the deck's id after its refresh, when the published
    // list that found points into may have been replaced.
    const agent::Deck deck = *found;
    editDeck(deck, std::string("notes"), fmt::format("Edited the notes on {}", slideOf(index, deck)), nullptr,
             [&](agent::Deck& copy) { copy.slides[static_cast<std::size_t>(index)].notes = text; });
}

std::vector<agent::DeckEdit::Showing> AgentSession::showingChoices(std::int64_t index) const {
    const std::optional<agent::Deck> deck = openDeckWith(index);
    if (!deck) {
        return {};
    }
    return agent::DeckEdit::choices(deck->slides[static_cast<std::size_t>(index)], *deck, published.cues(),
                                    published.decks());
}

void AgentSession::showSlide(std::int64_t index, agent::DeckEdit::Showing showing) {
    const std::optional<agent::Deck> deck = openDeckWith(index);
    if (!deck) {
        return;
    }
    // Refers to the deck as it was before the edit, which editDeck leaves alone, so slide and
    // current still describe the old state when the telemetry is sent below.
    const agent::Deck::Slide& slide = deck->slides[static_cast<std::size_t>(index)];
    const std::optional<agent::DeckEdit::Showing> current = agent::DeckEdit::showing(slide);
    if (!current || *current == showing) {
        return;
    }
    // Not a telemetry edit of its own: "slide_switched" is sent instead, also when the slide
    // had nothing to switch to.
    editDeck(*deck, std::nullopt, fmt::format("Slide {} of {} shows {}", index + 1, deck->name, phrase(showing)),
             nullptr, [&](agent::Deck& copy) {
                 agent::DeckEdit::show(copy, index, showing, published.cues(), published.decks());
             });
    send(Telemetry::SlideSwitched{std::string(agent::DeckEdit::rawValue(showing)),
                                  std::string(agent::DeckEdit::rawValue(*current)), slide.hidden});
}

// What the deck owns and shows is gathered first, while its records still exist. Then the deck
// goes, then the slide, the cues and last the files that no remaining cue shows.
void AgentSession::deleteDeck(const std::string& id) {
    const std::vector<agent::Deck>& decks = published.decks();
    const auto found = std::find_if(decks.begin(), decks.end(), [&](const agent::Deck& d) { return d.id == id; });
    if (found == decks.end()) {
        return;
    }
    const std::string name = found->name;
    std::vector<std::string> own;
    // deckCues leaves out cues that another deck also claims and those always on, so these outlive
    // the deck.
    const std::map<std::string, std::vector<agent::CueRecord>> owned = deckCues();
    if (const auto mine = owned.find(id); mine != owned.end()) {
        for (const agent::CueRecord& cue : mine->second) {
            own.push_back(cue.id);
        }
    }
    const std::set<std::string> files = workspace_.filesShown(own);
    // Asked before the deletion, since slideShown needs the deck in the workspace and would come
    // back empty afterwards.
    const std::optional<agent::SlideOnCamera> shown = slideShown();
    const bool slideWasShown = shown && shown->deck == id;
    try {
        workspace_.deleteDeck(id);
    } catch (...) {
        published.lastError.set(described(std::current_exception()));
        // With the deck still there, its cues and files must stay too.
        return;
    }
    // A "slide.json" left naming the deck would come back on camera with a new deck of that id.
    bool tookOff = false;
    if (const std::optional<agent::SlideOnCamera> slide = workspace_.slide(); slide && slide->deck == id) {
        try {
            workspace_.writeSlide(std::nullopt);
            // Set only after the write succeeded, and only if the slide was really showing, so no
            // slide is reported as taken off that viewers never lost.
            tookOff = slideWasShown;
        } catch (...) {
        }
    }
    // One cue that cannot be deleted does not stop the others; the last failure is the one kept.
    std::optional<std::string> failure;
    for (const std::string& cue : own) {
        try {
            workspace_.deleteCue(cue);
        } catch (...) {
            failure = described(std::current_exception());
            published.lastError.set(failure);
        }
    }
    std::vector<std::string> rest;
    for (const agent::CueRecord& cue : workspace_.cues()) {
        rest.push_back(cue.id);
    }
    // Built from the cues still in the workspace, including those whose deletion failed, so a
    // picture that two cues share stays while one of them remains.
    const std::set<std::string> stillShown = workspace_.filesShown(rest);
    for (const std::string& file : files) {
        if (!stillShown.count(file)) {
            try {
                workspace_.deleteFile(file);
            } catch (...) {
            }
        }
    }
    std::string text = "Deleted the deck " + name;
    if (own.size() == 1) {
        text += " and its cue";
    } else if (own.size() > 1) {
        text += fmt::format(" and its {} cues", own.size());
    }
    // The last argument is empty: unlike editDeck, this takes no snapshot, so the entry carries no
    // undo token.
    recordEvent(text, agent::ConversationEntry::Source::user, std::nullopt, id, std::nullopt);
    if (tookOff) {
        knownVisible_.reset();
    }
    refreshComposeSync();
    if (tookOff && onRecordable) {
        onRecordable("slide", {{"slide", nullptr}});
    }
    keepFailure(failure);
}

}  // namespace dorediz::session
