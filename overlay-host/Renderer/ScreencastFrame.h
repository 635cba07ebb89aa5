#pragma once

// The browser's painted frames arrive as PNG (straight alpha, RGBA). The renderer decodes
// them into premultiplied BGRA, the frame channel's pixels, and finds what changed since
// the previous frame by comparing the two, tile by tile.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "overlay-host/Channels/OverlayFrameRect.h"

namespace dorediz::overlay {

struct DecodedFrame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // premultiplied BGRA, rows of width × 4 bytes
    // Per row, 1 where the decoder knows every byte of the row is zero (a clear row); may be
    // empty. Two frames' rows known clear are equal without a look at them.
    std::vector<std::uint8_t> clearRows;
};

// `fast` reads the browser's usual layout (8-bit RGBA or RGB, not interlaced) with
// libdeflate and leaves the rest to libpng; `libpng` decodes everything with libpng (kept
// for comparison: both give the same pixels).
enum class PngDecoder { fast, libpng };

// None for data that is not a PNG, or a picture whose pixels would exceed `maxBytes`
// (refused before any pixel memory is taken). `storage`, the pixels of a frame no longer
// used, becomes the new frame's pixels: of the same size, it is not cleared first (every
// byte is written).
std::optional<DecodedFrame> DecodeScreencastPng(std::span<const std::uint8_t> png,
                                                std::size_t maxBytes, std::string* error = nullptr,
                                                PngDecoder decoder = PngDecoder::fast,
                                                std::vector<std::uint8_t> storage = {});

// The width and height a screencast frame's PNG (base64, as the browser sends it) declares,
// read from its first bytes; none when they are not a PNG's.
std::optional<std::pair<int, int>> ScreencastPngSize(std::string_view base64);

// Lets go of the buffers the calling thread keeps between decodes (about one frame's worth),
// for a page that has stopped painting.
void ReleaseScreencastDecodeBuffers();

// The bounding box of the tiles in which `current` differs from `previous`; the whole frame
// when there is no previous frame of the same size; empty when nothing changed.
OverlayFrameRect FrameDamage(const DecodedFrame* previous, const DecodedFrame& current);

}  // namespace dorediz::overlay
