/*
 * Reads PNG files into premultiplied buffers and writes such buffers back, leaving decoding and
 * encoding to libpng's simplified png_image interface. The files hold straight alpha, so reading
 * multiplies colour by alpha after decoding, and writing divides it out into a temporary copy
 * before encoding. Failures put the path and a message into the optional error string.
 */
#include "DoredizCore/Imaging/PngFile.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace dorediz::core {

namespace {

void setError(std::string* error, std::string message) {
    if (error) {
        *error = std::move(message);
    }
}

}  // namespace

PixelBufferRef readPng(const std::filesystem::path& path, std::string* error) {
    png_image image;
    // libpng needs the structure zeroed, its opaque pointer above all, and the version set before
    // the first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        setError(error, path.string() + ": " + image.message);
        return nullptr;
    }
    if (image.width < 1 || image.height < 1 || image.width > PixelBuffer::maxDimension ||
        image.height > PixelBuffer::maxDimension) {
        setError(error, path.string() + ": picture of " + std::to_string(image.width) + " x " +
                            std::to_string(image.height) + " is too large");
        // The begin call left a read state open, so leaving before the finish call has to release
        // it.
        png_image_free(&image);
        return nullptr;
    }
    image.format = PNG_FORMAT_BGRA;  // 8-bit sRGB, straight alpha
    PixelBufferRef buffer =
        PixelBuffer::create(static_cast<int>(image.width), static_cast<int>(image.height));
    if (!buffer) {
        setError(error, path.string() + ": out of memory");
        png_image_free(&image);
        return nullptr;
    }
    if (!png_image_finish_read(&image, nullptr, buffer->data(),
                               static_cast<png_int_32>(buffer->bytesPerRow()), nullptr)) {
        setError(error, path.string() + ": " + image.message);
        png_image_free(&image);
        return nullptr;
    }
    for (int y = 0; y < buffer->height(); ++y) {
        std::uint8_t* p = buffer->row(y);
        for (int x = 0; x < buffer->width(); ++x, p += 4) {
            unsigned a = p[3];
            if (a != 255) {
                for (int c = 0; c < 3; ++c) {
                    // Rounded to nearest: 200 at alpha 128 gives (25600 + 127) / 255 = 100. Alpha
                    // 0 clears the colour.
                    p[c] = static_cast<std::uint8_t>((p[c] * a + 127) / 255);
                }
            }
        }
    }
    return buffer;
}

bool writePng(const std::filesystem::path& path, const PixelBuffer& buffer, std::string* error) {
    const int width = buffer.width();
    // Rows are packed here without the buffer's padding, hence the stride of width * 4 given to
    // libpng below.
    std::vector<std::uint8_t> straight(static_cast<std::size_t>(width) * 4 * buffer.height());
    for (int y = 0; y < buffer.height(); ++y) {
        const std::uint8_t* p = buffer.row(y);
        std::uint8_t* q = straight.data() + static_cast<std::size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x, p += 4, q += 4) {
            unsigned a = p[3];
            for (int c = 0; c < 3; ++c) {
                // 100 at alpha 128 gives (25500 + 64) / 128 = 199. Alpha 0 is split off to avoid
                // dividing by zero. A colour above its alpha, such as 130 at 128, gives 259 and is
                // capped next.
                unsigned v = a == 255 ? p[c] : a == 0 ? 0 : (p[c] * 255 + a / 2) / a;
                q[c] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
            }
            q[3] = p[3];
        }
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(buffer.height());
    image.format = PNG_FORMAT_BGRA;
    if (!png_image_write_to_file(&image, path.c_str(), 0, straight.data(), width * 4, nullptr)) {
        setError(error, path.string() + ": " + image.message);
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace dorediz::core
