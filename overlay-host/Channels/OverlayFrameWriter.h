#pragma once

// The overlay renderer's own writer of "overlay.frame" (layout: DoredizCore's
// OverlayFrameChannel.h). Opening takes the file over from any earlier writer; that writer
// sees a foreign pid on its next tick and quits. Used on the renderer's UI thread only.

#include <cstddef>
#include <cstdint>
#include <string>

#include "DoredizCore/Channels/ChannelFile.h"
#include "overlay-host/Channels/OverlayFrameRect.h"
#include "platform/system/Clock.h"

namespace dorediz::overlay {

class OverlayFrameWriter {
  public:
    static constexpr std::size_t bufferCapacity = 33'177'600;  // 3840 × 2160 × 4

    explicit OverlayFrameWriter(const platform::Clock& clock = platform::Clock::system());
    OverlayFrameWriter(const OverlayFrameWriter&) = delete;
    OverlayFrameWriter& operator=(const OverlayFrameWriter&) = delete;

    // Maps the frame file (creating or extending it) and initialises its header. False with
    // error() set on failure (EINVAL for a frame that does not fit a buffer).
    bool Open(const std::string& path, int width, int height, int scaleMilli);
    // Changes the shape of an open writer; false (nothing changed) when unmapped or refused.
    bool Reshape(int width, int height, int scaleMilli);
    // Writes one frame: `pixels` holds the whole frame, rows `sourceBytesPerRow` apart. An
    // empty `damage` means the whole frame.
    void Publish(const std::uint8_t* pixels, std::size_t sourceBytesPerRow,
                 OverlayFrameRect damage);
    // For a page gone idle: gives back the memory of the back buffer (the next publish then
    // writes the whole frame) and of every page of the frame shown that holds only
    // transparent pixels, which then reads as zeros, so readers see the same frame. The file
    // keeps its size; the next publishes take the pages they write again.
    void ReleaseIdlePages();
    void Heartbeat();
    // The writer quits: while it still owns the channel its frame is marked gone (heartbeat
    // 0), so readers drop it at once instead of 3 s later; nothing is written after, until
    // it is opened again.
    void Withdraw();
    // The camera height the camera service announced in the last 3 s, else 0.
    unsigned WantedHeight() const;
    // False once a shutdown was requested or a live process took the channel over. A header
    // naming no process, or one that is gone, is a bad write: the channel is claimed back.
    bool ShouldKeepRunning();
    bool ShutdownRequested() const;

    bool mapped() const { return mapping_.valid(); }
    int error() const { return error_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int scaleMilli() const { return scaleMilli_; }
    std::uint32_t seqCounter() const { return seqCounter_; }
    // How often the channel was initialised again after damage; the frame must be redrawn.
    unsigned reopens() const { return reopens_; }

  private:
    std::uint64_t nowMs() const;
    // A file shrunk under the mapping (or a fault on it) is extended and initialised again.
    // False when it cannot be mapped any more.
    bool repair();
    std::uint32_t nextOdd() const { return seqCounter_ + (seqCounter_ % 2) + 1; }
    void storeShape();
    // Frees a range of the file; false once the file system turns out to have no holes.
    bool punch(std::size_t offset, std::size_t length);

    const platform::Clock& clock_;
    std::string path_;
    core::channel::FileDescriptor file_;
    core::channel::Mapping mapping_;
    int error_ = 0;
    std::uint32_t seqCounter_ = 0;
    int width_ = 0;
    int height_ = 0;
    int scaleMilli_ = 1000;
    std::size_t bytesPerRow_ = 0;
    std::size_t bufferSize_ = 0;
    int buffersCurrent_ = 0;
    unsigned reopens_ = 0;
    bool withdrawn_ = false;
    bool punchHoles_ = true;
    OverlayFrameRect lastDirty_;
};

}  // namespace dorediz::overlay
