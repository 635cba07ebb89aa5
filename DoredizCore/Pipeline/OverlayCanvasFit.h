#pragma once

namespace dorediz::core {

// Where the overlay canvas goes on a frame of another size: scaled to the frame's height and
// centred horizontally, so it may be narrower (bars left and right) or wider (cut left and
// right). The app uses the same rule to place its stage selection over the preview and to map
// preview positions to page coordinates.
namespace OverlayCanvasFit {

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
    double x = 0;
    double y = 0;

    friend bool operator==(const Point&, const Point&) = default;
};

struct Placement {
    double scale = 1;
    double originX = 0;
    double width = 0;
    double height = 0;

    Rect rect() const { return {originX, 0, width, height}; }
    // The canvas spans the frame's width exactly (its scale is not looked at).
    bool isIdentityFit() const;

    friend bool operator==(const Placement&, const Placement&) = default;
};

// Sizes below 2 count as 1.
Placement placement(double canvasWidth, double canvasHeight, double frameWidth, double frameHeight);

// The canvas coordinate of a point given as fractions of the frame's width and height (not
// clamped). A frame aspect that is not positive and finite means the canvas's own aspect;
// canvas sizes below 2 count as 1.
Point canvasPoint(double normalizedX, double normalizedY, double frameAspect, double canvasWidth,
                  double canvasHeight);

}  // namespace OverlayCanvasFit

}  // namespace dorediz::core
