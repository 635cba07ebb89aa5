#pragma once

#include <array>
#include <optional>

namespace dorediz::views {

// The app's text sizes; the value is the font size in logical pixels.
enum class TextRole { caption = 12, body = 13, emphasis = 15, title = 20, display = 28 };

namespace text_role {

inline constexpr std::array<TextRole, 5> all{TextRole::caption, TextRole::body,
                                             TextRole::emphasis, TextRole::title,
                                             TextRole::display};

inline constexpr double rawValue(TextRole role) {
    return static_cast<int>(role);
}

// The role of exactly one of the five sizes, nothing for any other.
inline constexpr std::optional<TextRole> fromRaw(double size) {
    for (TextRole role : all) {
        if (rawValue(role) == size) {
            return role;
        }
    }
    return std::nullopt;
}

}  // namespace text_role
}  // namespace dorediz::views
