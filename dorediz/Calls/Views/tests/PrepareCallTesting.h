#pragma once

// What the prepare-call cases share: plain texts and calls made from a name and a start.

#include <QString>

#include <chrono>
#include <string>

#include "DoredizAgent/Calls/UpcomingCall.h"
#include "platform/system/Clock.h"

namespace dorediz::calls::testing {

inline QString u(const char* text) {
    return QString::fromUtf8(text);
}

inline agent::UpcomingCall callNamed(const std::string& id, const std::string& title,
                                     platform::Clock::WallTime start) {
    agent::UpcomingCall call;
    call.id = id;
    call.title = title;
    call.start = start;
    call.end = start + std::chrono::minutes(30);
    return call;
}

}  // namespace dorediz::calls::testing
