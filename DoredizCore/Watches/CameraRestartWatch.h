#pragma once

#include <optional>

#include "DoredizCore/Control/ActivityDocument.h"

namespace dorediz::core {

// Notices that a new process of the same camera-service build took over between two reads
// of the activity document, and whether the previous one was streaming then.
class CameraRestartWatch {
  public:
    struct Restart {
        platform::Clock::WallTime launchedAt;
        double previousUptime = 0;  // seconds the previous process ran at most
        bool wasStreaming = false;
        bool operator==(const Restart&) const = default;
    };

    // A read without a presence changes nothing.
    std::optional<Restart> tick(const std::optional<ExtensionPresence>& presence, bool streaming);

    const std::optional<ExtensionPresence>& last() const { return last_; }
    bool operator==(const CameraRestartWatch&) const = default;

  private:
    std::optional<ExtensionPresence> last_;
    bool streaming_ = false;
};

}  // namespace dorediz::core
