// Kernels that run rarely or on small tensors: plain loops.

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ml/Kernels.h"

namespace dorediz::ml::kernels {

namespace {

// Offset of channel 0 of pixel (y, x). Widening y first keeps the whole product in size_t; callers
// must have ruled out negative y and x. With w = 4 and c = 3, pixel (2, 1) starts at (2 * 4 + 1) *
// 3 = 27.
std::size_t at(Shape s, int y, int x) {
    return (static_cast<std::size_t>(y) * s.w + x) * s.c;
}

// sum[k] += in[p][k] over pixels [0, pixels) in order, for every channel k: the order of each
// channel's terms is that of a plain loop over pixels, so the result is the same, but several
// channels go at once.
void sumPixels(const float* in, std::size_t pixels, int c, double* sum) {
    typedef double v4d __attribute__((vector_size(32)));
    // Bounds acc, so one pass over the pixels covers at most 64 channels. With c = 70 the first
    // pass takes 16 blocks, the second takes one block of 4, and the scalar loop below takes the
    // last 2.
    constexpr int maxBlocks = 16;
    int k = 0;
    while (c - k >= 4) {
        const int blocks = std::min((c - k) / 4, maxBlocks);
        v4d acc[maxBlocks];
        for (int b = 0; b < blocks; ++b) {
            // Starts from what sum already holds, so the caller must zero it beforehand.
            acc[b] = v4d{sum[k + 4 * b], sum[k + 4 * b + 1], sum[k + 4 * b + 2], sum[k + 4 * b + 3]};
        }
        for (std::size_t p = 0; p < pixels; ++p) {
            const float* src = in + p * c + k;
            for (int b = 0; b < blocks; ++b) {
                acc[b] += v4d{src[4 * b], src[4 * b + 1], src[4 * b + 2], src[4 * b + 3]};
            }
        }
        for (int b = 0; b < blocks; ++b) {
            for (int j = 0; j < 4; ++j) {
                sum[k + 4 * b + j] = acc[b][j];
            }
        }
        k += 4 * blocks;
    }
    // The last c % 4 channels. Testing k < c here skips the walk over the pixels when no channel
    // is left.
    for (std::size_t p = 0; p < pixels && k < c; ++p) {
        const float* src = in + p * c;
        for (int j = k; j < c; ++j) {
            sum[j] += src[j];
        }
    }
}

}  // namespace

void depthwiseAny(const float* in, Shape is, const float* weights, const float* bias, float* out,
                  Shape os, const Window& w, int multiplier, Activation act) {
    for (int y = 0; y < os.h; ++y) {
        for (int x = 0; x < os.w; ++x) {
            for (int ic = 0; ic < is.c; ++ic) {
                for (int m = 0; m < multiplier; ++m) {
                    const int oc = ic * multiplier + m;
                    float sum = bias ? bias[oc] : 0.0f;
                    for (int ky = 0; ky < w.kh; ++ky) {
                        // Taps outside the input are skipped, which gives the same sum as padding
                        // with zeros. With padTop = 1, output row 0 and ky = 0 fall on row -1 and
                        // add nothing.
                        const int iy = y * w.strideH - w.padTop + ky * w.dilationH;
                        if (iy < 0 || iy >= is.h) {
                            continue;
                        }
                        for (int kx = 0; kx < w.kw; ++kx) {
                            const int ix = x * w.strideW - w.padLeft + kx * w.dilationW;
                            if (ix < 0 || ix >= is.w) {
                                continue;
                            }
                            // The weights are indexed by output channel, so os.c must equal is.c *
                            // multiplier for the packing to match.
                            sum += in[at(is, iy, ix) + ic] *
                                   weights[static_cast<std::size_t>(ky * w.kw + kx) * os.c + oc];
                        }
                    }
                    out[at(os, y, x) + oc] = activation(sum, act);
                }
            }
        }
    }
}

void averagePool(const float* in, Shape is, float* out, Shape os, const Window& w, Activation act) {
    std::vector<double> sum(static_cast<std::size_t>(is.c));
    // A window larger than the input also qualifies, because its extra cells would lie outside and
    // not be counted. Without padding the window starts at cell (0, 0), so it covers every cell.
    if (os.h == 1 && os.w == 1 && w.padTop == 0 && w.padLeft == 0 && w.kh >= is.h &&
        w.kw >= is.w) {
        // One window over the whole input (global pooling), the cells in the same order.
        std::fill(sum.begin(), sum.end(), 0.0);
        const std::size_t cells = static_cast<std::size_t>(is.h) * is.w;
        sumPixels(in, cells, is.c, sum.data());
        for (int c = 0; c < os.c; ++c) {
            out[c] = activation(cells ? static_cast<float>(sum[c] / static_cast<int>(cells)) : 0.0f,
                                act);
        }
        return;
    }
    for (int y = 0; y < os.h; ++y) {
        for (int x = 0; x < os.w; ++x) {
            std::fill(sum.begin(), sum.end(), 0.0);
            // Counted afresh for each window, since windows at the border hold fewer cells: a 3×3
            // window at a corner with padding 1 on a large input divides by 4, not 9.
            int cells = 0;
            for (int ky = 0; ky < w.kh; ++ky) {
                const int iy = y * w.strideH - w.padTop + ky;
                if (iy < 0 || iy >= is.h) {
                    continue;
                }
                for (int kx = 0; kx < w.kw; ++kx) {
                    const int ix = x * w.strideW - w.padLeft + kx;
                    if (ix < 0 || ix >= is.w) {
                        continue;
                    }
                    const float* src = in + at(is, iy, ix);
                    // Sums run over is.c and results over os.c, so the two must be equal.
                    for (int c = 0; c < is.c; ++c) {
                        sum[c] += src[c];
                    }
                    ++cells;
                }
            }
            float* dst = out + at(os, y, x);
            for (int c = 0; c < os.c; ++c) {
                // A window that lies wholly in the padding has no cells; it yields activation(0)
                // instead of dividing by zero.
                dst[c] = activation(cells ? static_cast<float>(sum[c] / cells) : 0.0f, act);
            }
        }
    }
}

// Adds up in double and rounds to float once, at the end. The input must have at least one pixel,
// as the count is the divisor.
void meanSpatial(const float* in, Shape is, float* out) {
    std::vector<double> sum(static_cast<std::size_t>(is.c), 0.0);
    const std::size_t pixels = static_cast<std::size_t>(is.h) * is.w;
    sumPixels(in, pixels, is.c, sum.data());
    for (int c = 0; c < is.c; ++c) {
        out[c] = static_cast<float>(sum[c] / static_cast<double>(pixels));
    }
}

void broadcastBinary(OpKind kind, const float* a, const int* aShape, const float* b,
                     const int* bShape, float* out, const int* outShape, Activation act) {
    // Strides of each input over the output's four axes; 0 where the input stretches.
    std::size_t aStride[4], bStride[4];
    // The number of elements spanned by the axes inside d, built up from the innermost axis. Shape
    // {1, 1, 1, 8} gets strides {0, 0, 0, 1}, so each output pixel reads the same 8 values.
    std::size_t as = 1, bs = 1;
    for (int d = 3; d >= 0; --d) {
        aStride[d] = aShape[d] == 1 ? 0 : as;
        bStride[d] = bShape[d] == 1 ? 0 : bs;
        as *= static_cast<std::size_t>(aShape[d]);
        bs *= static_cast<std::size_t>(bShape[d]);
    }
    // The loops visit the output in memory order, so a running index is enough.
    std::size_t o = 0;
    for (int i0 = 0; i0 < outShape[0]; ++i0) {
        for (int i1 = 0; i1 < outShape[1]; ++i1) {
            for (int i2 = 0; i2 < outShape[2]; ++i2) {
                for (int i3 = 0; i3 < outShape[3]; ++i3) {
                    const float x =
                        a[i0 * aStride[0] + i1 * aStride[1] + i2 * aStride[2] + i3 * aStride[3]];
                    const float y =
                        b[i0 * bStride[0] + i1 * bStride[1] + i2 * bStride[2] + i3 * bStride[3]];
                    // Each kind other than mul is computed as an addition.
                    out[o++] = activation(kind == OpKind::mul ? x * y : x + y, act);
                }
            }
        }
    }
}

}  // namespace dorediz::ml::kernels
