#pragma once

namespace dorediz::core {

// Where a picture goes so that it covers a target completely, centred, with the overflow
// cut equally at both ends of the overflowing axis: draw it at (originX, originY) with
// size scale × its own size.
struct AspectFill {
    double scale = 1;
    double originX = 0;  // 0 or negative
    double originY = 0;  // 0 or negative

    // Any size below 1 gives scale 1 at the origin.
    static AspectFill placement(int sourceWidth, int sourceHeight, int targetWidth,
                                int targetHeight);

    bool operator==(const AspectFill&) const = default;
};

}  // namespace dorediz::core
