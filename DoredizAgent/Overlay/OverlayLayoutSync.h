#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Workspace/UndoToken.h"
#include "DoredizAgent/Workspace/Workspace.h"

namespace dorediz::agent {

// Takes the card positions the page reports ("overlay-layout.json", stored by the renderer)
// back into the cue records, one undo snapshot per moved cue, and leaves the empty report
// behind so the same report is never taken in twice.
//
// The report is claimed by renaming it aside before its moves are taken in, and the empty
// report goes back only where no newer report has appeared since, so a report the renderer
// writes while this runs is kept for the next call instead of being overwritten.
struct OverlayLayoutSync {
    static constexpr std::string_view fileName = "overlay-layout.json";
    static constexpr std::string_view emptyPayload = R"({"v":1,"components":{}})";

    struct Move {
        std::string id;
        std::string name;
        std::int64_t x = 0;
        std::int64_t y = 0;
        std::optional<UndoToken> undo;
        friend bool operator==(const Move&, const Move&) = default;
    };

    // The moves taken in, in the order of the components' names. Never throws: an
    // unreadable, empty or malformed report gives no moves and is left as it is.
    static std::vector<Move> absorb(const std::filesystem::path& from, const Workspace& into);
    // The same, calling `claimed` right after the report was renamed aside (tests use it to
    // write a newer report at that moment).
    static std::vector<Move> absorb(const std::filesystem::path& from, const Workspace& into,
                                    const std::function<void()>& claimed);
};

}  // namespace dorediz::agent
