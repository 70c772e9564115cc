// The add-a-finger click as scripts: which side the added finger lands on,
// when it does not count, and that every press gets its release.

#include "tests/Common/Gestures/FrameScript.h"

#include "Common/Gestures/AddRecognizerSM.h"

#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gesturetest;

namespace {

using Events = std::vector<std::string>;

class AddRecognizerTest : public ::testing::Test {
protected:
    AddRecognizerTest()
    {
        mAdd = mRig.Add<AddRecognizerSM>();
        mRig.Init();
    }

    void RightClickSideTest(bool on) { mRig.SetDeviceValue<bool>("AddAFingerToRightClickEnabled", on); }

    // A finger rests at (1000, 1000) past the gesture time.
    Events Rest() { return CGestureRig::Events(mRig.Run(CFrameScript().Land("rest", 1000, 1000).Frame().Wait(0.35).Tick())); }
    Events AddAt(int x, int y) { return CGestureRig::Events(mRig.Run(CFrameScript().Land("add", x, y).Tick())); }
    Events LiftAdded() { return CGestureRig::Events(mRig.Run(CFrameScript().Lift("add").Tick())); }
    Events LiftAll()
    {
        return CGestureRig::Events(mRig.Run(CFrameScript().Lift("rest").Tick().Wait(0.5)));
    }
    std::string State() const { return mAdd->StateName(mAdd->CurrentState()); }

    CGestureRig mRig;
    AddRecognizerSM* mAdd = nullptr;
};

} // namespace

TEST_F(AddRecognizerTest, TheSideDecidesTheClick)
{
    struct Case {
        const char* what;
        SPoint added;
        uint8_t handedness;
        bool sideTest;
        const char* press;
    };
    const Case cases[] = {
        {"right of it, flat", {1400, 1100}, 0, true, "addFinger(1)"},
        {"right of it, steep (400 >= 322.4)", {1400, 1400}, 0, true, "addFinger(0)"},
        {"just under the 0.806 line (322 < 322.4)", {1400, 1322}, 0, true, "addFinger(1)"},
        {"just over the 0.806 line", {1400, 1323}, 0, true, "addFinger(0)"},
        {"left of it", {600, 1000}, 0, true, "addFinger(0)"},
        {"left of it, left-handed", {600, 1000}, 1, true, "addFinger(1)"},
        {"right of it, left-handed", {1400, 1000}, 1, true, "addFinger(0)"},
        {"straight below: equal x is the left click", {1000, 1200}, 0, true, "addFinger(0)"},
        {"side test off", {1400, 1100}, 0, false, "addFinger(0)"},
    };
    for (const Case& c : cases) {
        mRig.SetDeviceValue<uint8_t>("LeftHandedMode", c.handedness);
        RightClickSideTest(c.sideTest);
        EXPECT_TRUE(Rest().empty()) << c.what;
        EXPECT_EQ(AddAt(c.added.x, c.added.y), Events{c.press}) << c.what;
        EXPECT_EQ(LiftAdded(), Events{"addFingerGone"}) << c.what;
        // Again with the same finger resting: the click repeats.
        EXPECT_EQ(AddAt(c.added.x, c.added.y), Events{c.press}) << c.what;
        EXPECT_EQ(LiftAdded(), Events{"addFingerGone"}) << c.what;
        EXPECT_TRUE(LiftAll().empty()) << c.what;
        EXPECT_EQ(State(), "idle") << c.what;
    }
}

TEST_F(AddRecognizerTest, TouchesThatAreNoAdd)
{
    // The second finger within the gesture time: a two-finger touch.
    auto early = mRig.Run(CFrameScript().Land("rest", 1000, 1000).Tick().Land("add", 1400, 1100).Tick());
    EXPECT_TRUE(CGestureRig::Events(early).empty());
    EXPECT_EQ(State(), "not an add");
    // It shrinks to one finger: that one rests at once and the next one counts.
    EXPECT_TRUE(LiftAdded().empty());
    EXPECT_EQ(State(), "rested");
    EXPECT_EQ(AddAt(1400, 1100), Events{"addFinger(0)"});
    LiftAdded();
    LiftAll();

    auto three = mRig.Run(CFrameScript().Land("a", 500, 500).Land("b", 700, 500).Land("c", 900, 500).Tick()
                              .Lift("a").Lift("b").Lift("c").Tick());
    EXPECT_TRUE(CGestureRig::Events(three).empty());
    EXPECT_EQ(State(), "idle");

    // The resting finger lifts as another lands, in one report: the new one
    // takes its place and rests, no press; a finger added beside it counts.
    orveltest::DiagCapture diag;
    Rest();
    auto swapped = mRig.Run(CFrameScript().Lift("rest").Land("add", 1400, 1100).Tick());
    EXPECT_TRUE(CGestureRig::Events(swapped).empty());
    EXPECT_EQ(State(), "rested");
    EXPECT_EQ(CGestureRig::Events(mRig.Run(CFrameScript().Land("third", 1800, 1100).Tick())), Events{"addFinger(0)"});
    EXPECT_EQ(diag.Assertions(), std::vector<std::string>{});
}

// A press is always released, whatever the switches did meanwhile.
TEST_F(AddRecognizerTest, EveryPressGetsItsRelease)
{
    RightClickSideTest(true);
    Rest();
    EXPECT_EQ(AddAt(1400, 1100), Events{"addFinger(1)"});
    EXPECT_EQ(LiftAdded(), Events{"addFingerGone"});
    // Right click switched off, the right click feature off as well: the
    // left press must still be released.
    RightClickSideTest(false);
    mAdd->EnableFeature(AddRecognizerSM::eRightClick, false);
    EXPECT_EQ(AddAt(1400, 1100), Events{"addFinger(0)"});
    EXPECT_EQ(mAdd->AddedSide(), TouchEvents::eAddedFingerLeftClick);
    EXPECT_EQ(LiftAdded(), Events{"addFingerGone"});

    // Both features off while the added finger is down: released in the
    // first frame sat out, and not again when it lifts.
    EXPECT_EQ(AddAt(1400, 1100), Events{"addFinger(0)"});
    mAdd->EnableFeature(AddRecognizerSM::eLeftClick, false);
    EXPECT_EQ(CGestureRig::Events(mRig.Run(CFrameScript().Tick())), Events{"addFingerGone"});
    EXPECT_EQ(State(), "added") << "frames sat out keep the state";
    EXPECT_TRUE(LiftAdded().empty());
    mAdd->EnableFeature(AddRecognizerSM::eLeftClick, true);
    LiftAll();

    // Stood down by its pipeline while pressed: released in the next frame.
    Rest();
    EXPECT_EQ(AddAt(1400, 1100), Events{"addFinger(0)"});
    mAdd->StandDown();
    EXPECT_EQ(CGestureRig::Events(mRig.Run(CFrameScript().Tick())), Events{"addFingerGone"});
    EXPECT_TRUE(LiftAdded().empty());
    LiftAll();
}

TEST_F(AddRecognizerTest, OnlyTheRightClickEnabled)
{
    RightClickSideTest(true);
    mAdd->EnableFeature(AddRecognizerSM::eLeftClick, false);
    Rest();
    EXPECT_TRUE(AddAt(600, 1000).empty()) << "the left side reports nothing";
    EXPECT_TRUE(LiftAdded().empty()) << "and owes no release";
    EXPECT_EQ(AddAt(1400, 1100), Events{"addFinger(1)"});
    EXPECT_EQ(LiftAdded(), Events{"addFingerGone"});
    LiftAll();
}
