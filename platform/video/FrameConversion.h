#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/video/VideoDevice.h"

namespace dorediz::platform {

// Whether convertToBGRA takes frames of this pixel format.
bool canConvertToBGRA(std::uint32_t pixelFormat);

// Converts one frame (YUYV, NV12, MJPEG or BGRA) into opaque BGRA at `destination`, which
// holds frame.height rows of at least frame.width × 4 bytes, `destinationBytesPerRow`
// apart. False with a reason in `error` for an unknown format, a frame shorter than its
// size needs, or an MJPEG frame that does not decode to the frame's size.
bool convertToBGRA(const VideoFrame& frame, std::uint8_t* destination,
                   std::size_t destinationBytesPerRow, std::string* error = nullptr);

// The same, scaled to `width` × `height` (box-averaged when shrinking to half or less,
// bilinear otherwise): a BGRA frame straight from its own rows, any other converted at its own
// size into `scratch` (kept for the next frame) first. At the frame's own size it is
// convertToBGRA.
bool convertScaledToBGRA(const VideoFrame& frame, std::uint8_t* destination,
                         std::size_t destinationBytesPerRow, int width, int height,
                         std::vector<std::uint8_t>& scratch, std::string* error = nullptr);

}  // namespace dorediz::platform
