#pragma once

#include <unicode/calendar.h>
#include <unicode/locid.h>

#include <optional>
#include <string>

#include "DoredizAgent/Calls/UpcomingCall.h"

namespace dorediz::calls {

// The words the call rows, the reminder and the guide show for a call, judged in `calendar`'s
// time zone and written in `locale`'s formats (the person's own by default).
namespace CallWords {

using Date = agent::UpcomingCall::Date;

// "Now", "Today at 3:00 PM", "Tomorrow at …", "Friday at …", or "Jan 9 at …" from six days on.
std::string when(const agent::UpcomingCall& call, Date now, const icu::Calendar& calendar,
                 const icu::Locale& locale = icu::Locale::getDefault());
std::string when(const agent::UpcomingCall& call, Date now);
// "Today", "Tomorrow", the weekday, or the day and month from six days on.
std::string day(const agent::UpcomingCall& call, Date now, const icu::Calendar& calendar,
                const icu::Locale& locale = icu::Locale::getDefault());
std::string day(const agent::UpcomingCall& call, Date now);
// "with Ann", "with Ann, Bo", "with Ann, Bo and 2 more"; none for nobody.
std::optional<std::string> withWhom(const agent::UpcomingCall& call);
// `when`, then ", " and `withWhom` when there is one.
std::string whenAndWho(const agent::UpcomingCall& call, Date now, const icu::Calendar& calendar,
                       const icu::Locale& locale = icu::Locale::getDefault());
std::string whenAndWho(const agent::UpcomingCall& call, Date now);

}  // namespace CallWords

}  // namespace dorediz::calls
