#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace dorediz::core {

// A plane of IEEE half-float values (one 16-bit component per pixel), the format the
// segmentation model's input and mask buffers use. Rows are `bytesPerRow()` apart, a
// multiple of 64 bytes, each starting on a 64-byte boundary; the plane starts zeroed.
// Shared by std::shared_ptr between the model and the renderer, which work on it one after
// the other on the frame thread.
class HalfBuffer {
  public:
    static constexpr std::size_t rowAlignment = 64;
    static constexpr int maxDimension = 16384;

    // None for a size outside 1…maxDimension or when memory is short.
    static std::shared_ptr<HalfBuffer> create(int width, int height);

    ~HalfBuffer();
    HalfBuffer(const HalfBuffer&) = delete;
    HalfBuffer& operator=(const HalfBuffer&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    std::size_t byteCount() const { return bytesPerRow_ * static_cast<std::size_t>(height_); }

    std::uint16_t* row(int y) {
        return reinterpret_cast<std::uint16_t*>(data_ + bytesPerRow_ * static_cast<std::size_t>(y));
    }
    const std::uint16_t* row(int y) const {
        return reinterpret_cast<const std::uint16_t*>(data_ +
                                                      bytesPerRow_ * static_cast<std::size_t>(y));
    }
    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }

  private:
    HalfBuffer(int width, int height, std::size_t bytesPerRow, std::uint8_t* data);

    int width_;
    int height_;
    std::size_t bytesPerRow_;
    std::uint8_t* data_;
};

using HalfBufferRef = std::shared_ptr<HalfBuffer>;

}  // namespace dorediz::core
