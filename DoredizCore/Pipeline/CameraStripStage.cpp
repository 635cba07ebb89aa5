/*
 * Draws the camera picture as a full frame or as a rounded strip over a plain background,
 * following a timed transition between the two. Each frame updates the transition under a lock and
 * reads a strip amount from it; at 0 the frame is passed on untouched, otherwise a new buffer is
 * drawn. Drawing first resamples the camera into the destination rectangle, then bands of rows on
 * the worker pool paint the background and soften the edges in place. That order matters, because
 * the edge blending reads the resampled pixels.
 */
#include "DoredizCore/Pipeline/CameraStripStage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "DoredizCore/Imaging/CaptureError.h"

namespace dorediz::core {

namespace {

// Coverage of pixel centres by the rounded rectangle, from its signed distance: exact for
// the straight edges, a smooth one-pixel ramp along the corners.
struct RoundedRect {
    double cx, cy, hx, hy, radius;

    // The radius is held to half the shorter side, beyond which the corner arcs would overlap.
    explicit RoundedRect(const FrameRect& rect, double cornerRadius)
        : cx(rect.x + rect.width / 2),
          cy(rect.y + rect.height / 2),
          hx(rect.width / 2),
          hy(rect.height / 2),
          radius(std::clamp(cornerRadius, 0.0, std::min(rect.width, rect.height) / 2)) {}

    // Offset from the centre of the corner arc along one axis, folded so that all four corners
    // share one formula. Positive values lie beyond that centre, towards the edge.
    double qx(double px) const { return std::fabs(px - cx) - hx + radius; }
    double qy(double py) const { return std::fabs(py - cy) - hy + radius; }

    static double distance(double qx, double qy, double radius) {
        double ox = std::max(qx, 0.0);
        double oy = std::max(qy, 0.0);
        // Negative inside, 0 on the outline, positive outside. The root handles the corner, where
        // both offsets are positive; the min term handles points inside the inner rectangle.
        return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - radius;
    }
};

// 0…256 from a signed distance.
int coverage(double distance) {
    // A pixel centre on the outline gets 128, one half a pixel or more inside gets 256, and one
    // half a pixel or more outside gets 0.
    return static_cast<int>(std::lround(std::clamp(0.5 - distance, 0.0, 1.0) * 256));
}

// Four pixels a store: the compiler would write one at a time.
void fillPixels(std::uint32_t* first, std::uint32_t* last, std::uint32_t value) {
    typedef std::uint32_t Quad __attribute__((vector_size(16)));
    const Quad quad{value, value, value, value};
    for (; first + 4 <= last; first += 4) {
        // memcpy allows a store to an address that is not 16-byte aligned, as rows may start a
        // fill at any column.
        std::memcpy(first, &quad, sizeof quad);
    }
    // The last one to three pixels that do not fill a quad.
    for (; first < last; ++first) {
        *first = value;
    }
}

// Mixes the four bytes separately, so their channel order does not matter. The weight m runs to
// 256 rather than 255, which lets a shift replace the division.
inline std::uint32_t blend(std::uint32_t camera, std::uint32_t back, int m) {
    if (m >= 256) {
        return camera;
    }
    if (m <= 0) {
        return back;
    }
    std::uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        int c = static_cast<int>((camera >> shift) & 0xFF);
        int b = static_cast<int>((back >> shift) & 0xFF);
        // Adding 128 rounds to nearest: 255 over 0 at m = 128 gives (32640 + 128) >> 8 = 128.
        int v = (c * m + b * (256 - m) + 128) >> 8;
        result |= static_cast<std::uint32_t>(v) << shift;
    }
    return result;
}

}  // namespace

CameraStripStage::CameraStripStage(platform::WorkerPool& workers)
    : resampler_(workers), workers_(workers) {}

PixelBufferRef CameraStripStage::apply(const PixelBufferRef& frame, CameraLayout layout,
                                       double now) {
    double p;
    {
        // Held only while the transition is read and changed, so isSettled does not wait for a
        // frame to be drawn.
        std::lock_guard lock(lock_);
        // The first frame starts at rest on its layout, so a stage that begins with the strip
        // shows no opening move.
        if (!transition_) {
            transition_.emplace(layout, now);
        }
        transition_->setLayout(layout, now);
        p = transition_->progress(now);
    }
    // Returns the caller's own buffer without a copy. This comes before the size check, so a null
    // frame is passed back as null here and throws only when a strip has to be drawn.
    if (p <= 0) {
        return frame;
    }
    const int width = frame ? frame->width() : 0;
    const int height = frame ? frame->height() : 0;
    if (width < 1 || height < 1) {
        throw CaptureError::invalidDimensions(width, height);
    }
    PixelBufferRef output = outputs_.makeBuffer(width, height);
    render(*frame, *output, p);
    return output;
}

bool CameraStripStage::isSettled(CameraLayout layout, double now) const {
    std::lock_guard lock(lock_);
    // False until the first frame has been applied, since there is no transition yet.
    return transition_ && transition_->isSettled(layout, now);
}

// The range of source columns, end excluded, that the settled strip reads. For 1920 × 1080 the
// source spans about 655.7 to 1264.3, so the result is {639, 1281}.
std::pair<int, int> CameraStripStage::settledColumns(int width, int height) {
    const FrameRect src = CameraStripLayout::placement(width, height, 1.0).source;
    // Bilinear taps reach a pixel and a half past a sample; the filter's padded taps a few more.
    constexpr int reach = 16;
    const int first = std::clamp(static_cast<int>(std::floor(src.x)) - reach, 0, width);
    const int last =
        std::clamp(static_cast<int>(std::ceil(src.x + src.width)) + reach, first, width);
    return {first, last};
}

void CameraStripStage::render(const PixelBuffer& frame, PixelBuffer& output, double progress) {
    const int width = output.width();
    const int height = output.height();
    if (frame.width() != width || frame.height() != height) {
        throw CaptureError::invalidDimensions(frame.width(), frame.height());
    }
    const CameraStripLayout::Placement placement =
        CameraStripLayout::placement(width, height, progress);
    const FrameRect& dst = placement.destination;
    const FrameRect& src = placement.source;

    // Rounded outwards, so pixels the shape covers only in part are drawn too and then softened by
    // the mask. The lower bounds keep both ranges from turning negative.
    const int x0 = std::clamp(static_cast<int>(std::floor(dst.x)), 0, width);
    const int x1 = std::clamp(static_cast<int>(std::ceil(dst.x + dst.width)), x0, width);
    const int y0 = std::clamp(static_cast<int>(std::floor(dst.y)), 0, height);
    const int y1 = std::clamp(static_cast<int>(std::ceil(dst.y + dst.height)), y0, height);

    // The camera's column, scaled uniformly to the destination's height.
    const double scale = dst.height / src.height;
    // The offsets put the source corner on the destination corner: src.x × scale + (dst.x - src.x
    // × scale) = dst.x.
    resampler_.resample(frame, output, {scale, scale, dst.x - src.x * scale, dst.y - src.y * scale},
                        {x0, y0, x1 - x0, y1 - y0}, ResampleFilter::bilinear);

    const RoundedRect shape(dst, placement.cornerRadius);
    // Two pixels more than the radius, since x0 may lie up to one pixel outside the shape. Past
    // this margin the sideways offset is below -1, so it cannot outweigh the row's offset where
    // the middle columns are masked.
    const int edge = static_cast<int>(std::ceil(shape.radius)) + 2;
    // No more bands than rows, so each band has at least one.
    const std::size_t bands =
        std::min<std::size_t>(workers_.threadCount(), static_cast<std::size_t>(height));
    workers_.parallelFor(bands, [&](std::size_t band) {
        // Each band ends where the next begins, so rows are neither skipped nor shared and the
        // bands can write without a lock. Ten rows in three bands give 0 to 3, 3 to 6 and 6 to 10.
        const int first = static_cast<int>(static_cast<long long>(height) * band / bands);
        const int last = static_cast<int>(static_cast<long long>(height) * (band + 1) / bands);
        for (int y = first; y < last; ++y) {
            std::uint32_t* row = output.pixelRow(y);
            if (y < y0 || y >= y1) {
                fillPixels(row, row + width, background);
                continue;
            }
            // These fills stay outside x0 to x1, where the camera's pixels already are.
            fillPixels(row, row + x0, background);
            fillPixels(row + x1, row + width, background);

            const double qy = shape.qy(y + 0.5);
            auto edgePixel = [&](int x) {
                int m = coverage(RoundedRect::distance(shape.qx(x + 0.5), qy, shape.radius));
                row[x] = blend(row[x], background, m);
            };
            const int leftEnd = std::min(x1, x0 + edge);
            // Starting no earlier than leftEnd keeps a narrow shape from having its columns
            // blended twice, which would darken or lighten them towards the background.
            const int rightStart = std::max(leftEnd, x1 - edge);
            for (int x = x0; x < leftEnd; ++x) {
                edgePixel(x);
            }
            // Away from the sides the distance depends on the row alone.
            // Full coverage leaves the camera's pixels as they are.
            const int m = qy >= -1.0 ? coverage(qy - shape.radius) : 256;
            // Only rows near the top and bottom edges get here; for the rest the middle columns
            // need no work.
            if (m < 256) {
                for (int x = leftEnd; x < rightStart; ++x) {
                    row[x] = blend(row[x], background, m);
                }
            }
            for (int x = rightStart; x < x1; ++x) {
                edgePixel(x);
            }
        }
    });
}

}  // namespace dorediz::core
