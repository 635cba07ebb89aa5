/*
 * Owns one block of four-byte pixels whose rows are padded to an aligned length. Sizes out of
 * range and a failed pixel allocation give a null pointer, not an exception.
 */
#include "DoredizCore/Imaging/PixelBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace dorediz::core {

// Rounds up to the next multiple: with an alignment of 64, say, 17 pixels take 68 bytes and the
// row becomes 128. Zero marks a width out of range.
std::size_t PixelBuffer::alignedBytesPerRow(int width) {
    if (width < 1 || width > maxDimension) {
        return 0;
    }
    std::size_t bytes = static_cast<std::size_t>(width) * 4;
    return (bytes + rowAlignment - 1) / rowAlignment * rowAlignment;
}

std::shared_ptr<PixelBuffer> PixelBuffer::create(int width, int height) {
    std::size_t stride = alignedBytesPerRow(width);
    if (stride == 0 || height < 1 || height > maxDimension) {
        return nullptr;
    }
    // aligned_alloc wants a size that is a multiple of the alignment; the rounded stride
    // guarantees it for any height.
    void* memory = std::aligned_alloc(rowAlignment, stride * static_cast<std::size_t>(height));
    if (!memory) {
        return nullptr;
    }
    std::memset(memory, 0, stride * static_cast<std::size_t>(height));
    return std::shared_ptr<PixelBuffer>(
        new (std::nothrow) PixelBuffer(width, height, stride, static_cast<std::uint8_t*>(memory)));
}

PixelBuffer::PixelBuffer(int width, int height, std::size_t bytesPerRow, std::uint8_t* data)
    : width_(width), height_(height), bytesPerRow_(bytesPerRow), data_(data) {}

PixelBuffer::~PixelBuffer() {
    // Memory from aligned_alloc is released with free, not delete.
    std::free(data_);
}

void PixelBuffer::fill(std::uint32_t argb) {
    auto* words = reinterpret_cast<std::uint32_t*>(data_);
    std::fill(words, words + byteCount() / 4, argb);
}

// The source's size decides how much is copied, so this buffer must be at least as large.
void PixelBuffer::copyPixels(const PixelBuffer& source) {
    if (source.bytesPerRow() == bytesPerRow_) {
        std::memcpy(data_, source.data(), source.byteCount());
        return;
    }
    // Different strides put each row at another offset, so rows are copied singly, without their
    // padding.
    const auto rowBytes = static_cast<std::size_t>(source.width()) * 4;
    for (int y = 0; y < source.height(); ++y) {
        std::memcpy(row(y), source.row(y), rowBytes);
    }
}

}  // namespace dorediz::core
