#pragma once

#include <memory>

#include "DoredizCore/Imaging/PixelBuffer.h"
#include "DoredizCore/Imaging/PixelBufferPool.h"
#include "DoredizCore/Imaging/Resampler.h"
#include "DoredizCore/Pipeline/OutputBufferPool.h"
#include "platform/system/WorkerPool.h"

namespace dorediz::core {

// Where a picture goes so that it covers a target completely, centred, with the overflow
// cut equally at both ends of the overflowing axis: draw it at (originX, originY) with
// size scale × its own size.
struct AspectFill {
    double scale = 1;
    double originX = 0;  // 0 or negative
    double originY = 0;  // 0 or negative

    // Any size below 1 gives scale 1 at the origin.
    static AspectFill placement(int sourceWidth, int sourceHeight, int targetWidth,
                                int targetHeight);

    bool operator==(const AspectFill&) const = default;
};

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
    Resampler resampler_;
    OutputBufferPool outputs_{3};
};

}  // namespace dorediz::core
