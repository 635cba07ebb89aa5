/*
 * Reads a deck from JSON, writes it back, and answers questions about its cues and slide order.
 * fromContent() checks every part through readSlide() and throws on the first problem, so no
 * half-read deck is returned. Keys it does not know are kept in "extra" at deck, slide and cue
 * level, and content() and json() lay the known fields over them, so they survive a round trip.
 * The queries work on the vectors as they stand, and slide indexes count from 0, while messages
 * count from 1.
 */
#include "DoredizAgent/Workspace/Deck.h"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "DoredizAgent/Cues/CueRecord.h"
#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"
#include "DoredizAgent/Workspace/WorkspaceError.h"
#include "platform/system/Iso8601.h"

namespace dorediz::agent {

namespace {

// Never returns, which is what lets the checks below use a pointer right after refusing a null
// one.
[[noreturn]] void refuse(std::string message) {
    throw WorkspaceError::badDeck(std::move(message));
}

// A value as a message quotes it: a string as itself, anything else as compact JSON.
std::string quoted(const JSONValue& value) {
    if (const std::string* s = value.string()) {
        return *s;
    }
    return value.text();
}

// Counts UTF-16 units, so "a" is 1 and an emoji beyond U+FFFF is 2. A position that yields no code
// point counts as 1. The loop ends only because nextCodePoint moves the offset forward.
std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    std::size_t offset = 0;
    while (offset < text.size()) {
        const auto cp = text::nextCodePoint(text, offset);
        units += cp && *cp > 0xFFFF ? 2 : 1;
    }
    return units;
}

// A member that is missing or null reads as absent.
const JSONValue* present(const JSONValue::Object& o, std::string_view key) {
    auto it = o.find(std::string(key));
    return it == o.end() || it->second.isNull() ? nullptr : &it->second;
}

// The set decides and the vector keeps the order of first appearance; both must be passed on
// together between calls.
void appendOnce(std::vector<std::string>& out, std::unordered_set<std::string>& seen,
                const std::string& id) {
    if (seen.insert(id).second) {
        out.push_back(id);
    }
}

// Takes the slide's number as the user counts it, for messages only. Every known key may be
// absent, in which case the field keeps its default.
Deck::Slide readSlide(const JSONValue& value, std::size_t n) {
    const JSONValue::Object* o = value.object();
    if (!o) {
        refuse(fmt::format("Slide {} must be an object.", n));
    }
    Deck::Slide slide;
    if (const JSONValue* cues = present(*o, "cues")) {
        const JSONValue::Array* list = cues->array();
        if (!list) {
            refuse(fmt::format("Slide {}'s cues must be a list.", n));
        }
        // Checked before the loop, so an oversized list is refused without reading its entries.
        if (list->size() > Deck::maxSlideCues) {
            refuse(fmt::format("Slide {} has {} cues; a slide holds at most {}.", n, list->size(),
                               Deck::maxSlideCues));
        }
        std::set<std::string> seen;
        for (const JSONValue& entry : *list) {
            const JSONValue::Object* ref = entry.object();
            const JSONValue* id = ref ? entry.member("id") : nullptr;
            const std::string* text = id ? id->string() : nullptr;
            if (!text || !CueRecord::isValidID(*text)) {
                // Quotes the id when there is one, and the whole entry when it has none or is not
                // an object.
                refuse(fmt::format("Slide {} names '{}', which is not a cue id.", n,
                                   quoted(id ? *id : entry)));
            }
            if (!seen.insert(*text).second) {
                refuse(fmt::format("Slide {} names {} twice.", n, *text));
            }
            // The rest of the entry travels with the reference; the id is taken out because json()
            // writes it from the field.
            Deck::CueRef out{*text, *ref};
            out.extra.erase("id");
            slide.cues.push_back(std::move(out));
        }
    }
    if (const JSONValue* notes = present(*o, "notes")) {
        const std::string* text = notes->string();
        if (!text) {
            refuse(fmt::format("Slide {}'s notes must be text.", n));
        }
        // This limit is in bytes, unlike the deck name's, which is in UTF-16 units.
        if (text->size() > Deck::maxNotesBytes) {
            refuse(fmt::format("Slide {}'s notes are {} bytes; the limit is {}.", n, text->size(),
                               Deck::maxNotesBytes));
        }
        slide.notes = *text;
    }
    if (const JSONValue* hidden = present(*o, "hidden")) {
        // Tests whether there is a boolean at all, not its value, so an explicit false passes.
        if (!hidden->boolean()) {
            refuse(fmt::format("Slide {}'s hidden must be true or false.", n));
        }
        slide.hidden = *hidden->boolean();
    }
    if (const JSONValue* original = present(*o, "original")) {
        const std::string* text = original->string();
        // An empty string is accepted and means the slide has no original; anything else must be a
        // valid cue id.
        if (!text || (!text->empty() && !CueRecord::isValidID(*text))) {
            refuse(fmt::format("Slide {}'s original names '{}', which is not a cue id.", n,
                               quoted(*original)));
        }
        if (!text->empty()) {
            slide.original = *text;
        }
    }
    if (const JSONValue* layout = present(*o, "layout")) {
        const std::string* text = layout->string();
        const auto parsed = text ? Deck::layout(*text) : std::nullopt;
        if (!parsed) {
            refuse(fmt::format("Slide {}'s layout is '{}'; it is camera or strip.", n,
                               quoted(*layout)));
        }
        slide.layout = *parsed;
    }
    slide.extra = *o;
    // Known keys must leave "extra", since json() omits some of them. A leftover "hidden": true
    // would otherwise come back after the slide had been shown again.
    for (const char* key : {"cues", "notes", "hidden", "original", "layout"}) {
        slide.extra.erase(key);
    }
    return slide;
}

}  // namespace

std::string_view Deck::rawValue(Layout layout) {
    return layout == Layout::strip ? "strip" : "camera";
}

std::optional<Deck::Layout> Deck::layout(std::string_view raw) {
    if (raw == "camera") {
        return Layout::camera;
    }
    if (raw == "strip") {
        return Layout::strip;
    }
    return std::nullopt;
}

std::vector<std::string> Deck::Slide::cueIDs() const {
    std::vector<std::string> out;
    out.reserve(cues.size());
    for (const CueRef& ref : cues) {
        out.push_back(ref.id);
    }
    return out;
}

JSONValue Deck::Slide::json() const {
    // Starts from the unknown keys so that the fields written afterwards win over any of the same
    // name.
    JSONValue::Object o = extra;
    JSONValue::Array list;
    for (const CueRef& ref : cues) {
        JSONValue::Object entry = ref.extra;
        entry["id"] = ref.id;
        list.emplace_back(std::move(entry));
    }
    o["cues"] = std::move(list);
    o["notes"] = notes;
    // Written only when set: a visible slide, a missing original and the camera layout leave no
    // key, while cues and notes are always written.
    if (hidden) {
        o["hidden"] = true;
    }
    if (original) {
        o["original"] = *original;
    }
    if (layout == Layout::strip) {
        o["layout"] = "strip";
    }
    return JSONValue(std::move(o));
}

// The id and both dates come from the caller, not from the content. Throws badDeck on the first
// rule broken.
Deck Deck::fromContent(std::string id, const JSONValue& content, Date createdAt, Date updatedAt) {
    const JSONValue::Object* o = content.object();
    if (!o) {
        refuse("A deck must be an object.");
    }
    const JSONValue* nameValue = content.member("name");
    const std::string* name = nameValue ? nameValue->string() : nullptr;
    // Trimming serves only this test for a blank name; the name is measured and stored with its
    // spaces.
    if (!name || text::trimmed(*name).empty()) {
        refuse("A deck needs a name.");
    }
    if (const std::size_t length = utf16Length(*name); length > maxNameLength) {
        refuse(fmt::format("The deck's name is {} characters; the limit is {}.", length,
                           maxNameLength));
    }
    Deck deck;
    deck.id = std::move(id);
    deck.name = *name;
    deck.createdAt = createdAt;
    deck.updatedAt = updatedAt;
    if (const JSONValue* alwaysOn = present(*o, "alwaysOn")) {
        const JSONValue::Array* list = alwaysOn->array();
        if (!list) {
            refuse("alwaysOn must be a list of cue ids.");
        }
        if (list->size() > maxAlwaysOn) {
            refuse(fmt::format("alwaysOn names {} cues; a deck keeps at most {} always on.",
                               list->size(), maxAlwaysOn));
        }
        std::set<std::string> seen;
        for (const JSONValue& entry : *list) {
            const std::string* cue = entry.string();
            if (!cue || !CueRecord::isValidID(*cue)) {
                refuse("alwaysOn names '" + quoted(entry) + "', which is not a cue id.");
            }
            // A repeated id is an error here rather than being dropped silently, as within a
            // slide's cues.
            if (!seen.insert(*cue).second) {
                refuse("alwaysOn names " + *cue + " twice.");
            }
            deck.alwaysOn.push_back(*cue);
        }
    }
    if (const JSONValue* slides = present(*o, "slides")) {
        const JSONValue::Array* list = slides->array();
        if (!list) {
            refuse("slides must be a list.");
        }
        if (list->size() > maxSlides) {
            refuse(
                fmt::format("The deck has {} slides; the limit is {}.", list->size(), maxSlides));
        }
        deck.slides.reserve(list->size());
        for (std::size_t i = 0; i < list->size(); ++i) {
            // Messages name slides from 1, so index 0 is reported as slide 1.
            deck.slides.push_back(readSlide((*list)[i], i + 1));
        }
    }
    deck.extra = *o;
    for (const char* key : {"name", "alwaysOn", "slides"}) {
        deck.extra.erase(key);
    }
    // Envelope keys are dropped as well, so content() does not write them back from "extra".
    for (std::string_view key : envelope) {
        deck.extra.erase(std::string(key));
    }
    return deck;
}

// The counterpart of fromContent(): both lists are written even when empty, and the id and dates
// are left out.
JSONValue Deck::content() const {
    JSONValue::Object o = extra;
    o["name"] = name;
    JSONValue::Array on(alwaysOn.begin(), alwaysOn.end());
    o["alwaysOn"] = std::move(on);
    JSONValue::Array list;
    list.reserve(slides.size());
    for (const Slide& slide : slides) {
        list.push_back(slide.json());
    }
    o["slides"] = std::move(list);
    return JSONValue(std::move(o));
}

Deck::Date Deck::distantPast() {
    // 1700-01-01T00:00:00Z: the wall clock counts nanoseconds in 64 bits (the years 1678 to
    // 2262), so the year 1 cannot be held; any date before real ones sorts the same.
    return Date{std::chrono::seconds{-8520336000LL}};
}

std::optional<Deck::Date> Deck::date(const std::string* text) {
    return text ? date(std::string_view(*text)) : std::nullopt;
}

std::optional<Deck::Date> Deck::date(std::string_view text) {
    // The fraction parser runs only if this one finds no date; text that neither accepts gives
    // nullopt.
    if (auto whole = platform::parseInternetDateTimeClamped(text)) {
        return whole;
    }
    return platform::parseInternetDateTimeWithFraction(text, /*clamping=*/true);
}

// Twelve slides with two hidden read "12 slides, 2 of them backups"; with none hidden the second
// part is dropped.
std::string Deck::sizeWords() const {
    const auto hidden =
        std::count_if(slides.begin(), slides.end(), [](const Slide& s) { return s.hidden; });
    std::string out = fmt::format("{} slide{}", slides.size(), slides.size() == 1 ? "" : "s");
    if (hidden >= 1) {
        out += fmt::format(", {} of them backup{}", hidden, hidden == 1 ? "" : "s");
    }
    return out;
}

// Always-on cues come first, then slide cues in slide order, each once. With c always on and
// slides [a, c] and [a, b], the result is c, a, b. A slide's original is not included.
std::vector<std::string> Deck::cueIDs() const {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const std::string& id : alwaysOn) {
        appendOnce(out, seen, id);
    }
    for (const Slide& slide : slides) {
        for (const CueRef& ref : slide.cues) {
            appendOnce(out, seen, ref.id);
        }
    }
    return out;
}

// Takes cueIDs() and removes the always-on ones, even where a slide also lists them: c, a, b
// becomes a, b. The strings can be moved because the list is a temporary of its own.
std::vector<std::string> Deck::cardIDs() const {
    std::vector<std::string> out;
    for (std::string& id : cueIDs()) {
        if (std::find(alwaysOn.begin(), alwaysOn.end(), id) == alwaysOn.end()) {
            out.push_back(std::move(id));
        }
    }
    return out;
}

// Extends cueIDs() with the originals, which follow at the end unless already listed.
std::vector<std::string> Deck::referencedIDs() const {
    std::vector<std::string> out = cueIDs();
    // Seeded with the ids already collected, or an original that is also in use would appear
    // twice.
    std::unordered_set<std::string> seen(out.begin(), out.end());
    for (const Slide& slide : slides) {
        if (slide.original) {
            appendOnce(out, seen, *slide.original);
        }
    }
    return out;
}

std::vector<std::string> Deck::cameraCues(std::int64_t slide) const {
    // An index outside the deck gives an empty list, without even the always-on cues.
    if (slide < 0 || slide >= static_cast<std::int64_t>(slides.size())) {
        return {};
    }
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const std::string& id : alwaysOn) {
        appendOnce(out, seen, id);
    }
    for (const CueRef& ref : slides[static_cast<std::size_t>(slide)].cues) {
        appendOnce(out, seen, ref.id);
    }
    return out;
}

// When all slides are hidden the answer is 0, and it is also 0 for an empty deck, so callers must
// check that a slide exists before using it.
std::int64_t Deck::firstSlide() const {
    for (std::size_t i = 0; i < slides.size(); ++i) {
        if (!slides[i].hidden) {
            return static_cast<std::int64_t>(i);
        }
    }
    return 0;
}

std::int64_t Deck::lastSlide() const {
    // Testing before the decrement keeps the unsigned index from wrapping below zero.
    for (std::size_t i = slides.size(); i-- > 0;) {
        if (!slides[i].hidden) {
            return static_cast<std::int64_t>(i);
        }
    }
    // With all slides hidden this is the last one, where firstSlide() falls back to the first.
    return slides.empty() ? 0 : static_cast<std::int64_t>(slides.size()) - 1;
}

std::optional<std::int64_t> Deck::slideAfter(std::int64_t index) const {
    const auto count = static_cast<std::int64_t>(slides.size());
    // A negative index starts the search at slide 0, so passing -1 finds the first visible slide.
    // Hidden slides are passed over, and nullopt means none follows.
    for (std::int64_t i = std::max<std::int64_t>(index + 1, 0); i < count; ++i) {
        if (!slides[static_cast<std::size_t>(i)].hidden) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> Deck::slideBefore(std::int64_t index) const {
    const auto count = static_cast<std::int64_t>(slides.size());
    // An index past the end is pulled back to the last slide, so passing the slide count finds the
    // last visible one.
    for (std::int64_t i = std::min(index - 1, count - 1); i >= 0; --i) {
        if (!slides[static_cast<std::size_t>(i)].hidden) {
            return i;
        }
    }
    return std::nullopt;
}

// Counts neighbouring slides that differ by exactly one cue added or removed. Going from {a} to
// {a, b} counts; from {a, b} to {a, c} does not, as two cues differ, and neither does a mere
// change of order.
std::int64_t Deck::oneCueSteps() const {
    std::int64_t steps = 0;
    // Adding on the left avoids the wrap that size() - 1 would cause for an empty deck.
    for (std::size_t k = 0; k + 1 < slides.size(); ++k) {
        const auto a = slides[k].cueIDs();
        const auto b = slides[k + 1].cueIDs();
        // The difference below needs sorted input, which the sets provide.
        const std::set<std::string> sa(a.begin(), a.end());
        const std::set<std::string> sb(b.begin(), b.end());
        std::vector<std::string> diff;
        std::set_symmetric_difference(sa.begin(), sa.end(), sb.begin(), sb.end(),
                                      std::back_inserter(diff));
        if (diff.size() == 1) {
            ++steps;
        }
    }
    return steps;
}

}  // namespace dorediz::agent
