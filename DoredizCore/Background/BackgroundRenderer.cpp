#include "DoredizCore/Background/BackgroundRenderer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "DoredizCore/Background/BackgroundModel.h"
#include "platform/ml/Half.h"

namespace dorediz::core {

namespace {

// One pixel, four lanes: blue, green, red, alpha (memory order of BGRA frames).
using v4 = float __attribute__((vector_size(16)));

constexpr int modelWidth = BackgroundModel::width;
constexpr int modelHeight = BackgroundModel::height;

v4 splat(float f) {
    return v4{f, f, f, f};
}

float saturate(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}

float smoothstep(float e0, float e1, float x) {
    const float t = saturate((x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}

float luma(v4 c) {
    return 0.114f * c[0] + 0.587f * c[1] + 0.299f * c[2];
}

// The blurred room 0.35 of the way to its grey, then a quarter of the way to white.
v4 frost(v4 c) {
    const float grey = luma(c);
    const v4 greyed = c + (splat(grey) - c) * 0.35f;
    return greyed + (splat(1.0f) - greyed) * 0.25f;
}

// floor() without a library call on processors before SSE4.1; sample positions stay far
// above -4096.
int floorOf(float x) {
    return static_cast<int>(x + 4096.0f) - 4096;
}

// Linear sample at pixel coordinates (centres at index + 0.5), edges clamped.
template <typename Image>
v4 linearSample(const Image& image, int width, int height, float u, float v) {
    const float x = u - 0.5f, y = v - 0.5f;
    const int x0 = floorOf(x), y0 = floorOf(y);
    const float tx = x - static_cast<float>(x0), ty = y - static_cast<float>(y0);
    const int xa = std::clamp(x0, 0, width - 1), xb = std::clamp(x0 + 1, 0, width - 1);
    const int ya = std::clamp(y0, 0, height - 1), yb = std::clamp(y0 + 1, 0, height - 1);
    const v4 a = image.pixel(xa, ya), b = image.pixel(xb, ya);
    const v4 c = image.pixel(xa, yb), d = image.pixel(xb, yb);
    const v4 top = a + (b - a) * tx;
    const v4 bottom = c + (d - c) * tx;
    return top + (bottom - top) * ty;
}

// Mean of n × n linear samples over a footprint (sx, sy) centred on (cx, cy).
template <typename Image>
v4 areaMean(const Image& image, float cx, float cy, float sx, float sy, int n) {
    v4 sum = splat(0);
    for (int j = 0; j < n; ++j) {
        const float v = cy + ((static_cast<float>(j) + 0.5f) / n - 0.5f) * sy;
        for (int i = 0; i < n; ++i) {
            sum += image.sample(cx + ((static_cast<float>(i) + 0.5f) / n - 0.5f) * sx, v);
        }
    }
    return sum * (1.0f / static_cast<float>(n * n));
}

// One sample position along an axis: the two neighbours (clamped) and the second's weight.
struct Tap {
    int i0 = 0, i1 = 0;
    float t = 0;
};

// For pixel centres c = i + 0.5 of `count` pixels: position origin + c × scale + shift, sampled
// linearly between neighbours of a `size`-long axis whose knots lie at whole positions.
std::vector<Tap> axisTaps(int count, float scale, float origin, float shift, int size) {
    std::vector<Tap> taps(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const float p = origin + (static_cast<float>(i) + 0.5f) * scale + shift;
        const int p0 = floorOf(p);
        taps[i] = Tap{std::clamp(p0, 0, size - 1), std::clamp(p0 + 1, 0, size - 1),
                      p - static_cast<float>(p0)};
    }
    return taps;
}

v4 load4(const float* p) {
    v4 out;
    std::memcpy(&out, p, sizeof out);
    return out;
}

// Linear sample of a small image from two rows at a column tap.
v4 mix2(const float* rowA, const float* rowB, Tap c, float ty) {
    const v4 a = load4(rowA + 4 * c.i0), b = load4(rowA + 4 * c.i1);
    const v4 d = load4(rowB + 4 * c.i0), e = load4(rowB + 4 * c.i1);
    const v4 top = a + (b - a) * c.t;
    const v4 bottom = d + (e - d) * c.t;
    return top + (bottom - top) * ty;
}

struct FrameView {
    const std::uint8_t* data;
    std::size_t stride;
    int width;
    int height;

    v4 pixel(int x, int y) const {
        const std::uint8_t* p = data + stride * static_cast<std::size_t>(y) + 4 * x;
        return v4{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]),
                  static_cast<float>(p[3])} *
               (1.0f / 255.0f);
    }

    v4 sample(float u, float v) const { return linearSample(*this, width, height, u, v); }

    v4 areaMean(float cx, float cy, float sx, float sy, int n) const {
        return dorediz::core::areaMean(*this, cx, cy, sx, sy, n);
    }
};

struct ImageView {
    const float* data;
    int width;
    int height;

    v4 pixel(int x, int y) const {
        v4 out;
        std::memcpy(&out, data + (static_cast<std::size_t>(y) * width + x) * 4, sizeof out);
        return out;
    }

    v4 sample(float u, float v) const { return linearSample(*this, width, height, u, v); }
};

void store(float* dst, v4 value) {
    std::memcpy(dst, &value, sizeof value);
}

// The mask as floats, sampled in model pixels.
struct MaskView {
    const float* data;
    float boxX, boxY, toModelX, toModelY;  // frame point → model point

    float sample(float u, float v) const {
        const float x = u - 0.5f, y = v - 0.5f;
        const int x0 = floorOf(x), y0 = floorOf(y);
        const float tx = x - static_cast<float>(x0), ty = y - static_cast<float>(y0);
        const int xa = std::clamp(x0, 0, modelWidth - 1);
        const int xb = std::clamp(x0 + 1, 0, modelWidth - 1);
        const int ya = std::clamp(y0, 0, modelHeight - 1);
        const int yb = std::clamp(y0 + 1, 0, modelHeight - 1);
        const float* ra = data + static_cast<std::size_t>(ya) * modelWidth;
        const float* rb = data + static_cast<std::size_t>(yb) * modelWidth;
        const float top = ra[xa] + (ra[xb] - ra[xa]) * tx;
        const float bottom = rb[xa] + (rb[xb] - rb[xa]) * tx;
        return top + (bottom - top) * ty;
    }

    // The mask at a frame point.
    float at(float qx, float qy) const {
        return sample(boxX + qx * toModelX, boxY + qy * toModelY);
    }
};

std::uint8_t toByte(float v) {
    return static_cast<std::uint8_t>(saturate(v) * 255.0f + 0.5f);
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
    std::vector<float> pass;     // between the two passes of a separable blur
    SmallImage lensIn, lensOut;  // the lens disc's reduced working images
};

struct BackgroundRenderer::Gaussian {
    float sigma = 0;
    std::vector<float> weights;  // centre first, then one side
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

BackgroundRenderer::BackgroundRenderer(platform::WorkerPool& workers)
    : workers_(workers), maskValues_(static_cast<std::size_t>(modelWidth) * modelHeight) {}

BackgroundRenderer::~BackgroundRenderer() = default;

template <typename Body>
void BackgroundRenderer::forRows(int rows, const Body& body) {
    const std::size_t bands =
        std::min<std::size_t>(static_cast<std::size_t>(rows), workers_.threadCount() * 4);
    if (bands <= 1) {
        body(0, rows);
        return;
    }
    workers_.parallelFor(bands, [&](std::size_t band) {
        const int begin = static_cast<int>(band * static_cast<std::size_t>(rows) / bands);
        const int end = static_cast<int>((band + 1) * static_cast<std::size_t>(rows) / bands);
        body(begin, end);
    });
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
    const FrameView view{frame.data(), frame.bytesPerRow(), frame.width(), frame.height()};
    const float bx = g.box[0], by = g.box[1], bw = g.box[2], bh = g.box[3];
    const float scaleX = g.frame[0] / bw, scaleY = g.frame[1] / bh;
    forRows(modelHeight, [&](int begin, int end) {
        std::vector<float> planes(static_cast<std::size_t>(modelWidth) * 4);
        float* red = planes.data();
        float* green = red + modelWidth;
        float* blue = green + modelWidth;
        float* hint = blue + modelWidth;
        std::vector<float> maskRow(modelWidth);
        for (int y = begin; y < end; ++y) {
            const float py = std::clamp(static_cast<float>(y) + 0.5f, by + 0.5f, by + bh - 0.5f);
            ml::halfToFloat(mask.row(static_cast<int>(py)), maskRow.data(), modelWidth);
            for (int x = 0; x < modelWidth; ++x) {
                const float px =
                    std::clamp(static_cast<float>(x) + 0.5f, bx + 0.5f, bx + bw - 0.5f);
                const v4 colour =
                    view.areaMean((px - bx) * scaleX, (py - by) * scaleY, scaleX, scaleY, g.taps);
                blue[x] = colour[0];
                green[x] = colour[1];
                red[x] = colour[2];
                hint[x] = maskRow[static_cast<int>(px)];
            }
            for (int plane = 0; plane < 4; ++plane) {
                ml::floatToHalf(planes.data() + plane * modelWidth,
                                input.row(plane * modelHeight + y), modelWidth);
            }
        }
    });
}

BackgroundRenderer::SmallSet& BackgroundRenderer::smallSet(int width, int height) {
    if (!small_ || small_->width != width || small_->height != height) {
        auto set = std::make_unique<SmallSet>();
        set->width = width;
        set->height = height;
        const std::size_t floats = static_cast<std::size_t>(width) * height * 4;
        for (SmallImage* image : {&set->plain, &set->room, &set->plainBlur, &set->roomBlur,
                                  &set->plainScratch, &set->roomScratch}) {
            image->width = width;
            image->height = height;
            image->pixels.assign(floats, 0.0f);
        }
        set->pass.assign(floats, 0.0f);
        small_ = std::move(set);
        ++smallSetsMade_;
    }
    return *small_;
}

const BackgroundRenderer::Gaussian& BackgroundRenderer::gaussianBlur(float sigma) {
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
    return *gaussian_;
}

void BackgroundRenderer::blur(const SmallImage& source, SmallImage& target,
                              const Gaussian& kernel) {
    const int w = source.width, h = source.height;
    const int reach = static_cast<int>(kernel.weights.size()) - 1;
    const float* weights = kernel.weights.data();
    float* pass = small_->pass.data();
    // Across, edges clamped.
    forRows(h, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const ImageView src{source.pixels.data() + static_cast<std::size_t>(y) * w * 4, w, 1};
            float* dst = pass + static_cast<std::size_t>(y) * w * 4;
            for (int x = 0; x < w; ++x) {
                v4 sum = src.pixel(x, 0) * weights[0];
                if (x >= reach && x + reach < w) {
                    for (int i = 1; i <= reach; ++i) {
                        sum += (src.pixel(x - i, 0) + src.pixel(x + i, 0)) * weights[i];
                    }
                } else {
                    for (int i = 1; i <= reach; ++i) {
                        sum += (src.pixel(std::max(x - i, 0), 0) +
                                src.pixel(std::min(x + i, w - 1), 0)) *
                               weights[i];
                    }
                }
                store(dst + static_cast<std::size_t>(x) * 4, sum);
            }
        }
    });
    // Down, edges clamped.
    forRows(h, [&](int begin, int end) {
        const ImageView src{pass, w, h};
        for (int y = begin; y < end; ++y) {
            float* dst = target.pixels.data() + static_cast<std::size_t>(y) * w * 4;
            for (int x = 0; x < w; ++x) {
                v4 sum = src.pixel(x, y) * weights[0];
                for (int i = 1; i <= reach; ++i) {
                    sum +=
                        (src.pixel(x, std::max(y - i, 0)) + src.pixel(x, std::min(y + i, h - 1))) *
                        weights[i];
                }
                store(dst + static_cast<std::size_t>(x) * 4, sum);
            }
        }
    });
}

int BackgroundRenderer::lensTaps(float radius) {
    // About one and a half taps per pixel of the disc, at most the full spiral.
    const float taps = std::ceil(1.5f * 3.14159265f * radius * radius);
    return std::clamp(static_cast<int>(std::min(taps, 1000.0f)), 8, lensTapCount);
}

void BackgroundRenderer::lensDisc(const SmallImage& source, SmallImage& target, float radius) {
    // Taps on a golden-angle spiral filling the disc evenly.
    const int n = lensTaps(radius);
    float dx[lensTapCount], dy[lensTapCount];
    for (int i = 0; i < n; ++i) {
        const float r = radius * std::sqrt((static_cast<float>(i) + 0.5f) / static_cast<float>(n));
        const float a = static_cast<float>(i) * 2.39996323f;
        dx[i] = r * std::cos(a);
        dy[i] = r * std::sin(a);
    }
    const ImageView src{source.pixels.data(), source.width, source.height};
    forRows(source.height, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            float* dst = target.pixels.data() + static_cast<std::size_t>(y) * source.width * 4;
            const float cy = static_cast<float>(y) + 0.5f;
            for (int x = 0; x < source.width; ++x) {
                const float cx = static_cast<float>(x) + 0.5f;
                v4 sum = splat(0);
                float total = 0;
                for (int i = 0; i < n; ++i) {
                    const v4 s = src.sample(cx + dx[i], cy + dy[i]);
                    // Bright points of the room weigh up to 7 times more and bloom into discs.
                    const float l = saturate(luma(s) / std::max(s[3], 0.001f));
                    const float l2 = l * l;
                    const float w = 1.0f + 6.0f * l2 * l2 * l2;
                    sum += s * w;
                    total += w;
                }
                store(dst + static_cast<std::size_t>(x) * 4, sum / total);
            }
        }
    });
}

void BackgroundRenderer::lens(const SmallImage& source, SmallImage& target, float radius) {
    const float reduce = radius / lensWorkRadius;
    if (reduce <= 1.25f) {
        lensDisc(source, target, radius);
        return;
    }
    // A wide disc is drawn on a reduced copy (its radius lensWorkRadius pixels there) and
    // enlarged back: the disc blurs away what the reduction loses, at a fraction of the taps.
    const int w = source.width, h = source.height;
    const int ww = std::max(1, static_cast<int>(std::lround(w / reduce)));
    const int wh = std::max(1, static_cast<int>(std::lround(h / reduce)));
    for (SmallImage* image : {&small_->lensIn, &small_->lensOut}) {
        if (image->width != ww || image->height != wh) {
            image->width = ww;
            image->height = wh;
            image->pixels.assign(static_cast<std::size_t>(ww) * wh * 4, 0.0f);
        }
    }
    const float sx = static_cast<float>(w) / ww, sy = static_cast<float>(h) / wh;
    const int taps = std::clamp(static_cast<int>(std::ceil(std::max(sx, sy))), 1, 4);
    const ImageView src{source.pixels.data(), w, h};
    forRows(wh, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            float* dst = small_->lensIn.pixels.data() + static_cast<std::size_t>(y) * ww * 4;
            const float cy = (static_cast<float>(y) + 0.5f) * sy;
            for (int x = 0; x < ww; ++x) {
                const float cx = (static_cast<float>(x) + 0.5f) * sx;
                store(dst + static_cast<std::size_t>(x) * 4, areaMean(src, cx, cy, sx, sy, taps));
            }
        }
    });
    lensDisc(small_->lensIn, small_->lensOut, radius / sx);
    const ImageView reduced{small_->lensOut.pixels.data(), ww, wh};
    forRows(h, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            float* dst = target.pixels.data() + static_cast<std::size_t>(y) * w * 4;
            const float v = (static_cast<float>(y) + 0.5f) / sy;
            for (int x = 0; x < w; ++x) {
                store(dst + static_cast<std::size_t>(x) * 4,
                      reduced.sample((static_cast<float>(x) + 0.5f) / sx, v));
            }
        }
    });
}

void BackgroundRenderer::buildEdgeGrid() {
    // The person edge is the mean of four linear mask samples half a model pixel around the
    // point. That equals one linear sample of this grid: at each pixel corner, the mean of the
    // four pixels meeting there (edges clamped).
    edgeValues_.resize(static_cast<std::size_t>(modelWidth + 1) * (modelHeight + 1));
    for (int j = 0; j <= modelHeight; ++j) {
        const float* ra =
            maskValues_.data() + static_cast<std::size_t>(std::max(j - 1, 0)) * modelWidth;
        const float* rb = maskValues_.data() +
                          static_cast<std::size_t>(std::min(j, modelHeight - 1)) * modelWidth;
        float* e = edgeValues_.data() + static_cast<std::size_t>(j) * (modelWidth + 1);
        for (int i = 0; i <= modelWidth; ++i) {
            const int ca = std::max(i - 1, 0), cb = std::min(i, modelWidth - 1);
            e[i] = 0.25f * (ra[ca] + ra[cb] + rb[ca] + rb[cb]);
        }
    }
}

void BackgroundRenderer::composite(const PixelBuffer& frame, const HalfBuffer* mask,
                                   const PixelBuffer* picture, PixelBuffer& output,
                                   const Geometry& g) {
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
    const int smallW = static_cast<int>(g.small[0]), smallH = static_cast<int>(g.small[1]);
    if (smallW < 1 || smallH < 1 || smallW > frame.width() * 4 || smallH > frame.height() * 4 ||
        g.smallTaps < 1 || g.smallTaps > 4 || !(g.sigma > 0) || !(g.radius >= 0)) {
        noTexture("unusable blur size");
    }
    SmallSet& set = smallSet(smallW, smallH);
    if (g.mode >= 1) {
        for (int y = 0; y < modelHeight; ++y) {
            ml::halfToFloat(mask->row(y),
                            maskValues_.data() + static_cast<std::size_t>(y) * modelWidth,
                            modelWidth);
        }
    }
    const MaskView maskView{maskValues_.data(), g.box[0], g.box[1], g.box[2] / g.frame[0],
                            g.box[3] / g.frame[1]};
    const FrameView view{frame.data(), frame.bytesPerRow(), frame.width(), frame.height()};

    // Shrink: the frame averaged into the small size, and in mode 1 the room alone.
    const float scaleX = g.frame[0] / g.small[0], scaleY = g.frame[1] / g.small[1];
    const bool withRoom = g.mode == 1;
    forRows(smallH, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const float cy = (static_cast<float>(y) + 0.5f) * scaleY;
            float* plain = set.plain.pixels.data() + static_cast<std::size_t>(y) * smallW * 4;
            float* room = set.room.pixels.data() + static_cast<std::size_t>(y) * smallW * 4;
            for (int x = 0; x < smallW; ++x) {
                const float cx = (static_cast<float>(x) + 0.5f) * scaleX;
                v4 f = view.areaMean(cx, cy, scaleX, scaleY, g.smallTaps);
                f[3] = 1.0f;
                store(plain + static_cast<std::size_t>(x) * 4, f);
                if (withRoom) {
                    const float keep = 1.0f - maskView.at(cx, cy);
                    v4 r = f * keep;
                    r[3] = keep;
                    store(room + static_cast<std::size_t>(x) * 4, r);
                }
            }
        }
    });

    // Blur pairs.
    struct Pair {
        SmallImage* source;
        SmallImage* scratch;
        SmallImage* target;
    };
    std::vector<Pair> pairs{{&set.plain, &set.plainScratch, &set.plainBlur}};
    if (withRoom) {
        pairs.push_back({&set.room, &set.roomScratch, &set.roomBlur});
    }
    if (g.style == 1) {
        const Gaussian& pre = gaussianBlur(std::max(g.radius / 7.0f, 0.5f));
        for (const Pair& pair : pairs) {
            blur(*pair.source, *pair.scratch, pre);
            lens(*pair.scratch, *pair.target, g.radius);
        }
    } else {
        const Gaussian& kernel = gaussianBlur(g.sigma);
        for (const Pair& pair : pairs) {
            blur(*pair.source, *pair.target, kernel);
        }
    }

    // Composite, one frame pixel at a time. Where each column and row samples the small
    // images and the edge grid is worked out once per axis.
    const float toSmallX = g.small[0] / g.frame[0], toSmallY = g.small[1] / g.frame[1];
    const std::vector<Tap> smallCols = axisTaps(frame.width(), toSmallX, 0.0f, -0.5f, smallW);
    const std::vector<Tap> smallRows = axisTaps(frame.height(), toSmallY, 0.0f, -0.5f, smallH);
    std::vector<Tap> edgeCols, edgeRows;
    if (g.mode >= 1) {
        buildEdgeGrid();
        edgeCols = axisTaps(frame.width(), g.box[2] / g.frame[0], g.box[0], 0.0f, modelWidth + 1);
        edgeRows = axisTaps(frame.height(), g.box[3] / g.frame[1], g.box[1], 0.0f, modelHeight + 1);
    }
    const float* plainBlur = set.plainBlur.pixels.data();
    const float* roomBlur = set.roomBlur.pixels.data();
    const float* edges = edgeValues_.data();
    const bool frosted = g.style == 2;
    const int mode = g.mode;
    forRows(frame.height(), [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const Tap sr = smallRows[y];
            const std::uint8_t* in = frame.row(y);
            const std::uint8_t* behindPicture = mode == 2 ? picture->row(y) : nullptr;
            std::uint8_t* out = output.row(y);
            const float* plainA = plainBlur + static_cast<std::size_t>(sr.i0) * smallW * 4;
            const float* plainB = plainBlur + static_cast<std::size_t>(sr.i1) * smallW * 4;
            const float* roomA = roomBlur + static_cast<std::size_t>(sr.i0) * smallW * 4;
            const float* roomB = roomBlur + static_cast<std::size_t>(sr.i1) * smallW * 4;
            const Tap er = mode >= 1 ? edgeRows[y] : Tap{};
            const float* edgeA = edges + static_cast<std::size_t>(er.i0) * (modelWidth + 1);
            const float* edgeB = edges + static_cast<std::size_t>(er.i1) * (modelWidth + 1);
            for (int x = 0; x < frame.width(); ++x, in += 4, out += 4) {
                const Tap sc = smallCols[x];
                v4 result;
                if (mode == 0) {
                    const v4 plain = mix2(plainA, plainB, sc, sr.t);
                    result = frosted ? frost(plain) : plain;
                } else {
                    const Tap ec = edgeCols[x];
                    const float top = edgeA[ec.i0] + (edgeA[ec.i1] - edgeA[ec.i0]) * ec.t;
                    const float bottom = edgeB[ec.i0] + (edgeB[ec.i1] - edgeB[ec.i0]) * ec.t;
                    const float m = smoothstep(0.45f, 0.95f, top + (bottom - top) * er.t);
                    if (m >= 1.0f) {
                        out[0] = in[0];
                        out[1] = in[1];
                        out[2] = in[2];
                        out[3] = 255;
                        continue;
                    }
                    v4 behind;
                    if (mode == 2) {
                        const std::uint8_t* q = behindPicture + 4 * x;
                        behind = v4{static_cast<float>(q[0]), static_cast<float>(q[1]),
                                    static_cast<float>(q[2]), 255.0f} *
                                 (1.0f / 255.0f);
                    } else {
                        const v4 plain = mix2(plainA, plainB, sc, sr.t);
                        const v4 r = mix2(roomA, roomB, sc, sr.t);
                        const v4 room = r / std::max(r[3], 0.001f);
                        behind = plain + (room - plain) * saturate(4.0f * r[3]);
                        if (frosted) {
                            behind = frost(behind);
                        }
                    }
                    if (m <= 0.0f) {
                        result = behind;
                    } else {
                        const v4 f = view.pixel(x, y);
                        result = behind + (f - behind) * m;
                    }
                }
                out[0] = toByte(result[0]);
                out[1] = toByte(result[1]);
                out[2] = toByte(result[2]);
                out[3] = 255;
            }
        }
    });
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
        if (std::strcmp(key, name) == 0) {
            return image;
        }
    }
    return nullptr;
}

}  // namespace dorediz::core
