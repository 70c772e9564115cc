/*
 * Checks that 64-bit values clamp to the int32 range and that 32-bit addition saturates instead of
 * wrapping. The negatable variant clamps the low end to -INT32_MAX, so its result can always be
 * negated.
 */
#include "Common/Foundation/Saturate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
constexpr int64_t kMin = std::numeric_limits<int32_t>::min();

} // namespace

TEST(Saturate, Int64ConversionsStopAtTheEndsOfInt32)
{
    struct Case {
        int64_t value;
        int32_t saturated;
        int32_t negatable; // never INT32_MIN
    };
    // The kMin case shows where the two variants part: plain saturation keeps -2147483648 while
    // the negatable one gives -2147483647. Both clamp everything beyond the int64 ends the same
    // way.
    const Case cases[] = {
        {0, 0, 0},
        {-5, -5, -5},
        {kMax, static_cast<int32_t>(kMax), static_cast<int32_t>(kMax)},
        {kMax + 1, static_cast<int32_t>(kMax), static_cast<int32_t>(kMax)},
        {-kMax, static_cast<int32_t>(-kMax), static_cast<int32_t>(-kMax)},
        {kMin, static_cast<int32_t>(kMin), static_cast<int32_t>(-kMax)},
        {kMin - 1, static_cast<int32_t>(kMin), static_cast<int32_t>(-kMax)},
        {std::numeric_limits<int64_t>::min(), static_cast<int32_t>(kMin), static_cast<int32_t>(-kMax)},
        {std::numeric_limits<int64_t>::max(), static_cast<int32_t>(kMax), static_cast<int32_t>(kMax)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(SaturateInt64ToInt32(c.value), c.saturated);
        EXPECT_EQ(SaturateInt64ToNegatableInt32(c.value), c.negatable);
    }
    EXPECT_EQ(SaturatingAdd(static_cast<int32_t>(kMax), 1), kMax);
    EXPECT_EQ(SaturatingAdd(static_cast<int32_t>(kMin), -1), kMin);
}
