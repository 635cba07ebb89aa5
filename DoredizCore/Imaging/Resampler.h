#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "DoredizCore/Imaging/PixelBuffer.h"
#include "platform/system/WorkerPool.h"

namespace dorediz::core {

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const PixelRect&) const = default;
};

// Destination = source × scale + origin, per axis, in pixel units (pixel i covers [i, i+1)).
struct ResampleMapping {
    double scaleX = 1;
    double scaleY = 1;
    double originX = 0;
    double originY = 0;

    bool operator==(const ResampleMapping&) const = default;
};

enum class ResampleFilter {
    automatic,  // Lanczos-3 on an axis that shrinks, bilinear on one that enlarges
    lanczos3,   // widened by 1/scale when shrinking
    bilinear,   // plain interpolation between the two nearest pixels
};

enum class ResampleKernel {
    automatic,  // the fastest the processor supports
    scalar,     // portable code, the same results bit for bit
};

// Separable resampling of premultiplied BGRA with edge pixels repeated outside the
// source. Fixed-point: weights of 14 bits, a 16-bit intermediate with 6 fraction bits and
// no clamping between the passes; colour channels end clamped to [0, alpha]. Work is split
// into row bands on the worker pool.
//
// The filter tables and scratch rows for a geometry are built on first use and kept (the
// last few geometries), so repeated frames of one size allocate nothing. One Resampler
// may be used from several threads; calls with the same geometry then run one at a time.
class Resampler {
  public:
    explicit Resampler(platform::WorkerPool& workers = platform::WorkerPool::shared(),
                       ResampleKernel kernel = ResampleKernel::automatic);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Renders `source` through `mapping` into the pixels of `area` of `destination`
    // (clipped to the destination); pixels outside `area` are not touched. A scale outside
    // 1/maxDimension…maxDimension, an origin that is not finite, or a mapping whose filter
    // tables would be absurdly large leaves the destination unchanged and gives false.
    bool resample(const PixelBuffer& source, PixelBuffer& destination,
                  const ResampleMapping& mapping, PixelRect area,
                  ResampleFilter filter = ResampleFilter::automatic);

    // Whether the SIMD kernel is in use.
    bool usesSimd() const;

    struct Plan;

  private:
    std::shared_ptr<Plan> planFor(int sourceWidth, int sourceHeight, const ResampleMapping& mapping,
                                  PixelRect area, ResampleFilter filter);

    platform::WorkerPool& workers_;
    bool simd_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Plan>> plans_;  // most recent first
};

}  // namespace dorediz::core
