#include "DoredizCore/Background/BackgroundRenderer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "DoredizCore/Background/BackgroundKernels.h"
#include "DoredizCore/Background/BackgroundModel.h"
#include "platform/ml/Half.h"

namespace dorediz::core {

using background::AxisFilter;
using background::LinearTap;

namespace {

typedef float Lanes __attribute__((vector_size(16)));

// Lanes round as the scalar operations do (this file is built without fused multiply-add), so
// the four-wide loops below give what one value at a time would.
Lanes loadLanes(const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void storeLanes(float* p, Lanes v) {
    std::memcpy(p, &v, sizeof v);
}

// Interleaved blue, green, red, alpha pixels into red, green and blue planes `count` apart.
void splitColours(const float* pixels, float* planes, int count) {
    float* red = planes;
    float* green = planes + count;
    float* blue = planes + 2 * static_cast<std::size_t>(count);
    int x = 0;
    for (; x + 4 <= count; x += 4) {
        const float* p = pixels + 4 * static_cast<std::size_t>(x);
        const Lanes p0 = loadLanes(p), p1 = loadLanes(p + 4);
        const Lanes p2 = loadLanes(p + 8), p3 = loadLanes(p + 12);
        const Lanes bg01 = __builtin_shufflevector(p0, p1, 0, 4, 1, 5);
        const Lanes bg23 = __builtin_shufflevector(p2, p3, 0, 4, 1, 5);
        const Lanes ra01 = __builtin_shufflevector(p0, p1, 2, 6, 3, 7);
        const Lanes ra23 = __builtin_shufflevector(p2, p3, 2, 6, 3, 7);
        storeLanes(blue + x, __builtin_shufflevector(bg01, bg23, 0, 1, 4, 5));
        storeLanes(green + x, __builtin_shufflevector(bg01, bg23, 2, 3, 6, 7));
        storeLanes(red + x, __builtin_shufflevector(ra01, ra23, 0, 1, 4, 5));
    }
    for (; x < count; ++x) {
        const float* p = pixels + 4 * static_cast<std::size_t>(x);
        red[x] = p[2];
        green[x] = p[1];
        blue[x] = p[0];
    }
}

// out[0…n) = a + (b − a) × t.
void lerpLine(const float* a, const float* b, float t, float* out, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const Lanes va = loadLanes(a + i);
        storeLanes(out + i, va + (loadLanes(b + i) - va) * t);
    }
    for (; i < n; ++i) {
        out[i] = a[i] + (b[i] - a[i]) * t;
    }
}

constexpr int modelWidth = BackgroundModel::width;
constexpr int modelHeight = BackgroundModel::height;
constexpr int edgeWidth = modelWidth + 1;
constexpr int edgeHeight = modelHeight + 1;
// A lens disc up to this many times lensWorkRadius is drawn at the blur's own size.
constexpr float lensDirect = 1.25f;

std::size_t floatStride(const BackgroundRenderer::SmallImage& image) {
    return static_cast<std::size_t>(image.width) * 4 * sizeof(float);
}

float* rowOf(BackgroundRenderer::SmallImage& image, int y) {
    return image.pixels.data() + static_cast<std::size_t>(y) * image.width * 4;
}

const float* rowOf(const BackgroundRenderer::SmallImage& image, int y) {
    return image.pixels.data() + static_cast<std::size_t>(y) * image.width * 4;
}

void resize(BackgroundRenderer::SmallImage& image, int width, int height) {
    if (image.width != width || image.height != height) {
        image.width = width;
        image.height = height;
        image.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0.0f);
    }
}

[[noreturn]] void noTexture(std::string detail) {
    throw BackgroundRenderer::RendererError(BackgroundRenderer::RendererError::Case::noTexture,
                                            std::move(detail));
}

void checkFrame(const PixelBuffer& frame, const BackgroundRenderer::Geometry& g) {
    if (static_cast<float>(frame.width()) != g.frame[0] ||
        static_cast<float>(frame.height()) != g.frame[1]) {
        noTexture(fmt::format("frame of {} x {} does not match the geometry's {} x {}",
                              frame.width(), frame.height(), g.frame[0], g.frame[1]));
    }
    if (!(g.box[2] >= 1 && g.box[3] >= 1 && g.box[0] >= 0 && g.box[1] >= 0 &&
          g.box[0] + g.box[2] <= modelWidth && g.box[1] + g.box[3] <= modelHeight)) {
        noTexture("letterbox outside the model input");
    }
}

}  // namespace

BackgroundRenderer::RendererError::RendererError(Case kind, std::string detail) : case_(kind) {
    static constexpr const char* names[] = {"no function", "no device", "no texture",
                                            "command failed"};
    message_ = fmt::format("background renderer: {}{}{}", names[static_cast<int>(kind)],
                           detail.empty() ? "" : ": ", detail);
}

struct BackgroundRenderer::SmallSet {
    int width = 0;
    int height = 0;
    SmallImage plain, room, plainBlur, roomBlur, plainScratch, roomScratch;
    // The lens disc's reduced working images and their filters, kept while the radius stays.
    SmallImage lensIn[2], lensOut[2];
    float lensRadius = -1;
    AxisFilter reduceCols, reduceRows, enlargeCols, enlargeRows;
    std::vector<float> planes;  // the disc's source as padded blue, green, red, alpha planes
    // Where the last composite blurred in its bands, the images it blurred (1 or 2), which
    // were then not kept.
    int blurFused = 0;
};

// One image through one step; the plain image is opaque (alpha 1 throughout).
struct BackgroundRenderer::Pass {
    const SmallImage* source;
    SmallImage* target;
    bool opaque;
};

// The lens disc's source: per image, blue, green, red and alpha planes padded by the disc's
// reach on every side, the padding repeating the edges as clamped sampling would.
struct BackgroundRenderer::LensPlanes {
    int width = 0, height = 0;
    int pad = 0;
    std::ptrdiff_t stride = 0;  // floats per padded row
    std::size_t planeSize = 0;
    float* data = nullptr;

    float* plane(int image, int channel) const { return data + planeSize * (4 * image + channel); }
};

struct BackgroundRenderer::Gaussian {
    float sigma = 0;
    std::vector<float> weights;  // centre first, then one side
    int rows = 0;                // the height `down` is built for
    AxisFilter down;
};

// Where pack reads the frame for each model pixel, kept while the frame and box stay.
struct BackgroundRenderer::PackPlan {
    float key[7] = {};
    AxisFilter cols, rows;
    std::vector<int> hintCols, hintRows;
};

// Where composite reads for each small and frame pixel, kept while the sizes and box stay.
struct BackgroundRenderer::CompositePlan {
    float key[9] = {};
    AxisFilter shrinkCols, shrinkRows;            // small pixel ← frame pixels (1/255 folded in)
    std::vector<LinearTap> maskCols, maskRows;    // small pixel centre → mask
    std::vector<LinearTap> smallCols, smallRows;  // frame pixel → small images
    std::vector<LinearTap> edgeCols, edgeRows;    // frame pixel → edge grid
    std::optional<background::CompositeChunks> chunks;
};

BackgroundRenderer::Box BackgroundRenderer::letterbox(int width, int height) {
    const double w = std::max(width, 1), h = std::max(height, 1);
    const double f = std::min(modelWidth / w, modelHeight / h);
    Box box;
    box.width = std::max(static_cast<int>(std::round(f * w)), 1);
    box.height = std::max(static_cast<int>(std::round(f * h)), 1);
    box.x = (modelWidth - box.width) / 2;
    box.y = (modelHeight - box.height) / 2;
    return box;
}

BackgroundRenderer::Geometry BackgroundRenderer::geometry(int width, int height, double strength) {
    const double w = std::max(width, 1), h = std::max(height, 1);
    const Box box = letterbox(width, height);
    const double s = std::isnan(strength) ? 0.0 : std::clamp(strength, 0.0, 1.0);
    const double c = std::exp2(4 * s) * 1.5 * h / 1080;
    const double half = std::floor(c / 2);
    const double g = h / blurHeight;
    const double k =
        half >= 2 ? std::max(std::min(half, g), 1.0) : (g > 2 ? 2.0 : std::max(g, 1.0));
    Geometry out;
    out.box[0] = static_cast<float>(box.x);
    out.box[1] = static_cast<float>(box.y);
    out.box[2] = static_cast<float>(box.width);
    out.box[3] = static_cast<float>(box.height);
    out.frame[0] = static_cast<float>(w);
    out.frame[1] = static_cast<float>(h);
    out.small[0] = static_cast<float>(std::ceil(w / k));
    out.small[1] = static_cast<float>(std::ceil(h / k));
    out.taps = std::clamp(static_cast<int>(std::ceil(w / box.width)), 1, 4);
    out.smallTaps = std::clamp(static_cast<int>(std::ceil(k)), 1, 4);
    out.sigma = static_cast<float>(c / k);
    out.radius = static_cast<float>(2.2 * c / k);
    return out;
}

BackgroundRenderer::BackgroundRenderer(platform::WorkerPool& workers, Kernels kernels)
    : workers_(workers),
      kernels_(kernels == Kernels::baseline ? background::baselineKernels()
                                            : background::bestKernels()),
      maskValues_(static_cast<std::size_t>(modelWidth) * modelHeight),
      edgeValues_(static_cast<std::size_t>(edgeWidth) * edgeHeight) {}

BackgroundRenderer::~BackgroundRenderer() = default;

template <typename Body>
void BackgroundRenderer::forBands(int rows, const Body& body, std::size_t perThread) {
    const std::size_t bands =
        std::min<std::size_t>(static_cast<std::size_t>(rows), workers_.threadCount() * perThread);
    if (bands <= 1) {
        body(std::size_t{0}, 0, rows);
        return;
    }
    // One pointer in the task keeps std::function from allocating.
    struct Job {
        const Body* body;
        std::size_t rows;
        std::size_t bands;
    } job{&body, static_cast<std::size_t>(rows), bands};
    workers_.parallelFor(bands, [j = &job](std::size_t band) {
        const int begin = static_cast<int>(band * j->rows / j->bands);
        const int end = static_cast<int>((band + 1) * j->rows / j->bands);
        (*j->body)(band, begin, end);
    });
}

void BackgroundRenderer::reserveScratch(std::size_t floats) {
    const std::size_t bands = std::max<std::size_t>(workers_.threadCount() * 4, 1);
    if (scratch_.size() < bands) {
        scratch_.resize(bands);
    }
    for (std::vector<float>& band : scratch_) {
        if (band.size() < floats) {
            band.resize(floats);
        }
    }
}

const BackgroundRenderer::PackPlan& BackgroundRenderer::packPlan(const Geometry& g) {
    const float key[7] = {
        g.frame[0], g.frame[1], g.box[0], g.box[1], g.box[2], g.box[3], static_cast<float>(g.taps)};
    if (packPlan_ && std::memcmp(packPlan_->key, key, sizeof key) == 0) {
        return *packPlan_;
    }
    auto plan = std::make_unique<PackPlan>();
    std::memcpy(plan->key, key, sizeof key);
    // Outside the letterbox the nearest box pixel repeats.
    const auto axis = [&](int count, float origin, float size, float frameSize,
                          std::vector<int>& hints) {
        const float scale = frameSize / size;
        std::vector<float> centres(static_cast<std::size_t>(count));
        hints.resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const float p =
                std::clamp(static_cast<float>(i) + 0.5f, origin + 0.5f, origin + size - 0.5f);
            centres[i] = (p - origin) * scale;
            hints[i] = static_cast<int>(p);
        }
        return std::make_pair(centres, scale);
    };
    const auto [cols, scaleX] = axis(modelWidth, g.box[0], g.box[2], g.frame[0], plan->hintCols);
    const auto [rows, scaleY] = axis(modelHeight, g.box[1], g.box[3], g.frame[1], plan->hintRows);
    plan->cols =
        AxisFilter::areaMean(cols, scaleX, g.taps, static_cast<int>(g.frame[0]), 1.0f / 255.0f);
    plan->rows = AxisFilter::areaMean(rows, scaleY, g.taps, static_cast<int>(g.frame[1]));
    packPlan_ = std::move(plan);
    return *packPlan_;
}

void BackgroundRenderer::pack(const PixelBuffer& frame, const HalfBuffer& mask, HalfBuffer& input,
                              const Geometry& g) {
    checkFrame(frame, g);
    if (mask.width() != modelWidth || mask.height() != modelHeight || input.width() != modelWidth ||
        input.height() != 4 * modelHeight) {
        noTexture("model buffers of the wrong size");
    }
    if (g.taps < 1 || g.taps > 4) {
        noTexture("taps outside 1…4");
    }
    const PackPlan& plan = packPlan(g);
    const int values = frame.width() * 4;
    reserveScratch(static_cast<std::size_t>(values) + modelWidth * 7);
    forBands(modelHeight, [&](std::size_t band, int begin, int end) {
        float* acc = scratch(band);
        float* pixels = acc + values;
        float* plane = pixels + modelWidth * 4;
        const int span = plan.rows.span;
        for (int y = begin; y < end; ++y) {
            kernels_.sumByteRows(frame.data(), frame.bytesPerRow(), plan.rows.first[y],
                                 plan.rows.weights.data() + static_cast<std::size_t>(y) * span,
                                 span, acc, values);
            kernels_.spread(acc, plan.cols, pixels, 0, plan.cols.count);
            // Red, green and blue planes of the input, then the hint.
            splitColours(pixels, plane, modelWidth);
            for (int c = 0; c < 3; ++c) {
                ml::floatToHalf(plane + static_cast<std::size_t>(c) * modelWidth,
                                input.row(c * modelHeight + y), modelWidth);
            }
            const std::uint16_t* previous = mask.row(plan.hintRows[y]);
            std::uint16_t* hint = input.row(3 * modelHeight + y);
            for (int x = 0; x < modelWidth; ++x) {
                hint[x] = previous[plan.hintCols[x]];
            }
        }
    });
}

BackgroundRenderer::SmallSet& BackgroundRenderer::smallSet(int width, int height) {
    if (!small_ || small_->width != width || small_->height != height) {
        auto set = std::make_unique<SmallSet>();
        set->width = width;
        set->height = height;
        for (SmallImage* image : {&set->plain, &set->room, &set->plainBlur, &set->roomBlur,
                                  &set->plainScratch, &set->roomScratch}) {
            resize(*image, width, height);
        }
        small_ = std::move(set);
        ++smallSetsMade_;
    }
    return *small_;
}

const BackgroundRenderer::Gaussian& BackgroundRenderer::gaussianBlur(float sigma, int rows) {
    if (!gaussian_ || gaussian_->sigma != sigma) {
        auto kernel = std::make_unique<Gaussian>();
        kernel->sigma = sigma;
        const int reach = std::max(1, static_cast<int>(std::ceil(3.0f * sigma)));
        kernel->weights.resize(static_cast<std::size_t>(reach) + 1);
        float total = 0;
        for (int i = 0; i <= reach; ++i) {
            kernel->weights[i] = std::exp(-0.5f * static_cast<float>(i * i) / (sigma * sigma));
            total += i == 0 ? kernel->weights[i] : 2 * kernel->weights[i];
        }
        for (float& w : kernel->weights) {
            w /= total;
        }
        gaussian_ = std::move(kernel);
        ++gaussiansMade_;
    }
    if (gaussian_->rows != rows) {
        gaussian_->down = AxisFilter::gaussian(gaussian_->weights, rows);
        gaussian_->rows = rows;
    }
    return *gaussian_;
}

void BackgroundRenderer::blur(const Pass* passes, int count, const Gaussian& kernel,
                              const LensPlanes* planes) {
    // Down, then across, one output row at a time; edges clamped on both axes.
    const int w = passes[0].source->width;
    const int reach = static_cast<int>(kernel.weights.size()) - 1;
    const AxisFilter& down = kernel.down;
    reserveScratch(static_cast<std::size_t>(w) * 4);
    forBands(passes[0].source->height, [&](std::size_t band, int begin, int end) {
        float* acc = scratch(band);
        for (int p = 0; p < count; ++p) {
            const SmallImage& source = *passes[p].source;
            for (int y = begin; y < end; ++y) {
                kernels_.sumFloatRows(source.pixels.data(), floatStride(source), down.first[y],
                                      down.weights.data() + static_cast<std::size_t>(y) * down.span,
                                      down.span, acc, w * 4);
                float* row = rowOf(*passes[p].target, y);
                kernels_.blurAcross(acc, row, w, kernel.weights.data(), reach, 0, w);
                if (planes) {
                    padRow(*planes, p, row, y, passes[p].opaque);
                }
            }
        }
    });
}

int BackgroundRenderer::lensTaps(float radius) {
    // About one and a half taps per pixel of the disc, at most the full spiral.
    const float taps = std::ceil(1.5f * 3.14159265f * radius * radius);
    return std::clamp(static_cast<int>(std::min(taps, 1000.0f)), 8, lensTapCount);
}

BackgroundRenderer::LensPlanes BackgroundRenderer::lensPlanes(int width, int height, float radius,
                                                              int count) {
    LensPlanes planes;
    planes.width = width;
    planes.height = height;
    planes.pad = static_cast<int>(std::ceil(radius)) + 2;
    planes.stride = (width + 7) / 8 * 8 + 2 * planes.pad + 8;
    planes.planeSize = static_cast<std::size_t>(planes.stride) * (height + 2 * planes.pad);
    std::vector<float>& store = small_->planes;
    if (store.size() < planes.planeSize * 4 * count) {
        store.resize(planes.planeSize * 4 * count);
    }
    planes.data = store.data();
    return planes;
}

void BackgroundRenderer::padRow(const LensPlanes& planes, int image, const float* row, int y,
                                bool opaque) {
    const int w = planes.width, pad = planes.pad;
    const int channels = opaque ? 3 : 4;
    float* out[4];
    for (int c = 0; c < 4; ++c) {
        out[c] = planes.plane(image, c) + static_cast<std::size_t>(y + pad) * planes.stride;
    }
    for (int c = 0; c < channels; ++c) {
        std::fill(out[c], out[c] + pad, row[c]);
        std::fill(out[c] + pad + w, out[c] + planes.stride, row[4 * (w - 1) + c]);
    }
    float* inner[4] = {out[0] + pad, out[1] + pad, out[2] + pad, out[3] + pad};
    kernels_.splitPixels(row, w, inner, channels);
    // The first and last rows repeat into the padding above and below.
    for (const int edge : {0, planes.height - 1}) {
        if (y != edge) {
            continue;
        }
        const std::ptrdiff_t first = edge == 0 ? -pad : 1;
        for (int c = 0; c < channels; ++c) {
            for (std::ptrdiff_t k = first; k < first + pad; ++k) {
                std::copy(out[c], out[c] + planes.stride, out[c] + k * planes.stride);
            }
        }
    }
}

void BackgroundRenderer::lensDisc(const Pass* passes, int count, float radius,
                                  const LensPlanes* padded) {
    // Taps on a golden-angle spiral filling the disc evenly. Each tap sits at the same offset
    // from every pixel, so its linear sample is four fixed weights on a 2 × 2 block of the
    // padded planes.
    const int n = lensTaps(radius);
    const int w = passes[0].source->width, h = passes[0].source->height;
    const LensPlanes planes = padded ? *padded : lensPlanes(w, h, radius, count);
    const std::ptrdiff_t stride = planes.stride;
    const int pad = planes.pad;
    background::LensTap taps[lensTapCount];
    for (int i = 0; i < n; ++i) {
        const float r = radius * std::sqrt((static_cast<float>(i) + 0.5f) / static_cast<float>(n));
        const float a = static_cast<float>(i) * 2.39996323f;
        const float dx = r * std::cos(a), dy = r * std::sin(a);
        const float ox = std::floor(dx), oy = std::floor(dy);
        const float tx = dx - ox, ty = dy - oy;
        taps[i].offset = static_cast<std::ptrdiff_t>(oy) * stride + static_cast<std::ptrdiff_t>(ox);
        taps[i].w00 = (1 - tx) * (1 - ty);
        taps[i].w10 = tx * (1 - ty);
        taps[i].w01 = (1 - tx) * ty;
        taps[i].w11 = tx * ty;
    }
    const auto plane = [&](int p, int c) { return planes.plane(p, c); };
    if (!padded) {
        forBands(h, [&](std::size_t, int begin, int end) {
            for (int p = 0; p < count; ++p) {
                for (int y = begin; y < end; ++y) {
                    padRow(planes, p, rowOf(*passes[p].source, y), y, passes[p].opaque);
                }
            }
        });
    }
    forBands(h, [&](std::size_t, int begin, int end) {
        background::LensRow job;
        job.stride = stride;
        job.taps = taps;
        job.tapCount = n;
        job.width = w;
        for (int p = 0; p < count; ++p) {
            job.opaque = passes[p].opaque;
            for (int y = begin; y < end; ++y) {
                for (int c = 0; c < 4; ++c) {
                    job.planes[c] = plane(p, c) + static_cast<std::size_t>(y + pad) * stride + pad;
                }
                job.out = rowOf(*passes[p].target, y);
                kernels_.lensRow(job);
            }
        }
    });
}

void BackgroundRenderer::resample(const Pass* passes, int count, const AxisFilter& cols,
                                  const AxisFilter& rows, const LensPlanes* planes) {
    const int values = passes[0].source->width * 4;
    reserveScratch(static_cast<std::size_t>(values));
    forBands(passes[0].target->height, [&](std::size_t band, int begin, int end) {
        float* acc = scratch(band);
        for (int p = 0; p < count; ++p) {
            const SmallImage& source = *passes[p].source;
            for (int y = begin; y < end; ++y) {
                kernels_.sumFloatRows(source.pixels.data(), floatStride(source), rows.first[y],
                                      rows.weights.data() + static_cast<std::size_t>(y) * rows.span,
                                      rows.span, acc, values);
                float* row = rowOf(*passes[p].target, y);
                kernels_.spread(acc, cols, row, 0, cols.count);
                if (planes) {
                    padRow(*planes, p, row, y, passes[p].opaque);
                }
            }
        }
    });
}

void BackgroundRenderer::lens(const Pass* passes, int count, float radius) {
    const float reduce = radius / lensWorkRadius;
    if (reduce <= lensDirect) {
        lensDisc(passes, count, radius);
        return;
    }
    // A wide disc is drawn on a reduced copy (its radius lensWorkRadius pixels there) and
    // enlarged back: the disc blurs away what the reduction loses, at a fraction of the taps.
    SmallSet& set = *small_;
    const int w = passes[0].source->width, h = passes[0].source->height;
    const int ww = std::max(1, static_cast<int>(std::lround(w / reduce)));
    const int wh = std::max(1, static_cast<int>(std::lround(h / reduce)));
    const float sx = static_cast<float>(w) / ww, sy = static_cast<float>(h) / wh;
    if (set.lensRadius != radius || set.lensIn[0].width != ww || set.lensIn[0].height != wh) {
        for (int p = 0; p < 2; ++p) {
            resize(set.lensIn[p], ww, wh);
            resize(set.lensOut[p], ww, wh);
        }
        const int taps = std::clamp(static_cast<int>(std::ceil(std::max(sx, sy))), 1, 4);
        set.reduceCols = AxisFilter::areaMean(background::pixelCentres(ww, sx), sx, taps, w);
        set.reduceRows = AxisFilter::areaMean(background::pixelCentres(wh, sy), sy, taps, h);
        const auto enlarge = [](int count, float scale) {
            std::vector<float> centres(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i) {
                centres[i] = (static_cast<float>(i) + 0.5f) / scale;
            }
            return centres;
        };
        set.enlargeCols = AxisFilter::areaMean(enlarge(w, sx), 0.0f, 1, ww);
        set.enlargeRows = AxisFilter::areaMean(enlarge(h, sy), 0.0f, 1, wh);
        set.lensRadius = radius;
    }
    Pass reduced[2], disc[2], enlarged[2];
    for (int p = 0; p < count; ++p) {
        reduced[p] = {passes[p].source, &set.lensIn[p], passes[p].opaque};
        disc[p] = {&set.lensIn[p], &set.lensOut[p], passes[p].opaque};
        enlarged[p] = {&set.lensOut[p], passes[p].target, passes[p].opaque};
    }
    // The reduced copy is laid out for the disc as it is made.
    const LensPlanes planes = lensPlanes(ww, wh, radius / sx, count);
    resample(reduced, count, set.reduceCols, set.reduceRows, &planes);
    lensDisc(disc, count, radius / sx, &planes);
    resample(enlarged, count, set.enlargeCols, set.enlargeRows);
}

void BackgroundRenderer::edgeRow(int j) {
    // The person edge is the mean of four linear mask samples half a model pixel around the
    // point. That equals one linear sample of this grid: at each pixel corner, the mean of the
    // four pixels meeting there (edges clamped).
    const float* ra =
        maskValues_.data() + static_cast<std::size_t>(std::max(j - 1, 0)) * modelWidth;
    const float* rb =
        maskValues_.data() + static_cast<std::size_t>(std::min(j, modelHeight - 1)) * modelWidth;
    float* e = edgeValues_.data() + static_cast<std::size_t>(j) * edgeWidth;
    const auto corner = [&](int i) {
        const int ca = std::max(i - 1, 0), cb = std::min(i, modelWidth - 1);
        e[i] = 0.25f * (ra[ca] + ra[cb] + rb[ca] + rb[cb]);
    };
    corner(0);
    // Inside, the corner's four pixels are the columns i − 1 and i.
    int i = 1;
    for (; i + 4 <= modelWidth; i += 4) {
        const Lanes sum =
            loadLanes(ra + i - 1) + loadLanes(ra + i) + loadLanes(rb + i - 1) + loadLanes(rb + i);
        storeLanes(e + i, 0.25f * sum);
    }
    for (; i < edgeWidth; ++i) {
        corner(i);
    }
}

const BackgroundRenderer::CompositePlan& BackgroundRenderer::compositePlan(const Geometry& g) {
    const float key[9] = {g.frame[0], g.frame[1], g.small[0],
                          g.small[1], g.box[0],   g.box[1],
                          g.box[2],   g.box[3],   static_cast<float>(g.smallTaps)};
    if (compositePlan_ && std::memcmp(compositePlan_->key, key, sizeof key) == 0) {
        return *compositePlan_;
    }
    auto plan = std::make_unique<CompositePlan>();
    std::memcpy(plan->key, key, sizeof key);
    const int frameW = static_cast<int>(g.frame[0]), frameH = static_cast<int>(g.frame[1]);
    const int smallW = static_cast<int>(g.small[0]), smallH = static_cast<int>(g.small[1]);
    const float scaleX = g.frame[0] / g.small[0], scaleY = g.frame[1] / g.small[1];
    const std::vector<float> smallCentresX = background::pixelCentres(smallW, scaleX);
    const std::vector<float> smallCentresY = background::pixelCentres(smallH, scaleY);
    plan->shrinkCols =
        AxisFilter::areaMean(smallCentresX, scaleX, g.smallTaps, frameW, 1.0f / 255.0f);
    plan->shrinkRows = AxisFilter::areaMean(smallCentresY, scaleY, g.smallTaps, frameH);
    // The mask at a frame point q: box origin + q × (box size ÷ frame size), in model pixels.
    const auto toModel = [](std::vector<float> centres, float origin, float scale) {
        for (float& c : centres) {
            c = origin + c * scale;
        }
        return centres;
    };
    plan->maskCols =
        background::linearTaps(toModel(smallCentresX, g.box[0], g.box[2] / g.frame[0]), modelWidth);
    plan->maskRows = background::linearTaps(toModel(smallCentresY, g.box[1], g.box[3] / g.frame[1]),
                                            modelHeight);
    plan->smallCols =
        background::linearTaps(background::pixelCentres(frameW, g.small[0] / g.frame[0]), smallW);
    plan->smallRows =
        background::linearTaps(background::pixelCentres(frameH, g.small[1] / g.frame[1]), smallH);
    plan->edgeCols = background::knotTaps(
        background::pixelCentres(frameW, g.box[2] / g.frame[0], g.box[0]), edgeWidth);
    plan->edgeRows = background::knotTaps(
        background::pixelCentres(frameH, g.box[3] / g.frame[1], g.box[1]), edgeHeight);
    plan->chunks = background::CompositeChunks::build(plan->smallCols, plan->edgeCols);
    compositePlan_ = std::move(plan);
    return *compositePlan_;
}

void BackgroundRenderer::composite(const PixelBuffer& frame, const HalfBuffer* mask,
                                   const PixelBuffer* picture, PixelBuffer& output,
                                   const Geometry& g, Columns columns) {
    checkFrame(frame, g);
    if (output.width() != frame.width() || output.height() != frame.height()) {
        noTexture("output of another size than the frame");
    }
    if (g.mode < 0 || g.mode > 2 || g.style < 0 || g.style > 2) {
        noTexture("unknown mode or style");
    }
    if (g.mode >= 1 && (!mask || mask->width() != modelWidth || mask->height() != modelHeight)) {
        noTexture("no mask of 512 x 288");
    }
    if (g.mode == 2 &&
        (!picture || picture->width() != frame.width() || picture->height() != frame.height())) {
        noTexture("no picture of the frame's size");
    }
    // Sizes are checked as floats before they become integers; a blur far wider than its
    // image (or not finite) is refused before it sizes any table.
    const float widest = 4.0f * std::max(g.small[0], g.small[1]);
    if (!(g.small[0] >= 1 && g.small[1] >= 1 && g.small[0] <= frame.width() * 4.0f &&
          g.small[1] <= frame.height() * 4.0f) ||
        g.smallTaps < 1 || g.smallTaps > 4 || !(g.sigma > 0 && g.sigma <= widest) ||
        !(g.radius >= 0 && g.radius <= widest)) {
        noTexture("unusable blur size");
    }
    const int smallW = static_cast<int>(g.small[0]), smallH = static_cast<int>(g.small[1]);
    SmallSet& set = smallSet(smallW, smallH);
    const CompositePlan& plan = compositePlan(g);
    const bool withRoom = g.mode == 1;
    if (g.mode >= 1) {
        for (int y = 0; y < modelHeight; ++y) {
            ml::halfToFloat(mask->row(y),
                            maskValues_.data() + static_cast<std::size_t>(y) * modelWidth,
                            modelWidth);
        }
    }

    const bool fused = plan.chunks && kernels_.planarComposite && g.mode != 2 && g.style != 1;
    const Gaussian* soft = fused ? &gaussianBlur(g.sigma, smallH) : nullptr;
    const int firstColumn = std::clamp(columns.begin, 0, frame.width());
    const int endColumn = std::clamp(columns.end, firstColumn, frame.width());
    // Fused, only the small columns the drawn chunks read are blurred, from the sums down of
    // those within the blur's reach. The sums are taken in the same groups of sixteen values
    // as across the whole row, so every value comes out as it would there.
    int blurFirst = 0, blurEnd = smallW, sumFirst = 0, sumEnd = smallW;
    if (fused && (firstColumn > 0 || endColumn < frame.width())) {
        const background::CompositeChunks& ch = *plan.chunks;
        const int c0 = firstColumn / 8, c1 = std::min(ch.count, (endColumn + 7) / 8);
        blurFirst = blurEnd = 0;
        if (c0 < c1) {
            blurFirst = ch.smallBase[c0];
            for (int c = c0; c < c1; ++c) {
                blurEnd = std::max(blurEnd, std::min(ch.smallBase[c] + 8, smallW));
            }
        }
        const int reach = static_cast<int>(soft->weights.size()) - 1;
        sumFirst = std::max(blurFirst - reach, 0) / 4 * 4;
        sumEnd = std::min(blurEnd + reach, smallW);
        const int whole = smallW / 4 * 4;  // the pixels of the row's full groups of sixteen
        sumEnd = sumEnd > whole ? smallW : (sumEnd + 3) / 4 * 4;
    }
    // Shrink: the frame averaged into the small size, and in mode 1 the room alone; the rows
    // of the edge grid along with it.
    const int values = frame.width() * 4;
    // The frame columns those small columns average, in the same groups of sixteen values as
    // over the whole row.
    int frameFirst = 0, frameEnd = frame.width();
    if (sumFirst > 0 || sumEnd < smallW) {
        const AxisFilter& cols = plan.shrinkCols;
        frameFirst = frameEnd = 0;
        if (sumFirst < sumEnd) {
            frameFirst = cols.first[sumFirst];
            for (int i = sumFirst; i < sumEnd; ++i) {
                frameFirst = std::min(frameFirst, cols.first[i]);
                frameEnd = std::max(frameEnd, cols.first[i] + cols.span);
            }
            frameFirst = frameFirst / 4 * 4;
            const int whole = frame.width() / 4 * 4;
            frameEnd = frameEnd > whole ? frame.width() : (frameEnd + 3) / 4 * 4;
        }
    }
    const std::size_t frameAt = 4 * static_cast<std::size_t>(frameFirst);
    const int frameValues = (frameEnd - frameFirst) * 4;
    const int edgeRows = g.mode >= 1 ? edgeHeight : 0;
    reserveScratch(static_cast<std::size_t>(std::max(values, modelWidth)));
    forBands(smallH + edgeRows, [&](std::size_t band, int begin, int end) {
        float* acc = scratch(band);
        const AxisFilter& rows = plan.shrinkRows;
        for (int y = std::max(begin, smallH); y < end; ++y) {
            edgeRow(y - smallH);
        }
        for (int y = begin; y < std::min(end, smallH); ++y) {
            kernels_.sumByteRows(frame.data() + frameAt, frame.bytesPerRow(), rows.first[y],
                                 rows.weights.data() + static_cast<std::size_t>(y) * rows.span,
                                 rows.span, acc + frameAt, frameValues);
            float* plain = rowOf(set.plain, y);
            kernels_.spread(acc, plan.shrinkCols, plain, sumFirst, sumEnd);
            if (!withRoom) {
                for (int x = sumFirst; x < sumEnd; ++x) {
                    plain[4 * x + 3] = 1.0f;
                }
                continue;
            }
            // The mask down to this row first, then across per small pixel.
            const LinearTap my = plan.maskRows[y];
            const float* ma = maskValues_.data() + static_cast<std::size_t>(my.i0) * modelWidth;
            const float* mb = maskValues_.data() + static_cast<std::size_t>(my.i1) * modelWidth;
            float* maskRow = acc;
            lerpLine(ma, mb, my.t, maskRow, modelWidth);
            float* room = rowOf(set.room, y);
            const LinearTap* cols = plan.maskCols.data();
            const auto roomPixel = [&](int x, float keep) {
                // Alpha is 1, so the pixel times keep is the room's pixel whole.
                Lanes pixel = loadLanes(plain + 4 * x);
                pixel[3] = 1.0f;
                storeLanes(plain + 4 * x, pixel);
                storeLanes(room + 4 * x, pixel * keep);
            };
            int x = sumFirst;
            for (; x + 4 <= sumEnd; x += 4) {
                const LinearTap* c = cols + x;
                const Lanes a{maskRow[c[0].i0], maskRow[c[1].i0], maskRow[c[2].i0],
                              maskRow[c[3].i0]};
                const Lanes b{maskRow[c[0].i1], maskRow[c[1].i1], maskRow[c[2].i1],
                              maskRow[c[3].i1]};
                const Lanes t{c[0].t, c[1].t, c[2].t, c[3].t};
                const Lanes keep = 1.0f - (a + (b - a) * t);
                for (int k = 0; k < 4; ++k) {
                    roomPixel(x + k, keep[k]);
                }
            }
            for (; x < sumEnd; ++x) {
                const LinearTap mx = cols[x];
                roomPixel(x, 1.0f - (maskRow[mx.i0] + (maskRow[mx.i1] - maskRow[mx.i0]) * mx.t));
            }
        }
    });

    // A Gaussian-blurred image is blurred by each composite band itself, only the small rows
    // the band reads (one or two more than its share), into planes for kernels that take
    // them: the blurred rows stay in the band's cache and one pass over the workers goes. The
    // picture mode reads no small image.
    const std::size_t planeStride = static_cast<std::size_t>(smallW + 15) / 8 * 8;
    const std::size_t planeRow = 7 * planeStride;
    const int count = withRoom ? 2 : 1;
    small_->blurFused = fused ? count : 0;

    // The blurs: the plain image, and in mode 1 the room alone beside it.
    if (g.style == 1) {
        const Pass pre[] = {{&set.plain, &set.plainScratch, true},
                            {&set.room, &set.roomScratch, false}};
        const Pass disc[] = {{&set.plainScratch, &set.plainBlur, true},
                             {&set.roomScratch, &set.roomBlur, false}};
        const Gaussian& kernel = gaussianBlur(std::max(g.radius / 7.0f, 0.5f), smallH);
        if (g.radius / lensWorkRadius <= lensDirect) {
            // A small disc is drawn straight on the pre-blur, laid out for it as it is made.
            const LensPlanes planes = lensPlanes(smallW, smallH, g.radius, count);
            blur(pre, count, kernel, &planes);
            lensDisc(disc, count, g.radius, &planes);
        } else {
            blur(pre, count, kernel);
            lens(disc, count, g.radius);
        }
    } else if (!fused) {
        const Pass soft[] = {{&set.plain, &set.plainBlur, true}, {&set.room, &set.roomBlur, false}};
        blur(soft, count, gaussianBlur(g.sigma, smallH));
    }
    constexpr int ringRows = 4;
    const std::size_t smallValues = static_cast<std::size_t>(smallW) * 4;

    // Composite, one frame row at a time: the small images and the edge grid are
    // interpolated down to the row, then across per pixel.
    const std::size_t edgeValues = edgeWidth + 8;
    const std::size_t rowScratch = std::max(7 * planeStride, smallValues * 2);
    reserveScratch(edgeValues + rowScratch + (fused ? 2 * smallValues + ringRows * planeRow : 0));
    // Where the bands blur their own small rows, each blurs a row or two of its neighbours'
    // too: fewer, larger bands blur less twice.
    const std::size_t bandsPerThread = fused ? 2 : 4;
    forBands(
        frame.height(),
        [&](std::size_t band, int begin, int end) {
            float* edge = scratch(band);
            // Fused: the small rows blurred as the frame rows come to them, into a ring of four
            // (a frame row reads two neighbours), so they are read back from cache.
            float* ring = edge + edgeValues + rowScratch + 2 * smallValues;
            int nextRow = fused && begin < end ? plan.smallRows[begin].i0 : 0;
            const auto blurUpTo = [&](int last) {
                float* acc = edge + edgeValues + rowScratch;
                float* row = acc + smallValues;
                const SmallImage* sources[2] = {&set.plain, &set.room};
                const AxisFilter& down = soft->down;
                const int reach = static_cast<int>(soft->weights.size()) - 1;
                const std::size_t sumAt = 4 * static_cast<std::size_t>(sumFirst);
                const std::size_t blurAt = 4 * static_cast<std::size_t>(blurFirst);
                for (; nextRow <= last; ++nextRow) {
                    float* planes = ring + planeRow * static_cast<std::size_t>(nextRow % ringRows);
                    for (int p = 0; p < count && blurFirst < blurEnd; ++p) {
                        const SmallImage& source = *sources[p];
                        kernels_.sumFloatRows(
                            source.pixels.data() + sumAt, floatStride(source), down.first[nextRow],
                            down.weights.data() + static_cast<std::size_t>(nextRow) * down.span,
                            down.span, acc + sumAt, (sumEnd - sumFirst) * 4);
                        kernels_.blurAcross(acc, row, smallW, soft->weights.data(), reach,
                                            blurFirst, blurEnd);
                        float* const out[4] = {planes + (3 * p) * planeStride + blurFirst,
                                               planes + (3 * p + 1) * planeStride + blurFirst,
                                               planes + (3 * p + 2) * planeStride + blurFirst,
                                               planes + (3 * p + 3) * planeStride + blurFirst};
                        kernels_.splitPixels(row + blurAt, blurEnd - blurFirst, out,
                                             p == 0 ? 3 : 4);
                    }
                }
            };
            const auto planesOf = [&](int smallRow) -> const float* {
                return ring + planeRow * static_cast<std::size_t>(smallRow % ringRows);
            };
            background::CompositeRow job;
            job.mode = g.mode;
            job.frosted = g.style == 2;
            job.width = frame.width();
            job.begin = firstColumn;
            job.end = endColumn;
            job.edge = edge;
            job.smallCols = plan.smallCols.data();
            job.edgeCols = plan.edgeCols.data();
            job.smallWidth = smallW;
            job.chunks = plan.chunks ? &*plan.chunks : nullptr;
            job.planeStride = planeStride;
            job.scratch = edge + edgeValues;
            for (int y = begin; y < end; ++y) {
                const LinearTap sr = plan.smallRows[y];
                job.plainRows[0] = rowOf(set.plainBlur, sr.i0);
                job.plainRows[1] = rowOf(set.plainBlur, sr.i1);
                job.roomRows[0] = rowOf(set.roomBlur, sr.i0);
                job.roomRows[1] = rowOf(set.roomBlur, sr.i1);
                job.smallT = sr.t;
                if (fused) {
                    // A row on a small row's centre reads that row alone.
                    blurUpTo(sr.t != 0.0f ? sr.i1 : sr.i0);
                    job.planeRows[0] = planesOf(sr.i0);
                    job.planeRows[1] = planesOf(sr.i1);
                }
                if (g.mode >= 1) {
                    const LinearTap er = plan.edgeRows[y];
                    const float* ea =
                        edgeValues_.data() + static_cast<std::size_t>(er.i0) * edgeWidth;
                    const float* eb =
                        edgeValues_.data() + static_cast<std::size_t>(er.i1) * edgeWidth;
                    lerpLine(ea, eb, er.t, edge, edgeWidth);
                }
                job.frame = frame.row(y);
                job.picture = g.mode == 2 ? picture->row(y) : nullptr;
                job.out = output.row(y);
                kernels_.compositeRow(job);
            }
        },
        bandsPerThread);
}

const BackgroundRenderer::SmallImage* BackgroundRenderer::smallImage(const char* name) const {
    if (!small_) {
        return nullptr;
    }
    const std::pair<const char*, const SmallImage*> images[] = {
        {"plain", &small_->plain},
        {"room", &small_->room},
        {"plainBlur", &small_->plainBlur},
        {"roomBlur", &small_->roomBlur},
        {"plainScratch", &small_->plainScratch},
        {"roomScratch", &small_->roomScratch}};
    for (const auto& [key, image] : images) {
        if (std::strcmp(key, name) != 0) {
            continue;
        }
        // Images blurred in the composite's bands alone are blurred again for the asker.
        const bool blurred = image == &small_->plainBlur || image == &small_->roomBlur;
        if (small_->blurFused && gaussian_ && blurred) {
            SmallSet& set = *small_;
            const Pass soft[] = {{&set.plain, &set.plainBlur, true},
                                 {&set.room, &set.roomBlur, false}};
            // Only the kept images change, so the renderer stays as it was.
            const_cast<BackgroundRenderer*>(this)->blur(soft, set.blurFused, *gaussian_);
            set.blurFused = 0;
        }
        return image;
    }
    return nullptr;
}

}  // namespace dorediz::core
