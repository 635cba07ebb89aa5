/*
 * Prepares the lookup tables that the background renderer's pixel kernels read, and picks which
 * kernel set runs. Positions along an axis become either weighted runs of source entries or pairs
 * of neighbours with a blend weight, with indices clamped here so edge pixels repeat. Neighbour
 * pairs for a frame's columns can then be packed into chunks of eight, which fails as a whole if
 * one chunk reaches too far.
 */
#include "DoredizCore/Background/BackgroundKernels.h"

#include <algorithm>
#include <cmath>

namespace dorediz::core::background {

namespace {

// Builds the filter from a function giving, for output i, its (index, weight) contributions.
template <typename Contributions>
AxisFilter collect(int count, int size, const Contributions& contributions) {
    // The contributions are enumerated twice: first to find each output's range and the widest
    // span, then to add up the weights, since the row length must be known before the weights can
    // be laid out.
    AxisFilter filter;
    filter.count = count;
    filter.first.resize(static_cast<std::size_t>(count));
    std::vector<float> dense(static_cast<std::size_t>(size), 0.0f);
    std::vector<std::pair<int, int>> ranges(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        int lo = size, hi = -1;
        contributions(i, [&](int index, float weight) {
            if (weight != 0.0f) {
                lo = std::min(lo, index);
                hi = std::max(hi, index);
            }
        });
        // An output with no non-zero weight still gets a valid one-entry range.
        if (hi < lo) {
            lo = hi = 0;
        }
        ranges[i] = {lo, hi};
        filter.span = std::max(filter.span, hi - lo + 1);
    }
    filter.weights.assign(static_cast<std::size_t>(count) * filter.span, 0.0f);
    for (int i = 0; i < count; ++i) {
        // Near the end the start moves left so that a full span stays inside the source: with size
        // 10 and span 4, a range of 8 to 9 starts at 6 and its weights sit in slots 2 and 3.
        const int first = std::min(ranges[i].first, size - filter.span);
        filter.first[i] = first;
        float* w = filter.weights.data() + static_cast<std::size_t>(i) * filter.span;
        contributions(i, [&](int index, float weight) { w[index - first] += weight; });
    }
    return filter;
}

}  // namespace

AxisFilter AxisFilter::areaMean(const std::vector<float>& centres, float footprint, int taps,
                                int size, float gain) {
    const int count = static_cast<int>(centres.size());
    const float share = gain / static_cast<float>(taps);
    return collect(count, size, [&](int i, const auto& add) {
        for (int j = 0; j < taps; ++j) {
            // The final 0.5 turns a pixel-centre position into an index. Centre 2, footprint 1 and
            // two taps sample at 1.25 and 1.75, which gives entries 1 and 2 a weight of 0.5 each.
            const float p =
                centres[i] + ((static_cast<float>(j) + 0.5f) / taps - 0.5f) * footprint - 0.5f;
            const float p0 = std::floor(p);
            const float t = p - p0;
            const int i0 = static_cast<int>(p0);
            add(std::clamp(i0, 0, size - 1), (1.0f - t) * share);
            add(std::clamp(i0 + 1, 0, size - 1), t * share);
        }
    });
}

AxisFilter AxisFilter::gaussian(const std::vector<float>& weights, int size) {
    const int reach = static_cast<int>(weights.size()) - 1;
    return collect(size, size, [&](int i, const auto& add) {
        for (int k = -reach; k <= reach; ++k) {
            // Weights that fall off an edge pile up on the edge entry: at output 0 with reach 2,
            // the offsets -2, -1 and 0 all go to entry 0. Nothing is normalised, so the weights
            // must already sum to 1 over both sides to keep brightness.
            add(std::clamp(i + k, 0, size - 1), weights[static_cast<std::size_t>(std::abs(k))]);
        }
    });
}

std::vector<float> pixelCentres(int count, float step, float origin) {
    std::vector<float> centres(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        centres[i] = origin + (static_cast<float>(i) + 0.5f) * step;
    }
    return centres;
}

std::vector<LinearTap> knotTaps(const std::vector<float>& positions, int size) {
    std::vector<LinearTap> taps(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const float p0 = std::floor(positions[i]);
        const int i0 = static_cast<int>(p0);
        // The weight comes from the unclamped floor. Position -0.3 gives 0.7, but both indices
        // clamp to 0, so the blend is still entry 0.
        taps[i] = LinearTap{std::clamp(i0, 0, size - 1), std::clamp(i0 + 1, 0, size - 1),
                            positions[i] - p0};
    }
    return taps;
}

std::vector<LinearTap> linearTaps(const std::vector<float>& positions, int size) {
    std::vector<float> knots(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        // Moves from pixel centres to whole knots: position 2.25 becomes 1.75, read as a quarter
        // of entry 1 and three quarters of entry 2.
        knots[i] = positions[i] - 0.5f;
    }
    return knotTaps(knots, size);
}

std::optional<CompositeChunks> CompositeChunks::build(const std::vector<LinearTap>& smallCols,
                                                      const std::vector<LinearTap>& edgeCols) {
    const int width = static_cast<int>(smallCols.size());
    CompositeChunks chunks;
    // Rounded up, so 20 columns take 3 chunks and 24 lanes.
    chunks.count = (width + 7) / 8;
    const std::size_t lanes = static_cast<std::size_t>(chunks.count) * 8;
    const auto fill = [&](const std::vector<LinearTap>& taps, std::vector<int>& base,
                          std::vector<std::int32_t>& lo, std::vector<std::int32_t>& hi,
                          std::vector<float>& t) {
        base.resize(static_cast<std::size_t>(chunks.count));
        lo.resize(lanes);
        hi.resize(lanes);
        t.resize(lanes);
        for (int c = 0; c < chunks.count; ++c) {
            // Lanes past the width repeat the last column.
            const auto tap = [&](int lane) { return taps[std::min(c * 8 + lane, width - 1)]; };
            int b = tap(0).i0;
            for (int lane = 0; lane < 8; ++lane) {
                b = std::min({b, tap(lane).i0, tap(lane).i1});
            }
            base[c] = b;
            for (int lane = 0; lane < 8; ++lane) {
                const LinearTap k = tap(lane);
                // Offsets must fit in eight entries from the base: indices 3 to 10 pass, 3 to 11
                // reject the whole build.
                if (k.i0 - b > 7 || k.i1 - b > 7) {
                    return false;
                }
                lo[c * 8 + lane] = k.i0 - b;
                hi[c * 8 + lane] = k.i1 - b;
                t[c * 8 + lane] = k.t;
            }
        }
        return true;
    };
    // The lengths are compared before filling because the lane lookup limits its index by the
    // small columns' width, for the edge columns too.
    if (width == 0 || edgeCols.size() != smallCols.size() ||
        !fill(smallCols, chunks.smallBase, chunks.smallLo, chunks.smallHi, chunks.smallT) ||
        !fill(edgeCols, chunks.edgeBase, chunks.edgeLo, chunks.edgeHi, chunks.edgeT)) {
        return std::nullopt;
    }
    return chunks;
}

namespace baseline {
const Kernels& kernels();
}
#if defined(__x86_64__)
namespace avx2 {
const Kernels& kernels();
}
#endif

const Kernels& baselineKernels() {
    return baseline::kernels();
}

const Kernels& bestKernels() {
#if defined(__x86_64__)
    // The processor is queried once, on the first call, and both features must be present;
    // otherwise the baseline set is used.
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (avx2) {
        return avx2::kernels();
    }
#endif
    return baseline::kernels();
}

}  // namespace dorediz::core::background
