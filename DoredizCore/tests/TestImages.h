/*
 * Supplies pictures to the imaging tests: a real photo read from disk and noise made in memory.
 * The photo depends on an installed file, whose path an environment variable can replace, while
 * the noise is the same for a given size, opacity and seed.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "DoredizCore/Imaging/PixelBuffer.h"
#include "DoredizCore/Imaging/PngFile.h"

namespace dorediz::core::testimages {

// The person photo shipped by python3-skimage (installed by scripts/install-deps).
inline std::filesystem::path astronautPath() {
    if (const char* path = std::getenv("DOREDIZ_ASTRONAUT_PNG")) {
        return path;
    }
    return "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
}

inline PixelBufferRef loadAstronaut() {
    std::string error;
    PixelBufferRef photo = readPng(astronautPath(), &error);
    // EXPECT and not ASSERT, since ASSERT returns without a value; a null photo goes back and
    // callers have to check it.
    EXPECT_TRUE(photo) << "astronaut.png is missing (install python3-skimage): " << error;
    return photo;
}

// Random premultiplied pixels; opaque ones when `opaque`.
inline PixelBufferRef noise(int width, int height, bool opaque, unsigned seed) {
    PixelBufferRef buffer = PixelBuffer::create(width, height);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = buffer->row(y);
        for (int x = 0; x < width; ++x, p += 4) {
            std::uint8_t a = opaque ? 255 : static_cast<std::uint8_t>(random() % 256);
            for (int c = 0; c < 3; ++c) {
                // Alpha bounds the colours: alpha 100 allows 0 to 100 and alpha 0 leaves just 0.
                // The sum a + 1 is an int, so 255 gives 256 and does not wrap to a division by
                // zero.
                p[c] = static_cast<std::uint8_t>(random() % (a + 1));
            }
            p[3] = a;
        }
    }
    return buffer;
}

}  // namespace dorediz::core::testimages
