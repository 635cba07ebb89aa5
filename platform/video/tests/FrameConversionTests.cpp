/*
 * Checks the conversion of camera frames to BGRA, at their own size and scaled, on small pictures
 * built in memory. Most pictures are white on the left and black on the right, so two opposite
 * corners tell whether colours, row strides and scaling came out right. Comparisons allow a few
 * levels per channel, because YUV arithmetic and JPEG compression do not give exact values. Frames
 * that are short, damaged, unknown or of the wrong size must be refused.
 */
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/video/FrameConversion.h"

namespace dorediz::platform {
namespace {

// Packs the four bytes with blue lowest, so a pixel reads as 0xAARRGGBB: the bytes 10, 20, 30, 255
// give 0xff1e140a. `width` is the length of a row in pixels with its padding, not the width of the
// picture.
std::uint32_t pixel(const std::vector<std::uint8_t>& bgra, int x, int y, int width) {
    const std::uint8_t* p = bgra.data() + (std::size_t(y) * width + x) * 4;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// Compresses a picture whose three channels all equal `level`. libjpeg's standard error handler
// ends the process on a fatal error, so there is no failure result to check.
std::vector<std::uint8_t> greyJpeg(int width, int height, std::uint8_t level) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that has to be set first; the quality then
    // replaces a default and must come after.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<std::uint8_t> row(std::size_t(width) * 3, level);
    // jpeg_write_scanlines moves next_scanline on, which is what ends the loop. The same grey row
    // serves for each line.
    while (info.next_scanline < info.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    // The buffer and its final size are settled only once compression has finished. jpeg_mem_dest
    // allocated it with malloc and destroying the compressor does not release it, hence the copy
    // and the free.
    std::vector<std::uint8_t> jpeg(out, out + size);
    jpeg_destroy_compress(&info);
    std::free(out);
    return jpeg;
}

// Compares channel by channel, alpha included, since a difference of the packed numbers would
// weigh red far above blue. With tolerance 3, 0xffc8c8c8 and 0xffc6c8ca are near: the channels
// differ by 0, 2, 0 and 2.
bool near(std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int shift = 0; shift < 32; shift += 8) {
        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > tolerance) {
            return false;
        }
    }
    return true;
}

TEST(FrameConversionTest, EveryCameraFormatBecomesOpaqueBGRA) {
    constexpr int w = 16, h = 8;
    // Video-range white (Y 235) and black (Y 16) with neutral chroma.
    std::vector<std::uint8_t> yuyv(w * 2 * h);
    for (int i = 0; i < w * h; ++i) {
        yuyv[i * 2] = (i % w) < w / 2 ? 235 : 16;
        yuyv[i * 2 + 1] = 128;
    }
    // A full-size Y plane of 128 bytes, then 64 bytes of interleaved chroma at half the resolution
    // both ways. The loop below overwrites only the Y plane, so the chroma keeps the neutral 128.
    std::vector<std::uint8_t> nv12(w * h + w * h / 2, 128);
    for (int i = 0; i < w * h; ++i) {
        nv12[i] = (i % w) < w / 2 ? 235 : 16;
    }
    const auto jpeg = greyJpeg(w, h, 200);
    std::vector<std::uint8_t> bgraIn(w * 4 * h);
    for (int i = 0; i < w * h; ++i) {
        bgraIn[i * 4] = 10, bgraIn[i * 4 + 1] = 20, bgraIn[i * 4 + 2] = 30, bgraIn[i * 4 + 3] = 255;
    }
    struct Case {
        const char* name;
        std::uint32_t format;
        const std::vector<std::uint8_t>* bytes;
        std::size_t stride;
        std::uint32_t left, right;
    };
    // Stride 0 goes with MJPEG because compressed data has no rows. Grey level 200 is 0xc8, and
    // the BGRA bytes must come through in their order.
    const Case cases[] = {
        {"YUYV", pixelFormatYUYV, &yuyv, w * 2, 0xffffffff, 0xff000000},
        {"NV12", pixelFormatNV12, &nv12, w, 0xffffffff, 0xff000000},
        {"MJPEG", pixelFormatMJPEG, &jpeg, 0, 0xffc8c8c8, 0xffc8c8c8},
        {"BGRA", pixelFormatBGRA32, &bgraIn, w * 4, 0xff1e140a, 0xff1e140a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoFrame frame;
        frame.data = c.bytes->data();
        frame.size = c.bytes->size();
        frame.bytesPerRow = c.stride;
        frame.pixelFormat = c.format;
        frame.width = w;
        frame.height = h;
        // Padded destination rows.
        std::vector<std::uint8_t> out(std::size_t(w + 8) * 4 * h);
        std::string error;
        ASSERT_TRUE(convertToBGRA(frame, out.data(), (w + 8) * 4, &error)) << error;
        EXPECT_TRUE(near(pixel(out, 0, 0, w + 8), c.left, 3))
            << std::hex << pixel(out, 0, 0, w + 8);
        // The last pixel of the last row is the one that shows a wrong stride: rows written 64
        // bytes apart instead of 96 would leave it elsewhere.
        EXPECT_TRUE(near(pixel(out, w - 1, h - 1, w + 8), c.right, 3))
            << std::hex << pixel(out, w - 1, h - 1, w + 8);
    }
}

TEST(FrameConversionTest, ScaledConversionFitsTheFrameToTheGivenSize) {
    constexpr int w = 32, h = 16;
    // Left half white, right half black: video-range YUYV, and BGRA in padded rows.
    std::vector<std::uint8_t> yuyv(w * 2 * h);
    for (int i = 0; i < w * h; ++i) {
        yuyv[i * 2] = (i % w) < w / 2 ? 235 : 16;
        yuyv[i * 2 + 1] = 128;
    }
    // 144 bytes a row for 128 bytes of picture; reading the rows as if they were packed would
    // shift the edge further with every line.
    constexpr std::size_t bgraStride = (w + 4) * 4;
    std::vector<std::uint8_t> bgra(bgraStride * h, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::fill_n(bgra.begin() + std::ptrdiff_t(y * bgraStride + x * 4), 3, x < w / 2 ? 255 : 0);
            bgra[y * bgraStride + x * 4 + 3] = 255;
        }
    }
    struct Case {
        const char* name;
        std::uint32_t format;
        const std::vector<std::uint8_t>* bytes;
        std::size_t stride;
        int width, height;
    };
    const Case cases[] = {
        {"BGRA, a quarter (boxes)", pixelFormatBGRA32, &bgra, bgraStride, 8, 4},
        {"BGRA, three quarters (bilinear)", pixelFormatBGRA32, &bgra, bgraStride, 24, 12},
        {"BGRA, its own size", pixelFormatBGRA32, &bgra, bgraStride, w, h},
        {"YUYV, a quarter", pixelFormatYUYV, &yuyv, w * 2, 8, 4},
        {"YUYV, three quarters", pixelFormatYUYV, &yuyv, w * 2, 24, 12},
    };
    // Handed to each conversion in turn, so each must cope with the size and contents that an
    // earlier one left.
    std::vector<std::uint8_t> scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoFrame frame{c.bytes->data(), c.bytes->size(), c.stride, c.format, w, h, {}, false};
        // 0x55 is far from both white and black, so a corner that was never written fails the
        // comparison.
        std::vector<std::uint8_t> out(std::size_t(c.width) * 4 * c.height, 0x55);
        std::string error;
        ASSERT_TRUE(convertScaledToBGRA(frame, out.data(), std::size_t(c.width) * 4, c.width, c.height, scratch, &error))
            << error;
        // The corners lie well away from the white-black edge (at x = 4 in a picture 8 wide), so
        // blending along that edge cannot tint them.
        EXPECT_TRUE(near(pixel(out, 0, 0, c.width), 0xffffffff, 3)) << std::hex << pixel(out, 0, 0, c.width);
        EXPECT_TRUE(near(pixel(out, c.width - 1, c.height - 1, c.width), 0xff000000, 3))
            << std::hex << pixel(out, c.width - 1, c.height - 1, c.width);
    }
    // A BGRA frame shorter than its rows need is refused, unread.
    VideoFrame shortFrame{bgra.data(), bgraStride * (h - 1), bgraStride, pixelFormatBGRA32, w, h, {}, false};
    std::vector<std::uint8_t> out(8 * 4 * 4);
    std::string error;
    EXPECT_FALSE(convertScaledToBGRA(shortFrame, out.data(), 8 * 4, 8, 4, scratch, &error));
    EXPECT_FALSE(error.empty());
}

TEST(FrameConversionTest, RefusesShortDamagedAndUnknownFrames) {
    std::vector<std::uint8_t> bytes(100, 0);
    std::vector<std::uint8_t> out(64 * 64 * 4);
    struct Case {
        const char* name;
        std::uint32_t format;
        std::size_t size;
    };
    // At 32 × 32, YUYV needs 2048 bytes and NV12 1536, so 100 is far too short. A hundred zeros
    // are no JPEG either, as one begins with FF D8.
    const Case cases[] = {
        {"short YUYV", pixelFormatYUYV, 100},
        {"short NV12", pixelFormatNV12, 100},
        {"damaged MJPEG", pixelFormatMJPEG, 100},
        {"unknown", videoFourCC('R', 'G', 'B', '3'), 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoFrame frame{bytes.data(), c.size, 0, c.format, 32, 32, {}, false};
        std::string error;
        EXPECT_FALSE(convertToBGRA(frame, out.data(), 32 * 4, &error));
        EXPECT_FALSE(error.empty());
    }
    // A picture of another size than the format says.
    const auto jpeg = greyJpeg(8, 8, 100);
    // The JPEG itself is sound, but it decodes to 8 × 8 where the frame promises 32 × 32. The call
    // also leaves out the error string, which is optional.
    VideoFrame wrongSize{jpeg.data(), jpeg.size(), 0, pixelFormatMJPEG, 32, 32, {}, false};
    EXPECT_FALSE(convertToBGRA(wrongSize, out.data(), 32 * 4));
}

}  // namespace
}  // namespace dorediz::platform
