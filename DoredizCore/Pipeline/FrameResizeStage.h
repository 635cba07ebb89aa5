#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "DoredizCore/Imaging/Resampler.h"
#include "DoredizCore/Pipeline/PixelBuffer.h"
#include "DoredizCore/Pipeline/PixelBufferPool.h"
#include "platform/system/WorkerPool.h"

namespace dorediz::core {

// Brings every camera frame to the exact output size: aspect fill, centred, Lanczos-3 when
// shrinking and bilinear when enlarging, into a buffer from a pool kept for the current
// output size. A frame that already has the size is returned as it is.
class FrameResizeStage {
  public:
    explicit FrameResizeStage(platform::WorkerPool& workers = platform::WorkerPool::shared());

    // Throws CaptureError: invalidDimensions for a target below 1 × 1,
    // pixelBufferPoolFailed or pixelBufferAllocationFailed when no output buffer can be had.
    PixelBufferRef resize(const PixelBufferRef& source, int width, int height);

    // The pool of output buffers, none before the first resize that needed one.
    std::shared_ptr<PixelBufferPool> currentPool() const;

  private:
    PixelBufferRef makeOutputBuffer(int width, int height);

    Resampler resampler_;
    mutable std::mutex lock_;  // guards pool_ and poolDims_
    std::shared_ptr<PixelBufferPool> pool_;
    std::pair<int, int> poolDims_{0, 0};
};

}  // namespace dorediz::core
