/*
 * Allocates and frees the zeroed, row-aligned memory behind a half-float plane, reporting a bad
 * size or failed allocation as a null pointer.
 */
#include "DoredizCore/Background/HalfBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace dorediz::core {

std::shared_ptr<HalfBuffer> HalfBuffer::create(int width, int height) {
    if (width < 1 || height < 1 || width > maxDimension || height > maxDimension) {
        return nullptr;
    }
    // Rounds two bytes per pixel up to the alignment: width 100 gives 200 bytes, padded to 256.
    // That also makes the total a multiple of the alignment, as aligned_alloc requires.
    const std::size_t bytesPerRow =
        (static_cast<std::size_t>(width) * 2 + rowAlignment - 1) / rowAlignment * rowAlignment;
    const std::size_t bytes = bytesPerRow * static_cast<std::size_t>(height);
    void* data = std::aligned_alloc(rowAlignment, bytes);
    if (!data) {
        return nullptr;
    }
    std::memset(data, 0, bytes);
    HalfBuffer* buffer =
        new (std::nothrow) HalfBuffer(width, height, bytesPerRow, static_cast<std::uint8_t*>(data));
    if (!buffer) {
        std::free(data);
        return nullptr;
    }
    return std::shared_ptr<HalfBuffer>(buffer);
}

HalfBuffer::HalfBuffer(int width, int height, std::size_t bytesPerRow, std::uint8_t* data)
    : width_(width), height_(height), bytesPerRow_(bytesPerRow), data_(data) {}

HalfBuffer::~HalfBuffer() {
    std::free(data_);
}

}  // namespace dorediz::core
