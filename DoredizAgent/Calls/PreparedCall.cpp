/*
 * Finds the material the agent made for a call, stores the list of prepared material and words the
 * requests for it. made() searches the conversation log from its newest entry back and checks each
 * find against the current decks and cues. PreparedCall goes to user defaults and back as JSON,
 * with enums as raw texts; save() and load() build on the list functions, and those on json() and
 * fromJSON(). Decoding is all or nothing: one unreadable entry makes load() return an empty list.
 */
#include "DoredizAgent/Calls/PreparedCall.h"

#include <algorithm>

#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"
#include "platform/system/Defaults.h"

namespace dorediz::agent {

namespace NextCallSources {

// These texts are stored, so changing one makes entries saved with the old text fail to decode.
std::string_view rawValue(NextCallSource source) {
    switch (source) {
        case NextCallSource::interview: return "interview";
        case NextCallSource::write: return "write";
        case NextCallSource::powerpoint: return "powerpoint";
        case NextCallSource::googleSlides: return "google_slides";
        case NextCallSource::assistant: return "assistant";
    }
    return "write";
}

// Searches allCases, so a new source must be added there as well, or its stored text cannot be
// read back.
std::optional<NextCallSource> named(std::string_view raw) {
    for (const NextCallSource source : allCases) {
        if (rawValue(source) == raw) {
            return source;
        }
    }
    return std::nullopt;
}

}  // namespace NextCallSources

std::string_view NextCallMaterial::rawValue(Kind kind) {
    return kind == Kind::deck ? "deck" : "cue";
}

// An unknown text gives nothing instead of a default, which lets fromJSON() reject the entry.
std::optional<NextCallMaterial::Kind> NextCallMaterial::kindNamed(std::string_view raw) {
    if (raw == "deck") {
        return Kind::deck;
    }
    if (raw == "cue") {
        return Kind::cue;
    }
    return std::nullopt;
}

std::optional<NextCallMaterial> NextCallMaterial::made(
    platform::Clock::WallTime since, bool remote, const std::vector<ConversationEntry>& entries,
    const std::vector<CueRecord>& cues, const std::vector<Deck>& decks) {
    // Pointers into `entries`, kept in log order, so both reverse passes below meet the newest
    // entry first.
    std::vector<const ConversationEntry*> candidates;
    for (const ConversationEntry& entry : entries) {
        // An entry made exactly at `since` still counts; one that was undone does not.
        if (entry.kind != ConversationEntry::Kind::event || entry.at < since || entry.undone) {
            continue;
        }
        // The agent's own work, or the cue library's when material is expected from outside;
        // never the live follower's or the user's.
        if (!entry.source ||
            (remote && *entry.source == ConversationEntry::Source::remote)) {
            candidates.push_back(&entry);
        }
    }
    auto deckNamed = [&](const std::string& id) -> const Deck* {
        const auto found = std::find_if(decks.begin(), decks.end(),
                                        [&](const Deck& deck) { return deck.id == id; });
        return found == decks.end() ? nullptr : &*found;
    };
    // Decks get a pass of their own, so an older deck wins over a newer cue: with a deck logged at
    // 10:00 and a cue at 10:05, the deck is returned.
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
        if (!(*it)->deckID) {
            continue;
        }
        // A deck that no longer exists or has no slides is passed over, and the search goes on to
        // older entries.
        if (const Deck* deck = deckNamed(*(*it)->deckID); deck && !deck->slides.empty()) {
            return NextCallMaterial::deck(deck->id);
        }
    }
    // Reached only when no logged deck qualifies. The newest cue that still exists decides the
    // result.
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
        const auto& cueID = (*it)->cueID;
        if (!cueID || std::none_of(cues.begin(), cues.end(),
                                   [&](const CueRecord& cue) { return cue.id == *cueID; })) {
            continue;
        }
        // The slides are searched in all decks, not only in those the log names; if several hold
        // the cue, the first in the list is taken.
        for (const Deck& deck : decks) {
            for (const Deck::Slide& slide : deck.slides) {
                if (std::any_of(slide.cues.begin(), slide.cues.end(),
                                [&](const Deck::CueRef& ref) { return ref.id == *cueID; })) {
                    return NextCallMaterial::deck(deck.id);
                }
            }
        }
        return NextCallMaterial::cue(*cueID);
    }
    return std::nullopt;
}

bool PreparedCall::isOver(Date now) const {
    // The end itself counts as over: a call ending at 15:00 is over at 15:00 exactly. With a call,
    // `shown` plays no part.
    return call ? call->end <= now : shown;
}

JSONValue PreparedCall::json() const {
    JSONValue::Object object{
        {"kind", NextCallMaterial::rawValue(kind)},
        {"itemID", itemID},
        {"source", NextCallSources::rawValue(source)},
        {"preparedAt", UpcomingCall::referenceSeconds(preparedAt)},
        {"shown", shown},
    };
    if (call) {
        object.emplace("call", call->json());
    }
    return object;
}

std::optional<PreparedCall> PreparedCall::fromJSON(const JSONValue& value) {
    if (!value.object()) {
        return std::nullopt;
    }
    const std::string* kind = value.stringMember("kind");
    const std::string* itemID = value.stringMember("itemID");
    const std::string* source = value.stringMember("source");
    const JSONValue* preparedAt = value.member("preparedAt");
    const JSONValue* shown = value.member("shown");
    // Everything but the call is required. Testing boolean() here is what allows it to be
    // dereferenced further down.
    if (!kind || !itemID || !source || !preparedAt || !shown || !shown->boolean()) {
        return std::nullopt;
    }
    PreparedCall out;
    const auto parsedKind = NextCallMaterial::kindNamed(*kind);
    const auto parsedSource = NextCallSources::named(*source);
    const auto seconds = preparedAt->number();
    // A value that is not a number, or a number that does not convert, leaves the date empty and
    // rejects the entry.
    const auto date = seconds ? UpcomingCall::fromReferenceSeconds(*seconds) : std::nullopt;
    if (!parsedKind || !parsedSource || !date) {
        return std::nullopt;
    }
    out.kind = *parsedKind;
    out.itemID = *itemID;
    out.source = *parsedSource;
    out.preparedAt = *date;
    out.shown = *shown->boolean();
    // A missing or null call means no call, but a call that is present and unreadable rejects the
    // entry. Dropping only the call would change the meaning, as isOver() would then go by `shown`
    // and not by the call's end.
    if (const JSONValue* call = value.member("call"); call && !call->isNull()) {
        out.call = UpcomingCall::fromJSON(*call);
        if (!out.call) {
            return std::nullopt;
        }
    }
    return out;
}

JSONValue PreparedCall::listJSON(const std::vector<PreparedCall>& list) {
    JSONValue::Array out;
    out.reserve(list.size());
    for (const PreparedCall& entry : list) {
        out.push_back(entry.json());
    }
    return out;
}

std::optional<std::vector<PreparedCall>> PreparedCall::list(const JSONValue& value) {
    if (!value.array()) {
        return std::nullopt;
    }
    std::vector<PreparedCall> out;
    for (const JSONValue& element : *value.array()) {
        auto entry = fromJSON(element);
        if (!entry) {
            // A single bad element discards the whole list, not just itself.
            return std::nullopt;
        }
        out.push_back(std::move(*entry));
    }
    return out;
}

std::vector<PreparedCall> PreparedCall::load(const platform::Defaults& defaults,
                                             std::string_view key) {
    const auto stored = defaults.getJson(key);
    if (!stored) {
        return {};
    }
    // A missing key and an undecodable list both come back empty, so the caller cannot tell them
    // apart.
    return list(JSONValue::fromAny(*stored)).value_or(std::vector<PreparedCall>{});
}

void PreparedCall::save(platform::Defaults& defaults, const std::vector<PreparedCall>& list,
                        std::string_view key) {
    // An empty list is stored as no key at all, which load() reads back as empty.
    if (list.empty()) {
        defaults.remove(key);
        return;
    }
    defaults.set(key, listJSON(list).anyValue());
}

namespace NextCallAsk {

std::optional<std::string> quote(const std::optional<std::string>& text) {
    const std::string_view whole = text ? std::string_view(*text) : std::string_view();
    std::vector<std::string_view> words;
    std::size_t wordStart = 0;
    bool inWord = false;
    // nextCodePoint() moves `at` on, so the loop has no step of its own and `here` keeps where the
    // code point began. Bytes that give no code point count as part of a word.
    for (std::size_t at = 0; at < whole.size();) {
        const std::size_t here = at;
        const auto cp = text::nextCodePoint(whole, at);
        const bool space = cp && text::isWhitespace(*cp);
        if (space && inWord) {
            words.push_back(whole.substr(wordStart, here - wordStart));
            inWord = false;
        } else if (!space && !inWord) {
            wordStart = here;
            inWord = true;
        }
    }
    // The last word has no whitespace after it to close it.
    if (inWord) {
        words.push_back(whole.substr(wordStart));
    }
    // Absent, empty and blank texts have zero words and end here.
    if (words.size() < 3 || words.size() > 14) {
        return std::nullopt;
    }
    std::string joined;
    for (const std::string_view word : words) {
        if (!joined.empty()) {
            joined += ' ';
        }
        joined += word;
    }
    // Measured after joining, so runs of spaces and line breaks count as one character each, and
    // before a full stop is added.
    if (text::characterCount(joined) > 80) {
        return std::nullopt;
    }
    for (const std::string_view end : {".", "!", "?", "\u2026"}) {
        // Compares bytes, since the ellipsis takes several in UTF-8; the size check keeps the
        // subtraction from wrapping. A text "budget  for May" has no end mark and becomes "budget
        // for May."
        if (joined.size() >= end.size() && joined.compare(joined.size() - end.size(), end.size(), end) == 0) {
            return joined;
        }
    }
    return joined + ".";
}

std::string assistant(const std::optional<UpcomingCall>& call) {
    // A title is put between typographic quotes; the general wording used without a call is not.
    const std::string name = call ? "\u201C" + call->title + "\u201D" : std::string("my next call");
    return "Use dorediz to turn what we worked out here into three short slides for " + name +
           ", so I can show them on my camera. Keep my numbers and names as they are.";
}

}  // namespace NextCallAsk

}  // namespace dorediz::agent
