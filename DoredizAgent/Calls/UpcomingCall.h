#pragma once

#include <unicode/calendar.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Text/JSONValue.h"
#include "platform/system/Clock.h"

namespace dorediz::platform {
class Defaults;
}

namespace dorediz::agent {

// The call services whose meeting links the finder knows, by host. Settings with the values
// the services publish; tests may point them elsewhere.
struct CallLinkHosts {
    std::string zoom = "zoom.us";             // one label may come in front ("us02web.")
    std::string meet = "meet.google.com";
    std::string teamsWork = "teams.microsoft.com";
    std::string teamsPersonal = "teams.live.com";
    std::string webex = "webex.com";          // one label may come in front ("acme.")

    // The process's settings. Safe from any thread.
    static CallLinkHosts current();
    static void setCurrent(CallLinkHosts hosts);

    friend bool operator==(const CallLinkHosts&, const CallLinkHosts&) = default;
};

// One call the user is going to have: an event of the primary Google calendar, or a call
// added by hand. A plain value, compared field by field.
struct UpcomingCall {
    using Date = platform::Clock::WallTime;

    static constexpr std::string_view byHandPrefix = "by-hand-";
    // The user-defaults key of the calls added by hand (a JSON array, absent when empty).
    static constexpr std::string_view addedKey = "nextCall.added";

    std::string id;
    std::string title;
    Date start{};
    Date end{};
    std::vector<std::string> people;  // the other participants, in the calendar's order
    std::optional<std::string> link;  // an absolute "https://" address from the finder

    bool isByHand() const { return id.rfind(byHandPrefix, 0) == 0; }

    // A call added by hand: a fresh "by-hand-" id, the title trimmed ("My next call" when
    // nothing is left), one hour long, nobody else.
    static UpcomingCall added(std::string_view title, Date at,
                              std::optional<std::string> link = std::nullopt);

    // The first meeting link of a known call service in `text`, always as "https://…", or
    // nothing. Linear in the text; a text that exhausts the matcher has no link.
    static std::optional<std::string> linkIn(std::string_view text,
                                             const CallLinkHosts& hosts = CallLinkHosts::current());

    // The start the add-a-call form proposes: for today (inDays below 1) the next whole hour,
    // or `now` when that falls on another day; for a later day 10:00 on it. Repeated wall
    // times resolve to their first occurrence, skipped ones to the next valid time.
    static Date suggestedStart(int inDays, Date now, const icu::Calendar& calendar);
    // The Gregorian calendar of the host's time zone (TZ included), in the default locale.
    static std::unique_ptr<icu::Calendar> currentCalendar();

    // The stored form: dates as seconds since 2001-01-01T00:00:00Z, "link" only when present.
    JSONValue json() const;
    // Strict: the five required keys with their types, "link" absent, null or a valid
    // absolute URL text. Nothing otherwise.
    static std::optional<UpcomingCall> fromJSON(const JSONValue& value);
    // A whole stored list; one bad record fails it.
    static JSONValue listJSON(const std::vector<UpcomingCall>& calls);
    static std::optional<std::vector<UpcomingCall>> list(const JSONValue& value);

    // The calls under `key`: empty when missing or when the list does not decode.
    static std::vector<UpcomingCall> load(const platform::Defaults& defaults,
                                          std::string_view key = addedKey);
    // Writes the list under `key`, or removes the key for an empty list.
    static void save(platform::Defaults& defaults, const std::vector<UpcomingCall>& calls,
                     std::string_view key = addedKey);

    // Seconds since 2001-01-01T00:00:00Z, the stored date form, both ways; nothing for a
    // number that is not finite or leaves the clock's range.
    static double referenceSeconds(Date date);
    static std::optional<Date> fromReferenceSeconds(double seconds);

    friend bool operator==(const UpcomingCall&, const UpcomingCall&) = default;
};

}  // namespace dorediz::agent
