#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Calls/UpcomingCall.h"
#include "DoredizAgent/Google/GoogleHosts.h"
#include "DoredizAgent/Text/JSONValue.h"

namespace dorediz::agent {

// Calendar v3 on the user's primary calendar: the addresses the Google client asks and the
// rules by which an event becomes an UpcomingCall. Pure; any thread.
namespace GoogleCalendar {

// The members of an event the rules read; both addresses ask for exactly these.
inline constexpr std::string_view fields =
    "id,status,summary,description,location,start,end,hangoutLink,"
    "conferenceData(conferenceId,entryPoints(entryPointType,uri)),"
    "attendees(displayName,email,self,resource,responseStatus)";
// One page, the only one read.
inline constexpr int maxResults = 250;

// The event list of the seven days from `now`, recurring events expanded, by start.
std::string eventsURL(UpcomingCall::Date now, const GoogleHosts& hosts = GoogleHosts::current());
// One event of the primary calendar.
std::string eventURL(std::string_view id, const GoogleHosts& hosts = GoogleHosts::current());

// The calls of an event-list answer, by start (equal starts in the answer's order). An
// answer without an "items" array has none.
std::vector<UpcomingCall> calls(const JSONValue& answer, UpcomingCall::Date now);
// The event as a call, or nothing: cancelled, declined by the user, all-day, unreadable,
// ended by `now`, or with nobody else, no link and no conference.
std::optional<UpcomingCall> call(const JSONValue& event, UpcomingCall::Date now);
// The event's meeting link: its video entry point, hangout link, location, then description.
std::optional<std::string> link(const JSONValue& event, const std::string* description,
                                const CallLinkHosts& hosts = CallLinkHosts::current());
// An attendee's display name (trimmed of spaces and tabs) or the local part of the e-mail.
std::optional<std::string> name(const JSONValue& attendee);
// An event time: internet date-time with a zone, with or without fractional seconds.
std::optional<UpcomingCall::Date> time(const JSONValue* edge);

// What a look-up found: the events that still are calls, and those that no longer are.
struct LookUp {
    std::vector<UpcomingCall> calls;
    std::set<std::string> off;
    friend bool operator==(const LookUp&, const LookUp&) = default;
};

}  // namespace GoogleCalendar

}  // namespace dorediz::agent
