#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace dorediz::core {

// 32-bit BGRA, byte order B, G, R, A in memory; the only format the frame pipeline carries.
inline constexpr std::uint32_t pixelFormatBGRA = 0x42475241;  // "BGRA"

// One frame of premultiplied BGRA pixels. Rows are `bytesPerRow()` apart, a multiple of
// 64 bytes, and every row starts on a 64-byte boundary, so SIMD kernels may read and
// write whole 64-byte blocks up to the end of the row's padding.
//
// Buffers are shared by std::shared_ptr (`PixelBufferRef`); the pointer is the buffer's
// identity. A buffer from a PixelBufferPool goes back to its pool when the last reference
// is dropped, even when the pool itself is gone by then.
class PixelBuffer {
  public:
    static constexpr std::size_t rowAlignment = 64;
    // Largest width or height a buffer may have.
    static constexpr int maxDimension = 16384;

    // Rounded up to rowAlignment; 0 for a width outside 1…maxDimension.
    static std::size_t alignedBytesPerRow(int width);

    // A buffer of its own (not pooled), pixels cleared to transparent black.
    // Gives none for a size outside 1…maxDimension or when memory is short.
    static std::shared_ptr<PixelBuffer> create(int width, int height);

    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    std::uint32_t pixelFormat() const { return pixelFormatBGRA; }
    std::size_t byteCount() const { return bytesPerRow_ * static_cast<std::size_t>(height_); }

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::uint8_t* row(int y) { return data_ + bytesPerRow_ * static_cast<std::size_t>(y); }
    const std::uint8_t* row(int y) const {
        return data_ + bytesPerRow_ * static_cast<std::size_t>(y);
    }
    // A pixel as one little-endian word: 0xAARRGGBB.
    std::uint32_t* pixelRow(int y) { return reinterpret_cast<std::uint32_t*>(row(y)); }
    const std::uint32_t* pixelRow(int y) const {
        return reinterpret_cast<const std::uint32_t*>(row(y));
    }

    // Sets every pixel (padding included) to one premultiplied 0xAARRGGBB value.
    void fill(std::uint32_t argb);
    // The pixels of `source`, a buffer of the same width and height.
    void copyPixels(const PixelBuffer& source);

  private:
    friend class PixelBufferPool;
    PixelBuffer(int width, int height, std::size_t bytesPerRow, std::uint8_t* data);

    int width_;
    int height_;
    std::size_t bytesPerRow_;
    std::uint8_t* data_;  // owned; freed by the destructor or recycled by the pool's deleter
    const void* pool_ = nullptr;  // the pool it came from, none for a buffer of its own
};

using PixelBufferRef = std::shared_ptr<PixelBuffer>;

// Packs premultiplied 8-bit channels into one pixel word.
constexpr std::uint32_t packBGRA(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                 std::uint8_t a = 255) {
    return (std::uint32_t{a} << 24) | (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) |
           std::uint32_t{b};
}

}  // namespace dorediz::core
