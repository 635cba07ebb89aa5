/*
 * Turns points in time into calendar days, either at a fixed offset or in the process's time zone,
 * and builds day keys and day counts from them. Both PresenceDay comparisons go through
 * DayCalendar::day().
 */
#include "DoredizCore/Calls/PresenceDay.h"

#include <fmt/format.h>

#include <ctime>

namespace dorediz::core {

std::optional<DayCalendar::Day> DayCalendar::day(platform::Clock::WallTime time) const {
    using namespace std::chrono;
    const auto secondsSinceEpoch = time_point_cast<seconds>(time);
    if (offset_) {
        // floor rounds down before 1970 too. With an offset of one hour, 23:30 UTC falls on the
        // next day.
        const auto local = floor<days>(secondsSinceEpoch + *offset_);
        const year_month_day ymd{local};
        if (!ymd.ok()) {
            return std::nullopt;
        }
        return Day{int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day()))};
    }
    const std::time_t t =
        system_clock::to_time_t(time_point_cast<system_clock::duration>(floor<seconds>(time)));
    std::tm parts{};
    if (!localtime_r(&t, &parts)) {
        return std::nullopt;
    }
    // tm counts years from 1900 and months from 0.
    return Day{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

std::string PresenceDay::key(platform::Clock::WallTime date, const DayCalendar& calendar) {
    const auto day = calendar.day(date).value_or(DayCalendar::Day{});
    return fmt::format("{:04d}-{:02d}-{:02d}", day.year, day.month, day.day);
}

bool PresenceDay::isNew(platform::Clock::WallTime now, const std::optional<std::string>& lastSent,
                        const DayCalendar& calendar) {
    return !lastSent || *lastSent != key(now, calendar);
}

int PresenceDay::daysSince(platform::Clock::WallTime date, platform::Clock::WallTime now,
                           const DayCalendar& calendar) {
    using namespace std::chrono;
    const auto from = calendar.day(date);
    const auto to = calendar.day(now);
    if (!from || !to) {
        return 0;
    }
    // Dates are subtracted, not times: 23:59 to 00:01 counts as one day, and a 23-hour day still
    // counts as one.
    const auto toDays = [](const DayCalendar::Day& d) {
        return sys_days{year{d.year} / month{unsigned(d.month)} / day{unsigned(d.day)}};
    };
    const auto count = (toDays(*to) - toDays(*from)).count();
    return count < 0 ? 0 : static_cast<int>(count);
}

}  // namespace dorediz::core
