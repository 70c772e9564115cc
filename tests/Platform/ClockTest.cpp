/*
 * Tests the platform clock. A scoped manual clock replaces the real one only for its block, and
 * sleeps and explicit advances move it instead of waiting. Conversions from seconds to
 * nanoseconds, and nanosecond additions, clamp at the int64 range rather than wrapping. Real waits
 * shrink to short slices while a manual clock is installed.
 */
#include "Platform/Clock.h"

#include <gtest/gtest.h>

#include <limits>

TEST(Clock, ManualClockIsInstalledForItsScopeAndSleepsAdvanceIt)
{
    const int64_t before = plat::NowNanos();
    {
        plat::ScopedManualClock clock;
        EXPECT_TRUE(plat::CurrentClock().IsManual());
        const int64_t start = plat::NowNanos();
        EXPECT_GE(start, plat::kNanosPerSecond);   // well above "never"
        clock.AdvanceSeconds(1.5);
        EXPECT_EQ(plat::NowNanos(), start + 1'500'000'000);
        plat::SleepNanos(250);
        EXPECT_EQ(plat::NowNanos(), start + 1'500'000'250);
        // A negative sleep leaves the manual clock where it was, so the reading still ends in 250.
        plat::SleepNanos(-5);
        EXPECT_EQ(plat::NowNanos(), start + 1'500'000'250);
        clock.Clock().Set(42 * plat::kNanosPerSecond);
        EXPECT_DOUBLE_EQ(plat::NowSeconds(), 42.0);
        // ClockTicks reports the same 42-second count, in nanoseconds, that NowNanos gives.
        EXPECT_EQ(plat::ClockTicks(), static_cast<uint64_t>(42 * plat::kNanosPerSecond));
    }
    EXPECT_FALSE(plat::CurrentClock().IsManual());
    // Once the block ends, the real clock resumes; it only has to read no earlier than before the
    // block.
    EXPECT_GE(plat::NowNanos(), before);
    EXPECT_EQ(plat::ClockTimebase().numer, 1u);
    EXPECT_EQ(plat::ClockTimebase().denom, 1u);
}

TEST(Clock, ConversionsSaturateInsteadOfOverflowing)
{
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    EXPECT_EQ(plat::SecondsToNanos(0.25), 250'000'000);
    EXPECT_EQ(plat::SecondsToNanos(-1.0), -plat::kNanosPerSecond);
    EXPECT_EQ(plat::SecondsToNanos(1e300), kMax);
    EXPECT_EQ(plat::SecondsToNanos(-1e300), kMin);
    // NaN converts to zero rather than to either bound.
    EXPECT_EQ(plat::SecondsToNanos(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(plat::AddNanos(kMax - 1, 5), kMax);
    EXPECT_EQ(plat::AddNanos(kMin + 1, -5), kMin);
    EXPECT_EQ(plat::AddNanos(3, 4), 7);
}

TEST(Clock, RealWaitsAreShortSlicesUnderTheManualClock)
{
    EXPECT_EQ(plat::RealWaitNanos(5 * plat::kNanosPerSecond), 5 * plat::kNanosPerSecond);
    EXPECT_EQ(plat::RealWaitNanos(-1), -1);
    plat::ScopedManualClock clock;
    // Under the manual clock a 5-second wait becomes a real slice of at most 10 ms, and -1 still
    // yields a positive slice; outside it both pass through unchanged.
    EXPECT_EQ(plat::RealWaitNanos(0), 0);
    EXPECT_GT(plat::RealWaitNanos(5 * plat::kNanosPerSecond), 0);
    EXPECT_LE(plat::RealWaitNanos(5 * plat::kNanosPerSecond), 10'000'000);
    EXPECT_GT(plat::RealWaitNanos(-1), 0);
}
