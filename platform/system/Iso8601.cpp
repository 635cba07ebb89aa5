/*
 * Converts between wall-clock times and Internet date-time text. The public parsers share parse(),
 * which reads fields at fixed positions, checks their ranges, turns the date into days since 1970
 * and subtracts the zone offset. The variant with a fraction cuts the fraction out, has parse()
 * read the rest and adds the fraction afterwards. Whether a date beyond the clock's range is
 * refused or clamped is decided in parse(), while the value is still in whole seconds.
 */
#include "platform/system/Iso8601.h"

#include <fmt/format.h>

#include <cstdint>
#include <ctime>

namespace dorediz::platform {

namespace {

bool isLeap(long year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(long year, int month) {
    // `month` must be 1 to 12, as it indexes the table; parse() tests the month first in its
    // condition for this reason.
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
long daysFromCivil(long year, int month, int day) {
    // Years are counted from March, which puts the leap day last: January and February belong to
    // the year before. For 1970-01-01 the year is 1969, era 4, yearOfEra 369, dayOfYear 306 and
    // dayOfEra 135080; 4 * 146097 + 135080 - 719468 = 0.
    year -= month <= 2;
    // Division truncates toward zero, so negative years are shifted to round down: January of year
    // 0 has become -1 and must land in era -1, not 0.
    const long era = (year >= 0 ? year : year - 399) / 400;
    const long yearOfEra = year - era * 400;
    const long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// Reads exactly `count` digits at `at`.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) {
        return false;
    }
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    return true;
}

std::optional<Clock::WallTime> parse(std::string_view text, bool clamping) {
    // YYYY-MM-DDThh:mm:ss then Z or +hh:mm / -hh:mm
    int year, month, day, hour, minute, second;
    // The length test comes first and covers each fixed index below, and leaves at least one
    // character for the zone.
    if (text.size() < 20 || !digits(text, 0, 4, year) || text[4] != '-' ||
        !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
        text[10] != 'T' || !digits(text, 11, 2, hour) || text[13] != ':' ||
        !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    // Second 60 is refused, so a leap second does not parse.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59) {
        return std::nullopt;
    }
    long offsetSeconds = 0;
    const std::string_view zone = text.substr(19);
    if (zone == "Z") {
        offsetSeconds = 0;
    } else {
        int offsetHours, offsetMinutes;
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') ||
            !digits(zone, 1, 2, offsetHours) || zone[3] != ':' ||
            !digits(zone, 4, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59) {
            return std::nullopt;
        }
        // The offset is how far local time is ahead of UTC, hence subtracted below: 12:00:00+02:00
        // gives 7200 and becomes 10:00:00 UTC.
        offsetSeconds = (offsetHours * 3600L + offsetMinutes * 60L) * (zone[0] == '-' ? -1 : 1);
    }
    const long long days = daysFromCivil(year, month, day);
    const long long epochSeconds =
        days * 86400LL + hour * 3600LL + minute * 60LL + second - offsetSeconds;
    // The wall clock counts nanoseconds in 64 bits: about the years 1678 to 2262.
    constexpr long long limit =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::WallTime::duration::max()).count();
    // Compared in seconds, before the conversion to the clock's finer unit could overflow.
    if (epochSeconds >= limit || epochSeconds <= -limit) {
        if (!clamping) {
            return std::nullopt;
        }
        // One second inside the limit, so the clamped value passes the test above when it is
        // parsed again, and a fraction added to it still fits.
        return Clock::WallTime{std::chrono::seconds(epochSeconds > 0 ? limit - 1 : 1 - limit)};
    }
    return Clock::WallTime{std::chrono::seconds(epochSeconds)};
}

}  // namespace

std::string formatInternetDateTime(Clock::WallTime time) {
    // floor() and not a cast, which would round times before 1970 up: half a second before the
    // epoch must give 23:59:59 of 1969-12-31.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
    const std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&whole, &parts);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", parts.tm_year + 1900,
                       parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

std::optional<Clock::WallTime> parseInternetDateTime(std::string_view text) {
    return parse(text, /*clamping=*/false);
}

std::optional<Clock::WallTime> parseInternetDateTimeWithFraction(std::string_view text, bool clamping) {
    constexpr std::size_t secondsEnd = 19;  // YYYY-MM-DDThh:mm:ss
    if (text.size() <= secondsEnd + 1 || text[secondsEnd] != '.') {
        return std::nullopt;
    }
    std::size_t end = secondsEnd + 1;
    std::int64_t nanos = 0;
    // The worth of the next digit in nanoseconds: ".123" adds 100000000, 20000000 and 3000000.
    // After nine digits it is 0, so further digits are read but add nothing.
    std::int64_t unit = 100000000;
    for (; end < text.size() && text[end] >= '0' && text[end] <= '9'; ++end) {
        nanos += (text[end] - '0') * unit;
        unit /= 10;
    }
    if (end == secondsEnd + 1) {
        return std::nullopt;
    }
    // "2026-12-21T17:04:44.123Z" goes to parse() as "2026-12-21T17:04:44Z"; a missing or malformed
    // zone is refused there.
    std::string whole(text.substr(0, secondsEnd));
    whole += text.substr(end);
    const auto seconds = parse(whole, clamping);
    if (!seconds) {
        return std::nullopt;
    }
    // The fraction counts forward before 1970 too: 23:59:59.5 on 1969-12-31 is -1 s plus 0.5 s.
    return *seconds + std::chrono::duration_cast<Clock::WallTime::duration>(std::chrono::nanoseconds{nanos});
}

std::optional<Clock::WallTime> parseInternetDateTimeClamped(std::string_view text) {
    return parse(text, /*clamping=*/true);
}

}  // namespace dorediz::platform
