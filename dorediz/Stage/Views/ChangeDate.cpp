#include "dorediz/Stage/Views/ChangeDate.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <map>
#include <memory>
#include <tuple>

namespace dorediz::stage {

namespace {

UDate udate(platform::Clock::WallTime time) {
    return static_cast<UDate>(
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The formatters of one locale and zone, made once: making them costs far more than using them.
struct Formatters {
    std::unique_ptr<icu::TimeZone> zone;
    std::unique_ptr<icu::DateFormat> time;
    std::unique_ptr<icu::Calendar> calendar;
    std::unique_ptr<icu::SimpleDateFormat> monthDay;

    Formatters(const icu::Locale& locale, const icu::TimeZone& timeZone) : zone(timeZone.clone()) {
        UErrorCode status = U_ZERO_ERROR;
        time.reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
        if (time) {
            time->setTimeZone(*zone);
        }
        calendar.reset(icu::Calendar::createInstance(zone->clone(), locale, status));
        if (U_FAILURE(status)) {
            calendar.reset();
        }
        status = U_ZERO_ERROR;
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(locale, status));
        if (U_SUCCESS(status)) {
            const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("MMMd"), status);
            monthDay = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
            if (U_FAILURE(status)) {
                monthDay.reset();
            } else {
                monthDay->setTimeZone(*zone);
            }
        }
    }
};

Formatters& formatters(const icu::Locale& locale, const icu::TimeZone& zone) {
    thread_local std::map<std::string, std::unique_ptr<Formatters>> made;
    icu::UnicodeString zoneID;
    zone.getID(zoneID);
    const std::string key = std::string(locale.getName()) + "|" + utf8(zoneID);
    std::unique_ptr<Formatters>& slot = made[key];
    if (!slot) {
        slot = std::make_unique<Formatters>(locale, zone);
    }
    return *slot;
}

std::string label(platform::Clock::WallTime date, platform::Clock::WallTime now, const icu::Locale& locale,
                  const icu::TimeZone& zone) {
    Formatters& made = formatters(locale, zone);
    if (!made.time) {
        return {};
    }
    icu::UnicodeString time;
    made.time->format(udate(date), time);
    if (!made.calendar) {
        return utf8(time);
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::Calendar& calendar = *made.calendar;
    auto day = [&](UDate at) {
        calendar.setTime(at, status);
        return std::tuple(calendar.get(UCAL_ERA, status), calendar.get(UCAL_YEAR, status),
                          calendar.get(UCAL_DAY_OF_YEAR, status));
    };
    const auto dateDay = day(udate(date));
    if (dateDay == day(udate(now))) {
        return utf8(time);
    }
    calendar.setTime(udate(now), status);
    calendar.add(UCAL_DATE, -1, status);
    const UDate yesterday = calendar.getTime(status);
    if (U_SUCCESS(status) && dateDay == day(yesterday)) {
        return "Yesterday " + utf8(time);
    }
    if (!made.monthDay) {
        return utf8(time);
    }
    icu::UnicodeString text;
    made.monthDay->format(udate(date), text);
    return utf8(text) + " \u00B7 " + utf8(time);
}

}  // namespace

std::string ChangeDate::label(platform::Clock::WallTime date, platform::Clock::WallTime now) {
    const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    return stage::label(date, now, icu::Locale::getDefault(), *zone);
}

std::string ChangeDate::label(platform::Clock::WallTime date, platform::Clock::WallTime now, const std::string& locale,
                              const std::string& timeZone) {
    const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
    return stage::label(date, now, icu::Locale::createCanonical(locale.c_str()), *zone);
}

}  // namespace dorediz::stage
