#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "DoredizCore/Imaging/PixelBuffer.h"
#include "DoredizCore/Imaging/Resampler.h"
#include "DoredizCore/Pipeline/CameraLayout.h"
#include "DoredizCore/Pipeline/CameraLayoutTransition.h"
#include "DoredizCore/Pipeline/CameraStripLayout.h"
#include "DoredizCore/Pipeline/OutputBufferPool.h"
#include "platform/system/WorkerPool.h"

namespace dorediz::core {

// Applies the camera layout to each frame: the full frame passes through untouched; the
// strip (and every step of the transition to it) renders the camera's centred column into
// a rounded rectangle over a dark background, into a buffer from the stage's own pool.
// May be called from several threads.
class CameraStripStage {
  public:
    // sRGB (18, 18, 20), opaque.
    static constexpr std::uint32_t background = packBGRA(18, 18, 20);

    explicit CameraStripStage(platform::WorkerPool& workers = platform::WorkerPool::shared());

    // `now` is host uptime in seconds. Throws CaptureError: invalidDimensions for a frame
    // below 1 × 1 when the strip shows, pixelBufferPoolFailed or
    // pixelBufferAllocationFailed when no output buffer can be had.
    PixelBufferRef apply(const PixelBufferRef& frame, CameraLayout layout, double now);

    // Whether the last transition ended on `layout` at least its duration ago; false
    // before the first frame.
    bool isSettled(CameraLayout layout, double now) const;

    // The frame columns [first, second) the settled strip reads from a frame of that size,
    // with room for the filter: the rest of the frame is never seen.
    static std::pair<int, int> settledColumns(int width, int height);

    // Draws the strip at amount `progress` from `frame` into `output`, which must have the
    // frame's size (else CaptureError::invalidDimensions). Used by apply() and by tools that
    // render a chosen step.
    void render(const PixelBuffer& frame, PixelBuffer& output, double progress);

    // The pool of output buffers, none before the first strip frame.
    std::shared_ptr<PixelBufferPool> currentPool() const { return outputs_.current(); }

  private:
    Resampler resampler_;
    platform::WorkerPool& workers_;
    mutable std::mutex lock_;  // guards transition_
    std::optional<CameraLayoutTransition> transition_;
    OutputBufferPool outputs_{3};
};

}  // namespace dorediz::core
