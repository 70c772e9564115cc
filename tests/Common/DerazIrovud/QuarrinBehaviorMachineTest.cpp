// Touch scripts through the whole Quarrin pipeline, asserting what its
// behaviour machine publishes: taps and clicks, tap-and-drag and drag lock,
// throws, three-finger drag, the locked drag's lift orders, the run limit
// and the armed double tap.

#include "tests/Common/DerazIrovud/QuarrinRig.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>

using namespace quarrintest;

namespace {

// A tap, then the finger back within the delay and held past lock1's second.
void EnterQuarrinLockedDrag(CQuarrinRig& rig)
{
    rig.Play(Tap({"a"}));
    rig.Play(CFrameScript().Wait(0.05));
    rig.Play(Hold({"a"}, 110));
    ASSERT_EQ(rig.State(), "lock2");
}

// A locked drag whose finger lifted: the lock holds the button.
void LiftQuarrinLockedDrag(CQuarrinRig& rig)
{
    EnterQuarrinLockedDrag(rig);
    CFrameScript lift;
    rig.Play(LiftAll(lift, {"a"}).Tick());
    ASSERT_EQ(rig.State(), "lockup");
}

// A locked drag whose finger has dragged past the gesture time.
void DragQuarrinLockPastTheGestureTime(CQuarrinRig& rig)
{
    EnterQuarrinLockedDrag(rig);
    CFrameScript drag;
    rig.Play(MoveAll(drag, {"a"}, 1.0, 0.0, 40));
    ASSERT_EQ(rig.State(), "lock3");
}

// A tap, then the finger back and held, before the lock's drag began.
void TouchQuarrinLockAgain(CQuarrinRig& rig)
{
    rig.Play(Tap({"a"}));
    rig.Play(CFrameScript().Wait(0.05));
    rig.Play(Hold({"a"}, 5));
    ASSERT_EQ(rig.State(), "lock1");
}

// A second finger beside a locked drag, held past a tap's length, then both
// scrolling away: a throw, the drag still locked. What it published.
Events ThrowQuarrinLockedScroll(CQuarrinRig& rig)
{
    EnterQuarrinLockedDrag(rig);
    CFrameScript scroll;
    scroll.Land("b", 900, 700);
    for (int i = 0; i < 60; ++i) {
        scroll.Tick();
    }
    MoveAll(scroll, {"a", "b"}, 0.0, 1.0, 15);
    return rig.Play(LiftAll(scroll, {"a", "b"}).Tick());
}

// A tap, then the finger back within the delay and moving `frames` frames.
CFrameScript TapAndDrag(int frames)
{
    CFrameScript s = Tap({"a"});
    s.Wait(0.05);
    LandAll(s, {"a"}).Tick();
    return MoveAll(s, {"a"}, 1.0, 0.0, frames);
}

// Runs of movement read as one, a run of zooms as "zoom".
Events Kinds(const Events& events_I)
{
    Events kinds;
    for (const std::string& e : Squash(events_I)) {
        const std::string kind = e.starts_with("zoom(") ? "zoom" : e;
        if (kind == e || kinds.empty() || kinds.back() != kind) {
            kinds.push_back(kind);
        }
    }
    return kinds;
}

} // namespace

TEST(QuarrinBehaviorMachine, OneFingerTaps)
{
    struct Case {
        const char* what;
        std::initializer_list<const char*> on;
        Events expected;
    };
    const Case cases[] = {
        {"drag off: the tap clicks at lift", {"TapToClickEnabled"}, {"L down", "L up"}},
        {"drag on: the click waits for the delay", {"TapToClickEnabled", "DragEnabled"}, {"L down", "L up"}},
        {"tap to click off: nothing", {"DragEnabled"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CQuarrinRig rig(c.on);
        rig.Init();
        CFrameScript s = Tap({"a"});
        EXPECT_EQ(rig.Play(s.Wait(0.3)), c.expected);
        EXPECT_EQ(rig.State(), "idle");
    }
}

TEST(QuarrinBehaviorMachine, TapAndDragHoldsTheButtonUntilLift)
{
    CQuarrinRig rig({"TapToClickEnabled", "DragEnabled"});
    rig.Init();
    CFrameScript s = TapAndDrag(10);
    const Events events = Squash(rig.Play(LiftAll(s, {"a"}).Tick()));
    EXPECT_EQ(events, (Events{"dragStart", "L down", "cursor", "dragEnd", "L up"}));
}

TEST(QuarrinBehaviorMachine, DragLockEndsOnATapOrTheDeadManTimeout)
{
    {
        SCOPED_TRACE("ended by a tap");
        CQuarrinRig rig({"TapToClickEnabled", "DragEnabled", "DragLockEnabled"});
        rig.Init();
        rig.Play(Tap({"a"}));
        rig.Play(CFrameScript().Wait(0.05));
        EXPECT_EQ(rig.Play(Hold({"a"}, 110)), (Events{"dragStart", "L down"}));
        CFrameScript lift;
        EXPECT_EQ(rig.Play(LiftAll(lift, {"a"}).Tick().Wait(2.0)), Events{}) << "the lock holds through a lift";
        EXPECT_EQ(rig.State(), "lockup");
        EXPECT_EQ(rig.Play(Tap({"a"})), (Events{"dragEnd", "L up"}));
        EXPECT_EQ(rig.State(), "idle");
    }
    {
        SCOPED_TRACE("ended by the timeout");
        CQuarrinRig rig({"TapToClickEnabled", "DragEnabled", "DragLockEnabled"});
        rig.Init();
        EnterQuarrinLockedDrag(rig);
        CFrameScript lift;
        LiftAll(lift, {"a"}).Tick().Wait(9.8);
        EXPECT_EQ(rig.Play(lift), Events{});
        EXPECT_EQ(rig.Play(CFrameScript().Wait(0.3)), (Events{"dragEnd", "L up"}));
        EXPECT_EQ(rig.State(), "idle");
    }
}

TEST(QuarrinBehaviorMachine, TwoFingerTaps)
{
    {
        SCOPED_TRACE("right click, smart zoom off");
        CQuarrinRig rig({"Tap2ToRightClickEnabled"});
        rig.Init();
        EXPECT_EQ(rig.Play(Tap({"a", "b"})), (Events{"gestureStart", "gestureEnd", "R down", "R up"}));
    }
    {
        SCOPED_TRACE("smart zoom: a second tap in time is a double tap");
        CQuarrinRig rig({"Tap2ToRightClickEnabled", "GestureSmartZoomEnabled"});
        rig.Init();
        EXPECT_EQ(rig.Play(Tap({"a", "b"})), (Events{"gestureStart", "gestureEnd"}));
        EXPECT_EQ(rig.Play(Tap({"a", "b"}).Wait(0.3)), (Events{"gestureStart", "gestureEnd", "doubletap(2)"}));
    }
    {
        SCOPED_TRACE("smart zoom: alone, the timer right-clicks");
        CQuarrinRig rig({"Tap2ToRightClickEnabled", "GestureSmartZoomEnabled"});
        rig.Init();
        EXPECT_EQ(rig.Play(Tap({"a", "b"}).Wait(0.3)), (Events{"gestureStart", "gestureEnd", "R down", "R up"}));
    }
}

TEST(QuarrinBehaviorMachine, ATapStopsAThrowWithoutClicking)
{
    for (bool drag : {false, true}) {
        SCOPED_TRACE(drag ? "drag on" : "drag off");
        CQuarrinRig rig({"TapToClickEnabled", "GestureScrollEnabled"});
        rig.Set("DragEnabled", drag);
        rig.Init();
        CFrameScript scroll;
        LandAll(scroll, {"a", "b"}).Tick();
        MoveAll(scroll, {"a", "b"}, 0.0, 0.5, 12);
        LiftAll(scroll, {"a", "b"}).Tick();
        EXPECT_EQ(Squash(rig.Play(scroll)), (Events{"gestureStart", "scroll(0, -)", "gestureEnd", "throw"}));
        EXPECT_EQ(rig.State(), "throwscroll");
        EXPECT_EQ(rig.Play(Tap({"a"}).Wait(0.3)), Events{"throwStop"});
        EXPECT_EQ(rig.State(), "idle");
    }
}

TEST(QuarrinBehaviorMachine, ThreeFingerDragHoldsTheLeftButton)
{
    CQuarrinRig rig({"Gesture3FDragEnabled"});
    rig.Init();
    CFrameScript s;
    LandAll(s, {"a", "b", "c"}).Tick();
    MoveAll(s, {"a", "b", "c"}, 1.0, 0.0, 30);
    LiftAll(s, {"a", "b", "c"}).Tick();
    EXPECT_EQ(Squash(rig.Play(s)), (Events{"gestureStart", "dragStart", "L down", "cursor", "dragEnd", "L up", "gestureEnd"}));
    EXPECT_FALSE(rig.machine->HoldsAnyButton());
}

TEST(QuarrinBehaviorMachine, LockedDragLiftedFromTwoFingersInAnyOrderEndsAtTheTimeout)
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
        CQuarrinRig rig({"TapToClickEnabled", "DragEnabled", "DragLockEnabled"});
        rig.Init();
        EnterQuarrinLockedDrag(rig);
        CFrameScript second;
        // Held past a tap's length: a two-finger tap would end the lock.
        second.Land("b", 900, 700).Tick();
        for (int i = 0; i < 60; ++i) {
            second.Tick();
        }
        EXPECT_EQ(rig.Play(second), Events{"gestureStart"}) << "two fingers are a gesture of their own";
        ASSERT_EQ(rig.State(), "lockgest");
        CFrameScript lifts;
        for (const auto& names : c.lifts) {
            LiftAll(lifts, names).Tick();
        }
        EXPECT_EQ(rig.Play(lifts), Events{"gestureEnd"}) << "their gesture ends, the drag stays locked";
        EXPECT_TRUE(rig.machine->Holds(TouchEvents::eMouseButtonLeft));
        EXPECT_EQ(rig.Play(CFrameScript().Wait(10.1)), (Events{"dragEnd", "L up"}));
        EXPECT_FALSE(rig.machine->HoldsAnyButton());
    }
}

// Two fingers beside a locked drag scroll, lift, come back and zoom: each
// time a gesture of their own, begun and ended as without the lock, while
// the button stays held; a two-finger tap ends the gesture, then the drag.
TEST(QuarrinBehaviorMachine, EachTwoFingerGestureOfALockedDragBeginsAndEnds)
{
    CQuarrinRig rig({"TapToClickEnabled", "DragEnabled", "DragLockEnabled", "GestureScrollEnabled", "GestureZoomEnabled"});
    rig.Init();
    EnterQuarrinLockedDrag(rig);
    CFrameScript scroll;
    scroll.Land("b", 900, 700).Tick();
    MoveAll(scroll, {"a", "b"}, 0.0, 1.0, 15);
    scroll.Lift("b").Tick();
    EXPECT_EQ(Squash(rig.Play(scroll)), (Events{"gestureStart", "scroll(0, -)", "gestureEnd"}));
    ASSERT_EQ(rig.State(), "lock2");
    CFrameScript zoom;
    zoom.Land("b", 900, 700).Tick();
    for (int i = 0; i < 15; ++i) {
        zoom.MoveBy("a", -1.0, 0.0).MoveBy("b", 1.0, 0.0).Tick();
    }
    LiftAll(zoom, {"a", "b"}).Tick();
    const Events zoomed = Squash(rig.Play(zoom));
    ASSERT_FALSE(zoomed.empty());
    EXPECT_EQ(zoomed.front(), "gestureStart");
    EXPECT_NE(std::find_if(zoomed.begin(), zoomed.end(), [](const std::string& e) { return e.starts_with("zoom("); }),
              zoomed.end());
    EXPECT_EQ(zoomed.back(), "gestureEnd");
    EXPECT_EQ(rig.State(), "lockup");
    EXPECT_TRUE(rig.machine->Holds(TouchEvents::eMouseButtonLeft));
    EXPECT_FALSE(rig.machine->GestureOpen());

    CFrameScript tap;
    tap.Land("a", 700, 700).Tick().Land("b", 900, 700).Tick().Tick();
    LiftAll(tap, {"a", "b"}).Tick();
    EXPECT_EQ(rig.Play(tap), (Events{"gestureStart", "gestureEnd", "dragEnd", "L up"}));
    EXPECT_EQ(rig.State(), "idle");
    EXPECT_FALSE(rig.machine->HoldsAnyButton());
}

// Two fingers however they come beside drag lock: a gesture of their own,
// as without the lock. Beside a finger that has dragged past the gesture
// time they only scroll, as beside a finger resting that long; the held
// pointer does not move. Whatever they did, once all lift and the timeouts
// pass, every gesture begun has ended and every button is up.
TEST(QuarrinBehaviorMachine, TwoFingersBesideDragLockAreAGestureOfTheirOwn)
{
    const auto lifted = [](CQuarrinRig& rig) {
        LiftQuarrinLockedDrag(rig);
        rig.Play(CFrameScript().Wait(0.2));
    };
    // Each scroll stops before its finger lifts: no throw.
    CFrameScript secondScrolls;
    secondScrolls.Land("b", 900, 700).Tick();
    MoveAll(secondScrolls, {"a", "b"}, 0.0, 1.0, 15);
    MoveAll(secondScrolls, {"a", "b"}, 0.0, 0.0, 10).Lift("b").Tick();
    CFrameScript secondSpreads;
    secondSpreads.Land("b", 900, 700).Tick();
    for (int i = 0; i < 15; ++i) {
        secondSpreads.MoveBy("a", -1.0, 0.0).MoveBy("b", 1.0, 0.0).Tick();
    }
    secondSpreads.Lift("b").Tick();
    CFrameScript bothScroll;
    LandAll(bothScroll, {"a", "b"}).Tick();
    MoveAll(bothScroll, {"a", "b"}, 0.0, 1.0, 15);
    MoveAll(bothScroll, {"a", "b"}, 0.0, 0.0, 10).Lift("b").Tick();
    struct Case {
        const char* what;
        std::function<void(CQuarrinRig&)> before;
        CFrameScript two;
        Events expected;
        const char* after;
        bool held;
    };
    const Case cases[] = {
        {"a second finger scrolls beside a long drag", DragQuarrinLockPastTheGestureTime, secondScrolls,
         {"gestureStart", "scroll(0, -)", "gestureEnd"}, "lock2", true},
        {"a second finger's zoom beside a long drag", DragQuarrinLockPastTheGestureTime, secondSpreads,
         {"gestureStart", "gestureEnd"}, "lock2", true},
        {"two landing in one report once the finger lifted", lifted, bothScroll,
         {"gestureStart", "scroll(0, -)", "gestureEnd"}, "lock2", true},
        {"a two-finger tap in one report once the finger lifted ends the lock", lifted, Tap({"a", "b"}),
         {"gestureStart", "gestureEnd", "dragEnd", "L up"}, "idle", false},
        {"a second finger's zoom before the drag began", TouchQuarrinLockAgain, secondSpreads,
         {"gestureStart", "zoom", "gestureEnd"}, "track2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        orveltest::DiagCapture diag;
        CQuarrinRig rig({"TapToClickEnabled", "DragEnabled", "DragLockEnabled", "GestureScrollEnabled",
                         "GestureZoomEnabled", "GestureRotateEnabled"});
        rig.Init();
        c.before(rig);
        if (HasFatalFailure()) {
            return;
        }
        EXPECT_EQ(Kinds(rig.Play(c.two)), c.expected);
        EXPECT_EQ(rig.State(), c.after);
        EXPECT_EQ(rig.machine->Holds(TouchEvents::eMouseButtonLeft), c.held);
        EXPECT_FALSE(rig.machine->GestureOpen());
        CFrameScript end;
        // The first finger stays down in each case but the tap.
        if (std::string(c.after) != "idle") {
            end.Lift("a").Tick();
        }
        end.Wait(10.1);
        rig.Play(end);
        EXPECT_EQ(rig.State(), "idle");
        EXPECT_FALSE(rig.machine->HoldsAnyButton());
        EXPECT_FALSE(rig.machine->GestureOpen());
        EXPECT_FALSE(diag.HasAssertion("\"Too many times through the machine\""));
    }
}

// A two-finger tap that ends a locked drag, in whatever state the lock is
// and however its fingers come, ends it and does nothing more, whatever the
// right-click and smart-zoom settings: no right click, now or at the end of
// a double tap's wait. Before the drag began the tap is a plain one, and
// right-clicks as without the lock.
TEST(QuarrinBehaviorMachine, ATwoFingerTapThatEndsALockedDragDoesNothingMore)
{
    const auto thrown = [](CQuarrinRig& rig) {
        ThrowQuarrinLockedScroll(rig);
        ASSERT_EQ(rig.State(), "lockthrow");
    };
    CFrameScript apart;
    apart.Land("a", 500, 700).Tick(0.03).Land("b", 700, 700).Tick().Tick();
    LiftAll(apart, {"a", "b"}).Tick();
    CFrameScript beside;
    beside.Land("b", 900, 700).Tick().Tick();
    LiftAll(beside, {"a", "b"}).Tick();
    const Events lockEnds{"gestureStart", "gestureEnd", "dragEnd", "L up"};
    const Events throwAndLockEnd{"throwStop", "gestureStart", "gestureEnd", "dragEnd", "L up"};
    struct Case {
        const char* what;
        std::function<void(CQuarrinRig&)> before;
        CFrameScript tap;
        Events expected;
        // Right down and up too, when right click is on.
        bool rightClicks = false;
    };
    const Case cases[] = {
        {"lifted, landing together", LiftQuarrinLockedDrag, Tap({"a", "b"}), lockEnds},
        {"lifted, 30 ms apart", LiftQuarrinLockedDrag, apart, lockEnds},
        {"beside the held finger", EnterQuarrinLockedDrag, beside, lockEnds},
        {"beside a finger held past the gesture time", DragQuarrinLockPastTheGestureTime, beside, lockEnds},
        {"on a locked scroll's throw, landing together", thrown, Tap({"a", "b"}), throwAndLockEnd},
        {"on a locked scroll's throw, 30 ms apart", thrown, apart, throwAndLockEnd},
        {"beside the finger touched again before the drag began", TouchQuarrinLockAgain, beside,
         {"gestureStart", "gestureEnd"}, true},
    };
    // Smart zoom waits to right-click: with right click off there is
    // nothing to wait for.
    const std::pair<bool, bool> settings[] = {{false, false}, {true, false}, {true, true}};
    for (const Case& c : cases) {
        for (const auto& [rightClick, smartZoom] : settings) {
            SCOPED_TRACE(std::string(c.what) + (rightClick ? ", right click" : "") + (smartZoom ? ", smart zoom" : ""));
            CQuarrinRig rig({"TapToClickEnabled", "DragEnabled", "DragLockEnabled", "GestureScrollEnabled"});
            rig.Set("Tap2ToRightClickEnabled", rightClick);
            rig.Set("GestureSmartZoomEnabled", smartZoom);
            rig.Init();
            c.before(rig);
            if (HasFatalFailure()) {
                return;
            }
            CFrameScript tap = c.tap;
            EXPECT_EQ(rig.Play(tap.Wait(0.3)), AndRightClick(c.expected, c.rightClicks && rightClick));
            EXPECT_EQ(StateAndWhatIsOpen(rig), "idle");
            EXPECT_EQ(rig.Play(Tap({"a", "b"}).Wait(0.3)), AndRightClick({"gestureStart", "gestureEnd"}, rightClick))
                << "the next tap is a tap of its own";
        }
    }
}

TEST(QuarrinBehaviorMachine, AThrowFromALockedDragThatNobodyStopsEndsTheDragAtTheTimeout)
{
    CQuarrinRig rig({"TapToClickEnabled", "DragEnabled", "DragLockEnabled", "GestureScrollEnabled"});
    rig.Init();
    const Events lifted = ThrowQuarrinLockedScroll(rig);
    ASSERT_FALSE(lifted.empty());
    EXPECT_NE(lifted.back(), "L up");
    ASSERT_EQ(rig.State(), "lockthrow");
    EXPECT_EQ(rig.Play(CFrameScript().Wait(10.1)), (Events{"throwStop", "dragEnd", "L up"}));
    EXPECT_EQ(rig.State(), "idle");
    EXPECT_FALSE(rig.machine->HoldsAnyButton());
}

// Three fingers while drag lock holds the button, however they come: the
// lock lets the button go before their gesture starts, and the gesture's
// own drag presses it again; once they lift nothing is held.
TEST(QuarrinBehaviorMachine, ThreeFingersEndALockedDragBeforeTheirGesture)
{
    struct Case {
        const char* what;
        std::function<void(CFrameScript&)> arrive;
    };
    const Case cases[] = {
        {"two more beside the held finger", [](CFrameScript& s) { s.Land("b", 900, 700).Land("c", 1100, 700).Tick(); }},
        {"a third in the locked gesture",
         [](CFrameScript& s) {
             s.Land("b", 900, 700).Tick();
             for (int i = 0; i < 60; ++i) {
                 s.Tick();
             }
             s.Land("c", 1100, 700).Tick();
         }},
        {"three after the finger lifted",
         [](CFrameScript& s) {
             s.Lift("a").Tick().Wait(0.2);
             s.Land("a", 700, 700).Land("b", 900, 700).Land("c", 1100, 700).Tick();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        orveltest::DiagCapture diag;
        CQuarrinRig rig({"TapToClickEnabled", "DragEnabled", "DragLockEnabled", "Gesture3FDragEnabled"});
        rig.Init();
        EnterQuarrinLockedDrag(rig);
        CFrameScript arrive;
        c.arrive(arrive);
        const Events arrived = rig.Play(arrive);
        const Events lockEnds{"dragEnd", "L up", "gestureStart"};
        ASSERT_GE(arrived.size(), lockEnds.size());
        EXPECT_EQ(Events(arrived.end() - 3, arrived.end()), lockEnds);
        EXPECT_EQ(rig.State(), "gest");
        EXPECT_FALSE(rig.machine->HoldsAnyButton());

        CFrameScript drag;
        MoveAll(drag, {"a", "b", "c"}, 1.0, 0.0, 20);
        const Events dragged = rig.Play(drag);
        EXPECT_NE(std::find(dragged.begin(), dragged.end(), "L down"), dragged.end()) << "the gesture's own drag";
        CFrameScript lift;
        LiftAll(lift, {"a", "b", "c"}).Tick().Wait(10.1);
        rig.Play(lift);
        EXPECT_EQ(rig.State(), "idle");
        EXPECT_FALSE(rig.machine->HoldsAnyButton());
        EXPECT_FALSE(diag.HasAssertion("\"Too many times through the machine\""));
    }
}

namespace {

// A frame as a damaged stream can make it: `down` fingers on the sensor,
// `up` lifting, and the events given.
TouchData ButtonFrame(uint32_t down_I, uint32_t up_I)
{
    TouchData frame;
    for (uint32_t i = 0; i < up_I + down_I; ++i) {
        Finger finger;
        finger.SetID(i + 1);
        finger.SetState(i < up_I ? eUp : eDown);
        finger.SetPosition(static_cast<int>(500 + 100 * i), 500);
        frame.addFinger(finger);
    }
    return frame;
}

} // namespace

// Frames a sensor can send that took the machine round its passes until
// their limit: a second finger after a gesture ended, while the hand that
// ended it is still on or as the first finger lifts. Each settles at once.
TEST(QuarrinBehaviorMachine, ASecondFingerAfterAGestureEndedStartsNoGestureItWouldEndAgain)
{
    struct Case {
        const char* what;
        uint32_t down;
        uint32_t up;
        bool fellOff;
    };
    const Case cases[] = {
        {"six fingers on, one of them second", 6, 0, false},
        {"the first finger lifts as a second lands, one fell off", 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        orveltest::DiagCapture diag;
        CQuarrinRig rig({"GestureScrollEnabled"});
        rig.Init();
        CFrameScript two;
        two.Land("a", 500, 500).Land("b", 700, 500).Tick();
        rig.Play(two);
        ASSERT_EQ(rig.State(), "gest");
        TouchData frame = ButtonFrame(c.down, c.up);
        frame.addEvent<TouchEvents::down>(TouchEvents::FingerIdxMask(0b10));
        if (c.up != 0) {
            frame.addEvent<TouchEvents::up>(TouchEvents::FingerIdxMask(0b01));
        }
        if (c.fellOff) {
            frame.addEvent<TouchEvents::fingerFellOff>(1u);
        }
        rig.machine->ProcessData(frame);
        EXPECT_EQ(rig.State(), "gestend");
        EXPECT_FALSE(rig.machine->TooManyRuns());
        EXPECT_EQ(frame.eventCount(TouchEvents::gestureEnd), 1u);
        EXPECT_EQ(frame.eventCount(TouchEvents::gestureStart), 0u);
        EXPECT_FALSE(diag.HasAssertion("\"Too many times through the machine\""));
    }
}

// Two fingers that land and lift in one report once a locked drag's finger
// lifted, as a damaged stream can send them: no gesture begins that the
// same pass would end, and the machine settles at once, the lock held.
TEST(QuarrinBehaviorMachine, TwoLandingAndLiftingInOneReportBesideALiftedLockSettle)
{
    orveltest::DiagCapture diag;
    CQuarrinRig rig({"TapToClickEnabled", "DragEnabled", "DragLockEnabled"});
    rig.Init();
    LiftQuarrinLockedDrag(rig);
    TouchData frame = ButtonFrame(0, 2);
    frame.addEvent<TouchEvents::down>(TouchEvents::FingerIdxMask(0b11));
    frame.addEvent<TouchEvents::up>(TouchEvents::FingerIdxMask(0b11));
    rig.machine->ProcessData(frame);
    EXPECT_EQ(rig.State(), "lockup");
    EXPECT_FALSE(rig.machine->TooManyRuns());
    EXPECT_EQ(frame.eventCount(TouchEvents::gestureStart), 0u);
    EXPECT_TRUE(rig.machine->Holds(TouchEvents::eMouseButtonLeft));
    EXPECT_FALSE(diag.HasAssertion("\"Too many times through the machine\""));
}

// A device reuses its frame report after report, and an event may come
// back where the last frame's was: the tap a lock used up is its frame's
// alone, and a two-finger tap in the next report right-clicks.
TEST(QuarrinBehaviorMachine, ATapUsedUpByTheLockIsItsFramesAlone)
{
    CQuarrinRig rig({"TapToClickEnabled", "DragEnabled", "DragLockEnabled", "Tap2ToRightClickEnabled"});
    rig.Init();
    EnterQuarrinLockedDrag(rig);
    const auto outputs = [](const TouchData& frame) {
        Events out;
        for (auto event : frame.allEvents()) {
            if (IsOutput(event->first)) {
                out.push_back(DescribeOutput(*event));
            }
        }
        return out;
    };
    TouchData frame = ButtonFrame(1, 0);
    frame.addEvent<TouchEvents::tap>(2u);
    const TouchData::EventEntry* usedUp = &*frame.firstEvent();
    rig.machine->ProcessData(frame);
    EXPECT_EQ(outputs(frame), (Events{"dragEnd", "L up"}));
    ASSERT_EQ(rig.State(), "idle");
    // The lifts, then the tap, which takes the entry the used-up tap had:
    // the frame's entries are handed out again last given back first.
    frame.clear();
    frame.addEvent<TouchEvents::up>(TouchEvents::FingerIdxMask(0b10));
    frame.addEvent<TouchEvents::up>(TouchEvents::FingerIdxMask(0b01));
    frame.addEvent<TouchEvents::tap>(2u);
    ASSERT_EQ(&*std::prev(frame.eventsEnd()), usedUp) << "entries handed out in another order: put the tap "
                                                         "where the used-up one was";
    rig.machine->ProcessData(frame);
    EXPECT_EQ(outputs(frame), (Events{"R down", "R up"}));
}

// A hand laid down in one report starts a gesture and ends it in the same
// frame: both go out, the start first, and nothing is asserted.
TEST(QuarrinBehaviorMachine, AGestureMayStartAndEndInOneFrame)
{
    orveltest::DiagCapture diag;
    CQuarrinRig rig({"GestureScrollEnabled"});
    rig.Init();
    TouchData frame = ButtonFrame(6, 0);
    frame.addEvent<TouchEvents::down>(TouchEvents::FingerIdxMask(0b111111));
    rig.machine->ProcessData(frame);
    EXPECT_EQ(rig.State(), "gestend");
    std::vector<int> gesture;
    for (const TouchData::EventPos& pos : frame.allEvents()) {
        if (pos->first == TouchEvents::gestureStart || pos->first == TouchEvents::gestureEnd) {
            gesture.push_back(pos->first);
        }
    }
    EXPECT_EQ(gesture, (std::vector<int>{TouchEvents::gestureStart, TouchEvents::gestureEnd}));
    EXPECT_FALSE(diag.HasAssertion("!data_IO.hasEvent(TouchEvents::gestureStart)"));
}

// A tap timer that rides in on a frame in which a tap already decided the
// wait (the timer went off too late to cancel) finds nothing armed: it is
// let go, and says nothing.
TEST(QuarrinBehaviorMachine, ATapTimerAfterItsTapWasDecidedIsLetGo)
{
    orveltest::DiagCapture diag;
    CQuarrinRig rig({"Tap2ToRightClickEnabled", "GestureSmartZoomEnabled"});
    rig.Init();
    ASSERT_EQ(rig.State(), "idle");
    ASSERT_EQ(rig.machine->TapGestureArmed(), 0u);
    TouchData frame = ButtonFrame(0, 0);
    frame.addEvent<TouchEvents::timer>(TouchEvents::TimerData(rig.machine, CQuarrinBehaviorMachine::kTapTimer));
    rig.machine->ProcessData(frame);
    EXPECT_EQ(rig.State(), "idle");
    EXPECT_EQ(frame.eventCount(TouchEvents::tap_publish), 0u);
    EXPECT_FALSE(diag.HasAssertion("mTapGestureArmed != 0"));
}

TEST(QuarrinBehaviorMachine, ATapTimerMissedOutsideIdleDisarmsTheDoubleTap)
{
    CQuarrinRig rig({"Tap2ToRightClickEnabled", "GestureSmartZoomEnabled"});
    rig.Init();
    rig.Play(Tap({"a", "b"}));
    EXPECT_EQ(rig.machine->TapGestureArmed(), 2u);
    // A finger rests while the tap timer runs out: track, not idle.
    CFrameScript rest = Hold({"a"}, 30);
    LiftAll(rest, {"a"}).Tick().Wait(1.0);
    rig.Play(rest);
    EXPECT_EQ(rig.machine->TapGestureArmed(), 0u);
    EXPECT_EQ(rig.Play(Tap({"a", "b"}).Wait(0.3)), (Events{"gestureStart", "gestureEnd", "R down", "R up"}));
}

TEST(QuarrinBehaviorMachine, PenArbitrationReleasesHeldButtonsAndGoesIdle)
{
    {
        SCOPED_TRACE("mid-drag");
        CQuarrinRig rig({"TapToClickEnabled", "DragEnabled", "DragLockEnabled"});
        rig.Init();
        EnterQuarrinLockedDrag(rig);
        TouchData frame;
        frame.addEvent<TouchEvents::arbitrationStarted>();
        rig.machine->ProcessData(frame);
        ASSERT_EQ(frame.eventCount(), 2u);
        EXPECT_EQ(DescribeOutput(*std::next(frame.firstEvent())), "L up");
        EXPECT_EQ(rig.State(), "idle");
        EXPECT_FALSE(rig.machine->HoldsAnyButton());
    }
    {
        SCOPED_TRACE("three-finger drag, gest arms the swap");
        CQuarrinRig rig({"Gesture3FDragEnabled"});
        rig.Init();
        CFrameScript s;
        LandAll(s, {"a", "b", "c"}).Tick();
        MoveAll(s, {"a", "b", "c"}, 1.0, 0.0, 30);
        rig.Play(s);
        ASSERT_TRUE(rig.machine->ThreeFingerDrag());
        ASSERT_TRUE(rig.machine->ArmFingerIDSwap());
        TouchData frame;
        frame.addEvent<TouchEvents::arbitrationStarted>();
        rig.machine->ProcessData(frame);
        ASSERT_EQ(frame.eventCount(), 2u);
        EXPECT_EQ(DescribeOutput(*std::next(frame.firstEvent())), "L up") << "and no dragEnd";
        EXPECT_FALSE(rig.machine->ThreeFingerDrag());
        EXPECT_FALSE(rig.machine->ArmFingerIDSwap());
        EXPECT_EQ(rig.State(), "idle");
    }
}

TEST(QuarrinBehaviorMachine, GestureOutputsTakeThePenStateFromPenDownUntilTheGestureEnds)
{
    CQuarrinRig rig({"GestureScrollEnabled"});
    rig.Init();
    const auto fromDown = [&rig] {
        return PeekValue<bool>(rig.Rig().Device()->FindChildX("SetRejectionStateFromDown")).value_or(false);
    };
    CFrameScript scroll;
    LandAll(scroll, {"a", "b"}).Tick();
    MoveAll(scroll, {"a", "b"}, 0.0, 0.5, 12);
    rig.Play(scroll);
    EXPECT_TRUE(fromDown());
    CFrameScript lift;
    rig.Play(LiftAll(lift, {"a", "b"}).Tick());
    EXPECT_FALSE(fromDown());
}

TEST(QuarrinBehaviorMachine, LettingGoEndsALockedDragAtOnce)
{
    CQuarrinRig rig({"TapToClickEnabled", "DragEnabled", "DragLockEnabled"});
    rig.Init();
    LiftQuarrinLockedDrag(rig);
    EXPECT_EQ(rig.LetGo(), (Events{"dragEnd", "L up"}));
    EXPECT_EQ(rig.State(), "idle");
    EXPECT_EQ(rig.Play(CFrameScript().Wait(11.0)), Events{});
}

// Whatever state a stream leaves the machine in, a button held with no
// finger left arms the dead-man timer, and its firing lets go.
TEST(QuarrinBehaviorMachine, AButtonHeldWithNoFingerLeftIsReleasedByTheDeadManTimer)
{
    CQuarrinRig rig({"TapToClickEnabled", "DragEnabled"});
    rig.Init();
    rig.Play(TapAndDrag(5));
    ASSERT_EQ(rig.State(), "drag2");
    // A frame that counts no finger and lifts none, as a damaged stream can
    // give: no row of drag2 takes it, and the drag stays.
    TouchData empty;
    empty.setTimestamp(rig.Rig().Now());
    rig.machine->ProcessData(empty);
    ASSERT_EQ(rig.State(), "drag2");
    ASSERT_TRUE(rig.machine->HoldsAnyButton());
    TouchData fired;
    fired.setTimestamp(rig.Rig().Now() + 10.0);
    fired.addEvent<TouchEvents::timer>(TouchEvents::TimerData(rig.machine, CBehaviorMachineImpl::kDeadManTimer));
    rig.machine->ProcessData(fired);
    Events out;
    for (auto event : fired.allEvents()) {
        if (IsOutput(event->first)) {
            out.push_back(DescribeOutput(*event));
        }
    }
    EXPECT_EQ(out, (Events{"dragEnd", "L up"}));
    EXPECT_EQ(rig.State(), "idle");
    EXPECT_FALSE(rig.machine->HoldsAnyButton());
}

TEST(QuarrinBehaviorMachine, TraceOfATapAndDragReadsBackLineByLine)
{
    CQuarrinRig rig({"TapToClickEnabled", "DragEnabled"});
    rig.Init();
    rig.machine->SetTraceState(true);
    orveltest::DiagCapture capture;
    CFrameScript s = TapAndDrag(2);
    rig.Play(LiftAll(s, {"a"}).Tick());
    EXPECT_EQ(capture.SyslogMessages(), (Events{
                                             "QuarrinBehaviorMachine: idle --down--> track",
                                             "QuarrinBehaviorMachine: track --tap(1)--> tap",
                                             "QuarrinBehaviorMachine: tap --down--> drag1",
                                             "QuarrinBehaviorMachine: drag1 --track--> drag2",
                                             "QuarrinBehaviorMachine: drag2 --track--> drag2",
                                             "QuarrinBehaviorMachine: drag2 --track--> drag2",
                                             "QuarrinBehaviorMachine: drag2 --up--> idle",
                                         }));
}
