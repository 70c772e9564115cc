// What both behaviour machines share, held against their tables: the scroll
// curve, the scroll options, zoom steps, throws, timing values a packet can
// set, and the swipe outputs.

#include "tests/Common/DerazIrovud/QuarrinRig.h"
#include "tests/Support/DiagCapture.h"

#include "Common/Driver/SystemState.h"
#include "Common/Filters/ThrowData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace quarrintest;
using namespace TouchEvents;

namespace {

// The machine with its throw permission at hand.
class CMachineRig : public ::testing::Test {
protected:
    // Each test starts from a freshly initialised rig. The rig is built with GestureScrollEnabled
    // and Tap2ToRightClickEnabled switched on.
    void SetUp() override { rig.Init(); }

    // Gives access to the Quarrin machine through the base implementation the two machines share.
    CBehaviorMachineImpl& Base() { return *rig.machine; }
    void AllowThrow()
    {
        // As entering gest does.
        struct CAllow : CQuarrinBehaviorMachine {
            using CQuarrinBehaviorMachine::mThrowAllowed;
        };
        // The using-declaration in a derived struct makes the protected mThrowAllowed nameable.
        // The member pointer, which still refers to the CQuarrinBehaviorMachine member, then sets
        // it directly on the rig's machine.
        rig.machine->*(&CAllow::mThrowAllowed) = true;
    }
    // The outputs a call appended to a fresh frame.
    template <class Fn>
    Events Outputs(Fn fn)
    {
        // Runs fn on an empty frame and keeps only the events IsOutput accepts, described in frame
        // order. Input events fn places, such as a zoom, are left out.
        TouchData frame;
        fn(frame);
        Events out;
        for (auto pos : frame.allEvents()) {
            if (IsOutput(pos->first)) {
                out.push_back(DescribeOutput(*pos));
            }
        }
        return out;
    }
    CQuarrinRig rig{{"GestureScrollEnabled", "Tap2ToRightClickEnabled"}};
};

} // namespace

TEST(ScrollCurve, PassesThroughItsPointsAndInterpolatesBetween)
{
    CQuarrinRig rig;
    rig.Init();
    const CSpeedCurve& curve = rig.machine->ScrollCurve();
    const auto& points = CBehaviorMachineImpl::ScrollCurvePoints();
    // The curve must have exactly 20 points, and each one must be reproduced within 1e-9.
    ASSERT_EQ(points.size(), 20u);
    for (const SDoublePoint& p : points) {
        EXPECT_NEAR(curve.EvaluateAtValue(p.x), p.y, 1e-9) << p.x;
    }
    // At 1.5 the value is expected midway between the neighbouring point values 2.375 and 6.875.
    EXPECT_NEAR(curve.EvaluateAtValue(1.5), (2.375 + 6.875) / 2, 1e-9);
    // 8.0 lies between the points (6.75, 36) and (9, 50): 36 + 14 × 1.25 / 2.25 ≈ 43.78.
    EXPECT_NEAR(curve.EvaluateAtValue(8.0), 36 + (50 - 36) * (8.0 - 6.75) / (9 - 6.75), 1e-9);
    EXPECT_DOUBLE_EQ(curve.GetSpeedFactorMin(), 0.25);
    EXPECT_DOUBLE_EQ(curve.GetSpeedFactorMax(), 3.5);
}

TEST_F(CMachineRig, ScrollFactorGivesTheCurvesSpeedOverTheSameTime)
{
    // A zero duration or a zero movement gives a factor of 0 rather than a division.
    EXPECT_EQ(Base().ScrollAdjustmentFactor(SSpaceTime(0, 2, 0)), 0.0) << "no duration";
    EXPECT_EQ(Base().ScrollAdjustmentFactor(SSpaceTime(0, 0, 0.01)), 0.0) << "no movement";
    // 25.4 mm in 1 s is 1 in/s, which the curve makes 2.375 in/s.
    EXPECT_NEAR(Base().ScrollAdjustmentFactor(SSpaceTime(0, 25.4, 1.0)), 2.375, 1e-9);
    // The movement (15.24, 20.32) mm has length 25.4 mm, or 1 in in 1 s. Both components are
    // therefore scaled by 2.375, and the duration is kept.
    SSpaceTime m(25.4 * 0.6, 25.4 * 0.8, 1.0);
    Base().AdjustScrollDistance(m);
    EXPECT_NEAR(m.movement.x, 25.4 * 0.6 * 2.375, 1e-9);
    EXPECT_NEAR(m.movement.y, 25.4 * 0.8 * 2.375, 1e-9);
    EXPECT_EQ(m.duration, 1.0);
}

TEST_F(CMachineRig, ScrollOptionsReverseAndDropTheHorizontal)
{
    struct Case {
        uint8_t direction, behavior;
        SSpaceTime pan;
        Events expected;
    };
    // Direction 1 drops the horizontal part, and behaviour 0 reverses both signs. A pan that is
    // purely horizontal, or has no duration, gives no output.
    const Case cases[] = {
        {0, 1, SSpaceTime(1, -1, 0.01), {"scroll(+, -)"}},
        {0, 0, SSpaceTime(1, -1, 0.01), {"scroll(-, +)"}}, // reversed, the device default
        {1, 1, SSpaceTime(1, -1, 0.01), {"scroll(0, -)"}},
        {1, 1, SSpaceTime(1, 0, 0.01), {}},                // only horizontal: nothing
        {0, 1, SSpaceTime(1, -1, 0.0), {}},                // no duration: factor 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.direction) << "/" << int(c.behavior));
        // Device values are changed between runs without re-initialising, so the machine reads
        // them when it produces output.
        rig.Rig().SetDeviceValue<uint8_t>("GestureScrollDirection", c.direction);
        rig.Rig().SetDeviceValue<uint8_t>("GestureScrollBehavior", c.behavior);
        EXPECT_EQ(Outputs([&](TouchData& f) { Base().ScrollOutput(f, c.pan); }), c.expected);
    }
}

TEST_F(CMachineRig, ZoomCarriesTheFractionOfAStep)
{
    const auto zoomBy = [&](double steps) {
        return Outputs([&](TouchData& f) {
            // Dividing by pixels per mm makes the machine's own conversion bring back exactly
            // `steps` zoom steps.
            f.addEvent<zoom>(steps / CSystemState::GetPixelsPerMM()); // mm
            Base().ZoomOutput(f, f.firstEvent(zoom));
        });
    };
    // 0.4, then 0.8, stay below one step. The third call reaches 1.2, which sends zoom(-1) and
    // carries 0.2 forward.
    EXPECT_EQ(zoomBy(0.4), Events{});
    EXPECT_EQ(zoomBy(0.4), Events{});
    EXPECT_EQ(zoomBy(0.4), Events{"zoom(-1)"});
    EXPECT_NEAR(Base().ZoomRemainder(), 0.2, 1e-9);
}

TEST_F(CMachineRig, ZoomStepsAreTheNegatedWholePart)
{
    const auto zoomBy = [&](double steps) {
        return Outputs([&](TouchData& f) {
            f.addEvent<zoom>(steps / CSystemState::GetPixelsPerMM());
            Base().ZoomOutput(f, f.firstEvent(zoom));
        });
    };
    // 1.5 sends zoom(-1) and keeps 0.5; the next 1.5 adds up to 2.0, which sends zoom(-2) and
    // leaves nothing.
    EXPECT_EQ(zoomBy(1.5), Events{"zoom(-1)"});
    EXPECT_NEAR(Base().ZoomRemainder(), 0.5, 1e-9);
    EXPECT_EQ(zoomBy(1.5), Events{"zoom(-2)"});
    EXPECT_NEAR(Base().ZoomRemainder(), 0.0, 1e-9);
}

TEST_F(CMachineRig, ThrowsLastLongerTheFasterTheRelease)
{
    AllowThrow();
    struct Case {
        SSpaceTime release;
        double duration; // s, or < 0 for no throw
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {SSpaceTime(0, 4, 0.01), 0.925},  // 400 mm/s
        {SSpaceTime(0, 16, 0.01), 2.05},  // 1600 mm/s, past 1.3 s
        {SSpaceTime(0, 4, 0.0), -1},      // no duration: no speed to throw
        {SSpaceTime(0, 4, -0.01), -1},
        {SSpaceTime(nan, 4, 0.01), -1},
        {SSpaceTime(0, 4, std::numeric_limits<double>::infinity()), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.release.movement.y / c.release.duration);
        TouchData frame;
        frame.addEvent<throwStart>(c.release);
        EXPECT_TRUE(rig.machine->StartThrow(frame, frame.firstEvent(throwStart)));
        const auto throws = frame.allEventsOfType(throw_publish);
        if (c.duration < 0) {
            EXPECT_EQ(throws.size(), 0u);
            continue;
        }
        ASSERT_EQ(throws.size(), 1u);
        const auto& data = TouchData::Extract<throw_publish>(throws[0]);
        EXPECT_NEAR(data->GetDuration(), c.duration, 1e-9);
        // The step interval is the default 0.01, the same fallback the timing test checks.
        EXPECT_EQ(data->GetStepTimeInterval(), 0.01);
        EXPECT_EQ(data->GetInitialSpeed().x, 0.0);
        EXPECT_GT(data->GetInitialSpeed().y, 0.0) << "not reversed: the vertical speed keeps its sign";
    }
}

// A throw goes out in the machine's one record once nothing else holds the
// last one, filled afresh; a record still held elsewhere is left alone.
TEST_F(CMachineRig, ThrowRecordIsFilledAgainOnlyWhenNothingElseHoldsIt)
{
    AllowThrow();
    auto throwOf = [&](double mm) {
        TouchData frame;
        frame.addEvent<throwStart>(SSpaceTime(0, mm, 0.01));
        rig.machine->StartThrow(frame, frame.firstEvent(throwStart));
        return frame.popEvent<throw_publish>();
    };
    // While `held` is still referenced, the next throw needs a record of its own, and the held
    // record's speed is untouched.
    std::shared_ptr<CThrowData> held = throwOf(4);
    ASSERT_NE(held, nullptr);
    const double heldSpeed = held->GetInitialSpeed().y;
    std::shared_ptr<CThrowData> next = throwOf(16);
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next, held) << "still held: a record of its own";
    EXPECT_EQ(held->GetInitialSpeed().y, heldSpeed);

    // Advancing the step first means the zero elapsed time after refilling shows the record was
    // reset.
    next->NextStep();
    const CThrowData* record = next.get();
    next.reset();
    held.reset();
    // With both released, the next throw reuses the address `next` had, refilled as a fresh 400
    // mm/s throw.
    const std::shared_ptr<CThrowData> again = throwOf(4);
    EXPECT_EQ(again.get(), record) << "let go: filled again";
    EXPECT_EQ(again->GetElapsed(), 0.0);
    EXPECT_NEAR(again->GetDuration(), 0.925, 1e-9);
    EXPECT_DOUBLE_EQ(again->GetInitialSpeed().y, heldSpeed);
}

TEST_F(CMachineRig, ThrowsNeedTheOptionAndAGestureSinceTheLastAddedFinger)
{
    TouchData frame;
    frame.addEvent<throwStart>(SSpaceTime(0, 4, 0.01));
    // Without AllowThrow, the row fires and StartThrow returns true, but no throw is published.
    EXPECT_TRUE(rig.machine->StartThrow(frame, frame.firstEvent(throwStart)));
    EXPECT_FALSE(frame.hasEvent(throw_publish)) << "no gest yet";
    rig.Set("GestureScrollEnabled", false);
    AllowThrow();
    // With scrolling disabled, StartThrow returns false even though throws are allowed.
    EXPECT_FALSE(rig.machine->StartThrow(frame, frame.firstEvent(throwStart))) << "the row does not fire";
}

TEST_F(CMachineRig, TimingValuesThatAreNotFinitePositiveNumbersAreIgnored)
{
    auto& manager = rig.Rig();
    // Zero, negative, NaN and infinite values all fall back to the defaults 10, 0.01 and 1.0; a
    // finite positive 4.0 is taken as given.
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(bad);
        manager.SetManagerValue("DeadManTimeout", bad);
        manager.SetManagerValue("ThrowStepInterval", bad);
        manager.SetDeviceValue<double>("DoubleClickAssistMultiplier", bad);
        EXPECT_EQ(Base().DeadManTimeout(), 10.0);
        EXPECT_EQ(Base().ThrowStepInterval(), 0.01);
        EXPECT_EQ(Base().DoubleClickAssistMultiplier(), 1.0);
    }
    manager.SetManagerValue("DeadManTimeout", 4.0);
    EXPECT_EQ(Base().DeadManTimeout(), 4.0);
}

TEST_F(CMachineRig, SwipesBecomeNavigationAndSwipeEvents)
{
    struct Case {
        uint32_t fingers;
        SwipeDirection direction;
        Events expected;
    };
    const Case cases[] = {
        {3, eSwipeLeft, {"back"}},
        {3, eSwipeLeft | eSwipeUp, {"back", "swipe(3: 4)"}},
        {3, eSwipeRight | eSwipeDown, {"forward", "swipe(3: 8)"}},
        {2, eSwipeRight | eSwipeUp, {"forward"}},
        {4, eSwipeDown, {"swipe(4: 8)"}},
        {5, eSwipeDown, {"swipe(5: 8)"}},
        // No recogniser of the pipeline swipes with six: said, and nothing out.
        {6, eSwipeLeft, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fingers << " fingers, " << uint32_t(c.direction));
        orveltest::DiagCapture diag;
        EXPECT_EQ(Outputs([&](TouchData& f) {
                      f.addEvent<swipe>(SwipeData(c.fingers, c.direction));
                      rig.machine->SwipeOutput(f, f.firstEvent(swipe));
                  }),
                  c.expected);
        // The "Unhandled finger count" assertion is raised only for more than five fingers.
        EXPECT_EQ(diag.HasAssertion("\"Unhandled finger count\""), c.fingers > 5);
    }
}

TEST(BehaviorMachine, NodeNameChildAndStateNames)
{
    CQuarrinRig rig;
    rig.Init();
    EXPECT_EQ(rig.machine->GetName(), "QuarrinBehaviorMachine");
    EXPECT_NE(rig.machine->FindChildX("ArmFingerIDSwap"), nullptr);
    EXPECT_STREQ(CQuarrinBehaviorMachine::StateStr(18), "lockgest");
    EXPECT_STREQ(CQuarrinBehaviorMachine::StateStr(23), "lockaddup");
    // Index 24 is past the last of the 24 states, so it names no state.
    EXPECT_STREQ(CQuarrinBehaviorMachine::StateStr(24), "Unknown");
}
