/*
 * Holds the fixed wording of the cues step: the staged agenda run, which the onboarding model
 * plays line by line, and the label and ask behind each starter. The raw names serve both ways,
 * written out by rawValue and read back by named.
 */
#include "dorediz/Onboarding/TourScripts.h"

namespace dorediz::onboarding {

const StagedCue& StagedCue::agenda() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // The three holds add up to 2.6 s.
    static const StagedCue staged{
        conversation::ComposeScript(std::string(agent::PracticeCues::agendaPrompt)),
        agent::PracticeCues::agenda(),
        {{"Reading your ask", 0.6},
         {"Four items: intros, your first cue, your next call, next steps", 0.9},
         {"Making it live, so it follows the call", 1.1}},
        "The **agenda** is live at the top right. It follows the call once you\u2019re on it.",
    };
    return staged;
}

std::vector<std::string> StagedCue::lineTexts() const {
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (const Line& line : lines) {
        out.push_back(line.text);
    }
    return out;
}

namespace OwnCueStarters {

std::string_view rawValue(OwnCueStarter starter) {
    switch (starter) {
        case OwnCueStarter::nameTag: return "name_tag";
        case OwnCueStarter::numbers: return "numbers";
        case OwnCueStarter::back: return "back";
    }
    return "back";
}

// Searches by rawValue, so the two cannot drift apart: "back" gives the back starter, while "Back"
// or an empty text gives none.
std::optional<OwnCueStarter> named(std::string_view raw) {
    for (OwnCueStarter starter : allCases) {
        if (rawValue(starter) == raw) {
            return starter;
        }
    }
    return std::nullopt;
}

std::optional<std::string> pill(OwnCueStarter starter, const std::optional<std::string>& name) {
    switch (starter) {
        case OwnCueStarter::nameTag:
            if (!name) {
                return std::nullopt;
            }
            return "A name tag: " + *name;
        case OwnCueStarter::numbers: return "Three numbers, side by side";
        case OwnCueStarter::back: return "A \u201cBack in 5 minutes\u201d card";
    }
    return std::nullopt;
}

std::string prompt(OwnCueStarter starter, const std::optional<std::string>& name) {
    switch (starter) {
        // Unlike the pill, the ask works without a name and then says "my name".
        case OwnCueStarter::nameTag: return "Make me a name tag: " + name.value_or("my name") + ".";
        case OwnCueStarter::numbers:
            return "Show three numbers side by side: 120 customers, 98% retention, 4.8 stars.";
        case OwnCueStarter::back: return "Make a big \u201cBack in 5 minutes\u201d card.";
    }
    return {};
}

}  // namespace OwnCueStarters

}  // namespace dorediz::onboarding
