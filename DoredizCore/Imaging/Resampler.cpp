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

constexpr int weightBits = 14;
constexpr int weightOne = 1 << weightBits;
constexpr int fractionBits = 6;  // of the 16-bit intermediate
constexpr int horizontalShift = weightBits - fractionBits;
constexpr int verticalShift = weightBits + fractionBits;
constexpr int maxPlans = 4;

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

Axis buildAxis(int sourceSize, int outputStart, int outputCount, double scale, double origin,
               bool lanczos, int tapMultiple) {
    double filterScale = lanczos ? std::min(scale, 1.0) : 1.0;
    double support = (lanczos ? 3.0 : 1.0) / filterScale;

    struct Window {
        int lo;
        std::vector<int> weights;
    };
    std::vector<Window> windows(static_cast<std::size_t>(outputCount));
    std::vector<double> exact(static_cast<std::size_t>(sourceSize));
    int maxLength = 1;
    for (int i = 0; i < outputCount; ++i) {
        double u = (outputStart + i + 0.5 - origin) / scale;  // position in the source
        int first = static_cast<int>(std::floor(u - support - 0.5));
        int last = static_cast<int>(std::ceil(u + support - 0.5));
        std::fill(exact.begin(), exact.end(), 0.0);
        double sum = 0;
        for (int j = first; j <= last; ++j) {
            double d = (j + 0.5 - u) * filterScale;
            double w = lanczos ? lanczos3(d) : std::max(0.0, 1.0 - std::fabs(d));
            exact[static_cast<std::size_t>(std::clamp(j, 0, sourceSize - 1))] += w;
            sum += w;
        }
        int lo = std::clamp(first, 0, sourceSize - 1);
        int hi = std::clamp(last, 0, sourceSize - 1);
        std::vector<int> quantised(static_cast<std::size_t>(hi - lo + 1));
        int total = 0;
        int largest = 0;
        for (int j = lo; j <= hi; ++j) {
            int q =
                static_cast<int>(std::lround(exact[static_cast<std::size_t>(j)] / sum * weightOne));
            quantised[static_cast<std::size_t>(j - lo)] = q;
            total += q;
            if (std::abs(q) > std::abs(quantised[static_cast<std::size_t>(largest)])) {
                largest = j - lo;
            }
        }
        quantised[static_cast<std::size_t>(largest)] += weightOne - total;
        // Trim taps that quantised to nothing.
        std::size_t begin = 0;
        std::size_t end = quantised.size();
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
    int padded = (maxLength + tapMultiple - 1) / tapMultiple * tapMultiple;
    axis.taps = padded <= sourceSize ? padded : maxLength;
    axis.starts.resize(static_cast<std::size_t>(outputCount));
    axis.weights.assign(static_cast<std::size_t>(outputCount) * axis.taps, 0);
    for (int i = 0; i < outputCount; ++i) {
        const Window& window = windows[static_cast<std::size_t>(i)];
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

void horizontalScalar(const std::uint8_t* source, std::int16_t* out, const Axis& axis, int count) {
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* s = source + static_cast<std::size_t>(axis.starts[i]) * 4;
        const std::int16_t* w = axis.weights.data() + static_cast<std::size_t>(i) * axis.taps;
        std::int32_t acc[4] = {0, 0, 0, 0};
        for (int k = 0; k < axis.taps; ++k) {
            for (int c = 0; c < 4; ++c) {
                acc[c] += w[k] * s[k * 4 + c];
            }
        }
        for (int c = 0; c < 4; ++c) {
            out[i * 4 + c] = static_cast<std::int16_t>((acc[c] + (1 << (horizontalShift - 1))) >>
                                                       horizontalShift);
        }
    }
}

inline std::uint8_t clampByte(std::int32_t v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

void verticalScalar(const std::int16_t* const* rows, const std::int16_t* weights, int taps,
                    std::uint8_t* out, int pixels) {
    for (int x = 0; x < pixels; ++x) {
        std::uint8_t px[4];
        for (int c = 0; c < 4; ++c) {
            std::int32_t acc = 0;
            for (int k = 0; k < taps; ++k) {
                acc += weights[k] * rows[k][x * 4 + c];
            }
            px[c] = clampByte((acc + (1 << (verticalShift - 1))) >> verticalShift);
        }
        for (int c = 0; c < 3; ++c) {
            out[x * 4 + c] = std::min(px[c], px[3]);
        }
        out[x * 4 + 3] = px[3];
    }
}

#if defined(__x86_64__)

__attribute__((target("avx2"))) void horizontalAvx2(const std::uint8_t* source, std::int16_t* out,
                                                    const std::int16_t* expanded, const Axis& axis,
                                                    int count) {
    const __m128i interleave = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m128i rounding = _mm_set1_epi32(1 << (horizontalShift - 1));
    const int groups = axis.taps / 4;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* s = source + static_cast<std::size_t>(axis.starts[i]) * 4;
        const __m256i* w =
            reinterpret_cast<const __m256i*>(expanded + static_cast<std::size_t>(i) * groups * 16);
        __m256i acc = _mm256_setzero_si256();
        for (int g = 0; g < groups; ++g) {
            __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + g * 16));
            p = _mm_shuffle_epi8(p, interleave);
            __m256i wide = _mm256_cvtepu8_epi16(p);
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(wide, _mm256_loadu_si256(w + g)));
        }
        __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        sum = _mm_srai_epi32(_mm_add_epi32(sum, rounding), horizontalShift);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i * 4), _mm_packs_epi32(sum, sum));
    }
}

__attribute__((target("avx2"))) void verticalAvx2(const std::int16_t* const* rows,
                                                  const std::int16_t* weights, int taps,
                                                  std::uint8_t* out, int pixels) {
    const __m256i rounding = _mm256_set1_epi32(1 << (verticalShift - 1));
    const __m256i alphaOf =
        _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15, 3, 3, 3, 3, 7, 7,
                         7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    for (int x = 0; x < pixels; x += 8) {
        const std::size_t at = static_cast<std::size_t>(x) * 4;
        __m256i acc0 = _mm256_setzero_si256();
        __m256i acc1 = acc0, acc2 = acc0, acc3 = acc0;
        for (int k = 0; k < taps; k += 2) {
            const std::int16_t* ra = rows[k];
            const std::int16_t* rb = k + 1 < taps ? rows[k + 1] : rows[k];
            std::int16_t wb = k + 1 < taps ? weights[k + 1] : 0;
            __m256i w = _mm256_set1_epi32(static_cast<std::int32_t>(
                (static_cast<std::uint32_t>(static_cast<std::uint16_t>(wb)) << 16) |
                static_cast<std::uint16_t>(weights[k])));
            __m256i a0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(ra + at));
            __m256i b0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(rb + at));
            __m256i a1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(ra + at + 16));
            __m256i b1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(rb + at + 16));
            acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi16(a0, b0), w));
            acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi16(a0, b0), w));
            acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi16(a1, b1), w));
            acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi16(a1, b1), w));
        }
        acc0 = _mm256_srai_epi32(_mm256_add_epi32(acc0, rounding), verticalShift);
        acc1 = _mm256_srai_epi32(_mm256_add_epi32(acc1, rounding), verticalShift);
        acc2 = _mm256_srai_epi32(_mm256_add_epi32(acc2, rounding), verticalShift);
        acc3 = _mm256_srai_epi32(_mm256_add_epi32(acc3, rounding), verticalShift);
        __m256i bytes =
            _mm256_packus_epi16(_mm256_packs_epi32(acc0, acc1), _mm256_packs_epi32(acc2, acc3));
        bytes = _mm256_permute4x64_epi64(bytes, 0xD8);
        bytes = _mm256_min_epu8(bytes, _mm256_shuffle_epi8(bytes, alphaOf));
        if (x + 8 <= pixels) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), bytes);
        } else {
            alignas(32) std::uint8_t tail[32];
            _mm256_store_si256(reinterpret_cast<__m256i*>(tail), bytes);
            std::memcpy(out + at, tail, static_cast<std::size_t>(pixels - x) * 4);
        }
    }
}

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

    int rowValues = 0;  // int16 values per intermediate row, padded to 8 pixels
    int bands = 1;
    std::vector<std::int16_t*> ring;  // per band, vertical.taps rows
    std::vector<std::int16_t> scratch;
    std::vector<const std::int16_t*> rowPointers;  // per band, vertical.taps

    std::mutex mutex;  // one render at a time
};

Resampler::Resampler(platform::WorkerPool& workers, ResampleKernel kernel)
    : workers_(workers), simd_(kernel == ResampleKernel::automatic && cpuHasAvx2()) {}

Resampler::~Resampler() = default;

bool Resampler::usesSimd() const {
    return simd_;
}

std::shared_ptr<Resampler::Plan> Resampler::planFor(int sourceWidth, int sourceHeight,
                                                    const ResampleMapping& mapping, PixelRect area,
                                                    ResampleFilter filter) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < plans_.size(); ++i) {
        const Plan& p = *plans_[i];
        if (p.sourceWidth == sourceWidth && p.sourceHeight == sourceHeight &&
            p.mapping == mapping && p.area == area && p.filter == filter) {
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
    bool lanczosX = filter == ResampleFilter::lanczos3 ||
                    (filter == ResampleFilter::automatic && mapping.scaleX < 1.0);
    bool lanczosY = filter == ResampleFilter::lanczos3 ||
                    (filter == ResampleFilter::automatic && mapping.scaleY < 1.0);
    plan->horizontal =
        buildAxis(sourceWidth, area.x, area.width, mapping.scaleX, mapping.originX, lanczosX, 4);
    plan->vertical =
        buildAxis(sourceHeight, area.y, area.height, mapping.scaleY, mapping.originY, lanczosY, 1);
    plan->simdHorizontal = simd_ && plan->horizontal.taps % 4 == 0;
    if (plan->simdHorizontal) {
        const Axis& h = plan->horizontal;
        int groups = h.taps / 4;
        plan->expanded.resize(static_cast<std::size_t>(area.width) * groups * 16);
        for (int i = 0; i < area.width; ++i) {
            const std::int16_t* w = h.weights.data() + static_cast<std::size_t>(i) * h.taps;
            std::int16_t* e = plan->expanded.data() + static_cast<std::size_t>(i) * groups * 16;
            for (int g = 0; g < groups; ++g) {
                for (int c = 0; c < 4; ++c) {
                    e[g * 16 + c * 2] = w[g * 4];
                    e[g * 16 + c * 2 + 1] = w[g * 4 + 1];
                    e[g * 16 + 8 + c * 2] = w[g * 4 + 2];
                    e[g * 16 + 8 + c * 2 + 1] = w[g * 4 + 3];
                }
            }
        }
    }

    plan->rowValues = (area.width + 7) / 8 * 8 * 4;
    int rowsPerBandMin = std::max(8, plan->vertical.taps);
    plan->bands = static_cast<int>(std::clamp<std::size_t>(
        static_cast<std::size_t>(area.height / rowsPerBandMin), 1, workers_.threadCount()));
    std::size_t ringRows = static_cast<std::size_t>(plan->bands) * plan->vertical.taps;
    // Rows start on 32-byte boundaries for aligned loads; padding pixels stay zero.
    plan->scratch.assign(ringRows * plan->rowValues + 16, 0);
    auto base = reinterpret_cast<std::uintptr_t>(plan->scratch.data());
    std::int16_t* aligned = plan->scratch.data() + ((32 - base % 32) % 32) / 2;
    plan->ring.resize(ringRows);
    for (std::size_t r = 0; r < ringRows; ++r) {
        plan->ring[r] = aligned + r * plan->rowValues;
    }
    plan->rowPointers.resize(ringRows);

    plans_.insert(plans_.begin(), plan);
    if (plans_.size() > maxPlans) {
        plans_.pop_back();
    }
    return plan;
}

bool Resampler::resample(const PixelBuffer& source, PixelBuffer& destination,
                         const ResampleMapping& mapping, PixelRect area, ResampleFilter filter) {
    auto valid = [](double v) { return std::isfinite(v) && v > 0; };
    if (!valid(mapping.scaleX) || !valid(mapping.scaleY) || !std::isfinite(mapping.originX) ||
        !std::isfinite(mapping.originY) || source.width() < 1 || source.height() < 1) {
        return false;
    }
    int x0 = std::max(area.x, 0);
    int y0 = std::max(area.y, 0);
    int x1 = std::min<long long>(static_cast<long long>(area.x) + area.width, destination.width());
    int y1 =
        std::min<long long>(static_cast<long long>(area.y) + area.height, destination.height());
    if (x1 <= x0 || y1 <= y0) {
        return true;
    }
    area = {x0, y0, x1 - x0, y1 - y0};

    std::shared_ptr<Plan> plan = planFor(source.width(), source.height(), mapping, area, filter);
    std::lock_guard render(plan->mutex);
    const Axis& h = plan->horizontal;
    const Axis& v = plan->vertical;
    const int taps = v.taps;
    const bool simdH = plan->simdHorizontal;
    const bool simdV = simd_;

    workers_.parallelFor(static_cast<std::size_t>(plan->bands), [&](std::size_t band) {
        int first = static_cast<int>(static_cast<long long>(area.height) * band / plan->bands);
        int last = static_cast<int>(static_cast<long long>(area.height) * (band + 1) / plan->bands);
        std::int16_t* const* ring = plan->ring.data() + band * taps;
        const std::int16_t** rows = plan->rowPointers.data() + band * taps;
        int nextRow = v.starts[static_cast<std::size_t>(first)];
        for (int y = first; y < last; ++y) {
            int start = v.starts[static_cast<std::size_t>(y)];
            nextRow = std::max(nextRow, start);
            for (; nextRow < start + taps; ++nextRow) {
                const std::uint8_t* line = source.row(nextRow);
                std::int16_t* out = ring[nextRow % taps];
#if defined(__x86_64__)
                if (simdH) {
                    horizontalAvx2(line, out, plan->expanded.data(), h, area.width);
                    continue;
                }
#endif
                horizontalScalar(line, out, h, area.width);
            }
            for (int k = 0; k < taps; ++k) {
                rows[k] = ring[(start + k) % taps];
            }
            const std::int16_t* weights = v.weights.data() + static_cast<std::size_t>(y) * taps;
            std::uint8_t* out = destination.row(area.y + y) + static_cast<std::size_t>(area.x) * 4;
#if defined(__x86_64__)
            if (simdV) {
                verticalAvx2(rows, weights, taps, out, area.width);
                continue;
            }
#endif
            verticalScalar(rows, weights, taps, out, area.width);
        }
    });
    (void)simdV;
    (void)simdH;
    return true;
}

}  // namespace dorediz::core
