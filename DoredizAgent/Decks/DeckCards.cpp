/*
 * Checks a proposed set of slide cards against the deck they are drawn from and returns either a
 * complete Spec or a list of problems, never both. check() reads the JSON, prunes each card and
 * passes it to checkCard(), which runs its fields through a CardCheck. Card words must come from
 * the file's slides named in "from", while figures in the notes may come from anywhere in the
 * deck. Both sides of each comparison go through the same normalising code, tokens() for words and
 * values() for figures, so a change there shifts both together. Problems are collected rather than
 * stopping at the first, and the rules about backups run last because they need the whole list.
 */
#include "DoredizAgent/Decks/DeckCards.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "DoredizAgent/Text/Numbers.h"
#include "DoredizAgent/Text/Regex.h"
#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"

namespace dorediz::agent {
namespace {

// Matches whole words in either case, and also a bracket pair with nothing but white space inside.
const text::Regex& placeholderPattern() {
    static const text::Regex p(
        R"(\b(lorem|ipsum|TBD|TODO|XX+|your (company|name|uncle))\b|\[\s*\])",
        text::Regex::caseInsensitive);
    return p;
}

// A longer token starts with a letter or digit and ends with one or with "%", so marks survive
// inside but not at the end: "co-founder." gives "co-founder". The second branch takes single
// characters, so "$5m" gives "$" and "5m".
const text::Regex& tokenPattern() {
    static const text::Regex p(R"([\p{L}\p{N}][\p{L}\p{N}'.%$#+/-]*[\p{L}\p{N}%]|[\p{L}\p{N}%$])");
    return p;
}

// Matches a digit and one separator before exactly three digits. The lookahead leaves those digits
// unconsumed, so the next group can match too: "1,234,567" becomes "1234567" in one pass.
const text::Regex& groupedDigits() {
    static const text::Regex p(R"((\d)[\s,.\x{202F}](?=\d{3}\b))");
    return p;
}

// Group 1 is the number and group 2 the optional unit. The grouped form is tried first so that "12
// 500" is one number. The closing word boundary keeps out digits glued to other letters, as in
// "2nd".
const text::Regex& numberPattern() {
    static const text::Regex p(
        R"((\d{1,3}(?:[ \x{202F},]\d{3})+(?:\.\d+)?|\d+(?:[.,]\d+)?)\s*(k|m|b|g|thousand|million|billion)?\b)",
        text::Regex::caseInsensitive);
    return p;
}

// Tells a thousands comma from a decimal one: "12,500" matches, "2,5" does not.
const text::Regex& commaThousands() {
    static const text::Regex p(R"(^\d{1,3}(,\d{3})+$)");
    return p;
}

// Past their length limit, a field's words and template test look at this much of it: the
// length problem refuses the card anyway, and an endless text must not hold the check.
constexpr std::size_t checkedPrefixBytes = 4096;
// Notes are at most 4000 bytes in a deck; a longer answer is checked on its start.
constexpr std::size_t checkedNotesBytes = 65536;

// Works left to right and does not search the inserted text again. `what` must not be empty, or
// the position would stop advancing and the loop would not end.
std::string replaced(std::string text, std::string_view what, std::string_view with) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (true) {
        const std::size_t found = text.find(what, at);
        if (found == std::string::npos) {
            out.append(text, at, std::string::npos);
            return out;
        }
        out.append(text, at, found - at);
        out += with;
        at = found + what.size();
    }
}

// Removes the emphasis marks so that lengths and words are judged on the text without them. Single
// brackets and single underscores stay.
std::string withoutMarks(std::string text) {
    text = replaced(std::move(text), "[[", "");
    text = replaced(std::move(text), "]]", "");
    return replaced(std::move(text), "__", "");
}

// Counts without overlap, so "[[[" holds one "[[".
std::size_t occurrences(std::string_view text, std::string_view what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos;
         at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

// Returns a view into the argument, so the caller's text must outlive it. Line breaks are not
// trimmed.
std::string_view trimmedSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string joined(const std::vector<std::int64_t>& numbers) {
    std::string out;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        out += (i ? ", " : "") + std::to_string(numbers[i]);
    }
    return out;
}

std::optional<double> decimalNumber(std::string_view text) {
    // Digits with at most one "." between digits; std::from_chars would also take "1e5".
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos ||
        occurrences(text, ".") > 1 || text.front() == '.' || text.back() == '.') {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for a double reports an error here and is dropped rather than read as
    // some other value.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// A unit outside the table counts as 1. Case is ignored, so "2.5M" and "2.5m" both scale by 1e6.
double multiplier(std::string_view unit) {
    static const std::map<std::string, double, std::less<>> table{
        {"k", 1e3},        {"thousand", 1e3}, {"m", 1e6}, {"million", 1e6},
        {"b", 1e9},        {"billion", 1e9},  {"g", 1e9},
    };
    const auto it = table.find(text::lowercased(unit));
    return it == table.end() ? 1 : it->second;
}

// The slide of the file a picture id stands on, or none when it names no picture.
std::optional<std::int64_t> pictureSlide(const DeckExtract& deck, std::string_view id) {
    // An element that is found but has no picture path counts as no picture.
    const auto found = deck.picture(id);
    if (!found || !found->second.picturePath()) {
        return std::nullopt;
    }
    return found->first;
}

// Allows a gap of 1.1% of the deck's figure, so rounded figures pass: against 1000 in the deck,
// 1010 is confirmed and 1020 is not. The floor of 1e-9 keeps a deck figure of 0 from needing an
// exact match. With no figures nothing is confirmed.
bool confirmed(double x, const std::vector<double>& figures) {
    return std::any_of(figures.begin(), figures.end(), [x](double v) {
        const double tolerance = 0.011 * std::abs(v);
        return std::abs(x - v) <= (tolerance > 1e-9 ? tolerance : 1e-9);
    });
}

// One card, checked field by field; `problems` collects in the order found.
class CardCheck {
  public:
    // Keeps a view of `place` and references to `from` and `deck`, so all three must outlive the
    // object. Only the source words are owned.
    CardCheck(std::string_view place, const std::vector<std::int64_t>& from,
              const DeckExtract& deck, std::set<std::string, std::less<>> source)
        : place_(place), from_(from), deck_(deck), source_(std::move(source)) {}

    std::vector<std::string> problems;

    // Checks one text member of `owner`. A missing, non-text or blank required value ends the
    // check with a single problem; after that, length, marks, template text and foreign words are
    // judged independently, so one field can add several. `lengthKey` is for a member whose limit
    // is listed under another name.
    void field(const JSONValue& owner, std::string_view type, std::string_view name,
               bool required, std::string_view lengthKey = {}) {
        const JSONValue* member = owner.member(name);
        if (!member) {
            if (required) {
                needs(type, name);
            }
            return;
        }
        const std::string* given = member->string();
        if (!given) {
            add(fmt::format("{}: {} is text.", place_, name));
            return;
        }
        const std::string plain = withoutMarks(*given);
        // Tested after the marks are gone, so a required field holding only "[[ ]]" counts as
        // missing.
        if (required && trimmedSpacesAndTabs(plain).empty()) {
            needs(type, name);
            return;
        }
        const std::size_t limit = DeckCards::maxLength(lengthKey.empty() ? name : lengthKey);
        const std::size_t length = text::characterCount(plain);
        if (length > limit) {
            add(fmt::format("{}: {} is {} characters, at most {}: cut words.", place_, name,
                            length, limit));
        }
        // Counted on the text as given, because `plain` has already lost its marks. "__" both
        // opens and closes, so an odd count means one is left open.
        if (occurrences(*given, "[[") != occurrences(*given, "]]") ||
            occurrences(*given, "__") % 2 != 0) {
            add(fmt::format("{}: {} has an unclosed [[ ]] or __ __.", place_, name));
        }
        const std::string_view checked =
            length > limit ? text::truncateUtf8(plain, checkedPrefixBytes) : plain;
        try {
            if (placeholderPattern().contains(checked)) {
                add(fmt::format("{}: {} has template text ({}); it never goes on camera.", place_,
                                name, plain));
            }
            // A set, so a repeated foreign word is named once and the list comes out in sorted
            // order.
            std::set<std::string> foreign;
            for (std::string& token : DeckCards::tokens(checked)) {
                // A token is moved only after both lookups, which still need its text.
                if (!source_.contains(token) && !DeckCards::connecting().contains(token)) {
                    foreign.insert(std::move(token));
                }
            }
            if (!foreign.empty()) {
                std::string list;
                for (const std::string& word : foreign) {
                    list += (list.empty() ? "" : ", ") + word;
                }
                add(fmt::format(
                    "{}: {} has words that are not on the file's slide {}: {}. Copy the file's "
                    "words and shorten by deleting.",
                    place_, name, joined(from_), list));
            }
        } catch (const text::RegexTimeLimitError&) {
            // A pattern that runs out of time becomes a problem of this field, so the remaining
            // fields are still checked.
            add(fmt::format("{}: {} is too long to check: cut words.", place_, name));
        }
    }

    // The picture must exist in the deck and also stand on one of the slides the card is drawn
    // from. A picture from another slide is refused with that slide's number.
    void picture(const std::string& id) {
        const auto on = pictureSlide(deck_, id);
        if (!on) {
            add(fmt::format("{}: no picture {} in the brief.", place_, id));
        } else if (std::find(from_.begin(), from_.end(), *on) == from_.end()) {
            add(fmt::format("{}: {} is on the file's slide {}, not on this card's slides.",
                            place_, id, *on));
        }
    }

    void needs(std::string_view type, std::string_view name) {
        add(fmt::format("{}: {} needs {}.", place_, type, name));
    }

    void add(std::string problem) { problems.push_back(std::move(problem)); }

  private:
    std::string_view place_;
    const std::vector<std::int64_t>& from_;
    const DeckExtract& deck_;
    std::set<std::string, std::less<>> source_;
};

// One shared default value, used where a slide entry or list item is not an object. The code after
// it then runs the same member lookups without a separate branch.
const JSONValue& nothing() {
    static const JSONValue none;
    return none;
}

}  // namespace

// Empty when the card is not an object or yields no type text.
std::string DeckCards::Slide::type() const {
    const std::string* t = card.object() ? card.stringMember("type") : nullptr;
    return t ? *t : std::string();
}

// Returns copies in deck order. Together with backups() it splits the slides by `hidden`, so each
// slide is in exactly one of the two results.
std::vector<DeckCards::Slide> DeckCards::Spec::onCamera() const {
    std::vector<Slide> out;
    std::copy_if(slides.begin(), slides.end(), std::back_inserter(out),
                 [](const Slide& s) { return !s.hidden; });
    return out;
}

std::vector<DeckCards::Slide> DeckCards::Spec::backups() const {
    std::vector<Slide> out;
    std::copy_if(slides.begin(), slides.end(), std::back_inserter(out),
                 [](const Slide& s) { return s.hidden; });
    return out;
}

// The order here is the order in which the types are named in the problem text. A type added here
// also needs an entry in items(), unless checkCard() returns before its list part as it does for
// "statement" and "picture".
const std::vector<std::string>& DeckCards::types() {
    static const std::vector<std::string> all{"statement", "rows",    "steps", "people",
                                              "numbers",   "picture", "quotes"};
    return all;
}

// The key is the card member that holds the list, and the number is how many entries it may have.
// Types without a list give no value.
std::optional<DeckCards::Items> DeckCards::items(std::string_view type) {
    if (type == "rows") return Items{"rows", 3};
    if (type == "steps") return Items{"steps", 4};
    if (type == "people") return Items{"people", 3};
    if (type == "numbers") return Items{"numbers", 3};
    if (type == "quotes") return Items{"quotes", 3};
    return std::nullopt;
}

// Limits are in characters, not bytes. An unknown key gives 0, which would make field() refuse any
// text that is not empty, so a new field name needs an entry here.
std::size_t DeckCards::maxLength(std::string_view key) {
    static const std::map<std::string, std::size_t, std::less<>> table{
        {"title", 70}, {"kicker", 40}, {"line", 110}, {"foot", 90},  {"text", 90},  {"label", 40},
        {"name", 40},  {"role", 20},   {"value", 14}, {"who", 70},   {"quote", 150},
    };
    const auto it = table.find(key);
    return it == table.end() ? 0 : it->second;
}

// Words a card may use even when the file's slide lacks them. They are in lower case because
// tokens() lowercases its input before the lookup.
const std::set<std::string, std::less<>>& DeckCards::connecting() {
    static const std::set<std::string, std::less<>> words{
        "and", "or", "the", "a",  "an", "of",  "to", "in",
        "for", "with", "vs", "is", "are", "&", "-", "+",
    };
    return words;
}

// Rebuilds the value from the inside out without object members that are empty arrays or blank
// text, so {"rows": [], "foot": " "} becomes {}. A blank optional field is thus treated like one
// left out. Array elements are never dropped, so positions and counts hold.
JSONValue DeckCards::pruned(const JSONValue& value) {
    if (const JSONValue::Array* array = value.array()) {
        JSONValue::Array out;
        out.reserve(array->size());
        for (const JSONValue& element : *array) {
            out.push_back(pruned(element));
        }
        return JSONValue(std::move(out));
    }
    if (const JSONValue::Object* object = value.object()) {
        JSONValue::Object out;
        for (const auto& [key, member] : *object) {
            JSONValue kept = pruned(member);
            const JSONValue::Array* a = kept.array();
            const std::string* s = kept.string();
            if ((a && a->empty()) || (s && text::trimmed(*s).empty())) {
                continue;
            }
            out.emplace(key, std::move(kept));
        }
        return JSONValue(std::move(out));
    }
    return value;
}

// Brings text to one common form before splitting it, so that a card and its source match despite
// different quotes, case or digit grouping. "Users’ 1,250" turns into "users' 1250" and gives
// "users" and "1250". The separators must go before the token pattern runs, or "12 000" would
// split into two tokens.
std::vector<std::string> DeckCards::tokens(std::string_view input) {
    std::string text = text::lowercased(text::nfkc(input));
    text = replaced(std::move(text), "\u2019", "'");
    text = replaced(std::move(text), "\u2018", "'");
    text = replaced(std::move(text), "\u201C", "\"");
    text = replaced(std::move(text), "\u201D", "\"");
    text = groupedDigits().replaceAll(text, "$1");
    std::vector<std::string> out;
    for (const text::RegexMatch& m : tokenPattern().allMatches(text)) {
        out.emplace_back(m.in(text));
    }
    return out;
}

// Gathers the words a card drawn from these slides may use: paragraph text, picture descriptions
// and, when `text` is given, the plain lines of the same slide numbers. `text` may be null.
std::set<std::string, std::less<>> DeckCards::sourceTokens(const std::vector<std::int64_t>& from,
                                                          const DeckExtract& deck,
                                                          const DeckText* text) {
    std::set<std::string, std::less<>> out;
    const auto take = [&out](std::string_view words) {
        for (std::string& token : tokens(words)) {
            out.insert(std::move(token));
        }
    };
    for (const std::int64_t n : from) {
        const DeckExtract::Slide* slide = deck.slide(n);
        // A number with no slide adds nothing, not even its plain lines. check() rejects numbers
        // out of range before it gets here.
        if (!slide) {
            continue;
        }
        for (const DeckExtract::Element& element : slide->elements) {
            if (const auto* picture = std::get_if<DeckExtract::Element::Picture>(&element.kind)) {
                take(picture->description);
            } else {
                for (const DeckExtract::Paragraph& p : element.paragraphs()) {
                    take(p.text());
                }
            }
        }
        if (text) {
            const auto plain = std::find_if(text->slides.begin(), text->slides.end(),
                                            [n](const DeckText::Slide& s) { return s.number == n; });
            if (plain != text->slides.end()) {
                for (const std::string& line : plain->lines) {
                    take(line);
                }
            }
        }
    }
    return out;
}

// Reads the figures in a text as plain values, each with its wording for messages. "2,5 million"
// has a decimal comma, becomes 2.5 and yields 2500000; "12,500" has a thousands comma and yields
// 12500.
std::vector<DeckCards::Figure> DeckCards::values(std::string_view input) {
    const std::string text = text::nfkc(input);
    std::vector<Figure> out;
    for (const text::RegexMatch& m : numberPattern().allMatches(text)) {
        std::string number;
        const std::string_view digits = m.group(text, 1).value_or(std::string_view());
        for (const char c : digits) {
            // Joins groups split by spaces, so "12 500" is read as 12500.
            if (c != ' ') {
                number += c;
            }
        }
        // NFKC has made every U+202F a space already; what is left are plain digits and marks.
        number = commaThousands().matchesWhole(number) ? replaced(number, ",", "")
                                                       : replaced(number, ",", ".");
        const auto value = decimalNumber(number);
        if (!value) {
            continue;
        }
        const auto unit = m.group(text, 2);
        const double factor = unit ? multiplier(*unit) : 1;
        // The match can end in a space, as "10 " does in "10 km", where "k" is not a whole unit.
        // Trimming keeps that space out of the message.
        out.push_back({std::string(trimmedSpacesAndTabs(m.in(text))), *value * factor});
    }
    return out;
}

// Pools the figures of the whole deck, not just of one card's slides, so notes may quote a number
// that stands on another slide. Duplicates stay in and do no harm, since confirmed() needs just
// one match.
std::vector<double> DeckCards::values(const DeckExtract& deck, const DeckText* text) {
    std::vector<double> out;
    const auto take = [&out](std::string_view words) {
        for (const Figure& f : values(words)) {
            out.push_back(f.value);
        }
    };
    for (const DeckExtract::Slide& slide : deck.slides) {
        for (const DeckExtract::Element& element : slide.elements) {
            for (const DeckExtract::Paragraph& p : element.paragraphs()) {
                take(p.text());
            }
        }
    }
    if (text) {
        for (const DeckText::Slide& slide : text->slides) {
            for (const std::string& line : slide.lines) {
                take(line);
            }
        }
    }
    return out;
}

// Counts the starts of runs that are not white space, so repeated spaces add nothing and a lone
// dash is a word. Where no code point can be read, the position counts as part of a word.
std::size_t DeckCards::words(std::string_view text) {
    std::size_t count = 0;
    bool inWord = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto cp = text::nextCodePoint(text, at);
        const bool space = cp && text::isWhitespace(*cp);
        if (!space && !inWord) {
            ++count;
        }
        inWord = !space;
    }
    return count;
}

// Returns the problems of one card, empty when it passes. The type is settled first, because the
// fields to check depend on it, and a bad type is then the only problem reported. The slide
// numbers in `from` should already be in range, as check() ensures.
std::vector<std::string> DeckCards::checkCard(const JSONValue& card, std::string_view place,
                                              const std::vector<std::int64_t>& from,
                                              const DeckExtract& deck, const DeckText* text) {
    const JSONValue::Object* object = card.object();
    const std::string* type = object ? card.stringMember("type") : nullptr;
    if (!object || object->empty() || !type ||
        std::find(types().begin(), types().end(), *type) == types().end()) {
        std::string list;
        for (const std::string& t : types()) {
            list += (list.empty() ? "" : ", ") + t;
        }
        return {fmt::format("{}: card type is one of {}.", place, list)};
    }
    CardCheck c(place, from, deck, sourceTokens(from, deck, text));
    c.field(card, *type, "title", true);
    c.field(card, *type, "kicker", false);
    c.field(card, *type, "foot", false);
    if (*type == "statement" || *type == "picture") {
        c.field(card, *type, "line", false);
        // Optional on a "statement" card but required on a "picture" card. When given, it must
        // pass the same slide test on both.
        if (const std::string* picture = card.stringMember("picture");
            picture && card.member("picture")->string()) {
            c.picture(*picture);
        } else if (*type == "picture") {
            c.needs("picture", "picture");
        }
        return c.problems;
    }
    // Dereferenced without a test: the type is a known one, and the two without a list have
    // returned above.
    const Items list = *items(*type);
    const JSONValue* member = card.member(list.key);
    const JSONValue::Array* given = member ? member->array() : nullptr;
    const std::size_t count = given ? given->size() : 0;
    // A missing list, a member that is not an array and an empty array all end in the same
    // problem.
    if (count == 0) {
        c.needs(*type, list.key);
        return c.problems;
    }
    if (count > list.limit) {
        c.add(fmt::format(
            "{}: {} {}, at most {}: keep the ones the story needs and name the rest in the notes.",
            place, count, list.key, list.limit));
    }
    // Entries past the limit are not checked, as the card is already refused for their number.
    // With 5 rows and a limit of 3, the first 3 are still examined so their problems show up in
    // the same answer.
    for (std::size_t i = 0; i < std::min(count, list.limit); ++i) {
        const JSONValue& item = (*given)[i].object() ? (*given)[i] : nothing();
        const auto pictureMember = [&](std::string_view name) -> const std::string* {
            const JSONValue* m = item.member(name);
            return m ? m->string() : nullptr;
        };
        if (*type == "rows") {
            c.field(item, *type, "text", true);
            // An icon is optional, but one that is given must come from the card's slides.
            if (const std::string* icon = pictureMember("icon")) c.picture(*icon);
        } else if (*type == "steps") {
            c.field(item, *type, "label", true);
            c.field(item, *type, "text", false);
            if (const std::string* icon = pictureMember("icon")) c.picture(*icon);
        } else if (*type == "people") {
            c.field(item, *type, "name", true);
            c.field(item, *type, "role", false);
            c.field(item, *type, "text", false);
            if (const std::string* photo = pictureMember("photo")) {
                c.picture(*photo);
            } else {
                // Unlike an icon, a photo is required for each person.
                c.needs("people", "photo");
            }
        } else if (*type == "numbers") {
            c.field(item, *type, "value", true);
            c.field(item, *type, "label", true);
        } else if (*type == "quotes") {
            // The member is named "text" but measured under "quote", which allows 150 characters
            // instead of 90.
            c.field(item, *type, "text", true, "quote");
            c.field(item, *type, "who", false);
        }
    }
    return c.problems;
}

// Validates the whole answer. Without a usable slide list it returns at once; otherwise it goes
// through all slides and gathers every problem before deciding. The Spec is filled along the way
// and handed out only if the problem list stays empty.
DeckCards::Checked DeckCards::check(const JSONValue& json, const DeckExtract& deck,
                                    const DeckText* text) {
    static const std::string noSlides = "slides lists the deck's slides, each with its card.";
    const JSONValue::Object* top = json.object();
    const JSONValue* slidesMember = top && !top->empty() ? json.member("slides") : nullptr;
    if (!slidesMember) {
        return {std::nullopt, {noSlides}};
    }
    // A local copy that `slides` points into below, so it must stay unchanged until the loop is
    // done.
    JSONValue slidesValue = *slidesMember;
    // The list may also arrive as text holding JSON, which is parsed here. Text that does not
    // parse gives the same problem as a missing list.
    if (const std::string* s = slidesMember->string()) {
        auto parsed = JSONValue::tryParse(*s);
        if (!parsed) {
            return {std::nullopt, {noSlides}};
        }
        slidesValue = std::move(*parsed);
    }
    const JSONValue::Array* slides = slidesValue.array();
    if (!slides || slides->empty()) {
        return {std::nullopt, {noSlides}};
    }

    std::vector<std::string> problems;
    Spec spec;
    // A blank logo is treated as none. A named one may stand on any slide of the deck, since it
    // belongs to no single card.
    if (const std::string* logo = json.stringMember("logo");
        logo && json.member("logo")->string() && !trimmedSpacesAndTabs(*logo).empty()) {
        if (!pictureSlide(deck, *logo)) {
            problems.push_back(fmt::format("logo: no picture {} in the brief.", *logo));
        }
        spec.logo = *logo;
    }
    // Computed once before the loop, because every slide's notes are compared with the same
    // figures.
    const std::vector<double> figures = values(deck, text);
    const auto slideCount = static_cast<std::int64_t>(deck.slides.size());

    for (std::size_t index = 0; index < slides->size(); ++index) {
        const JSONValue& entry = (*slides)[index].object() ? (*slides)[index] : nothing();
        Slide slide;
        // A "from" number that is not a finite 64-bit value names no slide.
        bool unreadableFrom = false;
        // Accepts a single number as well as a list, so 2 and [2, 3] both work. Values that are
        // not numbers are passed over; if nothing else is left, the empty list is refused below.
        const auto takeFrom = [&](const JSONValue& v) {
            if (const auto n = v.number()) {
                if (const auto whole = text::checkedInt64(*n)) {
                    slide.from.push_back(*whole);
                } else {
                    unreadableFrom = true;
                }
            }
        };
        if (const JSONValue* from = entry.member("from")) {
            if (const JSONValue::Array* list = from->array()) {
                for (const JSONValue& v : *list) takeFrom(v);
            } else {
                takeFrom(*from);
            }
        }
        const JSONValue* titleMember = entry.member("title");
        const std::string title =
            titleMember && titleMember->string() ? *titleMember->string() : std::string();
        slide.title = withoutMarks(title);
        // The number is the position in the given list, counted from 1, not a slide number of the
        // file. The title, when there is one, helps to tell the two apart.
        const std::string place =
            slide.title.empty() ? fmt::format("slide {}", index + 1)
                                : fmt::format("slide {} ({})", index + 1, slide.title);
        const JSONValue* hiddenMember = entry.member("hidden");
        slide.hidden = hiddenMember && hiddenMember->boolean() ? *hiddenMember->boolean() : false;
        const JSONValue* notesMember = entry.member("notes");
        slide.notes = notesMember && notesMember->string() ? *notesMember->string() : std::string();
        JSONValue card;
        if (const JSONValue* c = entry.member("card")) {
            if (const std::string* s = c->string()) {
                // Text that does not parse leaves a default value, which checkCard() then reports
                // as a card without a valid type.
                card = JSONValue::tryParse(*s).value_or(JSONValue());
            } else {
                card = *c;
            }
        }
        slide.card = pruned(card);

        // Slide numbers start at 1, so in a deck of 10 both 0 and 11 are outside, and one bad
        // number is enough. The card check is then skipped, because comparing its words with the
        // wrong slides would only produce misleading problems.
        const bool outside =
            slide.from.empty() || unreadableFrom ||
            std::any_of(slide.from.begin(), slide.from.end(),
                        [slideCount](std::int64_t n) { return n < 1 || n > slideCount; });
        if (outside) {
            problems.push_back(fmt::format(
                "{}: from names the file's slides this card comes from, 1 to {}.", place,
                slideCount));
        } else {
            for (std::string& p : checkCard(slide.card, place, slide.from, deck, text)) {
                problems.push_back(std::move(p));
            }
        }

        const bool fileHasNotes =
            std::any_of(slide.from.begin(), slide.from.end(), [&deck](std::int64_t n) {
                // The lookup can come back null, since `from` may still hold numbers that were
                // refused above.
                const DeckExtract::Slide* s = deck.slide(n);
                return s && !s->notes.empty();
            });
        // Draft notes are demanded only for slides on camera whose source slides have no notes at
        // all.
        if (!fileHasNotes && !slide.hidden) {
            if (slide.notes.starts_with("Draft.")) {
                // "Draft." counts as a word itself, so 39 more words are enough.
                const std::size_t count = words(slide.notes);
                if (count < 40) {
                    problems.push_back(fmt::format(
                        "{}: notes are {} words, at least 40: about a minute spoken.", place,
                        count));
                }
            } else {
                problems.push_back(fmt::format(
                    "{}: notes start \"Draft.\": the founder's talking points, a minute spoken.",
                    place));
            }
        }

        // The founder's own figures stand in brackets and are not checked.
        std::string unbracketed;
        const std::string_view notes = text::truncateUtf8(slide.notes, checkedNotesBytes);
        for (std::size_t at = 0; at < notes.size();) {
            const std::size_t open = notes.find('[', at);
            // With no "[" left, `close` takes the same not-found value as an unclosed one, so a
            // single test covers both. The rest of the notes is then kept, which means figures
            // after an unclosed "[" are still checked.
            const std::size_t close =
                open == std::string_view::npos ? open : notes.find(']', open + 1);
            if (close == std::string_view::npos) {
                unbracketed.append(notes.substr(at));
                break;
            }
            unbracketed.append(notes.substr(at, open - at));
            at = close + 1;
        }
        try {
            std::string unconfirmed;
            for (const Figure& f : values(unbracketed)) {
                // Values are compared, not spellings: "2.5M" in the notes is confirmed by
                // "2,500,000" in the deck.
                if (!confirmed(f.value, figures)) {
                    unconfirmed += (unconfirmed.empty() ? "" : ", ") + f.text;
                }
            }
            if (!unconfirmed.empty()) {
                problems.push_back(fmt::format(
                    "{}: the notes say {}, which the deck does not: use the deck's numbers, or "
                    "put the founder's in [brackets].",
                    place, unconfirmed));
            }
        } catch (const text::RegexTimeLimitError&) {
            problems.push_back(
                fmt::format("{}: notes are too long to check for figures: cut words.", place));
        }
        // Added even when the slide has problems, so the backup rules below see the full list.
        // `slide` is moved from here and must not be read afterwards.
        spec.slides.push_back(std::move(slide));
    }

    const std::vector<Slide> backups = spec.backups();
    if (backups.size() > maxBackups) {
        problems.push_back(fmt::format(
            "{} backups, at most {}: keep what investors will ask about; say a trimmed list in "
            "the notes.",
            backups.size(), maxBackups));
    }
    std::map<std::int64_t, std::size_t> backupsFrom;
    for (const Slide& b : backups) {
        if (!b.from.empty()) {
            // Only the first number of `from` counts, so backups from [4, 5] and [4] clash, while
            // [5, 4] and [4] do not.
            ++backupsFrom[b.from.front()];
        }
    }
    for (const auto& [number, count] : backupsFrom) {
        if (count > 1) {
            problems.push_back(fmt::format(
                "{} backups from the file's slide {}: one backup per slide of the file.", count,
                number));
        }
    }
    // The slide list was checked to be non-empty and each entry adds one slide, so this cannot
    // hold as 0 equal to 0.
    if (backups.size() == spec.slides.size()) {
        problems.push_back("Every slide is a backup: put the slides the user talks to on camera.");
    }
    if (!problems.empty()) {
        return {std::nullopt, std::move(problems)};
    }
    return {std::move(spec), {}};
}

}  // namespace dorediz::agent
