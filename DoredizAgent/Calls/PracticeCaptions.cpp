/*
 * Reads WebVTT text into timed captions, finds one by a spoken phrase and tells how much of it has
 * been said at a given moment. `parse` repairs the encoding and line ends first, then cuts the
 * text at blank lines and hands each block to `caption`, which relies on `seconds` for both times
 * and on the tag and white-space helpers for the words. A block that cannot be read is dropped by
 * itself and does not stop the rest. `index` compares phrase and captions in the form `plain`
 * gives them.
 */
#include "DoredizAgent/Calls/PracticeCaptions.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <unicode/uchar.h>

#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"

namespace dorediz::agent {

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

bool isSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmedSpacesAndTabs(std::string_view text) {
    while (!text.empty() && isSpaceOrTab(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpaceOrTab(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The pieces of `text` between separators, empty ones left out.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    std::size_t from = 0;
    // Stopping when `from` passes the size lets the last piece run to the end of the text. The
    // results are views, so the text must outlive them.
    while (from <= text.size()) {
        std::size_t at = text.find(separator, from);
        if (at == std::string_view::npos) {
            at = text.size();
        }
        if (at > from) {
            out.push_back(text.substr(from, at - from));
        }
        from = at + 1;
    }
    return out;
}

// Digits with at most one full stop, read whole ("5", "5.", ".5"); no sign, no exponent,
// nothing that does not fit a finite double.
std::optional<double> decimal(std::string_view text) {
    // This check comes before from_chars because that function would also take a minus sign, "inf"
    // or "nan". It needs one digit at least, so a lone "." is refused.
    bool digit = false;
    bool point = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digit) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Every "<…>" with at least one character inside removed, as the pattern "<[^>]+>" would,
// in one pass: the next ">" is found once and reused by every "<" before it.
std::string withoutTags(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t close = 0;  // the first ">" at or after the scan position, or npos
    bool closeKnown = false;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '<') {
            out.push_back(text[i++]);
            continue;
        }
        // A new search is needed only after a tag was removed or when the remembered ">" lies
        // behind the scan. Once no ">" is left, the rest is copied at once, which keeps text full
        // of "<" linear.
        if (!closeKnown || (close != std::string_view::npos && close < i)) {
            close = text.find('>', i + 1);
            closeKnown = true;
        }
        if (close == std::string_view::npos) {
            out.append(text.substr(i));  // no tag can start here or later
            break;
        }
        // Only the "<" is copied here; the ">" follows as an ordinary character, so "<>" stays in
        // the text.
        if (close == i + 1) {  // "<>" is not a tag
            out.push_back('<');
            ++i;
            continue;
        }
        i = close + 1;
        closeKnown = false;
    }
    return out;
}

// Runs of white space as one space, trimmed at both ends. `text` must be valid UTF-8.
std::string collapsedWhitespace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    std::size_t offset = 0;
    while (offset < text.size()) {
        const std::size_t begin = offset;
        const auto cp = text::nextCodePoint(text, offset);
        if (cp && text::isWhitespace(*cp)) {
            // The space is only noted here and written before the next visible character. Leading
            // white space notes nothing, as `out` is still empty, and trailing white space is not
            // written at all.
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) {
            out.push_back(' ');
            pendingSpace = false;
        }
        out.append(text.substr(begin, offset - begin));
    }
    return out;
}

bool isWordCharacter(char32_t cp) {
    // Combining marks count as word characters, so an accent stored as its own code point does not
    // split a word.
    return text::isLetter(cp) || text::isNumber(cp) || (U_GET_GC_MASK(cp) & U_GC_M_MASK) != 0;
}

std::optional<PracticeCaption> caption(std::string_view block) {
    const std::vector<std::string_view> lines = pieces(block, '\n');
    std::size_t timing = 0;
    // Lines before the timing, such as a cue identifier, are skipped.
    while (timing < lines.size() && lines[timing].find("-->") == std::string_view::npos) {
        ++timing;
    }
    if (timing == lines.size()) {
        return std::nullopt;  // the header, a note or a style block
    }
    const std::string_view line = lines[timing];
    const std::size_t arrow = line.find("-->");
    // A second arrow makes the timing ambiguous, so the block is dropped.
    if (line.find("-->", arrow + 3) != std::string_view::npos) {
        return std::nullopt;
    }
    const auto start = PracticeCaptions::seconds(line.substr(0, arrow));
    if (!start) {
        return std::nullopt;
    }
    // The space after the arrow must be trimmed first, or the cut at the first blank would leave
    // nothing. From " 00:03.500 align:start" this keeps "00:03.500", or 3.5 seconds. When neither
    // blank is found, both positions are npos and the whole text stays.
    std::string_view end = trimmedSpacesAndTabs(line.substr(arrow + 3));
    end = end.substr(0, std::min(end.find(' '), end.find('\t')));  // cue settings follow
    const auto stop = PracticeCaptions::seconds(end);
    // The end must be later than the start; `spoken` divides by the difference.
    if (!stop || !(*stop > *start)) {
        return std::nullopt;
    }
    // Lines are joined before the tags are removed, so a tag that spans two lines still goes, and
    // the space keeps the words on either side apart.
    std::string joined;
    for (std::size_t i = timing + 1; i < lines.size(); ++i) {
        if (i > timing + 1) {
            joined.push_back(' ');
        }
        joined.append(lines[i]);
    }
    std::string text = collapsedWhitespace(withoutTags(joined));
    if (text.empty()) {
        return std::nullopt;
    }
    return PracticeCaption{*start, *stop, std::move(text)};
}

}  // namespace

std::string PracticeCaption::spoken(double seconds) const {
    // Written as a negated test, so a NaN time shows the whole caption and does not reach the
    // arithmetic below.
    if (!(seconds < end)) {
        return text;
    }
    if (!(start < seconds)) {
        return {};
    }
    const std::vector<std::string_view> words = pieces(text, ' ');
    // Here the time lies strictly between start and end, so the divisor is positive. For a caption
    // from 2 to 4 with five words, second 3 gives 1 * 5 / 2 = 2.5, rounded up to three words.
    const double share = (seconds - start) * static_cast<double>(words.size()) / (end - start);
    // The upper bound is kept at 1 or more because clamp requires it not to be below the lower
    // one; the loop checks the word count again for a caption without words.
    const auto count = std::clamp<std::size_t>(static_cast<std::size_t>(std::ceil(share)), 1,
                                               std::max<std::size_t>(words.size(), 1));
    std::string out;
    for (std::size_t i = 0; i < count && i < words.size(); ++i) {
        if (i > 0) {
            out.push_back(' ');
        }
        out.append(words[i]);
    }
    return out;
}

std::optional<double> PracticeCaptions::seconds(std::string_view text) {
    std::string normal(trimmedSpacesAndTabs(text));
    // Done on a copy, before the parts are read, so "00:01,500" is taken like "00:01.500". The
    // parts are views into that copy.
    std::replace(normal.begin(), normal.end(), ',', '.');
    const std::vector<std::string_view> parts = pieces(normal, ':');
    if (parts.size() != 2 && parts.size() != 3) {
        return std::nullopt;
    }
    double total = 0;
    for (std::string_view part : parts) {
        const auto value = decimal(part);
        if (!value) {
            return std::nullopt;
        }
        // Each further part moves the sum up by a factor of 60: "1:02:03.5" goes 1, 62, 3723.5.
        // Parts are not limited to 59, so "90:00" is 5400 seconds.
        total = total * 60 + *value;
    }
    if (!std::isfinite(total)) {
        return std::nullopt;
    }
    return total;
}

std::vector<PracticeCaption> PracticeCaptions::parse(std::string_view vtt) {
    if (vtt.substr(0, byteOrderMark.size()) == byteOrderMark) {
        vtt.remove_prefix(byteOrderMark.size());
    }
    // Repair comes before anything else, since the white-space step further on needs valid UTF-8.
    std::string text = text::repairUtf8(vtt);
    // "\r\n" and then a lone "\r" end a line, in one pass.
    std::size_t write = 0;
    // Rewrites in place: `write` does not pass `read`, because each step reads at least as many
    // bytes as it writes. "\r\n" must become one line break, as two would look like a blank line
    // and split a caption.
    for (std::size_t read = 0; read < text.size(); ++read) {
        if (text[read] == '\r') {
            text[write++] = '\n';
            if (read + 1 < text.size() && text[read + 1] == '\n') {
                ++read;
            }
        } else {
            text[write++] = text[read];
        }
    }
    text.resize(write);

    std::vector<PracticeCaption> captions;
    const std::string_view all = text;
    std::size_t from = 0;
    while (from <= all.size()) {
        std::size_t at = all.find("\n\n", from);
        if (at == std::string_view::npos) {
            at = all.size();
        }
        if (auto found = caption(all.substr(from, at - from))) {
            captions.push_back(std::move(*found));
        }
        // With three line breaks in a row the next block starts with one of them, which is
        // harmless because `caption` ignores empty lines.
        from = at + 2;
    }
    // Blocks may come out of order in the file; a stable sort is what keeps captions with equal
    // starts in file order.
    std::stable_sort(captions.begin(), captions.end(),
                     [](const PracticeCaption& a, const PracticeCaption& b) {
                         return a.start < b.start;
                     });
    return captions;
}

std::string PracticeCaptions::plain(std::string_view text) {
    // Lower-casing runs on repaired text, and the result is kept in a variable because the view
    // below points into it.
    const std::string lower = text::lowercased(text::repairUtf8(text));
    const std::string_view all = lower;
    std::string out;
    out.reserve(all.size());
    bool inRun = false;
    std::size_t offset = 0;
    while (offset < all.size()) {
        const std::size_t begin = offset;
        const auto cp = text::nextCodePoint(all, offset);
        if (cp && isWordCharacter(*cp)) {
            // A space is written only when a new run begins and something precedes it, so there is
            // none at either end: "Don't stop!" becomes "don t stop". The phrase and the caption
            // are split alike and can still match.
            if (!inRun && !out.empty()) {
                out.push_back(' ');
            }
            inRun = true;
            out.append(all.substr(begin, offset - begin));
        } else {
            inRun = false;
        }
    }
    return out;
}

std::optional<std::size_t> PracticeCaptions::index(
    std::string_view phrase, const std::vector<PracticeCaption>& captions) {
    const std::string wanted = plain(phrase);
    // An empty string is found in every text, so without this check a phrase of punctuation alone
    // would match the first caption.
    if (wanted.empty()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < captions.size(); ++i) {
        if (plain(captions[i].text).find(wanted) != std::string::npos) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace dorediz::agent
