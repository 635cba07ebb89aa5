#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace dorediz::core {

// The two person-segmentation models: `run3` the preferred one, `b0` the faster fallback.
enum class BackgroundModelKind { run3, b0 };

inline constexpr std::array<BackgroundModelKind, 2> allBackgroundModelKinds{
    BackgroundModelKind::run3, BackgroundModelKind::b0};

// "run3" or "b0".
constexpr std::string_view rawValue(BackgroundModelKind kind) {
    return kind == BackgroundModelKind::run3 ? "run3" : "b0";
}

// Exactly "run3" or "b0" (lower case) make a kind.
constexpr std::optional<BackgroundModelKind> backgroundModelKind(std::string_view raw) {
    if (raw == "run3") {
        return BackgroundModelKind::run3;
    }
    if (raw == "b0") {
        return BackgroundModelKind::b0;
    }
    return std::nullopt;
}

// The model's file name in the resources, without its extension.
constexpr std::string_view resourceName(BackgroundModelKind kind) {
    return kind == BackgroundModelKind::run3 ? "BackgroundRun3" : "BackgroundB0";
}

}  // namespace dorediz::core
