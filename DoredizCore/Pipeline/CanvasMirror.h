#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "DoredizCore/Channels/OverlayFrameChannel.h"

namespace dorediz::core {

// The compositing stage's own copy of the overlay canvas, kept in step with the channel by
// damage patches (or a compare of the whole frame), divided into 64 × 64 tiles with a flag
// per tile that holds anything. `runs` are the occupied tiles merged into horizontal
// stretches: the only parts of the canvas that are blended.
//
// The copy is unconfirmed (seq 0, `pending` set) from an update until confirm(): a frame
// copied in during a read that turns out torn is never the base of a damage patch.
class CanvasMirror {
  public:
    static constexpr std::int64_t tileSize = 64;

    struct FrameId {
        std::uint32_t seq = 0;
        std::uint32_t writerPid = 0;
        friend bool operator==(const FrameId&, const FrameId&) = default;
    };

    // What one update did, for the stage's work counters.
    struct UpdateResult {
        bool patched = false;      // from the damage rectangle, else by a whole-frame compare
        bool runsRebuilt = false;  // some tile changed its occupancy
        std::uint64_t bytesCopied = 0;
    };

    // Transparent, no confirmed frame. Throws CaptureError::pixelBufferAllocationFailed
    // (EINVAL for a size outside 1 … 3840 × 1 … 2160, ENOMEM when memory is short).
    CanvasMirror(std::int64_t width, std::int64_t height);
    ~CanvasMirror();
    CanvasMirror(const CanvasMirror&) = delete;
    CanvasMirror& operator=(const CanvasMirror&) = delete;

    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    std::int64_t bytesPerRow() const { return bytesPerRow_; }
    const std::uint8_t* pixels() const { return pixels_; }
    std::uint32_t seq() const { return seq_; }
    std::uint32_t writerPid() const { return writerPid_; }
    const std::optional<FrameId>& pending() const { return pending_; }
    std::int64_t tilesX() const { return tilesX_; }
    std::int64_t tilesY() const { return tilesY_; }
    bool occupied(std::int64_t tx, std::int64_t ty) const {
        return occupied_[static_cast<std::size_t>(ty * tilesX_ + tx)] != 0;
    }
    const std::vector<OverlayPixelRect>& runs() const { return runs_; }

    // Takes in a frame of the mirror's size (`frame` rows are geometry.bytesPerRow apart):
    // patches the damage rectangle when the frame's damage is relative to the confirmed copy
    // of the same writer, else compares the whole frame and copies only differing tile spans.
    UpdateResult update(const std::uint8_t* frame, const OverlayFrameGeometry& geometry);

    // The pending frame becomes the confirmed one.
    void confirm();

  private:
    // Re-reads one tile's occupancy; true when it changed.
    bool rescan(std::int64_t tx, std::int64_t ty);
    void buildRuns();
    std::uint8_t* row(std::int64_t y) { return pixels_ + y * bytesPerRow_; }
    const std::uint8_t* row(std::int64_t y) const { return pixels_ + y * bytesPerRow_; }

    std::int64_t width_;
    std::int64_t height_;
    std::int64_t bytesPerRow_;
    std::uint8_t* pixels_ = nullptr;  // bytesPerRow × height, 64-byte aligned, owned
    std::uint32_t seq_ = 0;
    std::uint32_t writerPid_ = 0;
    std::optional<FrameId> pending_;
    std::int64_t tilesX_;
    std::int64_t tilesY_;
    std::vector<std::uint8_t> occupied_;  // tilesX × tilesY, row by row
    std::vector<OverlayPixelRect> runs_;
    std::vector<std::uint8_t> dirtyColumns_;  // scratch for the whole-frame compare
};

}  // namespace dorediz::core
