#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dorediz::agent {

// PNG encoding in memory (libpng): 8-bit RGB without alpha, with an sRGB chunk.
struct PNGWriter {
    // `rgb` holds width * height * 3 bytes, rows top first; none when the sizes do not fit.
    static std::optional<std::string> rgb(const std::vector<std::uint8_t>& rgb, std::int64_t width,
                                          std::int64_t height);
};

}  // namespace dorediz::agent
