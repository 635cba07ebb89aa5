#pragma once

#include <cstdint>

#include "DoredizCore/Channels/OverlayFrameChannel.h"

namespace dorediz::core {

// Whether an overlay frame shows anything: some pixel among every 16th column of every 16th
// row, from (0, 0), has a non-zero alpha byte. One pixel in 256 is read, stopping at the first
// visible one. A frame with no pixels, or rows shorter than width × 4 bytes, is transparent.
bool overlayHasVisibleSample(const OverlayFrameGeometry& geometry, const std::uint8_t* pixels);

}  // namespace dorediz::core
