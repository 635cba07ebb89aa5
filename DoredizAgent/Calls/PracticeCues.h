#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DoredizAgent/Cues/CueRecord.h"
#include "DoredizAgent/Text/JSONValue.h"
#include "platform/system/Clock.h"

namespace dorediz::agent {

// The two ready-made cues the onboarding and its practice call put on the user's camera: a
// live agenda of the practice call and a name tag with the user's name. Plain values; the
// agent session writes them into the workspace.
struct PracticeCues {
    // A cue ready to be written.
    struct Canned {
        std::string id;
        std::string name;
        std::string summary;
        std::int64_t width = 0;  // on the 1920-pixel-wide canvas; the markup's style sets it
        std::string html;
        std::optional<JSONValue> data;
        std::optional<std::string> liveTask;

        // The cue's record at (x, y): visible, made by `source`, with the canned live task,
        // no scale and no measured size, created and updated at the clock's now.
        CueRecord record(std::int64_t x, std::int64_t y,
                         const platform::Clock& clock = platform::Clock::system()) const;

        friend bool operator==(const Canned&, const Canned&) = default;
    };

    // The source of every practice cue's record; it tells practice cues from the user's own.
    static constexpr std::string_view source = "onboarding's practice call";
    static constexpr std::string_view agendaPrompt =
        "Make a live agenda for my setup call with Vuda: intros, my first cue, my next call, "
        "next steps.";
    // "Intros", "Your first cue", "Your next call", "Next steps".
    static const std::vector<std::string>& agendaItems();

    // The live agenda "practice-agenda", every item "todo"; built once.
    static const Canned& agenda();
    // The name tag "practice-name-tag" showing `name`, escaped for HTML.
    static Canned nameTag(std::string_view name);

    // Where a canned cue goes on the 1920 × 1080 canvas: beside the agenda, on the half of
    // the canvas the agenda's centre is not on; the top-left corner without an agenda.
    static std::pair<std::int64_t, std::int64_t> position(const Canned& cue,
                                                          const std::optional<CueRecord>& agenda);

    // "&", "<", ">" and '"' as entities, "&" first so nothing is escaped twice.
    static std::string escapedHTML(std::string_view text);
};

}  // namespace dorediz::agent
