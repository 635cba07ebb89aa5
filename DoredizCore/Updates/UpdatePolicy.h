#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dorediz::core {

// Whether a ready update installs quietly now, is only offered, or is held: the app must not
// restart in a call nor replace the camera service while a call application uses it.
struct UpdatePolicy {
    enum class Kind { app, camera, required };

    struct Moment {
        bool cameraInUse = false;
        bool callAppOpen = false;
        bool busy = false;
        double unseenFor = 0;  // seconds since the app was last in front; 0 while it is
        double waited = 0;     // seconds since the update became ready
        bool operator==(const Moment&) const = default;
    };

    struct Decision {
        bool install = false;
        bool offer = false;
        bool operator==(const Decision&) const = default;
    };

    struct RunningApp {
        std::string bundleID;
        bool isApp = false;  // a regular application, not a background process
        bool operator==(const RunningApp&) const = default;
    };

    static constexpr double quietAfter = 1800;
    static constexpr double offerAfter = 172800;

    static std::string_view rawValue(Kind kind);
    static std::optional<Kind> kindFromRaw(std::string_view raw);

    static Kind kind(const std::optional<std::string>& updateCamera,
                     const std::optional<std::string>& installedCamera, bool required);
    static Decision decide(Kind kind, const Moment& moment);
    static bool swapsCamera(const Moment& moment, bool required);
    static bool callAppOpen(const std::vector<RunningApp>& running,
                            const std::set<std::string>& usedCallApps);
    // The install rule of decide().
    static bool mayInstall(Kind kind, const Moment& moment);
};

}  // namespace dorediz::core
