#pragma once

// Every recogniser in a pipeline's order over one coordinator, as the family
// with a single coordinator runs them: fall-off, zoom before rotate and the
// two-finger pan, the taps, add-finger and track, then the motion
// recognisers of more fingers. The four-finger swipe up and down is the
// vertical pan swipe here.

#include "tests/Common/Gestures/FrameScript.h"

#include "Common/Gestures/AddRecognizerSM.h"
#include "Common/Gestures/FingerFallOffRecognizer.h"
#include "Common/Gestures/GestureCoordinator.h"
#include "Common/Gestures/PanRecognizerSM.h"
#include "Common/Gestures/PinchSpreadRecognizerSM.h"
#include "Common/Gestures/SwipeRecognizers.h"
#include "Common/Gestures/TapAndHoldRecognizerSM.h"
#include "Common/Gestures/TapRecognizers.h"
#include "Common/Gestures/TrackRecognizerSM.h"
#include "Common/Gestures/ZoomRotateRecognizers.h"

#include <memory>

namespace gesturetest {

struct SMiniPipeline {
    std::shared_ptr<CGestureCoordinator> coordinator = std::make_shared<CGestureCoordinator>();
    ZoomRecognizerSM* zoom = nullptr;
    RotateRecognizerSM* rotate = nullptr;
    PanRecognizerSM* pan2 = nullptr;
    PanRecognizerSM* pan3 = nullptr;
    CTapAndHoldRecognizerSM* tapAndHold = nullptr;
    CEdgeSwipeRecognizerSM* edge1 = nullptr;
    CEdgeSwipeRecognizerSM* edge2 = nullptr;
    CSwipeRecognizerSM* swipe3 = nullptr;
    CSwipeRecognizerSM* swipe4 = nullptr;
    C4FVerticalPanSwipeRecognizerSM* vertical4 = nullptr;
    CPinchSpreadRecognizerSM* pinchSpread = nullptr;

    // Builds the stages into the rig with every feature on (the three-finger
    // pan only pans) and the device values of the single-coordinator family,
    // then initialises the device.
    explicit SMiniPipeline(CGestureRig& rig_I)
    {
        using namespace TouchEvents;
        rig_I.AddDeviceValue<double>("ZoomHysteresis", 5.0);
        rig_I.AddDeviceValue<double>("RotationHysteresisAngle", 5.0);
        rig_I.AddDeviceValue<double>("MinFingerDistanceForRotation", 5.0);
        rig_I.AddDeviceValue<uint32_t>("MinGestureDataPoints", 2);

        rig_I.Add<CFingerFallOffRecognizer>();
        zoom = rig_I.Add<ZoomRecognizerSM>(coordinator);
        rotate = rig_I.Add<RotateRecognizerSM>(coordinator);
        pan2 = rig_I.Add<PanRecognizerSM>(2u, coordinator);
        pan2->EnableFeature(PanRecognizerSM::pan, true);
        pan2->EnableFeature(PanRecognizerSM::swipe, true);
        rig_I.Add<TapRecognizerSM>(1u);
        rig_I.Add<Tap2RecognizerSM>();
        rig_I.Add<AddRecognizerSM>();
        rig_I.Add<TrackRecognizerSM>();
        tapAndHold = rig_I.Add<CTapAndHoldRecognizerSM>(2u, coordinator);
        pan3 = rig_I.Add<PanRecognizerSM>(3u, coordinator);
        pan3->EnableFeature(PanRecognizerSM::pan, true);
        edge1 = rig_I.Add<CEdgeSwipeRecognizerSM>(1u, eSwipeLeft | eSwipeRight | eSwipeUp | eSwipeDown, eSwipeDown,
                                                  coordinator);
        edge2 = rig_I.Add<CEdgeSwipeRecognizerSM>(2u, eSwipeLeft, eSwipeNone, coordinator);
        swipe3 = rig_I.Add<CSwipeRecognizerSM>(3u, eSwipeLeft | eSwipeRight, coordinator);
        rig_I.Add<CSwipeRecognizerSM>(3u, eSwipeUp, coordinator);
        rig_I.Add<CSwipeRecognizerSM>(3u, eSwipeDown, coordinator);
        rig_I.Add<TapRecognizerSM>(3u);
        swipe4 = rig_I.Add<CSwipeRecognizerSM>(4u, eSwipeLeft | eSwipeRight, coordinator);
        vertical4 = rig_I.Add<C4FVerticalPanSwipeRecognizerSM>(coordinator);
        pinchSpread = rig_I.Add<CPinchSpreadRecognizerSM>(4u, coordinator);
        pinchSpread->EnableFeature(CPinchSpreadRecognizerSM::pinch, true);
        pinchSpread->EnableFeature(CPinchSpreadRecognizerSM::spread, true);
        rig_I.Add<TapRecognizerSM>(5u);
        rig_I.Add<CSwipeRecognizerSM>(5u, eSwipeDown, coordinator);
        rig_I.Init();
    }
};

} // namespace gesturetest
