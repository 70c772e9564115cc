#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// Conversions to int32 that saturate instead of being undefined past the
// range: truncated toward zero, NaN counts as 0.
inline int32_t SaturateToInt32(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

inline int32_t SaturateInt64ToInt32(int64_t value)
{
    if (value > std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value < std::numeric_limits<int32_t>::min()) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

// As SaturateInt64ToInt32, but never INT32_MIN, so that the result can be
// negated and its absolute value taken.
inline int32_t SaturateInt64ToNegatableInt32(int64_t value)
{
    return value <= -int64_t{std::numeric_limits<int32_t>::max()} ? -std::numeric_limits<int32_t>::max()
                                                                  : SaturateInt64ToInt32(value);
}

inline int32_t SaturatingAdd(int32_t a, int32_t b)
{
    return SaturateInt64ToInt32(int64_t{a} + int64_t{b});
}
