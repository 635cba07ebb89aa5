/*
 * Turns the bytes of a PNG, JPEG or WebP picture into a BGRA pixel buffer with its colours
 * multiplied by alpha, and draws such a picture into an output of another size. The path overload
 * reads a whole file and hands it to the overload for bytes, which picks the decoder from the
 * leading bytes, whatever the file is called. Each decoder checks the dimensions before it
 * allocates pixels, then decodes straight into the buffer's rows. A failure gives null and a
 * message, which the caller may decline by passing no string.
 */
#include "DoredizCore/Background/BackgroundPicture.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <png.h>
#include <webp/decode.h>

#include <fmt/format.h>

#include <csetjmp>
#include <cstring>
#include <fstream>

#include "DoredizCore/Pipeline/FrameResizeStage.h"

namespace dorediz::core {

namespace {

void setError(std::string* error, std::string message) {
    if (error) {
        *error = std::move(message);
    }
}

// Takes 64-bit values so the check comes before any narrowing to int; a negative size cast to
// unsigned becomes huge and fails too.
bool fits(std::uint64_t width, std::uint64_t height) {
    return width >= 1 && height >= 1 && width <= BackgroundPicture::maxDimension &&
           height <= BackgroundPicture::maxDimension;
}

std::string tooLarge(std::uint64_t width, std::uint64_t height) {
    return fmt::format("a picture of {} x {} is beyond {} x {}", width, height,
                       BackgroundPicture::maxDimension, BackgroundPicture::maxDimension);
}

// Rounds to the nearest step: colour 200 at alpha 128 gives (25600 + 127) / 255 = 100, and alpha 0
// gives 0. Run it once per buffer, as a second pass would darken translucent pixels again.
void premultiply(PixelBuffer& buffer) {
    for (int y = 0; y < buffer.height(); ++y) {
        std::uint8_t* p = buffer.row(y);
        for (int x = 0; x < buffer.width(); ++x, p += 4) {
            const unsigned a = p[3];
            if (a != 255) {
                for (int c = 0; c < 3; ++c) {
                    p[c] = static_cast<std::uint8_t>((p[c] * a + 127) / 255);
                }
            }
        }
    }
}

PixelBufferRef decodePng(std::span<const std::uint8_t> bytes, std::string* error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    // libpng releases its own state when this call or the finishing read fails, and after a
    // complete read; png_image_free matters on the paths that stop in between.
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        setError(error, image.message);
        return nullptr;
    }
    if (!fits(image.width, image.height)) {
        setError(error, tooLarge(image.width, image.height));
        png_image_free(&image);
        return nullptr;
    }
    // Set after the header is read, which stores the file's own format here. The finishing read
    // converts to this one, and a file without alpha comes out opaque.
    image.format = PNG_FORMAT_BGRA;
    PixelBufferRef buffer =
        PixelBuffer::create(static_cast<int>(image.width), static_cast<int>(image.height));
    if (!buffer) {
        setError(error, "out of memory");
        png_image_free(&image);
        return nullptr;
    }
    if (!png_image_finish_read(&image, nullptr, buffer->data(),
                               static_cast<png_int_32>(buffer->bytesPerRow()), nullptr)) {
        setError(error, image.message);
        png_image_free(&image);
        return nullptr;
    }
    premultiply(*buffer);
    return buffer;
}

// `manager` must stay the first member: jpegFailed casts libjpeg's pointer to it back to the whole
// struct.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that this handler never return, and its default one ends the process. The
// message is formatted before the jump, while `info` still describes the error.
void jpegFailed(j_common_ptr info) {
    auto* e = reinterpret_cast<JpegError*>(info->err);
    info->err->format_message(info, e->message);
    std::longjmp(e->jump, 1);
}

// Warnings stay quiet, except a file that ends early: it would show as a grey band.
void jpegWarning(j_common_ptr info, int level) {
    // Negative levels are warnings, the rest trace messages. At a premature end libjpeg would
    // supply an end marker and carry on, so the jump is what makes it a failure.
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) {
        jpegFailed(info);
    }
}

// Plain C state only between setjmp and longjmp. `allocate` makes the buffer the caller owns.
bool decodeJpegInto(const std::uint8_t* data, std::size_t size,
                    PixelBuffer* (*allocate)(void*, int, int), void* context, char* message,
                    std::size_t messageSize) {
    jpeg_decompress_struct info;
    JpegError e;
    info.err = jpeg_std_error(&e.manager);
    e.manager.error_exit = jpegFailed;
    e.manager.emit_message = jpegWarning;
    e.message[0] = 0;
    // Set before the first libjpeg call that can fail. A jump lands here from any later one; a
    // buffer allocated by then belongs to the caller's context, so nothing is lost.
    if (setjmp(e.jump)) {
        std::snprintf(message, messageSize, "%s", e.message);
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    if (!fits(info.image_width, info.image_height)) {
        std::snprintf(message, messageSize, "%s",
                      tooLarge(info.image_width, info.image_height).c_str());
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Must come between reading the header, which sets the default, and starting. The alpha bytes
    // are filled with 255, so a JPEG needs no premultiply; a CMYK file has no conversion to this
    // and ends in jpegFailed.
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    PixelBuffer* buffer = allocate(context, static_cast<int>(info.output_width),
                                   static_cast<int>(info.output_height));
    if (!buffer) {
        std::snprintf(message, messageSize, "out of memory");
        jpeg_destroy_decompress(&info);
        return false;
    }
    // jpeg_read_scanlines advances output_scanline, which both ends the loop and selects the next
    // row.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = buffer->row(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

PixelBufferRef decodeJpeg(std::span<const std::uint8_t> bytes, std::string* error) {
    PixelBufferRef buffer;
    // Captures nothing, so it converts to a plain function pointer; the reference to fill travels
    // through `context`.
    auto allocate = [](void* context, int width, int height) -> PixelBuffer* {
        auto* out = static_cast<PixelBufferRef*>(context);
        *out = PixelBuffer::create(width, height);
        return out->get();
    };
    char message[JMSG_LENGTH_MAX + 64];
    if (!decodeJpegInto(bytes.data(), bytes.size(), allocate, &buffer, message, sizeof message)) {
        setError(error, message);
        return nullptr;
    }
    return buffer;
}

PixelBufferRef decodeWebp(std::span<const std::uint8_t> bytes, std::string* error) {
    int width = 0, height = 0;
    if (!WebPGetInfo(bytes.data(), bytes.size(), &width, &height)) {
        setError(error, "not a WebP picture");
        return nullptr;
    }
    if (!fits(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))) {
        setError(error,
                 tooLarge(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)));
        return nullptr;
    }
    PixelBufferRef buffer = PixelBuffer::create(width, height);
    if (!buffer) {
        setError(error, "out of memory");
        return nullptr;
    }
    // The byte count bounds what libwebp may write. Its colours come out not yet multiplied by
    // alpha, hence the premultiply below.
    if (!WebPDecodeBGRAInto(bytes.data(), bytes.size(), buffer->data(), buffer->byteCount(),
                            static_cast<int>(buffer->bytesPerRow()))) {
        setError(error, "the WebP data is damaged");
        return nullptr;
    }
    premultiply(*buffer);
    return buffer;
}

}  // namespace

// Each length test precedes the byte comparisons, so short or empty input falls through to the
// last message. For WebP, bytes 4 to 7 hold the RIFF size and are skipped.
PixelBufferRef BackgroundPicture::decode(std::span<const std::uint8_t> bytes, std::string* error) {
    static constexpr std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() >= sizeof png && std::memcmp(bytes.data(), png, sizeof png) == 0) {
        return decodePng(bytes, error);
    }
    if (bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff) {
        return decodeJpeg(bytes, error);
    }
    if (bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
        std::memcmp(bytes.data() + 8, "WEBP", 4) == 0) {
        return decodeWebp(bytes, error);
    }
    setError(error, "not a PNG, JPEG or WebP picture");
    return nullptr;
}

PixelBufferRef BackgroundPicture::decode(const std::filesystem::path& path, std::string* error) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        setError(error, fmt::format("{}: {}", path.string(), ec.message()));
        return nullptr;
    }
    // Checked before the vector is allocated, so an oversized file costs no memory.
    if (size > maxFileBytes) {
        setError(error,
                 fmt::format("{}: {} bytes is too large a picture file", path.string(), size));
        return nullptr;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    // A file that shrank since its size was taken fails here, as the read must deliver every byte.
    // An empty file passes and is turned down by decode.
    if (!in ||
        !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        setError(error, fmt::format("{}: cannot be read", path.string()));
        return nullptr;
    }
    // Kept locally so the path can be put in front, and so a null `error` needs no special case.
    std::string message;
    PixelBufferRef picture = decode(bytes, &message);
    if (!picture) {
        setError(error, fmt::format("{}: {}", path.string(), message));
    }
    return picture;
}

// One scale serves both axes, so the picture keeps its proportions. The output is cleared first,
// so its old content is gone even when the resampler returns false.
bool BackgroundPicture::fit(const PixelBuffer& picture, PixelBuffer& output, Resampler& resampler) {
    const AspectFill fill =
        AspectFill::placement(picture.width(), picture.height(), output.width(), output.height());
    output.fill(packBGRA(0, 0, 0));
    return resampler.resample(picture, output, {fill.scale, fill.scale, fill.originX, fill.originY},
                              {0, 0, output.width(), output.height()});
}

}  // namespace dorediz::core
