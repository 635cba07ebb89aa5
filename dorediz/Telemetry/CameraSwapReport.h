#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dorediz {

// A replacement of the camera service by a newer build, as the extension manager reports it.
struct CameraSwapReport {
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::int32_t> oldPid;
    std::string handoff;
    std::optional<std::int64_t> handoffMs;
    std::optional<std::int64_t> bootoutMs;
    std::int64_t waitMs = 0;
    std::optional<std::string> detail;
    int clients = 0;
    std::string background;
    std::int64_t secondsSinceLaunch = 0;
    bool operator==(const CameraSwapReport&) const = default;
};

}  // namespace dorediz
