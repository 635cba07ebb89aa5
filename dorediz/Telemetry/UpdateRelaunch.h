#pragma once

// The record an update carries across its relaunch: how the installation was started, which
// version started it, whether the main window was open and which application was in front.
// Stored under "update.relaunch" in the app's defaults and consumed at the next launch.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace dorediz::platform {
class Defaults;
}

namespace dorediz {

struct UpdateRelaunch {
    std::string how;  // "now", "quiet" or "quit"
    bool window = true;
    std::optional<std::int32_t> frontmost;

    bool operator==(const UpdateRelaunch&) const = default;

    static constexpr const char* key = "update.relaunch";

    // The record of this launch, read once per run (thread-safe) from the app's defaults and
    // removed there at that first read. Install sets the defaults and the running version
    // before the first read; without them the app's own defaults and version are used.
    static const std::optional<UpdateRelaunch>& atLaunch();
    static void useDefaults(platform::Defaults* defaults, std::optional<std::string> runningVersion);

    // The coming quit is an update's relaunch. Main thread.
    static bool relaunching;

    // Stores {"how": "quit", "from": the running version, "window": false} unless the update
    // model already wrote a record for the running version.
    static void recordQuitUnlessRecorded();

    // The steps behind them over given defaults and version.
    static std::optional<UpdateRelaunch> take(platform::Defaults& defaults,
                                              const std::optional<std::string>& runningVersion);
    static void recordQuitUnlessRecorded(platform::Defaults& defaults,
                                         const std::optional<std::string>& runningVersion);
};

}  // namespace dorediz
