#pragma once

namespace dorediz::core {

struct FrameRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const FrameRect&) const = default;
};

// Geometry of the camera strip, in units of a 1920 × 1080 reference frame scaled by the
// frame's height.
struct CameraStripLayout {
    static constexpr int canvasWidth = 640;  // strip plus both margins: 568 + 2 × 36
    static constexpr double margin = 36;
    static constexpr double cornerRadius = 44;
    static constexpr double stripWidth = 568;
    static constexpr double referenceWidth = 1920;
    static constexpr double referenceHeight = 1080;

    struct Placement {
        FrameRect source;       // part of the camera frame to show
        FrameRect destination;  // where it goes in the output frame
        double cornerRadius = 0;

        bool operator==(const Placement&) const = default;
    };

    // `progress` is the strip amount, clamped to [0, 1]: 0 is the full frame, 1 the strip.
    static Placement placement(int frameWidth, int frameHeight, double progress);
};

}  // namespace dorediz::core
