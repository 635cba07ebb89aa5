#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace dorediz::core {

// The output modes the virtual camera offers, and how a real camera's capture format is
// chosen for a wanted output size.
struct CameraFormatCatalog {
    static constexpr double minFPS = 1.0;
    static constexpr double maxFPS = 30.0;

    // round(x × 100) / 100, halves away from zero, never negative zero.
    static double roundedFPS(double fps);

    struct Mode {
        std::int32_t width;
        std::int32_t height;
        double minFPS;
        double maxFPS;

        // Stores both rates rounded with roundedFPS.
        Mode(std::int32_t width, std::int32_t height, double minFPS, double maxFPS);
        bool operator==(const Mode&) const = default;
    };

    // 1920 × 1080, 1280 × 720, 960 × 540, 640 × 360, each 1 to 30 fps, in this order.
    static const std::vector<Mode>& modes();

    struct CaptureOption {
        std::int32_t width;
        std::int32_t height;
        double fpsDelta;  // distance of the format's rate from the wanted one; smaller is better

        bool operator==(const CaptureOption&) const = default;
    };

    // Exact size first, then the smallest covering size, then the largest smaller size;
    // ties go to the smaller fpsDelta, then the earlier option. None for an empty list.
    static std::optional<std::size_t> captureChoice(const std::vector<CaptureOption>& options,
                                                    std::int32_t targetWidth,
                                                    std::int32_t targetHeight);

    // Whether a capture of the first size and rate serves a request for the second
    // (a 29.97 fps capture serves 30 fps).
    static bool captureCovers(std::int32_t captureWidth, std::int32_t captureHeight,
                              double captureFPS, std::int32_t targetWidth,
                              std::int32_t targetHeight, double targetFPS);
};

}  // namespace dorediz::core

namespace std {
template <>
struct hash<dorediz::core::CameraFormatCatalog::Mode> {
    size_t operator()(const dorediz::core::CameraFormatCatalog::Mode& mode) const noexcept;
};
}  // namespace std
