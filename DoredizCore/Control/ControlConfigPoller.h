#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include "DoredizCore/Control/ControlConfig.h"
#include "platform/system/Clock.h"

namespace dorediz::core {

// The camera service's cached view of "config.json". current() is called for every composed
// frame, so between checks it costs one lock and one clock reading; the file's status is asked
// at most once per minInterval and the file is read only when it was replaced or changed.
class ControlConfigPoller {
  public:
    static constexpr std::chrono::milliseconds defaultMinInterval{250};

    // The interval is measured on the clock's uptime, so a wall-clock step cannot stop polling.
    explicit ControlConfigPoller(std::filesystem::path url,
                                 platform::Clock::Duration minInterval = defaultMinInterval,
                                 platform::Clock& clock = platform::Clock::system());

    // The newest settings. The defaults while the file is missing; the last good settings while
    // it exists but cannot be read or decoded. Safe from any thread.
    ControlConfig current();

    const std::filesystem::path& url() const { return url_; }
    // How often the file was read and decoded (a bad document is read once per version).
    std::uint64_t reads() const;

  private:
    // What tells one version of the file from the next. An atomic replacement always brings a
    // new inode, so two saves within one timestamp tick are still told apart.
    struct Stamp {
        dev_t device;
        ino_t inode;
        off_t size;
        std::chrono::nanoseconds modified;
        bool operator==(const Stamp&) const = default;
    };

    const std::filesystem::path url_;
    const platform::Clock::Duration minInterval_;
    platform::Clock& clock_;

    mutable std::mutex mutex_;
    ControlConfig cached_;
    std::optional<Stamp> cachedStamp_;
    // The version that could not be read or decoded: not tried again until it changes.
    std::optional<Stamp> failedStamp_;
    std::uint64_t reads_ = 0;
    std::optional<platform::Clock::TimePoint> lastRead_;  // none: never checked
};

}  // namespace dorediz::core
