// Fingers sliding off the sensor's edges, told from real lifts.

#include "tests/Common/Gestures/FrameScript.h"

#include "Common/Gestures/FingerFallOffRecognizer.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

using namespace gesturetest;
using orveltest::DiagCapture;

namespace {

using Events = std::vector<std::string>;

// A finger lands at `x`, moves `step` counts per frame three times, lifts.
CFrameScript Slide(const std::string& name, int x, int y, int stepX, int stepY)
{
    // Lift only marks the contact, so the lift frame reports the last moved position; from 1945
    // the moves reach 1960, 1975 and 1990, and one more step of 15 gives the 2005 named in the
    // first case.
    CFrameScript s;
    s.Land(name, x, y).Tick();
    for (int i = 0; i < 3; ++i) {
        s.Move(name, x + stepX * (i + 1), y + stepY * (i + 1)).Tick();
    }
    return s.Lift(name).Tick();
}

} // namespace

TEST(FingerFallOffRecognizerTest, ALastMoveCarriedPastTheExtentsIsAFallOff)
{
    // Extents 2000 x 1500.
    struct Case {
        const char* what;
        CFrameScript script;
        Events expected;
    };
    // Each description gives the last position carried on by one more step; the left case ends at
    // 10, and one more step of -20 gives -10.
    const Case cases[] = {
        {"right edge, +15 per frame: 2005", Slide("a", 1945, 700, 15, 0), {"fingerFellOff(0)"}},
        {"right edge, +5 per frame: 1995", Slide("a", 1975, 700, 5, 0), {}},
        {"left edge, -20 per frame: -10", Slide("a", 70, 700, -20, 0), {"fingerFellOff(0)"}},
        {"bottom edge, y reaches 1500", Slide("a", 700, 1470, 0, 10), {"fingerFellOff(0)"}},
        {"resting at the very edge", Slide("a", 1999, 700, 0, 0), {}},
        {"lifted in its first frame", CFrameScript().Land("a", 1999, 700).Lift("a").Tick(), {}},
    };
    // Each case gets a fresh rig and recogniser, so no followed finger carries over from the case
    // before.
    for (const Case& c : cases) {
        CGestureRig rig;
        rig.Add<CFingerFallOffRecognizer>();
        rig.Init();
        EXPECT_EQ(CGestureRig::Events(rig.Run(c.script)), c.expected) << c.what;
    }
}

TEST(FingerFallOffRecognizerTest, EachFingerOfALiftIsTestedInFrameOrder)
{
    CGestureRig rig;
    auto* falloff = rig.Add<CFingerFallOffRecognizer>();
    rig.Init();
    EXPECT_EQ(falloff->Extents(), kLogicalExtents);
    CFrameScript s;
    // Slots go 0, 1, 2 in landing order, and the event carries the slot: "left" is 1 and "right"
    // is 2.
    s.Land("stays", 1000, 700).Land("left", 40, 700).Land("right", 1960, 700).Tick();
    // "left" steps -25 to 15, so the next step reaches -10; "right" steps +20 to 1980, so the next
    // reaches 2000; "stays" never moves.
    s.Move("left", 15, 700).Move("right", 1980, 700).Tick();
    s.Lift("stays").Lift("left").Lift("right").Tick();
    EXPECT_EQ(CGestureRig::Events(rig.Run(s)), (Events{"fingerFellOff(1)", "fingerFellOff(2)"}));
    EXPECT_EQ(falloff->FollowedFingers(), 0u);
}

TEST(FingerFallOffRecognizerTest, FingersThatVanishAreNotFollowedForEver)
{
    CGestureRig rig;
    auto* falloff = rig.Add<CFingerFallOffRecognizer>();
    rig.Init();
    // Each frame holds only a new ID and nothing is ever lifted; the test expects the earlier ones
    // to be dropped rather than kept.
    for (uint32_t id = 1; id <= 50; ++id) {
        TouchData frame;
        Finger finger;
        finger.SetID(id);
        finger.SetState(eDown);
        frame.addFinger(finger);
        falloff->ProcessData(frame);
    }
    EXPECT_EQ(falloff->FollowedFingers(), 1u);
}

TEST(FingerFallOffRecognizerTest, WithoutADeviceEveryLiftIsAFallOff)
{
    // With no device in the tree, Init raises the captured assertion and the recogniser has no
    // extents to test against.
    COrvContainer parent(nullptr, "Parent", EParameterIDNothing);
    CFingerFallOffRecognizer falloff(&parent);
    DiagCapture diag;
    falloff.Init();
    EXPECT_TRUE(diag.HasAssertion("\"Fingerfall recognizer couldn't find a TD in the tree\""));
    TouchData down;
    Finger finger;
    finger.SetID(3);
    finger.SetFirmwareIndex(4);
    finger.SetState(eDown);
    down.addFinger(finger);
    falloff.ProcessData(down);
    TouchData up;
    finger.SetState(eUp);
    up.addFinger(finger);
    falloff.ProcessData(up);
    // The event carries firmware index 4, not ID 3.
    EXPECT_TRUE(up.hasEvent<TouchEvents::fingerFellOff>(4u));
}
