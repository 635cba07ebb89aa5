// The words for when a change happened, in fixed locales and zones so every machine agrees.

#include <gtest/gtest.h>

#include "dorediz/Stage/Views/ChangeDate.h"

namespace dorediz::stage {
namespace {

using namespace std::chrono;

// A wall time from a UTC calendar date and clock time.
platform::Clock::WallTime utc(int year, unsigned month, unsigned day, int hour, int minute) {
    return sys_days(year_month_day(std::chrono::year(year), std::chrono::month(month), std::chrono::day(day))) +
           hours(hour) + minutes(minute);
}

TEST(ChangeDate, WordsTodayYesterdayAndEarlierDays) {
    const auto now = utc(2026, 3, 12, 15, 0);
    struct Case {
        const char* name;
        platform::Clock::WallTime date;
        const char* locale;
        const char* zone;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"this morning", utc(2026, 3, 12, 9, 5), "en_GB", "UTC", "09:05"},
        {"late yesterday", utc(2026, 3, 11, 23, 59), "en_GB", "UTC", "Yesterday 23:59"},
        {"two days ago", utc(2026, 3, 10, 9, 5), "en_GB", "UTC", "10 Mar \u00B7 09:05"},
        {"an earlier year shows no year", utc(2025, 3, 12, 9, 5), "en_GB", "UTC", "12 Mar \u00B7 09:05"},
        {"a later day", utc(2026, 3, 14, 9, 5), "en_GB", "UTC", "14 Mar \u00B7 09:05"},
        {"the month first in the United States", utc(2026, 3, 10, 9, 5), "en_US", "UTC",
         "Mar 10 \u00B7 9:05\u202FAM"},
        // 23:30 UTC on the 11th is already the 12th in Berlin, the same day as now there.
        {"the day is the zone's", utc(2026, 3, 11, 23, 30), "en_GB", "Europe/Berlin", "00:30"},
        {"German words", utc(2026, 3, 10, 9, 5), "de_DE", "UTC", "10. M\u00E4rz \u00B7 09:05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChangeDate::label(c.date, now, c.locale, c.zone), c.expected);
    }
}

TEST(ChangeDate, WordsEachKindOfDayInAmericanAndGermanLocales) {
    const auto now = utc(2026, 3, 12, 15, 0);
    struct Case {
        const char* name;
        platform::Clock::WallTime date;
        std::string enUS;
        std::string deDE;
    };
    const std::vector<Case> cases = {
        {"09:05 today", utc(2026, 3, 12, 9, 5), "9:05\u202FAM", "09:05"},
        {"yesterday 23:59", utc(2026, 3, 11, 23, 59), "Yesterday 11:59\u202FPM", "Yesterday 23:59"},
        {"two days ago", utc(2026, 3, 10, 9, 5), "Mar 10 \u00B7 9:05\u202FAM", "10. M\u00E4rz \u00B7 09:05"},
        {"last year", utc(2025, 11, 2, 9, 5), "Nov 2 \u00B7 9:05\u202FAM", "2. Nov. \u00B7 09:05"},
        {"a later day", utc(2026, 3, 13, 9, 5), "Mar 13 \u00B7 9:05\u202FAM", "13. M\u00E4rz \u00B7 09:05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChangeDate::label(c.date, now, "en_US", "UTC"), c.enUS);
        EXPECT_EQ(ChangeDate::label(c.date, now, "de_DE", "UTC"), c.deDE);
    }
}

TEST(ChangeDate, DatesFarFromNowAndHalfHourZonesAcrossMidnight) {
    struct Case {
        const char* name;
        platform::Clock::WallTime date;
        platform::Clock::WallTime now;
        const char* zone;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"before 1970", utc(1969, 7, 20, 20, 17), utc(1969, 7, 21, 8, 0), "UTC", "Yesterday 20:17"},
        {"long before 1970", utc(1965, 3, 1, 9, 5), utc(2026, 3, 12, 15, 0), "UTC", "1 Mar \u00B7 09:05"},
        {"after 2100", utc(2101, 1, 1, 9, 5), utc(2101, 1, 1, 15, 0), "UTC", "09:05"},
        {"after 2100, yesterday", utc(2100, 12, 31, 9, 5), utc(2101, 1, 1, 15, 0), "UTC", "Yesterday 09:05"},
        // 18:45 UTC is 00:15 the next day in India (+5:30), the same day as now there.
        {"+5:30 past midnight", utc(2026, 3, 11, 18, 45), utc(2026, 3, 12, 15, 0), "Asia/Kolkata", "00:15"},
        {"+5:30 before midnight", utc(2026, 3, 11, 18, 15), utc(2026, 3, 12, 15, 0), "Asia/Kolkata",
         "Yesterday 23:45"},
        // Newfoundland (-3:30 in winter): 02:00 UTC on the 12th is 22:30 on the 11th.
        {"-3:30 before midnight", utc(2026, 1, 12, 2, 0), utc(2026, 1, 12, 15, 0), "America/St_Johns",
         "Yesterday 22:30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChangeDate::label(c.date, c.now, "en_GB", c.zone), c.expected);
    }
}

TEST(ChangeDate, YesterdayAcrossAMonthAndAYear) {
    EXPECT_EQ(ChangeDate::label(utc(2025, 12, 31, 18, 0), utc(2026, 1, 1, 8, 0), "en_GB", "UTC"), "Yesterday 18:00");
    EXPECT_EQ(ChangeDate::label(utc(2026, 2, 28, 18, 0), utc(2026, 3, 1, 8, 0), "en_GB", "UTC"), "Yesterday 18:00");
}

}  // namespace
}  // namespace dorediz::stage
