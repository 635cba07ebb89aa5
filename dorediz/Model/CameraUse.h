#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/Clock.h"
#include "platform/system/SerialQueue.h"

namespace dorediz::model {

// A capture device of the moment: a V4L2 node (with its path) or a PipeWire video source
// (with its state). Linux has no "running somewhere" flag for a V4L2 device: a process holding
// the node open, streaming or not, counts as running.
struct CameraDevice {
    std::string uid;
    std::string name;
    std::filesystem::path node;  // the V4L2 device node; empty for a PipeWire source
    bool running = false;        // a PipeWire source in the running state
    bool operator==(const CameraDevice&) const = default;
};

// Whether the call application started using a camera since its settings window opened.
class CameraUse {
  public:
    // The busy devices that have stayed busy since the settings window was last seen opening.
    std::optional<std::set<std::string>> before;

    // The devices running in some process other than this one, without the app's own
    // camera, from the shared scanner's snapshot.
    static std::set<std::string> held();
    bool openedSinceSettings(bool settingsOpen, const std::set<std::string>& held);

    // The V4L2 devices and PipeWire video sources of the moment (blocking: off the main thread).
    static std::vector<CameraDevice> devices();
    static bool isDorediz(std::string_view uid, std::string_view name);
    // One scan: which `devices` run in a process other than `ownPID`, ours left out.
    static std::set<std::string> busy(const std::vector<CameraDevice>& devices,
                                      const std::filesystem::path& proc, std::int32_t ownPID);
};

// Keeps a snapshot of the busy devices, renewed every 0.5 s on a queue of its own for as long
// as someone asked within the last two seconds, so that asking costs next to nothing on the
// main thread. The first ask scans at once, so it never answers from nothing.
class CameraUseScanner {
  public:
    using Scan = std::function<std::set<std::string>()>;
    static constexpr platform::Clock::Duration period = std::chrono::milliseconds(500);
    static constexpr platform::Clock::Duration interest = std::chrono::seconds(2);

    CameraUseScanner(Scan scan, platform::Clock& clock);
    ~CameraUseScanner();

    std::set<std::string> held();

    static CameraUseScanner& shared();

  private:
    void renew();

    Scan scan_;
    platform::Clock& clock_;
    std::mutex mutex_;
    std::optional<std::set<std::string>> snapshot_;
    platform::Clock::TimePoint lastAsked_{};
    bool renewing_ = false;
    std::unique_ptr<platform::SerialQueue> queue_;
};

}  // namespace dorediz::model
