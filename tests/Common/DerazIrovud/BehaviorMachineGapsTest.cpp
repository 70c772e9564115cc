// For each behaviour machine, the (state, event) pairs that no row takes:
// each is a decision, and a change to one of these lists is a change of
// behaviour.

#include "tests/Common/DerazIrovud/QuarrinRig.h"
#include "tests/Common/DerazIrovud/TesselRig.h"
#include "tests/Common/Gestures/RowGaps.h"

#include <gtest/gtest.h>

using namespace pipelinetest;
using Lines = std::vector<std::string>;

// Each expected line names a Tessel state followed by the events no row takes in that state. In
// gest4fpan every event is listed, so no Tessel row leaves that state. Tessel also has a dragup
// state with lines of its own.
TEST(BehaviorMachineGaps, TesselPairsNoRowTakes)
{
    // The rig is used only for the machine it holds; no events are run through it here.
    tesseltest::CTesselRig rig;
    // The whole vector is compared. A state line added, removed or moved fails the test, and so
    // does an event gained or lost on any line. Events keep the same relative order on every line.
    EXPECT_EQ(RowGaps(CTesselBehaviorMachine::Rows(), *rig.machine), (Lines{
        "idle: timer addFinger addFingerGone track pan zoom rotate swipePanEnd throwStop fingerFellOff",
        "tap: up tap addFinger addFingerGone track pan zoom rotate swipe swipePanEnd throwStart throwStop fingerFellOff",
        "gest: timer addFinger addFingerGone throwStart throwStop",
        "gest4fpan: up down timer tap addFinger addFingerGone track pan zoom rotate swipe swipePanEnd throwStart throwStop fingerFellOff",
        "throwscroll: up timer tap addFinger addFingerGone track pan zoom rotate swipe swipePanEnd throwStart fingerFellOff",
        "gestend: timer addFinger addFingerGone track pan zoom rotate swipePanEnd throwStop fingerFellOff",
        "track: addFinger addFingerGone pan zoom rotate swipe swipePanEnd throwStart throwStop fingerFellOff",
        "track2: down timer addFingerGone pan zoom rotate swipe swipePanEnd throwStart throwStop fingerFellOff",
        "track3: down addFingerGone track pan zoom rotate swipe swipePanEnd throwStart throwStop fingerFellOff",
        "add1: down tap addFinger pan zoom rotate swipe swipePanEnd throwStart throwStop fingerFellOff",
        "add2: down timer tap addFinger pan zoom rotate swipe swipePanEnd throwStart throwStop fingerFellOff",
        "addup: up timer tap addFinger track pan zoom rotate swipe swipePanEnd throwStart throwStop fingerFellOff",
        "drag1: addFinger addFingerGone pan zoom rotate swipe swipePanEnd throwStart throwStop fingerFellOff",
        "drag2: timer addFingerGone pan zoom rotate swipe swipePanEnd throwStart throwStop fingerFellOff",
        "dragup: up addFinger addFingerGone track pan zoom rotate swipe swipePanEnd throwStart throwStop fingerFellOff",
        "dragadd: down timer tap addFinger pan zoom rotate swipe swipePanEnd throwStart throwStop fingerFellOff",
        "dragaddup: up timer tap addFinger track pan zoom rotate swipe swipePanEnd throwStart throwStop fingerFellOff",
        "lock1: up down addFinger addFingerGone pan zoom rotate swipe swipePanEnd throwStart throwStop fingerFellOff",
        "lock2: addFinger addFingerGone pan zoom rotate swipe swipePanEnd throwStart throwStop fingerFellOff",
        "lockgest: timer addFinger addFingerGone track swipe swipePanEnd throwStart throwStop fingerFellOff",
        "lockthrow: up tap addFinger addFingerGone track pan zoom rotate swipe swipePanEnd throwStart throwStop fingerFellOff",
        "lock3: addFingerGone pan zoom rotate swipe swipePanEnd throwStart throwStop fingerFellOff",
        "lockup: up tap addFinger addFingerGone track pan zoom rotate swipe swipePanEnd throwStop fingerFellOff",
        "lockadd: down timer tap addFinger pan zoom rotate swipe swipePanEnd throwStart throwStop fingerFellOff",
        "lockaddup: up timer tap addFinger track pan zoom rotate swipe swipePanEnd throwStart throwStop fingerFellOff",
    }));
}

// The Quarrin machine has three events Tessel lacks: edgeSwipe, edgeLongSwipe and pinch. It has no
// dragup state, so its lines run in the order of the state index StateStr uses (lockgest is index
// 18, lockaddup 23).
TEST(BehaviorMachineGaps, QuarrinPairsNoRowTakes)
{
    // As with Tessel, the rig only supplies the machine whose names RowGaps uses.
    quarrintest::CQuarrinRig rig;
    // Differences from Tessel are visible line by line. For example, idle here takes timer but not
    // swipe, and gest4fpan again lists all 18 events, so no row takes any of them there.
    EXPECT_EQ(RowGaps(CQuarrinBehaviorMachine::Rows(), *rig.machine), (Lines{
        "idle: addFinger addFingerGone track pan zoom rotate swipe edgeSwipe edgeLongSwipe swipePanEnd throwStop fingerFellOff",
        "tap: up tap addFinger addFingerGone track pan zoom rotate swipe edgeSwipe edgeLongSwipe swipePanEnd throwStart throwStop fingerFellOff pinch",
        "gest: timer addFinger addFingerGone throwStart throwStop",
        "gest4fpan: up down timer tap addFinger addFingerGone track pan zoom rotate swipe edgeSwipe edgeLongSwipe swipePanEnd throwStart throwStop fingerFellOff pinch",
        "throwscroll: up timer tap addFinger addFingerGone track pan zoom rotate swipe edgeSwipe edgeLongSwipe swipePanEnd throwStart fingerFellOff pinch",
        "gestend: timer tap addFinger addFingerGone track pan zoom rotate swipe edgeSwipe edgeLongSwipe swipePanEnd throwStop fingerFellOff pinch",
        "track: addFinger addFingerGone pan zoom rotate swipe swipePanEnd throwStop fingerFellOff pinch",
        "track2: timer addFingerGone pan zoom rotate swipe swipePanEnd throwStop fingerFellOff pinch",
        "track3: addFingerGone track pan zoom rotate swipe edgeSwipe edgeLongSwipe swipePanEnd throwStart throwStop fingerFellOff pinch",
        "add1: down tap addFinger pan zoom rotate swipe edgeSwipe edgeLongSwipe swipePanEnd throwStart throwStop fingerFellOff pinch",
        "add2: down timer tap addFinger pan zoom rotate swipe edgeSwipe edgeLongSwipe swipePanEnd throwStart throwStop fingerFellOff pinch",
        "addup: up timer tap addFinger track pan zoom rotate swipe edgeSwipe edgeLongSwipe swipePanEnd throwStart throwStop fingerFellOff pinch",
        "drag1: addFinger addFingerGone pan zoom rotate swipe edgeSwipe edgeLongSwipe swipePanEnd throwStart throwStop fingerFellOff pinch",
        "drag2: timer addFingerGone pan zoom rotate swipe edgeSwipe edgeLongSwipe swipePanEnd throwStart throwStop fingerFellOff pinch",
        "dragadd: down timer tap addFinger pan zoom rotate swipe edgeSwipe edgeLongSwipe swipePanEnd throwStart throwStop fingerFellOff pinch",
        "dragaddup: up timer tap addFinger track pan zoom rotate swipe edgeSwipe edgeLongSwipe swipePanEnd throwStart throwStop fingerFellOff pinch",
        "lock1: addFinger addFingerGone pan zoom rotate swipe edgeSwipe edgeLongSwipe swipePanEnd throwStart throwStop fingerFellOff pinch",
        "lock2: addFinger addFingerGone zoom rotate edgeSwipe edgeLongSwipe swipePanEnd throwStart throwStop fingerFellOff pinch",
        "lockgest: timer addFinger addFingerGone track edgeSwipe edgeLongSwipe swipePanEnd throwStart throwStop fingerFellOff pinch",
        "lockthrow: tap addFinger addFingerGone track zoom rotate edgeSwipe edgeLongSwipe swipePanEnd throwStart throwStop fingerFellOff pinch",
        "lock3: addFingerGone zoom rotate edgeSwipe edgeLongSwipe swipePanEnd throwStart throwStop fingerFellOff pinch",
        "lockup: tap addFinger addFingerGone track zoom rotate edgeSwipe edgeLongSwipe swipePanEnd throwStop fingerFellOff pinch",
        "lockadd: down timer tap addFinger pan zoom rotate swipe edgeSwipe edgeLongSwipe swipePanEnd throwStart throwStop fingerFellOff pinch",
        "lockaddup: up timer tap addFinger track pan zoom rotate swipe edgeSwipe edgeLongSwipe swipePanEnd throwStart throwStop fingerFellOff pinch",
    }));
}
