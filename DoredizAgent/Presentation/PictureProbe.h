#pragma once

#include <optional>
#include <string_view>

namespace dorediz::agent {

// Mean lightness and transparent share of a picture, measured on a thumbnail of at most
// 48 px a side.
struct PictureProbe {
    struct Result {
        double lightness = 0;  // un-premultiplied mean of red, green and blue, 0...1
        double clear = 0;      // share of pixels at or below half opacity
    };

    // Pictures whose header declares more pixels than this are not decoded at all.
    static constexpr long long maxPixels = 16'777'216;

    // None when the bytes are no picture QImage reads, are too large, or have no pixel
    // above half opacity.
    static std::optional<Result> probe(std::string_view data);

    // Whether PNG bytes are whole and sound enough that the PNG library will not fail on them
    // (it reports its errors straight to standard error). True for bytes that are no PNG at
    // all: another decoder judges those.
    static bool soundPNG(std::string_view data);
};

}  // namespace dorediz::agent
