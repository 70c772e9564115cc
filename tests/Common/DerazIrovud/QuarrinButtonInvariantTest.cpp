// Generated touch scripts through the whole Quarrin pipeline: no button is
// left held once the fingers are up and the timeouts have passed, nor once
// the device lets go in the middle of a script.

#include "tests/Common/DerazIrovud/ButtonInvariant.h"
#include "tests/Common/DerazIrovud/QuarrinRig.h"

using namespace quarrintest;

namespace {

const char* const kSwitches[] = {"TapToClickEnabled",   "Tap2ToRightClickEnabled", "DragEnabled",
                                 "DragLockEnabled",     "GestureScrollEnabled",    "GestureSmartZoomEnabled",
                                 "Gesture3FDragEnabled", "Gesture3FSwipeEnabled",  "GestureZoomEnabled",
                                 "AddAFingerToRightClickEnabled", "AddAFingerToLeftClickEnabled",
                                 "Gesture3FTapHoldEnabled", "Gesture3FDoubleTapHoldEnabled", "GestureSwipeEnabled",
                                 "Gesture4FSwipeDownEnabled", "Gesture5FTapHoldEnabled"};

} // namespace

TEST(QuarrinButtonInvariant, NoButtonHeldOnceFingersAreUpAndTimeoutsPassed)
{
    ExpectNoButtonHeld<CQuarrinRig>(kSwitches, 40, 40);
}

TEST(QuarrinButtonInvariant, NothingHeldOrOpenOnceTheDeviceLetsGoMidScript)
{
    ExpectNothingHeldAfterCut<CQuarrinRig>(kSwitches, 40, 30);
}
