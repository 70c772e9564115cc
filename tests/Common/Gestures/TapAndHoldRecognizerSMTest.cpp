// Tap-and-hold as scripts: the hold, a late finger, drifting, too many
// fingers first, and a gesture another recogniser owns.

#include "tests/Common/Gestures/FrameScript.h"

#include "Common/Gestures/GestureCoordinator.h"
#include "Common/Gestures/TapAndHoldRecognizerSM.h"

#include <gtest/gtest.h>

using namespace gesturetest;

namespace {

using Events = std::vector<std::string>;

class TapAndHoldRecognizerTest : public ::testing::Test {
protected:
    TapAndHoldRecognizerTest()
    {
        // mOther never gets fingers of its own: tests only use it to take the coordinator.
        mHold = mRig.Add<CTapAndHoldRecognizerSM>(2u, mCoordinator);
        mOther = mRig.Add<CTapAndHoldRecognizerSM>(3u, mCoordinator);
        mRig.Init();
    }
    Events Run(const CFrameScript& script) { return CGestureRig::Events(mRig.Run(script)); }
    std::string State() const { return mHold->StateName(mHold->CurrentState()); }

    CGestureRig mRig;
    std::shared_ptr<CGestureCoordinator> mCoordinator = std::make_shared<CGestureCoordinator>();
    CTapAndHoldRecognizerSM* mHold = nullptr;
    CTapAndHoldRecognizerSM* mOther = nullptr; // stands for a competitor
};

} // namespace

TEST_F(TapAndHoldRecognizerTest, TwoStillFingersHoldHalfASecond)
{
    // Two still fingers, 200 counts apart, for 0.48 s: short of the 0.5 s hold.
    EXPECT_TRUE(Run(CFrameScript().Land("a", 500, 500).Land("b", 700, 500).Tick().Wait(0.48)).empty());
    EXPECT_EQ(State(), "holding");
    // With fingers down the timer rides on the next report.
    EXPECT_EQ(Run(CFrameScript().Wait(0.02).Tick()), Events{"tapAndHold(2)"});
    // It stays ended while any finger is down, and only the last lift brings idle.
    EXPECT_EQ(State(), "ended");
    Run(CFrameScript().Lift("a").Tick());
    EXPECT_EQ(State(), "ended");
    Run(CFrameScript().Lift("b").Tick());
    EXPECT_EQ(State(), "idle");
}

TEST_F(TapAndHoldRecognizerTest, ALateSecondFingerOrADriftFails)
{
    // The second finger after the 0.25 s allowed for coming down.
    Run(CFrameScript().Land("a", 500, 500).Tick().Wait(0.26).Land("b", 700, 500).Tick());
    EXPECT_EQ(State(), "ended");
    // A whole second after failing still posts nothing.
    EXPECT_TRUE(Run(CFrameScript().Wait(1.0).Lift("a").Lift("b").Tick()).empty());
    EXPECT_EQ(State(), "idle");

    // Both drift 6 mm during the hold, over the 5 mm tap distance.
    CFrameScript drift;
    drift.Land("a", 500, 500).Land("b", 700, 500).Tick();
    // Six 1 mm steps for each finger.
    for (int k = 0; k < 6; ++k) {
        drift.MoveBy("a", 1.0, 0).MoveBy("b", 1.0, 0).Tick();
    }
    EXPECT_TRUE(Run(drift.Wait(0.5)).empty());
    EXPECT_EQ(State(), "ended");
}

TEST_F(TapAndHoldRecognizerTest, ThreeFingersThenOneLiftsStartsTheHold)
{
    Run(CFrameScript().Land("a", 500, 500).Land("b", 700, 500).Land("c", 900, 500).Tick());
    // Three fingers, one more than needed, leave it coming down.
    EXPECT_EQ(State(), "coming down");
    Run(CFrameScript().Lift("c").Tick());
    EXPECT_EQ(State(), "holding");
    // Half a second after the lift posts the hold.
    EXPECT_EQ(Run(CFrameScript().Wait(0.5).Tick()), Events{"tapAndHold(2)"});
}

TEST_F(TapAndHoldRecognizerTest, ShutOutWhileAnotherOwnsTheGesture)
{
    ASSERT_TRUE(mCoordinator->TakeOwnership(mOther));
    Run(CFrameScript().Land("a", 500, 500).Land("b", 700, 500).Tick());
    EXPECT_EQ(State(), "shut out");
    mCoordinator->ReleaseOwnership(mOther);
    // Released, yet a lift after 0.6 s posts nothing; the shut-out lasts until both fingers are
    // gone.
    EXPECT_TRUE(Run(CFrameScript().Wait(0.6).Lift("a").Tick()).empty());
    EXPECT_EQ(State(), "shut out");
    Run(CFrameScript().Lift("b").Tick());
    EXPECT_EQ(State(), "idle");
}
