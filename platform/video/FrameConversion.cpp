/*
 * Turns a camera frame of one of four pixel formats into BGRA rows, using libyuv for raw formats
 * and libjpeg-turbo for MJPEG. A raw frame's byte count is checked against its stated size before
 * any pixel is read. Scaling builds on the plain conversion: an equal size goes straight to it, a
 * BGRA source is scaled from its own rows, and other formats pass through the caller's scratch
 * buffer. libyuv names formats by the little-endian word, so its ARGB is B, G, R, A in memory.
 */
#include "platform/video/FrameConversion.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <fmt/format.h>

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>

namespace dorediz::platform {

namespace {

// The result is false in every case, so callers can write "return fail(...)" or put it after "||"
// behind a library call. A null error drops the text.
bool fail(std::string* error, std::string text) {
    if (error) {
        *error = std::move(text);
    }
    return false;
}

// manager must stay the first member: libjpeg hands back a pointer to it, and jpegFailed casts
// that pointer to the whole struct to reach jump.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return. The jump lands in decodeJpeg's setjmp branch,
// which frees the decoder and reports the failure.
[[noreturn]] void jpegFailed(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

// Replaces libjpeg's printing to stderr. Damage that libjpeg only warns about therefore still
// yields a picture and counts as success.
void jpegWarning(j_common_ptr, int) {}

// JPEG pictures are full-range YCbCr (JFIF), which libjpeg-turbo turns into BGRA itself;
// libyuv's MJPEG path would read them as video range and stretch the contrast. Streams
// whose frames lack Huffman tables decode with the standard tables libjpeg-turbo supplies.
bool decodeJpeg(const VideoFrame& frame, std::uint8_t* destination, std::size_t stride,
                std::string* error) {
    // Zeroed so that jpeg_destroy_decompress finds no memory manager to free if creation itself
    // fails and jumps.
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFailed;
    errors.manager.emit_message = jpegWarning;
    // Nothing below setjmp holds a C++ object with a destructor.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return fail(error, "MJPEG frame did not decode");
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, frame.data, static_cast<unsigned long>(frame.size));
    jpeg_read_header(&info, TRUE);
    // Must come before any row is written: the destination is sized for the frame's stated
    // dimensions, and a larger picture would run past it.
    if (int(info.image_width) != frame.width || int(info.image_height) != frame.height) {
        jpeg_destroy_decompress(&info);
        return fail(error, "MJPEG frame of another size");
    }
    info.out_color_space = JCS_EXT_BGRA;
    info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&info);
    // Each read advances output_scanline, so the row address is worked out anew every time round.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = destination + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

bool canConvertToBGRA(std::uint32_t pixelFormat) {
    return pixelFormat == pixelFormatYUYV || pixelFormat == pixelFormatNV12 ||
           pixelFormat == pixelFormatMJPEG || pixelFormat == pixelFormatBGRA32;
}

bool convertToBGRA(const VideoFrame& frame, std::uint8_t* destination,
                   std::size_t destinationBytesPerRow, std::string* error) {
    // A negative dimension becomes 0 here; cast directly to size_t it would turn into a huge
    // number and spoil the length checks.
    const std::size_t width = std::size_t(frame.width > 0 ? frame.width : 0);
    const std::size_t height = std::size_t(frame.height > 0 ? frame.height : 0);
    if (width == 0 || height == 0 || frame.data == nullptr) {
        return fail(error, "empty frame");
    }
    const int dstStride = int(destinationBytesPerRow);
    // The last row may lack its padding. For 640 × 480 YUYV with 1300 bytes per row, 1300 × 479 +
    // 1280 = 623980 bytes are enough, not 624000. A bytesPerRow of 0 means tightly packed rows.
    // The zero check above keeps rows - 1 from wrapping.
    const auto needs = [&](std::size_t minimumStride, std::size_t rows) {
        const std::size_t stride = frame.bytesPerRow ? frame.bytesPerRow : minimumStride;
        return stride >= minimumStride && frame.size >= stride * (rows - 1) + minimumStride;
    };
    switch (frame.pixelFormat) {
        case pixelFormatYUYV: {
            if (!needs(width * 2, height)) {
                return fail(error, "short YUYV frame");
            }
            const int stride = int(frame.bytesPerRow ? frame.bytesPerRow : width * 2);
            return libyuv::YUY2ToARGB(frame.data, stride, destination, dstStride, int(width),
                                      int(height)) == 0 ||
                   fail(error, "YUYV conversion failed");
        }
        case pixelFormatNV12: {
            const std::size_t stride = frame.bytesPerRow ? frame.bytesPerRow : width;
            // Chroma has half the rows, rounded up: 5 luma rows need 3. It starts right after the
            // last luma row and uses the same stride.
            const std::size_t chromaRows = (height + 1) / 2;
            if (stride < width || frame.size < stride * (height + chromaRows)) {
                return fail(error, "short NV12 frame");
            }
            return libyuv::NV12ToARGB(frame.data, int(stride), frame.data + stride * height,
                                      int(stride), destination, dstStride, int(width),
                                      int(height)) == 0 ||
                   fail(error, "NV12 conversion failed");
        }
        // Compressed length says nothing about the picture's size, so there is no length check
        // here; the decoder judges the data.
        case pixelFormatMJPEG: {
            return decodeJpeg(frame, destination, destinationBytesPerRow, error);
        }
        case pixelFormatBGRA32: {
            if (!needs(width * 4, height)) {
                return fail(error, "short BGRA frame");
            }
            const int stride = int(frame.bytesPerRow ? frame.bytesPerRow : width * 4);
            libyuv::ARGBCopy(frame.data, stride, destination, dstStride, int(width), int(height));
            return true;
        }
        default:
            return fail(error, fmt::format("unsupported pixel format {}",
                                           videoFourCCName(frame.pixelFormat)));
    }
}

bool convertScaledToBGRA(const VideoFrame& frame, std::uint8_t* destination,
                         std::size_t destinationBytesPerRow, int width, int height,
                         std::vector<std::uint8_t>& scratch, std::string* error) {
    if (width == frame.width && height == frame.height) {
        return convertToBGRA(frame, destination, destinationBytesPerRow, error);
    }
    // Repeated from convertToBGRA because the BGRA branch below never calls it, and frame.height -
    // 1 needs a height of at least 1.
    if (width < 1 || height < 1 || frame.width < 1 || frame.height < 1 || frame.data == nullptr) {
        return fail(error, "empty frame");
    }
    const std::size_t frameWidth = std::size_t(frame.width);
    const std::uint8_t* pixels = frame.data;
    std::size_t stride = frame.bytesPerRow ? frame.bytesPerRow : frameWidth * 4;
    if (frame.pixelFormat == pixelFormatBGRA32) {
        if (stride < frameWidth * 4 || frame.size < stride * (std::size_t(frame.height) - 1) + frameWidth * 4) {
            return fail(error, "short BGRA frame");
        }
    } else {
        // bytesPerRow describes the source rows, not scratch, which is packed: 640 pixels give
        // 2560 bytes. With frames of one size, the resize keeps the existing memory.
        stride = frameWidth * 4;
        scratch.resize(stride * std::size_t(frame.height));
        if (!convertToBGRA(frame, scratch.data(), stride, error)) {
            return false;
        }
        pixels = scratch.data();
    }
    return libyuv::ARGBScale(pixels, int(stride), frame.width, frame.height, destination,
                             int(destinationBytesPerRow), width, height, libyuv::kFilterBox) == 0 ||
           fail(error, "scaling failed");
}

}  // namespace dorediz::platform
