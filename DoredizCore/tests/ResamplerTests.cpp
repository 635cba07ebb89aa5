/*
 * Measures the Resampler against a slow double-precision model and against its own scalar kernel.
 * An output pixel x maps to the source position (x + 0.5 - origin) / scale, and the model weighs
 * the source pixels around that point, first across and then down. Below scale 1 the filter is a
 * widened Lanczos, otherwise bilinear. The Resampler may differ from the model by one level per
 * channel, but its two kernels may not differ from each other at all. FrameResizeStage is held to
 * the same model, with the placement that AspectFill gives.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "DoredizCore/Imaging/Resampler.h"
#include "DoredizCore/Pipeline/FrameResizeStage.h"
#include "TestImages.h"

using namespace dorediz::core;
using dorediz::platform::WorkerPool;

namespace {

// Slow and exact: double precision throughout, weights normalised per output pixel, edge
// pixels repeated, colour clamped to alpha at the end.
PixelBufferRef referenceResample(const PixelBuffer& src, int width, int height, double scale,
                                 double originX, double originY) {
    // Bilinear reads too few pixels to shrink without aliasing, so shrinking takes Lanczos; a
    // scale of exactly 1 goes to bilinear.
    const bool lanczos = scale < 1.0;
    const double f = lanczos ? scale : 1.0;
    // Shrinking widens the filter in source pixels: at scale 0.5 it reaches 3 / 0.5 = 6 to each
    // side, while bilinear reaches 1.
    const double support = (lanczos ? 3.0 : 1.0) / f;
    auto kernel = [&](double d) {
        d = std::fabs(d * f);
        if (lanczos) {
            // The formula below is 0 / 0 at the centre, where its limit is 1.
            if (d < 1e-12)
                return 1.0;
            if (d >= 3)
                return 0.0;
            double a = std::numbers::pi * d;
            // This is sinc(d) * sinc(d / 3) multiplied out. It is negative between 1 and 2, so
            // results can overshoot and need the clamping at the end.
            return 3 * std::sin(a) * std::sin(a / 3) / (a * a);
        }
        return std::max(0.0, 1.0 - d);
    };
    struct Tap {
        int index;
        double weight;
    };
    auto taps = [&](double u, int size) {
        std::vector<Tap> list;
        double sum = 0;
        for (int i = static_cast<int>(std::floor(u - support)) - 1;
             i <= static_cast<int>(std::ceil(u + support)) + 1; ++i) {
            double w = kernel(i + 0.5 - u);
            // The weight comes from the unclamped position and the index is clamped, so an edge
            // pixel gathers the weights of the missing pixels beyond it.
            list.push_back({std::clamp(i, 0, size - 1), w});
            sum += w;
        }
        // The sampled weights need not add up to exactly 1; dividing by their sum keeps a flat
        // area flat.
        for (Tap& t : list)
            t.weight /= sum;
        return list;
    };
    PixelBufferRef out = PixelBuffer::create(width, height);
    // Separable: every source row filtered horizontally in double precision first.
    std::vector<double> across(static_cast<std::size_t>(src.height()) * width * 4, 0.0);
    for (int x = 0; x < width; ++x) {
        // With scale 0.5 and origin 0, x = 0 gives 0.5 / 0.5 = 1.0, the border between source
        // pixels 0 and 1.
        for (const Tap& c : taps((x + 0.5 - originX) / scale, src.width())) {
            for (int y = 0; y < src.height(); ++y) {
                for (int ch = 0; ch < 4; ++ch) {
                    across[(static_cast<std::size_t>(y) * width + x) * 4 + ch] +=
                        c.weight * src.row(y)[c.index * 4 + ch];
                }
            }
        }
    }
    for (int y = 0; y < height; ++y) {
        std::vector<Tap> rows = taps((y + 0.5 - originY) / scale, src.height());
        for (int x = 0; x < width; ++x) {
            double acc[4] = {0, 0, 0, 0};
            for (const Tap& r : rows) {
                for (int ch = 0; ch < 4; ++ch) {
                    acc[ch] +=
                        r.weight * across[(static_cast<std::size_t>(r.index) * width + x) * 4 + ch];
                }
            }
            std::uint8_t px[4];
            for (int ch = 0; ch < 4; ++ch) {
                px[ch] = static_cast<std::uint8_t>(std::clamp(std::lround(acc[ch]), 0L, 255L));
            }
            std::uint8_t* o = out->row(y) + x * 4;
            // Colour and alpha can overshoot by different amounts, so a colour may end above
            // alpha, which premultiplied pixels must not have.
            for (int ch = 0; ch < 3; ++ch)
                o[ch] = std::min(px[ch], px[3]);
            o[3] = px[3];
        }
    }
    return out;
}

// Takes `b` to be at least as large as `a`. The bytes are promoted to int before subtracting, so
// the difference cannot wrap, and row padding is not compared.
int maxDifference(const PixelBuffer& a, const PixelBuffer& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width() * 4; ++x) {
            worst = std::max(worst, std::abs(a.row(y)[x] - b.row(y)[x]));
        }
    }
    return worst;
}

struct ResizeCase {
    const char* name;
    int width;
    int height;
};

}  // namespace

// The parameter is the kernel, so each TEST_P runs once per value listed in
// INSTANTIATE_TEST_SUITE_P.
class ResamplerAgainstReference : public ::testing::TestWithParam<ResampleKernel> {};

TEST_P(ResamplerAgainstReference, AspectFillOfThePhotoIsWithinOneLevel) {
    PixelBufferRef photo = testimages::loadAstronaut();
    ASSERT_TRUE(photo);
    WorkerPool workers(4);
    Resampler resampler(workers, GetParam());
    const ResizeCase cases[] = {
        {"shrink, crop rows", 320, 180},   {"shrink, crop columns", 200, 300},
        {"slight shrink", 500, 500},       {"heavy shrink", 96, 54},
        {"enlarge (bilinear)", 1280, 720}, {"odd sizes", 333, 127},
    };
    for (const ResizeCase& c : cases) {
        AspectFill fill = AspectFill::placement(photo->width(), photo->height(), c.width, c.height);
        PixelBufferRef ours = PixelBuffer::create(c.width, c.height);
        // The mapping is scale x, scale y, origin x, origin y; the area is x, y, width, height in
        // the output.
        ASSERT_TRUE(resampler.resample(*photo, *ours,
                                       {fill.scale, fill.scale, fill.originX, fill.originY},
                                       {0, 0, c.width, c.height}));
        PixelBufferRef exact =
            referenceResample(*photo, c.width, c.height, fill.scale, fill.originX, fill.originY);
        EXPECT_LE(maxDifference(*ours, *exact), 1) << c.name;
    }
}

TEST_P(ResamplerAgainstReference, TranslucentNoiseStaysPremultipliedAndWithinOneLevel) {
    WorkerPool workers(3);
    Resampler resampler(workers, GetParam());
    PixelBufferRef src = testimages::noise(157, 91, false, 7);
    // Two Lanczos shrinks and one bilinear enlargement. Sizes are cut to whole pixels, for example
    // 157 * 0.37 = 58.09 gives 58, but the mapping keeps the exact scale.
    for (double scale : {0.37, 0.8, 1.6}) {
        int w = static_cast<int>(157 * scale);
        int h = static_cast<int>(91 * scale);
        PixelBufferRef ours = PixelBuffer::create(w, h);
        ASSERT_TRUE(resampler.resample(*src, *ours, {scale, scale, 0, 0}, {0, 0, w, h}));
        EXPECT_LE(maxDifference(*ours, *referenceResample(*src, w, h, scale, 0, 0)), 1) << scale;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = ours->row(y) + x * 4;
                // Rounding colour and alpha separately could break this even within one level of
                // the model, so it is checked on its own.
                ASSERT_TRUE(p[0] <= p[3] && p[1] <= p[3] && p[2] <= p[3]);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ResamplerAgainstReference,
                         ::testing::Values(ResampleKernel::automatic, ResampleKernel::scalar),
                         [](const ::testing::TestParamInfo<ResampleKernel>& info) {
                             // The returned text becomes the suffix of the test name, so it has to
                             // be different for each parameter.
                             return info.param == ResampleKernel::scalar ? "scalar" : "simd";
                         });

TEST(Resampler, SimdAndScalarAgreeBitForBit) {
    PixelBufferRef src = testimages::noise(640, 360, true, 3);
    WorkerPool workers(2);
    Resampler fast(workers);
    Resampler portable(workers, ResampleKernel::scalar);
    for (double scale : {0.25, 0.5, 2.0 / 3.0, 1.5}) {
        int w = static_cast<int>(640 * scale);
        int h = static_cast<int>(360 * scale);
        PixelBufferRef a = PixelBuffer::create(w, h);
        PixelBufferRef b = PixelBuffer::create(w, h);
        // Fractional origins move the sample points off the regular positions, so a wider range of
        // weights is compared.
        fast.resample(*src, *a, {scale, scale, 0.25, -0.5}, {0, 0, w, h});
        portable.resample(*src, *b, {scale, scale, 0.25, -0.5}, {0, 0, w, h});
        EXPECT_EQ(maxDifference(*a, *b), 0) << scale;
    }
}

TEST(Resampler, WritesOnlyInsideTheArea) {
    PixelBufferRef src = testimages::noise(100, 80, true, 1);
    PixelBufferRef dst = PixelBuffer::create(60, 50);
    // The marker's alpha is 4 while the source is opaque, so a written pixel has alpha 255 and
    // cannot be mistaken for it.
    const std::uint32_t marker = packBGRA(1, 2, 3, 4);
    dst->fill(marker);
    Resampler resampler;
    const PixelRect area{7, 5, 21, 33};
    ASSERT_TRUE(resampler.resample(*src, *dst, {0.5, 0.5, 0, 0}, area));
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 60; ++x) {
            bool inside = x >= 7 && x < 28 && y >= 5 && y < 38;
            // Works both ways: pixels outside must be untouched, and each one inside must have
            // been written. The ends 7 + 21 = 28 and 5 + 33 = 38 are exclusive.
            EXPECT_EQ(dst->pixelRow(y)[x] == marker, !inside) << x << "," << y;
        }
    }
    // Areas beyond the destination are clipped; bad mappings are refused.
    EXPECT_TRUE(resampler.resample(*src, *dst, {0.5, 0.5, 0, 0}, {50, 40, 100, 100}));
    EXPECT_FALSE(resampler.resample(*src, *dst, {0, 0.5, 0, 0}, area));
    EXPECT_FALSE(resampler.resample(*src, *dst, {NAN, 0.5, 0, 0}, area));
    // Positive and finite but still refused: by the model's formula the filter would reach 3 /
    // 1e-9 = 3e9 source pixels each way.
    EXPECT_FALSE(resampler.resample(*src, *dst, {1e-9, 0.5, 0, 0}, area));
    EXPECT_FALSE(resampler.resample(*src, *dst, {0.5, 0.5, INFINITY, 0}, area));
    // A mapping that puts the area far beyond the source repeats the edge pixels.
    PixelBufferRef flat = PixelBuffer::create(8, 8);
    flat->fill(packBGRA(9, 8, 7));
    // Source positions come to about 2e15 across and -2e15 down, beyond the range of an int, so
    // they have to be limited before they become pixel indices.
    ASSERT_TRUE(resampler.resample(*flat, *dst, {0.5, 0.5, -1e15, 1e15}, area));
    EXPECT_EQ(dst->pixelRow(10)[10], packBGRA(9, 8, 7));
}

TEST(Resampler, TinySourcesAndUniformPictures) {
    Resampler resampler;
    for (auto [sw, sh] : {std::pair{1, 1}, {2, 3}, {5, 1}}) {
        PixelBufferRef src = PixelBuffer::create(sw, sh);
        src->fill(packBGRA(40, 80, 120));
        for (double scale : {0.3, 1.0, 7.0}) {
            // 1 * 0.3 is cut to 0, and create() refuses a zero size.
            int w = std::max(1, static_cast<int>(sw * scale));
            int h = std::max(1, static_cast<int>(sh * scale));
            PixelBufferRef dst = PixelBuffer::create(w, h);
            ASSERT_TRUE(resampler.resample(*src, *dst, {scale, scale, 0, 0}, {0, 0, w, h}));
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    // Exact equality: with sources this small many taps are repeated edge pixels,
                    // and their weights still have to add up to the whole.
                    ASSERT_EQ(dst->pixelRow(y)[x], packBGRA(40, 80, 120))
                        << sw << "x" << sh << " at " << scale;
                }
            }
        }
    }
}

TEST(FrameResize, CameraSizedPhotoToEveryOutputModeMatchesTheReference) {
    PixelBufferRef photo = testimages::loadAstronaut();
    ASSERT_TRUE(photo);
    FrameResizeStage stage;
    PixelBufferRef camera = stage.resize(photo, 1920, 1080);
    // Copy it out of the stage's pool so later resizes cannot recycle it.
    PixelBufferRef frame = PixelBuffer::create(1920, 1080);
    // Copies the whole buffer, padding included; this lines up because the row stride follows from
    // the width.
    std::copy(camera->data(), camera->data() + camera->byteCount(), frame->data());
    // The three sizes keep the 16:9 shape, so these are plain shrinks by 2/3, 1/2 and 1/3 with
    // nothing cropped.
    for (auto [w, h] : {std::pair{1280, 720}, {960, 540}, {640, 360}}) {
        PixelBufferRef ours = stage.resize(frame, w, h);
        ASSERT_EQ(ours->width(), w);
        ASSERT_EQ(ours->height(), h);
        AspectFill fill = AspectFill::placement(1920, 1080, w, h);
        EXPECT_LE(maxDifference(*ours, *referenceResample(*frame, w, h, fill.scale, fill.originX,
                                                          fill.originY)),
                  1)
            << w << "x" << h;
    }
}
