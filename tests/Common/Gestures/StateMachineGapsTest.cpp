// For each recogniser, the (state, event) pairs that no row takes: each is
// a decision, and a change to one of these lists is a change of behaviour.

#include "tests/Common/Gestures/RowGaps.h"

#include "Common/Gestures/AddRecognizerSM.h"
#include "Common/Gestures/GestureCoordinator.h"
#include "Common/Gestures/PanRecognizerSM.h"
#include "Common/Gestures/PinchSpreadRecognizerSM.h"
#include "Common/Gestures/SwipeRecognizers.h"
#include "Common/Gestures/TapAndHoldRecognizerSM.h"
#include "Common/Gestures/TapRecognizers.h"
#include "Common/Gestures/TrackRecognizerSM.h"
#include "Common/Gestures/ZoomRotateRecognizers.h"

#include <gtest/gtest.h>

#include <memory>

using namespace gesturetest;
using namespace TouchEvents;
using Lines = std::vector<std::string>;

// Each case builds one recogniser in a shared rig and compares what RowGaps reports for its table
// with a golden list. Any added or dropped row that changes a list fails under the machine's name.
TEST(StateMachineGaps, PairsNoRowTakesPerRecognizer)
{
    CGestureRig rig;
    // One coordinator is handed to every recogniser whose constructor takes one. Only their tables
    // and state names are read here.
    auto coordinator = std::make_shared<CGestureCoordinator>();
    struct SCase {
        const char* machine;
        Lines gaps;
        Lines expected;
    };
    // The zoom and rotate case takes its rows from CTwoFingerMotionSM but names its states through
    // a ZoomRecognizerSM instance. The tap and tap2 machines are built with no coordinator.
    const SCase cases[] = {
        {"add", RowGaps(AddRecognizerSM::Rows(), *rig.Add<AddRecognizerSM>()),
         {"idle: timer", "not an add: timer", "rested: timer", "added: timer"}},
        {"pan", RowGaps(PanRecognizerSM::Rows(), *rig.Add<PanRecognizerSM>(2u, coordinator)), {}},
        {"pinch/spread",
         RowGaps(CPinchSpreadRecognizerSM::Rows(), *rig.Add<CPinchSpreadRecognizerSM>(4u, coordinator)), {}},
        {"swipe", RowGaps(CSwipeRecognizerSM::Rows(), *rig.Add<CSwipeRecognizerSM>(3u, eSwipeLeft, coordinator)),
         {"idle: track", "shut out: track"}},
        {"edge swipe",
         RowGaps(CEdgeSwipeRecognizerSM::Rows(),
                 *rig.Add<CEdgeSwipeRecognizerSM>(1u, eSwipeLeft, eSwipeNone, coordinator)),
         {"idle: timer track", "done: timer track"}},
        {"vertical pan swipe",
         RowGaps(C4FVerticalPanSwipeRecognizerSM::Rows(), *rig.Add<C4FVerticalPanSwipeRecognizerSM>(coordinator)),
         {"idle: timer track", "tracking: timer", "swiped up: timer track", "panning: timer"}},
        {"tap and hold",
         RowGaps(CTapAndHoldRecognizerSM::Rows(), *rig.Add<CTapAndHoldRecognizerSM>(2u, coordinator)),
         {"idle: cogStdMove timer", "coming down: cogStdMove", "ended: cogStdMove timer",
          "shut out: cogStdMove timer"}},
        {"tap", RowGaps(TapRecognizerSM::Rows(), *rig.Add<TapRecognizerSM>(1u)), {"idle: timer", "failed: timer"}},
        {"tap2", RowGaps(Tap2RecognizerSM::Rows(), *rig.Add<Tap2RecognizerSM>()),
         {"idle: up", "both down: down", "first up: down", "second up: down"}},
        {"track", RowGaps(TrackRecognizerSM::Rows(), *rig.Add<TrackRecognizerSM>()),
         {"idle: stdMove cogStdMove timer", "one waiting: cogStdMove", "many waiting: stdMove",
          "tracking one: cogStdMove timer", "tracking centre: stdMove timer"}},
        {"zoom and rotate", RowGaps(CTwoFingerMotionSM::Rows(), *rig.Add<ZoomRecognizerSM>(coordinator)), {}},
    };
    // Pan, pinch and spread, zoom and rotate: every state takes every event
    // its table names.
    for (const SCase& c : cases) {
        // PrintToString puts the whole actual list into the failure message, so a changed list can
        // be read off the output in full.
        EXPECT_EQ(c.gaps, c.expected) << c.machine << ": " << testing::PrintToString(c.gaps);
    }
}
