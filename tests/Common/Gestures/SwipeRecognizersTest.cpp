// Swipes as scripts, behind the track recogniser that feeds them: latching
// and consumption, edge zones and the time limit, the long swipe held back
// until lift, and the four-finger swipe that turns into a vertical pan.

#include "tests/Common/Gestures/FrameScript.h"
#include "tests/Support/DiagCapture.h"

#include "Common/Gestures/GestureCoordinator.h"
#include "Common/Gestures/SwipeRecognizers.h"
#include "Common/Gestures/TrackRecognizerSM.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace gesturetest;
using namespace TouchEvents;
using orveltest::DiagCapture;

namespace {

using Events = std::vector<std::string>;

// Fingers named a, b, c, ... held in a vertical column 10 mm apart, moved
// together; track events are left out of what a run returns.
class CSwipeRig {
public:
    // Every rig starts with a track recogniser, and each swipe stage a test adds goes in after it.
    CSwipeRig() { mRig.Add<TrackRecognizerSM>(); }
    template <class Stage, class... Args>
    Stage* Add(Args&&... args)
    {
        // The shared coordinator is appended as the last constructor argument, so tests pass only
        // fingers and directions, and every stage competes for the same ownership.
        return mRig.Add<Stage>(std::forward<Args>(args)..., mCoordinator);
    }
    void Init() { mRig.Init(); }

    // n fingers whose centre is at (x, y) mm.
    Events Land(unsigned n, double xMM, double yMM)
    {
        CFrameScript script;
        for (unsigned i = 0; i < n; ++i) {
            // Offsets are centred on yMM: three fingers get -10, 0 and +10 mm, and four get -15,
            // -5, 5 and 15 mm.
            const double offset = (static_cast<double>(i) - (n - 1) / 2.0) * 10.0;
            script.Land(Name(i), static_cast<int>(std::lround(xMM * kCountsPerMM)),
                        static_cast<int>(std::lround((yMM + offset) * kCountsPerMM)));
        }
        // Move and Lift use this count to know which fingers are down; a script played straight
        // through Play leaves it unchanged.
        mFingers = n;
        return Play(script.Tick());
    }
    // All fingers by (dx, dy) mm per frame, y growing downward as positions do.
    Events Move(double dx, double dy, int frames = 1)
    {
        CFrameScript script;
        // Each frame ticks only after every finger has moved, so the fingers always move together
        // within a frame.
        for (int k = 0; k < frames; ++k) {
            for (unsigned i = 0; i < mFingers; ++i) {
                script.MoveBy(Name(i), dx, dy);
            }
            script.Tick();
        }
        return Play(script);
    }
    Events Lift(unsigned count)
    {
        CFrameScript script;
        for (unsigned i = 0; i < count; ++i) {
            // Fingers leave from the last-named back, so Lift(1) with four fingers down lifts d
            // and leaves a, b and c.
            script.Lift(Name(--mFingers));
        }
        return Play(script.Tick());
    }
    Events LiftAll() { return Lift(mFingers); }
    Events Play(const CFrameScript& script)
    {
        Events kept;
        for (const std::string& event : CGestureRig::Events(mRig.Run(script))) {
            // rfind at position 0 is a prefix test, so only events whose text begins with "track"
            // are dropped.
            if (event.rfind("track", 0) != 0) {
                kept.push_back(event);
            }
        }
        return kept;
    }
    // Free means the coordinator's owner is null, so no recogniser holds the gesture.
    bool Free() const { return mCoordinator->IsOwnedBy(nullptr); }

    CGestureRig mRig;
    std::shared_ptr<CGestureCoordinator> mCoordinator = std::make_shared<CGestureCoordinator>();
    unsigned mFingers = 0;

private:
    static std::string Name(unsigned i) { return std::string(1, static_cast<char>('a' + i)); }
};

// Left and right together form the mask 3 in node names, and kAll on the next line forms F, so a
// node's name shows which masks these constants hold.
constexpr SwipeDirection kLeftRight = eSwipeLeft | eSwipeRight;
constexpr SwipeDirection kAll = eSwipeLeft | eSwipeRight | eSwipeUp | eSwipeDown;

} // namespace

TEST(SwipeRecognizers, NodeNamesCarryFingersAndDirections)
{
    CGestureRig rig;
    auto coordinator = std::make_shared<CGestureCoordinator>();
    // The name ends in f and the finger count, then d and the direction mask in hex: left and
    // right give 3, down alone gives 8, and all four give F.
    EXPECT_EQ(rig.Add<CSwipeRecognizerSM>(3u, kLeftRight, coordinator)->Name(), "SwipeRecognizerSMf3d3");
    EXPECT_EQ(rig.Add<CSwipeRecognizerSM>(4u, eSwipeDown, coordinator)->Name(), "SwipeRecognizerSMf4d8");
    EXPECT_EQ(rig.Add<CEdgeSwipeRecognizerSM>(1u, kAll, eSwipeDown, coordinator)->Name(),
              "EdgeSwipeRecognizerSMf1dF");
    EXPECT_EQ(rig.Add<CEdgeSwipeRecognizerSM>(2u, eSwipeLeft, eSwipeNone, coordinator)->Name(),
              "EdgeSwipeRecognizerSMf2d1");
    // The vertical pan recogniser takes only the coordinator, and its name carries neither fingers
    // nor directions.
    auto* vertical = rig.Add<C4FVerticalPanSwipeRecognizerSM>(coordinator);
    EXPECT_EQ(vertical->Name(), "C4FVerticalPanSwipeRecognizerSM");

    // (Each with a name of its own: a name twice in the tree is a fault.)
    DiagCapture diag;
    // A null coordinator raises the assertion on mCoordObj, but the node is still built and is run
    // below.
    auto* noCoordinator = rig.Add<CSwipeRecognizerSM>(3u, eSwipeLeft, nullptr);
    EXPECT_TRUE(diag.HasAssertion("mCoordObj.get()"));
    // The cast yields a feature the recogniser does not know, which raises the assertion checked
    // on the next line.
    vertical->EnableFeature(static_cast<C4FVerticalPanSwipeRecognizerSM::Feature>(2), true);
    EXPECT_TRUE(diag.HasAssertion("\"Trying to set and unknown feature\""));

    // Without a coordinator it follows the fingers and posts nothing.
    rig.Init();
    rig.Run(CFrameScript().Land("a", 800, 600).Land("b", 800, 700).Land("c", 800, 800).Tick());
    // Reaching active shows it still follows the three fingers, though it has no coordinator to
    // post through.
    EXPECT_EQ(noCoordinator->StateName(noCoordinator->CurrentState()), std::string("active"));
}

TEST(SwipeRecognizer, ADirectionLatchesUntilTheOppositeOne)
{
    CSwipeRig rig;
    rig.Add<CSwipeRecognizerSM>(3u, kLeftRight);
    rig.Init();
    // Three fingers centred at (80, 75) mm sit at y 65, 75 and 85 mm.
    rig.Land(3, 80, 75);
    // Nine 1 mm frames stay under the 10 mm swipe distance.
    EXPECT_TRUE(rig.Move(1, 0, 9).empty());
    EXPECT_EQ(rig.Move(1, 0), Events{"swipe(3: 2)"}) << "10 mm";
    EXPECT_TRUE(rig.Move(1, 0, 15).empty()) << "25 mm in all: right is latched";
    // 5 mm left over; 15 mm back reaches -10.
    EXPECT_TRUE(rig.Move(-1, 0, 14).empty());
    EXPECT_EQ(rig.Move(-1, 0), Events{"swipe(3: 1)"});
    // Ten millimetres right from zero post right again, because the left swipe cleared the latch
    // on right.
    EXPECT_EQ(rig.Move(1, 0, 10), Events{"swipe(3: 2)"}) << "left released right";
    EXPECT_TRUE(rig.Move(0, -1, 20).empty()) << "up is not among the directions";
    // Lifting posts nothing and leaves the coordinator without an owner.
    EXPECT_TRUE(rig.LiftAll().empty());
    EXPECT_TRUE(rig.Free());
}

TEST(SwipeRecognizer, OneFrameConsumesOneSwipeDistance)
{
    CSwipeRig rig;
    rig.Add<CSwipeRecognizerSM>(3u, kLeftRight);
    rig.Init();
    rig.Land(3, 80, 75);
    // A single 25 mm frame posts one swipe, not two, and leaves 15 mm over.
    EXPECT_EQ(rig.Move(25, 0), Events{"swipe(3: 2)"});
    // A still frame takes another 10 mm from those 15, silently, since right is latched.
    EXPECT_TRUE(rig.Move(0, 0).empty()) << "the next 10 mm go without an event";
    // 5 mm are left: 14 mm back is -9, one more reaches -10.
    EXPECT_TRUE(rig.Move(-14, 0).empty());
    EXPECT_EQ(rig.Move(-1, 0), Events{"swipe(3: 1)"});
}

TEST(SwipeRecognizer, SeveralDirectionsInOneFrameComeRightLeftUpDown)
{
    CSwipeRig rig;
    rig.Add<CSwipeRecognizerSM>(3u, kAll);
    rig.Init();
    rig.Land(3, 80, 75);
    // Both axes pass 10 mm in the same frame: left is posted before down.
    EXPECT_EQ(rig.Move(-12, 12), (Events{"swipe(3: 1)", "swipe(3: 8)"}));
    // Each axis kept 2 mm from the last frame, so 24 mm back reaches 22 mm the other way on both,
    // giving right and then up.
    EXPECT_EQ(rig.Move(24, -24), (Events{"swipe(3: 2)", "swipe(3: 4)"}));
}

TEST(SwipeRecognizer, LatchedUnreportedWhileAnotherOwns)
{
    CSwipeRig rig;
    rig.Add<CSwipeRecognizerSM>(3u, kLeftRight);
    auto* other = rig.Add<CSwipeRecognizerSM>(5u, eSwipeDown);
    rig.Init();
    rig.Land(3, 80, 75);
    // The five-finger recogniser is made owner by hand, with none of its fingers down.
    ASSERT_TRUE(rig.mCoordinator->TakeOwnership(other));
    // Twelve millimetres pass the swipe distance, so right becomes latched, though nothing is
    // posted.
    EXPECT_TRUE(rig.Move(1, 0, 12).empty());
    rig.mCoordinator->ReleaseOwnership(other);
    EXPECT_TRUE(rig.Move(1, 0, 10).empty()) << "right stays latched for this touch";
    // Twenty millimetres back cross -10 mm and post left, which frees right for the next line.
    EXPECT_EQ(rig.Move(-1, 0, 20), Events{"swipe(3: 1)"});
    EXPECT_EQ(rig.Move(1, 0, 20), Events{"swipe(3: 2)"});

    // Landing while another owns shuts it out until every finger has left.
    rig.LiftAll();
    // Ownership is held while the fingers land and released once they are down.
    ASSERT_TRUE(rig.mCoordinator->TakeOwnership(other));
    rig.Land(3, 80, 75);
    rig.mCoordinator->ReleaseOwnership(other);
    // Fifteen millimetres would post a swipe on a free touch; here nothing comes, and the
    // coordinator stays free.
    EXPECT_TRUE(rig.Move(1, 0, 15).empty());
    EXPECT_TRUE(rig.Free());
}

// A recogniser at rest in idle is passed by frames with nothing for its
// rows, but not by one that finds another's gesture under way.
TEST(SwipeRecognizer, ShutOutByAnothersGestureInAFrameThatOnlyMoves)
{
    CSwipeRig rig;
    auto* swipe = rig.Add<CSwipeRecognizerSM>(3u, kLeftRight);
    auto* other = rig.Add<CSwipeRecognizerSM>(5u, eSwipeDown);
    rig.Init();
    // Two fingers are one fewer than the recogniser needs, so these frames carry nothing for it.
    rig.Land(2, 80, 75);
    rig.Move(1, 0);
    ASSERT_EQ(swipe->StateName(swipe->CurrentState()), std::string("idle"));
    ASSERT_TRUE(rig.mCoordinator->TakeOwnership(other));
    // The same move, now with another owner, shuts it out.
    rig.Move(1, 0);
    EXPECT_EQ(swipe->StateName(swipe->CurrentState()), std::string("shut out"));

    // Shut out, a third finger starts nothing until every finger has left.
    rig.mCoordinator->ReleaseOwnership(other);
    CFrameScript third;
    rig.Play(third.Land("c", 800, 950).Tick());
    // Play skips the rig's bookkeeping, so the count is set by hand, letting Move move c as well.
    rig.mFingers = 3;
    // Fifteen millimetres with three fingers would be a swipe; shut out, it posts none.
    EXPECT_TRUE(rig.Move(1, 0, 15).empty());
    EXPECT_EQ(swipe->StateName(swipe->CurrentState()), std::string("shut out"));
}

TEST(EdgeSwipeRecognizer, TheEdgeZoneGrowsWithTheFingers)
{
    struct Case {
        unsigned fingers;
        double startMM; // from the left edge
        Events swiped;
    };
    // One finger qualifies at 10 mm from the edge but not at 30 mm; two fingers qualify at 30 mm
    // but not at 50 mm.
    const Case cases[] = {
        {1, 30, {}},
        {1, 10, {"edgeSwipe(1: 2)"}},
        {2, 30, {"edgeSwipe(2: 2)"}},
        {2, 50, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fingers << " at " << c.startMM);
        // A new rig for each case, so no latch or ownership carries over.
        CSwipeRig rig;
        rig.Add<CEdgeSwipeRecognizerSM>(c.fingers, kAll, eSwipeDown);
        rig.Init();
        rig.Land(c.fingers, c.startMM, 75);
        // Four 1 mm frames stay under the 5 mm edge swipe distance.
        EXPECT_TRUE(rig.Move(1, 0, 4).empty());
        EXPECT_EQ(rig.Move(1, 0), c.swiped) << "at 5 mm";
        // Further movement in the same touch posts nothing more.
        EXPECT_TRUE(rig.Move(1, 0, 10).empty());
        EXPECT_TRUE(rig.LiftAll().empty());
        EXPECT_TRUE(rig.Free());
    }
}

TEST(EdgeSwipeRecognizer, ALongSwipeHoldsTheEdgeSwipeBackUntilLift)
{
    CSwipeRig rig;
    rig.Add<CEdgeSwipeRecognizerSM>(1u, kAll, eSwipeRight);
    rig.Init();
    // Across the surface: the right zone starts past 180 mm.
    rig.Land(1, 10, 75);
    // Eight 20 mm frames from 10 mm bring the finger to 170 mm, short of the right zone.
    EXPECT_TRUE(rig.Move(20, 0, 8).empty()) << "170 mm";
    // The ninth frame reaches 190 mm, inside the right zone, and posts the long swipe while the
    // finger is still down.
    EXPECT_EQ(rig.Move(20, 0), Events{"edgeLongSwipe(1: 2)"});
    EXPECT_TRUE(rig.LiftAll().empty()) << "the long swipe stood for the edge swipe";

    rig.Land(1, 10, 75);
    // Six millimetres pass the edge swipe distance, but right is a long direction here, so it
    // waits for lift-off.
    EXPECT_TRUE(rig.Move(3, 0, 2).empty());
    EXPECT_EQ(rig.LiftAll(), Events{"edgeSwipe(1: 2)"}) << "decided at lift-off";
    EXPECT_TRUE(rig.Free());

    // Under 5 mm nothing is owed at lift-off; a direction without a long
    // swipe is reported at once.
    rig.Land(1, 10, 75);
    rig.Move(4, 0);
    EXPECT_TRUE(rig.LiftAll().empty());
    rig.Land(1, 10, 140);
    // Up is not a long direction here, so 5 mm up posts at once.
    EXPECT_EQ(rig.Move(0, -5), Events{"edgeSwipe(1: 4)"});
}

TEST(EdgeSwipeRecognizer, SwipeDownAndLongSwipeDownInOneTouch)
{
    CSwipeRig rig;
    rig.Add<CEdgeSwipeRecognizerSM>(1u, kAll, eSwipeDown);
    rig.Init();
    // The finger lands 10 mm from the top edge.
    rig.Land(1, 100, 10);
    EXPECT_EQ(rig.Move(0, 5), Events{"edgeSwipe(1: 8)"}) << "down is never held back";
    // Five 20 mm frames add 100 mm to the 15 mm reached.
    EXPECT_TRUE(rig.Move(0, 20, 5).empty()) << "at 115 mm, not yet in the bottom zone";
    // From 115 mm, 16 mm more reach 131 mm.
    EXPECT_EQ(rig.Move(0, 16), Events{"edgeLongSwipe(1: 8)"}) << "past 130 mm";
    EXPECT_TRUE(rig.Move(0, -10, 12).empty()) << "nothing more in this touch";
    EXPECT_TRUE(rig.Move(0, 10, 12).empty());
}

TEST(EdgeSwipeRecognizer, TooLateAfterTheTimeLimit)
{
    struct Case {
        SwipeDirection longDirections;
        double limit;
    };
    // With no long directions the limit is 0.5 s; with down as a long direction it is 1.5 s.
    for (const Case& c : {Case{eSwipeNone, 0.5}, Case{eSwipeDown, 1.5}}) {
        SCOPED_TRACE(c.limit);
        CSwipeRig rig;
        auto* edge = rig.Add<CEdgeSwipeRecognizerSM>(1u, kAll, c.longDirections);
        rig.Init();
        rig.Land(1, 10, 75);
        // The wait stops 30 ms before the limit.
        rig.Play(CFrameScript().Wait(c.limit - 0.03));
        EXPECT_EQ(rig.Move(5, 0), Events{"edgeSwipe(1: 2)"}) << "just in time";
        rig.LiftAll();

        rig.Land(1, 10, 75);
        // Ten milliseconds past the limit.
        rig.Play(CFrameScript().Wait(c.limit + 0.01));
        EXPECT_TRUE(rig.Move(5, 0).empty());
        // The done state takes the rest of the touch, and only the lift brings idle back.
        EXPECT_EQ(edge->StateName(edge->CurrentState()), std::string("done"));
        EXPECT_TRUE(rig.Move(-20, 0, 3).empty());
        rig.LiftAll();
        EXPECT_EQ(edge->StateName(edge->CurrentState()), std::string("idle"));
    }
}

TEST(FourFingerVerticalPanSwipe, UpOnceDownThenAPanUntilAFingerLifts)
{
    CSwipeRig rig;
    auto* vertical = rig.Add<C4FVerticalPanSwipeRecognizerSM>();
    rig.Init();
    // Four fingers at y 60, 70, 80 and 90 mm.
    rig.Land(4, 100, 75);
    EXPECT_TRUE(rig.Move(0, -1, 9).empty());
    // The up swipe comes at the tenth frame; frames at 11 and 12 mm add nothing.
    EXPECT_EQ(rig.Move(0, -1, 3), Events{"swipe(4: 4)"}) << "once, at 10 mm";
    EXPECT_TRUE(rig.Move(0, -1, 10).empty());
    EXPECT_TRUE(rig.LiftAll().empty());
    EXPECT_TRUE(rig.Free());

    // Down: the granularity (5 mm) makes the swipe; the pan follows the
    // 0.15 s delay, frame by frame.
    rig.Land(4, 100, 75);
    EXPECT_TRUE(rig.Move(0, 1, 4).empty());
    // Six millimetres in all: the swipe comes at 5 mm.
    EXPECT_EQ(rig.Move(0, 1, 2), Events{"swipe(4: 8)"});
    EXPECT_TRUE(rig.Move(0, 1, 10).empty()) << "0.1 s";
    rig.Play(CFrameScript().Wait(0.05));
    // Each 1 mm frame down pans -1, so the pan's vertical axis points up.
    EXPECT_EQ(rig.Move(0, 1, 2), (Events{"pan(4: 0, -1)", "pan(4: 0, -1)"}));
    EXPECT_TRUE(rig.Move(2, 0).empty()) << "only vertical movement pans";
    EXPECT_EQ(rig.Move(0, -2), Events{"pan(4: 0, 2)"});
    // Lifting one of the four fingers ends the pan and frees the coordinator.
    EXPECT_EQ(rig.Lift(1), Events{"swipePanEnd(4)"}) << "the frame still holds the lifting finger";
    EXPECT_TRUE(rig.Free());
    EXPECT_EQ(vertical->StateName(vertical->CurrentState()), std::string("idle"));
    // With three fingers left, further movement posts nothing.
    EXPECT_TRUE(rig.Move(0, 1, 3).empty());
}

TEST(FourFingerVerticalPanSwipe, AGranularityChangeAndSwitchedOffDirections)
{
    CSwipeRig rig;
    auto* vertical = rig.Add<C4FVerticalPanSwipeRecognizerSM>();
    rig.Init();
    // The granularity is set after Init, so down now needs 8 mm.
    rig.mRig.SetManagerValue("ContinuousAppSwitchGranularity", 8.0);
    rig.Land(4, 100, 75);
    EXPECT_TRUE(rig.Move(0, 1, 7).empty());
    EXPECT_EQ(rig.Move(0, 1), Events{"swipe(4: 8)"});
    rig.LiftAll();

    vertical->EnableFeature(C4FVerticalPanSwipeRecognizerSM::swipeDown, false);
    rig.Land(4, 100, 75);
    // With down switched off, 20 mm down posts nothing but still counts.
    EXPECT_TRUE(rig.Move(0, 2, 10).empty());
    EXPECT_TRUE(rig.Move(0, -3, 9).empty()) << "the way down counts against the way up";
    // After 20 mm down, ten 3 mm frames up make a net 10 mm up.
    EXPECT_EQ(rig.Move(0, -3), Events{"swipe(4: 4)"});
    rig.LiftAll();

    // With both directions off, 20 mm up posts nothing and nothing takes ownership.
    vertical->EnableFeature(C4FVerticalPanSwipeRecognizerSM::swipeUp, false);
    rig.Land(4, 100, 75);
    EXPECT_TRUE(rig.Move(0, -1, 20).empty());
    EXPECT_TRUE(rig.Free());
}

TEST(FourFingerVerticalPanSwipe, ASwipeWhileAnotherOwnsPostsNothing)
{
    CSwipeRig rig;
    rig.Add<C4FVerticalPanSwipeRecognizerSM>();
    auto* other = rig.Add<CSwipeRecognizerSM>(4u, kLeftRight);
    rig.Init();
    rig.Land(4, 100, 75);
    // The horizontal four-finger recogniser posts right at 10 mm and becomes owner.
    EXPECT_EQ(rig.Move(1, 0, 10), Events{"swipe(4: 2)"});
    EXPECT_TRUE(rig.mCoordinator->IsOwnedBy(other));
    EXPECT_TRUE(rig.Move(0, 1, 10).empty());
    // The wait passes the 0.15 s pan delay, yet no pan follows.
    rig.Play(CFrameScript().Wait(0.2));
    EXPECT_TRUE(rig.Move(0, 1, 3).empty()) << "the pan is the owner's alone";
    // The lift ends the owner's touch, leaving the coordinator free.
    EXPECT_TRUE(rig.Lift(1).empty());
    EXPECT_TRUE(rig.Free());
}
