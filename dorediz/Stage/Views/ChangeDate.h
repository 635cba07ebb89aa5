#pragma once

#include <string>

#include "platform/system/Clock.h"

namespace dorediz::stage {

// Short words for when a change happened, in the user's locale and time zone: the time alone
// for today, "Yesterday" and the time, else the abbreviated month and day, " · " and the time.
struct ChangeDate {
    static std::string label(platform::Clock::WallTime date, platform::Clock::WallTime now);
    // The same in a given ICU locale ("en_GB") and time zone ("Europe/Berlin").
    static std::string label(platform::Clock::WallTime date, platform::Clock::WallTime now, const std::string& locale,
                             const std::string& timeZone);
};

}  // namespace dorediz::stage
