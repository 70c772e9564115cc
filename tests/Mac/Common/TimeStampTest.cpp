/*
 * Checks that CTimeStamp keeps one shared instance and reads the manual clock in seconds (5 plus
 * 2.25 gives 7.25). DisposeInstance may be called twice, and the time and SharedInstance still
 * work afterwards.
 */
#include "Common/Foundation/TimeStamp.h"
#include "Platform/Clock.h"

#include <gtest/gtest.h>

TEST(TimeStamp, FollowsThePlatformClockInSecondsAndIsMadeAgainAfterDispose)
{
    plat::ScopedManualClock clock(5 * plat::kNanosPerSecond);
    CTimeStamp* first = CTimeStamp::SharedInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CTimeStamp::SharedInstance(), first);
    EXPECT_DOUBLE_EQ(CTimeStamp::CurrentTimeInSeconds(), 5.0);
    clock.AdvanceSeconds(2.25);
    EXPECT_DOUBLE_EQ(CTimeStamp::CurrentTimeInSeconds(), 7.25);

    CTimeStamp::DisposeInstance();
    CTimeStamp::DisposeInstance();   // nothing left to dispose
    EXPECT_DOUBLE_EQ(CTimeStamp::CurrentTimeInSeconds(), 7.25);
    EXPECT_NE(CTimeStamp::SharedInstance(), nullptr);
}
