// Four-finger pinch and spread as scripts: one event at the threshold, a
// slide shuts out, a disabled direction stays silent, a very large box.

#include "tests/Common/Gestures/FrameScript.h"

#include "Common/Gestures/GestureCoordinator.h"
#include "Common/Gestures/PinchSpreadRecognizerSM.h"

#include <gtest/gtest.h>

using namespace gesturetest;

namespace {

using Events = std::vector<std::string>;

class PinchSpreadTest : public ::testing::Test {
protected:
    void Make(bool pinch, bool spread)
    {
        // The device value the recogniser follows, as a Kelbin pad has it.
        mRig.AddDeviceValue<uint32_t>("MinGestureDataPoints", 1);
        mPinch = mRig.Add<CPinchSpreadRecognizerSM>(4u, mCoordinator);
        mPinch->EnableFeature(CPinchSpreadRecognizerSM::pinch, pinch);
        mPinch->EnableFeature(CPinchSpreadRecognizerSM::spread, spread);
        mRig.Init();
    }
    Events Play(const CFrameScript& script) { return CGestureRig::Events(mRig.Run(script)); }
    // Four fingers on the corners of a square box of the given side.
    Events Land(int left, int top, int side)
    {
        return Play(CFrameScript()
                        .Land("a", left, top).Land("b", left + side, top)
                        .Land("c", left, top + side).Land("d", left + side, top + side).Tick());
    }
    // Each corner moves out by `step` counts per frame: the side grows by 2 × step.
    Events Grow(int step, int frames)
    {
        CFrameScript script;
        const double mm = static_cast<double>(step) / kCountsPerMM;
        for (int k = 0; k < frames; ++k) {
            script.MoveBy("a", -mm, -mm).MoveBy("b", mm, -mm).MoveBy("c", -mm, mm).MoveBy("d", mm, mm).Tick();
        }
        return Play(script);
    }
    Events LiftAll() { return Play(CFrameScript().Lift("a").Lift("b").Lift("c").Lift("d").Tick()); }
    std::string State() const { return mPinch->StateName(mPinch->CurrentState()); }

    CGestureRig mRig;
    std::shared_ptr<CGestureCoordinator> mCoordinator = std::make_shared<CGestureCoordinator>();
    CPinchSpreadRecognizerSM* mPinch = nullptr;
};

} // namespace

TEST_F(PinchSpreadTest, OneSpreadEventWhenTheChangeReachesTheThreshold)
{
    Make(true, true);
    Land(1000, 600, 300);
    EXPECT_TRUE(Grow(10, 4).empty()) << "300 to 380";
    EXPECT_EQ(Grow(10, 1), Events{"pinch(4: 100)"});
    EXPECT_TRUE(Grow(10, 1).empty()) << "one event per gesture";
    EXPECT_TRUE(LiftAll().empty());
    EXPECT_TRUE(mCoordinator->IsOwnedBy(nullptr));

    Land(1000, 600, 400);
    EXPECT_EQ(Grow(-10, 5), Events{"pinch(4: -100)"}) << "a pinch is negative";
}

TEST_F(PinchSpreadTest, ASlideShutsOutAndADisabledDirectionIsSilent)
{
    Make(true, false);
    Land(1000, 600, 300);
    EXPECT_TRUE(Grow(10, 8).empty()) << "spread off";
    EXPECT_TRUE(mCoordinator->IsOwnedBy(nullptr));
    LiftAll();

    Land(1000, 600, 400);
    Play(CFrameScript().MoveBy("a", 6, 0).MoveBy("b", 6, 0).MoveBy("c", 6, 0).MoveBy("d", 6, 0).Tick());
    EXPECT_EQ(State(), "shut out") << "slid 60 units";
    EXPECT_TRUE(Grow(-10, 8).empty());
    LiftAll();
    EXPECT_EQ(State(), "idle");
}

TEST_F(PinchSpreadTest, AVeryLargeBoxDoesNotWrap)
{
    Make(true, true);
    Land(100, 100, 60000); // 60000 × 60000 passes 32 bits
    EXPECT_EQ(Grow(10, 5), Events{"pinch(4: 100)"});
}
