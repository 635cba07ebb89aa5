#pragma once

#include <cstddef>
#include <cstdint>

namespace dorediz::ml {

// IEEE 754 binary16 conversions. The array forms use F16C where the processor has it.
float halfToFloat(std::uint16_t h);
// Rounds to nearest even; out-of-range values become infinities, NaN stays NaN.
std::uint16_t floatToHalf(float f);

void halfToFloat(const std::uint16_t* in, float* out, std::size_t count);
void floatToHalf(const float* in, std::uint16_t* out, std::size_t count);

}  // namespace dorediz::ml
