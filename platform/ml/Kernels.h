#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "platform/ml/TfliteModel.h"

namespace dorediz::ml::kernels {

// The float32 NHWC kernels of the runtime (batch 1). Each kernel that can be split works on a
// range of output rows [y0, y1) so the interpreter can spread it over threads. Shapes are
// checked by the interpreter before a kernel runs; kernels trust them.

inline float activation(float v, Activation act) {
    switch (act) {
        case Activation::none:
            return v;
        case Activation::relu:
            return std::max(v, 0.0f);
        case Activation::relu6:
            return std::min(std::max(v, 0.0f), 6.0f);
        case Activation::hardSwish:
            return v * std::min(std::max(v + 3.0f, 0.0f), 6.0f) * (1.0f / 6.0f);
        case Activation::logistic:
            return 1.0f / (1.0f + std::exp(-v));
    }
    return v;
}

struct Shape {
    int h = 1;
    int w = 1;
    int c = 1;
    std::size_t size() const {
        return static_cast<std::size_t>(h) * static_cast<std::size_t>(w) *
               static_cast<std::size_t>(c);
    }
};

struct Window {
    int kh = 1, kw = 1;
    int strideH = 1, strideW = 1;
    int dilationH = 1, dilationW = 1;
    int padTop = 0, padLeft = 0;
};

struct KernelSet {
    const char* name;

    // Convolution. Weights packed [kh][kw][inC][outC]; bias per output channel (may be null).
    void (*conv2d)(const float* in, Shape is, const float* weights, const float* bias, float* out,
                   Shape os, const Window& w, Activation act, int y0, int y1);
    // 1×1 stride-1 convolution: a matrix product over pixels [p0, p1). Weights [inC][outC].
    void (*pointwise)(const float* in, int inC, const float* weights, const float* bias, float* out,
                      int outC, Activation act, std::size_t p0, std::size_t p1);
    // Depthwise convolution with depth multiplier 1. Weights packed [kh][kw][c].
    void (*depthwise)(const float* in, Shape is, const float* weights, const float* bias,
                      float* out, Shape os, const Window& w, Activation act, int y0, int y1);
    // Elementwise over [i0, i1).
    void (*add)(const float* a, const float* b, float* out, Activation act, std::size_t i0,
                std::size_t i1);
    // out[p][c] = a[p][c] * scale[c] for pixels [p0, p1).
    void (*mulChannels)(const float* a, const float* scale, float* out, int c, Activation act,
                        std::size_t p0, std::size_t p1);
    void (*activate)(const float* in, float* out, Activation act, std::size_t i0, std::size_t i1);
    void (*resizeBilinear)(const float* in, Shape is, float* out, Shape os, bool alignCorners,
                           bool halfPixelCenters, int y0, int y1);
    // Transposed convolution with bias over output rows [y0, y1); weights [outC][kh][kw][inC].
    void (*transposeConvBias)(const float* in, Shape is, const float* weights, const float* bias,
                              float* out, Shape os, const Window& w, int y0, int y1);
};

// Portable kernels, and the fastest set this processor runs.
const KernelSet& genericKernels();
const KernelSet& bestKernels();

// Kernels without a SIMD variant.
// Depthwise convolution with any depth multiplier (out channel = in channel × m + k).
void depthwiseAny(const float* in, Shape is, const float* weights, const float* bias, float* out,
                  Shape os, const Window& w, int multiplier, Activation act);
// Average over each window, counting only the cells inside the input (TFLite's rule).
void averagePool(const float* in, Shape is, float* out, Shape os, const Window& w, Activation act);
// Mean over height and width.
void meanSpatial(const float* in, Shape is, float* out);
// out[i] = a[ia] ⊕ b[ib] under NHWC broadcasting of 4-d shapes (dims 1 stretch).
void broadcastBinary(OpKind kind, const float* a, const int* aShape, const float* b,
                     const int* bShape, float* out, const int* outShape, Activation act);

}  // namespace dorediz::ml::kernels
