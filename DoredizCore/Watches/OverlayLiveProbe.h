#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "DoredizCore/Channels/OverlayFrameReader.h"
#include "DoredizCore/Pipeline/OverlayCompositeStage.h"
#include "platform/system/Clock.h"

namespace dorediz::core {

// Tells whether the overlay renderer's newest frame has anything visible on it, for the app's
// overlay watch. A frame is scanned once (one pixel in 256); reading it again costs a header
// read. Never fails: any problem with the channel reads as noFrame, a frame being written as
// the previous answer. Used from one thread at a time.
class OverlayLiveProbe {
  public:
    enum class Reading { noFrame, transparent, visible };

    explicit OverlayLiveProbe(std::filesystem::path url);

    Reading read(platform::Clock::WallTime now);

    // How many frames had their pixels sampled so far.
    std::uint64_t scanCount() const { return scans_; }

  private:
    OverlayFrameReader reader_;
    std::optional<OverlayCompositeStage::CanvasKey> cachedKey_;
    bool cachedVisible_ = false;
    std::uint64_t scans_ = 0;
};

}  // namespace dorediz::core
