#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace dorediz::core::background {

// One axis of a separable filter: output i is the weighted sum of `span` consecutive source
// entries starting at first[i], with weights[i × span + k]. Source indices are clamped at
// build time, so the edges repeat.
struct AxisFilter {
    int count = 0;
    int span = 0;
    std::vector<int> first;
    std::vector<float> weights;

    // Output i: the mean of `taps` linear samples spread evenly over `footprint` source
    // pixels around centres[i] (pixel centres at index + 0.5) of a source `size` long,
    // scaled by `gain`.
    static AxisFilter areaMean(const std::vector<float>& centres, float footprint, int taps,
                               int size, float gain = 1.0f);
    // Output i = Gaussian of the source around i (`weights`: centre first, then one side).
    static AxisFilter gaussian(const std::vector<float>& weights, int size);
};

// Centres of `count` pixels of an axis scaled by `step` around `origin`: origin + (i + 0.5) × step.
std::vector<float> pixelCentres(int count, float step, float origin = 0.0f);

// One linear sample along an axis: the two neighbours (clamped) and the second's weight.
struct LinearTap {
    int i0 = 0;
    int i1 = 0;
    float t = 0;
};

// Linear samples at `positions` (pixel centres at index + 0.5) of an axis `size` long.
std::vector<LinearTap> linearTaps(const std::vector<float>& positions, int size);
// Knots at whole positions: position p reads between floor(p) and floor(p) + 1.
std::vector<LinearTap> knotTaps(const std::vector<float>& positions, int size);

// Frame columns in chunks of eight whose small-image and edge-grid samples each lie within
// eight neighbours from a base: lane indices from the base and weights, per chunk.
struct CompositeChunks {
    int count = 0;
    std::vector<int> smallBase, edgeBase;
    std::vector<std::int32_t> smallLo, smallHi, edgeLo, edgeHi;  // count × 8
    std::vector<float> smallT, edgeT;                            // count × 8

    // None when some chunk spreads wider (a frame hardly larger than its small images).
    static std::optional<CompositeChunks> build(const std::vector<LinearTap>& smallCols,
                                                const std::vector<LinearTap>& edgeCols);
};

// One sample of the lens disc, relative to the pixel: a linear sample as four weights on the
// 2 × 2 pixels from `offset` (in a padded plane of the row stride the job gives).
struct LensTap {
    std::ptrdiff_t offset = 0;
    float w00 = 0, w10 = 0, w01 = 0, w11 = 0;
};

// One row of the lens disc over padded planar blue, green, red and alpha planes.
struct LensRow {
    const float* planes[4] = {nullptr, nullptr, nullptr, nullptr};  // at the row's first pixel
    std::ptrdiff_t stride = 0;                                      // floats per padded row
    const LensTap* taps = nullptr;
    int tapCount = 0;
    int width = 0;         // pixels to write; planes stay readable 8 pixels past the width
    float* out = nullptr;  // interleaved BGRA floats
    bool opaque = false;   // alpha 1 throughout: the alpha plane is not read
};

// One output row of the composite.
struct CompositeRow {
    int mode = 0;  // 0 whole frame, 1 room behind the person, 2 picture
    bool frosted = false;
    int width = 0;
    // The columns to draw, within the width; the chunked kernels round out to whole chunks.
    int begin = 0;
    int end = 0;
    const std::uint8_t* frame = nullptr;
    const std::uint8_t* picture = nullptr;  // mode 2
    std::uint8_t* out = nullptr;
    // The blurred small images' two rows about this row (BGRA floats) and the second's
    // weight; the room's in mode 1 only.
    const float* plainRows[2] = {nullptr, nullptr};
    const float* roomRows[2] = {nullptr, nullptr};
    float smallT = 0;
    const float* edge = nullptr;  // the edge grid at this row (modes 1 and 2)
    const LinearTap* smallCols = nullptr;
    const LinearTap* edgeCols = nullptr;
    int smallWidth = 0;
    // Where set, kernels that can work eight pixels at a time do, reading the small rows as
    // seven planes `planeStride` apart. Frame, picture and output rows are then read and
    // written in whole chunks, up to their 64-byte padding.
    const CompositeChunks* chunks = nullptr;
    std::size_t planeStride = 0;
    // Or, for kernels with `planarComposite`, the same two small rows laid out already as
    // those seven planes (plain blue, green, red, then the room's blue, green, red, alpha).
    const float* planeRows[2] = {nullptr, nullptr};
    float* scratch = nullptr;  // 7 × planeStride floats, and 8 × smallWidth
};

// The per-pixel kernels of the background renderer, built once per instruction set.
struct Kernels {
    const char* name;
    // acc[0…n) = Σ weights[k] × row (first + k)[0…n) for k < taps, rows `stride` bytes apart.
    void (*sumByteRows)(const std::uint8_t* base, std::size_t stride, int first,
                        const float* weights, int taps, float* acc, int n);
    void (*sumFloatRows)(const float* base, std::size_t stride, int first, const float* weights,
                         int taps, float* acc, int n);
    // out pixel i = Σ weights × line pixels of `axis`, four floats a pixel.
    // Output pixels [first, end) of the axis only.
    void (*spread)(const float* line, const AxisFilter& axis, float* out, int first, int end);
    // A symmetric filter across one row of `width` BGRA float pixels, edges repeated: output
    // pixels [first, end), which read input pixels `reach` either side (within the row).
    void (*blurAcross)(const float* in, float* out, int width, const float* weights, int reach,
                       int first, int end);
    // Interleaved BGRA float pixels into the first `planeCount` of four planes.
    void (*splitPixels)(const float* in, int count, float* const planes[4], int planeCount);
    void (*lensRow)(const LensRow& job);
    void (*compositeRow)(const CompositeRow& job);
    // compositeRow can read CompositeRow::planeRows where chunks are set.
    bool planarComposite;
};

// The fastest set the processor runs (AVX2 with FMA when present), and the baseline one.
const Kernels& bestKernels();
const Kernels& baselineKernels();

}  // namespace dorediz::core::background
