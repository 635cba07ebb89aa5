#pragma once

#include <optional>
#include <string>

#include "platform/system/Clock.h"

namespace dorediz::listening {

// One partial or final result of a transcriber; times are seconds on the transcriber's own audio
// clock (0 = the first frame fed to it).
struct LiveTranscriberResult {
    double start = 0;
    double end = 0;
    std::string text;
    bool isFinal = false;
    platform::Clock::WallTime arrivedAt;
    std::optional<std::string> speaker;  // the service's label when it separates speakers
    bool operator==(const LiveTranscriberResult&) const = default;
};

}  // namespace dorediz::listening
