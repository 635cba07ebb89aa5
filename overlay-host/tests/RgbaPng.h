#pragma once

#include <png.h>

#include <cstdint>
#include <vector>

namespace dorediz::overlay::testing {

// Straight RGBA pixels, rows packed, as a PNG file (libpng's simple writer); empty when libpng
// refuses them.
inline std::vector<std::uint8_t> rgbaPng(const std::uint8_t* rgba, int width, int height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba, 0, nullptr);
    std::vector<std::uint8_t> out(size);
    if (size == 0 || !png_image_write_to_memory(&image, out.data(), &size, 0, rgba, 0, nullptr)) {
        return {};
    }
    out.resize(size);
    return out;
}

}  // namespace dorediz::overlay::testing
