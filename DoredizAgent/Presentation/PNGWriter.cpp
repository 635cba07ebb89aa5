/*
 * Encodes pictures to PNG in a string through libpng, one row at a time. The general encoder asks
 * a callback to fill a single reused row buffer, hands it to libpng, and libpng's output callback
 * appends the compressed bytes to the result; the RGB form checks its buffer's size and supplies
 * such a callback.
 */
#include "DoredizAgent/Presentation/PNGWriter.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

namespace dorediz::agent {
namespace {

void append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

// Nothing to flush in memory, but libpng needs a function here: given none, it falls back to its
// stdio flush, which takes the io pointer for a FILE.
void flush(png_structp) {}

}  // namespace

std::optional<std::string> PNGWriter::encode(std::int64_t width, std::int64_t height,
                                             int channels, const Row& fill, Effort effort) {
    if (width < 1 || height < 1 || width > 65535 || height > 65535 ||
        (channels != 3 && channels != 4)) {
        return std::nullopt;
    }
    std::vector<png_byte> row(static_cast<std::size_t>(width) * static_cast<std::size_t>(channels));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) {
        return std::nullopt;
    }
    png_infop info = png_create_info_struct(png);
    std::string out;
    // libpng reports errors by jumping back to this setjmp, which then returns nonzero, and the
    // branch frees its structs. The row buffer and the output string are declared earlier, so the
    // return here releases them as well.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return std::nullopt;
    }
    png_set_write_fn(png, &out, append, flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    if (effort == Effort::fast) {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    }
    png_write_info(png, info);
    for (std::int64_t y = 0; y < height; ++y) {
        fill(y, row.data());
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::optional<std::string> PNGWriter::rgb(const std::vector<std::uint8_t>& rgb,
                                          std::int64_t width, std::int64_t height) {
    // The signs are checked first, as a negative size cast to size_t would become huge. The length
    // must match exactly: 1280 x 720 takes 2,764,800 bytes.
    if (width < 1 || height < 1 ||
        rgb.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3) {
        return std::nullopt;
    }
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    return encode(width, height, 3, [&](std::int64_t y, std::uint8_t* row) {
        std::memcpy(row, rgb.data() + static_cast<std::size_t>(y) * stride, stride);
    });
}

}  // namespace dorediz::agent
