// The Tessel pipeline's stages and switches: every feature supported until
// the model says otherwise, the stages that always run, the two-finger pan
// and the four-finger swipe-pan switched by part, and the three
// coordinators.

#include "tests/Common/DerazIrovud/TesselRig.h"

#include "Common/Filters/FingerIDSwappingFilter.h"
#include "Common/Gestures/GestureCoordinator.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tesseltest;
using TF = CTesselRecognizerPipeline;

namespace {

// Looks up the pipeline entry for a feature and casts its recognizer to CStateMachineImpl; the
// cast gives null for any other recognizer type, and callers below dereference the result straight
// away.
CStateMachineImpl* Stage(CTesselRig& rig, TF::Feature feature)
{
    return dynamic_cast<CStateMachineImpl*>(rig.pipeline->Entry(feature)->Recognizer());
}

// n fingers side by side, moved together by (dx, dy) mm a frame, lifted.
CFrameScript Stroke(const std::vector<std::string>& names, double dx, double dy, int frames)
{
    // Landing gets its own tick before any movement, and the lift gets its own tick after it. For
    // example, Stroke({"a", "b"}, 0.5, 0.0, 6) moves both fingers 3 mm to the right in total
    // before lifting.
    CFrameScript s;
    LandAll(s, names).Tick();
    MoveAll(s, names, dx, dy, frames);
    return LiftAll(s, names).Tick();
}

} // namespace

TEST(TesselRecognizerPipeline, DefaultsOnAModelThatChangesNoFlag)
{
    CTesselRig rig({"GestureZoomEnabled", "Gesture3FSwipeEnabled"}, false);
    rig.Init();
    EXPECT_EQ(rig.pipeline->GetName(), "TesselRecognizerPipeline");
    // The loop walks every enumerator from Tap1f through Swipe4fDown by integer, so it relies on
    // that range of the Feature enum being contiguous.
    for (int f = TF::Tap1f; f <= TF::Swipe4fDown; ++f) {
        EXPECT_TRUE(rig.pipeline->IsFeatureSupported(static_cast<TF::Feature>(f))) << f;
    }
    struct Expect {
        TF::Feature feature;
        bool enabled;
    };
    // Only Rotate and Swipe4fLeftRight are expected off with this switch list. Stages whose switch
    // was never passed, such as Tap1f, Pan2f and Swipe4fUp, are still expected enabled.
    const Expect expected[] = {
        {TF::Tap1f, true},   {TF::Tap2f, true},    {TF::Add, true},      {TF::Track, true},
        {TF::Zoom, true},    {TF::Rotate, false},  {TF::Pan2f, true},    {TF::Swipe2f, true},
        {TF::Swipe3f, true}, {TF::Swipe4fLeftRight, false}, {TF::Swipe4fUp, true}, {TF::Swipe4fDown, true},
    };
    for (const Expect& e : expected) {
        EXPECT_EQ(rig.pipeline->Entry(e.feature)->Enabled(), e.enabled) << e.feature;
    }
    // The swap stage first, the behaviour machine last.
    EXPECT_EQ(rig.pipeline->GetChildX(0), rig.pipeline->SwappingFilter());
    EXPECT_EQ(rig.pipeline->GetChildX(static_cast<unsigned>(rig.pipeline->GetChildCount() - 1)),
              rig.pipeline->BehaviorMachine());
    EXPECT_TRUE(Has(Recognized(rig, Tap({"a"})), "tap(1)")) << "taps run with tap to click off";

    // Switches set after Init reach the entries at once, in both directions: Rotate turns on and
    // Zoom turns off.
    rig.Set("GestureRotateEnabled", true);
    EXPECT_TRUE(rig.pipeline->Entry(TF::Rotate)->Enabled());
    rig.Set("GestureZoomEnabled", false);
    EXPECT_FALSE(rig.pipeline->Entry(TF::Zoom)->Enabled());
}

TEST(TesselRecognizerPipeline, ScrollOffWithSwipeOnKeepsTheTwoFingerSwipe)
{
    CTesselRig rig({"GestureSwipeEnabled"});
    rig.Init();
    // With GestureScrollEnabled absent, a vertical two-finger stroke (0.3 mm a frame for 20
    // frames, 6 mm) gives no pan. A 3 mm horizontal one still plays as a swipe, and forward
    // arrives after gestureEnd.
    EXPECT_TRUE(rig.pipeline->Entry(TF::Pan2f)->Enabled()) << "the stage always runs";
    EXPECT_FALSE(Has(Recognized(rig, Stroke({"a", "b"}, 0.0, 0.3, 20)), "pan(2"));
    EXPECT_EQ(rig.Play(Stroke({"a", "b"}, 0.5, 0.0, 6)), (Events{"gestureStart", "gestureEnd", "forward"}));

    // Turning scroll on after Init makes the same vertical stroke come out as a pan.
    rig.Set("GestureScrollEnabled", true);
    EXPECT_TRUE(Has(Recognized(rig, Stroke({"a", "b"}, 0.0, 0.3, 20)), "pan(2"));
}

TEST(TesselRecognizerPipeline, AFourFingerPartTheModelLacksStaysOff)
{
    // A fresh rig is built for each pass. SetFeatureSupported runs before Init, so Init already
    // sees the changed support flag.
    for (bool supported : {true, false}) {
        SCOPED_TRACE(supported ? "supported" : "unsupported");
        CTesselRig rig({"Gesture4FSwipeUpEnabled"});
        rig.pipeline->SetFeatureSupported(TF::Swipe4fUp, supported);
        rig.Init();
        // Four fingers move up 1 mm a frame for 15 frames; negative dy is upward, as in the
        // spreading script below.
        EXPECT_EQ(Has(Recognized(rig, Stroke({"a", "b", "c", "d"}, 0.0, -1.0, 15)), "swipe(4: 4)"), supported);
    }
}

TEST(TesselRecognizerPipeline, ZoomTakesItsCoordinatorAndTheThreeFingerSwipeHasItsOwn)
{
    CTesselRig rig({"GestureZoomEnabled", "GestureRotateEnabled", "GestureScrollEnabled", "Gesture3FSwipeEnabled"});
    rig.Init();
    // Zoom, Pan2f and Rotate share one coordinator. Swipe3f has a second one, and the four-finger
    // swipes share a third.
    CStateMachineImpl* zoom = Stage(rig, TF::Zoom);
    CStateMachineImpl* swipe3 = Stage(rig, TF::Swipe3f);
    EXPECT_EQ(zoom->Coordinator(), Stage(rig, TF::Pan2f)->Coordinator());
    EXPECT_EQ(zoom->Coordinator(), Stage(rig, TF::Rotate)->Coordinator());
    EXPECT_NE(zoom->Coordinator(), swipe3->Coordinator());
    EXPECT_NE(swipe3->Coordinator(), Stage(rig, TF::Swipe4fLeftRight)->Coordinator());
    EXPECT_EQ(Stage(rig, TF::Swipe4fLeftRight)->Coordinator(), Stage(rig, TF::Swipe4fUp)->Coordinator());

    // Both fingers move up while spreading: a pan and a zoom in the same
    // frames; the zoom comes first and keeps the gesture.
    CFrameScript s;
    // The fingers start 400 apart on one row. Each tick moves each finger 1.5 outward and 1.5 up,
    // 9 each way over the six ticks, so spread and pan arrive in the same frames.
    s.Land("a", 800, 750).Land("b", 1200, 750).Tick();
    for (int i = 0; i < 6; ++i) {
        s.MoveBy("a", -1.5, -1.5).MoveBy("b", 1.5, -1.5).Tick();
    }
    const Events recognized = Recognized(rig, s);
    EXPECT_TRUE(Has(recognized, "zoom(")) << testing::PrintToString(recognized);
    EXPECT_FALSE(Has(recognized, "pan(2")) << testing::PrintToString(recognized);
    // While the fingers are still down, zoom owns the gesture, and the three-finger coordinator
    // has no owner. Ownership taken in one coordinator does not reach another.
    EXPECT_TRUE(zoom->OwnsGesture());
    EXPECT_TRUE(swipe3->Coordinator()->IsOwnedBy(nullptr));
    // The fingers are lifted so the held zoom gesture ends before the next script plays; s is
    // reset to an empty script first.
    rig.Run(LiftAll(s = CFrameScript(), {"a", "b"}).Tick());

    // Three fingers move left 2 a frame for 10 frames. Unlike the two-finger swipe above, back
    // arrives between gestureStart and gestureEnd.
    EXPECT_EQ(rig.Play(Stroke({"a", "b", "c"}, -2.0, 0.0, 10)), (Events{"gestureStart", "back", "gestureEnd"}));
}
