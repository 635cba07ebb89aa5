/*
 * Holds a fixed list of output modes and picks among capture formats by how their size relates to
 * a wanted one. Rates are rounded to hundredths when a mode is built, so modes compare and hash on
 * the rounded values. The choice goes by size first and looks at the rate only between equal size
 * keys; a separate check tells whether a capture is big and fast enough for a request.
 */
#include "DoredizCore/Pipeline/CameraFormatCatalog.h"

#include <cmath>
#include <functional>
#include <tuple>

namespace dorediz::core {

double CameraFormatCatalog::roundedFPS(double fps) {
    double rounded = std::round(fps * 100) / 100;  // halves away from zero
    // -0.001 rounds to -0.0, which compares equal to 0 and so comes out as plain 0.0.
    return rounded == 0 ? 0.0 : rounded;           // no negative zero
}

CameraFormatCatalog::Mode::Mode(std::int32_t width, std::int32_t height, double minFPS,
                                double maxFPS)
    : width(width), height(height), minFPS(roundedFPS(minFPS)), maxFPS(roundedFPS(maxFPS)) {}

const std::vector<CameraFormatCatalog::Mode>& CameraFormatCatalog::modes() {
    static const std::vector<Mode> list{
        Mode(1920, 1080, minFPS, maxFPS),
        Mode(1280, 720, minFPS, maxFPS),
        Mode(960, 540, minFPS, maxFPS),
        Mode(640, 360, minFPS, maxFPS),
    };
    return list;
}

std::optional<std::size_t> CameraFormatCatalog::captureChoice(
    const std::vector<CaptureOption>& options, std::int32_t targetWidth,
    std::int32_t targetHeight) {
    if (options.empty()) {
        return std::nullopt;
    }
    if (options.size() == 1) {
        return 0;
    }
    // The smallest key wins, class before area. For a 1280 × 720 target, 1280 × 720 gives {0, 0},
    // 1920 × 1080 gives {1, 2073600} and 640 × 480 gives {2, -307200}. An option short on just one
    // side is in class 2 too.
    auto key = [&](const CaptureOption& option) {
        // Widened before multiplying, so large sizes do not overflow 32 bits.
        const std::int64_t area = std::int64_t{option.width} * option.height;
        if (option.width == targetWidth && option.height == targetHeight) {
            return std::pair<int, std::int64_t>{0, 0};
        }
        if (option.width >= targetWidth && option.height >= targetHeight) {
            return std::pair<int, std::int64_t>{1, area};
        }
        return std::pair<int, std::int64_t>{2, -area};
    };
    std::size_t best = 0;
    for (std::size_t i = 1; i < options.size(); ++i) {
        auto a = key(options[i]);
        auto b = key(options[best]);
        if (a != b) {
            if (a < b) {
                best = i;
            }
            continue;
        }
        // A not-a-number delta never wins; `<` is false for it either way.
        if (options[i].fpsDelta < options[best].fpsDelta ||
            (std::isnan(options[best].fpsDelta) && !std::isnan(options[i].fpsDelta))) {
            best = i;
        }
    }
    return best;
}

bool CameraFormatCatalog::captureCovers(std::int32_t captureWidth, std::int32_t captureHeight,
                                        double captureFPS, std::int32_t targetWidth,
                                        std::int32_t targetHeight, double targetFPS) {
    // Half a frame of slack on the rate: 29.5 still serves 30, 29 does not. The size has no slack.
    return captureWidth >= targetWidth && captureHeight >= targetHeight &&
           targetFPS <= captureFPS + 0.5;
}

}  // namespace dorediz::core

std::size_t std::hash<dorediz::core::CameraFormatCatalog::Mode>::operator()(
    const dorediz::core::CameraFormatCatalog::Mode& mode) const noexcept {
    // Covers the same four fields that equality compares, so equal modes hash alike. Each step
    // folds in the running value, which makes the order of the fields count.
    std::size_t h = std::hash<std::int32_t>{}(mode.width);
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::int32_t>{}(mode.height));
    mix(std::hash<double>{}(mode.minFPS));
    mix(std::hash<double>{}(mode.maxFPS));
    return h;
}
