// Tracking as scripts: the 1 mm start allowance, the 1 s rest, one finger
// and the centre of gravity.

#include "tests/Common/Gestures/FrameScript.h"

#include "Common/Gestures/TrackRecognizerSM.h"

#include <gtest/gtest.h>

using namespace gesturetest;

namespace {

using Events = std::vector<std::string>;

class TrackRecognizerTest : public ::testing::Test {
protected:
    TrackRecognizerTest()
    {
        // A single track recogniser, built fresh for each test.
        mTrack = mRig.Add<TrackRecognizerSM>();
        mRig.Init();
    }
    Events Run(const CFrameScript& script) { return CGestureRig::Events(mRig.Run(script)); }
    std::string State() const { return mTrack->StateName(mTrack->CurrentState()); }

    CGestureRig mRig;
    TrackRecognizerSM* mTrack = nullptr;
};

} // namespace

TEST_F(TrackRecognizerTest, OneFingerStartsAfterAMillimetre)
{
    EXPECT_TRUE(Run(CFrameScript().Land("a", 500, 500).Tick()).empty());
    // Two 0.4 mm steps give 0.8 mm, under the 1 mm allowance.
    EXPECT_TRUE(Run(CFrameScript().MoveBy("a", 0.4, 0).Tick().MoveBy("a", 0.4, 0).Tick()).empty());
    // The third step reaches 1.2 mm; the event carries only this frame's 0.4 mm.
    EXPECT_EQ(Run(CFrameScript().MoveBy("a", 0.4, 0).Tick()), Events{"track(1: 0.4, 0)"});
    EXPECT_EQ(Run(CFrameScript().MoveBy("a", 0, 0.2).Tick()), Events{"track(1: 0, -0.2)"})
        << "every later move, vertical component up";
    // The lift posts nothing and returns it to idle.
    EXPECT_TRUE(Run(CFrameScript().Lift("a").Tick()).empty());
    EXPECT_EQ(State(), "idle");
}

TEST_F(TrackRecognizerTest, ARestOfOneSecondStartsWithoutAllowance)
{
    // A full second at rest starts tracking with no movement at all.
    Run(CFrameScript().Land("a", 500, 500).Frame().Wait(1.0).Tick());
    EXPECT_EQ(State(), "tracking one");
    // A 0.1 mm move, far under the allowance, is reported.
    EXPECT_EQ(Run(CFrameScript().MoveBy("a", 0.1, 0).Tick()), Events{"track(1: 0.1, 0)"});
    Run(CFrameScript().Lift("a").Tick());

    // Not yet a second: still waiting.
    Run(CFrameScript().Land("b", 500, 500).Frame().Wait(0.9).Tick());
    EXPECT_EQ(State(), "one waiting");
    // Even 1.5 s after the lift, the rest timer starts nothing.
    Run(CFrameScript().Lift("b").Tick().Wait(1.5));
    EXPECT_EQ(State(), "idle") << "the timer stopped when the finger lifted";
}

TEST_F(TrackRecognizerTest, SeveralFingersTrackTheirCentre)
{
    // The converter drops the centre's move in the landing frame: 0.6, then
    // 1.2 mm starts tracking with that frame's own move.
    Events events = Run(CFrameScript().Land("a", 500, 500).Land("b", 700, 500).Tick()
                            .MoveBy("a", 0.6, 0).MoveBy("b", 0.6, 0).Tick()
                            .MoveBy("a", 0.6, 0).MoveBy("b", 0.6, 0).Tick()
                            .MoveBy("a", 0.6, 0).MoveBy("b", 0.6, 0).Tick());
    EXPECT_EQ(events, (Events{"track(2: 0.6, 0)", "track(2: 0.6, 0)"}));
    EXPECT_EQ(State(), "tracking centre");
    // One lifts: one-finger tracking at once, no new allowance.
    Run(CFrameScript().Lift("b").Tick());
    EXPECT_EQ(State(), "tracking one");
    EXPECT_EQ(Run(CFrameScript().MoveBy("a", 0.2, 0).Tick()), Events{"track(1: 0.2, 0)"});
    // A second lands while tracking one: the centre, counted as two.
    Run(CFrameScript().Land("c", 900, 500).Tick());
    EXPECT_EQ(State(), "tracking centre");
    // The two fingers down are reported as two, matching the state on the line above.
    EXPECT_EQ(Run(CFrameScript().MoveBy("a", 0.2, 0).MoveBy("c", 0.2, 0).Tick()), Events{"track(2: 0.2, 0)"});
    Run(CFrameScript().Lift("a").Lift("c").Tick());
    EXPECT_EQ(State(), "idle");
}

TEST_F(TrackRecognizerTest, AMoveBackToWhereTrackingBeganIsReported)
{
    // A single 1 mm move reaches the allowance; its events are not checked.
    Run(CFrameScript().Land("a", 500, 500).Tick().MoveBy("a", 1.0, 0).Tick());
    // The move back is reported as equal and opposite, not dropped.
    EXPECT_EQ(Run(CFrameScript().MoveBy("a", 0.5, 0).Tick().MoveBy("a", -0.5, 0).Tick()),
              (Events{"track(1: 0.5, 0)", "track(1: -0.5, 0)"}));
    // With b down, both fingers move 0.3 mm together.
    Run(CFrameScript().Land("b", 700, 500).Tick().MoveBy("a", 0.3, 0).MoveBy("b", 0.3, 0).Tick());
    // Returning the centre to where it was is still reported as a two-finger track.
    EXPECT_EQ(Run(CFrameScript().MoveBy("a", -0.3, 0).MoveBy("b", -0.3, 0).Tick()), Events{"track(2: -0.3, 0)"});
}
