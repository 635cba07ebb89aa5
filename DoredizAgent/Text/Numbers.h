#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

namespace dorediz::text {

// The double truncated toward zero to a signed 64-bit integer (2.9 gives 2, -2.9 gives -2).
// No value for NaN, infinities and anything outside [-2^63, 2^63): a plain cast of those is
// undefined behaviour.
inline std::optional<std::int64_t> checkedInt64(double value) {
    // 2^63 is exactly representable; every double below it truncates into range.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(value) || value >= limit || value < -limit) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

// The same for 32-bit results.
inline std::optional<std::int32_t> checkedInt32(double value) {
    if (!std::isfinite(value) || value >= 2147483648.0 || value <= -2147483649.0) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace dorediz::text
