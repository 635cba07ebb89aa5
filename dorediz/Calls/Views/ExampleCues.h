#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Presentation/CanvasRender.h"

namespace dorediz::calls {

// The example cards laid over the camera while a call is prepared: seven cards from
// "start-cues.json" in the agent's resource folder, alternating right and left of the canvas,
// drawn on the standalone cue page in the user's look with one card shown at a time.
struct ExampleCues {
    using Cue = agent::CanvasRender::PageCue;

    static constexpr std::string_view fileName = "start-cues.json";
    // Larger files are not examples this app ships; they are refused, not read.
    static constexpr std::size_t maxFileBytes = 1 << 20;
    static constexpr std::string_view order[] = {"i1", "c3", "s3", "s1", "s2", "n1", "c2"};

    // The cards of the folder's file, in the order above; an entry without a string "html"
    // or a number "y" is left out in its place, and a missing, unreadable or oversized file
    // gives none.
    static std::vector<Cue> read(const std::optional<std::filesystem::path>& agentFolder);
    // The cards of the app's own agent folder, read once.
    static const std::vector<Cue>& cues();

    // The card shown after `shown` advances: "example-" and the identifier at shown mod 7.
    static std::string shownID(long long shown);
    // The page of `cues` in the look (its base's preset, else "glass", else none), transparent
    // and with every card hidden but the one marked shown.
    static std::string page(std::string_view base, std::string_view theme, const std::vector<Cue>& cues,
                            const std::optional<std::filesystem::path>& agentFolder);
    // The script that shows the card `id` alone on that page.
    static std::string showScript(std::string_view id);
};

}  // namespace dorediz::calls
