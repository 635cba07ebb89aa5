/*
 * Computes how a card's box changes when its scale does: where its origin lands, how far it may
 * grow or shrink, and what one step or a corner drag results in. Sizes are first divided by the
 * box's current scale to get the size at scale 1, then multiplied by the new one. maximum() and
 * floor() produce the limits that callers pass on to bigger(), smaller() and drag(). Everything
 * works on its arguments alone, so calls share no state.
 */
#include "DoredizAgent/Workspace/CueScale.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "DoredizAgent/Text/Regex.h"
#include "DoredizAgent/Workspace/Workspace.h"

namespace dorediz::agent {

namespace {

// Whole pixels, halves away from zero; out-of-range values saturate instead of overflowing.
std::int64_t wholePixels(double v) {
    const double r = std::round(v);
    // Must come before the range tests: NaN fails both comparisons and would reach the cast, which
    // is undefined for it.
    if (std::isnan(r)) {
        return 0;
    }
    // As a double this literal rounds up to 2^63, one more than the largest 64-bit integer, so the
    // test has to be >= and not >.
    constexpr double limit = 9223372036854775807.0;
    if (r >= limit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (r <= -limit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(r);
}

}  // namespace

CueScale::Corner CueScale::corner(bool right, bool bottom) {
    if (right) {
        return bottom ? Corner::bottomRight : Corner::topRight;
    }
    return bottom ? Corner::bottomLeft : Corner::topLeft;
}

// Flips both sides, giving the corner diagonally across; drag() holds that one still.
CueScale::Corner CueScale::opposite(Corner c) {
    return corner(!isRight(c), !isBottom(c));
}

std::pair<double, double> CueScale::Box::point(Corner c) const {
    return {isRight(c) ? x + width : x, isBottom(c) ? y + height : y};
}

std::string_view CueScale::Drag::text(Limit limit) {
    switch (limit) {
        case Limit::none:
            return "none";
        case Limit::max:
            return "max";
        case Limit::floor:
            return "floor";
    }
    return "none";
}

std::optional<CueScale::Drag::Limit> CueScale::Drag::limitNamed(std::string_view text) {
    if (text == "none") {
        return Limit::none;
    }
    if (text == "max") {
        return Limit::max;
    }
    if (text == "floor") {
        return Limit::floor;
    }
    return std::nullopt;
}

std::string CueScale::text(double scale) {
    std::string out = fmt::format("{:.2f}", scale);
    if (out.find('.') == std::string::npos) {
        return out;  // inf, nan
    }
    // The point stops this loop, so zeros of the whole part survive: "100.00" becomes "100." and
    // then "100".
    while (!out.empty() && out.back() == '0') {
        out.pop_back();
    }
    if (!out.empty() && out.back() == '.') {
        out.pop_back();
    }
    return out;
}

double CueScale::roundedHundredth(double v) {
    return std::round(v * 100) / 100;
}

double CueScale::roundedDownHundredth(double v) {
    // The small nudge absorbs binary error: 1.15 * 100 comes out just under 115 and would
    // otherwise round down to 1.14.
    return std::floor(v * 100 + 0.000001) / 100;
}

double CueScale::roundedUpHundredth(double v) {
    // The same nudge the other way: 1.1 * 100 comes out just over 110 and would otherwise round up
    // to 1.11.
    return std::ceil(v * 100 - 0.000001) / 100;
}

// Keeps the anchor corner in place while the size changes. A 400 × 200 box at (1000, 600), scale
// 1, has its centre right of and below the middle, so at scale 2 its bottom right corner stays at
// (1400, 800) and the origin moves to (600, 400).
std::pair<std::int64_t, std::int64_t> CueScale::corner(const Box& b, double scale,
                                                       std::optional<Corner> anchor) {
    // Prevents division by zero or by a negative scale.
    const double s = b.scale <= 0.01 ? 0.01 : b.scale;
    const double nw = scale * b.width / s;
    const double nh = scale * b.height / s;
    const bool right = anchor ? isRight(*anchor) : b.growsLeft();
    const bool bottom = anchor ? isBottom(*anchor) : b.growsUp();
    const double x = right ? b.x + b.width - nw : b.x;
    const double y = bottom ? b.y + b.height - nh : b.y;
    return {wholePixels(x), wholePixels(y)};
}

CueScale::Box CueScale::box(const Box& b, double scale, std::optional<Corner> anchor) {
    const double s = b.scale <= 0.01 ? 0.01 : b.scale;
    const auto [x, y] = corner(b, scale, anchor);
    // Only the origin is in whole pixels; the size stays fractional, so the fixed corner can shift
    // by up to half a pixel.
    return Box{static_cast<double>(x), static_cast<double>(y), scale * b.width / s,
               scale * b.height / s, scale};
}

double CueScale::maximum(const Box& b, std::optional<Corner> anchor) {
    const double s = std::max(b.scale, 0.01);
    const double uw = b.width / s;
    const double uh = b.height / s;
    // Written as a negation so that NaN is caught along with zero and negative sizes; no limit can
    // be computed, so the current scale stands.
    if (!(uw > 0 && uh > 0)) {
        return b.scale;
    }
    const Corner a = anchor.value_or(b.anchor());
    // Room is measured from the fixed edge to the canvas edge, or to the box's own edge if that
    // already lies outside. The 400 × 200 box at (1000, 600) has 1400 and 800 pixels, giving 3.5
    // and 4, so 3.5 wins.
    const double horizontal = isRight(a) ? (b.x + b.width) - std::min(b.x, 0.0)
                                         : std::max(b.x + b.width, canvas.width) - b.x;
    const double vertical = isBottom(a) ? (b.y + b.height) - std::min(b.y, 0.0)
                                        : std::max(b.y + b.height, canvas.height) - b.y;
    const double m = roundedDownHundredth(std::min({horizontal / uw, vertical / uh, range.upper}));
    // Rounding down, or the cap of 4, could fall below the scale the box already has.
    return std::max(m, b.scale);
}

double CueScale::floor(double measured, std::string_view html) {
    std::optional<double> typeFloor;
    try {
        typeFloor = Workspace::floorScale(html);
    } catch (const text::RegexTimeLimitError&) {
        // HTML whose checks cannot finish is judged as failing them: no scale cures it.
        typeFloor.reset();
    }
    // Without a type floor the result is always range.upper. Otherwise the largest of the three
    // counts, rounded up so it never undercuts the limit: 0.5 measured and a type floor of 0.613
    // give 0.62.
    const double v = typeFloor ? std::max({measured, *typeFloor, range.lower})
                               : (measured > range.upper ? measured : range.upper);
    return std::min(roundedUpHundredth(v), range.upper);
}

std::optional<double> CueScale::bigger(double scale, double maximum) {
    const double n = std::min(roundedHundredth(scale * step), maximum);
    // A change under half a hundredth counts as none, so nullopt means there is no step left. From
    // 2 the next step is 2.3, or nothing if the maximum is 2.
    if (n > scale + 0.004) {
        return n;
    }
    return std::nullopt;
}

std::optional<double> CueScale::smaller(double scale, double floor) {
    double n = roundedHundredth(scale / step);
    // The last step down lands exactly on the floor: from 1 the step is 0.87, but a floor of 0.9
    // gives 0.9.
    if (n < floor) {
        n = floor;
    }
    if (n < scale - 0.004) {
        return n;
    }
    return std::nullopt;
}

CueScale::Drag CueScale::drag(const Box& b, Corner c, double dx, double dy, double floor,
                              double maximum, double snap) {
    const double w = b.width;
    const double h = b.height;
    const double s = b.scale;
    // A box without a diagonal or a positive scale cannot be dragged; it is returned unchanged
    // before anything divides by these values.
    if (!(w * w + h * h > 0) || !(s > 0)) {
        return Drag{s, b, Drag::Limit::none, std::nullopt, 0};
    }
    const double diagonal = std::sqrt(w * w + h * h);
    // Signs are turned so that positive means outward from the box, whichever corner is held.
    const double ex = isRight(c) ? dx : -dx;
    const double ey = isBottom(c) ? dy : -dy;
    // The pointer movement projected on the diagonal through the dragged corner.
    const double r = s * (diagonal + (ex * w + ey * h) / diagonal) / diagonal;

    const double perScale = diagonal / s;
    // A box already outside the limits may keep its scale, so merely picking it up does not make
    // it jump.
    const double lower = std::min(s, floor);
    const double upper = std::max(maximum, s);
    double rounded = roundedHundredth(r);
    if (rounded < floor) {
        rounded = floor;
    }
    if (rounded > upper) {
        rounded = upper;
    }

    Drag out;
    if (r <= lower) {
        out.scale = lower;
        out.limit = Drag::Limit::floor;
    } else if (r >= upper) {
        out.scale = upper;
        out.limit = Drag::Limit::max;
        out.detent = Drag::Detent::maximum;
    } else {
        const double toMax = perScale * (upper - r);
        const bool oneInside = lower <= 1 && 1 <= upper;
        const double toOne = perScale * std::abs(r - 1);
        // Snap distances are in pixels along the diagonal, so the pull feels the same at any size.
        // When both targets are in reach the nearer wins, and a tie goes to the maximum. Unlike
        // the branch above, snapping leaves the limit at none.
        if (toMax <= snap && (!oneInside || toMax <= toOne)) {
            out.scale = upper;
            out.detent = Drag::Detent::maximum;
        } else if (oneInside && toOne <= snap) {
            out.scale = 1;
            out.detent = Drag::Detent::one;
        } else {
            out.scale = rounded;
        }
        out.limit = Drag::Limit::none;
    }
    out.pastFloor = r < lower ? perScale * (lower - r) : 0;

    // The corner across from the dragged one is fixed here, not the box's own anchor.
    const auto [x, y] = corner(b, out.scale, opposite(c));
    const double unit = std::max(s, 0.01);
    out.box = Box{static_cast<double>(x), static_cast<double>(y), out.scale * w / unit,
                  out.scale * h / unit, out.scale};
    return out;
}

}  // namespace dorediz::agent
