/*
 * Scales and crops a frame so that it fills the target size. resize() takes the placement from
 * AspectFill, gets a buffer from the pool, and copies rows when no scaling is needed or else hands
 * the work to the resampler; a frame of the right size skips all of this.
 */
#include "DoredizCore/Pipeline/FrameResizeStage.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "DoredizCore/Imaging/CaptureError.h"

namespace dorediz::core {

AspectFill AspectFill::placement(int sourceWidth, int sourceHeight, int targetWidth,
                                 int targetHeight) {
    if (sourceWidth < 1 || sourceHeight < 1 || targetWidth < 1 || targetHeight < 1) {
        return {};
    }
    double sw = sourceWidth;
    double sh = sourceHeight;
    // The larger ratio covers both axes: 1920 × 1080 into 1080 × 1080 gives max(0.5625, 1) = 1 and
    // originX (1080 − 1920) / 2 = −420.
    double scale = std::max(targetWidth / sw, targetHeight / sh);
    // std::round rounds halves away from zero.
    return {scale, std::round((targetWidth - scale * sw) * 0.5),
            std::round((targetHeight - scale * sh) * 0.5)};
}

FrameResizeStage::FrameResizeStage(platform::WorkerPool& workers) : resampler_(workers) {}

PixelBufferRef FrameResizeStage::resize(const PixelBufferRef& source, int width, int height) {
    if (width < 1 || height < 1) {
        throw CaptureError::invalidDimensions(width, height);
    }
    if (!source) {
        throw CaptureError::invalidDimensions(0, 0);
    }
    const int sw = source->width();
    const int sh = source->height();
    if (sw == width && sh == height) {
        return source;
    }
    AspectFill fill = AspectFill::placement(sw, sh, width, height);
    PixelBufferRef output = outputs_.makeBuffer(width, height);

    // At scale 1 the source is at least as large as the target on both axes, so −dx and y − dy are
    // not negative and the copy stays inside the source; with originX −420 each row starts at
    // column 420.
    if (fill.scale == 1.0) {
        // Only a crop: copy the rows that show.
        const int dx = static_cast<int>(fill.originX);
        const int dy = static_cast<int>(fill.originY);
        const std::size_t bytes = static_cast<std::size_t>(width) * 4;
        for (int y = 0; y < height; ++y) {
            std::memcpy(output->row(y), source->row(y - dy) + static_cast<std::size_t>(-dx) * 4,
                        bytes);
        }
        return output;
    }
    if (!resampler_.resample(*source, *output, {fill.scale, fill.scale, fill.originX, fill.originY},
                             {0, 0, width, height}, ResampleFilter::automatic)) {
        throw CaptureError::invalidDimensions(width, height);
    }
    return output;
}

std::shared_ptr<PixelBufferPool> FrameResizeStage::currentPool() const {
    return outputs_.current();
}

}  // namespace dorediz::core
