#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/system/Clock.h"

namespace dorediz::platform {

// "2026-12-21T17:04:44Z": UTC, whole seconds (the fraction is dropped, rounding down).
std::string formatInternetDateTime(Clock::WallTime time);

// Internet date-time: YYYY-MM-DD "T" hh:mm:ss and a zone ("Z" or +hh:mm / -hh:mm), no
// fraction of a second. No value for anything else, including out-of-range fields.
std::optional<Clock::WallTime> parseInternetDateTime(std::string_view text);

}  // namespace dorediz::platform
