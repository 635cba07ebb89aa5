#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Cues/CueRecord.h"
#include "DoredizAgent/Workspace/Deck.h"

namespace dorediz::agent {

// The steps of the getting-started checklist on the home screen. Stored by raw text;
// declaration order is the order of allCases.
enum class GettingStartedStep {
    callApp,     // "call_app"
    background,  // "background" (optional)
    check,       // "check"
    ready,       // "ready"
    call,        // "call"
    assistant,   // "assistant" (optional)
    live,        // "live" (optional)
};

namespace GettingStartedSteps {
using Step = GettingStartedStep;
inline constexpr std::array<Step, 7> allCases{Step::callApp, Step::background, Step::check,
                                              Step::ready,   Step::call,       Step::assistant,
                                              Step::live};
// The required path, counted by the rail badge.
inline constexpr std::array<Step, 4> path{Step::callApp, Step::check, Step::ready, Step::call};
// The checklist's cards, in display order, and the optional steps after them.
inline constexpr std::array<Step, 5> cards{Step::callApp, Step::background, Step::check,
                                           Step::ready, Step::call};
inline constexpr std::array<Step, 2> extras{Step::assistant, Step::live};

// The cue source of the practice call's cues, which prove nothing.
inline constexpr std::string_view practiceSource = "onboarding's practice call";

std::string_view rawValue(Step step);
std::optional<Step> named(std::string_view raw);
bool isOptional(Step step);

// The steps the workspace proves done: any cue besides the name tag and the practice
// call's, or any deck, proves `ready`.
std::set<Step> proven(const std::vector<CueRecord>& cues, const std::vector<Deck>& decks);
// The steps stored texts name; "cue", "deck" and "file" are the older names of `ready`.
std::set<Step> stored(const std::vector<std::string>& texts);
}  // namespace GettingStartedSteps

}  // namespace dorediz::agent
