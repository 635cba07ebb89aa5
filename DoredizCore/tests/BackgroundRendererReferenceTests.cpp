// The renderer against a plain per-pixel rendering of the same steps: every sample taken where
// the step says, one pixel at a time, with no tables, bands or SIMD. The fast paths reorder
// the arithmetic, so the two agree to one level, not bit for bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "DoredizCore/Background/BackgroundModel.h"
#include "DoredizCore/Background/BackgroundRenderer.h"
#include "DoredizCore/Imaging/Resampler.h"
#include "DoredizCore/tests/TestImages.h"
#include "platform/ml/Half.h"

namespace dorediz::core {
namespace {

using Geometry = BackgroundRenderer::Geometry;
using Pixel = std::array<float, 4>;  // blue, green, red, alpha

Pixel operator+(Pixel a, Pixel b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]};
}
Pixel operator-(Pixel a, Pixel b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2], a[3] - b[3]};
}
Pixel operator*(Pixel a, float f) {
    return {a[0] * f, a[1] * f, a[2] * f, a[3] * f};
}
// A t of 0 gives back a exactly, while a t of 1 goes through a + (b - a) and may differ from b in
// the last bit. Nothing clamps t, so callers keep it within 0 and 1.
Pixel mix(Pixel a, Pixel b, float t) {
    return a + (b - a) * t;
}
// The channels are stored blue first, so 0.114 belongs to index 0. The three weights add up to 1,
// which leaves a grey pixel at its own value.
float luma(Pixel c) {
    return 0.114f * c[0] + 0.587f * c[1] + 0.299f * c[2];
}
float saturate(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}
// Takes the colour 35% of the way to its own grey, then 25% of the way to white. Pure blue has a
// grey of 0.114: its blue goes 1 to 0.690 to 0.767, and its green goes 0 to 0.040 to 0.280. The
// order matters, because whitening first would change the grey that is mixed in. Alpha is dragged
// along too, but the composite writes 255 there whatever it holds.
Pixel frost(Pixel c) {
    const float grey = luma(c);
    const Pixel greyed = mix(c, {grey, grey, grey, grey}, 0.35f);
    return mix(greyed, {1, 1, 1, 1}, 0.25f);
}

struct Image {
    int width = 0, height = 0;
    std::vector<Pixel> pixels;

    // Pixels start at zero. The cast comes before the multiplication so that the product is taken
    // in size_t rather than int.
    Image(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h) {}
    // Unchecked access for writing; the coordinates must lie inside the image.
    Pixel& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
    // Reading outside the image gives the nearest edge pixel. The blurs and the linear sample lean
    // on this instead of handling borders themselves.
    Pixel pixel(int x, int y) const {
        return pixels[static_cast<std::size_t>(std::clamp(y, 0, height - 1)) * width +
                      std::clamp(x, 0, width - 1)];
    }
    // Linear sample, pixel centres at index + 0.5, edges clamped.
    Pixel sample(float u, float v) const {
        // At u = 3.5 this gives pixel 3 alone, and at u = 3.0 the even mix of pixels 2 and 3.
        const float x = u - 0.5f, y = v - 0.5f;
        // Floor, not a plain cast: u = 0.2 gives x = -0.3, which must become index -1 with a
        // weight of 0.7. A cast would give index 0 with a weight of -0.3 and extrapolate past the
        // edge.
        const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
        const float tx = x - x0, ty = y - y0;
        return mix(mix(pixel(x0, y0), pixel(x0 + 1, y0), tx),
                   mix(pixel(x0, y0 + 1), pixel(x0 + 1, y0 + 1), tx), ty);
    }
    // Mean of n × n linear samples spread evenly over a box of sx by sy centred on (cx, cy). With
    // a box 2 wide around 1.0 and n = 2, the samples fall at 0.5 and 1.5, the exact centres of
    // pixels 0 and 1. n must be at least 1, as the sum is divided by n².
    Pixel areaMean(float cx, float cy, float sx, float sy, int n) const {
        Pixel sum{};
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                sum = sum +
                      sample(cx + ((i + 0.5f) / n - 0.5f) * sx, cy + ((j + 0.5f) / n - 0.5f) * sy);
            }
        }
        return sum * (1.0f / static_cast<float>(n * n));
    }
};

Image fromFrame(const PixelBuffer& frame) {
    Image image(frame.width(), frame.height());
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            const std::uint8_t* p = frame.row(y) + 4 * x;
            // Alpha is carried over as the frame has it; the composite replaces it with 1 once the
            // frame is shrunk.
            image.at(x, y) = {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
        }
    }
    return image;
}

// Two one-dimensional passes, across and then down, which together equal the full two-dimensional
// kernel. Sigma must be above zero because the weights divide by its square.
Image gaussian(const Image& source, float sigma) {
    // The kernel is cut off at three sigma, rounded up: sigma 0.75 reaches 3 pixels to each side
    // and sigma 2 reaches 6.
    const int reach = std::max(1, static_cast<int>(std::ceil(3.0f * sigma)));
    std::vector<float> weights(static_cast<std::size_t>(reach) + 1);
    float total = 0;
    for (int i = 0; i <= reach; ++i) {
        weights[i] = std::exp(-0.5f * static_cast<float>(i * i) / (sigma * sigma));
        // One half of the symmetric kernel is stored, so each weight but the centre counts twice.
        // Dividing by this total keeps a flat image flat.
        total += i == 0 ? weights[i] : 2 * weights[i];
    }
    Image across(source.width, source.height), out(source.width, source.height);
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            Pixel sum{};
            for (int i = -reach; i <= reach; ++i) {
                sum = sum + source.pixel(x + i, y) * (weights[std::abs(i)] / total);
            }
            across.at(x, y) = sum;
        }
    }
    // The second pass reads the first one's result and writes to a separate image. Written in
    // place, later rows would pick up values already blurred downwards.
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            Pixel sum{};
            for (int i = -reach; i <= reach; ++i) {
                sum = sum + across.pixel(x, y + i) * (weights[std::abs(i)] / total);
            }
            out.at(x, y) = sum;
        }
    }
    return out;
}

// Weighted mean of n taps on a spiral inside the disc. The tap count is asked of the renderer,
// since a different count would put the samples elsewhere and the two pictures would no longer
// agree to one level.
Image lensDisc(const Image& source, float radius) {
    const int n = BackgroundRenderer::lensTaps(radius);
    Image out(source.width, source.height);
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            Pixel sum{};
            float total = 0;
            for (int i = 0; i < n; ++i) {
                // The square root gives each tap an equal share of the disc's area: the first half
                // of the taps stays within 0.707 of the radius, which is half the area. The half
                // step keeps the first tap off the centre and the last one inside the rim.
                const float r = radius * std::sqrt((i + 0.5f) / static_cast<float>(n));
                const float a = static_cast<float>(i) * 2.39996323f;
                const Pixel s =
                    source.sample(x + 0.5f + r * std::cos(a), y + 0.5f + r * std::sin(a));
                // The room image holds colours already multiplied by alpha, so brightness is
                // judged after dividing that out. A stored luma of 0.4 under an alpha of 0.5
                // counts as 0.8. The floor of 0.001 avoids dividing by zero where the mask leaves
                // nothing.
                const float l = saturate(luma(s) / std::max(s[3], 0.001f));
                // Bright samples weigh more: black counts 1, mid grey about 1.09, 0.8 about 2.57
                // and white 7. As no weight is below 1, the total cannot be zero.
                const float w = 1.0f + 6.0f * std::pow(l, 6.0f);
                sum = sum + s * w;
                total += w;
            }
            out.at(x, y) = sum * (1.0f / total);
        }
    }
    return out;
}

// A radius up to 1.25 times the work radius is drawn at full size. A larger one is drawn on a
// reduced copy, where the disc shrinks to about the work radius, and the result is enlarged with
// linear samples.
Image lens(const Image& source, float radius) {
    const float reduce = radius / BackgroundRenderer::lensWorkRadius;
    if (reduce <= 1.25f) {
        return lensDisc(source, radius);
    }
    const int ww = std::max(1, static_cast<int>(std::lround(source.width / reduce)));
    const int wh = std::max(1, static_cast<int>(std::lround(source.height / reduce)));
    // The ratios are taken again from the rounded size, so the reduced grid spans the source
    // exactly. A width of 100 reduced by 3 becomes 33 pixels, each 3.03 source pixels wide.
    const float sx = static_cast<float>(source.width) / ww;
    const float sy = static_cast<float>(source.height) / wh;
    // One tap for each source pixel the box spans, rounded up, but no more than four along an
    // axis.
    const int taps = std::clamp(static_cast<int>(std::ceil(std::max(sx, sy))), 1, 4);
    Image reduced(ww, wh);
    for (int y = 0; y < wh; ++y) {
        for (int x = 0; x < ww; ++x) {
            reduced.at(x, y) = source.areaMean((x + 0.5f) * sx, (y + 0.5f) * sy, sx, sy, taps);
        }
    }
    // The radius is converted to reduced pixels with the horizontal ratio, and that one disc
    // serves both axes.
    const Image disc = lensDisc(reduced, radius / sx);
    Image out(source.width, source.height);
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            out.at(x, y) = disc.sample((x + 0.5f) / sx, (y + 0.5f) / sy);
        }
    }
    return out;
}

struct Mask {
    // Row by row, holding the values as they read back from half floats, so that both sides start
    // from the same numbers.
    std::vector<float> values;  // 512 × 288
    // The same linear sample as for images, on a single channel. Positions are in mask pixels, and
    // those outside the mask read its edge.
    float at(float u, float v) const {
        const float x = u - 0.5f, y = v - 0.5f;
        const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
        const float tx = x - x0, ty = y - y0;
        const auto m = [&](int i, int j) {
            return values[static_cast<std::size_t>(std::clamp(j, 0, 287)) * 512 +
                          std::clamp(i, 0, 511)];
        };
        const float top = m(x0, y0) + (m(x0 + 1, y0) - m(x0, y0)) * tx;
        const float bottom = m(x0, y0 + 1) + (m(x0 + 1, y0 + 1) - m(x0, y0 + 1)) * tx;
        return top + (bottom - top) * ty;
    }
};

// The output the renderer should draw, one pixel at a time.
std::vector<std::uint8_t> referenceComposite(const PixelBuffer& frameBuffer, const Mask* mask,
                                             const PixelBuffer* picture, const Geometry& g) {
    const Image frame = fromFrame(frameBuffer);
    const int smallW = static_cast<int>(g.small[0]), smallH = static_cast<int>(g.small[1]);
    // Frame pixels covered by one small pixel along each axis.
    const float scaleX = g.frame[0] / g.small[0], scaleY = g.frame[1] / g.small[1];
    // Maps a frame position into the letterboxed part of the mask. For a 640 × 480 frame, whose
    // box is 64, 0, 384, 288, x = 320 lands at 64 + 320 × 384 / 640 = 256, the middle of the mask.
    const auto toModel = [&](float qx, float qy) {
        return std::array<float, 2>{g.box[0] + qx * g.box[2] / g.frame[0],
                                    g.box[1] + qy * g.box[3] / g.frame[1]};
    };
    Image plain(smallW, smallH), room(smallW, smallH);
    for (int y = 0; y < smallH; ++y) {
        for (int x = 0; x < smallW; ++x) {
            const float cx = (x + 0.5f) * scaleX, cy = (y + 0.5f) * scaleY;
            Pixel f = frame.areaMean(cx, cy, scaleX, scaleY, g.smallTaps);
            // The plain image is opaque whatever alpha the frame carries.
            f[3] = 1;
            plain.at(x, y) = f;
            if (g.mode == 1) {
                const auto m = toModel(cx, cy);
                const float keep = 1.0f - mask->at(m[0], m[1]);
                // The colours are weighted by how much of the pixel is room, and that weight is
                // kept in alpha. Blurring both together allows the weight to be divided out later,
                // so the person's colours do not spread into the room.
                room.at(x, y) = {f[0] * keep, f[1] * keep, f[2] * keep, keep};
            }
        }
    }
    const auto blurOf = [&](const Image& source) {
        // The lens gets a slight Gaussian first, at least 0.5 wide: a radius of 13.2 gives 1.89,
        // while 1.65 would give 0.24 and is raised to 0.5. The other two styles use sigma alone.
        return g.style == 1 ? lens(gaussian(source, std::max(g.radius / 7.0f, 0.5f)), g.radius)
                            : gaussian(source, g.sigma);
    };
    const Image plainBlur = blurOf(plain);
    const Image roomBlur = g.mode == 1 ? blurOf(room) : room;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(frame.width) * frame.height * 4);
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const float px = x + 0.5f, py = y + 0.5f;
            const float sx = px * g.small[0] / g.frame[0], sy = py * g.small[1] / g.frame[1];
            const Pixel p = plainBlur.sample(sx, sy);
            Pixel result;
            if (g.mode == 0) {
                result = g.style == 2 ? frost(p) : p;
            } else {
                const auto m0 = toModel(px, py);
                // Four linear samples, each half a mask pixel off along both axes. On a mask
                // pixel's centre this weighs that pixel and its two neighbours 1/4, 1/2, 1/4 along
                // each axis.
                const float tent =
                    0.25f *
                    (mask->at(m0[0] - 0.5f, m0[1] - 0.5f) + mask->at(m0[0] + 0.5f, m0[1] - 0.5f) +
                     mask->at(m0[0] - 0.5f, m0[1] + 0.5f) + mask->at(m0[0] + 0.5f, m0[1] + 0.5f));
                // A tent of 0.45 or less is all background and 0.95 or more is all frame. Halfway,
                // 0.7 gives t = 0.5 and an even mix; 0.575 gives t = 0.25, which the curve below
                // turns into 0.156.
                const float t = saturate((tent - 0.45f) / 0.5f);
                const float m = t * t * (3 - 2 * t);
                Pixel behind;
                if (g.mode == 2) {
                    const std::uint8_t* q = picture->row(y) + 4 * x;
                    behind = {q[0] / 255.0f, q[1] / 255.0f, q[2] / 255.0f, 1};
                } else {
                    const Pixel r = roomBlur.sample(sx, sy);
                    // Divides the blurred weight back out, leaving the mean colour of the room
                    // alone.
                    const Pixel alone = r * (1.0f / std::max(r[3], 0.001f));
                    // Deep inside the person hardly any room weight is left and the division is
                    // unreliable, so the plain blur takes over. From a weight of 0.25 upwards the
                    // room colour is used alone; at 0.1 it makes up 40%.
                    behind = mix(p, alone, saturate(4 * r[3]));
                    if (g.style == 2) {
                        behind = frost(behind);
                    }
                }
                result = mix(behind, frame.pixel(x, y), m);
            }
            std::uint8_t* o = out.data() + (static_cast<std::size_t>(y) * frame.width + x) * 4;
            for (int c = 0; c < 3; ++c) {
                // Clamped before scaling so that the cast stays in range; adding 0.5 rounds to the
                // nearest level.
                o[c] = static_cast<std::uint8_t>(saturate(result[c]) * 255.0f + 0.5f);
            }
            o[3] = 255;
        }
    }
    return out;
}

// A soft person-shaped mask: an ellipse with a blurred rim and some speckle.
HalfBufferRef personMask(Mask& values) {
    HalfBufferRef mask = HalfBuffer::create(512, 288);
    values.values.resize(512 * 288);
    // A fixed seed gives the same speckle on each run.
    std::mt19937 random(5);
    for (int y = 0; y < 288; ++y) {
        for (int x = 0; x < 512; ++x) {
            const float dx = (x - 256.0f) / 110, dy = (y - 200.0f) / 150;
            const float d = std::sqrt(dx * dx + dy * dy);
            // Before the speckle, the mask is 1 up to d = 0.87 and falls to 0 at d = 1.2. The
            // speckle shifts it by up to a tenth either way.
            const float v =
                std::clamp((1.2f - d) * 3 + (random() % 100) / 500.0f - 0.1f, 0.0f, 1.0f);
            mask->row(y)[x] = ml::floatToHalf(v);
            values.values[static_cast<std::size_t>(y) * 512 + x] = ml::halfToFloat(mask->row(y)[x]);
        }
    }
    return mask;
}

// Each axis has its own scale, so the photo is stretched to the requested shape. If it cannot be
// loaded, the frame is returned as create made it.
PixelBufferRef photoAt(int width, int height) {
    PixelBufferRef photo = testimages::loadAstronaut();
    PixelBufferRef frame = PixelBuffer::create(width, height);
    if (photo) {
        Resampler resampler;
        resampler.resample(*photo, *frame,
                           ResampleMapping{static_cast<double>(width) / photo->width(),
                                           static_cast<double>(height) / photo->height(), 0, 0},
                           PixelRect{0, 0, width, height});
    }
    return frame;
}

struct Difference {
    int most = 0;
    double mean = 0;
};

// The expected bytes are packed without gaps, while the output is read through its own row
// pointers. Alpha counts in both figures.
Difference compare(const PixelBuffer& out, const std::vector<std::uint8_t>& expected) {
    Difference d;
    double total = 0;
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width() * 4; ++x) {
            const int e =
                std::abs(int{out.row(y)[x]} -
                         int{expected[(static_cast<std::size_t>(y) * out.width()) * 4 + x]});
            d.most = std::max(d.most, e);
            total += e;
        }
    }
    d.mean = total / (out.width() * 4.0 * out.height());
    return d;
}

TEST(BackgroundRendererReference, CompositeMatchesThePerPixelRendering) {
    Mask values;
    const HalfBufferRef mask = personMask(values);
    // Both renderers live through all the cases, so each one also has to cope with sizes and
    // styles changing between draws.
    BackgroundRenderer best(platform::WorkerPool::shared(), BackgroundRenderer::Kernels::best);
    BackgroundRenderer baseline(platform::WorkerPool::shared(),
                                BackgroundRenderer::Kernels::baseline);
    struct Case {
        int w, h;
        std::vector<double> strengths;
        std::vector<int> modes;
    };
    // Shrink factors 1⅓ (640 × 360), 2 (960 × 540) and 2⅔ (1280 × 720 at full strength), a
    // letterboxed 4:3 frame and one too small to shrink.
    const Case cases[] = {{640, 360, {0.0, 1.0}, {0, 1, 2}},
                          {960, 540, {0.0}, {1}},
                          {1280, 720, {1.0}, {1}},
                          {640, 480, {0.5}, {0, 1, 2}},
                          {200, 150, {0.0, 1.0}, {1, 2}}};
    for (const Case& c : cases) {
        const PixelBufferRef frame = photoAt(c.w, c.h);
        const PixelBufferRef picture = testimages::noise(c.w, c.h, true, 4);
        for (double strength : c.strengths) {
            for (int mode : c.modes) {
                for (int style = 0; style <= 2; ++style) {
                    // geometry leaves mode and style at 0, so they are set afterwards, and the
                    // reference and the renderer then share the same steps.
                    Geometry g = BackgroundRenderer::geometry(c.w, c.h, strength);
                    g.mode = mode;
                    g.style = style;
                    const std::vector<std::uint8_t> expected = referenceComposite(
                        *frame, mode ? &values : nullptr, mode == 2 ? picture.get() : nullptr, g);
                    for (BackgroundRenderer* renderer : {&best, &baseline}) {
                        SCOPED_TRACE(testing::Message()
                                     << (renderer == &best ? "best " : "baseline ") << c.w << "x"
                                     << c.h << " strength " << strength << " mode " << mode
                                     << " style " << style);
                        PixelBufferRef out = PixelBuffer::create(c.w, c.h);
                        renderer->composite(*frame, mode ? mask.get() : nullptr,
                                            mode == 2 ? picture.get() : nullptr, *out, g);
                        const Difference d = compare(*out, expected);
                        EXPECT_LE(d.most, 1);
                        // With no byte off by more than one, this means that fewer than one byte
                        // in a hundred differs.
                        EXPECT_LT(d.mean, 0.01);
                    }
                }
            }
        }
    }
}

TEST(BackgroundRendererReference, PackMatchesThePerPixelAreaMean) {
    Mask values;
    const HalfBufferRef mask = personMask(values);
    for (const auto kernels :
         {BackgroundRenderer::Kernels::best, BackgroundRenderer::Kernels::baseline}) {
        BackgroundRenderer renderer(platform::WorkerPool::shared(), kernels);
        for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{640, 480},
                                   std::pair{1080, 1920}, std::pair{300, 100}}) {
            SCOPED_TRACE(testing::Message() << w << "x" << h);
            const PixelBufferRef frame = testimages::noise(w, h, true, 7);
            const Image image = fromFrame(*frame);
            // Four planes of 288 rows stacked in one buffer: red, green, blue and the previous
            // mask.
            HalfBufferRef input = HalfBuffer::create(512, 1152);
            const Geometry g = BackgroundRenderer::geometry(w, h, 0.5);
            renderer.pack(*frame, *mask, *input, g);
            const float scaleX = w / g.box[2], scaleY = h / g.box[3];
            float most = 0;
            for (int y = 0; y < 288; y += 5) {
                for (int x = 0; x < 512; x += 3) {
                    // Positions in the margins are pulled to the centre of the nearest column
                    // inside the box, so margins repeat the picture's edge. For 640 × 480, x = 0
                    // becomes 64.5.
                    const float px =
                        std::clamp(x + 0.5f, g.box[0] + 0.5f, g.box[0] + g.box[2] - 0.5f);
                    const float py =
                        std::clamp(y + 0.5f, g.box[1] + 0.5f, g.box[1] + g.box[3] - 0.5f);
                    const Pixel c = image.areaMean(
                        (px - g.box[0]) * scaleX, (py - g.box[1]) * scaleY, scaleX, scaleY, g.taps);
                    for (int plane = 0; plane < 3; ++plane) {
                        const float got = ml::halfToFloat(input->row(plane * 288 + y)[x]);
                        // The planes run red, green, blue while a Pixel runs blue, green, red,
                        // hence the reversed index.
                        most = std::max(most, std::fabs(got - c[2 - plane]));
                    }
                    // The mask is copied rather than filtered, so the stored half floats must
                    // match bit for bit. Cutting off the .5 turns the clamped centre back into its
                    // index.
                    EXPECT_EQ(input->row(864 + y)[x],
                              mask->row(static_cast<int>(py))[static_cast<int>(px)]);
                }
            }
            EXPECT_LT(most, 2e-3f);  // half precision
        }
    }
}

}  // namespace
}  // namespace dorediz::core
