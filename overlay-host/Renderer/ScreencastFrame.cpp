#include "overlay-host/Renderer/ScreencastFrame.h"

#include <png.h>

#include <algorithm>
#include <cstring>

namespace dorediz::overlay {

namespace {

constexpr int tileWidth = 64;  // pixels; 256 bytes of a row compared at once

}  // namespace

std::optional<DecodedFrame> DecodeScreencastPng(std::span<const std::uint8_t> png,
                                                std::size_t maxBytes, std::string* error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        if (error) {
            *error = image.message;
        }
        return std::nullopt;
    }
    image.format = PNG_FORMAT_BGRA;
    const std::size_t bytes = PNG_IMAGE_SIZE(image);
    if (image.width == 0 || image.height == 0 ||
        static_cast<std::size_t>(image.width) * image.height * 4 > maxBytes) {
        png_image_free(&image);
        if (error) {
            *error = "frame too large";
        }
        return std::nullopt;
    }
    DecodedFrame frame;
    frame.width = static_cast<int>(image.width);
    frame.height = static_cast<int>(image.height);
    frame.pixels.resize(bytes);
    if (!png_image_finish_read(&image, nullptr, frame.pixels.data(), 0, nullptr)) {
        if (error) {
            *error = image.message;
        }
        png_image_free(&image);
        return std::nullopt;
    }
    // Straight alpha to premultiplied, rounding to nearest; opaque and clear pixels (nearly
    // all of an overlay) take the short ways.
    std::uint8_t* p = frame.pixels.data();
    const std::uint8_t* end = p + frame.pixels.size();
    for (; p < end; p += 4) {
        const unsigned a = p[3];
        if (a == 255) {
            continue;
        }
        if (a == 0) {
            std::memset(p, 0, 4);
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            const unsigned v = p[c] * a + 128;
            p[c] = static_cast<std::uint8_t>((v + (v >> 8)) >> 8);
        }
    }
    return frame;
}

OverlayFrameRect FrameDamage(const DecodedFrame* previous, const DecodedFrame& current) {
    const OverlayFrameRect whole{0, 0, current.width, current.height};
    if (!previous || previous->width != current.width || previous->height != current.height ||
        previous->pixels.size() != current.pixels.size()) {
        return whole;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(current.width) * 4;
    int top = -1;
    int bottom = -1;
    int left = current.width;
    int right = 0;
    for (int y = 0; y < current.height; ++y) {
        const std::uint8_t* a = previous->pixels.data() + y * rowBytes;
        const std::uint8_t* b = current.pixels.data() + y * rowBytes;
        if (std::memcmp(a, b, rowBytes) == 0) {
            continue;
        }
        if (top < 0) {
            top = y;
        }
        bottom = y;
        // Only the tiles outside the columns known to differ need a look.
        for (int x = 0; x < left; x += tileWidth) {
            const int span = std::min(tileWidth, current.width - x);
            if (std::memcmp(a + x * 4, b + x * 4, static_cast<std::size_t>(span) * 4) != 0) {
                left = x;
                break;
            }
        }
        for (int x = (current.width - 1) / tileWidth * tileWidth; x >= right; x -= tileWidth) {
            const int span = std::min(tileWidth, current.width - x);
            if (std::memcmp(a + x * 4, b + x * 4, static_cast<std::size_t>(span) * 4) != 0) {
                right = x + span;
                break;
            }
        }
    }
    if (top < 0) {
        return {};
    }
    return {left, top, right - left, bottom - top + 1};
}

}  // namespace dorediz::overlay
