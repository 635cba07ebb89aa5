// Deck documents: one JSON object per deck in "decks", named by the deck id.

#include <algorithm>
#include <filesystem>

#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/system/Iso8601.h"

namespace dorediz::agent {

namespace fs = std::filesystem;

// A deck that is missing, does not decode or breaks a content rule gives no value instead of an
// exception.
std::optional<Deck> Workspace::deck(std::string_view id) const {
    if (!CueRecord::isValidID(id)) {
        return std::nullopt;
    }
    const auto raw = readDocument(root_, deckFileURL(id));
    const auto value = raw ? decodeData(*raw) : std::nullopt;
    if (!value) {
        return std::nullopt;
    }
    // A missing creation date falls back to one fixed date, so undated decks are ordered by id. A
    // missing update date takes the creation date.
    Deck::Date createdAt = Deck::distantPast();
    Deck::Date updatedAt = createdAt;
    if (const JSONValue::Object* o = value->object(); o && !o->empty()) {
        createdAt = Deck::date(value->stringMember("createdAt")).value_or(Deck::distantPast());
        updatedAt = Deck::date(value->stringMember("updatedAt")).value_or(createdAt);
    }
    // Only rule violations are turned into no value here; other exceptions pass through.
    try {
        return Deck::fromContent(std::string(id), *value, createdAt, updatedAt);
    } catch (const WorkspaceError&) {
        return std::nullopt;
    }
}

std::vector<std::string> Workspace::deckIDs() const {
    std::vector<std::string> ids;
    for (const std::string& name : folderNames(root_, decksURL())) {
        constexpr std::string_view ending = ".json";
        // The name must be longer than the ending, so a file called just ".json" is skipped, while
        // "talk.json" gives "talk".
        if (name.size() > ending.size() && name.ends_with(ending)) {
            std::string id = name.substr(0, name.size() - ending.size());
            if (CueRecord::isValidID(id)) {
                ids.push_back(std::move(id));
            }
        }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Decks that do not load are left out. The order matches sortByCreation: oldest first, then by id.
std::vector<Deck> Workspace::decks() const {
    std::vector<Deck> out;
    for (const std::string& id : deckIDs()) {
        if (auto d = deck(id)) {
            out.push_back(std::move(*d));
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const Deck& a, const Deck& b) {
        return a.createdAt != b.createdAt ? a.createdAt < b.createdAt : a.id < b.id;
    });
    return out;
}

// validateDeletion uses this to refuse removing a cue that a deck still refers to.
std::vector<Deck> Workspace::decks(std::string_view usingCue) const {
    std::vector<Deck> out;
    // The temporary list lives until the loop ends, so its decks can be moved out instead of
    // copied.
    for (Deck& d : decks()) {
        const auto ids = d.referencedIDs();
        if (std::find(ids.begin(), ids.end(), usingCue) != ids.end()) {
            out.push_back(std::move(d));
        }
    }
    return out;
}

// Rebuilds the deck from its own content and discards the result, keeping only the exception.
// deck() applies the same check on reading. The time merely fills the two date parameters.
void Workspace::validate(const Deck& d) {
    if (!CueRecord::isValidID(d.id)) {
        throw WorkspaceError::invalidDeckID(d.id);
    }
    const auto at = platform::Clock::system().now();
    Deck::fromContent(d.id, d.content(), at, at);
}

// Does not validate. The dates are stored in the same object as the content, replacing members
// with those names, and deck() reads them from there.
void Workspace::writeDeckFile(const Deck& d) const {
    JSONValue content = d.content();
    JSONValue::Object o = content.object() ? *content.object() : JSONValue::Object{};
    o["createdAt"] = platform::formatInternetDateTime(d.createdAt);
    o["updatedAt"] = platform::formatInternetDateTime(d.updatedAt);
    // Takes the path of the document about to be replaced, so it runs before the write.
    keepUnheldDates(o, deckFileURL(d.id));
    createFolder(root_, decksURL());
    writeDocument(root_, deckFileURL(d.id), encodeData(JSONValue(std::move(o))));
}

void Workspace::deleteDeck(std::string_view id) const {
    // An id outside the rule names no deck document, and never a path outside "decks".
    if (!CueRecord::isValidID(id)) {
        throw WorkspaceError::deckNotFound(std::string(id));
    }
    const fs::path file = deckFileURL(id);
    // Only the entry's presence is tested, so a deck whose document no longer decodes can still be
    // deleted.
    if (!entryStatus(root_, file)) {
        throw WorkspaceError::deckNotFound(std::string(id));
    }
    fs::remove(file);
}

// Gives one phrase for each deck that holds the cue, in the order of the list. A cue that is
// always on and also on the second slide of "Talk" gives "always on in Talk, on slide 2 of Talk".
std::vector<std::string> Workspace::deckPlaces(std::string_view cueID,
                                               const std::vector<Deck>& decks) {
    std::vector<std::string> phrases;
    for (const Deck& d : decks) {
        std::vector<std::string> numbers;
        for (std::size_t i = 0; i < d.slides.size(); ++i) {
            const auto& cues = d.slides[i].cues;
            // A slide that refers to the cue twice is still listed once.
            if (std::any_of(cues.begin(), cues.end(),
                            [&](const Deck::CueRef& ref) { return ref.id == cueID; })) {
                // Slides are numbered from 1 for the reader.
                numbers.push_back(std::to_string(i + 1));
            }
        }
        std::vector<std::string> parts;
        if (std::find(d.alwaysOn.begin(), d.alwaysOn.end(), cueID) != d.alwaysOn.end()) {
            parts.push_back("always on in " + d.name);
        }
        if (!numbers.empty()) {
            parts.push_back(std::string("on ") + (numbers.size() == 1 ? "slide " : "slides ") +
                            listed(numbers) + " of " + d.name);
        }
        // Decks without the cue add nothing, so the number of phrases equals the number of decks
        // using it; deckReach counts on that.
        if (parts.empty()) {
            continue;
        }
        std::string phrase = parts.front();
        for (std::size_t i = 1; i < parts.size(); ++i) {
            phrase += ", " + parts[i];
        }
        phrases.push_back(std::move(phrase));
    }
    return phrases;
}

std::vector<std::string> Workspace::deckPlaces(std::string_view cueID) const {
    return deckPlaces(cueID, decks());
}

// No value means no deck uses the cue. For one deck the sentence simply ends, as in "agenda is on
// slide 2 of Talk."; two decks add "both" and three or more "all of them".
std::optional<std::string> Workspace::deckReach(std::string_view cueID) const {
    const auto phrases = deckPlaces(cueID);
    if (phrases.empty()) {
        return std::nullopt;
    }
    std::string out = std::string(cueID) + " is " + listed(phrases);
    if (phrases.size() == 2) {
        out += "; this changes both";
    } else if (phrases.size() >= 3) {
        out += "; this changes all of them";
    }
    return out + ".";
}

}  // namespace dorediz::agent
