#pragma once

#include <QDateTime>

#include <chrono>

#include "platform/system/Clock.h"

namespace dorediz::calls {

// The clock's wall time as the date pickers hold it, to the millisecond, both ways.
inline QDateTime toQt(platform::Clock::WallTime date) {
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

inline platform::Clock::WallTime fromQt(const QDateTime& date) {
    return platform::Clock::WallTime(std::chrono::duration_cast<platform::Clock::WallTime::duration>(
        std::chrono::milliseconds(date.toMSecsSinceEpoch())));
}

}  // namespace dorediz::calls
