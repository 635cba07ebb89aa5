#pragma once

// The prepared content of the tour's cues step: the staged run that writes the live agenda
// with one click, and the asks the person can pick for a cue of their own. Plain values.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Calls/PracticeCues.h"
#include "dorediz/Conversation/ComposeScript.h"

namespace dorediz::onboarding {

// A scripted cue-making run: the ask the demonstration composer types and then shows as sent,
// the progress lines shown while it works, the cue written at its end and the note shown once
// the cue is made.
struct StagedCue {
    struct Line {
        std::string text;
        double hold = 0;  // seconds
        bool operator==(const Line&) const = default;
    };

    conversation::ComposeScript script;
    agent::PracticeCues::Canned cue;
    std::vector<Line> lines;
    std::optional<std::string> note;

    // The live agenda of the practice call; built once.
    static const StagedCue& agenda();
    // The line texts, in order.
    std::vector<std::string> lineTexts() const;
};

// The starter pills of the person's own cue, in the order they are offered.
enum class OwnCueStarter { nameTag, numbers, back };

namespace OwnCueStarters {
inline constexpr std::array<OwnCueStarter, 3> allCases{OwnCueStarter::nameTag, OwnCueStarter::numbers,
                                                       OwnCueStarter::back};
std::string_view rawValue(OwnCueStarter starter);
// Exactly one of the raw values; anything else gives none.
std::optional<OwnCueStarter> named(std::string_view raw);
// The pill's label; the name tag has none without a name.
std::optional<std::string> pill(OwnCueStarter starter, const std::optional<std::string>& name);
// The ask the pill sends.
std::string prompt(OwnCueStarter starter, const std::optional<std::string>& name);
}  // namespace OwnCueStarters

}  // namespace dorediz::onboarding
