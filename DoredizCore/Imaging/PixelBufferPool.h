#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "DoredizCore/Imaging/PixelBuffer.h"

namespace dorediz::core {

// A pool of equal BGRA buffers. The minimum count is allocated up front and every buffer
// a consumer drops is kept for reuse, so a steady frame loop allocates no pixel memory.
// The pool grows when consumers hold more than it has; buffers handed out stay valid
// after the pool is destroyed and are freed when their last reference goes.
//
// Errors carry errno values where the platform had status codes.
class PixelBufferPool {
  public:
    // Throws CaptureError::pixelBufferPoolFailed: EINVAL for a size outside
    // 1…PixelBuffer::maxDimension, a format other than BGRA or a negative count; ENOMEM
    // when the minimum buffers cannot be allocated.
    PixelBufferPool(int width, int height, std::uint32_t pixelFormat, int minimumBufferCount);
    ~PixelBufferPool();
    PixelBufferPool(const PixelBufferPool&) = delete;
    PixelBufferPool& operator=(const PixelBufferPool&) = delete;

    int width() const;
    int height() const;
    std::uint32_t pixelFormat() const { return pixelFormatBGRA; }
    int minimumBufferCount() const;

    // A free buffer (its pixels are whatever the last user left). Throws
    // CaptureError::pixelBufferAllocationFailed(ENOMEM) when a new one cannot be allocated.
    PixelBufferRef makeBuffer();

    // Buffers allocated so far, and how many of them are free in the pool now.
    std::size_t allocatedCount() const;
    std::size_t freeCount() const;

    // Whether `buffer` came from this pool.
    bool owns(const PixelBuffer& buffer) const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace dorediz::core
