/*
 * Finds text that an edit made smaller and words the refusal for it. shrinks() pairs each run
 * drawn after the edit with runs from before through matches(), which compares normalised text
 * first and shared words second; text without a partner is judged against the sizes the cue had.
 * refusal() then turns the findings into one message, with px() formatting the sizes. Nothing is
 * stored between calls, so callers pass in both lists of runs.
 */
#include "DoredizAgent/Chat/CompactGuard.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"

namespace dorediz::agent {

namespace {

using TextRun = CanvasRender::TextRun;

// Marks count as part of a word, so a letter followed by a combining accent is not cut in two.
bool alphanumeric(char32_t cp) {
    return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) !=
           0;
}

// The lower-cased text cut at every character that is not alphanumeric, empty pieces dropped.
std::vector<std::string> pieces(std::string_view text) {
    const std::string lower = text::lowercased(text);
    std::vector<std::string> out;
    std::string current;
    std::size_t offset = 0;
    while (offset < lower.size()) {
        const std::size_t start = offset;
        const auto cp = text::nextCodePoint(lower, offset);
        // No progress means nothing more can be decoded; without this the loop would not end.
        if (offset == start) {
            break;
        }
        // Bytes that do not decode act as a separator, like punctuation.
        if (cp && alphanumeric(*cp)) {
            current.append(lower, start, offset - start);
        } else if (!current.empty()) {
            out.push_back(std::move(current));
            current.clear();
        }
    }
    // Text that ends in a letter or digit has no separator after it, so its last piece is added
    // here.
    if (!current.empty()) {
        out.push_back(std::move(current));
    }
    return out;
}

// Pieces longer than one character, or a single digit.
std::set<std::string> words(std::string_view text) {
    std::set<std::string> out;
    for (std::string& piece : pieces(text)) {
        const std::size_t count = text::codePointCount(piece);
        // "Plan B 4" gives "plan" and "4". A lone letter is dropped because it would match too
        // easily, while a lone digit often tells two labels apart.
        if (count > 1 || (count == 1 && piece.size() == 1 && piece[0] >= '0' && piece[0] <= '9')) {
            out.insert(std::move(piece));
        }
    }
    return out;
}

// The difference has to exceed the tolerance: from 14, a size of 13.5 passes and 13.4 is smaller.
bool smaller(double reference, double size) {
    return reference - CompactGuard::tolerance > size;
}

}  // namespace

std::string CompactGuard::normalized(std::string_view text) {
    std::string out;
    for (const std::string& piece : pieces(text)) {
        out += (out.empty() ? "" : " ") + piece;
    }
    return out;
}

// A returned list is never empty, which shrinks() relies on when it takes the first element. Text
// made of punctuation alone has an empty key and matches nothing.
std::optional<std::vector<TextRun>> CompactGuard::matches(std::string_view text,
                                                          const std::vector<TextRun>& runs) {
    const std::string key = normalized(text);
    if (key.empty()) {
        return std::nullopt;
    }
    std::vector<TextRun> exact;
    for (const TextRun& run : runs) {
        if (normalized(run.text) == key) {
            exact.push_back(run);
        }
    }
    if (!exact.empty()) {
        return exact;
    }
    // Can be empty though the key is not: "a b" has only single letters, so it can match exactly
    // or not at all.
    const std::set<std::string> a = words(text);
    if (a.empty()) {
        return std::nullopt;
    }
    std::vector<double> scores;
    double best = 0;
    for (const TextRun& run : runs) {
        const std::set<std::string> b = words(run.text);
        double score = 0;
        if (!b.empty()) {
            std::size_t shared = 0;
            for (const std::string& word : a) {
                shared += b.count(word);
            }
            // Twice the shared words over the words of both sides. "Revenue by region" and
            // "Revenue by country" share 2 of 3 and 3, giving 4/6, a match; "Total revenue" and
            // "Revenue growth 2024" give 2/5, none. Exactly 0.5 still matches.
            score = 2.0 * static_cast<double>(shared) / static_cast<double>(a.size() + b.size());
        }
        scores.push_back(score);
        best = std::max(best, score);
    }
    if (best < 0.5) {
        return std::nullopt;
    }
    std::vector<TextRun> fuzzy;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // Comparing doubles for equality works here because `best` is a copy of one of the scores.
        // Ties are all kept.
        if (scores[i] == best) {
            fuzzy.push_back(runs[i]);
        }
    }
    return fuzzy;
}

std::vector<CompactGuard::Shrink> CompactGuard::shrinks(const std::vector<TextRun>& before,
                                                        const std::vector<TextRun>& after) {
    // Runs without a positive size would pull `least` down to zero and hide real shrinking.
    std::vector<TextRun> sized;
    for (const TextRun& run : before) {
        if (run.px > 0) {
            sized.push_back(run);
        }
    }
    std::vector<Shrink> out;
    if (sized.empty()) {
        return out;
    }
    double least = sized.front().px;
    double most = sized.front().px;
    for (const TextRun& run : sized) {
        least = std::min(least, run.px);
        most = std::max(most, run.px);
    }
    for (const TextRun& run : after) {
        if (!(run.px > 0)) {
            continue;
        }
        const double n = run.px;
        std::optional<Shrink> shrink;
        if (const auto matched = matches(run.text, sized)) {
            // The smallest matched size is the reference: text drawn before at 20 and 14 may now
            // be 14 without counting as smaller.
            double was = matched->front().px;
            for (const TextRun& m : *matched) {
                was = std::min(was, m.px);
            }
            if (smaller(was, n)) {
                shrink = Shrink{run.text, run.element, was, n};
            }
        } else if (smaller(least, n)) {
            shrink = Shrink{run.text, run.element, least, n};
        } else if (smaller(most, n) &&
                   std::none_of(sized.begin(), sized.end(), [n](const TextRun& b) {
                       return std::abs(b.px - n) <= tolerance;
                   })) {
            shrink = Shrink{run.text, run.element, std::nullopt, n};
        }
        // The same text at the same size is reported once, even when it is drawn in different
        // elements.
        if (shrink && std::none_of(out.begin(), out.end(), [&](const Shrink& s) {
                return s.text == shrink->text && s.now == shrink->now;
            })) {
            out.push_back(std::move(*shrink));
        }
    }
    return out;
}

std::string CompactGuard::px(double value) {
    const double rounded = std::round(value * 10) / 10;  // std::round: halves away from zero
    // Whole values lose their decimal: 14.04 rounds to 14 and prints "14", while 13.46 prints
    // "13.5".
    if (rounded == std::trunc(rounded)) {
        return fmt::format("{}", static_cast<long long>(rounded));
    }
    return fmt::format("{:.1f}", rounded);
}

// Only words the message. It says the cue is back as it was, so the caller has to have undone the
// write.
std::string CompactGuard::refusal(const std::vector<Shrink>& shrinks,
                                  const std::vector<TextRun>& before) {
    std::vector<std::string> sizes;
    for (const TextRun& run : before) {
        // Compared as printed, so 14.01 and 14.04 are listed as a single 14.
        std::string text = px(run.px);
        if (std::find(sizes.begin(), sizes.end(), text) == sizes.end()) {
            sizes.push_back(std::move(text));
        }
    }
    const auto value = [](const std::string& text) {
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        return end && *end == '\0' && !text.empty() ? v : 0.0;
    };
    // Sorted by number, largest first; as text, "9" would come before "14".
    std::stable_sort(sizes.begin(), sizes.end(), [&](const std::string& a, const std::string& b) {
        return value(a) > value(b);
    });
    std::string sizeList;
    for (const std::string& size : sizes) {
        sizeList += (sizeList.empty() ? "" : ", ") + size;
    }

    std::string lines;
    for (std::size_t i = 0; i < shrinks.size() && i < 4; ++i) {
        const Shrink& s = shrinks[i];
        std::string line;
        if (!s.element.empty()) {
            line += s.element + " ";
        }
        line += "\u201C" + s.text + "\u201D";
        if (s.was) {
            line += " was " + px(*s.was) + " px, now " + px(s.now) + " px";
        } else {
            line += " is " + px(s.now) + " px, a size between the ones the cue had (" + sizeList +
                    " px)";
        }
        lines += (lines.empty() ? "" : "; ") + line;
    }
    std::string more;
    // Four are spelled out above, so six shrinks end in "; and 2 more".
    if (shrinks.size() >= 5) {
        more = fmt::format("; and {} more", shrinks.size() - 4);
    }
    return "Refused, and the cue is back as it was before this call: More compact keeps every "
           "text size, and this made text smaller. " +
           lines + more +
           ". Keep each font-size as it was; cut words or spacing instead (padding, margins, "
           "gaps, a shorter title, fewer rows).";
}

}  // namespace dorediz::agent
