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

// The same, except that a well-formed date the wall clock cannot hold (before 1678 or after
// 2262) reads as the clock's first or last whole second, which formats and parses back as
// itself: a stored record dated the year 1000 or 2300 stays readable.
std::optional<Clock::WallTime> parseInternetDateTimeClamped(std::string_view text);

// Internet date-time with a fraction of a second after the seconds ("…:ss.123Z", at least one
// digit, kept to the nanosecond): no value without the fraction or for anything else.
// `clamping` reads dates beyond the wall clock as parseInternetDateTimeClamped does.
std::optional<Clock::WallTime> parseInternetDateTimeWithFraction(std::string_view text, bool clamping = false);

}  // namespace dorediz::platform
