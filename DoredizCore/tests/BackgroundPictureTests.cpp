/*
 * Checks how BackgroundPicture turns a picture file into pixels and fits it to a frame. Lossless
 * files written here must come back byte for byte, while bad files must give no buffer but an
 * error text. The fitting test paints a two-coloured picture and looks at single pixels of the
 * result.
 */
#include <gtest/gtest.h>

#include <webp/encode.h>

#include <cstring>
#include <fstream>

#include "DoredizCore/Background/BackgroundPicture.h"
#include "DoredizCore/Imaging/PngFile.h"
#include "DoredizCore/tests/TestImages.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::core {
namespace {

const std::filesystem::path skimageData = "/usr/lib/python3/dist-packages/skimage/data";

TEST(BackgroundPicture, DecodesPngJpegAndWebp) {
    platform::testing::TestFolder folder;
    PixelBufferRef source = testimages::noise(40, 30, true, 4);
    ASSERT_TRUE(writePng(folder / "p.png", *source));
    std::uint8_t* webp = nullptr;
    // The encoder allocates the output itself and returns 0 on failure; the memory has to go back
    // through WebPFree().
    const std::size_t size = WebPEncodeLosslessBGRA(source->data(), 40, 30,
                                                    static_cast<int>(source->bytesPerRow()), &webp);
    ASSERT_GT(size, 0u);
    std::ofstream(folder / "p.webp", std::ios::binary)
        .write(reinterpret_cast<char*>(webp), static_cast<std::streamsize>(size));
    WebPFree(webp);

    for (const char* name : {"p.png", "p.webp"}) {
        std::string error;
        PixelBufferRef decoded = BackgroundPicture::decode(folder / name, &error);
        ASSERT_TRUE(decoded) << name << ": " << error;
        ASSERT_EQ(decoded->width(), 40);
        // Compared row by row over the 160 bytes of pixels, so padding at the row ends does not
        // count.
        for (int y = 0; y < 30; ++y) {
            ASSERT_EQ(std::memcmp(decoded->row(y), source->row(y), 40 * 4), 0) << name;
        }
    }
    std::string error;
    PixelBufferRef jpeg = BackgroundPicture::decode(skimageData / "rocket.jpg", &error);
    ASSERT_TRUE(jpeg) << error;
    EXPECT_EQ(jpeg->width(), 640);
    EXPECT_EQ(jpeg->height(), 427);
    // JPEG has no alpha, so the decoder must fill in 255. The colours are lossy and are not
    // compared.
    EXPECT_EQ(jpeg->pixelRow(100)[100] >> 24, 255u);
}

TEST(BackgroundPicture, RefusesBrokenForeignAndOversizedFiles) {
    platform::testing::TestFolder folder;
    std::ofstream(folder / "text.png") << "not a picture at all";
    // The length is given because the data contains zero bytes: the 8-byte PNG signature and the
    // first two of the next chunk's length.
    std::ofstream(folder / "cut.png", std::ios::binary).write("\x89PNG\r\n\x1a\n\0\0", 10);
    // A valid PNG of 8193 × 2: one side past the limit is enough to refuse it.
    PixelBufferRef wide = PixelBuffer::create(BackgroundPicture::maxDimension + 1, 2);
    ASSERT_TRUE(writePng(folder / "wide.png", *wide));
    const std::filesystem::path cases[] = {folder / "text.png", folder / "cut.png",
                                           folder / "wide.png", folder / "missing.png",
                                           skimageData / "truncated.jpg"};
    for (const auto& path : cases) {
        std::string error;
        EXPECT_FALSE(BackgroundPicture::decode(path, &error)) << path;
        EXPECT_FALSE(error.empty()) << path;
    }
    std::string error;
    BackgroundPicture::decode(folder / "wide.png", &error);
    EXPECT_NE(error.find("beyond 8192 x 8192"), std::string::npos) << error;
}

TEST(BackgroundPicture, FitCoversTheFrameCentred) {
    // A 200 × 100 picture: left half red, right half blue, onto a 100 × 100 frame.
    PixelBufferRef picture = PixelBuffer::create(200, 100);
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 200; ++x) {
            picture->pixelRow(y)[x] = x < 100 ? packBGRA(255, 0, 0) : packBGRA(0, 0, 255);
        }
    }
    PixelBufferRef out = PixelBuffer::create(100, 100);
    Resampler resampler;
    // Covering needs the larger of 100/200 and 100/100, so the scale is 1 and source columns 50 to
    // 149 remain. Output column 10 is source column 60, red, and column 90 is 140, blue.
    ASSERT_TRUE(BackgroundPicture::fit(*picture, *out, resampler));
    EXPECT_EQ(out->pixelRow(50)[10], packBGRA(255, 0, 0));
    EXPECT_EQ(out->pixelRow(50)[90], packBGRA(0, 0, 255));
    EXPECT_EQ(out->pixelRow(0)[0] >> 24, 255u);
}

}  // namespace
}  // namespace dorediz::core
