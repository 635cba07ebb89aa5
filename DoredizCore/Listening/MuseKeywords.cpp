/*
 * Picks likely names and acronyms out of free text as keywords, and reduces HTML to text fit for
 * that. plainText and pick are separate steps: pick takes its texts as they are, so markup has to
 * be removed beforehand. pick cuts a text into grapheme clusters, then lines, whitespace-separated
 * tokens and words, with a Range of cluster indexes for each piece over one CharacterText. tierOf
 * grades a word from 0, the best, to 3, and the result lists the tiers in that order up to
 * maxCount. The only shared state is the set of common words, built once and then read.
 */
#include "DoredizCore/Listening/MuseKeywords.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <memory>
#include <optional>
#include <sstream>

namespace dorediz::core {

namespace {

// Entries must be lower case with the ASCII apostrophe, because tierOf brings a word to that form
// before looking it up. Whitespace separates them, and repeats vanish in the set.
constexpr const char* kCommonText =
    "a about above after again against all also am an and any are as at back be because been "
    "before being below between both but by can could did do does doing done down during each "
    "few for from further get gets got had has have having he her here hers him his how i if "
    "in into is it its itself just let lets me more most my no nor not now of off on once only "
    "or other our ours out over own same she should so some such than that the their them then "
    "there these they this those through to too under until up very was we were what when "
    "where which while who whom why will with would yes yet you your yours ok okay hi hello "
    "hey thanks thank bye goodbye welcome please sorry great good nice cool sure well right "
    "next last first second third final new old big small best better more monday tuesday "
    "wednesday thursday friday saturday sunday january february march april may june july "
    "august september october november december today tomorrow yesterday week weeks month "
    "months year years day days time times morning afternoon evening agenda intro introduction "
    "introductions overview summary recap review update updates status plan plans planning "
    "goal goals question questions answer answers discussion discuss topic topics item items "
    "note notes notes action actions step steps demo pricing price prices cost costs budget "
    "roadmap timeline team teams product products customer customers client clients sales "
    "marketing growth revenue market strategy vision mission feedback results data report "
    "metrics numbers kickoff wrap close closing opening open start end done todo pending "
    "active complete completed checklist launch release feature features project projects "
    "meeting meetings call calls session sessions quick key main other more less q a qa faq "
    "tbd etc ceo cto cfo coo vp hr pm am us uk eu ai api ui ux id ok faq kpi okr okrs roi "
    "saying say said talk talking going getting setting set making make work working look "
    "looking share sharing show showing see thing things way ways people person everyone "
    "anyone someone something nothing everything one two three four five six seven eight nine "
    "ten hundred thousand million billion i'm i'll i'd i've we're we'll we've you're you'll "
    "you've they're they'll don't can't won't isn't aren't doesn't didn't meet founder "
    "cofounder co-founder director manager head lead partner president chief officer engineer "
    "designer";

// ---- plain text of HTML ----------------------------------------------------------------------

// The code point at i and the index after it; ill-formed bytes read as a negative value.
UChar32 decodeAt(std::string_view s, std::size_t i, std::size_t* next) {
    UChar32 c = 0;
    std::int32_t j = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data() + i);
    // No UTF-8 sequence is longer than 4 bytes, so a window of that size is enough and its length
    // fits the 32-bit index on a text of any size. The caller must make sure that i lies inside
    // the text.
    const auto left = static_cast<std::int32_t>(std::min<std::size_t>(s.size() - i, 4));
    // Moves on by at least one byte even over ill-formed input, so loops built on it advance.
    U8_NEXT(bytes, j, left, c);
    *next = i + static_cast<std::size_t>(j);
    return c;
}

// Matches an ASCII lower-case name at i under Unicode simple case folding, as a
// case-insensitive regular expression does; returns the index after it.
std::optional<std::size_t> matchFolded(std::string_view s, std::size_t i, std::string_view name) {
    for (const char letter : name) {
        if (i >= s.size())
            return std::nullopt;
        std::size_t next = 0;
        const UChar32 c = decodeAt(s, i, &next);
        // Folding also accepts letters outside ASCII, such as U+017F for "s". That one takes two
        // bytes, so the end of the match has to be carried along and cannot be computed from the
        // length of the name.
        if (c < 0 || u_foldCase(c, U_FOLD_CASE_DEFAULT) != static_cast<UChar32>(letter)) {
            return std::nullopt;
        }
        i = next;
    }
    return i;
}

bool isRegexWordChar(UChar32 c) {
    // Letters, combining marks, decimal digits, connector punctuation such as the underscore, and
    // the two zero-width joiners count as part of a word.
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0 ||
           u_charType(c) == U_DECIMAL_DIGIT_NUMBER || u_charType(c) == U_CONNECTOR_PUNCTUATION ||
           c == 0x200C || c == 0x200D;
}

// A word boundary right after a word character, as "\b" sees it.
bool boundaryAt(std::string_view s, std::size_t i) {
    if (i >= s.size())
        return true;
    std::size_t next = 0;
    const UChar32 c = decodeAt(s, i, &next);
    if (c < 0)
        return true;
    // A combining mark or format character belongs to the letter before it, so the word has not
    // ended yet.
    if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || u_charType(c) == U_FORMAT_CHAR)
        return false;
    return !isRegexWordChar(c);
}

// Replaces every "<name\b" ... "</name>" (case-insensitive, across lines, shortest) with a space.
std::string dropElements(std::string_view s, std::string_view name) {
    std::string out;
    std::size_t copied = 0;
    std::size_t i = 0;
    while ((i = s.find('<', i)) != std::string_view::npos) {
        const auto afterName = matchFolded(s, i + 1, name);
        // The boundary keeps longer names out: "<style>" and "<style type" match, "<styled>" does
        // not and is stepped over.
        if (!afterName || !boundaryAt(s, *afterName)) {
            ++i;
            continue;
        }
        // The first closing tag after the opening one ends it.
        std::optional<std::size_t> end;
        for (std::size_t j = *afterName; (j = s.find("</", j)) != std::string_view::npos; ++j) {
            const auto closeName = matchFolded(s, j + 2, name);
            if (closeName && *closeName < s.size() && s[*closeName] == '>') {
                end = *closeName + 1;
                break;
            }
        }
        // Without a closing tag no later element can close either.
        if (!end)
            break;
        // copied marks the end of the source already dealt with, so the text between elements
        // moves in one piece: "a<style>x</style>b" gives "a b". The space keeps the neighbours
        // from fusing into one word.
        out.append(s.substr(copied, i - copied));
        out += ' ';
        copied = i = *end;
    }
    out.append(s.substr(copied));
    return out;
}

// Replaces every shortest open ... close run with the given text.
std::string replaceRuns(std::string_view s, std::string_view open, std::string_view close,
                        std::string_view with) {
    std::string out;
    std::size_t copied = 0;
    std::size_t i = 0;
    while ((i = s.find(open, i)) != std::string_view::npos) {
        // The search starts behind the opening mark, so the two cannot share characters: "<!-->"
        // is not a complete comment. An opening mark without a close ends the loop and the rest is
        // kept as it stands.
        const std::size_t j = s.find(close, i + open.size());
        if (j == std::string_view::npos)
            break;
        out.append(s.substr(copied, i - copied));
        out.append(with);
        copied = i = j + close.size();
    }
    out.append(s.substr(copied));
    return out;
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t copied = 0;
    // Goes over the source once and never over its own output, so "&amp;amp;" becomes "&amp;" in
    // one call. An empty from would keep the loop from advancing.
    for (std::size_t i = 0; (i = s.find(from, i)) != std::string::npos; i += from.size()) {
        out.append(s, copied, i - copied);
        out.append(to);
        copied = i + from.size();
    }
    // A match leaves copied at from.size() or more, so 0 means nothing was found and s stays
    // untouched.
    if (copied == 0)
        return;
    out.append(s, copied, std::string::npos);
    s = std::move(out);
}

// ---- characters ------------------------------------------------------------------------------

// One user-perceived character (grapheme cluster) of a text.
struct Character {
    // UTF-16 offsets into the text, with limit exclusive.
    std::int32_t start = 0;
    std::int32_t limit = 0;
    UChar32 first = 0;
    bool single = false;  // one code point
};

// A text addressed by grapheme cluster, so that a letter with combining accents counts as one
// character. The break iterator is borrowed for the constructor only, but stays set to text_
// afterwards; whoever reuses it must give it a new text first, as the next CharacterText does.
class CharacterText {
  public:
    CharacterText(const std::string& utf8, icu::BreakIterator& breaks)
        : text_(icu::UnicodeString::fromUTF8(utf8)) {
        breaks.setText(text_);
        std::int32_t start = breaks.first();
        for (std::int32_t limit = breaks.next(); limit != icu::BreakIterator::DONE;
             start = limit, limit = breaks.next()) {
            const UChar32 first = text_.char32At(start);
            // A cluster is a single code point when its first one fills the whole span. "e"
            // followed by U+0301 has first "e" and single false.
            chars_.push_back({start, limit, first, U16_LENGTH(first) == limit - start});
        }
    }

    std::size_t size() const { return chars_.size(); }
    const Character& operator[](std::size_t i) const { return chars_[i]; }
    icu::UnicodeString slice(std::size_t from, std::size_t to) const {
        // Also protects chars_[to - 1] from an empty range.
        if (from >= to)
            return {};
        return icu::UnicodeString(text_, chars_[from].start,
                                  chars_[to - 1].limit - chars_[from].start);
    }

    bool isUpper(std::size_t i) const {
        const Character& c = chars_[i];
        if (c.single && u_hasBinaryProperty(c.first, UCHAR_UPPERCASE))
            return true;
        // A cluster of several code points has no property of its own, so it is upper case if
        // upper-casing leaves it alone and it has case at all; without the second test digits
        // would pass. The copy is needed because toUpper changes the string in place.
        const icu::UnicodeString s = slice(i, i + 1);
        return icu::UnicodeString(s).toUpper(icu::Locale::getRoot()) == s && isCased(i, s);
    }
    bool isLower(std::size_t i) const {
        const Character& c = chars_[i];
        if (c.single && u_hasBinaryProperty(c.first, UCHAR_LOWERCASE))
            return true;
        const icu::UnicodeString s = slice(i, i + 1);
        return icu::UnicodeString(s).toLower(icu::Locale::getRoot()) == s && isCased(i, s);
    }

  private:
    bool isCased(std::size_t i, const icu::UnicodeString& s) const {
        if (chars_[i].single && u_hasBinaryProperty(chars_[i].first, UCHAR_CASED))
            return true;
        // Something has case if at least one of the two mappings changes it.
        return icu::UnicodeString(s).toUpper(icu::Locale::getRoot()) != s ||
               icu::UnicodeString(s).toLower(icu::Locale::getRoot()) != s;
    }

    icu::UnicodeString text_;
    std::vector<Character> chars_;
};

// A base sign carrying a combining mark is not equal to the bare sign.
bool is(const Character& c, UChar32 cp) {
    return c.single && c.first == cp;
}

template <std::size_t N>
bool isAny(const Character& c, const std::array<UChar32, N>& set) {
    if (!c.single)
        return false;
    for (const UChar32 cp : set) {
        if (c.first == cp)
            return true;
    }
    return false;
}

// Signs that may stand inside a word, as in "co-founder" or "don't"; wordsOf trims them from its
// ends.
constexpr std::array<UChar32, 3> kMarks{'-', '\'', 0x2019};
constexpr std::array<UChar32, 6> kClosing{'"', '\'', 0x201D, 0x2019, ')', ']'};
constexpr std::array<UChar32, 10> kSentenceEnd{'.',    '!',    '?',    ':',    ';',
                                               0x2022, 0x00B7, 0x2014, 0x2013, '-'};
// One of these anywhere makes isMachine reject the whole token.
constexpr std::array<UChar32, 19> kMachine{'/', '\\', '@', '#', '=', '_', '{', '}', '<', '>',
                                           '|', '~',  '^', '*', '$', '%', '+', '[', ']'};

bool isNewline(const Character& c) {
    // CR LF forms one cluster that begins with CR, so it counts as a single line break.
    const UChar32 f = c.first;
    return (f >= 0x0A && f <= 0x0D) || f == 0x85 || f == 0x2028 || f == 0x2029;
}
bool isWhitespace(const Character& c) {
    return u_isUWhiteSpace(c.first);
}
bool isLetter(const Character& c) {
    return u_hasBinaryProperty(c.first, UCHAR_ALPHABETIC);
}
bool isNumber(const Character& c) {
    // Covers characters with any numeric value, such as fractions and Roman numeral signs, not
    // just digits.
    return u_getIntPropertyValue(c.first, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}
bool isMark(const Character& c) {
    return isAny(c, kMarks);
}
bool isWordCharacter(const Character& c) {
    return isLetter(c) || isMark(c);
}

struct Range {
    std::size_t from = 0;
    std::size_t to = 0;
    bool empty() const { return from >= to; }
};

bool isMachine(const CharacterText& t, Range token) {
    for (std::size_t i = token.from; i < token.to; ++i) {
        if (isAny(t[i], kMachine) || isNumber(t[i]))
            return true;
        // A full stop counts only with a letter right after it in the token: "main.cpp" is
        // rejected, "Oslo." is not.
        if (is(t[i], '.') && i + 1 < token.to && isLetter(t[i + 1]))
            return true;
    }
    return false;
}

bool endsSentence(const CharacterText& t, Range token) {
    std::size_t i = token.to;
    // Steps back over closing quotes and brackets first, so a token ending in a full stop and a
    // quote still ends the sentence. A lone dash or bullet does too, which makes the word after a
    // list marker an opening one.
    while (i > token.from && isAny(t[i - 1], kClosing))
        --i;
    return i > token.from && isAny(t[i - 1], kSentenceEnd);
}

std::vector<Range> wordsOf(const CharacterText& t, Range token) {
    std::vector<Range> words;
    std::size_t i = token.from;
    while (i < token.to) {
        while (i < token.to && !isWordCharacter(t[i]))
            ++i;
        Range piece{i, i};
        while (i < token.to && isWordCharacter(t[i]))
            ++i;
        piece.to = i;
        // Outer marks go before the possessive is tested: "'Harbour's" loses its leading quote,
        // then its last two characters, and leaves "Harbour". A run of marks alone shrinks to
        // nothing and is not stored.
        while (!piece.empty() && isMark(t[piece.from]))
            ++piece.from;
        while (!piece.empty() && isMark(t[piece.to - 1]))
            --piece.to;
        if (piece.to - piece.from >= 2 && is(t[piece.to - 1], 's') &&
            (is(t[piece.to - 2], '\'') || is(t[piece.to - 2], 0x2019))) {
            piece.to -= 2;  // a possessive
        }
        if (!piece.empty())
            words.push_back(piece);
    }
    return words;
}

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::optional<int> tierOf(const CharacterText& t, Range word, bool opening) {
    const std::size_t length = word.to - word.from;
    if (length < 2 || length > MuseKeywords::maxLength)
        return std::nullopt;
    std::vector<std::size_t> letters;
    for (std::size_t i = word.from; i < word.to; ++i) {
        if (!isWordCharacter(t[i]))
            return std::nullopt;
        if (!isMark(t[i]))
            letters.push_back(i);
    }
    if (letters.empty())
        return std::nullopt;

    // letters leaves out the marks, so the pair may straddle a hyphen: "Anglo-Dutch" has "o"
    // followed by "D" and gets 0.
    for (std::size_t k = 0; k + 1 < letters.size(); ++k) {
        if (t.isLower(letters[k]) && t.isUpper(letters[k + 1]))
            return 0;  // an inner capital
    }

    icu::UnicodeString folded = t.slice(word.from, word.to);
    folded.toLower(icu::Locale::getRoot());
    // Typographic apostrophes become ASCII ones, or "Don’t" would miss the entry "don't".
    folded.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x2019)),
                          icu::UnicodeString('\''));
    const bool stop = MuseKeywords::common().count(utf8(folded)) > 0;

    bool allUpper = true;
    for (const std::size_t i : letters)
        allUpper = allUpper && t.isUpper(i);
    if (allUpper) {
        // "SONAR" with five letters passes, "HARBOUR" with seven does not, and "FAQ" fails as a
        // common word.
        if (letters.size() > 5 || stop)
            return std::nullopt;
        return 2;  // an acronym
    }

    bool capitalised = t.isUpper(letters[0]);
    for (std::size_t k = 1; capitalised && k < letters.size(); ++k)
        capitalised = t.isLower(letters[k]);
    if (capitalised) {
        if (letters.size() < 3 || stop)
            return std::nullopt;
        // At the start of a line or sentence the capital may only be the sentence's.
        return opening ? 3 : 1;
    }
    // Left over are lower-case words, mixtures such as "PDFs", and words in scripts without case,
    // which are therefore never picked.
    return std::nullopt;
}

std::vector<Range> splitAt(const CharacterText& t, Range r, bool (*separator)(const Character&)) {
    std::vector<Range> parts;
    std::size_t start = r.from;
    // Runs up to and including r.to so that the last part is closed as well; the end is tested
    // first because t[r.to] may lie past the text. Adjacent separators produce no empty parts.
    for (std::size_t i = r.from; i <= r.to; ++i) {
        if (i == r.to || separator(t[i])) {
            if (i > start)
                parts.push_back({start, i});
            start = i + 1;
        }
    }
    return parts;
}

}  // namespace

const std::unordered_set<std::string>& MuseKeywords::common() {
    // Initialised on the first call, which C++ makes safe between threads; the reference stays
    // valid for the rest of the program.
    static const std::unordered_set<std::string> words = [] {
        std::unordered_set<std::string> set;
        std::istringstream in(kCommonText);
        for (std::string w; in >> w;)
            set.insert(w);
        return set;
    }();
    return words;
}

std::string MuseKeywords::plainText(std::string_view html) {
    // The order matters. Style and script go first, while their tags still mark where the content
    // ends, and comments go before tags because a comment may contain ">". Each remaining tag
    // becomes a line break, so the text after it starts a new line for pick.
    std::string text = dropElements(html, "style");
    text = dropElements(text, "script");
    text = replaceRuns(text, "<!--", "-->", " ");
    text = replaceRuns(text, "<", ">", "\n");
    // In this order: "&amp;" first, so a doubly escaped entity is decoded twice.
    static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
        {"&nbsp;", " "},       {"&amp;", "&"},        {"&quot;", "\""}, {"&#39;", "'"},
        {"&apos;", "'"},       {"&lt;", "<"},         {"&gt;", ">"},    {"&rsquo;", "\u2019"},
        {"&mdash;", "\u2014"}, {"&ndash;", "\u2013"},
    };
    // Entities are decoded after the tags are gone, so an escaped "&lt;b&gt;" survives as text and
    // is not removed as a tag.
    for (const auto& [entity, character] : kEntities)
        replaceAll(text, entity, character);
    return text;
}

std::vector<std::string> MuseKeywords::pick(const std::vector<std::string>& texts) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator there is nothing to index by, and the result is empty.
    if (U_FAILURE(status) || !breaks)
        return {};

    // One list for each value tierOf can return, 0 to 3; a further tier needs a larger array.
    std::array<std::vector<std::string>, 4> tiers;
    // Lower-case forms over all the texts. The first occurrence fixes both spelling and tier:
    // "Oslo" met first at the start of a line stays in tier 3 even if it later appears in
    // mid-sentence.
    std::unordered_set<std::string> seen;
    for (const std::string& text : texts) {
        const CharacterText t(text, *breaks);
        for (const Range line : splitAt(t, {0, t.size()}, isNewline)) {
            bool opening = true;
            for (const Range token : splitAt(t, line, isWhitespace)) {
                if (!isMachine(t, token)) {
                    bool first = true;
                    for (const Range word : wordsOf(t, token)) {
                        // Only the first word of a token can open a sentence; first is cleared
                        // below even when that word is rejected.
                        const auto tier = tierOf(t, word, first && opening);
                        first = false;
                        if (!tier)
                            continue;
                        icu::UnicodeString lower = t.slice(word.from, word.to);
                        lower.toLower(icu::Locale::getRoot());
                        if (seen.insert(utf8(lower)).second) {
                            tiers[static_cast<std::size_t>(*tier)].push_back(
                                utf8(t.slice(word.from, word.to)));
                        }
                    }
                }
                // Runs for rejected tokens too, so the word after "main.cpp:" still counts as an
                // opening one.
                opening = endsSentence(t, token);
            }
        }
    }

    std::vector<std::string> result;
    for (const auto& tier : tiers) {
        for (const auto& word : tier) {
            // Tested before adding, so the limit cuts off the weakest tiers, and within a tier the
            // words met last.
            if (result.size() == maxCount)
                return result;
            result.push_back(word);
        }
    }
    return result;
}

}  // namespace dorediz::core
