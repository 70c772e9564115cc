// Tap recognisers as scripts on the default settings: taps of N fingers in
// their time windows, movement that fails them, the ordered two-finger tap.

#include "tests/Common/Gestures/FrameScript.h"

#include "Common/Gestures/TapRecognizers.h"

#include <gtest/gtest.h>

using namespace gesturetest;

namespace {

using Events = std::vector<std::string>;

struct TapCase {
    const char* what;
    unsigned fingers; // 0: the ordered two-finger tap
    CFrameScript script;
    Events expected;
    // Idle unless a case ends with a finger still down.
    std::string stateAfter = "idle";
};

// `n` fingers land together, stay `held` seconds and lift together.
CFrameScript TouchOf(int n, double held)
{
    CFrameScript s;
    for (int i = 0; i < n; ++i) {
        // Fingers land 150 counts apart along one row.
        s.Land("f" + std::to_string(i), 300 + 150 * i, 600);
    }
    s.Frame().Wait(held);
    for (int i = 0; i < n; ++i) {
        s.Lift("f" + std::to_string(i));
    }
    // The trailing half second lets pending timers fire before the state is checked.
    return s.Frame().Wait(0.5);
}

void RunCase(const TapCase& c, double minTapLength = 0.0)
{
    CGestureRig rig;
    CStateMachineImpl* machine = nullptr;
    if (c.fingers == 0) {
        // A finger count of 0 selects the ordered two-finger tap.
        machine = rig.Add<Tap2RecognizerSM>();
    } else {
        machine = rig.Add<TapRecognizerSM>(c.fingers);
    }
    rig.Init();
    // MinTapLength is set after Init, at 0 unless a caller passes a length.
    rig.SetManagerValue("MinTapLength", minTapLength);
    EXPECT_EQ(CGestureRig::Events(rig.Run(c.script)), c.expected) << c.what;
    EXPECT_STREQ(machine->StateName(machine->CurrentState()), c.stateAfter.c_str()) << c.what;
}

} // namespace

TEST(TapRecognizerTest, NamesCarryTheFingerCountAndWindowsGrowWithIt)
{
    CGestureRig rig;
    auto* one = rig.Add<TapRecognizerSM>(1u);
    auto* five = rig.Add<TapRecognizerSM>(5u);
    rig.Init();
    EXPECT_EQ(one->Name(), "TapRecognizerSMf1");
    EXPECT_EQ(five->Name(), "TapRecognizerSMf5");
    EXPECT_DOUBLE_EQ(one->MaxTapLength(), 0.25);
    // The window grows with the finger count, from 0.25 s for one finger to 0.65 s for five.
    EXPECT_DOUBLE_EQ(five->MaxTapLength(), 0.65);
}

TEST(TapRecognizerTest, TapsOfNFingers)
{
    // Most cases sit just inside or just outside the window for their finger count.
    const TapCase cases[] = {
        {"one finger, quick", 1, TouchOf(1, 0.1), {"tap(1)"}},
        {"one finger, just inside 0.25 s", 1, TouchOf(1, 0.245), {"tap(1)"}},
        {"one finger, past 0.25 s", 1, TouchOf(1, 0.26), {}},
        {"held 0.3 s: the timer fails it", 1,
         CFrameScript().Land("a", 500, 500).Frame().Wait(0.3).Frame(), {}, "failed"},
        {"two fingers on a one-finger tap", 1, TouchOf(2, 0.05), {}},
        {"five fingers inside 0.65 s", 5, TouchOf(5, 0.6), {"tap(5)"}},
        {"five fingers past 0.65 s", 5, TouchOf(5, 0.7), {}},
        {"two fingers one after the other, lifted one by one", 2,
         CFrameScript().Land("a", 500, 500).Tick().Land("b", 700, 500).Tick(0.1).Lift("a").Tick()
             .Lift("b").Frame(),
         {"tap(2)"}},
        {"3 mm in one frame counts once per event handled: fails", 1,
         CFrameScript().Land("a", 500, 500).Tick().Tick().MoveBy("a", 3.0, 0).Tick().Lift("a").Frame(), {}},
        {"1 mm in one frame is still a tap", 1,
         CFrameScript().Land("a", 500, 500).Tick().Tick().MoveBy("a", 1.0, 0).Tick().Lift("a").Frame(),
         {"tap(1)"}},
    };
    for (const TapCase& c : cases) {
        RunCase(c);
    }
}

TEST(TapRecognizerTest, NoiseNeverFailsATapButTooShortATouchIsNone)
{
    CGestureRig rig;
    rig.Add<TapRecognizerSM>(1u);
    rig.Init();
    // MaxTapDistance is lowered to 0.5 mm.
    rig.SetManagerValue("MaxTapDistance", 0.5);
    CFrameScript jitter;
    jitter.Land("a", 500, 500).Tick();
    for (int i = 0; i < 15; ++i) {
        jitter.MoveBy("a", 0.1, 0).Tick(); // 0.01 mm² per record: noise
    }
    // Fifteen 0.1 mm steps add up to 1.5 mm, three times MaxTapDistance, yet a tap is still
    // posted.
    jitter.Lift("a").Frame();
    EXPECT_EQ(CGestureRig::Events(rig.Run(jitter)), Events{"tap(1)"});

    // A 0.03 s touch is shorter than the 0.05 s minimum.
    RunCase({"shorter than MinTapLength", 1, TouchOf(1, 0.03), {}}, 0.05);
    RunCase({"longer than MinTapLength", 1, TouchOf(1, 0.06), {"tap(1)"}}, 0.05);
}

TEST(Tap2RecognizerTest, OrdersOfTwoFingers)
{
    // Every case runs on the ordered two-finger recogniser.
    const TapCase cases[] = {
        {"second lifts first", 0,
         CFrameScript().Land("a", 500, 500).Tick().Land("b", 700, 500).Tick().Lift("b").Tick().Lift("a").Frame(),
         {"tap(2)"}},
        {"both together", 0, TouchOf(2, 0.1), {"tap(2)"}},
        {"one finger alone", 0, TouchOf(1, 0.05), {}},
        {"held past 0.25 s: the timer resets it", 0, TouchOf(2, 0.3), {}},
        {"finger 0 moves 6 mm", 0,
         CFrameScript().Land("a", 500, 500).Land("b", 700, 500).Tick().MoveBy("a", 6.0, 0).Tick()
             .Lift("a").Lift("b").Frame(),
         {}},
    };
    for (const TapCase& c : cases) {
        RunCase(c);
    }
}

// Any machine's timer ends a two-finger attempt.
TEST(Tap2RecognizerTest, AnyTimerResetsIt)
{
    CGestureRig rig;
    auto* tap2 = rig.Add<Tap2RecognizerSM>();
    auto* one = rig.Add<TapRecognizerSM>(1u);
    rig.Init();
    rig.SetManagerValue("MaxTapLength", 0.5); // Tap2 window 0.6 s, the other 0.6 s too
    rig.Run(CFrameScript().Land("a", 500, 500).Tick());
    // The timer is armed on the device for the one-finger machine, not for Tap2.
    rig.Device()->SetTDTimer(0.05, TouchEvents::TimerData(one, 77));
    // The 0.06 s wait lets that 0.05 s timer fire before the second finger lands.
    auto frames = rig.Run(CFrameScript().Wait(0.06).Land("b", 700, 500).Tick().Lift("a").Lift("b").Frame());
    EXPECT_TRUE(CGestureRig::Events(frames).empty());
    // The other machine's timer returned Tap2 to idle, so no tap follows.
    EXPECT_STREQ(tap2->StateName(tap2->CurrentState()), "idle");
}
