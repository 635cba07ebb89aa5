/*
 * Maps getting-started steps to and from their stored names, and works out which steps count as
 * done from saved texts or from the user's existing cues and decks.
 */
#include "DoredizAgent/Calls/GettingStartedStep.h"

#include "DoredizAgent/Calls/NameTagCue.h"

namespace dorediz::agent::GettingStartedSteps {

std::string_view rawValue(Step step) {
    switch (step) {
        case Step::callApp: return "call_app";
        case Step::background: return "background";
        case Step::check: return "check";
        case Step::ready: return "ready";
        case Step::call: return "call";
        case Step::assistant: return "assistant";
        case Step::live: return "live";
    }
    return "ready";
}

std::optional<Step> named(std::string_view raw) {
    for (const Step step : allCases) {
        if (rawValue(step) == raw) {
            return step;
        }
    }
    return std::nullopt;
}

bool isOptional(Step step) {
    return step == Step::background || step == Step::assistant || step == Step::live;
}

// The first cue that is neither the name tag nor from the practice source settles the answer, as
// does any deck. `ready` is the only step this can prove.
std::set<Step> proven(const std::vector<CueRecord>& cues, const std::vector<Deck>& decks) {
    for (const CueRecord& cue : cues) {
        if (cue.id == NameTagCue::id || cue.source == std::optional<std::string>(practiceSource)) {
            continue;
        }
        return {Step::ready};
    }
    if (!decks.empty()) {
        return {Step::ready};
    }
    return {};
}

std::set<Step> stored(const std::vector<std::string>& texts) {
    std::set<Step> out;
    for (const std::string& text : texts) {
        // These three names also stand for `ready`. Unknown names are dropped and duplicates
        // merge: "cue", "ready", "call", "xyz" gives ready and call.
        if (text == "cue" || text == "deck" || text == "file") {
            out.insert(Step::ready);
        } else if (auto step = named(text)) {
            out.insert(*step);
        }
    }
    return out;
}

}  // namespace dorediz::agent::GettingStartedSteps
