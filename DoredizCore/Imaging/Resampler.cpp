/*
 * Scales and shifts a picture with separable filters in fixed-point arithmetic. planFor turns
 * sizes, mapping, area and filter into a cached plan holding the filter taps of both axes and the
 * scratch memory. resample clips the area, takes a plan and splits the output rows into bands for
 * the worker pool. For each output row, a band blends source rows into one 16-bit line, then
 * blends that line's columns into output pixels. The AVX2 and scalar kernels use the same weights,
 * rounding and clamping, and the plan's mutex keeps two renders from sharing its scratch.
 */
#include "DoredizCore/Imaging/Resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace dorediz::core {

namespace {

// Weights have 14 fractional bits, so 1.0 is 16384. The vertical pass shifts by 8 and leaves 6
// fractional bits: 255 becomes 255 * 64 = 16320, and the 16-bit range reaches about 511, which
// gives room for filter overshoot. The horizontal pass then shifts by 20 to drop the 14 weight
// bits and the remaining 6.
constexpr int weightBits = 14;
constexpr int weightOne = 1 << weightBits;
constexpr int fractionBits = 6;  // of the 16-bit intermediate
constexpr int firstShift = weightBits - fractionBits;
constexpr int secondShift = weightBits + fractionBits;
constexpr int maxPlans = 4;

// The product sinc(x) * sinc(x / 3), zero from 3 outwards. The quotient is 0 / 0 at the centre, so
// its limit of 1 is returned there.
double lanczos3(double x) {
    x = std::fabs(x);
    if (x < 1e-12) {
        return 1.0;
    }
    if (x >= 3.0) {
        return 0.0;
    }
    double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// Filter taps of one axis: for output i, weights[i * taps + k] applies to source index
// starts[i] + k. Every index lies inside the source.
struct Axis {
    int taps = 0;
    std::vector<int> starts;
    std::vector<std::int16_t> weights;
};

// Builds the taps for outputCount outputs from outputStart on. `scale` is output pixels per source
// pixel and `origin` is where the source's left or top edge falls in the output. At scale 0.5 and
// origin 0, output 10 has its centre at source position 10.5 / 0.5 = 21. All outputs get the same
// number of taps, so the kernels can find weights by multiplication.
Axis buildAxis(int sourceSize, int outputStart, int outputCount, double scale, double origin,
               bool lanczos, int tapMultiple) {
    // When shrinking, Lanczos is stretched to cover all the source pixels that merge into one
    // output: at scale 0.5 its support grows from 3 to 6. The tent filter keeps a support of 1 at
    // any scale.
    double filterScale = lanczos ? std::min(scale, 1.0) : 1.0;
    double support = (lanczos ? 3.0 : 1.0) / filterScale;

    struct Window {
        int lo;
        std::vector<int> weights;
    };
    std::vector<Window> windows(static_cast<std::size_t>(outputCount));
    std::vector<double> exact;
    int maxLength = 1;
    for (int i = 0; i < outputCount; ++i) {
        // Position in the source; beyond the edges every tap repeats the edge pixel anyway.
        double u = std::clamp((outputStart + i + 0.5 - origin) / scale, -support - 1.0,
                              sourceSize + support + 1.0);
        // For u = 21 and support 6 this gives 14 to 27, whose outermost taps weigh nothing and are
        // trimmed later. Because u was clamped, the conversions to int stay in range even for a
        // far-off origin.
        int first = static_cast<int>(std::floor(u - support - 0.5));
        int last = static_cast<int>(std::ceil(u + support - 0.5));
        int lo = std::clamp(first, 0, sourceSize - 1);
        int hi = std::clamp(last, 0, sourceSize - 1);
        exact.assign(static_cast<std::size_t>(hi - lo + 1), 0.0);
        double sum = 0;
        for (int j = first; j <= last; ++j) {
            double d = (j + 0.5 - u) * filterScale;
            double w = lanczos ? lanczos3(d) : std::max(0.0, 1.0 - std::fabs(d));
            // Taps beyond an edge add their weight to the edge pixel. With scale 0.5 and output 0,
            // u is 1, and taps -6 to -1 all land on source pixel 0.
            exact[static_cast<std::size_t>(std::clamp(j, 0, sourceSize - 1) - lo)] += w;
            sum += w;
        }
        std::vector<int> quantised(exact.size());
        int total = 0;
        int largest = 0;
        for (std::size_t j = 0; j < exact.size(); ++j) {
            // Dividing by the sum makes the weights total 1 before rounding, whatever the filter's
            // own sum is.
            int q = static_cast<int>(std::lround(exact[j] / sum * weightOne));
            quantised[j] = q;
            total += q;
            if (std::abs(q) > std::abs(quantised[static_cast<std::size_t>(largest)])) {
                largest = static_cast<int>(j);
            }
        }
        // The rounding error goes to the largest weight, where it matters least. Three taps of
        // 5461 total 16383, so one becomes 5462. An exact total of 16384 keeps flat areas at their
        // value through both passes.
        quantised[static_cast<std::size_t>(largest)] += weightOne - total;
        // Trim taps that quantised to nothing.
        std::size_t begin = 0;
        std::size_t end = quantised.size();
        // At least one tap stays, so no window is empty.
        while (begin + 1 < end && quantised[begin] == 0) {
            ++begin;
        }
        while (end > begin + 1 && quantised[end - 1] == 0) {
            --end;
        }
        windows[static_cast<std::size_t>(i)] = {
            lo + static_cast<int>(begin),
            std::vector<int>(quantised.begin() + static_cast<std::ptrdiff_t>(begin),
                             quantised.begin() + static_cast<std::ptrdiff_t>(end))};
        maxLength = std::max(maxLength, static_cast<int>(end - begin));
    }

    Axis axis;
    // With a multiple of 2, a longest window of 5 is padded to 6. If the source has just 5 pixels,
    // the axis keeps 5 taps instead, as 6 would read outside it.
    int padded = (maxLength + tapMultiple - 1) / tapMultiple * tapMultiple;
    axis.taps = padded <= sourceSize ? padded : maxLength;
    axis.starts.resize(static_cast<std::size_t>(outputCount));
    axis.weights.assign(static_cast<std::size_t>(outputCount) * axis.taps, 0);
    for (int i = 0; i < outputCount; ++i) {
        const Window& window = windows[static_cast<std::size_t>(i)];
        // Near the far edge the start moves back so that all taps fit, and the weights move up by
        // the same amount. With 100 source pixels, 6 taps and a window of 3 at 97, the start is 94
        // and the weights fill slots 3 to 5.
        int start = std::max(0, std::min(window.lo, sourceSize - axis.taps));
        axis.starts[static_cast<std::size_t>(i)] = start;
        for (std::size_t k = 0; k < window.weights.size(); ++k) {
            axis.weights[static_cast<std::size_t>(i) * axis.taps +
                         static_cast<std::size_t>(window.lo - start) + k] =
                static_cast<std::int16_t>(window.weights[k]);
        }
    }
    return axis;
}

inline std::uint8_t clampByte(std::int32_t v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// Vertical pass first (only the output rows are needed), from 8-bit source rows into one
// 16-bit row of the needed columns; then the horizontal pass from that row to the output.

void verticalScalar(const std::uint8_t* const* rows, const std::int16_t* weights, int taps,
                    std::int16_t* out, int begin, int values) {
    // `values` counts channels, not pixels. Starting at `begin` lets the AVX2 version hand over
    // what is left after its last full block.
    for (int i = begin; i < values; ++i) {
        std::int32_t acc = 0;
        for (int k = 0; k < taps; ++k) {
            acc += weights[k] * rows[k][i];
        }
        out[i] = static_cast<std::int16_t>((acc + (1 << (firstShift - 1))) >> firstShift);
    }
}

// `line` holds source columns from lineStart on, so starts are made relative to it. Both Lanczos
// overshoot and rounding can take a result outside 0 to 255, hence the clamp.
void horizontalScalar(const std::int16_t* line, int lineStart, const Axis& axis, std::uint8_t* out,
                      int count) {
    for (int i = 0; i < count; ++i) {
        const std::int16_t* s = line + static_cast<std::size_t>(axis.starts[i] - lineStart) * 4;
        const std::int16_t* w = axis.weights.data() + static_cast<std::size_t>(i) * axis.taps;
        std::int32_t acc[4] = {0, 0, 0, 0};
        for (int k = 0; k < axis.taps; ++k) {
            for (int c = 0; c < 4; ++c) {
                acc[c] += w[k] * s[k * 4 + c];
            }
        }
        std::uint8_t px[4];
        for (int c = 0; c < 4; ++c) {
            px[c] = clampByte((acc[c] + (1 << (secondShift - 1))) >> secondShift);
        }
        // Premultiplied colour may not exceed alpha, but negative filter lobes can push it above,
        // so it is limited to the clamped alpha.
        for (int c = 0; c < 3; ++c) {
            out[i * 4 + c] = std::min(px[c], px[3]);
        }
        out[i * 4 + 3] = px[3];
    }
}

#if defined(__x86_64__)

__attribute__((target("avx2"))) inline __m256i load(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"))) inline __m256i finish(__m256i v, __m256i rounding) {
    return _mm256_srai_epi32(_mm256_add_epi32(v, rounding), firstShift);
}

// Takes source rows two at a time, because _mm256_madd_epi16 multiplies two 16-bit neighbours by
// two weights and adds the products into 32 bits. Each step makes 32 channel values, or 8 pixels.
__attribute__((target("avx2"))) void verticalAvx2(const std::uint8_t* const* rows,
                                                  const std::int16_t* weights, int taps,
                                                  std::int16_t* out, int values) {
    constexpr int maxPairs = 32;
    const int pairs = (taps + 1) / 2;
    // The arrays below are fixed at 32 pairs. More than 64 taps, as a strong reduction needs, go
    // through the scalar code.
    if (pairs > maxPairs) {
        verticalScalar(rows, weights, taps, out, 0, values);
        return;
    }
    __m256i w[maxPairs];
    const std::uint8_t* ra[maxPairs];
    const std::uint8_t* rb[maxPairs];
    for (int k = 0; k < pairs; ++k) {
        const bool pair = 2 * k + 1 < taps;
        const std::int16_t wa = weights[2 * k];
        const std::int16_t wb = pair ? weights[2 * k + 1] : 0;
        // Each 32-bit element carries wa in its low half and wb in its high half. The casts to
        // uint16_t keep the sign bits of a negative wa from overwriting wb.
        w[k] = _mm256_set1_epi32(static_cast<std::int32_t>(
            (static_cast<std::uint32_t>(static_cast<std::uint16_t>(wb)) << 16) |
            static_cast<std::uint16_t>(wa)));
        ra[k] = rows[2 * k];
        // An odd last row is paired with itself at weight 0, so the loads below still have a valid
        // pointer.
        rb[k] = pair ? rows[2 * k + 1] : rows[2 * k];
    }
    const __m256i rounding = _mm256_set1_epi32(1 << (firstShift - 1));
    int i = 0;
    for (; i + 32 <= values; i += 32) {
        __m256i lo0 = _mm256_setzero_si256();
        __m256i hi0 = lo0, lo1 = lo0, hi1 = lo0;
        for (int k = 0; k < pairs; ++k) {
            __m256i a0 = load(ra[k] + i);
            __m256i b0 = load(rb[k] + i);
            __m256i a1 = load(ra[k] + i + 16);
            __m256i b1 = load(rb[k] + i + 16);
            // Unpacking works within 128-bit lanes: lo0 gets values 0 to 3 and 8 to 11, hi0 the
            // others of the first 16. _mm256_packs_epi32 also works by lane, so packing lo with hi
            // restores the original order.
            lo0 = _mm256_add_epi32(lo0, _mm256_madd_epi16(_mm256_unpacklo_epi16(a0, b0), w[k]));
            hi0 = _mm256_add_epi32(hi0, _mm256_madd_epi16(_mm256_unpackhi_epi16(a0, b0), w[k]));
            lo1 = _mm256_add_epi32(lo1, _mm256_madd_epi16(_mm256_unpacklo_epi16(a1, b1), w[k]));
            hi1 = _mm256_add_epi32(hi1, _mm256_madd_epi16(_mm256_unpackhi_epi16(a1, b1), w[k]));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_packs_epi32(finish(lo0, rounding), finish(hi0, rounding)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16),
                            _mm256_packs_epi32(finish(lo1, rounding), finish(hi1, rounding)));
    }
    verticalScalar(rows, weights, taps, out, i, values);
}

// Needs an even number of taps and weights in the expanded layout that planFor builds. Each group
// handles four taps, with pixels 0 and 1 in the low lane and 2 and 3 in the high lane; a remaining
// pair takes a 128-bit step.
__attribute__((target("avx2"))) void horizontalAvx2(const std::int16_t* line, int lineStart,
                                                    const std::int16_t* expanded, const Axis& axis,
                                                    std::uint8_t* out, int count) {
    // Pixel pairs interleaved per channel: p0c0 p1c0 p0c1 p1c1 … within each 128-bit lane.
    const __m256i interleave =
        _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3, 10,
                         11, 4, 5, 12, 13, 6, 7, 14, 15);
    const __m128i rounding = _mm_set1_epi32(1 << (secondShift - 1));
    const __m128i alphaOf = _mm_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    const int groups = axis.taps / 4;
    const bool pairTail = axis.taps % 4 == 2;
    // Must match the stride in planFor. Six taps make one group and a pair, or 16 + 8 = 24 weights
    // per output pixel.
    const std::size_t stride = static_cast<std::size_t>(groups) * 16 + (pairTail ? 8 : 0);
    // Two output pixels a step: their partial sums fold together in one add, and the
    // rounding, packing and alpha clamp serve both.
    const __m256i rounding2 = _mm256_set1_epi32(1 << (secondShift - 1));
    const __m128i alphaOf2 = _mm_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    int i = 0;
    for (; i + 2 <= count; i += 2) {
        const std::int16_t* s0 = line + static_cast<std::size_t>(axis.starts[i] - lineStart) * 4;
        const std::int16_t* s1 =
            line + static_cast<std::size_t>(axis.starts[i + 1] - lineStart) * 4;
        const std::int16_t* w0 = expanded + static_cast<std::size_t>(i) * stride;
        const std::int16_t* w1 = w0 + stride;
        __m256i acc0 = _mm256_setzero_si256();
        __m256i acc1 = _mm256_setzero_si256();
        for (int g = 0; g < groups; ++g) {
            const __m256i p0 = _mm256_shuffle_epi8(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + g * 16)), interleave);
            const __m256i p1 = _mm256_shuffle_epi8(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + g * 16)), interleave);
            acc0 = _mm256_add_epi32(
                acc0, _mm256_madd_epi16(
                          p0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w0 + g * 16))));
            acc1 = _mm256_add_epi32(
                acc1, _mm256_madd_epi16(
                          p1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w1 + g * 16))));
        }
        // Low lanes hold pixel 0's sums, high lanes pixel 1's.
        __m256i sum = _mm256_add_epi32(_mm256_permute2x128_si256(acc0, acc1, 0x20),
                                       _mm256_permute2x128_si256(acc0, acc1, 0x31));
        // Loads exactly two source pixels for each output, so nothing past the last tap is read.
        if (pairTail) {
            const __m256i p = _mm256_shuffle_epi8(
                _mm256_inserti128_si256(
                    _mm256_castsi128_si256(
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + groups * 16))),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + groups * 16)), 1),
                interleave);
            const __m256i w = _mm256_inserti128_si256(
                _mm256_castsi128_si256(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(w0 + groups * 16))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(w1 + groups * 16)), 1);
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(p, w));
        }
        sum = _mm256_srai_epi32(_mm256_add_epi32(sum, rounding2), secondShift);
        const __m128i words =
            _mm_packs_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
        // The signed pack followed by the unsigned one saturates to 0 to 255, as clampByte does in
        // the scalar kernel.
        __m128i bytes = _mm_packus_epi16(words, _mm_setzero_si128());
        // The shuffle copies each pixel's alpha over its four bytes, so the minimum limits colour
        // to alpha and leaves alpha itself unchanged.
        bytes = _mm_min_epu8(bytes, _mm_shuffle_epi8(bytes, alphaOf2));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + static_cast<std::size_t>(i) * 4), bytes);
    }
    // Handles the last pixel of an odd count, and stores 4 bytes so as not to write beyond the
    // area.
    for (; i < count; ++i) {
        const std::int16_t* s = line + static_cast<std::size_t>(axis.starts[i] - lineStart) * 4;
        const std::int16_t* w = expanded + static_cast<std::size_t>(i) * stride;
        __m256i acc = _mm256_setzero_si256();
        for (int g = 0; g < groups; ++g) {
            __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + g * 16));
            p = _mm256_shuffle_epi8(p, interleave);
            acc = _mm256_add_epi32(
                acc, _mm256_madd_epi16(
                         p, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + g * 16))));
        }
        __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        if (pairTail) {
            __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + groups * 16));
            p = _mm_shuffle_epi8(p, _mm256_castsi256_si128(interleave));
            sum = _mm_add_epi32(
                sum, _mm_madd_epi16(
                         p, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + groups * 16))));
        }
        sum = _mm_srai_epi32(_mm_add_epi32(sum, rounding), secondShift);
        __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sum, sum), _mm_setzero_si128());
        bytes = _mm_min_epu8(bytes, _mm_shuffle_epi8(bytes, alphaOf));
        std::uint32_t pixel = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
        std::memcpy(out + static_cast<std::size_t>(i) * 4, &pixel, 4);
    }
}

// The kernels above are compiled for AVX2 by attribute whatever the build flags, so they may run
// only after this check succeeds.
bool cpuHasAvx2() {
    return __builtin_cpu_supports("avx2");
}

#else

bool cpuHasAvx2() {
    return false;
}

#endif

}  // namespace

struct Resampler::Plan {
    int sourceWidth = 0;
    int sourceHeight = 0;
    ResampleMapping mapping;
    PixelRect area;
    ResampleFilter filter = ResampleFilter::automatic;

    Axis horizontal;
    Axis vertical;
    bool simdHorizontal = false;
    std::vector<std::int16_t> expanded;  // horizontal weights laid out for the AVX2 kernel

    int firstColumn = 0;  // source columns the horizontal pass reads
    int columns = 0;
    // Rows are divided into this many units of work, at most height / 4 but at least one. With 8
    // threads, 1080 rows make 24 bands and 3 rows make one.
    int bands = 1;
    std::vector<std::int16_t> lines;               // one 16-bit row of `columns` pixels per band
    std::vector<const std::uint8_t*> rowPointers;  // per band, vertical.taps

    // The scratch lines and row pointers are written during a render, so two renders with the same
    // plan must take turns.
    std::mutex mutex;  // one render at a time
};

Resampler::Resampler(platform::WorkerPool& workers, ResampleKernel kernel)
    : workers_(workers), simd_(kernel == ResampleKernel::automatic && cpuHasAvx2()) {}

Resampler::~Resampler() = default;

bool Resampler::usesSimd() const {
    return simd_;
}

// Finds or builds the plan for exactly these arguments. The list runs from most to least recently
// used. The lock is held while building, so callers arriving at the same time with equal arguments
// get one plan between them.
std::shared_ptr<Resampler::Plan> Resampler::planFor(int sourceWidth, int sourceHeight,
                                                    const ResampleMapping& mapping, PixelRect area,
                                                    ResampleFilter filter) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < plans_.size(); ++i) {
        const Plan& p = *plans_[i];
        if (p.sourceWidth == sourceWidth && p.sourceHeight == sourceHeight &&
            p.mapping == mapping && p.area == area && p.filter == filter) {
            // Moves the hit to the front and shifts the earlier plans back by one: A, B, C with a
            // hit on C becomes C, A, B.
            std::rotate(plans_.begin(), plans_.begin() + static_cast<std::ptrdiff_t>(i),
                        plans_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return plans_.front();
        }
    }

    auto plan = std::make_shared<Plan>();
    plan->sourceWidth = sourceWidth;
    plan->sourceHeight = sourceHeight;
    plan->mapping = mapping;
    plan->area = area;
    plan->filter = filter;
    // The automatic filter decides for each axis on its own: Lanczos where the picture shrinks,
    // the tent filter where it keeps its size or grows.
    bool lanczosX = filter == ResampleFilter::lanczos3 ||
                    (filter == ResampleFilter::automatic && mapping.scaleX < 1.0);
    bool lanczosY = filter == ResampleFilter::lanczos3 ||
                    (filter == ResampleFilter::automatic && mapping.scaleY < 1.0);
    // Filter tables beyond 64 Mi taps come only from absurd mappings; refuse them before
    // building anything.
    auto tapsAtMost = [](int size, double scale, bool lanczos) {
        // An upper estimate of one window's length. A 1920-pixel side at scale 0.5 has support 6,
        // so 2 * 6 + 4 = 16 taps, and 960 outputs need 15360 in total.
        double support = lanczos ? 3.0 / std::min(scale, 1.0) : 1.0;
        return std::min<double>(size, 2 * std::ceil(support) + 4);
    };
    constexpr double maxTaps = 1 << 26;
    if (tapsAtMost(sourceWidth, mapping.scaleX, lanczosX) * area.width > maxTaps ||
        tapsAtMost(sourceHeight, mapping.scaleY, lanczosY) * area.height > maxTaps) {
        return nullptr;
    }
    plan->horizontal =
        buildAxis(sourceWidth, area.x, area.width, mapping.scaleX, mapping.originX, lanczosX, 2);
    plan->vertical =
        buildAxis(sourceHeight, area.y, area.height, mapping.scaleY, mapping.originY, lanczosY, 1);

    const Axis& h = plan->horizontal;
    // The vertical pass covers only the columns that some output reads, which saves work when the
    // area shows part of the source.
    plan->firstColumn = *std::min_element(h.starts.begin(), h.starts.end());
    plan->columns =
        *std::max_element(h.starts.begin(), h.starts.end()) + h.taps - plan->firstColumn;
    // The count is odd only when the source was too narrow to pad; the scalar kernel then does the
    // horizontal pass.
    plan->simdHorizontal = simd_ && h.taps % 2 == 0;
    if (plan->simdHorizontal) {
        const int groups = h.taps / 4;
        const bool pairTail = h.taps % 4 == 2;
        const std::size_t stride = static_cast<std::size_t>(groups) * 16 + (pairTail ? 8 : 0);
        plan->expanded.resize(static_cast<std::size_t>(area.width) * stride);
        for (int i = 0; i < area.width; ++i) {
            const std::int16_t* w = h.weights.data() + static_cast<std::size_t>(i) * h.taps;
            std::int16_t* e = plan->expanded.data() + static_cast<std::size_t>(i) * stride;
            // Groups of four taps: taps 0 and 1 per channel in the low lane, 2 and 3 in the high.
            for (int g = 0; g < groups; ++g) {
                for (int c = 0; c < 4; ++c) {
                    e[g * 16 + c * 2] = w[g * 4];
                    e[g * 16 + c * 2 + 1] = w[g * 4 + 1];
                    e[g * 16 + 8 + c * 2] = w[g * 4 + 2];
                    e[g * 16 + 8 + c * 2 + 1] = w[g * 4 + 3];
                }
            }
            if (pairTail) {
                for (int c = 0; c < 4; ++c) {
                    e[groups * 16 + c * 2] = w[groups * 4];
                    e[groups * 16 + c * 2 + 1] = w[groups * 4 + 1];
                }
            }
        }
    }

    // Several bands per thread, so a thread that is held up elsewhere delays little.
    plan->bands = static_cast<int>(std::clamp<std::size_t>(
        static_cast<std::size_t>(area.height / 4), 1, workers_.threadCount() * 3));
    // Scratch is allocated once with the plan, so later renders that reuse it need no new memory
    // for lines or row pointers.
    plan->lines.assign(static_cast<std::size_t>(plan->bands) * plan->columns * 4, 0);
    plan->rowPointers.resize(static_cast<std::size_t>(plan->bands) * plan->vertical.taps);

    plans_.insert(plans_.begin(), plan);
    // Drops the plan used longest ago. A render still using it holds its own reference, so the
    // plan lives until that render ends.
    if (plans_.size() > maxPlans) {
        plans_.pop_back();
    }
    return plan;
}

// Draws the part of `area` that lies inside the destination and leaves other pixels untouched.
// Gives false for unusable scales, origins or sizes and for oversized filter tables, but true when
// nothing is left after clipping. The two buffers must be different, as rows are written while
// others are still being read.
bool Resampler::resample(const PixelBuffer& source, PixelBuffer& destination,
                         const ResampleMapping& mapping, PixelRect area, ResampleFilter filter) {
    // A scale below one source pixel per largest frame would only blur to a single colour.
    auto valid = [](double v) {
        return std::isfinite(v) && v >= 1.0 / PixelBuffer::maxDimension &&
               v <= PixelBuffer::maxDimension;
    };
    if (!valid(mapping.scaleX) || !valid(mapping.scaleY) || !std::isfinite(mapping.originX) ||
        !std::isfinite(mapping.originY) || source.width() < 1 || source.height() < 1) {
        return false;
    }
    int x0 = std::max(area.x, 0);
    int y0 = std::max(area.y, 0);
    // Summed in 64 bits, since x plus width could overflow an int.
    int x1 = static_cast<int>(
        std::min<long long>(static_cast<long long>(area.x) + area.width, destination.width()));
    int y1 = static_cast<int>(
        std::min<long long>(static_cast<long long>(area.y) + area.height, destination.height()));
    if (x1 <= x0 || y1 <= y0) {
        return true;
    }
    // Clipping does not shift the picture: the mapping's origin is in destination coordinates, and
    // buildAxis counts outputs from the clipped x and y.
    area = {x0, y0, x1 - x0, y1 - y0};

    std::shared_ptr<Plan> plan = planFor(source.width(), source.height(), mapping, area, filter);
    if (!plan) {
        return false;
    }
    std::lock_guard render(plan->mutex);
    Plan& p = *plan;

    workers_.parallelFor(static_cast<std::size_t>(p.bands), [&p, &source, &destination,
                                                             this](std::size_t band) {
        const Axis& h = p.horizontal;
        const Axis& v = p.vertical;
        const int taps = v.taps;
        // One band's end is the next one's start, so rows are neither skipped nor done twice. 30
        // rows in 7 bands split at 4, 8, 12, 17, 21 and 25.
        const int first = static_cast<int>(static_cast<long long>(p.area.height) * band / p.bands);
        const int last =
            static_cast<int>(static_cast<long long>(p.area.height) * (band + 1) / p.bands);
        // Each band has its own slice of the lines and row pointers and writes its own output
        // rows, so bands need no locking among themselves.
        std::int16_t* line = p.lines.data() + band * static_cast<std::size_t>(p.columns) * 4;
        const std::uint8_t** rows = p.rowPointers.data() + band * taps;
        const std::size_t columnOffset = static_cast<std::size_t>(p.firstColumn) * 4;
        for (int y = first; y < last; ++y) {
            const int start = v.starts[static_cast<std::size_t>(y)];
            for (int k = 0; k < taps; ++k) {
                // Pointers start at firstColumn, so index 0 in the line is the first column the
                // horizontal pass needs.
                rows[k] = source.row(start + k) + columnOffset;
            }
            const std::int16_t* weights = v.weights.data() + static_cast<std::size_t>(y) * taps;
            std::uint8_t* out =
                destination.row(p.area.y + y) + static_cast<std::size_t>(p.area.x) * 4;
#if defined(__x86_64__)
            if (simd_) {
                verticalAvx2(rows, weights, taps, line, p.columns * 4);
            } else {
                verticalScalar(rows, weights, taps, line, 0, p.columns * 4);
            }
            // Chosen apart from the vertical kernel: with an odd tap count, the AVX2 vertical pass
            // is followed by the scalar horizontal one.
            if (p.simdHorizontal) {
                horizontalAvx2(line, p.firstColumn, p.expanded.data(), h, out, p.area.width);
                continue;
            }
#else
            verticalScalar(rows, weights, taps, line, 0, p.columns * 4);
#endif
            horizontalScalar(line, p.firstColumn, h, out, p.area.width);
        }
    });
    return true;
}

}  // namespace dorediz::core
