/*
 * Checks the conversion between float and 16-bit half in both directions, first on a table of
 * boundary and rounding values, then by sending all 65536 bit patterns through the array overloads
 * and comparing them with the scalar ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/ml/Half.h"

namespace dorediz::ml {
namespace {

TEST(Half, KnownValues) {
    struct Case {
        float value;
        std::uint16_t bits;
    };
    const Case cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3c00},
        {-2.0f, 0xc000},
        {0.5f, 0x3800},
        {65504.0f, 0x7bff},        // largest finite
        {65520.0f, 0x7c00},        // rounds to infinity
        {6.1035156e-05f, 0x0400},  // smallest normal
        {5.9604645e-08f, 0x0001},  // smallest subnormal
        {2.9802322e-08f, 0x0000},  // half of it: ties to even (zero)
        {1.0009766f, 0x3c01},      // 1 + 2^-10
        {1.00048828125f, 0x3c00},  // 1 + 2^-11: tie, stays even
        {1.00146484375f, 0x3c02},  // 1 + 3·2^-11: tie, rounds up to even
        {std::numeric_limits<float>::infinity(), 0x7c00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(floatToHalf(c.value), c.bits);
        // The values left out do not survive rounding: 65520 becomes infinity, and the three ties
        // land on a neighbour, so converting back gives a different number. Infinity shares its
        // bits with 65520 and is left out too.
        if (c.bits != 0x7c00 && c.value != 2.9802322e-08f && c.value != 1.00048828125f &&
            c.value != 1.00146484375f) {
            EXPECT_EQ(halfToFloat(c.bits), c.value);
        }
    }
    EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(std::nanf("")))));
}

TEST(Half, EveryHalfRoundTripsAndArraysMatchScalars) {
    std::vector<std::uint16_t> all(65536);
    for (std::size_t i = 0; i < all.size(); ++i) {
        all[i] = static_cast<std::uint16_t>(i);
    }
    std::vector<float> floats(all.size());
    halfToFloat(all.data(), floats.data(), all.size());
    std::vector<std::uint16_t> back(all.size());
    floatToHalf(floats.data(), back.data(), floats.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const float scalar = halfToFloat(all[i]);
        // A NaN is unequal even to itself, so the comparisons below would fail. Only being NaN is
        // required, not the same bits.
        if (std::isnan(scalar)) {
            EXPECT_TRUE(std::isnan(floats[i]));
            continue;
        }
        ASSERT_EQ(floats[i], scalar) << i;
        ASSERT_EQ(back[i], all[i]) << i;
        ASSERT_EQ(floatToHalf(scalar), all[i]) << i;
    }
}

}  // namespace
}  // namespace dorediz::ml
