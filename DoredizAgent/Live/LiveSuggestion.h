#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace dorediz::agent {

// A prepared card the follower may offer during a call: a hidden cue or a backup slide.
struct LiveCard {
    struct Cue {
        std::string id;
        friend bool operator==(const Cue&, const Cue&) = default;
    };
    struct Backup {
        std::string deck;
        int slide = 0;
        friend bool operator==(const Backup&, const Backup&) = default;
    };
    using Target = std::variant<Cue, Backup>;

    Target target;
    std::string title;  // for the user
    std::string text;   // for the model: what it shows, when it fits

    // "cue:<id>" or "slide:<deck>:<slide>"; keys the offers made and the cards dismissed.
    std::string id() const;
    friend bool operator==(const LiveCard&, const LiveCard&) = default;
};

// One card offered to the user at one line of the call.
struct LiveSuggestion {
    std::string id;
    LiveCard card;
    std::optional<std::string> quote;     // the latest line the other side spoke
    double seconds = 0;                   // from the line's delivery to the suggestion
    std::optional<double> spokenSeconds;  // from the end of its speech, on the session clock
    friend bool operator==(const LiveSuggestion&, const LiveSuggestion&) = default;
};

// The cards that may be offered now, in the order to consider them, and the texts of the
// deck's main slides already shown.
struct LiveCards {
    std::vector<LiveCard> cards;
    std::vector<std::string> mainSlides;
};

}  // namespace dorediz::agent
