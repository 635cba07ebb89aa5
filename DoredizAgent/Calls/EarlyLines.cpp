/*
 * Keeps one `Turn` per utterance and turns recogniser results into edits for the caller to apply.
 * `partial` replaces the turn's words and publishes each finished sentence; `tick` publishes the
 * remainder once the words have stood still; both go through `settle`, which advances `settled`
 * and `next` together. `final` takes the turn out of the map and shares its words among the early
 * lines by word count. Published lines are tracked by id and count only, so their text is never
 * compared with later results.
 */
#include "DoredizAgent/Calls/EarlyLines.h"

#include <cmath>

#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"
#include "platform/system/Uuid.h"

namespace dorediz::agent {

namespace {

// The larger of two times; a NaN gives way to the other.
double later(double a, double b) {
    if (std::isnan(a)) {
        return b;
    }
    if (std::isnan(b)) {
        return a;
    }
    return a < b ? b : a;
}

bool isCloser(char32_t cp) {
    return cp == U'"' || cp == U'\'' || cp == U'\u201D' || cp == U'\u2019' || cp == U')' ||
           cp == U']';
}

bool isSentenceEnd(char32_t cp) {
    return cp == U'.' || cp == U'?' || cp == U'!' || cp == U'\u2026';
}

// Whether the word, closers stripped from both ends, is not empty and ends a sentence.
bool endsSentence(std::string_view word) {
    // Works on code points because some closers and the ellipsis take several bytes in UTF-8. For
    // `done.")` the bracket and quote are stripped and the full stop is found; a word made only of
    // closers gives false.
    std::vector<char32_t> cps;
    std::size_t offset = 0;
    while (offset < word.size()) {
        cps.push_back(text::nextCodePoint(word, offset).value_or(U'\uFFFD'));
    }
    std::size_t first = 0;
    std::size_t last = cps.size();
    while (first < last && isCloser(cps[first])) {
        ++first;
    }
    while (last > first && isCloser(cps[last - 1])) {
        --last;
    }
    return first < last && isSentenceEnd(cps[last - 1]);
}

std::string joined(const std::vector<std::string>& words, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) {
            out += ' ';
        }
        out += words[i];
    }
    return out;
}

// Publishes the turn's words from `settled` through `i` as one early line.
EarlyLines::Edit settle(EarlyLines::Turn& turn, std::size_t i) {
    // Needs `settled <= i < words.size()`, with `heard` as long as `words`. The line runs from the
    // previous line's end to the time word `i` was first heard, and never ends before it starts.
    TranscriptLine line(platform::makeUuid(), turn.next, later(turn.next, turn.heard[i]),
                        turn.speaker, joined(turn.words, turn.settled, i + 1));
    turn.lines.push_back({line.id, i + 1 - turn.settled});
    turn.settled = i + 1;
    turn.next = line.end;
    return EarlyLines::Edit::append(std::move(line));
}

// The first sentence end at or after `settled`, the last word never one.
std::optional<std::size_t> boundary(const EarlyLines::Turn& turn) {
    for (std::size_t i = turn.settled; i + 1 < turn.words.size(); ++i) {
        if (endsSentence(turn.words[i])) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace

// Plain `<` would make NaN equivalent to every number, which breaks the ordering `std::map` relies
// on. Here NaN comes before nothing and every number comes before NaN.
bool EarlyLines::StartOrder::operator()(double a, double b) const {
    if (std::isnan(a)) {
        return false;
    }
    return std::isnan(b) || a < b;
}

std::vector<std::string> EarlyLines::words(std::string_view text) {
    std::vector<std::string> out;
    std::size_t offset = 0;
    std::size_t wordStart = 0;
    while (offset < text.size()) {
        const std::size_t at = offset;
        const auto cp = text::nextCodePoint(text, offset);
        // Bytes that do not decode stay inside the word, since only a decoded white-space
        // character splits.
        if (cp && text::isWhitespace(*cp)) {
            if (at > wordStart) {
                out.emplace_back(text.substr(wordStart, at - wordStart));
            }
            wordStart = offset;
        }
    }
    if (text.size() > wordStart) {
        out.emplace_back(text.substr(wordStart));
    }
    return out;
}

std::vector<EarlyLines::Edit> EarlyLines::partial(std::string_view text, double start,
                                                  double end, Speaker speaker, WallTime now) {
    partialStart_ = start;
    auto found = turns_.find(start);
    if (found == turns_.end()) {
        Turn fresh;
        fresh.speaker = speaker;
        fresh.next = start;
        fresh.changedAt = now;
        found = turns_.emplace(start, std::move(fresh)).first;
    }
    Turn& turn = found->second;

    auto words = EarlyLines::words(text);
    // Must run before the new words are moved in. A repeated identical partial leaves `changedAt`
    // alone, so the pause keeps counting.
    if (words != turn.words) {
        turn.changedAt = now;
    }
    if (turn.heard.size() > words.size()) {
        turn.heard.resize(words.size());
    }
    // Only added positions get the new time. Three words ending at 2.0, then five ending at 3.1,
    // give 2.0, 2.0, 2.0, 3.1, 3.1.
    turn.heard.resize(words.size(), later(start, end));
    turn.words = std::move(words);

    std::vector<Edit> edits;
    // A partial may take back words already published; nothing is settled again until it
    // has more words than that.
    while (const auto i = boundary(turn)) {
        edits.push_back(settle(turn, *i));
    }
    return edits;
}

std::vector<EarlyLines::Edit> EarlyLines::tick(WallTime now) {
    std::vector<Edit> edits;
    for (auto& [key, turn] : turns_) {
        // The first test keeps `size() - 1` valid and stops a settled turn from being published
        // again. Everything waiting goes out, including the last word and text without a sentence
        // end.
        if (turn.settled < turn.words.size() && now - turn.changedAt >= pause) {
            edits.push_back(settle(turn, turn.words.size() - 1));
        }
    }
    return edits;
}

bool EarlyLines::isWaiting() const {
    for (const auto& [key, turn] : turns_) {
        if (turn.settled < turn.words.size()) {
            return true;
        }
    }
    return false;
}

std::vector<EarlyLines::Edit> EarlyLines::final(std::string_view text, double start, double end,
                                                const std::optional<std::string>& label,
                                                Speaker speaker) {
    const auto words = EarlyLines::words(text);
    const double key = finalsFollowPartials_ && partialStart_ ? *partialStart_ : start;
    // Cleared in either mode, so one partial's start can claim at most one final.
    partialStart_.reset();

    std::optional<Turn> turn;
    if (const auto found = turns_.find(key); found != turns_.end()) {
        turn = std::move(found->second);
        // Once removed, the turn can no longer be settled by `tick`, even if the final has no
        // words.
        turns_.erase(found);
    }

    std::vector<Edit> edits;
    if (turn && !turn->lines.empty()) {
        std::size_t h = 0;
        for (const auto& line : turn->lines) {
            // Early lines of 3 and 2 words with a 7-word final get words 1-3 and 4-5, and 6-7 are
            // appended. With a 3-word final the second line gets no text, only the label.
            const std::size_t upTo = std::min(words.size(), h + line.count);
            std::optional<std::string> revised;
            if (h < upTo) {
                revised = joined(words, h, upTo);
            }
            edits.push_back(Edit::revise(line.id, std::move(revised), label));
            h += line.count;
        }
        if (h < words.size()) {
            edits.push_back(Edit::append(TranscriptLine(platform::makeUuid(), turn->next,
                                                        later(end, turn->next), turn->speaker,
                                                        joined(words, h, words.size()), label)));
        }
        return edits;
    }
    // Nothing was published early, so the final's own start and speaker are used, not the turn's.
    if (!words.empty()) {
        edits.push_back(Edit::append(TranscriptLine(platform::makeUuid(), start,
                                                    later(start, end), speaker,
                                                    joined(words, 0, words.size()), label)));
    }
    return edits;
}

}  // namespace dorediz::agent
