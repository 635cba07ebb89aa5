/*
 * Keeps a private copy of the overlay canvas and finds out which parts of it hold anything.
 * update() copies a frame in, through its damage rectangle or by comparing it all, then rescan()
 * refreshes the flags of the touched tiles, and buildRuns() makes the run list anew when a flag
 * flipped. A frame copied in becomes a base for patches once confirm() is called after it. Nothing
 * here locks, so callers must take turns.
 */
#include "DoredizCore/Pipeline/CanvasMirror.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "DoredizCore/Imaging/CaptureError.h"

namespace dorediz::core {

namespace {

// One tile row of 64 transparent pixels, for emptiness tests.
constexpr std::size_t zeroSpanBytes = CanvasMirror::tileSize * 4;
alignas(64) constexpr std::uint8_t zeroSpan[zeroSpanBytes] = {};

// Rounds up so that a partial edge tile counts: 1080 rows give (1080 + 63) / 64 = 17 tiles, the
// last 56 rows high.
std::int64_t tilesFor(std::int64_t pixels) {
    return (pixels + CanvasMirror::tileSize - 1) / CanvasMirror::tileSize;
}

}  // namespace

CanvasMirror::CanvasMirror(std::int64_t width, std::int64_t height)
    : width_(width),
      height_(height),
      bytesPerRow_(width * 4),
      tilesX_(tilesFor(width)),
      tilesY_(tilesFor(height)) {
    if (width < 1 || height < 1 || width > OverlayFrameChannel::maxWidth ||
        height > OverlayFrameChannel::maxHeight) {
        throw CaptureError::pixelBufferAllocationFailed(EINVAL);
    }
    const std::size_t bytes = static_cast<std::size_t>(bytesPerRow_ * height_);
    // std::aligned_alloc wants a size that is a multiple of the alignment: a 3 × 3 canvas has 36
    // bytes and gets 64.
    const std::size_t rounded = (bytes + 63) / 64 * 64;
    pixels_ = static_cast<std::uint8_t*>(std::aligned_alloc(64, rounded));
    if (!pixels_) {
        throw CaptureError::pixelBufferAllocationFailed(ENOMEM);
    }
    std::memset(pixels_, 0, rounded);
    occupied_.assign(static_cast<std::size_t>(tilesX_ * tilesY_), 0);
    dirtyColumns_.assign(static_cast<std::size_t>(tilesX_), 0);
}

CanvasMirror::~CanvasMirror() {
    std::free(pixels_);
}

void CanvasMirror::confirm() {
    if (pending_) {
        seq_ = pending_->seq;
        writerPid_ = pending_->writerPid;
        pending_.reset();
    }
}

CanvasMirror::UpdateResult CanvasMirror::update(const std::uint8_t* frame,
                                                const OverlayFrameGeometry& geometry) {
    UpdateResult result;
    if (!frame || geometry.width != width_ || geometry.height != height_ ||
        geometry.bytesPerRow < bytesPerRow_) {
        return result;  // not a frame of this canvas
    }
    const std::int64_t sourceStride = geometry.bytesPerRow;
    // With seq 7 confirmed, a frame from the same writer with base 7 is patched; base 6, a new
    // writer or an unconfirmed copy (seq 0) leads to the whole compare.
    const bool canPatch = geometry.writerPid == writerPid_ && seq_ != 0 && geometry.damage &&
                          geometry.damage->baseSeq == seq_;
    // Cleared before the first pixel is written, so a copy that is never confirmed cannot be
    // patched later.
    seq_ = 0;
    pending_ = FrameId{geometry.seq, geometry.writerPid};

    if (canPatch) {
        result.patched = true;
        // The reader already clamps damage to the frame; the mirror may not trust that.
        const OverlayPixelRect rect = geometry.damage->rect.clamped(width_, height_);
        // Nothing changed, but the frame still becomes pending so that confirm() moves the seq on.
        if (rect.isEmpty()) {
            return result;
        }
        const auto spanBytes = static_cast<std::size_t>(rect.width * 4);
        for (std::int64_t y = rect.y; y < rect.y + rect.height; ++y) {
            std::memcpy(row(y) + rect.x * 4, frame + y * sourceStride + rect.x * 4, spanBytes);
        }
        result.bytesCopied = spanBytes * static_cast<std::uint64_t>(rect.height);
        bool changed = false;
        // Last tile, inclusive: x 60 with width 10 ends in column 69, tile 1, while width 4 ends
        // in column 63, tile 0.
        const std::int64_t tx1 = (rect.x + rect.width - 1) / tileSize;
        const std::int64_t ty1 = (rect.y + rect.height - 1) / tileSize;
        for (std::int64_t ty = rect.y / tileSize; ty <= ty1; ++ty) {
            for (std::int64_t tx = rect.x / tileSize; tx <= tx1; ++tx) {
                // rescan() stands left of || because it must run for each tile; the other way
                // round, the first change would skip the rest.
                changed = rescan(tx, ty) || changed;
            }
        }
        if (changed) {
            buildRuns();
            result.runsRebuilt = true;
        }
        return result;
    }

    const auto rowBytes = static_cast<std::size_t>(bytesPerRow_);
    bool changed = false;
    for (std::int64_t ty = 0; ty < tilesY_; ++ty) {
        std::fill(dirtyColumns_.begin(), dirtyColumns_.end(), 0);
        bool anyDirty = false;
        const std::int64_t yEnd = std::min(height_, (ty + 1) * tileSize);
        for (std::int64_t y = ty * tileSize; y < yEnd; ++y) {
            const std::uint8_t* source = frame + y * sourceStride;
            std::uint8_t* target = row(y);
            if (std::memcmp(source, target, rowBytes) == 0) {
                continue;
            }
            for (std::int64_t tx = 0; tx < tilesX_; ++tx) {
                const std::int64_t x0 = tx * tileSize;
                const auto span =
                    static_cast<std::size_t>(std::min(width_, x0 + tileSize) - x0) * 4;
                if (std::memcmp(source + x0 * 4, target + x0 * 4, span) != 0) {
                    std::memcpy(target + x0 * 4, source + x0 * 4, span);
                    result.bytesCopied += span;
                    dirtyColumns_[static_cast<std::size_t>(tx)] = 1;
                    anyDirty = true;
                }
            }
        }
        // A flag depends on all rows of its tile, so tiles are rescanned after the whole tile row
        // has been copied.
        if (anyDirty) {
            for (std::int64_t tx = 0; tx < tilesX_; ++tx) {
                if (dirtyColumns_[static_cast<std::size_t>(tx)]) {
                    changed = rescan(tx, ty) || changed;
                }
            }
        }
    }
    if (changed) {
        buildRuns();
        result.runsRebuilt = true;
    }
    return result;
}

bool CanvasMirror::rescan(std::int64_t tx, std::int64_t ty) {
    const std::int64_t x0 = tx * tileSize;
    const auto span = static_cast<std::size_t>(std::min(width_, x0 + tileSize) - x0) * 4;
    const std::int64_t yEnd = std::min(height_, (ty + 1) * tileSize);
    bool occupied = false;
    for (std::int64_t y = ty * tileSize; y < yEnd && !occupied; ++y) {
        // Any non-zero byte counts, so a pixel with alpha 0 but some colour still marks the tile.
        occupied = std::memcmp(row(y) + x0 * 4, zeroSpan, span) != 0;
    }
    std::uint8_t& flag = occupied_[static_cast<std::size_t>(ty * tilesX_ + tx)];
    if ((flag != 0) == occupied) {
        return false;
    }
    flag = occupied ? 1 : 0;
    return true;
}

// Runs join neighbours in one tile row, never across rows. On a canvas 200 wide, occupied tiles 2
// and 3 give x 128 and width min(200, 256) − 128 = 72.
void CanvasMirror::buildRuns() {
    runs_.clear();
    for (std::int64_t ty = 0; ty < tilesY_; ++ty) {
        const std::int64_t y = ty * tileSize;
        const std::int64_t height = std::min(height_, y + tileSize) - y;
        std::int64_t tx = 0;
        while (tx < tilesX_) {
            if (!occupied(tx, ty)) {
                ++tx;
                continue;
            }
            const std::int64_t first = tx;
            while (tx < tilesX_ && occupied(tx, ty)) {
                ++tx;
            }
            const std::int64_t x = first * tileSize;
            runs_.push_back({x, y, std::min(width_, tx * tileSize) - x, height});
        }
    }
}

}  // namespace dorediz::core
