#pragma once

#include <optional>
#include <string>

#include "dorediz/Model/Services.h"
#include "platform/system/Clock.h"

namespace dorediz::guide {

// Offered when the call application was already running before the virtual camera existed,
// so its camera list misses it until it starts again.
struct ReopenHint {
    std::string app;                         // the name shown for the application
    std::optional<std::string> restartPage;  // a browser page that restarts it with its tabs

    // The hint for the frontmost `application` while the person sets up `callApp`: none when it
    // started after the camera (`cameraSince`), when a fresh camera (not `replaced`) shows up
    // in it without a restart, or when it is not that call application.
    static std::optional<ReopenHint> make(const std::optional<model::RunningApp>& application, model::CallApp callApp,
                                          std::optional<platform::Clock::WallTime> cameraSince, bool replaced);
    // The sentence the guide card shows on its last step.
    std::string line() const;
    bool operator==(const ReopenHint&) const = default;
};

}  // namespace dorediz::guide
