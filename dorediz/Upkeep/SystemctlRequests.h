#pragma once

// The camera service's requests carried out by the user's service manager: every step is one
// run of `systemctl --user` with an argument vector (never a shell), cut off at its time
// limit, on a queue of its own so that no step blocks the caller.
//
//   properties    `show` of the unit; its one copy (none when the unit is unknown) with the
//                 build of the executable the unit starts
//   activation    the unit file written (only when it changed), `daemon-reload`, `enable`,
//                 the replacement question when a process of another build runs, then
//                 `start --no-block` (`restart` when the old process outlived its hand-off);
//                 finished once the unit's main process is a new process
//                 reporting the new build in "activity.json", failed when none does in time.
//                 A masked unit is the one approval a user service has. A newer activation
//                 supersedes an outstanding one, which fails with supersededCode.
//   deactivation  `disable --now`, the unit file removed, `daemon-reload`
//
// When `systemctl --user` reaches no manager (it cannot connect to the bus, or the bus cannot
// start the manager; found once, at the first request), the same requests act on the camera
// service run as the app's own child (CameraChild): properties name it while it is kept
// running, an activation starts it (after the same replacement question) and waits for it to
// report in, a deactivation stops it. No unit file is written then.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dorediz/Upkeep/CameraChild.h"
#include "dorediz/Upkeep/ServiceRequests.h"
#include "platform/system/Clock.h"

namespace dorediz::upkeep {

class SystemctlRequests final : public ServiceRequests {
  public:
    static constexpr std::string_view domain = "systemctl";
    // The activation ends with this when the new process never came up (systemctl's own
    // word for a unit that is not running).
    static constexpr int notRunningCode = 3;
    static constexpr std::chrono::seconds upLimit{10};
    static constexpr std::chrono::milliseconds upPoll{100};

    struct Options {
        std::filesystem::path systemctl;      // default DOREDIZ_SYSTEMCTL, else PATH's
        std::filesystem::path unitFolder;     // default unitFolder()
        std::filesystem::path controlFolder;  // where "activity.json" is; default the app's
        platform::Clock* clock = nullptr;     // default Clock::system()
        std::chrono::milliseconds runLimit{1500};
        // The camera service as the app's child, used only without a manager; default a new one.
        std::shared_ptr<CameraChild> child;
    };

    SystemctlRequests() : SystemctlRequests(Options{}) {}
    explicit SystemctlRequests(Options options);
    // Joins the queue; requests still outstanding then get no answer.
    ~SystemctlRequests() override;

    void submit(std::shared_ptr<ServiceRequest> request) override;
    CameraHost host() const override;
    const std::shared_ptr<CameraChild>& child() const;

    // Whether a run of the tool says no manager answers: it could not be started, could not
    // connect to the bus, or the bus could not start the manager.
    static bool unreachable(int status, bool timedOut, const std::string& output);

    // $XDG_CONFIG_HOME/systemd/user, else ~/.config/systemd/user.
    static std::filesystem::path unitFolder();
    // The unit file that starts `executable`; none for a path the unit syntax cannot carry
    // (relative, or with a control character).
    static std::optional<std::string> unitText(const std::filesystem::path& executable);
    // The build an installed executable carries: its tree's "camera-service.json".
    static std::optional<std::string> buildOf(const std::filesystem::path& executable);
    // The copies a `show` answer describes (its exit status and output).
    static std::vector<InstalledCopy> copiesFrom(int status, const std::string& output);

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace dorediz::upkeep
