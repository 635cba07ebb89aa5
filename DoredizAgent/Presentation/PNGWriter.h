#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dorediz::agent {

// PNG encoding in memory (libpng): 8 bits a channel, with an sRGB chunk.
struct PNGWriter {
    // Fills one row (`width` * channels bytes) of the picture; rows are asked for top first.
    using Row = std::function<void(std::int64_t y, std::uint8_t* row)>;

    // How hard the encoder works: `compact` tries every row filter for each row; `fast` filters
    // each row by its left neighbour only, for pictures taken while something else runs (a
    // 1080p overlay frame in half the time, its file about a third larger).
    enum class Effort { compact, fast };

    // RGB (3 channels) or RGBA (4); none when the sizes do not fit.
    static std::optional<std::string> encode(std::int64_t width, std::int64_t height, int channels,
                                             const Row& row, Effort effort = Effort::compact);
    // `rgb` holds width * height * 3 bytes, rows top first.
    static std::optional<std::string> rgb(const std::vector<std::uint8_t>& rgb, std::int64_t width,
                                          std::int64_t height);
};

}  // namespace dorediz::agent
