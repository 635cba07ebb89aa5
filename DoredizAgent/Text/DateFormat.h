#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace dorediz::text {

// Formats `when` with an ICU date pattern ("yyyy-MM-dd HH:mm", "EEEE d MMMM") in the time
// zone `zoneId` ("Europe/Berlin", "UTC"; empty for the system's zone) and `locale`
// ("en_US_POSIX" keeps digits and names fixed). No value for an unknown zone or pattern.
std::optional<std::string> formatDate(std::chrono::system_clock::time_point when,
                                      std::string_view pattern, std::string_view zoneId,
                                      std::string_view locale = "en_US_POSIX");

// The system's time zone identifier ("Etc/Unknown" when it cannot be found).
std::string systemTimeZoneId();

}  // namespace dorediz::text
