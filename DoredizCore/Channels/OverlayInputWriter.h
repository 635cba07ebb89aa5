#pragma once

#include <cstdint>
#include <filesystem>

#include "DoredizCore/Channels/ChannelFile.h"
#include "DoredizCore/Channels/OverlayInputEvent.h"

namespace dorediz::core {

// The app's side of the input ring. Each writer starts a new generation with head 0; it never
// waits for or looks at the reader, so a reader more than 255 events behind loses the oldest.
// Used from one thread.
class OverlayInputWriter {
  public:
    // Takes the ring over. Throws OverlayFrameChannelError, or std::system_error when the
    // folder cannot be made.
    explicit OverlayInputWriter(std::filesystem::path url);
    OverlayInputWriter(const OverlayInputWriter&) = delete;
    OverlayInputWriter& operator=(const OverlayInputWriter&) = delete;

    // A 40-byte store, one release store of head and a one-byte pwrite; allocates only when
    // the ring file shrank and is taken over again.
    void publish(const OverlayInputEvent& event);

    const std::filesystem::path& url() const { return url_; }
    std::uint32_t generation() const { return generation_; }

  private:
    void initialise();

    std::filesystem::path url_;
    channel::FileDescriptor file_;
    channel::Mapping mapping_;
    std::uint32_t head_ = 0;
    std::uint8_t doorbell_ = 0;
    std::uint32_t generation_ = 0;
};

// A fresh generation: uniform in 1 … 2^32 − 1 and never equal to `previous`.
std::uint32_t nextOverlayInputGeneration(std::uint32_t previous);

}  // namespace dorediz::core
