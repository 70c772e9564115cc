// Single-finger click and feedback stages of absolute devices, fed frames
// directly at manual-clock times.

#include "tests/Common/Devices/TouchDeviceFixture.h"

#include "Common/Devices/ClickFeedbackFilters.h"
#include "Common/Driver/TabletDriverInterface.h"
#include "Common/Foundation/NotificationManager.h"
#include "Platform/Clock.h"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace tdtest;
using namespace TouchEvents;

namespace {

// One contact for Frame. The state must be given; it defaults to (100,100), pressure 1000 and id
// 1.
struct SClickContact {
    uint32_t state;
    SPoint position{100, 100};
    int32_t pressure = 1000;
    uint32_t id = 1;
};

// Adds one finger per contact, in the order given.
TouchData Frame(std::initializer_list<SClickContact> contacts_I)
{
    TouchData frame;
    for (const SClickContact& c : contacts_I) {
        Finger finger;
        finger.SetID(c.id);
        finger.SetState(c.state);
        finger.SetPosition(c.position);
        finger.SetPressure(c.pressure);
        frame.addFinger(finger);
    }
    return frame;
}

// The three manager values (level 2, enabled, animation delay 0.5 s) are added before the device
// is created. The manual clock is then moved 100 s forward before any frame is fed.
class ClickFeedbackTest : public ::testing::Test {
protected:
    ClickFeedbackTest()
    {
        mTree.AddManagerValue<uint16_t>("PHRCLevel", EParameterIDPHRCLevel, 2);
        mTree.AddManagerValue<bool>("PHRCEnabled", EParameterIDPHRCEnabled, true);
        mTree.AddManagerValue<double>("PHRCAnimationDelay", EParameterIDPHRCAnimationDelay, 0.5);
        mDevice = mTree.CreateAndInit(Sid(0xD0));
        mClock.AdvanceSeconds(100.0);
    }
    ~ClickFeedbackTest() override
    {
        // The stages go before the manager values they watch.
        mTree.DeleteDevices();
        CTabletDriverInterface::DisposeInstance();
    }

    // Builds Stage from the device's filter list plus the extra arguments, appends it and runs
    // Init.
    template <class Stage, class... Args>
    Stage* Append(Args&&... args)
    {
        auto* stage = static_cast<Stage*>(mDevice->AppendFilter(
            std::make_unique<Stage>(mDevice->GetFilterList(), std::forward<Args>(args)...)));
        stage->Init();
        return stage;
    }

    // The clock is the first member, so it is built first and destroyed last, outliving the device
    // and its stages.
    plat::ScopedManualClock mClock;
    ScopedOSType mOS{eOSX1012};
    CTreeStandIn mTree;
    CTestTD* mDevice = nullptr;
};

// A press is eDown alone, and a held contact is eDown with eHover.
constexpr uint32_t kPress = eDown;
constexpr uint32_t kHold = eDown | eHover;

// ---- press and hold ----------------------------------------------------------------

TEST_F(ClickFeedbackTest, HoldingPastTheDelayGivesARightClickAtThePressPoint)
{
    // release is the time from press to lift. state is the expected state of the lifted finger,
    // and feedbackEnded says whether the lift frame carries phrc_end.
    struct Case {
        double release;
        uint32_t state;
        bool feedbackEnded;
    };
    // Level 2 holds 1.5 s; the feedback starts after 0.5 s.
    auto* phrc = Append<CPHRCFilter>(false);
    // At 1.6 s the 1.5 s hold has passed, giving a right full click. At 1.0 s the feedback has
    // started but the hold has not completed, so the lift is a plain click and ends the feedback.
    // At 0.3 s no feedback has started, so there is no phrc_end.
    for (const Case& c : {Case{1.6, eFullClick | eRight, true}, Case{1.0, eDown | eFullClick, true},
                          Case{0.3, eDown | eFullClick, false}}) {
        TouchData press = Frame({{kPress, SPoint(100, 100)}});
        ASSERT_TRUE(phrc->ProcessData(press));
        EXPECT_TRUE(press.finger(0).HasState(kTouchStateHeld));
        double at = 0.0;
        bool started = false;
        // Frames every 0.1 s up to 1.4 s, clear of the delays' edges.
        for (int step = 1; step <= 14 && step * 0.1 < c.release - 0.05; ++step) {
            mClock.AdvanceSeconds(0.1);
            at = step * 0.1;
            TouchData hold = Frame({{kHold, SPoint(103, 98)}});
            const bool passed = phrc->ProcessData(hold);
            if (hold.hasEvent(phrc_start)) {
                EXPECT_FALSE(started) << c.release;
                started = true;
                EXPECT_NEAR(at, 0.6, 1e-6);
                // The first frame past the 0.5 s delay comes at 0.6 s, leaving 1.5 - 0.6 = 0.9 s
                // of hold, which is the value the start event carries.
                EXPECT_NEAR(hold.peekEvent<phrc_start>(), 0.9, 1e-6);
            } else {
                // Before the feedback starts, hold frames pass. While it runs, they are consumed.
                EXPECT_EQ(passed, !started) << at; // frames end while the feedback runs
            }
            if (passed) {
                // Frames that pass show the press point, not the moved (103,98).
                EXPECT_EQ(hold.finger(0).Position(), SPoint(100, 100)) << at;
                EXPECT_TRUE(hold.finger(0).HasState(kTouchStateHeld)) << at;
            }
        }
        // Only in the 1.6 s case: one frame at 1.55 s, just past the 1.5 s hold, still passes and
        // is still held.
        if (c.release > 1.5) {
            mClock.AdvanceSeconds(1.55 - at);
            at = 1.55;
            TouchData held = Frame({{kHold, SPoint(103, 98)}});
            EXPECT_TRUE(phrc->ProcessData(held));
            EXPECT_TRUE(held.finger(0).HasState(kTouchStateHeld));
        }
        // The lift comes exactly at c.release after the press.
        mClock.AdvanceSeconds(c.release - at);
        TouchData release = Frame({{eUp, SPoint(104, 99)}});
        ASSERT_TRUE(phrc->ProcessData(release));
        EXPECT_EQ(release.finger(0).State(), c.state) << c.release;
        EXPECT_EQ(release.hasEvent(phrc_end), c.feedbackEnded) << c.release;
        EXPECT_EQ(release.finger(0).Position(), SPoint(100, 100)) << c.release;
    }
}

// In alternate mode, the hold frame at 1.6 s already carries a right down-click at the press point
// and ends the feedback. The lift then gives a right up-click.
TEST_F(ClickFeedbackTest, AlternateModeClicksRightAtOnceAndReleasesOnLift)
{
    auto* phrc = Append<CPHRCFilter>(true);
    TouchData press = Frame({{kPress}});
    phrc->ProcessData(press);
    mClock.AdvanceSeconds(1.6);
    TouchData hold = Frame({{kHold, SPoint(101, 101)}});
    ASSERT_TRUE(phrc->ProcessData(hold));
    EXPECT_EQ(hold.finger(0).State(), eDownClick | eRight);
    EXPECT_EQ(hold.finger(0).Position(), SPoint(100, 100));
    EXPECT_TRUE(hold.hasEvent(phrc_end));
    TouchData release = Frame({{eUp}});
    phrc->ProcessData(release);
    EXPECT_EQ(release.finger(0).State(), eUpClick | eRight);
}

TEST_F(ClickFeedbackTest, MovingOrASecondFingerCancelsThePressAndHold)
{
    auto* phrc = Append<CPHRCFilter>(false);
    TouchData press = Frame({{kPress}});
    phrc->ProcessData(press);
    mClock.AdvanceSeconds(0.6);
    TouchData feedback = Frame({{kHold}});
    phrc->ProcessData(feedback);
    ASSERT_TRUE(feedback.hasEvent(phrc_start));

    // A second finger ends the feedback, but the first finger stays held.
    TouchData two = Frame({{kHold}, {kPress, SPoint(500, 500), 1000, 2}});
    ASSERT_TRUE(phrc->ProcessData(two));
    EXPECT_TRUE(two.hasEvent(phrc_end));
    EXPECT_TRUE(two.finger(0).HasState(kTouchStateHeld));

    // A far move ends the press: later frames pass where the finger is.
    TouchData moved = Frame({{kHold, SPoint(5000, 100)}});
    ASSERT_TRUE(phrc->ProcessData(moved));
    EXPECT_TRUE(moved.hasEvent(phrc_end));
    mClock.AdvanceSeconds(2.0);
    TouchData later = Frame({{kHold, SPoint(5000, 100)}});
    ASSERT_TRUE(phrc->ProcessData(later));
    EXPECT_EQ(later.finger(0).Position(), SPoint(5000, 100));
    TouchData release = Frame({{eUp, SPoint(5000, 100)}});
    phrc->ProcessData(release);
    EXPECT_EQ(release.finger(0).State(), eUp);
}

// ---- double click ------------------------------------------------------------------

TEST_F(ClickFeedbackTest, ASecondTapNearTheFirstLandsOnItWithinTheWindow)
{
    auto* dbl = Append<CDoubleClickFilter>();
    struct Case {
        double gap;
        SPoint second;
        SPoint expected;
    };
    // Reach 20 counts, system distance 4, "DoubleTapTime" 0.5 s.
    for (const Case& c : {Case{0.2, SPoint(106, 95), SPoint(100, 100)}, Case{0.2, SPoint(103, 97), SPoint(103, 97)},
                          Case{1.1, SPoint(106, 95), SPoint(106, 95)}, Case{0.2, SPoint(130, 100), SPoint(130, 100)}}) {
        // Ten seconds between cases put the previous case's taps outside the window.
        mClock.AdvanceSeconds(10.0);
        TouchData first = Frame({{kPress}});
        dbl->ProcessData(first);
        TouchData up = Frame({{eUp}});
        dbl->ProcessData(up);
        mClock.AdvanceSeconds(c.gap);
        TouchData second = Frame({{kPress, c.second}});
        dbl->ProcessData(second);
        EXPECT_EQ(second.finger(0).Position(), c.expected) << c.gap << " " << c.second.x;
        TouchData lift = Frame({{eUp, c.second}});
        dbl->ProcessData(lift);
    }
}

TEST_F(ClickFeedbackTest, TheReachIsOneMillimetreOfTheConnectedSensor)
{
    auto* dbl = Append<CDoubleClickFilter>();
    auto extents = [this](const char* name, SPoint value) {
        dynamic_cast<COrvVariant<SPoint, ThreadPolicySemaphore>*>(mDevice->FindChildX(name))->SetVal(value);
    };
    struct Case {
        SPoint logical;
        SPoint physical; // hundredths of a millimetre
        int16_t reach;
    };
    // 4000 counts over 10000 hundredths of a millimetre (100 mm) gives 40 counts per millimetre. A
    // huge ratio is held to 0x7FFF. Negative extents give 0.
    for (const Case& c : {Case{SPoint(4000, 1000), SPoint(10000, 10000), 40},
                          Case{SPoint(0x7FFFFFFF, 10), SPoint(1, 1), 0x7FFF},
                          Case{SPoint(-4000, -100), SPoint(100, 100), 0}}) {
        extents("LogicalExtents", c.logical);
        extents("PhysicalExtents", c.physical);
        // Each case sets the extents, then connects before reading the reach, and disconnects
        // before the next case.
        mDevice->Set<bool>("Connected", true);
        EXPECT_EQ(dbl->Reach(), c.reach) << c.logical.x;
        mDevice->Set<bool>("Connected", false);
    }

    // At 40 counts a second tap 30 counts off still lands on the first.
    extents("LogicalExtents", SPoint(4000, 1000));
    extents("PhysicalExtents", SPoint(10000, 10000));
    mDevice->Set<bool>("Connected", true);
    for (const SClickContact& c : {SClickContact{kPress}, SClickContact{eUp}}) {
        TouchData first = Frame({c});
        dbl->ProcessData(first);
    }
    mClock.AdvanceSeconds(0.2);
    // With the reach at 40 counts, a tap 30 counts off on each axis is snapped to the first tap.
    TouchData second = Frame({{kPress, SPoint(130, 70)}});
    dbl->ProcessData(second);
    EXPECT_EQ(second.finger(0).Position(), SPoint(100, 100));
}

// ---- sensitivity -------------------------------------------------------------------

TEST_F(ClickFeedbackTest, LightTouchesAreDroppedUntilAFingerIsAccepted)
{
    auto* sensitivity = Append<CSensitivityFilter>();
    // A pressure of 399 is dropped and 400 is accepted. A frame left with no fingers returns
    // false.
    TouchData light = Frame({{kPress, SPoint(), 399}});
    EXPECT_FALSE(sensitivity->ProcessData(light));
    EXPECT_EQ(light.numFingers(), 0u);

    TouchData mixed = Frame({{kPress, SPoint(), 400, 1}, {kPress, SPoint(), 10, 2}});
    EXPECT_TRUE(sensitivity->ProcessData(mixed));
    ASSERT_EQ(mixed.numFingers(), 1u);
    EXPECT_EQ(mixed.finger(0).ID(), 1u);
    // Once finger 1 is accepted, it passes even at pressure 5 until it lifts. Afterwards, the same
    // light contact is dropped again.
    TouchData kept = Frame({{kHold, SPoint(), 5, 1}});
    EXPECT_TRUE(sensitivity->ProcessData(kept)); // accepted until it lifts
    TouchData lift = Frame({{eUp, SPoint(), 0, 1}});
    EXPECT_TRUE(sensitivity->ProcessData(lift));
    TouchData again = Frame({{kHold, SPoint(), 5, 1}});
    EXPECT_FALSE(sensitivity->ProcessData(again));

    // An empty frame passes.
    TouchData empty;
    EXPECT_TRUE(sensitivity->ProcessData(empty));

    COrvVariant<bool, ThreadPolicyUnsafeAccess> onDesk(true, nullptr, "TouchOnDesk", EParameterIDNothing);
    // With the touch-on-desk state set, a pressure of 289 is accepted.
    CNotificationManager::GetInstance()->Notify(eNotifyTouchOnDeskState, &onDesk);
    TouchData onDeskTouch = Frame({{kPress, SPoint(), 289}});
    EXPECT_TRUE(sensitivity->ProcessData(onDeskTouch));

    // Out-of-table settings accept everything.
    dynamic_cast<COrvVariant<uint16_t, ThreadPolicyUnsafeAccess>*>(sensitivity->FindChildX("Sensitivity"))->SetVal(9);
    TouchData feather = Frame({{kPress, SPoint(), -400, 3}});
    EXPECT_TRUE(sensitivity->ProcessData(feather));
}

// ---- tap mode, sound, ring ------------------------------------------------------------

TEST_F(ClickFeedbackTest, TapModesRewriteTheSingleFingersState)
{
    auto* tap = Append<CTapModeFilter>();
    auto* mode = dynamic_cast<COrvVariant<uint16_t, ThreadPolicyUnsafeAccess>*>(tap->FindChildX("TapMode"));
    ASSERT_NE(mode, nullptr);
    struct Case {
        uint16_t mode;
        uint32_t in;
        uint32_t out;
    };
    // Mode 0 leaves states alone. Mode 1 turns a lift into a full click and a press or hold into
    // hover. Mode 2 turns a press into a full click and everything else into hover. Mode 5 leaves
    // the state alone.
    for (const Case& c : {Case{0, eUp, eUp}, Case{0, kPress, kPress}, Case{1, eUp, eFullClick},
                          Case{1, kPress, eHover}, Case{1, kHold, eHover}, Case{2, kPress, eFullClick},
                          Case{2, kHold, eHover}, Case{2, eUp, eHover}, Case{2, eHover, eHover},
                          Case{5, kPress, kPress}}) {
        mode->SetVal(c.mode);
        TouchData frame = Frame({{c.in}});
        EXPECT_TRUE(tap->ProcessData(frame));
        EXPECT_EQ(frame.finger(0).State(), c.out) << c.mode << " " << c.in;
    }
    // A frame with two fingers is left unchanged, whatever the mode last set.
    TouchData two = Frame({{kPress}, {kPress, SPoint(), 1000, 2}});
    tap->ProcessData(two);
    EXPECT_EQ(two.finger(0).State(), kPress);
}

TEST_F(ClickFeedbackTest, EachPressBeepsUnlessThePenIsInRange)
{
    auto* sound = Append<CTouchSoundFilter>();
    dynamic_cast<COrvVariant<bool, ThreadPolicyUnsafeAccess>*>(sound->FindChildX("TouchSoundOn"))->SetVal(true);
    // A press, a full click and a hold together give two events. With the pen in range, a press
    // gives none.
    TouchData two = Frame({{kPress}, {eFullClick, SPoint(), 1000, 2}, {kHold, SPoint(), 1000, 3}});
    sound->ProcessData(two);
    EXPECT_EQ(two.eventCount(), 2u);
    mDevice->Set<bool>("PenInRange", true);
    TouchData pen = Frame({{kPress}});
    sound->ProcessData(pen);
    EXPECT_EQ(pen.eventCount(), 0u);
}

TEST_F(ClickFeedbackTest, TheRingShowsOnlyAfterAHoverPast33Milliseconds)
{
    // The tap-mode stage is appended first, with mode 1, and then the ring stage. Frames are fed
    // to the ring stage alone.
    auto* tapMode = dynamic_cast<COrvVariant<uint16_t, ThreadPolicyUnsafeAccess>*>(
        Append<CTapModeFilter>()->FindChildX("TapMode"));
    tapMode->SetVal(1);
    auto* ring = Append<CRingFingerFilter>();
    dynamic_cast<COrvVariant<bool, ThreadPolicyUnsafeAccess>*>(ring->FindChildX("DrawFingerRing"))->SetVal(true);
    TouchData press = Frame({{kPress}});
    ring->ProcessData(press);
    // At 0.02 s of hover no ring is shown. At 0.04 s, past 33 ms, it starts, and a second finger
    // then ends it.
    mClock.AdvanceSeconds(0.02);
    TouchData early = Frame({{eHover}});
    ring->ProcessData(early);
    EXPECT_FALSE(early.hasEvent(rf_start));
    mClock.AdvanceSeconds(0.02);
    TouchData shown = Frame({{eHover}});
    ring->ProcessData(shown);
    EXPECT_TRUE(shown.hasEvent(rf_start));
    TouchData two = Frame({{eHover}, {kPress, SPoint(), 1000, 2}});
    ring->ProcessData(two);
    EXPECT_TRUE(two.hasEvent(rf_end));
}

} // namespace
