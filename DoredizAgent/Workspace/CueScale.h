#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace dorediz::agent {

// The arithmetic of a cue's scale on the 1920 × 1080 canvas: how far a card may grow before
// it leaves the canvas, how small before its text falls under the type floor, where its
// origin moves when it grows from a fixed corner, and how a corner drag snaps. Pure; no
// instances.
struct CueScale {
    struct Range {
        double lower;
        double upper;
        bool contains(double v) const { return v >= lower && v <= upper; }
    };
    static constexpr Range range{0.25, 4.0};
    static constexpr double step = 1.15;
    struct Size {
        double width;
        double height;
    };
    static constexpr Size canvas{1920, 1080};

    enum class Corner { topLeft, topRight, bottomLeft, bottomRight };
    static constexpr std::array<Corner, 4> allCorners{Corner::topLeft, Corner::topRight,
                                                      Corner::bottomLeft, Corner::bottomRight};
    static bool isRight(Corner c) { return c == Corner::topRight || c == Corner::bottomRight; }
    static bool isBottom(Corner c) { return c == Corner::bottomLeft || c == Corner::bottomRight; }
    static Corner corner(bool right, bool bottom);
    static Corner opposite(Corner c);

    // A card's box on the canvas: top-left corner and on-canvas size at `scale`.
    struct Box {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
        double scale = 1;

        // From a canvas measurement (anything with whole-pixel x, y, width and height).
        template <typename Measurement>
        static Box measured(const Measurement& m, double scale) {
            return Box{static_cast<double>(m.x), static_cast<double>(m.y),
                       static_cast<double>(m.width), static_cast<double>(m.height), scale};
        }

        // The centre is on the right half / lower half: the box grows left / up.
        bool growsLeft() const { return x + width / 2 >= canvas.width / 2; }
        bool growsUp() const { return y + height / 2 >= canvas.height / 2; }
        // The corner that stays put when the box grows on its own (towards the middle).
        Corner anchor() const { return CueScale::corner(growsLeft(), growsUp()); }
        std::pair<double, double> point(Corner c) const;

        friend bool operator==(const Box&, const Box&) = default;
    };

    // The outcome of one corner-drag position.
    struct Drag {
        enum class Limit { none, max, floor };
        enum class Detent { one, maximum };

        double scale = 1;
        Box box;
        Limit limit = Limit::none;
        std::optional<Detent> detent;
        double pastFloor = 0;  // pixels along the diagonal past the floor

        static std::string_view text(Limit limit);
        static std::optional<Limit> limitNamed(std::string_view text);  // "none", "max", "floor"

        friend bool operator==(const Drag&, const Drag&) = default;
    };

    // Two decimals, then trailing zeros and a trailing point dropped: 1.5, 2, 0.25, 20.8.
    static std::string text(double scale);

    // A nil anchor means the box's own anchor().
    static std::pair<std::int64_t, std::int64_t> corner(const Box& box, double scale,
                                                        std::optional<Corner> anchor);
    static Box box(const Box& box, double scale, std::optional<Corner> anchor);
    // Largest scale keeping the box on the canvas while it grows away from the anchor; never
    // below the box's current scale.
    static double maximum(const Box& box, std::optional<Corner> anchor);
    // Smallest scale the cue may be given: the measured floor, the HTML's type floor, 0.25.
    static double floor(double measured, std::string_view html);
    static std::optional<double> bigger(double scale, double maximum);
    static std::optional<double> smaller(double scale, double floor);
    static Drag drag(const Box& box, Corner corner, double dx, double dy, double floor,
                     double maximum, double snap);

    // Rounding rules shared with the stage editor.
    static double roundedHundredth(double v);      // halves away from zero
    static double roundedDownHundredth(double v);  // floor(v × 100 + 1e-6) / 100
    static double roundedUpHundredth(double v);    // ceil(v × 100 − 1e-6) / 100
};

}  // namespace dorediz::agent
