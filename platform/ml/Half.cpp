#include "platform/ml/Half.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace dorediz::ml {

float halfToFloat(std::uint16_t h) {
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1fu;
    std::uint32_t mantissa = h & 0x3ffu;
    std::uint32_t bits;
    if (exponent == 0x1f) {
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else if (exponent != 0) {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // Subnormal: normalise.
        int e = -1;
        do {
            ++e;
            mantissa <<= 1;
        } while ((mantissa & 0x400u) == 0);
        bits = sign | (static_cast<std::uint32_t>(112 - e) << 23) | ((mantissa & 0x3ffu) << 13);
    }
    return std::bit_cast<float>(bits);
}

std::uint16_t floatToHalf(float f) {
    const std::uint32_t x = std::bit_cast<std::uint32_t>(f);
    const std::uint16_t sign = static_cast<std::uint16_t>((x >> 16) & 0x8000u);
    const std::uint32_t absx = x & 0x7fffffffu;
    if (absx >= 0x7f800000u) {
        return sign | (absx > 0x7f800000u ? 0x7e00u : 0x7c00u);
    }
    if (absx >= 0x477ff000u) {  // rounds to at least 65520: infinity
        return sign | 0x7c00u;
    }
    if (absx < 0x38800000u) {  // below the smallest normal half: subnormal or zero
        const float magnitude = std::bit_cast<float>(absx);
        // Scale so that one half subnormal step is one unit, then round to nearest even.
        const float scaled = magnitude * 16777216.0f;  // 2^24
        std::uint32_t m = static_cast<std::uint32_t>(scaled);
        const float rest = scaled - static_cast<float>(m);
        if (rest > 0.5f || (rest == 0.5f && (m & 1u))) {
            ++m;
        }
        return sign | static_cast<std::uint16_t>(m);
    }
    // Normal: re-bias the exponent and round the 13 dropped bits to nearest even.
    std::uint32_t bits = absx - (112u << 23);
    const std::uint32_t dropped = bits & 0x1fffu;
    bits >>= 13;
    if (dropped > 0x1000u || (dropped == 0x1000u && (bits & 1u))) {
        ++bits;
    }
    return sign | static_cast<std::uint16_t>(bits);
}

#if defined(__x86_64__)
namespace {

__attribute__((target("avx,f16c"))) void halfToFloatF16c(const std::uint16_t* in, float* out,
                                                         std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(h));
    }
    for (; i < count; ++i) {
        out[i] = halfToFloat(in[i]);
    }
}

__attribute__((target("avx,f16c"))) void floatToHalfF16c(const float* in, std::uint16_t* out,
                                                         std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i h = _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), h);
    }
    for (; i < count; ++i) {
        out[i] = floatToHalf(in[i]);
    }
}

// From CPUID and XGETBV directly: clang 14 knows no "f16c" for __builtin_cpu_supports. AVX
// registers need the processor's support and the system's saving of their state.
bool hasF16c() {
    static const bool yes = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
            return false;
        }
        const bool osSavesState = (ecx & bit_OSXSAVE) != 0;
        const bool avx = (ecx & bit_AVX) != 0;
        const bool f16c = (ecx & bit_F16C) != 0;
        if (!osSavesState || !avx || !f16c) {
            return false;
        }
        // XCR0 bits 1 and 2: SSE and AVX state (XGETBV is there once OSXSAVE is set).
        unsigned low = 0, high = 0;
        __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0u));
        return (low & 0x6u) == 0x6u;
    }();
    return yes;
}

}  // namespace
#endif

void halfToFloat(const std::uint16_t* in, float* out, std::size_t count) {
#if defined(__x86_64__)
    if (hasF16c()) {
        return halfToFloatF16c(in, out, count);
    }
#endif
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = halfToFloat(in[i]);
    }
}

void floatToHalf(const float* in, std::uint16_t* out, std::size_t count) {
#if defined(__x86_64__)
    if (hasF16c()) {
        return floatToHalfF16c(in, out, count);
    }
#endif
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = floatToHalf(in[i]);
    }
}

}  // namespace dorediz::ml
