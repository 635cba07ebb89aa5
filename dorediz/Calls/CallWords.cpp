/*
 * Turns a call's start and people into short phrases, such as a day word with a time. when() and
 * day() both rest on dayOf(), which compares civil days in the calendar's zone, while formatted()
 * has ICU write the time, date or weekday the way the locale does. whenAndWho() joins the results
 * of when() and withWhom(). The overloads without a calendar pass the current one on to the full
 * versions.
 */
#include "dorediz/Calls/CallWords.h"

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <fmt/format.h>

#include <chrono>
#include <memory>

namespace dorediz::calls::CallWords {

namespace {

// Six days: from here on a call is named by its date, not its weekday.
constexpr std::chrono::seconds byDateFrom{518400};

enum class Day { today, tomorrow, weekday, date };

// UDate is a double counting milliseconds since the epoch; anything finer is cut off.
UDate icuTime(Date at) {
    return static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
}

// Which word names the start's day, seen from now in the calendar's zone.
Day dayOf(Date start, Date now, const icu::Calendar& calendar) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> work(calendar.clone());
    // Compares year and day number together, since January 9 has the same day number in two
    // different years. The lambda moves `work`, so its time is set anew before each use.
    const auto civilDay = [&](UDate at) {
        work->setTime(at, status);
        return std::pair(work->get(UCAL_EXTENDED_YEAR, status), work->get(UCAL_DAY_OF_YEAR, status));
    };
    const auto startDay = civilDay(icuTime(start));
    if (startDay == civilDay(icuTime(now))) {
        return Day::today;
    }
    // Adds one calendar day, not 24 hours, so that days of 23 or 25 hours around a clock change
    // still give the right tomorrow.
    work->setTime(icuTime(now), status);
    work->add(UCAL_DATE, 1, status);
    const UDate nextDay = work->getTime(status);
    if (U_SUCCESS(status) && startDay == civilDay(nextDay)) {
        return Day::tomorrow;
    }
    // A difference of exactly six days still gives the weekday, and anything longer the date. A
    // start on an earlier day gives a negative difference and so lands on the weekday too.
    return start - now > byDateFrom ? Day::date : Day::weekday;
}

// `at` in the locale's best form of `skeleton` ("jm", "MMMd", "EEEE"), in the calendar's zone.
std::string formatted(Date at, const char* skeleton, const icu::Calendar& calendar, const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> patterns(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) {
        return {};
    }
    const icu::UnicodeString pattern = patterns->getBestPattern(icu::UnicodeString(skeleton), status);
    // ICU calls do nothing once `status` holds a failure, so the one check below covers both the
    // pattern and the format.
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status)) {
        return {};
    }
    // Without this the hour would be written in the default zone, while dayOf() judged the day in
    // the calendar's.
    format.setTimeZone(calendar.getTimeZone());
    icu::UnicodeString text;
    format.format(icuTime(at), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string shortTime(Date at, const icu::Calendar& calendar, const icu::Locale& locale) {
    return formatted(at, "jm", calendar, locale);
}

}  // namespace

std::string when(const agent::UpcomingCall& call, Date now, const icu::Calendar& calendar,
                 const icu::Locale& locale) {
    // Comes before the day words, so a call starting at this very moment is already "Now".
    if (call.start <= now) {
        return "Now";
    }
    const std::string time = shortTime(call.start, calendar, locale);
    switch (dayOf(call.start, now, calendar)) {
        case Day::today: return "Today at " + time;
        case Day::tomorrow: return "Tomorrow at " + time;
        case Day::date: return formatted(call.start, "MMMd", calendar, locale) + " at " + time;
        case Day::weekday: break;
    }
    return formatted(call.start, "EEEE", calendar, locale) + " at " + time;
}

std::string day(const agent::UpcomingCall& call, Date now, const icu::Calendar& calendar,
                const icu::Locale& locale) {
    // There is no "Now" here: a call that began an hour ago on the same day is still "Today".
    switch (dayOf(call.start, now, calendar)) {
        case Day::today: return "Today";
        case Day::tomorrow: return "Tomorrow";
        case Day::date: return formatted(call.start, "MMMd", calendar, locale);
        case Day::weekday: break;
    }
    return formatted(call.start, "EEEE", calendar, locale);
}

std::optional<std::string> withWhom(const agent::UpcomingCall& call) {
    const std::vector<std::string>& people = call.people;
    if (people.empty()) {
        return std::nullopt;
    }
    std::string text = "with " + people[0];
    if (people.size() >= 2) {
        text += ", " + people[1];
    }
    // Three people give "with Ann, Bo and 1 more".
    if (people.size() >= 3) {
        text += fmt::format(" and {} more", people.size() - 2);
    }
    return text;
}

std::string whenAndWho(const agent::UpcomingCall& call, Date now, const icu::Calendar& calendar,
                       const icu::Locale& locale) {
    std::string text = when(call, now, calendar, locale);
    if (const std::optional<std::string> who = withWhom(call)) {
        text += ", " + *who;
    }
    return text;
}

std::string when(const agent::UpcomingCall& call, Date now) {
    return when(call, now, *agent::UpcomingCall::currentCalendar());
}

std::string day(const agent::UpcomingCall& call, Date now) {
    return day(call, now, *agent::UpcomingCall::currentCalendar());
}

std::string whenAndWho(const agent::UpcomingCall& call, Date now) {
    return whenAndWho(call, now, *agent::UpcomingCall::currentCalendar());
}

}  // namespace dorediz::calls::CallWords
