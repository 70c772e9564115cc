// Pans, swipes and throws as scripts: the spread-dependent start allowance,
// axis snapping, swipe against pan, what a lift reports, and the coordinator.

#include "tests/Common/Gestures/FrameScript.h"

#include "Common/Gestures/GestureCoordinator.h"
#include "Common/Gestures/PanRecognizerSM.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace gesturetest;

namespace {

using Events = std::vector<std::string>;

// A rig with one pan recogniser under test and an inert one that stands
// for a competitor owning the coordinator.
class CPanRig {
public:
    CPanRig() = default;
    CPanRig(unsigned fingers, bool pan, bool swipe) { Make(fingers, pan, swipe); }
    void Make(unsigned fingers, bool pan, bool swipe)
    {
        mPan = mRig.Add<PanRecognizerSM>(fingers, mCoordinator);
        mOther = mRig.Add<PanRecognizerSM>(fingers + 1, mCoordinator);
        mPan->EnableFeature(PanRecognizerSM::pan, pan);
        mPan->EnableFeature(PanRecognizerSM::swipe, swipe);
        // Switched on, or it would let go of an ownership a test hands it.
        mOther->EnableFeature(PanRecognizerSM::pan, true);
        mRig.Init();
    }
    // Fingers a, b (and c) land spreadMM apart on a horizontal line.
    Events Land(unsigned fingers, double spreadMM)
    {
        CFrameScript script;
        const int step = static_cast<int>(std::lround(spreadMM * kCountsPerMM));
        const char* names[] = {"a", "b", "c"};
        for (unsigned i = 0; i < fingers; ++i) {
            script.Land(names[i], 200 + static_cast<int>(i) * step, 700);
        }
        mFingers = fingers;
        return Play(script.Tick());
    }
    // All fingers move together by (dx, dy) mm in each of n frames.
    Events Move(double dx, double dy, int n = 1)
    {
        CFrameScript script;
        const char* names[] = {"a", "b", "c"};
        for (int k = 0; k < n; ++k) {
            for (unsigned i = 0; i < mFingers; ++i) {
                script.MoveBy(names[i], dx, dy);
            }
            script.Tick();
        }
        return Play(script);
    }
    Events Play(const CFrameScript& script) { return CGestureRig::Events(mRig.Run(script)); }
    std::string State() const { return mPan->StateName(mPan->CurrentState()); }
    bool Owns() const { return mCoordinator->IsOwnedBy(mPan); }
    bool Free() const { return mCoordinator->IsOwnedBy(nullptr); }

    CGestureRig mRig;
    std::shared_ptr<CGestureCoordinator> mCoordinator = std::make_shared<CGestureCoordinator>();
    PanRecognizerSM* mPan = nullptr;
    PanRecognizerSM* mOther = nullptr;
    unsigned mFingers = 0;
};

class PanRecognizerTest : public ::testing::Test, protected CPanRig {};

} // namespace

TEST(PanRecognizer, SpreadFingersMustMoveFurtherBeforePanning)
{
    // Vertical steps of 0.5 mm: the first pan carries all movement so far.
    struct Case {
        double spreadMM;
        const char* firstPan;
    };
    for (const Case& c : {Case{40.0, "pan(2: 0, -1)"}, Case{52.5, "pan(2: 0, -3)"}, Case{60.0, "pan(2: 0, -5)"}}) {
        SCOPED_TRACE(c.spreadMM);
        CPanRig rig(2, true, false);
        rig.Land(2, c.spreadMM);
        const Events events = rig.Move(0, 0.5, 12);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front(), c.firstPan);
        EXPECT_EQ(events.back(), "pan(2: 0, -0.5)") << "afterwards each frame's own movement";
    }
}

TEST_F(PanRecognizerTest, TwoFingerMovementSnapsToTheNearAxis)
{
    Make(2, true, false);
    Land(2, 40.0);
    Move(0, 0.5, 2); // past the decision phase, owning
    ASSERT_TRUE(Owns());
    // 1 mm at 15, 45 and 75 degrees, in whole counts.
    EXPECT_EQ(Move(1.0, 0.3), Events{"pan(2: 1, 0)"});
    EXPECT_EQ(Move(0.7, 0.7), Events{"pan(2: 0.7, -0.7)"});
    EXPECT_EQ(Move(0.3, 1.0), Events{"pan(2: 0, -1)"});
}

TEST(PanRecognizer, FastFlatMovementSwipesSlowerPans)
{
    struct Case {
        double dx, dy; // mm per 0.01 s frame
        Events atLift;
    };
    const Case cases[] = {
        {0.5, 0.0, {"swipe(2: 2)", "swipePanEnd(2)"}},    // 50 mm/s: a swipe
        {-0.5, 0.5, {"swipe(2: 1)", "swipePanEnd(2)"}},   // slope 1 still flat, leftwards
        {0.4, 0.0, {"throwStart(0.4, 0)", "swipePanEnd(2)"}}, // 40 mm/s: a pan that throws
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dx);
        CPanRig rig(2, true, true);
        rig.Land(2, 40.0);
        const Events moving = rig.Move(c.dx, c.dy, 4);
        const bool swiped = c.atLift.front().rfind("swipe", 0) == 0;
        EXPECT_EQ(moving.empty(), swiped) << "a swipe posts no pans";
        EXPECT_TRUE(rig.Owns());
        EXPECT_EQ(rig.Play(CFrameScript().Lift("b").Tick()), c.atLift);
        EXPECT_TRUE(rig.Free());
        EXPECT_EQ(rig.State(), "idle");
    }
}

// Where the page swipe is on (the Quarrin and Kelbin pads on systems that
// have it), a fast flat slide may yet be a swipe, so it scrolls nothing
// while it is fast. Held still at its end it is no swipe: it becomes a pan
// then, and that first pan carries the whole way at once (50 mm in 0.7 s
// comes out as one scroll when the fingers stop); from there each frame
// pans its own movement. A slide too slow for a swipe pans all the way.
TEST_F(PanRecognizerTest, AFastSlideHeldAtItsEndScrollsTheWholeWayAtOnceWhereThePageSwipeIsOn)
{
    Make(2, true, true);
    Land(2, 40.0);
    EXPECT_TRUE(Move(0.7, 0, 70).empty()) << "a possible swipe scrolls nothing";
    const Events stopped = Move(0.1, 0);
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped.front().rfind("pan(2: 49.", 0), 0u) << stopped.front();
    EXPECT_EQ(Move(0.1, 0), Events{"pan(2: 0.1, 0)"});
    EXPECT_EQ(Play(CFrameScript().Lift("a").Tick()), Events{"swipePanEnd(2)"}) << "no swipe";

    CPanRig slow(2, true, true);
    slow.Land(2, 40.0);
    const Events slowly = slow.Move(0.25, 0, 200);
    EXPECT_GT(slowly.size(), 150u) << "25 mm/s scrolls as it goes";
}

TEST_F(PanRecognizerTest, ALiftAfterASlowFrameOnlyEnds)
{
    Make(2, true, false);
    Land(2, 40.0);
    Move(0, 0.5, 3);
    EXPECT_EQ(Move(0, 0.1), Events{"pan(2: 0, -0.1)"}); // 10 mm/s
    EXPECT_EQ(Play(CFrameScript().Lift("a").Tick()), Events{"swipePanEnd(2)"});
    EXPECT_TRUE(Free());
}

TEST_F(PanRecognizerTest, AnExtraFingerEndsTheGesture)
{
    Make(2, true, false);
    Land(2, 40.0);
    Move(0, 0.5, 3);
    ASSERT_TRUE(Owns());
    EXPECT_EQ(Play(CFrameScript().Land("c", 1000, 700).Tick()), Events{"swipePanEnd(2)"});
    EXPECT_TRUE(Free());
    EXPECT_EQ(State(), "idle");
}

TEST_F(PanRecognizerTest, AThreeFingerPanLosingAFingerGoesOn)
{
    Make(3, true, false);
    Land(3, 20.0);
    EXPECT_EQ(Move(0, 0.5, 3).back(), "pan(3: 0, -0.5)");
    EXPECT_TRUE(Play(CFrameScript().Lift("c").Tick()).empty());
    EXPECT_EQ(State(), "active");
    mFingers = 2;
    EXPECT_EQ(Move(0, 0.5), Events{"pan(3: 0, -0.5)"});
    EXPECT_EQ(Play(CFrameScript().Lift("b").Tick()), Events{"swipePanEnd(3)"});
}

TEST_F(PanRecognizerTest, ThreeFingerDecisionThresholdsAreAdjustable)
{
    Make(3, false, true);
    mPan->SetMinDistance(3.0);
    mPan->SetMinTime(0.2);
    Land(3, 20.0);
    Move(1.0, 0, 19); // 0.19 s: not yet over the time
    EXPECT_TRUE(Free());
    Move(1.0, 0, 2);
    EXPECT_TRUE(Owns());
    Play(CFrameScript().Lift("a").Lift("b").Lift("c").Tick());
    EXPECT_TRUE(Free());

    mPan->ResetMinDistance();
    mPan->ResetMinTime();
    Land(3, 20.0);
    Move(1.0, 0);
    EXPECT_TRUE(Free()) << "0.01 s is not over the time";
    Move(1.0, 0);
    EXPECT_TRUE(Owns());
}

TEST_F(PanRecognizerTest, ShutOutUntilEveryFingerHasLeft)
{
    Make(2, true, false);
    ASSERT_TRUE(mCoordinator->TakeOwnership(mOther));
    Land(2, 40.0);
    EXPECT_EQ(State(), "shut out");
    mCoordinator->ReleaseOwnership(mOther);
    EXPECT_TRUE(Move(0, 0.5, 4).empty());
    EXPECT_TRUE(Free());
    Play(CFrameScript().Lift("a").Tick());
    EXPECT_EQ(State(), "shut out");
    Play(CFrameScript().Lift("b").Tick());
    EXPECT_EQ(State(), "idle");
}

TEST_F(PanRecognizerTest, SwitchedOffWhileOwningLetsGo)
{
    Make(2, true, false);
    Land(2, 40.0);
    Move(0, 0.5, 3);
    ASSERT_TRUE(Owns());
    mPan->EnableFeature(PanRecognizerSM::pan, false);
    EXPECT_TRUE(Move(0, 0.5).empty());
    EXPECT_TRUE(Free()) << "others may take the rest of the touch";
    EXPECT_EQ(State(), "idle");

    // Owning nothing, a switched-off recogniser keeps its state.
    ASSERT_TRUE(mCoordinator->TakeOwnership(mOther));
    mPan->EnableFeature(PanRecognizerSM::pan, true);
    Play(CFrameScript().Lift("a").Lift("b").Tick());
    Land(2, 40.0);
    ASSERT_EQ(State(), "shut out");
    mPan->EnableFeature(PanRecognizerSM::pan, false);
    Play(CFrameScript().Lift("a").Lift("b").Tick());
    EXPECT_EQ(State(), "shut out");
    EXPECT_TRUE(mCoordinator->IsOwnedBy(mOther));
}
