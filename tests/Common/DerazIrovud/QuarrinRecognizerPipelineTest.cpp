// The pipeline's switches: preferences against the sensor's support, the
// taps that always run, the three-finger pan retuned by the three-finger
// swipe, and a stage switched off while it owns the gesture.

#include "tests/Common/DerazIrovud/QuarrinRig.h"

#include "Common/Gestures/GestureCoordinator.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quarrintest;
using F = CQuarrinRecognizerPipeline;

namespace {

// Builds a three-finger script: all three land in one frame, move together straight along y by
// dyMM per frame for `frames` frames, then lift together in one closing frame.
CFrameScript Drag3(double dyMM, int frames)
{
    CFrameScript s;
    LandAll(s, {"a", "b", "c"}).Tick();
    MoveAll(s, {"a", "b", "c"}, 0.0, dyMM, frames);
    return LiftAll(s, {"a", "b", "c"}).Tick();
}

} // namespace

TEST(QuarrinRecognizerPipeline, AFeatureTheSensorLacksStaysOff)
{
    // Only Zoom is marked supported by hand before Init, so the tap preference is switched on but
    // has no support behind it, and Tap1f stays off.
    CQuarrinRig rig({"TapToClickEnabled", "GestureZoomEnabled"}, false);
    rig.pipeline->SetFeatureSupported(F::Zoom, true);
    rig.Init();
    EXPECT_FALSE(rig.pipeline->Entry(F::Tap1f)->Enabled());
    EXPECT_TRUE(rig.pipeline->Entry(F::Zoom)->Enabled());
    EXPECT_FALSE(Has(Recognized(rig, Tap({"a"})), "tap(1)"));
    // Rotate was never marked by this test, so it reads as unsupported.
    EXPECT_FALSE(rig.pipeline->IsFeatureSupported(F::Rotate)) << "never marked";
}

TEST(QuarrinRecognizerPipeline, TapToClickOffKeepsTheTwoAndThreeFingerTaps)
{
    // The default rig passes no switches, so tap-to-click is off; only the one-finger tap is lost,
    // and the two- and three-finger taps are still recognized.
    CQuarrinRig rig;
    rig.Init();
    EXPECT_FALSE(rig.pipeline->Entry(F::Tap1f)->Enabled());
    EXPECT_FALSE(Has(Recognized(rig, Tap({"a"})), "tap(1)"));
    EXPECT_TRUE(Has(Recognized(rig, Tap({"a", "b"})), "tap(2)"));
    EXPECT_TRUE(Has(Recognized(rig, Tap({"a", "b", "c"})), "tap(3)"));
}

TEST(QuarrinRecognizerPipeline, PreferencesFollowedAfterInit)
{
    CQuarrinRig rig({"GestureZoomEnabled", "Gesture5FTapHoldEnabled"});
    rig.Init();
    EXPECT_TRUE(rig.pipeline->Entry(F::Zoom)->Enabled());
    // A preference changed after Init takes effect at once, with no second Init.
    rig.Set("GestureZoomEnabled", false);
    EXPECT_FALSE(rig.pipeline->Entry(F::Zoom)->Enabled());
    // gestureStart and gestureEnd come with the five-finger tap whether or not its switch is on;
    // only tap(5) follows Gesture5FTapHoldEnabled.
    EXPECT_EQ(rig.Play(Tap({"a", "b", "c", "d", "e"})), (Events{"gestureStart", "gestureEnd", "tap(5)"}));
    rig.Set("Gesture5FTapHoldEnabled", false);
    EXPECT_EQ(rig.Play(Tap({"a", "b", "c", "d", "e"})), (Events{"gestureStart", "gestureEnd"}));
}

TEST(QuarrinRecognizerPipeline, ThreeFingerSwipeMakesTheThreeFingerDragWaitLonger)
{
    // 1 mm in 0.05 s: enough for the drag alone, too little beside a swipe.
    for (bool swipe : {true, false}) {
        SCOPED_TRACE(swipe ? "swipe on" : "swipe off");
        CQuarrinRig rig({"Gesture3FDragEnabled"});
        rig.Set("Gesture3FSwipeEnabled", swipe);
        rig.Init();
        // Five frames of 0.2 mm make the 1 mm. "pan(3" is a prefix, so any three-finger pan event
        // counts, whatever its arguments.
        EXPECT_EQ(Has(Recognized(rig, Drag3(0.2, 5)), "pan(3"), !swipe);
    }
}

TEST(QuarrinRecognizerPipeline, AStageSwitchedOffLetsGoOfTheGesture)
{
    CQuarrinRig rig({"Gesture3FDragEnabled"});
    rig.Init();
    CFrameScript s;
    LandAll(s, {"a", "b", "c"}).Tick();
    MoveAll(s, {"a", "b", "c"}, 1.0, 0.0, 30);
    rig.Play(s);
    // The fingers are still down after this play, so the three-finger drag still owns the
    // coordinator.
    ASSERT_FALSE(rig.pipeline->Coordinator()->IsOwnedBy(nullptr));
    rig.Set("Gesture3FDragEnabled", false);
    EXPECT_TRUE(rig.pipeline->Coordinator()->IsOwnedBy(nullptr));
    CFrameScript lift;
    // Switching the stage off released ownership at once, yet the lift still closes what it began:
    // gesture, drag and the held left button.
    EXPECT_EQ(rig.Play(LiftAll(lift, {"a", "b", "c"}).Tick()), (Events{"gestureEnd", "dragEnd", "L up"}));
}

TEST(QuarrinRecognizerPipeline, ThreeFingerSwipeLeftGoesBack)
{
    CQuarrinRig rig({"Gesture3FSwipeEnabled"});
    rig.Init();
    CFrameScript s;
    LandAll(s, {"a", "b", "c"}).Tick();
    // -2 mm per frame over 10 frames moves each finger 20 mm to the left.
    MoveAll(s, {"a", "b", "c"}, -2.0, 0.0, 10);
    LiftAll(s, {"a", "b", "c"}).Tick();
    EXPECT_EQ(rig.Play(s), (Events{"gestureStart", "back", "gestureEnd"}));
}

TEST(QuarrinRecognizerPipeline, AnEdgeSwipeIsPublishedWhileTracking)
{
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "edge swipe on" : "edge swipe off");
        CQuarrinRig rig;
        rig.Set("GestureEdgeSwipeEnabled", on);
        rig.Init();
        CFrameScript s;
        s.Land("a", 100, 750).Tick().MoveBy("a", 5, 0).Tick().Lift("a").Tick();
        const Events events = rig.Play(s);
        // Exactly one edgeSwipe is expected with the switch on and none with it off.
        EXPECT_EQ(std::count(events.begin(), events.end(), "edgeSwipe"), on ? 1 : 0);
    }
}
