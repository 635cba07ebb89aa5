// Each operator, run through the whole runtime (file → reader → planner → kernels), against a
// naive double-precision implementation of the operator's definition.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "platform/ml/Half.h"
#include "platform/ml/Interpreter.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/tests/TfliteWriter.h"

namespace dorediz::ml {
namespace {

using testing::TfliteWriter;

// These values go unchanged into the padding field of the option tables, so they must keep the
// numbers the model format uses.
enum Pad { same = 0, valid = 1 };

// One image without a batch dimension, stored row by row with the channels of a cell side by side.
// `v` must hold h * w * c values, since `at` does no bounds check. With w = 7 and c = 3, at(1, 2,
// 1) reads element (1 * 7 + 2) * 3 + 1 = 28.
struct Image {
    int h = 1, w = 1, c = 1;
    std::vector<float> v;
    float at(int y, int x, int k) const { return v[(static_cast<std::size_t>(y) * w + x) * c + k]; }
};

// The generator is seeded on each call, so equal arguments give equal values and a failing case
// can be repeated.
std::vector<float> randomValues(std::size_t n, unsigned seed, float lo = -1.0f, float hi = 1.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<float> v(n);
    for (float& x : v) {
        x = d(rng);
    }
    return v;
}

Image randomImage(int h, int w, int c, unsigned seed) {
    return Image{h, w, c, randomValues(static_cast<std::size_t>(h) * w * c, seed)};
}

// SAME rounds in / stride up, so 9 cells at stride 2 give (9 + 1) / 2 = 5. VALID counts only
// windows that fit entirely, so 6 cells with k = 3 and stride 1 give 4.
int outSize(int in, int k, int stride, Pad pad) {
    return pad == same ? (in + stride - 1) / stride : (in - k) / stride + 1;
}
// Returns the padding before the first cell only. An odd total leaves its extra cell at the far
// end: 10 cells, k = 5, stride 2 need 4 * 2 + 5 - 10 = 3, of which 1 goes before and 2 after. The
// clamp to 0 covers strides that skip past the last cells.
int padFor(int in, int out, int k, int stride, Pad pad) {
    return pad == same ? std::max((out - 1) * stride + k - in, 0) / 2 : 0;
}

// Codes follow the fused activation field of the option tables: 1 is relu and 3 is relu6. Any
// other code passes x through, so a case with a new code needs a branch here, or its expected
// values will be linear.
double act(double x, int a) {
    switch (a) {
        case 1:
            return std::max(x, 0.0);
        case 3:
            return std::min(std::max(x, 0.0), 6.0);
        default:
            return x;
    }
}

// filter [o][kh][kw][c]
Image refConv(const Image& in, const std::vector<float>& filter, const std::vector<float>& bias,
              int o, int k, int stride, Pad pad, int activation) {
    Image out{outSize(in.h, k, stride, pad), outSize(in.w, k, stride, pad), o, {}};
    out.v.resize(static_cast<std::size_t>(out.h) * out.w * o);
    // Rows and columns get separate padding because a non-square input can need different amounts.
    const int pt = padFor(in.h, out.h, k, stride, pad), pl = padFor(in.w, out.w, k, stride, pad);
    for (int y = 0; y < out.h; ++y) {
        for (int x = 0; x < out.w; ++x) {
            for (int oc = 0; oc < o; ++oc) {
                // The sum stays in double and is rounded to float once, after the activation, so
                // the reference adds almost no error of its own to the comparison.
                double s = bias[oc];
                for (int ky = 0; ky < k; ++ky) {
                    for (int kx = 0; kx < k; ++kx) {
                        const int iy = y * stride - pt + ky, ix = x * stride - pl + kx;
                        // Skipping a cell outside the input has the same effect as padding with
                        // zeros. With pt = 1, the first window row at y = 0 has iy = -1 and adds
                        // nothing.
                        if (iy < 0 || ix < 0 || iy >= in.h || ix >= in.w) {
                            continue;
                        }
                        for (int ic = 0; ic < in.c; ++ic) {
                            s += static_cast<double>(in.at(iy, ix, ic)) *
                                 filter[((static_cast<std::size_t>(oc) * k + ky) * k + kx) * in.c +
                                        ic];
                        }
                    }
                }
                out.v[(static_cast<std::size_t>(y) * out.w + x) * o + oc] =
                    static_cast<float>(act(s, activation));
            }
        }
    }
    return out;
}

// Runs a one-input model with every kernel set and two thread counts; all must agree with
// `expected`.
void expectRuns(const std::vector<std::uint8_t>& file, const Image& input,
                const std::vector<float>& expected, double tolerance = 2e-5) {
    // Four runs in total: one and three threads, each with the default and the generic kernels.
    for (std::size_t threads : {1, 3}) {
        for (bool generic : {false, true}) {
            // A new interpreter for each combination keeps tensor contents and kernel choice from
            // leaking from one run into the next.
            Interpreter m(file, Interpreter::Options{threads});
            if (generic) {
                m.useGenericKernels();
            }
            // This must come before the copy, which would otherwise write past a smaller input
            // buffer. A failed ASSERT returns from this helper only, so the calling test goes on
            // to its next case.
            ASSERT_EQ(m.input(0).size(), input.v.size());
            std::copy(input.v.begin(), input.v.end(), m.input(0).begin());
            m.invoke();
            const auto out = m.output(0);
            ASSERT_EQ(out.size(), expected.size());
            double worst = 0;
            std::size_t worstAt = 0;
            for (std::size_t i = 0; i < out.size(); ++i) {
                // The 1 in the divisor makes the error absolute near zero and relative for large
                // values. At the default tolerance an expected 0 allows a difference of 2e-5, and
                // an expected 4 allows 2e-5 * 5 = 1e-4.
                const double err = std::abs(out[i] - expected[i]) / (1.0 + std::abs(expected[i]));
                if (err > worst) {
                    worst = err;
                    worstAt = i;
                }
            }
            // Only the worst element is reported, so a broken kernel gives one message per run and
            // not one per element.
            EXPECT_LE(worst, tolerance)
                << "threads " << threads << (generic ? " generic" : " best") << " at " << worstAt
                << ": " << out[worstAt] << " vs " << expected[worstAt];
        }
    }
}

// `h`, `w` and `c` describe the input and `o` counts the output channels. The kernel is k by k and
// the stride is the same on both axes. The case table fills the fields by position, so their order
// matters.
struct ConvCase {
    int h, w, c, o, k, stride;
    Pad pad;
    int activation;
};

TEST(Operators, Conv2dMatchesDefinition) {
    const ConvCase cases[] = {
        {9, 7, 3, 13, 3, 2, same, 1},    // first-layer shape, odd sizes, channel tail
        {10, 10, 8, 32, 5, 2, same, 0},  // four output blocks at once
        {6, 5, 4, 20, 3, 1, valid, 3},   // relu6
        {8, 8, 24, 40, 1, 1, valid, 0},  // pointwise, 16 + 16 + 8
        {5, 6, 16, 8, 1, 1, same, 1},    // pointwise, one block
        {4, 4, 17, 12, 1, 1, valid, 0},  // pointwise with a scalar tail
        {7, 3, 5, 3, 1, 2, same, 0},     // 1×1 with stride: not the pointwise path
    };
    // The seed moves on with every tensor drawn, so input, filter and bias differ from one
    // another. Adding a case in the middle also changes the random data of all later cases.
    unsigned seed = 1;
    for (const ConvCase& t : cases) {
        SCOPED_TRACE(::testing::Message() << t.h << "x" << t.w << "x" << t.c << " → " << t.o << " k"
                                          << t.k << " s" << t.stride);
        const Image in = randomImage(t.h, t.w, t.c, seed++);
        const auto filter = randomValues(static_cast<std::size_t>(t.o) * t.k * t.k * t.c, seed++);
        const auto bias = randomValues(static_cast<std::size_t>(t.o), seed++);
        // The reference also fixes the declared output shape below. The first case, 9 by 7 at
        // stride 2 with SAME padding, gives 5 by 4.
        const Image want = refConv(in, filter, bias, t.o, t.k, t.stride, t.pad, t.activation);
        TfliteWriter m;
        const int x = m.tensor({1, t.h, t.w, t.c});
        const int f = m.constant({t.o, t.k, t.k, t.c}, filter);
        const int b = m.constant({t.o}, bias);
        const int y = m.tensor({1, want.h, want.w, t.o});
        // Operators name their tensors by the index that tensor() and constant() returned, in the
        // order input, filter, bias. The 1 is the union tag that belongs to the convolution
        // options.
        m.op(testing::tfConv2d, {x, f, b}, {y}, 1,
             testing::convOptions(t.pad, t.stride, t.activation));
        expectRuns(m.finish({x}, {y}), in, want.v);
    }
}

TEST(Operators, Fp16WeightsDequantizedAndActivationFused) {
    // fp16 filter → DEQUANTIZE → CONV_2D → HARD_SWISH: the conv step absorbs the activation.
    const Image in = randomImage(6, 6, 8, 11);
    // Not const, because the loop below replaces each weight with its rounded value.
    auto filter = randomValues(16 * 3 * 3 * 8, 12);
    std::vector<std::uint8_t> halves;
    for (float& v : filter) {
        const std::uint16_t h = floatToHalf(v);
        // The reference must use the weight the model can really hold. Without this write-back it
        // would keep the full float value, and the rounding to half precision could exceed the
        // tolerance.
        v = halfToFloat(h);
        // The low byte goes first, since the model file is little-endian.
        halves.push_back(static_cast<std::uint8_t>(h & 0xff));
        halves.push_back(static_cast<std::uint8_t>(h >> 8));
    }
    const std::vector<float> bias(16, 0.25f);
    // Activation 0 keeps the reference linear here; the loop below then applies hard swish, as the
    // third operator of the model does.
    Image want = refConv(in, filter, bias, 16, 3, 1, same, 0);
    for (float& v : want.v) {
        // Values of -3 and below become 0, and values of 3 and above stay as they are. In between,
        // 1 becomes 1 * 4 / 6, about 0.667.
        v = v * std::min(std::max(v + 3.0f, 0.0f), 6.0f) / 6.0f;
    }
    TfliteWriter m;
    const int x = m.tensor({1, 6, 6, 8});
    const int fh = m.tensor({16, 3, 3, 8}, TfliteWriter::f16, halves);
    // Has no data of its own: the DEQUANTIZE operator produces it from `fh`, and the convolution
    // reads it as its filter.
    const int f = m.tensor({16, 3, 3, 8});
    const int b = m.constant({16}, bias);
    const int c = m.tensor({1, 6, 6, 16});
    const int y = m.tensor({1, 6, 6, 16});
    m.op(testing::tfDequantize, {fh}, {f});
    m.op(testing::tfConv2d, {x, f, b}, {c}, 1, testing::convOptions(same, 1));
    m.op(testing::tfHardSwish, {c}, {y});
    const auto file = m.finish({x}, {y});
    // Correct output alone would not show whether fusion took place, so the plan is checked as
    // well. One step for three operators means that neither DEQUANTIZE nor HARD_SWISH runs
    // separately.
    EXPECT_EQ(Interpreter(file).stepCount(), 1u);
    expectRuns(file, in, want.v);
}

// There is no output channel count because the tests use a depth multiplier of 1, which gives as
// many output channels as input channels.
struct DepthwiseCase {
    int h, w, c, k, stride;
    Pad pad;
};

TEST(Operators, DepthwiseMatchesDefinition) {
    const DepthwiseCase cases[] = {
        {9, 16, 20, 5, 2, same},  // channel tail, stride 2, odd height
        {8, 8, 16, 3, 1, same},
        {7, 9, 8, 3, 2, valid},
    };
    unsigned seed = 100;
    for (const DepthwiseCase& t : cases) {
        SCOPED_TRACE(::testing::Message() << t.h << "x" << t.w << "x" << t.c << " k" << t.k);
        const Image in = randomImage(t.h, t.w, t.c, seed++);
        const auto filter = randomValues(static_cast<std::size_t>(t.k) * t.k * t.c, seed++);
        const auto bias = randomValues(static_cast<std::size_t>(t.c), seed++);
        // The two axes can be padded differently. In the first case the height 9 gives 5 rows and
        // (4 * 2 + 5 - 9) / 2 = 2 rows of padding, while the width 16 gives 8 columns and (7 * 2 +
        // 5 - 16) / 2 = 1.
        const int oh = outSize(t.h, t.k, t.stride, t.pad), ow = outSize(t.w, t.k, t.stride, t.pad);
        const int pt = padFor(t.h, oh, t.k, t.stride, t.pad),
                  pl = padFor(t.w, ow, t.k, t.stride, t.pad);
        std::vector<float> want;
        for (int y = 0; y < oh; ++y) {
            for (int x = 0; x < ow; ++x) {
                for (int ch = 0; ch < t.c; ++ch) {
                    // Each output channel reads only the input channel with the same number, so
                    // there is no inner loop over input channels as in refConv.
                    double s = bias[ch];
                    for (int ky = 0; ky < t.k; ++ky) {
                        for (int kx = 0; kx < t.k; ++kx) {
                            const int iy = y * t.stride - pt + ky, ix = x * t.stride - pl + kx;
                            if (iy >= 0 && ix >= 0 && iy < t.h && ix < t.w) {
                                s += static_cast<double>(in.at(iy, ix, ch)) *
                                     filter[(static_cast<std::size_t>(ky) * t.k + kx) * t.c + ch];
                            }
                        }
                    }
                    // The clamp at 0 is the relu requested by the last argument of
                    // depthwiseOptions below, so the two must change together. Appending in the
                    // order y, x, ch gives the tensor layout without an index calculation.
                    want.push_back(static_cast<float>(std::max(s, 0.0)));
                }
            }
        }
        TfliteWriter m;
        const int x = m.tensor({1, t.h, t.w, t.c});
        const int f = m.constant({1, t.k, t.k, t.c}, filter);
        const int b = m.constant({t.c}, bias);
        const int y = m.tensor({1, oh, ow, t.c});
        m.op(testing::tfDepthwiseConv2d, {x, f, b}, {y}, 2,
             testing::depthwiseOptions(t.pad, t.stride, 1));
        expectRuns(m.finish({x}, {y}), in, want);
    }
}

// Works the other way round from refConv: each input cell adds its weighted values to a k by k
// window of the output, and windows overlap where k is larger than the stride.
TEST(Operators, TransposeConvBiasMatchesDefinition) {
    struct Case {
        int h, w, c, o, k, stride;
    };
    // The last is large enough to be split over threads, with windows that overlap rows.
    const Case cases[] = {{4, 5, 16, 1, 2, 2}, {3, 4, 5, 3, 3, 2}, {40, 24, 8, 3, 3, 2}};
    unsigned seed = 200;
    for (const Case& t : cases) {
        const Image in = randomImage(t.h, t.w, t.c, seed++);
        const auto filter = randomValues(static_cast<std::size_t>(t.o) * t.k * t.k * t.c, seed++);
        const auto bias = randomValues(static_cast<std::size_t>(t.o), seed++);
        const int oh = t.h * t.stride, ow = t.w * t.stride;
        // Padding of the forward convolution from the output back to the input.
        const int pt = std::max((t.h - 1) * t.stride + t.k - oh, 0) / 2;
        // Integer division drops an odd cell. For 4 columns with k = 3 and stride 2 the total is 3
        // * 2 + 3 - 8 = 1, so pl is 0 and the last window covers columns 6 to 8, of which column 8
        // is cut off below.
        const int pl = std::max((t.w - 1) * t.stride + t.k - ow, 0) / 2;
        // An output cell is complete only after every input cell has been visited, so the sums
        // stay in double until then.
        std::vector<double> acc(static_cast<std::size_t>(oh) * ow * t.o, 0.0);
        for (int iy = 0; iy < t.h; ++iy) {
            for (int ix = 0; ix < t.w; ++ix) {
                for (int ky = 0; ky < t.k; ++ky) {
                    for (int kx = 0; kx < t.k; ++kx) {
                        const int oy = iy * t.stride - pt + ky, ox = ix * t.stride - pl + kx;
                        if (oy < 0 || ox < 0 || oy >= oh || ox >= ow) {
                            continue;
                        }
                        for (int oc = 0; oc < t.o; ++oc) {
                            for (int ic = 0; ic < t.c; ++ic) {
                                acc[(static_cast<std::size_t>(oy) * ow + ox) * t.o + oc] +=
                                    static_cast<double>(in.at(iy, ix, ic)) *
                                    filter[((static_cast<std::size_t>(oc) * t.k + ky) * t.k + kx) *
                                               t.c +
                                           ic];
                            }
                        }
                    }
                }
            }
        }
        std::vector<float> want(acc.size());
        for (std::size_t i = 0; i < acc.size(); ++i) {
            // The bias is added once per output value, after all windows. Adding it inside the
            // loops would count it again for each overlap. Channels are innermost, so i % o is the
            // channel: with o = 3, element 7 belongs to channel 1.
            want[i] = static_cast<float>(acc[i] + bias[i % t.o]);
        }
        TfliteWriter m;
        const int x = m.tensor({1, t.h, t.w, t.c});
        const int f = m.constant({t.o, t.k, t.k, t.c}, filter);
        const int b = m.constant({t.o}, bias);
        const int y = m.tensor({1, oh, ow, t.o});
        // The custom operator takes its parameters as raw bytes, here three 32-bit integers, the
        // last two being the stride for each axis.
        std::vector<std::uint8_t> params(12);
        const std::int32_t words[3] = {1, t.stride, t.stride};
        std::memcpy(params.data(), words, 12);
        // With null options, op() writes neither the tag nor a builtin table. The operator is
        // identified by its name and configured by `params`.
        m.op(testing::tfCustom, {x, f, b}, {y}, 0, nullptr, "Convolution2DTransposeBias", params);
        expectRuns(m.finish({x}, {y}), in, want);
    }
}

TEST(Operators, ResizeBilinearMatchesDefinition) {
    struct Case {
        int h, w, c, oh, ow;
        bool alignCorners, halfPixel;
    };
    const Case cases[] = {
        {5, 8, 16, 9, 16, false, true},
        {4, 4, 3, 8, 8, true, false},
        {3, 5, 9, 6, 10, false, false},
        {16, 16, 20, 32, 32, false, true},
    };
    unsigned seed = 300;
    for (const Case& t : cases) {
        const Image in = randomImage(t.h, t.w, t.c, seed++);
        // Input distance covered by one output step. With aligned corners, 4 to 8 gives 3 / 7, so
        // output 7 lands exactly on input 3; otherwise it is 4 / 8. The test o > 1 avoids a
        // division by zero.
        auto scale = [&](int i, int o) {
            return (t.alignCorners && o > 1) ? double(i - 1) / (o - 1) : double(i) / o;
        };
        std::vector<float> want;
        for (int y = 0; y < t.oh; ++y) {
            // With half-pixel centres a position can fall before the first row: for 5 to 9, row 0
            // maps to 0.5 * 5 / 9 - 0.5, about -0.22.
            const double sy =
                t.halfPixel ? (y + 0.5) * scale(t.h, t.oh) - 0.5 : y * scale(t.h, t.oh);
            // Clamping makes y0 and y1 the same row at the borders. The weights 1 - dy and dy
            // still add up to 1, even when dy is negative, so the result is simply that row's
            // value.
            const int y0 = std::clamp(static_cast<int>(std::floor(sy)), 0, t.h - 1);
            const int y1 = std::min(static_cast<int>(std::ceil(sy)), t.h - 1);
            const double dy = sy - y0;
            for (int x = 0; x < t.ow; ++x) {
                const double sx =
                    t.halfPixel ? (x + 0.5) * scale(t.w, t.ow) - 0.5 : x * scale(t.w, t.ow);
                const int x0 = std::clamp(static_cast<int>(std::floor(sx)), 0, t.w - 1);
                const int x1 = std::min(static_cast<int>(std::ceil(sx)), t.w - 1);
                const double dx = sx - x0;
                for (int k = 0; k < t.c; ++k) {
                    const double top = in.at(y0, x0, k) * (1 - dx) + in.at(y0, x1, k) * dx;
                    const double bottom = in.at(y1, x0, k) * (1 - dx) + in.at(y1, x1, k) * dx;
                    want.push_back(static_cast<float>(top * (1 - dy) + bottom * dy));
                }
            }
        }
        TfliteWriter m;
        const int x = m.tensor({1, t.h, t.w, t.c});
        // The target size is passed as a constant integer tensor, height first, and not through
        // the options.
        const int size = m.ints({t.oh, t.ow});
        const int y = m.tensor({1, t.oh, t.ow, t.c});
        auto options = testing::fbTable();
        // Both flags are one-byte booleans. Fields 0 and 1 are not set, so a reader sees them as
        // absent.
        options->scalar<std::uint8_t>(2, t.alignCorners).scalar<std::uint8_t>(3, t.halfPixel);
        m.op(testing::tfResizeBilinear, {x, size}, {y}, 15, options);
        expectRuns(m.finish({x}, {y}), in, want);
    }
}

TEST(Operators, PoolingAndMean) {
    // Average pool with SAME padding counts only the cells inside the input.
    const Image in = randomImage(7, 7, 5, 400);
    {
        const int o = 4;  // ceil(7 / 2)
        // One value serves both axes because the input is square: (3 * 2 + 3 - 7) / 2 = 1.
        const int pad = padFor(7, o, 3, 2, same);
        std::vector<float> want;
        for (int y = 0; y < o; ++y) {
            for (int x = 0; x < o; ++x) {
                for (int k = 0; k < 5; ++k) {
                    double s = 0;
                    int n = 0;
                    for (int ky = 0; ky < 3; ++ky) {
                        for (int kx = 0; kx < 3; ++kx) {
                            const int iy = y * 2 - pad + ky, ix = x * 2 - pad + kx;
                            if (iy >= 0 && ix >= 0 && iy < 7 && ix < 7) {
                                s += in.at(iy, ix, k);
                                // The divisor is the number of cells actually read. A corner
                                // window covers 4 cells, an edge window 6 and an inner one 9;
                                // dividing by 9 throughout would make the border too small.
                                ++n;
                            }
                        }
                    }
                    want.push_back(static_cast<float>(s / n));
                }
            }
        }
        TfliteWriter m;
        const int x = m.tensor({1, 7, 7, 5});
        const int y = m.tensor({1, o, o, 5});
        m.op(testing::tfAveragePool2d, {x}, {y}, 5, testing::poolOptions(same, 2, 3));
        expectRuns(m.finish({x}, {y}), in, want);
    }
    // Global average as a VALID pool and as MEAN over height and width.
    std::vector<float> mean(5, 0.0f);
    for (int k = 0; k < 5; ++k) {
        double s = 0;
        for (int y = 0; y < 7; ++y) {
            for (int x = 0; x < 7; ++x) {
                s += in.at(y, x, k);
            }
        }
        mean[k] = static_cast<float>(s / 49);
    }
    // Both models must give the same five means, so one set of expected values checks two
    // operators.
    for (bool asMean : {false, true}) {
        TfliteWriter m;
        const int x = m.tensor({1, 7, 7, 5});
        const int y = m.tensor({1, 1, 1, 5});
        if (asMean) {
            auto options = testing::fbTable();
            // Keeps the reduced axes as size 1, which matches the declared output shape of 1, 1,
            // 1, 5.
            options->scalar<std::uint8_t>(0, 1);
            // The axes are given as 2, 1, so the runtime has to accept them out of order.
            m.op(testing::tfMean, {x, m.ints({2, 1})}, {y}, 27, options);
        } else {
            // A 7 by 7 VALID window fits a 7 by 7 input exactly once, which leaves a single output
            // cell.
            m.op(testing::tfAveragePool2d, {x}, {y}, 5, testing::poolOptions(valid, 7, 7));
        }
        expectRuns(m.finish({x}, {y}), in, mean);
    }
}

TEST(Operators, ElementwiseAndBroadcast) {
    struct Case {
        int builtin;
        std::vector<int> a, b, out;
        int activation;
    };
    const Case cases[] = {
        {testing::tfAdd, {1, 5, 6, 12}, {1, 5, 6, 12}, {1, 5, 6, 12}, 1},  // same shape, relu
        {testing::tfMul, {1, 4, 4, 24}, {1, 1, 1, 24}, {1, 4, 4, 24}, 0},  // squeeze-excite scale
        {testing::tfMul, {1, 1, 1, 8}, {1, 3, 3, 8}, {1, 3, 3, 8}, 0},     // scale first
        {testing::tfMul, {1, 4, 1, 3}, {1, 1, 5, 3}, {1, 4, 5, 3}, 0},     // both stretch
        {testing::tfAdd, {1, 3, 3, 5}, {5}, {1, 3, 3, 5}, 3},              // lower rank, relu6
        {testing::tfMul, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, 0},     // same-shape product
    };
    unsigned seed = 500;
    for (const Case& t : cases) {
        auto count = [](const std::vector<int>& s) {
            std::size_t n = 1;
            for (int d : s)
                n *= d;
            return n;
        };
        // The range is wide enough for sums up to 8 in size, so relu6 can be reached at its upper
        // limit as well as at 0.
        const auto a = randomValues(count(t.a), seed++, -4, 4);
        const auto b = randomValues(count(t.b), seed++, -4, 4);
        // Shapes line up at their last axis, so missing axes are added in front: {5} becomes {1,
        // 1, 1, 5}.
        auto pad4 = [](std::vector<int> s) {
            while (s.size() < 4)
                s.insert(s.begin(), 1);
            return s;
        };
        const auto pa = pad4(t.a), pb = pad4(t.b), po = pad4(t.out);
        std::vector<float> want;
        for (int i0 = 0; i0 < po[0]; ++i0)
            for (int i1 = 0; i1 < po[1]; ++i1)
                for (int i2 = 0; i2 < po[2]; ++i2)
                    for (int i3 = 0; i3 < po[3]; ++i3) {
                        // An axis of size 1 stays at index 0 while the output index moves, which
                        // repeats its values. For output position (0, 2, 4, 1), shape {1, 1, 5, 3}
                        // reads element 4 * 3 + 1 = 13 and shape {1, 4, 1, 3} reads 2 * 3 + 1 = 7.
                        auto idx = [&](const std::vector<int>& s) {
                            const int j[4] = {s[0] == 1 ? 0 : i0, s[1] == 1 ? 0 : i1,
                                              s[2] == 1 ? 0 : i2, s[3] == 1 ? 0 : i3};
                            return ((static_cast<std::size_t>(j[0]) * s[1] + j[1]) * s[2] + j[2]) *
                                       s[3] +
                                   j[3];
                        };
                        const double x = a[idx(pa)], y = b[idx(pb)];
                        want.push_back(static_cast<float>(
                            act(t.builtin == testing::tfMul ? x * y : x + y, t.activation)));
                    }
        TfliteWriter m;
        const int x = m.tensor(t.a);
        // The second operand is a constant because expectRuns fills only one input. It keeps its
        // original rank, so the runtime has to do the broadcasting itself.
        const int k = m.constant(t.b, b);
        const int y = m.tensor(t.out);
        auto options = testing::fbTable();
        options->scalar<std::int8_t>(0, static_cast<std::int8_t>(t.activation));
        m.op(t.builtin, {x, k}, {y}, t.builtin == testing::tfMul ? 21 : 11, options);
        // expectRuns looks only at the values, so a flat shape is enough here.
        Image in{1, 1, static_cast<int>(a.size()), a};
        expectRuns(m.finish({x}, {y}), in, want);
    }
}

TEST(Operators, ActivationsAcrossTheirRange) {
    std::vector<float> values;
    // Counting in integers keeps rounding errors from building up over the 8001 steps.
    for (int i = -4000; i <= 4000; ++i) {
        values.push_back(static_cast<float>(i) * 0.01f);  // −40 … 40
    }
    const Image in{1, 1, static_cast<int>(values.size()), values};
    struct Case {
        int builtin;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        double (*f)(double);
    };
    const Case cases[] = {
        {testing::tfLogistic, [](double x) { return 1.0 / (1.0 + std::exp(-x)); }},
        {testing::tfHardSwish,
         [](double x) { return x * std::min(std::max(x + 3, 0.0), 6.0) / 6; }},
        {testing::tfRelu, [](double x) { return std::max(x, 0.0); }},
    };
    for (const Case& t : cases) {
        std::vector<float> want;
        for (float v : values) {
            // The reference starts from the same float the model receives, so the rounding of the
            // input does not count as an error.
            want.push_back(static_cast<float>(t.f(v)));
        }
        TfliteWriter m;
        const int x = m.tensor({1, 1, 1, static_cast<int>(values.size())});
        const int y = m.tensor({1, 1, 1, static_cast<int>(values.size())});
        m.op(t.builtin, {x}, {y});
        // Each output depends on a single input with no long sum, so the limit is tighter than the
        // default.
        expectRuns(m.finish({x}, {y}), in, want, 1e-6);
    }
}

}  // namespace
}  // namespace dorediz::ml
