// The outline stage: the planner's text, the cleaning of its plan and the plan as the card
// builders read it.
#include <algorithm>

#include "DoredizAgent/DeckPipeline/DeckPipeline.h"
#include "DoredizAgent/Text/Regex.h"

namespace dorediz::agent {

namespace {

// Gives "[3, 4]", and "[]" for no slides.
std::string slideList(const std::vector<std::int64_t>& from) {
    std::string out = "[";
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(from[i]);
    }
    return out + "]";
}

// The fallback serves a missing or non-text value only; an empty string that is there is returned
// as it is.
std::string stringOr(const JSONValue& object, std::string_view key, std::string fallback) {
    const auto* text = object.stringMember(key);
    return text ? *text : fallback;
}

}  // namespace

// The planner sees digests, not the slides' full text. Without stored digests the list of slides
// is empty, and without `source` the count is 0.
std::string DeckPipeline::outlinerText() const {
    std::vector<JSONValue> digests;
    if (auto found = progress.find("digests"); found != progress.end() && found->second.array())
        digests = *found->second.array();
    std::set<std::int64_t> hidden;
    // Only the first line of a slide's text is searched, so the same words in the slide's body do
    // not mark it as hidden.
    for (const auto& [n, text] : briefSlides)
        if (text.substr(0, text.find('\n')).find("(hidden in the file)") != std::string::npos)
            hidden.insert(n);
    std::optional<std::string> logo;
    static const text::Regex logoLine(R"re(The deck's logo: (s\d+e\d+))re");
    // The logo is an extra: when the header does not name one, or the match runs out of time, the
    // text simply leaves it out.
    try {
        if (auto match = logoLine.firstMatch(header))
            if (auto group = match->group(header, 1)) logo = std::string(*group);
    } catch (const text::RegexTimeLimitError&) {
        logo.reset();
    }
    std::string out = "The talk: " + talk.line() + "\nThe file has " +
                      std::to_string(source ? source->extract.slides.size() : 0) + " slides";
    if (logo) out += "; its logo (" + *logo + ") is always on and left out of the slides";
    out += ".\n\nThe slides:\n";
    for (std::size_t i = 0; i < digests.size(); ++i) {
        if (i) out += '\n';
        out += digestLine(digests[i], hidden);
    }
    return out;
}

// Turns whatever the model answered into a plan that keeps the rules: each slide number lies in
// the file and belongs to one entry at most, and no entry is without slides. An answer that is not
// an object gives an empty outline, so the caller has to look for cards.
DeckPipeline::Outline DeckPipeline::clean(const JSONValue& answer, std::int64_t slides) {
    // Shared by both calls of the lambda below. The cards are read first and so have first claim
    // on a slide; a backup gets only what they left.
    std::set<std::int64_t> used;
    const std::int64_t top = std::max<std::int64_t>(slides, 1);
    const auto entries = [&](std::string_view key, bool hidden) {
        std::vector<Entry> out;
        const JSONValue* list = answer.object() ? answer.member(key) : nullptr;
        if (!list || !list->array()) return out;
        for (const auto& element : *list->array()) {
            std::vector<std::int64_t> kept;
            const JSONValue* from = element.object() ? element.member("from") : nullptr;
            if (from && from->array())
                for (const auto& n : *from->array()) {
                    // Beyond 64 bits is out of range like any other number past the file.
                    const auto t = n.integer();
                    // `used` grows only after the whole list is read, so repeats within one list
                    // need the second test. In a file of 10 slides, [3, 3, 12] keeps [3]; a
                    // following entry with [4, 3] keeps [4], and one with only [3] is dropped.
                    if (!t || *t < 1 || *t > top || used.count(*t)) continue;
                    if (std::find(kept.begin(), kept.end(), *t) == kept.end()) kept.push_back(*t);
                }
            std::sort(kept.begin(), kept.end());
            used.insert(kept.begin(), kept.end());
            // Elements that are not objects also end here, as they have no numbers, so the reads
            // below always meet an object.
            if (kept.empty()) continue;
            Entry e;
            e.from = std::move(kept);
            const std::string* type = element.stringMember("type");
            const auto& known = DeckCards::types();
            // An unknown or missing type becomes "statement" and the entry stays.
            e.type = type && std::find(known.begin(), known.end(), *type) != known.end()
                         ? *type
                         : "statement";
            e.point = stringOr(element, "point", "");
            // An empty section counts as missing here, since jobs groups by this name.
            const std::string* section = element.stringMember("section");
            e.section = section && !section->empty() ? *section : "talk";
            e.handoff = stringOr(element, "handoff", "");
            e.hidden = hidden;
            out.push_back(std::move(e));
        }
        return out;
    };
    Outline outline;
    outline.cards = entries("cards", false);
    outline.backups = entries("backups", true);
    // The surplus is cut from the end, so the planner's first backups stay.
    if (outline.backups.size() > maxBackups) outline.backups.resize(maxBackups);
    if (const JSONValue* gaps = answer.object() ? answer.member("gaps") : nullptr;
        gaps && gaps->array())
        for (const auto& gap : *gaps->array()) {
            const auto* text = gap.string();
            if (!text) continue;
            const auto space = [](char c) {
                return c == ' ' || c == '\t' || c == '\n' || c == '\r';
            };
            std::string_view t = *text;
            while (!t.empty() && space(t.front())) t.remove_prefix(1);
            while (!t.empty() && space(t.back())) t.remove_suffix(1);
            if (!t.empty()) outline.gaps.emplace_back(t);
        }
    return outline;
}

// Unlike clean, this keeps slide numbers, types and the number of entries as stored. Both lists
// must be there, and at least one card; missing gaps are fine.
std::optional<DeckPipeline::Outline> DeckPipeline::outlineFrom(const JSONValue& stored) {
    const JSONValue* cards = stored.member("cards");
    const JSONValue* backups = stored.member("backups");
    if (!stored.object() || !cards || !cards->array() || !backups || !backups->array())
        return std::nullopt;
    const auto entry = [](const JSONValue& element) {
        // A broken element becomes a default entry instead of being skipped. Cards and fallbacks
        // are keyed by position, so leaving one out would shift all that follow.
        Entry e{{}, "statement", "", "talk", "", false};
        if (!element.object()) return e;
        if (const JSONValue* from = element.member("from"); from && from->array())
            for (const auto& n : *from->array())
                if (auto t = n.integer()) e.from.push_back(*t);
        e.type = stringOr(element, "type", "statement");
        e.point = stringOr(element, "point", "");
        e.section = stringOr(element, "section", "talk");
        e.handoff = stringOr(element, "handoff", "");
        if (const JSONValue* hidden = element.member("hidden"))
            e.hidden = hidden->boolean().value_or(false);
        return e;
    };
    Outline outline;
    for (const auto& c : *cards->array()) outline.cards.push_back(entry(c));
    for (const auto& b : *backups->array()) outline.backups.push_back(entry(b));
    if (outline.cards.empty()) return std::nullopt;
    if (const JSONValue* gaps = stored.member("gaps"); gaps && gaps->array())
        for (const auto& gap : *gaps->array())
            if (const auto* text = gap.string()) outline.gaps.push_back(*text);
    return outline;
}

// The whole plan as text, with cards numbered from 1 and backups from B1, the same numbers that
// `line` uses, so a builder can find its own cards in it. Backups carry no section or hand-off.
std::string DeckPipeline::outlineText() const {
    std::string out = "The talk: " + talk.line() + "\n\nThe outline, cards on camera in order:";
    for (std::size_t i = 0; i < outline.cards.size(); ++i) {
        const Entry& e = outline.cards[i];
        out += "\n" + std::to_string(i + 1) + ". [" + e.section + "] from " + slideList(e.from) +
               ", " + e.type + ": " + e.point + " -> hand-off: " + e.handoff;
    }
    out += "\n\nBackups (hidden, after the talk):";
    for (std::size_t i = 0; i < outline.backups.size(); ++i) {
        const Entry& e = outline.backups[i];
        out += "\nB" + std::to_string(i + 1) + ". from " + slideList(e.from) + ", " + e.type +
               ": " + e.point;
    }
    return out;
}

std::int64_t DeckPipeline::entryCount() const {
    return static_cast<std::int64_t>(outline.cards.size() + outline.backups.size());
}

// With 10 cards, index 9 is the last card and 10 the first backup. An index outside the list,
// negative ones included, makes at() throw. The reference points into `outline` and ends with any
// change to its lists.
const DeckPipeline::Entry& DeckPipeline::entry(std::int64_t index) const {
    const auto cardCount = static_cast<std::int64_t>(outline.cards.size());
    return index < cardCount ? outline.cards.at(static_cast<std::size_t>(index))
                             : outline.backups.at(static_cast<std::size_t>(index - cardCount));
}

// A backup's number starts again after the cards: with 10 cards, index 11 is "backup B2", as 11 -
// 10 + 1 = 2. The entry's hidden flag picks the form.
std::string DeckPipeline::line(std::int64_t index) const {
    const Entry& e = entry(index);
    if (!e.hidden)
        return "card " + std::to_string(index + 1) + ", from " + slideList(e.from) + ", " + e.type +
               ": " + e.point + " -> hand-off: " + e.handoff;
    return "backup B" + std::to_string(index - static_cast<std::int64_t>(outline.cards.size()) + 1) +
           ", from " + slideList(e.from) + ", " + e.type + ": " + e.point;
}

}  // namespace dorediz::agent
