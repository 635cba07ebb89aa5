#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/system/Clock.h"

// File and time helpers of the call record and its recovery.
namespace dorediz::agent::callrecord {

// "2025-03-04T10:15:30.250Z": UTC with milliseconds (the fraction rounded down).
std::string formatMilliseconds(platform::Clock::WallTime time);
// That form (exactly three digits of fraction, any internet date-time zone); nothing for
// anything else.
std::optional<platform::Clock::WallTime> parseMilliseconds(std::string_view text);

// `value` rounded to 1/`per`, halves away from zero.
double roundedTo(double value, double per);

// A single path component that names a file of its own: not empty, ".", ".." and without
// "/" or NUL.
bool isPlainName(std::string_view name);

// Creates `folder` and its missing parents, each 0700.
std::error_code makeFolders(const std::filesystem::path& folder);

// Writes all of `bytes` to `fd`, going on after short writes and EINTR.
bool appendAll(int fd, std::string_view bytes);

// Copies the regular file `from` (a link there is refused) to `to`, atomically, 0600.
std::error_code copyPlainFile(const std::filesystem::path& from, const std::filesystem::path& to,
                              std::size_t maxBytes);

// rename(2) of the folder `from` to the new name `to`. Across file systems (EXDEV) the
// folder is copied whole under a hidden name beside `to`, synced, renamed to `to`, and only
// then `from` removed: a crash leaves at least one complete copy and never a partial `to`.
std::error_code moveFolder(const std::filesystem::path& from, const std::filesystem::path& to);

// The prefix of the hidden names `moveFolder` copies under.
inline constexpr std::string_view incomingPrefix = ".incoming-";

}  // namespace dorediz::agent::callrecord
