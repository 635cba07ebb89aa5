/*
 * Turns spoken text and cue data into list items, sentences, names and the key of an item list,
 * keeping nothing between calls but constant word lists. `clean` is a chain whose stages lean on
 * the ones before: fillers go first, then the gaps they leave are collapsed, openings and
 * commitment phrases are dropped, the edges are trimmed, the length is capped and the first
 * character is upper-cased. White space, fillers and edges are judged by code point, while
 * openings, sentence ends, names and lengths go by whole characters, so that a letter is not
 * parted from its combining marks.
 */
#include "DoredizAgent/Calls/Items.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <set>

#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"

namespace dorediz::agent {

namespace {

// Splits at spaces and line breaks. Doubled separators give no empty words, because a word is
// stored only when it holds something.
std::vector<std::string> splitWords(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\r') {
            if (!word.empty()) {
                out.push_back(std::move(word));
                // A moved-from string has an unspecified value, so it is cleared before the next
                // word is built in it.
                word.clear();
            }
        } else {
            word += c;
        }
    }
    if (!word.empty()) {
        out.push_back(std::move(word));
    }
    return out;
}

// Bytes that do not decode count as U+FFFD, which is neither a letter nor upper nor lower case, so
// the three tests below answer false for them. Those tests also rule out an empty view before
// calling this.
char32_t firstCodePoint(std::string_view character) {
    std::size_t offset = 0;
    return text::nextCodePoint(character, offset).value_or(U'\uFFFD');
}

bool isUpper(std::string_view character) {
    return !character.empty() && u_isUUppercase(static_cast<UChar32>(firstCodePoint(character)));
}

bool isLower(std::string_view character) {
    return !character.empty() && u_isULowercase(static_cast<UChar32>(firstCodePoint(character)));
}

bool isLetter(std::string_view character) {
    return !character.empty() && text::isLetter(firstCodePoint(character));
}

// White space without line breaks: space separators and the tab.
bool isBlank(char32_t cp) {
    // The space separator class takes in the no-break space but leaves out U+2028 and U+2029,
    // which have classes of their own.
    return cp == U'\t' || u_charType(static_cast<UChar32>(cp)) == U_SPACE_SEPARATOR;
}

// Without leading and trailing code points for which `strip` holds.
template <typename Strip>
std::string trimmedBy(std::string_view text, Strip strip) {
    // One forward pass: `begin` is fixed at the first kept code point and `end` moves past each
    // kept one, so stripped code points between kept ones stay. With blanks stripped, "  a b "
    // gives begin 2 and end 5, hence "a b". Text with nothing to keep comes back empty.
    std::size_t offset = 0;
    std::size_t begin = 0;
    bool seenKeeper = false;
    std::size_t end = 0;
    while (offset < text.size()) {
        const std::size_t at = offset;
        const auto cp = text::nextCodePoint(text, offset);
        // A sequence that does not decode is kept, so trimming does not remove damaged bytes.
        const bool stripped = cp && strip(*cp);
        if (!stripped) {
            if (!seenKeeper) {
                begin = at;
                seenKeeper = true;
            }
            end = offset;
        }
    }
    return seenKeeper ? std::string(text.substr(begin, end - begin)) : std::string();
}

std::string trimmedBlanks(std::string_view text) {
    return trimmedBy(text, isBlank);
}

// ICU's \w: what a word boundary sits next to.
bool isWordCharacter(char32_t cp) {
    // U+200C and U+200D are the zero-width joiners; they count as part of a word although they are
    // not alphabetic.
    const auto c = static_cast<UChar32>(cp);
    if (cp == 0x200C || cp == 0x200D || u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) {
        return true;
    }
    const auto type = u_charType(c);
    return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK ||
           type == U_COMBINING_SPACING_MARK || type == U_DECIMAL_DIGIT_NUMBER ||
           type == U_CONNECTOR_PUNCTUATION;
}

// A decoded code point with its byte range [at, end) in the source, so callers can look at
// neighbours by index and still copy the original bytes.
struct CodePoint {
    std::size_t at, end;
    char32_t cp;
};

std::vector<CodePoint> codePoints(std::string_view text) {
    std::vector<CodePoint> out;
    std::size_t offset = 0;
    while (offset < text.size()) {
        const std::size_t at = offset;
        const auto cp = text::nextCodePoint(text, offset);
        // U+FFFD stands in only for classification. The byte range still covers the damaged bytes,
        // and callers copy by range, so those bytes pass through unchanged.
        out.push_back({at, offset, cp.value_or(U'\uFFFD')});
    }
    return out;
}

// Step 1 of clean: whole words "um" and "uh" in any case, with one comma after them and the
// white space that follows.
std::string withoutFillers(std::string_view text) {
    const auto points = codePoints(text);
    std::string out;
    std::size_t i = 0;
    auto lower = [](char32_t cp) {
        // Only ASCII is passed on, since std::tolower is undefined for values that do not fit an
        // unsigned char.
        return cp < 0x80 ? static_cast<char32_t>(std::tolower(static_cast<int>(cp))) : cp;
    };
    while (i < points.size()) {
        // The boundary is read from the input and not from `out`, so a filler right after a
        // removed one is still found: in "um, uh, yes" the second filler follows a space in the
        // input, and "yes" is left.
        const bool boundaryBefore = i == 0 || !isWordCharacter(points[i - 1].cp);
        // Both sides must be boundaries: "umbrella" stays because a word character follows its
        // "um", and "drum" because one comes before. The end of the text counts as a boundary too.
        if (boundaryBefore && i + 1 < points.size() && lower(points[i].cp) == U'u' &&
            (lower(points[i + 1].cp) == U'm' || lower(points[i + 1].cp) == U'h') &&
            (i + 2 == points.size() || !isWordCharacter(points[i + 2].cp))) {
            std::size_t j = i + 2;
            if (j < points.size() && points[j].cp == U',') {
                ++j;
            }
            while (j < points.size() && text::isWhitespace(points[j].cp)) {
                ++j;
            }
            i = j;
            continue;
        }
        out.append(text.substr(points[i].at, points[i].end - points[i].at));
        ++i;
    }
    return out;
}

// Step 2 of clean: every run of two or more white-space code points becomes one space.
std::string collapsedWhitespace(std::string_view text) {
    const auto points = codePoints(text);
    std::string out;
    std::size_t i = 0;
    while (i < points.size()) {
        std::size_t j = i;
        while (j < points.size() && text::isWhitespace(points[j].cp)) {
            ++j;
        }
        // A single white-space code point is copied as it is, so a lone tab or line break
        // survives. Jumping to `j` after a longer run means the run is not scanned again from each
        // of its members.
        if (j - i >= 2) {
            out += ' ';
            i = j;
            continue;
        }
        out.append(text.substr(points[i].at, points[i].end - points[i].at));
        ++i;
    }
    return out;
}

// When the characters of `text` from `from` on, lower-cased, begin by spelling `opening`: how
// many characters that takes.
std::optional<std::size_t> opens(const std::vector<std::string_view>& characters, std::size_t from,
                                 const std::string& opening) {
    // Lower-casing can change the byte length, so characters are added until the lowered text is
    // at least as long as `opening`, and the two are then compared whole. Overshooting or running
    // out of text both end in a mismatch. The result counts characters, not bytes: "So, yes"
    // against "so" gives 2.
    std::string lowered;
    std::size_t n = from;
    while (n < characters.size() && lowered.size() < opening.size()) {
        lowered += text::lowercased(characters[n]);
        ++n;
    }
    if (lowered != opening) {
        return std::nullopt;
    }
    return n - from;
}

std::string joined(const std::vector<std::string_view>& characters, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < characters.size(); ++i) {
        out.append(characters[i]);
    }
    return out;
}

bool isOpeningSeparator(std::string_view c) {
    return c == "," || c == " " || c == "." || c == "!";
}

}  // namespace

const std::vector<std::string>& Items::notNames() {
    // Built once, on the first call, and kept for the life of the program, so the returned
    // reference stays valid. Entries need the exact spelling in which the word would appear as a
    // name, since `names` does not fold case.
    static const std::vector<std::string> words = splitWords(
        "I I'm I'll I'd I've Okay OK So Yeah Yes Yep Um Uh Right Well And Oh Sorry Hey Great "
        "Good Cool Fine Actually Also But Look Hmm Mm Alright Now Wait Hold Then The This That "
        "It It's What Who How Why When Where Which Can Could Would Should Will Do Does Did Is "
        "Are Was We We'll We're You You're Your Let Let's Thanks Thank Bye Hi Hello Just Not No "
        "Maybe One Two Three Four Five Last Next First Second Third Monday Tuesday Wednesday "
        "Thursday Friday Saturday Sunday January February March April May June July August "
        "September October November December If Our My Any All Both Some Before After Same "
        "Nice Perfect Sure Cheers Of");
    return words;
}

const std::vector<std::string>& Items::openingWords() {
    // Entries must be lower-case, because `opens` lower-cases only the text. "ok" does not cut
    // into "okay": `clean` also wants a separator right after the match.
    static const std::vector<std::string> words = {
        "okay", "ok",   "so",    "yeah", "yes",     "yep",  "um",   "uh",   "right",    "well",
        "and",  "oh",   "sorry", "hey",  "great",   "good", "cool", "fine", "actually", "also",
        "but",  "look", "hmm",   "mm",   "alright", "now",  "wait", "then", "like"};
    return words;
}

const std::vector<std::string>& Items::commitmentOpenings() {
    // Entries must be lower-case with single spaces between words, as they are compared with
    // lowered text whose runs of white space are already collapsed.
    static const std::vector<std::string> words = {"i'll",
                                                   "i will",
                                                   "i can",
                                                   "i'm going to",
                                                   "i'm gonna",
                                                   "let me",
                                                   "we'll",
                                                   "we will",
                                                   "i'd",
                                                   "can someone",
                                                   "can you",
                                                   "could you",
                                                   "someone needs to",
                                                   "someone should"};
    return words;
}

std::optional<std::string> Items::key(const JSONValue& data,
                                      const std::optional<std::string>& task) {
    const auto* object = data.object();
    if (!object) {
        return std::nullopt;
    }
    // An empty array counts as well, so the key of a list is found before it has items.
    std::vector<std::string> names;  // the map keeps them in ascending order
    for (const auto& [name, value] : *object) {
        if (value.array()) {
            names.push_back(name);
        }
    }
    if (names.empty()) {
        return std::nullopt;
    }
    if (names.size() == 1) {
        return names.front();
    }
    // Without a task this binds to a temporary empty string, whose life the const reference
    // extends to the end of the function. The searches then find nothing and the first name wins.
    const std::string& t = task ? *task : std::string();
    // With array members "done" and "items" and a task that mentions data.items, "done" is tried
    // first and not found, so "items" is returned.
    for (const auto& name : names) {
        if (t.find("data." + name) != std::string::npos ||
            t.find("\"" + name + "\"") != std::string::npos) {
            return name;
        }
    }
    return names.front();
}

std::string Items::text(const JSONValue& item) {
    if (const std::string* s = item.string()) {
        return *s;
    }
    if (item.object()) {
        // An object for which no "text" string is found falls through to the JSON form below, as
        // do numbers, arrays and other values.
        if (const std::string* s = item.stringMember("text")) {
            return *s;
        }
    }
    return item.text();
}

std::vector<std::string> Items::sentences(std::string_view input) {
    const auto characters = text::characters(text::trimmed(input));
    std::vector<std::string> out;
    std::string current;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const auto c = characters[i];
        current.append(c);
        const bool terminator = c == "." || c == "?" || c == "!";
        // The space and the character after it must both exist, so a terminator near the end
        // leaves the rest to the last piece. "It costs 3.5 now. Call me." is cut once: the stop in
        // "3.5" has no space after it.
        if (terminator && i + 2 < characters.size() && characters[i + 1] == " " &&
            (isUpper(characters[i + 2]) || characters[i + 2] == "\"" ||
             characters[i + 2] == "\u201C")) {
            // The space after the terminator is not skipped. It becomes the first character of the
            // next piece and is trimmed off there.
            out.push_back(trimmedBlanks(current));
            current.clear();
        }
    }
    // Empty input, or input of white space alone, ends here with no sentence.
    if (auto last = trimmedBlanks(current); !last.empty()) {
        out.push_back(std::move(last));
    }
    return out;
}

std::vector<std::string> Items::names(std::string_view user,
                                      std::span<const TranscriptLine> lines) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    const auto& never = notNames();
    const std::set<std::string> notAName(never.begin(), never.end());

    // The user's first name: the first word of the part before any comma.
    std::string firstPiece;
    {
        // Empty pieces are passed over, here between commas and below between spaces: ", Anna
        // Berg" gives the piece " Anna Berg" and then the word "Anna". The loop bound lets `start`
        // equal the size, which find and substr both accept.
        std::size_t start = 0;
        while (start <= user.size()) {
            const auto comma = user.find(',', start);
            const auto piece =
                user.substr(start, comma == std::string_view::npos ? user.npos : comma - start);
            if (!piece.empty()) {
                firstPiece = std::string(piece);
                break;
            }
            if (comma == std::string_view::npos) {
                break;
            }
            start = comma + 1;
        }
    }
    std::string first;
    for (std::size_t start = 0; start < firstPiece.size();) {
        const auto space = firstPiece.find(' ', start);
        const auto word = firstPiece.substr(
            start, space == std::string::npos ? std::string::npos : space - start);
        if (!word.empty()) {
            first = word;
            break;
        }
        if (space == std::string::npos) {
            break;
        }
        start = space + 1;
    }
    // The user's own name is tested only for its capital, not against `notNames`, and goes in
    // first, so the cap cannot cut it away. Recording it in `seen` keeps the transcript from
    // adding it again.
    if (!first.empty() && isUpper(text::characters(first).front())) {
        out.push_back(first);
        seen.insert(first);
    }

    // Takes a whole word or nothing: one capital, then lower-case characters or hyphens. "NASA"
    // fails at its second character and "Anna's" at the apostrophe; neither is shortened to a
    // name.
    auto consider = [&](const std::vector<std::string_view>& word) {
        if (word.size() < 2 || !isUpper(word.front())) {
            return;
        }
        for (std::size_t i = 1; i < word.size(); ++i) {
            if (!isLower(word[i]) && word[i] != "-") {
                return;
            }
        }
        std::string name;
        for (auto c : word) {
            name.append(c);
        }
        // The order matters: an excluded word is turned away before it reaches `seen`, and a
        // failed insert marks a repeat.
        if (notAName.count(name) || !seen.insert(name).second) {
            return;
        }
        out.push_back(std::move(name));
    };
    for (const auto& line : lines) {
        if (out.size() > maxNames) {
            break;  // more can only be cut away
        }
        std::vector<std::string_view> word;
        for (auto c : text::characters(line.text)) {
            if (isLetter(c) || c == "-" || c == "'") {
                word.push_back(c);
            } else {
                consider(word);
                word.clear();
            }
        }
        // A word that runs to the end of the line has no separator after it to trigger the check,
        // so it is handed over here.
        consider(word);
    }
    // The limit is tested only between lines, so one long line can push the list past it.
    if (out.size() > maxNames) {
        out.resize(maxNames);
    }
    return out;
}

std::string Items::clean(std::string_view input, CueShape::Collects kind) {
    std::string s = trimmedBlanks(collapsedWhitespace(withoutFillers(input)));

    // Openings, repeatedly; walking one list of characters keeps a long run of them linear.
    {
        const auto characters = text::characters(s);
        std::size_t at = 0;
        while (at < characters.size()) {
            std::optional<std::size_t> drop;
            for (const auto& opening : openingWords()) {
                const auto n = opens(characters, at, opening);
                // A separator must follow the opening, so "Sofa" keeps its "So", and a text that
                // is only "Okay" stays, while "Okay." is consumed whole and gives an empty result.
                if (n && at + *n < characters.size() && isOpeningSeparator(characters[at + *n])) {
                    drop = n;
                    break;
                }
            }
            if (!drop) {
                break;
            }
            at += *drop;
            // All separators after an opening are skipped, so the next round starts on a word and
            // "Okay, so, yeah, call Anna" loses three openings in a row.
            while (at < characters.size() && isOpeningSeparator(characters[at])) {
                ++at;
            }
        }
        // The characters are views into `s`. `joined` builds a separate string before the
        // assignment replaces what they point to, and they must not be read after it.
        s = joined(characters, at);
    }

    if (kind == CueShape::Collects::commitments) {
        const auto characters = text::characters(s);
        for (const auto& opening : commitmentOpenings()) {
            const auto n = opens(characters, 0, opening);
            // At most one commitment phrase is dropped, and only with a space after it, so a
            // phrase that makes up the whole text is kept. The break also matters because
            // assigning `s` leaves `characters` stale.
            if (n && *n < characters.size() && characters[*n] == " ") {
                s = joined(characters, *n + 1);
                break;
            }
        }
        // Requests such as "Could you send the file?" read as tasks once the phrase is gone, so a
        // single closing question mark goes with it. Other kinds keep theirs.
        if (!s.empty() && s.back() == '?') {
            s.pop_back();
        }
    }

    s = trimmedBy(s,
                  [](char32_t cp) { return cp == U' ' || cp == U',' || cp == U';' || cp == U'-'; });

    // Measured after trimming, so separators at the edges do not use up the limit.
    if (text::characterCount(s) > maxItemCharacters) {
        const std::string cut(text::prefixCharacters(s, maxItemCharacters));
        std::vector<std::string> pieces;
        std::string piece;
        for (char c : cut) {
            if (c == ' ') {
                if (!piece.empty()) {
                    pieces.push_back(std::move(piece));
                    piece.clear();
                }
            } else {
                piece += c;
            }
        }
        if (!piece.empty()) {
            pieces.push_back(std::move(piece));
        }
        // The cut may fall inside a word, so the last piece is dropped without checking whether it
        // was whole. This also leaves room for the ellipsis within the limit.
        if (!pieces.empty()) {
            pieces.pop_back();
        }
        s.clear();
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            s += (i ? " " : "") + pieces[i];
        }
        s += "\u2026";
    }

    const auto characters = text::characters(s);
    // Everything may have been stripped by now, and front() needs at least one character.
    if (characters.empty()) {
        return s;
    }
    return text::uppercased(characters.front()) + joined(characters, 1);
}

}  // namespace dorediz::agent
