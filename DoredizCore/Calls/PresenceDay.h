#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/system/Clock.h"

namespace dorediz::core {

// The calendar days are counted in: the user's local time zone, or a fixed offset from UTC.
class DayCalendar {
  public:
    struct Day {
        int year = 0;
        int month = 0;
        int day = 0;
    };

    // The process's time zone as the C library sees it (TZ, else /etc/localtime).
    static DayCalendar local() { return DayCalendar(std::nullopt); }
    static DayCalendar fixedOffset(std::chrono::seconds east) { return DayCalendar(east); }

    // No value when the date lies outside what the calendar can represent.
    std::optional<Day> day(platform::Clock::WallTime time) const;

  private:
    explicit DayCalendar(std::optional<std::chrono::seconds> offset) : offset_(offset) {}
    std::optional<std::chrono::seconds> offset_;
};

// Calendar-day keys and day counts for the once-a-day presence report.
struct PresenceDay {
    static constexpr const char* lastActiveDayKey = "telemetry.lastActiveDay";

    // "2026-03-07"; a component the calendar cannot give counts as 0.
    static std::string key(platform::Clock::WallTime date, const DayCalendar& calendar);
    static bool isNew(platform::Clock::WallTime now, const std::optional<std::string>& lastSent,
                      const DayCalendar& calendar);
    // Whole days from the start of date's day to the start of now's day; 0 when unknown or
    // when date lies on a later day.
    static int daysSince(platform::Clock::WallTime date, platform::Clock::WallTime now,
                         const DayCalendar& calendar);
};

}  // namespace dorediz::core
