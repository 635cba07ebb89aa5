#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "DoredizCore/Imaging/PixelBuffer.h"
#include "DoredizCore/Imaging/PixelBufferPool.h"

namespace dorediz::core {

// The output pool of a frame stage: a BGRA pool for the latest requested size, replaced
// when the size changes. Buffers of a replaced pool stay valid until they are released.
// Thread-safe.
class OutputBufferPool {
  public:
    explicit OutputBufferPool(int minimumBufferCount = 3) : minimumCount_(minimumBufferCount) {}

    // Throws CaptureError::pixelBufferPoolFailed when a pool for a new size cannot be made
    // (the previous pool and size stay), pixelBufferAllocationFailed when no buffer can be had.
    PixelBufferRef makeBuffer(int width, int height) {
        std::lock_guard lock(lock_);
        if (!pool_ || poolDims_ != std::pair{width, height}) {
            auto pool =
                std::make_shared<PixelBufferPool>(width, height, pixelFormatBGRA, minimumCount_);
            pool_ = std::move(pool);
            poolDims_ = {width, height};
        }
        return pool_->makeBuffer();
    }

    // None before the first buffer.
    std::shared_ptr<PixelBufferPool> current() const {
        std::lock_guard lock(lock_);
        return pool_;
    }

  private:
    const int minimumCount_;
    mutable std::mutex lock_;  // guards pool_ and poolDims_
    std::shared_ptr<PixelBufferPool> pool_;
    std::pair<int, int> poolDims_{0, 0};
};

}  // namespace dorediz::core
