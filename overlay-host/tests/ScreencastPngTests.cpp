// The renderer's own PNG reader against libpng: same pixels for every layout the browser
// may send, the same refusals for damaged or oversized data.

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "overlay-host/Renderer/ScreencastFrame.h"
#include "overlay-host/tests/RgbaPng.h"
#include "platform/system/Base64.h"

namespace dorediz::overlay {
namespace {

// Builds small PNG files in memory and gives them to DecodeScreencastPng, taking the result of its
// libpng decoder as the reference for the fast one. pngOf goes through libpng's full write
// interface, where filter, interlacing and chunk size can be chosen; boxPng and rgbaPng use the
// simple writer. Damaged files are made by editing or cutting a good one at offsets found by
// chunkAt or fixed by the PNG header layout. Further tests compare FrameDamage with and without
// clear-row marks, and read a frame's size from base64 text. The tests share no state, and the
// pictures come from fixed formulas and a fixed seed, so a failure repeats.
struct PngShape {
    const char* name;
    int colour = PNG_COLOR_TYPE_RGB_ALPHA;
    int depth = 8;
    // A mask of the filters the writer may use. A single bit forces that filter, while
    // PNG_ALL_FILTERS leaves the choice to libpng row by row.
    int filter = PNG_ALL_FILTERS;
    int interlace = PNG_INTERLACE_NONE;
    std::size_t idatBytes = 8192;  // the writer's buffer: smaller gives several data chunks
    // Adds a tRNS chunk naming one RGB colour as transparent, so it belongs with
    // PNG_COLOR_TYPE_RGB only.
    bool transparentColour = false;
    // Rows of zero bytes at the top, in the middle and at the bottom, and under the middle
    // ones a few equal rows that are not zero.
    bool clearRows = false;
};

// libpng hands over the file piece by piece, and a piece need not be a whole chunk, so each is
// appended in the order it comes. The io pointer is the vector given to png_set_write_fn and must
// outlive the writing.
void appendTo(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// A real function is needed here: given null, libpng would fall back to its default flush, which
// treats the io pointer as a FILE*.
void flushNothing(png_structp) {}

// A picture with flat areas, gradients and noise, so every filter has something to do.
std::vector<std::uint8_t> pngOf(const PngShape& shape, int width, int height) {
    const int channels = shape.colour == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
    // 1 for 8 bits and 2 for 16. Depths below 8 would give 0 and an empty picture, so shapes must
    // not ask for them.
    const int bytesPerSample = shape.depth / 8;
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * channels * bytesPerSample);
    std::uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels * bytesPerSample; ++c) {
                // Stepped for every byte, used or not, so the noise at a given place does not
                // depend on which branches below were taken.
                noise = noise * 1103515245u + 12345u;
                std::uint8_t v = static_cast<std::uint8_t>(x * (c + 1) + y * 3);
                if (x > width / 2) {
                    v = static_cast<std::uint8_t>(noise >> 24);
                }
                // With 41 rows, rows 0 to 9 are flat: in 8-bit RGBA the alpha is 0 over a colour
                // of 40. Clear pixels thus still carry colour in the file, which the decoders must
                // treat alike.
                if (y < height / 4) {
                    v = c == channels - 1 ? 0 : 40;
                } else if (y < height / 2 && x < width / 2 && c == channels - 1) {
                    v = 255;  // opaque
                }
                if (shape.clearRows) {
                    // Overrides the picture above. With 41 rows, rows 0 to 2, 20 to 23 and 36 to
                    // 40 become zero.
                    if (y < 3 || (y >= height / 2 && y < height / 2 + 4) || y >= height - 5) {
                        v = 0;
                    } else if (y >= height / 2 + 4 && y < height / 2 + 8) {
                        // Does not depend on y, so rows 24 to 27 are equal. Under the up filter
                        // the last three of them are stored as zero bytes though their pixels are
                        // not zero; a decoder that took zero filtered bytes for a clear row would
                        // fail here.
                        v = static_cast<std::uint8_t>(x * 7 + c * 50);
                    }
                }
                pixels[((std::size_t(y) * width + x) * channels) * bytesPerSample + c] = v;
            }
        }
    }
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, where setjmp then returns nonzero.
    // ADD_FAILURE is used since the ASSERT macros cannot stand in a function that returns a value;
    // the caller gets an empty vector.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "writing the test PNG failed";
        return {};
    }
    png_set_write_fn(png, &out, appendTo, flushNothing);
    // Each filled buffer becomes one IDAT chunk. A 97 by 41 RGBA picture is 15949 bytes before
    // compression (41 rows of 388 plus a filter byte each), so 1 << 20 gives a single chunk and
    // 100 gives many.
    png_set_compression_buffer_size(png, shape.idatBytes);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, shape.filter);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 shape.depth, shape.colour, shape.interlace, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    // Has to come after png_set_IHDR and before png_write_info, which writes the chunks that
    // precede the image data.
    if (shape.transparentColour) {
        png_color_16 colour{};
        colour.red = colour.green = colour.blue = 40;
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    png_write_info(png, info);
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        rows[y] = pixels.data() + std::size_t(y) * width * channels * bytesPerSample;
    }
    // Takes all rows at once because an interlaced picture is written in several passes over them;
    // png_write_image runs those passes itself.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

TEST(ScreencastPng, EveryLayoutDecodesToTheSamePixelsAsLibpng) {
    // The entries are filled by position, so a new PngShape field belongs at the end; inserting
    // one earlier would shift the meaning of these values.
    const PngShape shapes[] = {
        {"rgba, filters chosen by the writer"},
        {"rgba, no filter", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_FILTER_NONE},
        {"rgba, sub", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_FILTER_SUB},
        {"rgba, up", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_FILTER_UP},
        {"rgba, average", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_FILTER_AVG},
        {"rgba, paeth", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_FILTER_PAETH},
        {"rgb, filters chosen by the writer", PNG_COLOR_TYPE_RGB},
        {"rgb, average", PNG_COLOR_TYPE_RGB, 8, PNG_FILTER_AVG},
        {"rgb, paeth", PNG_COLOR_TYPE_RGB, 8, PNG_FILTER_PAETH},
        {"rgba in one large data chunk", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_ALL_FILTERS,
         PNG_INTERLACE_NONE, 1 << 20},
        {"rgba in many small data chunks", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_ALL_FILTERS,
         PNG_INTERLACE_NONE, 100},
        {"rgb with a transparent colour", PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS,
         PNG_INTERLACE_NONE, 8192, true},
        {"rgba interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_ALL_FILTERS, PNG_INTERLACE_ADAM7},
        {"rgba of 16 bits", PNG_COLOR_TYPE_RGB_ALPHA, 16},
        {"rgba with clear rows, up", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_FILTER_UP,
         PNG_INTERLACE_NONE, 8192, false, true},
        {"rgba with clear rows, filters chosen by the writer", PNG_COLOR_TYPE_RGB_ALPHA, 8,
         PNG_ALL_FILTERS, PNG_INTERLACE_NONE, 8192, false, true},
        {"rgba with clear rows, sub", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_FILTER_SUB,
         PNG_INTERLACE_NONE, 8192, false, true},
        {"rgba with clear rows, paeth", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_FILTER_PAETH,
         PNG_INTERLACE_NONE, 8192, false, true},
        {"rgb with black rows, up", PNG_COLOR_TYPE_RGB, 8, PNG_FILTER_UP, PNG_INTERLACE_NONE,
         8192, false, true},
    };
    for (const PngShape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        // Both sides are odd: a row leaves pixels over after blocks of any even size, and the
        // interlace passes come out uneven.
        const auto png = pngOf(shape, 97, 41);
        const auto fast = DecodeScreencastPng(png, 1 << 20, nullptr, PngDecoder::fast);
        const auto reference = DecodeScreencastPng(png, 1 << 20, nullptr, PngDecoder::libpng);
        ASSERT_TRUE(fast);
        ASSERT_TRUE(reference);
        EXPECT_EQ(fast->width, 97);
        EXPECT_EQ(fast->height, 41);
        EXPECT_EQ(fast->pixels, reference->pixels);
        // The pixels of an earlier frame given to write into leave nothing of theirs.
        for (const auto decoder : {PngDecoder::fast, PngDecoder::libpng}) {
            // The buffer is exactly the size of the result and filled with 0xab, so a decoder that
            // skipped clear rows, counting on zeroed memory, would leave 0xab in the output.
            const auto reused = DecodeScreencastPng(png, 1 << 20, nullptr, decoder,
                                                    std::vector<std::uint8_t>(97 * 41 * 4, 0xab));
            ASSERT_TRUE(reused);
            EXPECT_EQ(reused->pixels, reference->pixels);
        }
    }
}

TEST(ScreencastPng, EveryColourAtEveryAlphaPremultipliesAsLibpngDoes) {
    // Pixel (x, y): alpha x, red y, the others mixed; runs of clear and opaque pixels too,
    // and a width that leaves pixels over after blocks of eight.
    for (const int width : {256, 261}) {
        // 256 is 32 blocks of eight with nothing over; 261 leaves five pixels for the code that
        // handles the rest of a row.
        SCOPED_TRACE(width);
        const int height = 256;
        std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = &rgba[(std::size_t(y) * width + x) * 4];
                p[0] = static_cast<std::uint8_t>(y);
                p[1] = static_cast<std::uint8_t>(255 - y);
                p[2] = static_cast<std::uint8_t>(x * 7 + y * 3);
                // In row 5 alpha is 0, in row 6 it is 255, and in rows 7 and 8 it equals x.
                // Columns 256 to 260 exist only at the larger width and are opaque in every row,
                // even the clear ones.
                p[3] = static_cast<std::uint8_t>(x >= 256 ? 255 : (y % 4 == 1) ? 0 : (y % 4 == 2) ? 255 : x);
            }
        }
        const std::vector<std::uint8_t> png = testing::rgbaPng(rgba.data(), width, height);
        ASSERT_FALSE(png.empty());
        const auto fast = DecodeScreencastPng(png, 1 << 20, nullptr, PngDecoder::fast);
        const auto reference = DecodeScreencastPng(png, 1 << 20, nullptr, PngDecoder::libpng);
        ASSERT_TRUE(fast && reference);
        EXPECT_EQ(fast->pixels, reference->pixels);
    }
}

// A clear RGBA picture with an opaque box at `left`, `top` (none for a negative left).
std::vector<std::uint8_t> boxPng(int width, int height, int left, int top, int side,
                                 std::uint8_t red) {
    std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4, 0);
    // A negative left stops the loop before its first step and leaves the picture wholly clear.
    // The box is clipped to the picture at the top, right and bottom.
    for (int y = std::max(top, 0); left >= 0 && y < std::min(top + side, height); ++y) {
        for (int x = left; x < std::min(left + side, width); ++x) {
            std::uint8_t* p = &rgba[(std::size_t(y) * width + x) * 4];
            p[0] = red;
            p[1] = 80;
            p[2] = static_cast<std::uint8_t>(x + y);
            p[3] = 255;
        }
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer this call only works out the size; the second call writes, and the resize
    // trims to what was written.
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    std::vector<std::uint8_t> png(size);
    png_image_write_to_memory(&image, png.data(), &size, 0, rgba.data(), 0, nullptr);
    png.resize(size);
    return png;
}

TEST(ScreencastPng, DamageOfDecodedFramesIsThatOfTheirPixels) {
    // The decoder marks the clear rows it finds; the damage must be what comparing every
    // row gives.
    struct Case {
        const char* name;
        int fromLeft, fromTop, toLeft, toTop;
        std::uint8_t fromRed = 200, toRed = 200;
    };
    // A left of -1 stands for no box. The colour case alters red by just one, from 200 to 201, so
    // even the smallest difference has to count as damage.
    const Case cases[] = {
        {"the box moved across", 10, 20, 40, 20},
        {"the box moved down into clear rows", 10, 20, 10, 70},
        {"the box appeared", -1, 0, 100, 90},
        {"the box went", 100, 90, -1, 0},
        {"the box changed colour", 30, 30, 30, 30, 200, 201},
        {"nothing changed", 30, 30, 30, 30},
        {"the box reaches the first and last rows", 0, 0, 150, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before =
            DecodeScreencastPng(boxPng(180, 120, c.fromLeft, c.fromTop, 20, c.fromRed), 1 << 20);
        const auto after =
            DecodeScreencastPng(boxPng(180, 120, c.toLeft, c.toTop, 20, c.toRed), 1 << 20);
        ASSERT_TRUE(before && after);
        ASSERT_EQ(before->clearRows.size(), 120u);
        // The box covers 20 of the 120 rows, leaving 100 clear ones, or 120 without a box. The
        // check makes sure that marks are really there, since otherwise the comparison below would
        // prove nothing.
        EXPECT_GT(std::count(after->clearRows.begin(), after->clearRows.end(), 1), 80);
        // The same pixels with an empty clearRows, so FrameDamage has no marks to go by.
        DecodedFrame plainBefore{before->width, before->height, before->pixels, {}};
        DecodedFrame plainAfter{after->width, after->height, after->pixels, {}};
        EXPECT_EQ(FrameDamage(&*before, *after), FrameDamage(&plainBefore, plainAfter));
    }
}

// Offset of the first chunk of `type` (its length field).
std::size_t chunkAt(const std::vector<std::uint8_t>& png, const char* type) {
    // Starts after the 8-byte signature. The condition keeps the length and type of the chunk
    // within the data.
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const std::uint32_t length = (std::uint32_t{png[at]} << 24) |
                                     (std::uint32_t{png[at + 1]} << 16) |
                                     (std::uint32_t{png[at + 2]} << 8) | png[at + 3];
        if (std::memcmp(&png[at + 4], type, 4) == 0) {
            return at;
        }
        // Length, type and checksum take 12 bytes besides the data: IHDR at 8 holds 13 bytes, so
        // the next chunk is at 33.
        at += 12 + length;
    }
    // The size of the file means not found; callers must check for it before using the offset.
    return png.size();
}

TEST(ScreencastPng, DamagedOrOversizedDataIsRefusedLikeLibpngRefusesIt) {
    const auto good = pngOf({"rgba"}, 64, 32);
    const std::size_t idat = chunkAt(good, "IDAT");
    ASSERT_LT(idat, good.size());

    struct Case {
        const char* name;
        std::vector<std::uint8_t> png;
    };
    std::vector<Case> cases;
    // Keeps the chunk's length and type and 32 bytes of its data.
    cases.push_back({"cut inside the image data", {good.begin(), good.begin() + idat + 40}});
    // The end chunk has no data and so is exactly 12 bytes. The image data stays whole, yet the
    // file must still be refused.
    cases.push_back({"cut before the end chunk", {good.begin(), good.end() - 12}});
    auto badSum = good;
    badSum[idat + 8 + 5] ^= 0x40;  // data changed, checksum kept
    cases.push_back({"image data that fails its checksum", badSum});
    auto badHeader = good;
    // The width is at 16, after the signature and the chunk's length and type, high byte first.
    // Flipping the low bit of its last byte turns 64 into 65.
    badHeader[16 + 3] ^= 1;  // width changed, checksum kept
    cases.push_back({"a header that fails its checksum", badHeader});
    cases.push_back({"only a signature", {good.begin(), good.begin() + 8}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto decoder : {PngDecoder::fast, PngDecoder::libpng}) {
            std::string error;
            EXPECT_FALSE(DecodeScreencastPng(c.png, 1 << 20, &error, decoder));
            EXPECT_FALSE(error.empty());
        }
    }

    // A header that promises a huge picture is refused before anything is inflated.
    auto huge = good;
    const std::uint8_t side[4] = {0x00, 0x01, 0x00, 0x00};  // 65536
    std::memcpy(&huge[16], side, 4);
    std::memcpy(&huge[20], side, 4);
    // The CRC-32 of the header chunk, over its 4 type bytes and 13 data bytes at 12 to 28, stored
    // at 29 high byte first. Without a matching sum the file could be refused for its checksum and
    // the size limit would go untested.
    const std::uint32_t sum = ~[&] {
        std::uint32_t crc = 0xffffffffu;
        for (std::size_t i = 12; i < 12 + 17; ++i) {
            crc ^= huge[i];
            for (int k = 0; k < 8; ++k) {
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
            }
        }
        return crc;
    }();
    const std::uint8_t sumBytes[4] = {std::uint8_t(sum >> 24), std::uint8_t(sum >> 16),
                                      std::uint8_t(sum >> 8), std::uint8_t(sum)};
    std::memcpy(&huge[29], sumBytes, 4);
    for (const auto decoder : {PngDecoder::fast, PngDecoder::libpng}) {
        std::string error;
        // 65536 by 65536 is 2^32 pixels, over the limit of 2^30, and a product kept in 32 bits
        // would wrap to 0. The image data is still that of the 64 by 32 picture, so the exact
        // error text shows that the size was the reason.
        EXPECT_FALSE(DecodeScreencastPng(huge, std::size_t(1) << 30, &error, decoder));
        EXPECT_EQ(error, "frame too large");
    }
}

// The renderer tells the screencast's watch frames from the page's by the size a frame's
// header declares, read from the start of its base64 text alone.
TEST(ScreencastPng, TheSizeIsReadFromTheStartOfTheBase64Text) {
    const auto png = pngOf({"rgba"}, 8, 5);
    const std::string text = platform::encodeBase64(png);
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::pair<int, int>> size;
    };
    // 32 characters decode to 24 bytes, which is just the signature, the chunk's length and type,
    // the width and the height. With 31 the last byte of the height is missing. The refused texts
    // of 40 characters are long enough, so their content has to be the reason; the last one has a
    // valid signature but IDAT where IHDR must be, and its explicit length of 16 keeps the zero
    // bytes.
    const std::vector<Case> cases = {
        {"a whole frame", text, std::pair{8, 5}},
        {"its first 32 characters", text.substr(0, 32), std::pair{8, 5}},
        {"fewer", text.substr(0, 31), std::nullopt},
        {"a page's frame", platform::encodeBase64(pngOf({"rgb", PNG_COLOR_TYPE_RGB}, 1920, 2)),
         std::pair{1920, 2}},
        {"not base64", std::string(40, '*'), std::nullopt},
        {"not a PNG", platform::encodeBase64(std::string(40, 'x')), std::nullopt},
        {"no header first",
         platform::encodeBase64(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIDAT", 16) + std::string(12, '\1')),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScreencastPngSize(c.text), c.size);
    }
}

}  // namespace
}  // namespace dorediz::overlay
