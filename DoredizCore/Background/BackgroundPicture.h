#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "DoredizCore/Imaging/PixelBuffer.h"
#include "DoredizCore/Imaging/Resampler.h"

namespace dorediz::core {

// Background pictures: PNG, JPEG or WebP files decoded into premultiplied BGRA, and fitted
// to a frame size with the aspect-fill rule.
struct BackgroundPicture {
    // Larger pictures are refused from their header, before any pixel memory is allocated.
    static constexpr int maxDimension = 8192;
    // Larger files are not read at all.
    static constexpr std::uintmax_t maxFileBytes = 256u << 20;

    // The first image of the file, or none with a message in `error`.
    static PixelBufferRef decode(const std::filesystem::path& path, std::string* error = nullptr);
    static PixelBufferRef decode(std::span<const std::uint8_t> bytes, std::string* error = nullptr);

    // The picture scaled to cover width × height, centred, the overflow cut equally at both
    // ends, into `output` (which must have that size). A picture without a size is drawn
    // unscaled at the origin. False when the resampler refuses the mapping.
    static bool fit(const PixelBuffer& picture, PixelBuffer& output, Resampler& resampler);
};

}  // namespace dorediz::core
