/*
 * Holds the parts of the frame channel that several sides share: where the file lives, how a frame
 * is withdrawn, the rectangle arithmetic for damage, and the error type. The rectangle functions
 * work on plain values, while withdrawHeartbeat changes a live mapped header and depends on the
 * order of its atomic accesses.
 */
#include "DoredizCore/Channels/OverlayFrameChannel.h"

#include <algorithm>
#include <cmath>

#include "DoredizCore/Channels/ChannelFile.h"
#include "platform/system/Folders.h"

namespace dorediz::core {

std::filesystem::path OverlayFrameChannel::defaultURL() {
    return platform::Folders::runtime() / fileName;
}

bool OverlayFrameChannel::withdrawHeartbeat(std::uint8_t* header, std::uint32_t writer) {
    std::atomic_ref<std::uint64_t> heartbeat(
        *reinterpret_cast<std::uint64_t*>(header + Offset::heartbeat));
    // The heartbeat has to be read before the owner. Read afterwards, it could already be a new
    // writer's beat, and the exchange would erase it.
    std::uint64_t seen = heartbeat.load();
    if (channel::load32(header, Offset::writerPid) != writer) {
        return false;
    }
    // A new writer zeroes the heartbeat before it names itself and beats after: if either
    // happened since the look at the owner, the exchange finds another value and fails.
    return seen == 0 || heartbeat.compare_exchange_strong(seen, 0);
}

// Empty sides are sorted out first, since a default (0, 0, 0, 0) would otherwise stretch the box
// to the origin. (0, 0, 10, 10) with (20, 5, 10, 10) gives (0, 0, 30, 15).
OverlayPixelRect OverlayPixelRect::unionWith(const OverlayPixelRect& other) const {
    if (isEmpty()) {
        return other;
    }
    if (other.isEmpty()) {
        return *this;
    }
    const std::int64_t x0 = std::min(x, other.x);
    const std::int64_t y0 = std::min(y, other.y);
    const std::int64_t x1 = std::max(x + width, other.x + other.width);
    const std::int64_t y1 = std::max(y + height, other.y + other.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

OverlayPixelRect OverlayPixelRect::clamped(std::int64_t limitWidth,
                                           std::int64_t limitHeight) const {
    // Works on edges rather than sizes, so cutting the left side also shortens the width: x -5 and
    // width 20 become x 0 and width 15.
    const std::int64_t x0 = std::max<std::int64_t>(x, 0);
    const std::int64_t x1 = std::min(x + width, limitWidth);
    const std::int64_t y0 = std::max<std::int64_t>(y, 0);
    const std::int64_t y1 = std::min(y + height, limitHeight);
    if (x0 >= x1 || y0 >= y1) {
        return {};
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

// pixelScale must not be 0. 1081 pixels at scale 2.0 are 540.5 and give 541.
std::int64_t overlayLogicalSize(std::int64_t pixels, double pixelScale) {
    return static_cast<std::int64_t>(std::llround(static_cast<double>(pixels) / pixelScale));
}

namespace {
const char* describe(OverlayFrameChannelError::Kind kind) {
    return kind == OverlayFrameChannelError::Kind::openFailed ? "overlay channel open failed"
                                                              : "overlay channel map failed";
}
}  // namespace

OverlayFrameChannelError::OverlayFrameChannelError(Kind kind, int errorNumber)
    : std::system_error(errorNumber, std::generic_category(), describe(kind)), kind_(kind) {}

}  // namespace dorediz::core
