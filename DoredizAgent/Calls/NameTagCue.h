#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "DoredizAgent/Cues/CueRecord.h"

namespace dorediz::agent {

// The canned name-tag cue: a small pill card with the user's name and an optional second
// line, kept in the workspace under a fixed id.
namespace NameTagCue {
inline constexpr std::string_view id = "name-tag";
inline constexpr std::int64_t x = 64;
inline constexpr std::int64_t y = 916;

// The record to store: a new one at the fixed place, or `existing` with only its summary
// and updatedAt changed.
CueRecord record(std::string_view name, const std::optional<std::string>& line,
                 const std::optional<CueRecord>& existing, CueRecord::Date now);
// The card's HTML, name and line escaped for HTML text.
std::string html(std::string_view name, const std::optional<std::string>& line);
}  // namespace NameTagCue

}  // namespace dorediz::agent
