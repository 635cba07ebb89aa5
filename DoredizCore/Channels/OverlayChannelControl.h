#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/system/Clock.h"

namespace dorediz::core {

// Short, stateless header operations on a frame channel for processes that neither write
// nor read frames: the camera service announces its output height, the app asks the writer
// to quit and checks its health. Each call maps the 4096-byte header for its own duration
// only and never creates the file; any failure makes it a no-op or its result empty.
class OverlayChannelControl {
  public:
    explicit OverlayChannelControl(std::filesystem::path url) : url_(std::move(url)) {}

    // cameraHeight = max(height, 0), stamped with `now` (stamp 0 when the height is below 1).
    void announceCameraHeight(std::int64_t height, platform::Clock::WallTime now) const;
    // Sets the shutdown flag; the writer's shouldKeepRunning() turns false. The input ring's
    // doorbell beside the channel rings too (when there is a ring), so the writer ends now.
    void requestShutdown() const;
    // Seconds since the writer's last heartbeat (negative when its clock is ahead); empty
    // when there is no valid channel or no heartbeat yet.
    std::optional<double> heartbeatAge(platform::Clock::WallTime now) const;
    // Whether the front buffer has ever held a frame.
    std::optional<bool> hasPublishedFrame() const;
    std::optional<std::uint32_t> writerPid() const;
    // Marks the frame gone (heartbeat 0, so every reader drops it at once instead of after
    // the heartbeat's 3 s) while `writer` still owns the channel; a newer writer's frame
    // stays. Whether it was marked.
    bool withdrawFrame(std::uint32_t writer) const;

    const std::filesystem::path& url() const { return url_; }

  private:
    std::filesystem::path url_;
};

}  // namespace dorediz::core
