#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "DoredizCore/Background/HalfBuffer.h"

namespace dorediz::tools {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // rows of R, G, B bytes
};

// Where a picture lies inside the model's 512 × 288 planes.
struct PlaneRect {
    int x = 0, y = 0, w = 0, h = 0;
};

// Reads a PNG as 8-bit RGB (any colour type). None with `error` set for a file that cannot be
// read or is larger than 16384 × 16384.
std::optional<RgbImage> readPng(const std::filesystem::path& path, std::string* error);
bool writeGrayPng(const std::filesystem::path& path, int width, int height,
                  const std::vector<std::uint8_t>& gray, std::string* error);

// The picture at another size: each pixel the mean of the picture area it covers when
// shrinking (so a 1:1 copy is exact), linear between pixel centres when enlarging.
RgbImage resized(const RgbImage& picture, int width, int height);

// The picture as a 512 × 288 camera frame, scaled to fit with its aspect kept and black
// around it (as the renderer letterboxes camera frames); `rect` receives where it lies.
RgbImage letterboxed(const RgbImage& picture, PlaneRect* rect = nullptr);

// Puts letterboxed(picture) into the red, green and blue planes of a segmentation input
// buffer. The hint plane is left as it is.
PlaneRect letterboxInto(const RgbImage& picture, core::HalfBuffer& input);

// The mask over `rect`, scaled back to `width` × `height`, as 0…255.
std::vector<std::uint8_t> maskForPicture(const core::HalfBuffer& mask, PlaneRect rect, int width,
                                         int height);

}  // namespace dorediz::tools
