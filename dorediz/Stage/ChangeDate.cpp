#include "dorediz/Stage/ChangeDate.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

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

std::string label(platform::Clock::WallTime date, platform::Clock::WallTime now, const icu::Locale& locale,
                  const icu::TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> timeFormat(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
    if (!timeFormat) {
        return {};
    }
    timeFormat->setTimeZone(zone);
    icu::UnicodeString time;
    timeFormat->format(udate(date), time);

    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(zone.clone(), locale, status));
    if (U_FAILURE(status)) {
        return utf8(time);
    }
    auto day = [&](UDate at) {
        calendar->setTime(at, status);
        return std::tuple(calendar->get(UCAL_ERA, status), calendar->get(UCAL_YEAR, status),
                          calendar->get(UCAL_DAY_OF_YEAR, status));
    };
    const auto dateDay = day(udate(date));
    if (dateDay == day(udate(now))) {
        return utf8(time);
    }
    calendar->setTime(udate(now), status);
    calendar->add(UCAL_DATE, -1, status);
    const UDate yesterday = calendar->getTime(status);
    if (U_SUCCESS(status) && dateDay == day(yesterday)) {
        return "Yesterday " + utf8(time);
    }
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) {
        return utf8(time);
    }
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("MMMd"), status);
    icu::SimpleDateFormat monthDay(pattern, locale, status);
    if (U_FAILURE(status)) {
        return utf8(time);
    }
    monthDay.setTimeZone(zone);
    icu::UnicodeString text;
    monthDay.format(udate(date), text);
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
