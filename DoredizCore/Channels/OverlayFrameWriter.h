#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "DoredizCore/Channels/ChannelFile.h"
#include "DoredizCore/Channels/OverlayFrameChannel.h"
#include "platform/system/Clock.h"

namespace dorediz::core {

// Creates or takes over a frame channel file and publishes frames into it. One per process
// and channel, used from one thread. Destroying it only unmaps and closes: readers see the
// last frame until the heartbeat goes stale.
class OverlayFrameWriter {
  public:
    // Takes the channel over and initialises its header. `scaleMilli` is the render scale in
    // thousandths (values below 2 count as 1). Throws OverlayFrameChannelError (EINVAL for a
    // size outside 1 … 3840 × 1 … 2160) or std::system_error when the folder cannot be made.
    OverlayFrameWriter(std::filesystem::path url, std::int64_t width, std::int64_t height,
                       std::int64_t scaleMilli,
                       const platform::Clock& clock = platform::Clock::system());
    OverlayFrameWriter(const OverlayFrameWriter&) = delete;
    OverlayFrameWriter& operator=(const OverlayFrameWriter&) = delete;

    // Changes the frame size or scale. False, with nothing changed, for a refused size.
    // Until the next publish completes readers see the channel as torn.
    bool reshape(std::int64_t width, std::int64_t height, std::int64_t scaleMilli);

    // Publishes the next frame: `pixels` holds the WHOLE frame (width × height BGRA,
    // premultiplied) with rows `sourceBytesPerRow` apart, even when a dirty rectangle is
    // given, since the back buffer may also lack the previous frame's changes. Without a
    // dirty rectangle, or with one of zero width or height, the whole frame counts as
    // changed; a dirty rectangle outside the frame records empty damage. Also stamps the
    // heartbeat.
    void publish(const std::uint8_t* pixels, std::size_t sourceBytesPerRow,
                 std::optional<OverlayPixelRect> dirty = std::nullopt);

    void heartbeat(platform::Clock::WallTime now);
    // Bumps the doorbell byte through the descriptor so that watchers of the file wake up.
    void ringDoorbell();
    // False once a shutdown was requested or another writer took the channel over.
    bool shouldKeepRunning() const;

    const std::filesystem::path& url() const { return url_; }
    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    std::int64_t bytesPerRow() const { return bytesPerRow_; }
    std::int64_t scale() const { return scale_; }
    std::int64_t scaleMilli() const { return scaleMilli_; }
    // Device and inode of the mapped file.
    std::optional<channel::FileIdentity> fileIdentity() const;

  private:
    void initialise();
    bool repair();
    void storeGeometry();
    std::uint32_t nextOdd();

    std::filesystem::path url_;
    const platform::Clock& clock_;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    std::int64_t bytesPerRow_ = 0;
    std::int64_t scale_ = 1;
    std::int64_t scaleMilli_ = 1000;
    channel::FileDescriptor file_;
    channel::Mapping mapping_;
    std::size_t bufferSize_ = 0;
    std::uint32_t counter_ = 0;
    std::uint8_t doorbell_ = 0;
    OverlayPixelRect lastDirty_;
    int buffersCurrent_ = 0;
    std::uint32_t pid_ = 0;
};

}  // namespace dorediz::core
