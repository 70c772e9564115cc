// Touch scripts through the whole Tessel pipeline, asserting what its
// behaviour machine publishes: the sticky drag, taps during a drag, right
// clicks by state, the finger left after a gesture, the add-finger sides,
// rotation steps, the four-finger swipe-pan, the drag assist, the swap arm;
// and the touches that would end with the left button held.

#include "tests/Common/DerazIrovud/TesselRig.h"
#include "tests/Support/DiagCapture.h"

#include "Common/Filters/FingerIDSwappingFilter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>


using namespace tesseltest;
using namespace TouchEvents;
using M = CTesselBehaviorMachine;

namespace {

// Option sets the rig switches on by name. With kDragLock, a held second touch goes from lock1
// into lock2 instead of ending at the sticky release, as EnterLockedDrag asserts.
constexpr std::initializer_list<const char*> kDrag = {"TapToClickEnabled", "DragEnabled"};
constexpr std::initializer_list<const char*> kDragLock = {"TapToClickEnabled", "DragEnabled", "DragLockEnabled"};

// A tap, then the finger back within the delay.
CFrameScript TapAndTouchAgain()
{
    // The 0.05 s wait is the gap between the lift and the second landing. With kDrag, the machine
    // is in drag1 after the closing Tick; with the lock option it is in lock1.
    CFrameScript s = Tap({"a"});
    s.Wait(0.05);
    return LandAll(s, {"a"}).Tick();
}

// Advances time with ticks only, so timers fire while no finger moves. Tests size it against the
// machine's timers: 55 ticks reach the drag assist timeout, and 110 pass lock1's second.
CFrameScript Rest(int frames)
{
    CFrameScript s;
    for (int i = 0; i < frames; ++i) {
        s.Tick();
    }
    return s;
}

// A tap, then the finger back and held past lock1's second.
void EnterLockedDrag(CTesselRig& rig)
{
    rig.Play(TapAndTouchAgain());
    rig.Play(Rest(110));
    // An ASSERT in a void helper only returns from the helper, so a caller that must stop checks
    // HasFatalFailure, as the locked-drag tap test does.
    ASSERT_EQ(rig.State(), "lock2");
}

// Two fingers moving up together fast, then lifted: a throw.
CFrameScript& Fling(CFrameScript& s, const std::vector<std::string>& names)
{
    // Fifteen moves of 1.0 up for every finger, then the lift with no rest frame in between, so
    // the fingers are still fast when they leave and the machine starts a throw.
    MoveAll(s, names, 0.0, 1.0, 15);
    return LiftAll(s, names).Tick();
}

// A locked drag whose two fingers were flung away: a throw runs, the
// left button is still held.
void EnterLockThrow(CTesselRig& rig)
{
    rig.Play(TapAndTouchAgain());
    CFrameScript second;
    // The second finger lands while lock1 is still timing, so both fingers are down when lock2
    // begins and both can be flung together.
    second.Land("b", 900, 700).Tick();
    rig.Play(second);
    ASSERT_EQ(rig.State(), "lock1");
    rig.Play(Rest(110));
    ASSERT_EQ(rig.State(), "lock2");
    CFrameScript fling;
    rig.Play(Fling(fling, {"a", "b"}));
    ASSERT_EQ(rig.State(), "lockthrow");
    ASSERT_TRUE(rig.machine->Holds(eMouseButtonLeft));
}

// Builds a frame holding a single event of type E. Tests pass it straight to one output method of
// the machine and then read back what that method appended.
template <EventType E>
TouchData FrameWith(const payload_t<E>& payload)
{
    TouchData frame;
    frame.addEvent<E>(payload);
    return frame;
}

// What an output operation appended to a frame.
Events Outputs(const TouchData& frame)
{
    // Only events that IsOutput accepts are kept, so the input event the frame was built with
    // never shows up in the result.
    Events out;
    for (auto pos : frame.allEvents()) {
        if (IsOutput(pos->first)) {
            out.push_back(DescribeOutput(*pos));
        }
    }
    return out;
}

// Records, after the pipeline, the firmware index of each finger.
class CFingerProbe : public CDataFilter {
public:
    // Added to the pipeline before Init so it sees frames after the other filters. It returns true
    // so each frame passes on. The indices build up across frames until a test clears them.
    explicit CFingerProbe(COrvObservable* parent_I) : CDataFilter(parent_I, "FingerProbe", EParameterIDNothing) {}
    bool ProcessData(TouchData& frame_IO) override
    {
        for (uint32_t i = 0; i < frame_IO.numFingers(); ++i) {
            indices.push_back(frame_IO.finger(i).FirmwareIndex());
        }
        return true;
    }
    std::vector<uint32_t> indices;
};

} // namespace

TEST(TesselBehaviorMachine, StickyDragGoesOnWhenTouchedAgainInTime)
{
    struct Case {
        const char* what;
        double away;
        Events expected;
    };
    // The second return to the pad comes 0.1 s or 0.3 s after the lift. The sticky release time
    // falls between the two: only the late return adds a plain cursor move after "L up".
    const Case cases[] = {
        {"back within the release time", 0.1, {"dragStart", "L down", "cursor", "dragEnd", "L up"}},
        {"back too late", 0.3, {"dragStart", "L down", "cursor", "dragEnd", "L up", "cursor"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTesselRig rig(kDrag);
        rig.Init();
        CFrameScript s = TapAndTouchAgain();
        MoveAll(s, {"a"}, 1.0, 0.0, 10);
        // The lift is followed by c.away seconds of waiting before the finger lands again, which
        // picks the side of the sticky release.
        LiftAll(s, {"a"}).Tick().Wait(c.away);
        LandAll(s, {"a"}).Tick();
        MoveAll(s, {"a"}, 1.0, 0.0, 10);
        // The final 0.3 s wait lets the sticky release pass, so the drag ends and the machine
        // returns to idle.
        LiftAll(s, {"a"}).Tick().Wait(0.3);
        EXPECT_EQ(Squash(rig.Play(s)), c.expected);
        EXPECT_EQ(rig.State(), "idle");
        EXPECT_FALSE(rig.machine->HoldsAnyButton());
    }
}

TEST(TesselBehaviorMachine, ATapLiftingTheDragWinsOverTheStickyRelease)
{
    // The second touch moves a little over 1 mm, enough to start the drag
    // and too little to fail the tap, and lifts within a tap's length: the
    // lift frame carries the tap.
    CTesselRig rig(kDrag);
    rig.Init();
    CFrameScript s = TapAndTouchAgain();
    // 0.4 + 0.4 + 0.3 = 1.1 of movement over three ticks. The drag starts, but the touch still
    // counts as a tap when it lifts.
    s.MoveBy("a", 0.4, 0.0).Tick().MoveBy("a", 0.4, 0.0).Tick().MoveBy("a", 0.3, 0.0).Tick();
    LiftAll(s, {"a"}).Tick();
    EXPECT_EQ(Squash(rig.Play(s)), (Events{"dragStart", "L down", "cursor", "L up"}));
    EXPECT_EQ(rig.State(), "tap");
    // The tap held in the tap state is only published once its wait runs out, as a full left click
    // after the drag's "L up".
    EXPECT_EQ(rig.Play(CFrameScript().Wait(0.3)), (Events{"L down", "L up"}));
}

TEST(TesselBehaviorMachine, TheDragAssistTimeoutStartsTheDragWithoutMoving)
{
    CTesselRig rig(kDrag);
    rig.Init();
    rig.Play(TapAndTouchAgain());
    EXPECT_EQ(rig.State(), "drag1");
    // 55 ticks with the finger still reach the drag assist timeout: the drag starts with no cursor
    // movement.
    EXPECT_EQ(rig.Play(Rest(55)), (Events{"dragStart", "L down"}));
    EXPECT_EQ(rig.State(), "drag2");
    CFrameScript lift;
    EXPECT_EQ(rig.Play(LiftAll(lift, {"a"}).Tick().Wait(0.3)), (Events{"dragEnd", "L up"}));
}

TEST(TesselBehaviorMachine, TwoFingerTapRightClicksInIdleAlwaysAfterAGestureOnlyWhenClicksAreAllowed)
{
    struct Case {
        const char* what;
        bool afterThrow;
        // The second finger lifts first, the first lifts with the tap:
        // gestend sees it.
        bool oneByOne;
        Events expected;
    };
    const Case cases[] = {
        {"idle", false, false, {"gestureStart", "gestureEnd", "R down", "R up"}},
        {"idle after a throw", true, false, {"throwStop", "gestureEnd", "R down", "R up"}},
        {"gestend", false, true, {"gestureStart", "gestureEnd", "gestureEnd", "R down", "R up"}},
        {"gestend after a throw", true, true, {"throwStop", "gestureEnd", "gestureEnd"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Right click by two-finger tap, scrolling gestures, and add-a-finger right click are all
        // on. Expected events differ only by the state the tap is read in.
        CTesselRig rig({"Tap2ToRightClickEnabled", "GestureScrollEnabled", "AddAFingerToRightClickEnabled"});
        rig.Init();
        // A two-finger fling first leaves a throw running and ClickAllowed false. The later
        // landing stops the throw ("throwStop") instead of starting a gesture.
        if (c.afterThrow) {
            CFrameScript fling;
            LandAll(fling, {"a", "b"}).Tick();
            const Events flung = rig.Play(Fling(fling, {"a", "b"}));
            ASSERT_FALSE(flung.empty());
            ASSERT_EQ(flung.back(), "throw");
            ASSERT_FALSE(rig.machine->ClickAllowed());
        }
        CFrameScript tap;
        // Two ticks with both fingers down before any lift, so the landing registers as a gesture
        // before the tap.
        LandAll(tap, {"a", "b"}).Tick().Tick();
        if (c.oneByOne) {
            // Lifting b first leaves a alone in gestend. Its own lift then ends the gesture a
            // second time, and after a throw no right click follows.
            tap.Lift("b").Tick().Lift("a").Tick();
        } else {
            LiftAll(tap, {"a", "b"}).Tick();
        }
        EXPECT_EQ(rig.Play(tap), c.expected);
        EXPECT_EQ(rig.State(), "idle");
    }
}

TEST(TesselBehaviorMachine, OneFingerLeftAfterAGestureTracksOnlyWithoutAddFingerClicks)
{
    struct Case {
        const char* option;
        const char* state;
        Events moved;
    };
    const Case cases[] = {
        {"AddAFingerToLeftClickEnabled", "gestend", {}},
        {"AddAFingerToRightClickEnabled", "gestend", {}},
        {"GestureZoomEnabled", "track", {"cursor"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        CTesselRig rig({c.option});
        rig.Init();
        // Thirty frames with two fingers make a gesture. Lifting b leaves one finger, whose state
        // depends on the add-finger option.
        CFrameScript s = Hold({"a", "b"}, 30);
        s.Lift("b").Tick();
        EXPECT_EQ(rig.Play(s), (Events{"gestureStart", "gestureEnd"}));
        EXPECT_EQ(rig.State(), c.state);
        CFrameScript move;
        // Only the track state turns the remaining finger's motion into cursor output; gestend
        // keeps it still.
        EXPECT_EQ(Squash(rig.Play(MoveAll(move, {"a"}, 1.0, 0.0, 5))), c.moved);
    }
}

TEST(TesselBehaviorMachine, AddFingerOnTheRightOnlyLeavesTheLeftSideToGestures)
{
    struct Case {
        const char* what;
        int x; // where the added finger lands, beside the resting one at 500
        Events added;
        Events lifted;
    };
    const Case cases[] = {
        {"right side presses the right button", 700, {"R down"}, {"R up"}},
        {"left side starts a gesture", 300, {"gestureStart"}, {"gestureEnd"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTesselRig rig({"AddAFingerToRightClickEnabled"});
        rig.Init();
        // Forty frames of a single resting finger bring the machine to track2, where an added
        // finger is sorted by the side it lands on.
        rig.Play(Hold({"a"}, 40));
        ASSERT_EQ(rig.State(), "track2");
        CFrameScript add;
        add.Land("b", c.x, 700).Tick().Tick();
        EXPECT_EQ(rig.Play(add), c.added);
        CFrameScript lift;
        lift.Lift("b").Tick();
        EXPECT_EQ(rig.Play(lift), c.lifted);
        // Both sides must leave no button pressed after the added finger lifts.
        EXPECT_FALSE(rig.machine->HoldsAnyButton());
    }
}

TEST(TesselBehaviorMachine, RotationIsPublishedInHalfDegreeSteps)
{
    struct Case {
        std::vector<double> in;
        Events out;
        double kept;
    };
    // The remainder is carried between calls. For example, 0.3 publishes nothing and keeps 0.3;
    // 0.3 + 0.3 = 0.6 publishes 0.5 and keeps 0.1; -0.7 publishes -0.5 and keeps -0.2; 1.2
    // publishes 1 and keeps 0.2, and then -0.1 leaves 0.1 with nothing published.
    const Case cases[] = {
        {{0.3}, {}, 0.3},
        {{0.3, 0.3}, {"rotate(0.5)"}, 0.1},
        {{-0.7}, {"rotate(-0.5)"}, -0.2},
        {{1.2, -0.1}, {"rotate(1)"}, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        // Built with a null parent and driven only through RotateOutput, so no rig or pipeline is
        // involved.
        M machine(nullptr);
        Events out;
        for (double rotation : c.in) {
            TouchData frame = FrameWith<rotate>(rotation);
            machine.RotateOutput(frame, frame.firstEvent());
            for (const std::string& e : Outputs(frame)) {
                out.push_back(e);
            }
        }
        EXPECT_EQ(out, c.out);
        // A tolerance is used because the kept value is the result of floating-point subtraction.
        EXPECT_NEAR(machine.RotateRemainder(), c.kept, 1e-9);
    }
}

TEST(TesselBehaviorMachine, FourFingerPanPublishesItsRawMovementWhateverTheScrollOptions)
{
    CTesselRig rig;
    // Set on the rig before Init. The second half shows these values turning a two-finger pan
    // vertical-only and reversed, while four fingers keep their raw 0.5, -1.5.
    rig.Rig().SetDeviceValue<uint8_t>("GestureScrollBehavior", 0);
    rig.Rig().SetDeviceValue<uint8_t>("GestureScrollDirection", 1);
    rig.Init();
    const PanData four(4, SSpaceTime(SDoublePoint(0.5, -1.5), 0.01));
    TouchData frame = FrameWith<pan>(four);
    rig.machine->PanOutput(frame, frame.firstEvent());
    ASSERT_TRUE(frame.hasEvent(swipePan_publish));
    EXPECT_EQ(DescribeOutput(*frame.firstEvent(swipePan_publish)), "swipePan(4: 0.5, -1.5)");

    // Two fingers: vertical only and reversed.
    TouchData two = FrameWith<pan>(PanData(2, SSpaceTime(SDoublePoint(0.5, -1.5), 0.01)));
    rig.machine->PanOutput(two, two.firstEvent());
    EXPECT_EQ(DescribeOutput(*two.firstEvent(pan_publish)), "scroll(0, +)");
}

TEST(TesselBehaviorMachine, FourFingersSwipeDownThenPanThroughThePipeline)
{
    CTesselRig rig({"Gesture4FSwipeDownEnabled"});
    rig.Init();
    CFrameScript s;
    LandAll(s, {"a", "b", "c", "d"}).Tick();
    MoveAll(s, {"a", "b", "c", "d"}, 0.0, 1.0, 6);
    // The 0.2 s pause after the swipe's moves comes before three more moves, and the expectation
    // shows those moves published as a swipePan.
    s.Wait(0.2);
    MoveAll(s, {"a", "b", "c", "d"}, 0.0, 1.0, 3);
    // One finger lifts first and the rest on the next tick. The expected list shows swipePanEnd
    // before gestureEnd.
    s.Lift("d").Tick();
    LiftAll(s, {"a", "b", "c"}).Tick();
    EXPECT_EQ(Squash(rig.Play(s)), (Events{"gestureStart", "swipe(4: 8)", "swipePan(4: 0, -1)", "swipePanEnd(4)",
                                           "gestureEnd"}));
}

TEST(TesselBehaviorMachine, SwipesNavigateWithTwoOrThreeFingersAndAreForwardedWithFour)
{
    struct Case {
        uint32_t fingers;
        SwipeDirection direction;
        Events expected;
    };
    // Two- and three-finger swipes become back or forward. A combined left-and-up swipe with three
    // fingers still gives forward. Four fingers are forwarded as a swipe event, and five publish
    // nothing.
    const Case cases[] = {
        {2, eSwipeLeft, {"back"}},
        {3, eSwipeRight, {"forward"}},
        {3, eSwipeLeft | eSwipeUp, {"forward"}},
        {4, eSwipeUp, {"swipe(4: 4)"}},
        {5, eSwipeLeft, {}},
    };
    for (const Case& c : cases) {
        M machine(nullptr);
        TouchData frame = FrameWith<swipe>(SwipeData(c.fingers, c.direction));
        machine.SwipeOutput(frame, frame.firstEvent());
        // The direction is printed as an int because it is a flag set that may combine values.
        EXPECT_EQ(Outputs(frame), c.expected) << c.fingers << " fingers, direction " << static_cast<int>(c.direction);
    }
}

TEST(TesselBehaviorMachine, GestArmsTheIdentifierSwapOnEntryOnly)
{
    CTesselRig rig({"AddAFingerToRightClickEnabled"});
    rig.Init();
    // The arm is reached by its child name. The assertion stops the test if it is absent or not a
    // bool value.
    auto* arm = dynamic_cast<Value<bool>*>(rig.machine->FindChildX("ArmFingerIDSwap"));
    ASSERT_NE(arm, nullptr);
    rig.Play(Hold({"a", "b"}, 2));
    ASSERT_EQ(rig.State(), "gest");
    EXPECT_TRUE(arm->GetVal());
    EXPECT_TRUE(rig.pipeline->SwappingFilter()->Armed());
    // Events handled while staying in gest do not set it again.
    arm->SetVal(false);
    CFrameScript move;
    rig.Play(MoveAll(move, {"a", "b"}, 0.0, 0.1, 3));
    ASSERT_EQ(rig.State(), "gest");
    EXPECT_FALSE(arm->GetVal());
}

TEST(TesselBehaviorMachine, TheFingerLeftAfterTheFirstLiftsActsAsTheFirst)
{
    CTesselRig rig({"AddAFingerToRightClickEnabled"});
    // The probe is added before Init so it is part of the pipeline the rig builds.
    auto* probe = rig.Rig().Add<CFingerProbe>();
    rig.Init();
    rig.Play(Hold({"a", "b"}, 30));
    ASSERT_TRUE(rig.pipeline->SwappingFilter()->Armed());
    CFrameScript lift;
    // Lifting the first finger during the armed gesture makes the swapping filter start swapping
    // and drop its arm, and the machine's arm is cleared too.
    lift.Lift("a").Tick();
    rig.Play(lift);
    EXPECT_TRUE(rig.pipeline->SwappingFilter()->Swapping());
    EXPECT_FALSE(rig.pipeline->SwappingFilter()->Armed());
    EXPECT_FALSE(rig.machine->ArmFingerIDSwap());
    EXPECT_EQ(rig.State(), "gestend");
    probe->indices.clear();
    CFrameScript move;
    // After the swap, b is reported with firmware index 0, so later stages treat it as the first
    // finger.
    rig.Play(move.MoveBy("b", 1.0, 0.0).Tick());
    EXPECT_EQ(probe->indices, std::vector<uint32_t>{0}) << "b is in the sensor's second slot";
    CFrameScript end;
    rig.Play(end.Lift("b").Tick());
    // Once b lifts, no finger is left to swap and swapping stops.
    EXPECT_FALSE(rig.pipeline->SwappingFilter()->Swapping());
}

TEST(TesselBehaviorMachine, PenArbitrationInGestDisarmsTheSwapAndReleasesButtons)
{
    {
        SCOPED_TRACE("gest");
        CTesselRig rig;
        rig.Init();
        rig.Play(Hold({"a", "b"}, 2));
        ASSERT_TRUE(rig.pipeline->SwappingFilter()->Armed());
        TouchData frame;
        frame.addEvent<arbitrationStarted>();
        // The arbitration event goes straight to the machine. In gest, the count of 1 shows that
        // nothing was appended beyond the input event.
        rig.machine->ProcessData(frame);
        EXPECT_EQ(frame.eventCount(), 1u);
        EXPECT_FALSE(rig.machine->ArmFingerIDSwap());
        EXPECT_FALSE(rig.pipeline->SwappingFilter()->Armed());
        EXPECT_EQ(rig.State(), "idle");
    }
    {
        SCOPED_TRACE("locked drag");
        CTesselRig rig(kDragLock);
        rig.Init();
        EnterLockedDrag(rig);
        TouchData frame;
        frame.addEvent<arbitrationStarted>();
        rig.machine->ProcessData(frame);
        // In a locked drag the machine appends one output, the left button's release, so the
        // button is not left held while the pen takes over.
        ASSERT_EQ(frame.eventCount(), 2u);
        EXPECT_EQ(DescribeOutput(*std::next(frame.firstEvent())), "L up");
        EXPECT_FALSE(rig.machine->HoldsAnyButton());
    }
}

// ---- touches that would end with the left button held ---------------------------

TEST(TesselBehaviorMachine, ASecondTouchLiftedBeforeTheAssistTimeStartsNoDrag)
{
    CTesselRig rig(kDrag);
    rig.Init();
    CFrameScript s = TapAndTouchAgain();
    // Forty ticks stay short of the 55 that reach the drag assist timeout, so lifting here must
    // publish nothing and leave no button held.
    for (int i = 0; i < 40; ++i) {
        s.Tick();
    }
    LiftAll(s, {"a"}).Tick().Wait(1.0);
    EXPECT_EQ(rig.Play(s), Events{});
    EXPECT_EQ(rig.State(), "idle");
    EXPECT_FALSE(rig.machine->HoldsAnyButton());
}

TEST(TesselBehaviorMachine, ADragWhoseFingersAllLiftTogetherEndsAtTheStickyRelease)
{
    CTesselRig rig(kDrag);
    rig.Init();
    CFrameScript s = TapAndTouchAgain();
    MoveAll(s, {"a"}, 1.0, 0.0, 5);
    // Two more fingers land during the drag. All three then lift together on one tick, and the
    // drag still ends only after the sticky release wait.
    s.Land("b", 900, 700).Land("c", 1100, 700).Tick().Tick();
    ASSERT_EQ(Squash(rig.Play(s)), (Events{"dragStart", "L down", "cursor"}));
    ASSERT_EQ(rig.State(), "drag2");
    CFrameScript lift;
    LiftAll(lift, {"a", "b", "c"}).Tick().Wait(0.3);
    EXPECT_EQ(rig.Play(lift), (Events{"dragEnd", "L up"}));
    EXPECT_FALSE(rig.machine->HoldsAnyButton());
}

TEST(TesselBehaviorMachine, ALockedDragWithNoFingerLeftEndsAtTheDeadManTimeout)
{
    {
        SCOPED_TRACE("a second finger in lock1, both lifted together in lock2");
        CTesselRig rig(kDragLock);
        rig.Init();
        rig.Play(TapAndTouchAgain());
        CFrameScript second;
        second.Land("b", 900, 700).Tick();
        rig.Play(second);
        ASSERT_EQ(rig.State(), "lock1");
        EXPECT_EQ(rig.Play(Rest(110)), (Events{"dragStart", "L down"}));
        ASSERT_EQ(rig.State(), "lock2");
        CFrameScript lift;
        // Nothing is published in 9.8 s after both fingers lift. The next 0.3 s brings the end, so
        // the dead man timeout falls between 9.8 and 10.1 s.
        EXPECT_EQ(rig.Play(LiftAll(lift, {"a", "b"}).Tick().Wait(9.8)), Events{});
        EXPECT_EQ(rig.Play(CFrameScript().Wait(0.3)), (Events{"dragEnd", "L up"}));
        EXPECT_FALSE(rig.machine->HoldsAnyButton());
    }
    {
        SCOPED_TRACE("the finger lifted in lock1 before the lock started");
        CTesselRig rig(kDragLock);
        rig.Init();
        CFrameScript s = TapAndTouchAgain();
        for (int i = 0; i < 30; ++i) {
            s.Tick();
        }
        // Thirty ticks keep the second touch in lock1. After the lift and 1.5 s, the drag has
        // started with no finger down and the state is lockup.
        LiftAll(s, {"a"}).Tick().Wait(1.5);
        EXPECT_EQ(rig.Play(s), (Events{"dragStart", "L down"}));
        EXPECT_EQ(rig.State(), "lockup");
        EXPECT_EQ(rig.Play(CFrameScript().Wait(10.1)), (Events{"dragEnd", "L up"}));
        EXPECT_FALSE(rig.machine->HoldsAnyButton());
    }
}

TEST(TesselBehaviorMachine, LockGestLiftedInAnyOrderEndsAtTheDeadManTimeout)
{
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> lifts;
    };
    const Case cases[] = {
        {"second finger first", {{"b"}, {"a"}}},
        {"first finger first", {{"a"}, {"b"}}},
        {"both together", {{"a", "b"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTesselRig rig({"TapToClickEnabled", "DragEnabled", "DragLockEnabled", "GestureScrollEnabled"});
        rig.Init();
        EnterLockThrow(rig);
        // Two fingers landing on the lock's throw stop it and open their own gesture, with the
        // left button still held.
        CFrameScript back = Hold({"a", "b"}, 30);
        EXPECT_EQ(rig.Play(back), (Events{"throwStop", "gestureStart"})) << "two fingers are a gesture of their own";
        ASSERT_EQ(rig.State(), "lockgest");
        CFrameScript lifts;
        for (const auto& names : c.lifts) {
            LiftAll(lifts, names).Tick();
        }
        // Lifting in any of the three orders gives one gestureEnd only, and the drag stays locked
        // in lockup.
        EXPECT_EQ(rig.Play(lifts), Events{"gestureEnd"}) << "their gesture ends, the drag stays locked";
        EXPECT_EQ(rig.State(), "lockup");
        EXPECT_TRUE(rig.machine->Holds(eMouseButtonLeft));
        EXPECT_EQ(rig.Play(CFrameScript().Wait(10.1)), (Events{"dragEnd", "L up"}));
        EXPECT_FALSE(rig.machine->HoldsAnyButton());
    }
}

// On this pad a two-finger tap that ends a locked drag is a right click as
// well (when right click is on), made once: its gesture on the lock's throw
// ends first, and the tap is not read again once the machine is idle. Off
// the throw two fingers landing end the lock themselves and are a gesture as
// without it, whose tap right-clicks.
TEST(TesselBehaviorMachine, ATwoFingerTapThatEndsALockedDragRightClicksOnce)
{
    // Both fingers tap, then 0.3 s passes so any pending tap or timer is published within the same
    // call.
    const auto tapTogether = [](CTesselRig& rig) { return rig.Play(Tap({"a", "b"}).Wait(0.3)); };
    struct Case {
        const char* what;
        std::function<void(CTesselRig&)> before;
        std::function<Events(CTesselRig&)> tap;
        Events expected;
        // Right down and up too, when right click is on.
        bool rightClicks = false;
    };
    const Case cases[] = {
        {"on the lock's throw", EnterLockThrow, tapTogether,
         {"throwStop", "gestureStart", "gestureEnd", "dragEnd", "L up"}, true},
        {"a tap the held finger's state takes",
         EnterLockedDrag,
         [](CTesselRig& rig) {
             // A two-finger tap event is handed straight to the machine, bypassing the pipeline,
             // so it is read by whatever state the held finger's drag is in.
             TouchData frame = FrameWith<tap>(2u);
             rig.machine->ProcessData(frame);
             return Outputs(frame);
         },
         {"dragEnd", "L up"}, true},
        {"off the throw, once the finger lifted",
         [](CTesselRig& rig) {
             EnterLockedDrag(rig);
             CFrameScript lift;
             rig.Play(LiftAll(lift, {"a"}).Tick().Wait(0.2));
             ASSERT_EQ(rig.State(), "lockup");
         },
         tapTogether, {"dragEnd", "L up", "gestureStart", "gestureEnd"}, true},
    };
    for (const Case& c : cases) {
        // Each case runs with right click off and on. Only cases marked rightClicks add R down and
        // R up, and only when the option is on.
        for (const bool rightClick : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (rightClick ? ", right click" : ""));
            CTesselRig rig({"TapToClickEnabled", "DragEnabled", "DragLockEnabled", "GestureScrollEnabled"});
            rig.Set("Tap2ToRightClickEnabled", rightClick);
            rig.Init();
            c.before(rig);
            // Returns from the whole test, because the helper's ASSERT could only return from the
            // helper.
            if (HasFatalFailure()) {
                return;
            }
            EXPECT_EQ(c.tap(rig), AndRightClick(c.expected, c.rightClicks && rightClick));
            // Compared with "idle" alone, so the machine must be idle with nothing left open.
            EXPECT_EQ(StateAndWhatIsOpen(rig), "idle");
        }
    }
}

TEST(TesselBehaviorMachine, ALockThrowLeftAloneEndsTheDragAtTheDeadManTimeout)
{
    CTesselRig rig({"TapToClickEnabled", "DragEnabled", "DragLockEnabled", "GestureScrollEnabled"});
    rig.Init();
    EnterLockThrow(rig);
    // A thrown lock publishes nothing in the first 9.9 s. The next 0.2 s stops the throw, then
    // ends the drag and releases the button.
    EXPECT_EQ(rig.Play(CFrameScript().Wait(9.9)), Events{});
    EXPECT_EQ(rig.Play(CFrameScript().Wait(0.2)), (Events{"throwStop", "dragEnd", "L up"}));
    EXPECT_EQ(rig.State(), "idle");
    EXPECT_FALSE(rig.machine->HoldsAnyButton());
}

TEST(TesselBehaviorMachine, LettingGoEndsADragAtOnceRatherThanAtTheStickyRelease)
{
    struct Case {
        const char* what;
        bool lifted;
        Events expected;
    };
    const Case cases[] = {
        {"the finger still down", false, {"dragEnd", "L up"}},
        {"the finger lifted, the sticky release to come", true, {"dragEnd", "L up"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTesselRig rig(kDrag);
        rig.Init();
        CFrameScript s = TapAndTouchAgain();
        MoveAll(s, {"a"}, 1.0, 0.0, 5);
        if (c.lifted) {
            LiftAll(s, {"a"}).Tick();
        }
        rig.Play(s);
        // The lifted case waits in dragup for the sticky release, while the other is still in
        // drag2. LetGo must end both at once.
        ASSERT_EQ(rig.State(), c.lifted ? "dragup" : "drag2");
        EXPECT_EQ(rig.LetGo(), c.expected);
        EXPECT_EQ(rig.State(), "idle");
        EXPECT_FALSE(rig.machine->HoldsAnyButton());
        // Nothing is left to come on a timer.
        EXPECT_EQ(rig.Play(CFrameScript().Wait(11.0)), Events{});
    }
}

TEST(TesselBehaviorMachine, LettingGoEndsAGestureAndStopsAThrow)
{
    CTesselRig rig({"GestureScrollEnabled"});
    rig.Init();
    CFrameScript s;
    LandAll(s, {"a", "b"}).Tick();
    MoveAll(s, {"a", "b"}, 0.0, 2.0, 10);
    rig.Play(s);
    ASSERT_EQ(rig.State(), "gest");
    // The lift ends the gesture and throws; the throw is stopped at once.
    EXPECT_EQ(rig.LetGo(), (Events{"gestureEnd", "throw", "throwStop"}));
    EXPECT_EQ(rig.State(), "idle");
}

TEST(TesselBehaviorMachine, TraceOfATapAndDragReadsBackLineByLine)
{
    CTesselRig rig(kDrag);
    rig.Init();
    rig.machine->SetTraceState(true);
    // The capture is created after tracing is switched on and before play, so it holds exactly the
    // transitions of this script.
    orveltest::DiagCapture capture;
    CFrameScript s = TapAndTouchAgain();
    MoveAll(s, {"a"}, 1.0, 0.0, 2);
    rig.Play(LiftAll(s, {"a"}).Tick().Wait(0.3));
    EXPECT_EQ(capture.SyslogMessages(), (Events{
                                             "TesselBehaviorMachine: idle --down--> track",
                                             "TesselBehaviorMachine: track --tap(1)--> tap",
                                             "TesselBehaviorMachine: tap --down--> drag1",
                                             "TesselBehaviorMachine: drag1 --track--> drag2",
                                             "TesselBehaviorMachine: drag2 --track--> drag2",
                                             "TesselBehaviorMachine: drag2 --up--> dragup",
                                             "TesselBehaviorMachine: dragup --timer(14)--> idle",
                                         }));
}
