#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "DoredizCore/Channels/ChannelFile.h"
#include "DoredizCore/Channels/OverlayInputEvent.h"
#include "platform/system/Clock.h"

namespace dorediz::core {

// The reference reader of the input ring (the renderer has its own copy of these rules).
// Used from one thread. It can sleep until the doorbell's write event (inotify IN_MODIFY on
// the file) instead of polling.
class OverlayInputReader {
  public:
    explicit OverlayInputReader(std::filesystem::path url) : url_(std::move(url)) {}
    OverlayInputReader(const OverlayInputReader&) = delete;
    OverlayInputReader& operator=(const OverlayInputReader&) = delete;

    // The events published since the last drain, oldest first: at most 255, none from before
    // this reader first saw the current writer, none older than 3000 ms at `now`. Maps the
    // file on first use (creating it when missing); any failure yields no events and the next
    // drain tries again.
    std::vector<OverlayInputEvent> drain(platform::Clock::WallTime now);

    const std::filesystem::path& url() const { return url_; }

  private:
    bool ensureMapped();

    std::filesystem::path url_;
    channel::FileDescriptor file_;
    channel::Mapping mapping_;
    std::uint32_t tail_ = 0;
    std::uint32_t generation_ = 0;
};

}  // namespace dorediz::core
