// Generated touch scripts through the whole Tessel pipeline: no button is
// left held once the fingers are up and the timeouts have passed, nor once
// the device lets go in the middle of a script.

#include "tests/Common/DerazIrovud/ButtonInvariant.h"
#include "tests/Common/DerazIrovud/TesselRig.h"

using namespace tesseltest;

namespace {

const char* const kTesselSwitches[] = {"TapToClickEnabled",      "Tap2ToRightClickEnabled",
                                 "DragEnabled",            "DragLockEnabled",
                                 "GestureScrollEnabled",   "GestureSwipeEnabled",
                                 "GestureZoomEnabled",     "GestureRotateEnabled",
                                 "AddAFingerToRightClickEnabled", "AddAFingerToLeftClickEnabled",
                                 "Gesture3FSwipeEnabled",  "Gesture4FSwipeLeftRightEnabled",
                                 "Gesture4FSwipeUpEnabled", "Gesture4FSwipeDownEnabled"};

} // namespace

TEST(TesselButtonInvariant, NoButtonHeldOnceFingersAreUpAndTimeoutsPassed)
{
    ExpectNoButtonHeld<CTesselRig>(kTesselSwitches, 40, 40);
}

TEST(TesselButtonInvariant, NothingHeldOrOpenOnceTheDeviceLetsGoMidScript)
{
    ExpectNothingHeldAfterCut<CTesselRig>(kTesselSwitches, 40, 30);
}
