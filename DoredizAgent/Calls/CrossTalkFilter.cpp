/*
 * Splits two lines into lower-case words, counts the words they share, and combines that share
 * with speaker and timing to tell whether one repeats the other. `accept` runs this test against
 * the remembered lines, then picks by start time which copy of each pair goes. Its only state is
 * `kept_`, changed after the new line has survived every pairing.
 */
#include "DoredizAgent/Calls/CrossTalkFilter.h"

#include <algorithm>
#include <unordered_map>

#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"

namespace dorediz::agent {

namespace {

bool isKnown(Speaker s) { return s == Speaker::you || s == Speaker::them; }

// The number of words of `shorter` matched one to one by equal words of `longer`.
std::size_t matches(const std::vector<std::string>& shorter,
                    const std::vector<std::string>& longer) {
    // Counts, not a plain set, make repeated words pair off one by one: "no no no" against "no way
    // at all" matches once. The keys are views into `longer`, which must stay unchanged meanwhile.
    std::unordered_map<std::string_view, std::size_t> left;
    for (const auto& w : longer) {
        ++left[w];
    }
    std::size_t found = 0;
    for (const auto& w : shorter) {
        const auto it = left.find(w);
        if (it != left.end() && it->second > 0) {
            --it->second;
            ++found;
        }
    }
    return found;
}

}  // namespace

std::vector<std::string> CrossTalkFilter::words(std::string_view text) {
    const std::string lower = text::lowercased(text);
    std::vector<std::string> out;
    std::string word;
    std::size_t offset = 0;
    while (offset < lower.size()) {
        const auto cp = text::nextCodePoint(lower, offset);
        if (cp && (text::isLetter(*cp) || text::isNumber(*cp))) {
            text::appendUtf8(word, *cp);
        } else if (!word.empty()) {
            out.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) {
        out.push_back(std::move(word));
    }
    return out;
}

bool CrossTalkFilter::isEcho(const TranscriptLine& a, const TranscriptLine& b) {
    if (!isKnown(a.speaker) || !isKnown(b.speaker) || a.speaker == b.speaker) {
        return false;
    }
    // Overlapping lines pass, and so does a gap of exactly `window`: after a line ending at 12.0,
    // one starting at 15.0 can pair, one at 15.1 cannot.
    if (a.start - window > b.end || b.start - window > a.end) {
        return false;
    }
    const auto wa = words(a.text);
    const auto wb = words(b.text);
    const bool bShorter = wb.size() < wa.size();
    const auto& shorter = bShorter ? wb : wa;
    const auto& longer = bShorter ? wa : wb;
    if (shorter.size() < minimumWords) {
        return false;
    }
    // Three words must all match, since 2/3 is below 0.7; of four, three are enough (0.75). The
    // minimum above also rules out a division by zero.
    return double(matches(shorter, longer)) / double(shorter.size()) >= similarity;
}

CrossTalkFilter::Verdict CrossTalkFilter::accept(const TranscriptLine& line) {
    if (!isKnown(line.speaker)) {
        return {};
    }
    std::vector<const TranscriptLine*> partners;
    for (const auto& l : kept_) {
        if (isEcho(l, line)) {
            partners.push_back(&l);
        }
    }

    Verdict verdict;
    for (const auto* partner : partners) {
        const TranscriptLine& mic = line.speaker == Speaker::you ? line : *partner;
        const TranscriptLine& far = line.speaker == Speaker::you ? *partner : line;
        const double micLead = far.start - mic.start;
        // With the microphone at 10.0, a far line at 10.5 is the echo; at 10.25 or earlier the
        // microphone line is.
        const bool farIsEcho = mic.start + roundTripLead < far.start;
        const TranscriptLine& echo = farIsEcho ? far : mic;
        // Leaving here discards echoes already collected from earlier partners, so a rejected line
        // removes nothing.
        if (&echo == &line) {
            return Verdict{false, {}, {Drop{line, micLead}}};
        }
        verdict.echoes.push_back(partner->id);
        verdict.drops.push_back(Drop{*partner, micLead});
    }

    // `partners` points into `kept_`, so erasing has to wait until the loop is done.
    std::erase_if(kept_, [&](const TranscriptLine& l) {
        return std::find(verdict.echoes.begin(), verdict.echoes.end(), l.id) !=
               verdict.echoes.end();
    });
    kept_.push_back(line);
    if (kept_.size() > memory) {
        kept_.erase(kept_.begin(), kept_.end() - memory);
    }
    return verdict;
}

}  // namespace dorediz::agent
