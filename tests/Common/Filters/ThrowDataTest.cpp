/*
 * Checks the throw state. An initial speed is stored unsigned, with its sign kept apart as a
 * scroll direction. Ready sets the step interval, and NextStep slows the speed along the curve
 * Init installs until the duration ends. Frames share a throw by pointer.
 */
#include "Common/Filters/ThrowData.h"
#include "Common/Foundation/TouchData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using namespace TouchEvents;

TEST(TouchEventsTest, ThrowKeepsSpeedUnsignedAndDirectionApart) {
    CThrowData t;
    EXPECT_FALSE(t.HasCurve());
    t.Init();
    EXPECT_DOUBLE_EQ(t.GetDuration(), 1.35);

    // The sign goes into the direction and original speed; the initial and current speeds hold the
    // magnitude.
    t.SetInitialSpeed(SDoublePoint(-50, 0));
    EXPECT_EQ(t.GetInitialSpeed(), SDoublePoint(50, 0));
    EXPECT_EQ(t.GetCurrentSpeed(), SDoublePoint(50, 0));
    EXPECT_EQ(t.GetOriginalSpeed(), SDoublePoint(-50, 0));
    EXPECT_EQ(t.GetScrollDirection(), SPoint(-1, 0));

    // Besides setting the interval, Ready clears the direction and initial speed.
    t.Ready(0.01);
    EXPECT_EQ(t.GetStepTimeInterval(), 0.01);
    EXPECT_EQ(t.GetScrollDirection(), SPoint(0, 0));
    EXPECT_EQ(t.GetInitialSpeed(), SDoublePoint(0, 0));

    t.SetInitialSpeed(SDoublePoint(-50, 20));
    // Step amounts are signed speed times interval: -50 * 0.01 = -0.5.
    EXPECT_EQ(t.StepAmount(), SDoublePoint(-0.5, 0.2));
    EXPECT_DOUBLE_EQ(CThrowData::CalcStepAmount(40, 0.25), 10.0);
}

TEST(TouchEventsTest, ThrowWithoutStepIntervalOrSpeedEndsAtOnce) {
    CThrowData t;
    t.Init();
    t.SetInitialSpeed(SDoublePoint(100, 0));
    // No step interval yet: the throw cannot advance.
    EXPECT_FALSE(t.NextStep());
    EXPECT_EQ(t.GetCurrentSpeed(), SDoublePoint(0, 0));
    EXPECT_EQ(t.StepAmount(), SDoublePoint(0, 0));

    // Ready cleared the earlier speed, yet the failed step still advances elapsed time by one
    // interval.
    t.Ready(0.01);
    EXPECT_FALSE(t.NextStep()); // no initial speed
    EXPECT_DOUBLE_EQ(t.GetElapsed(), 0.01);
}

TEST(TouchEventsTest, ThrowStepsAlongItsCurveUntilTheDuration) {
    CThrowData t;
    t.Init();
    ASSERT_TRUE(t.HasCurve());
    t.Ready(0.01);
    t.SetInitialSpeed(SDoublePoint(100, 0));
    double lastSpeed = 100.0;
    int steps = 0;
    while (t.NextStep()) {
        ++steps;
        EXPECT_LT(t.GetElapsed(), t.GetDuration() + 1e-9);
        EXPECT_LE(t.GetCurrentSpeed().x, lastSpeed);
        lastSpeed = t.GetCurrentSpeed().x;
        ASSERT_LT(steps, 1000);
    }
    // 1.35 / 0.01 gives 135 intervals; at least 133 must run.
    EXPECT_GE(steps, 133);
    EXPECT_GE(t.GetElapsed(), t.GetDuration() - 0.011);
    EXPECT_EQ(t.StepAmount(), SDoublePoint(0, 0));
}

TEST(TouchDataTest, ThrowTravelsByPointer) {
    auto throwData = std::make_shared<CThrowData>();
    TouchData frame;
    frame.addEvent<throw_publish>(throwData);
    TouchData copy = frame;
    std::shared_ptr<CThrowData> taken = copy.popEvent<throw_publish>();
    EXPECT_EQ(taken.get(), throwData.get()); // the copy shares the throw
    frame.removeAllEvents();
    // Only throwData and taken still hold it.
    EXPECT_EQ(throwData.use_count(), 2);
}

} // namespace
