#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorediz::agent {

// The canned name-tag cue: a small pill card with the user's name and an optional line.
struct NameTagCue {
    static constexpr std::string_view id = "name-tag";

    // The cue's HTML, its style scoped to "#cue-name-tag". Name and line are escaped.
    static std::string html(std::string_view name, const std::optional<std::string>& line);
};

}  // namespace dorediz::agent
