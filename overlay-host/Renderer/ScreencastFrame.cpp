#include "overlay-host/Renderer/ScreencastFrame.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

namespace dorediz::overlay {

namespace {

constexpr int tileWidth = 64;  // pixels; 256 bytes of a row compared at once

}  // namespace

namespace {

struct MemoryReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t offset;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (length > source->size - source->offset) {
        png_error(png, "truncated PNG");
    }
    std::memcpy(out, source->data + source->offset, length);
    source->offset += length;
}

void warnNowhere(png_structp, png_const_charp) {}

// Straight alpha to premultiplied, rounding to nearest; opaque and clear pixels (nearly
// all of an overlay) take the short ways.
void premultiply(std::uint8_t* p, const std::uint8_t* end) {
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
}

// The libpng part, with nothing between its setjmp and a longjmp that has a destructor.
bool decodeInto(std::span<const std::uint8_t> bytes, std::size_t maxBytes, DecodedFrame& frame,
                std::vector<png_bytep>& rows, const char*& failure) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, warnNowhere);
    if (!png) {
        failure = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        failure = "out of memory";
        return false;
    }
    MemoryReader source{bytes.data(), bytes.size(), 0};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        if (!failure) {
            failure = "not a readable PNG";
        }
        return false;
    }
    png_set_read_fn(png, &source, readFromMemory);
#ifdef PNG_IGNORE_ADLER32
    // The bytes come straight from the browser over a local socket; inflating 8 MB of a
    // 1080p frame is the decoder's main cost, and its checksum a tenth of that.
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (width == 0 || height == 0 || static_cast<std::size_t>(width) * height * 4 > maxBytes) {
        failure = "frame too large";
        png_error(png, "frame too large");
    }
    // Whatever the colour type: 8-bit BGRA.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<std::size_t>(width) * 4) {
        failure = "unexpected pixel layout";
        png_error(png, "unexpected pixel layout");
    }
    frame.width = static_cast<int>(width);
    frame.height = static_cast<int>(height);
    frame.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) {
        rows[y] = frame.pixels.data() + static_cast<std::size_t>(y) * width * 4;
    }
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

std::optional<DecodedFrame> DecodeScreencastPng(std::span<const std::uint8_t> png,
                                                std::size_t maxBytes, std::string* error) {
    DecodedFrame frame;
    std::vector<png_bytep> rows;
    const char* failure = nullptr;
    if (!decodeInto(png, maxBytes, frame, rows, failure)) {
        if (error) {
            *error = failure ? failure : "not a readable PNG";
        }
        return std::nullopt;
    }
    premultiply(frame.pixels.data(), frame.pixels.data() + frame.pixels.size());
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
