/*
 * Tests the Mac application switcher driven by the shared switcher state machine. Each stimulus
 * moves the machine between idle, button-down and switcher-shown. The switcher posts command-down,
 * tab and command-up keystrokes, and the recorder captures them as text lines. A manual clock plus
 * one pass of the run loop in Advance fires the switcher's timers at exact times. While a switch
 * is open the switcher watches mouse events, and that watch must end when the switch ends.
 */
#include "Mac/Common/MacApplicationSwitcher.h"

#include "Common/DerazIrovud/ApplicationSwitcher.h"
#include "Platform/Clock.h"
#include "Platform/EventSink.h"
#include "Platform/RunLoop.h"
#include "tests/Mac/Common/MacKeystrokeRecorder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using Machine = CApplicationSwitcherStateMachine;

class ApplicationSwitcherTest : public ::testing::Test {
protected:
    ApplicationSwitcherTest()
    {
        // The event sink is reset before and after each test so events posted by one test never
        // reach another.
        plat::ResetEventSink();
        mSwitcher = new CMacApplicationSwitcher();
        mMachine.Init(mSwitcher);
        // Expected lines are built with the recorder's own Line formatter so comparisons are
        // exact: command is a modifier-only keystroke with no virtual key, tab is character 9 with
        // key code 48.
        mCommandDown = orveltest::ScopedMacKeystrokeRecorder::Line(SKeystroke(eModifierCommand, 0, kNoVirtualKeyCode, 0),
                                                                  eKeystrokePostPress);
        mCommandUp = orveltest::ScopedMacKeystrokeRecorder::Line(SKeystroke(eModifierCommand, 0, kNoVirtualKeyCode, 0),
                                                                eKeystrokePostRelease);
        mTab = orveltest::ScopedMacKeystrokeRecorder::Line(SKeystroke(eModifierNone, 9, 48, 0), eKeystrokePostStroke);
    }
    ~ApplicationSwitcherTest() override { plat::ResetEventSink(); }

    // The clock moves first, then one run-loop pass with zero timeout fires any timer due by the
    // new time without blocking.
    void Advance(double seconds)
    {
        mClock.AdvanceSeconds(seconds);
        plat::RunLoop::Current().RunInMode(plat::kDefaultRunLoopMode, 0, false);
    }
    Lines& Keys() { return mKeys.Sent(); }

    plat::ScopedManualClock mClock;
    orveltest::ScopedMacKeystrokeRecorder mKeys;
    Machine mMachine;
    CMacApplicationSwitcher* mSwitcher = nullptr;
    std::string mCommandDown;
    std::string mCommandUp;
    std::string mTab;
};

TEST_F(ApplicationSwitcherTest, QuickReleaseEndsTheSwitchAtOnce)
{
    mMachine.ProcessStimulus(eAppSwitchButtonDown);
    EXPECT_EQ(mMachine.State(), Machine::eStateButtonDown);
    EXPECT_TRUE(mSwitcher->IsWatching());
    Advance(0.1);
    mMachine.ProcessStimulus(eAppSwitchButtonUp);
    // A release after 0.1 s gives one tab and lets the command key go at once.
    EXPECT_EQ(Keys(), (Lines{mCommandDown, mTab, mCommandUp}));
    EXPECT_EQ(mMachine.State(), Machine::eStateIdle);
    EXPECT_FALSE(mSwitcher->IsWatching());
}

TEST_F(ApplicationSwitcherTest, SlowReleaseLingersForAnotherPress)
{
    mMachine.ProcessStimulus(eAppSwitchButtonDown);
    // Held for 0.3 s, the release leaves the switcher shown instead of ending the switch.
    Advance(0.3);
    mMachine.ProcessStimulus(eAppSwitchButtonUp);
    EXPECT_EQ(mMachine.State(), Machine::eStateSwitcherShown);
    Advance(0.2);
    mMachine.ProcessStimulus(eAppSwitchButtonDown);
    EXPECT_EQ(mMachine.State(), Machine::eStateButtonDown);
    // The linger timer was cancelled by the press.
    Advance(1.0);
    // The second press sends one more tab; holding it another second sends nothing.
    EXPECT_EQ(Keys(), (Lines{mCommandDown, mTab, mTab}));
    EXPECT_EQ(mMachine.State(), Machine::eStateButtonDown);

    // Released again: the command key goes 0.5 s later, not before.
    mMachine.ProcessStimulus(eAppSwitchButtonUp);
    // The command key is released 0.5 s after the button: nothing at 0.4 s, the release at 0.5 s.
    Advance(0.4);
    EXPECT_EQ(Keys().size(), 3u);
    Advance(0.1);
    EXPECT_EQ(Keys(), (Lines{mCommandDown, mTab, mTab, mCommandUp}));
    EXPECT_EQ(mMachine.State(), Machine::eStateIdle);
}

TEST_F(ApplicationSwitcherTest, ToggleShowsAndDismisses)
{
    mMachine.ProcessStimulus(eAppSwitchToggle);
    EXPECT_EQ(mMachine.State(), Machine::eStateSwitcherShown);
    EXPECT_TRUE(mSwitcher->IsWatching());
    // Releases and timeouts in other states change nothing.
    mMachine.ProcessStimulus(eAppSwitchButtonUp);
    mMachine.ProcessStimulus(static_cast<EAppSwitchStimulus>(7));
    EXPECT_EQ(mMachine.State(), Machine::eStateSwitcherShown);
    mMachine.ProcessStimulus(eAppSwitchToggle);
    EXPECT_EQ(mMachine.State(), Machine::eStateIdle);
    EXPECT_FALSE(mSwitcher->IsWatching());
    EXPECT_EQ(Keys(), (Lines{mCommandDown, mTab, mCommandUp}));
}

// A left-mouse-up seen by the tap ends the switch: command up, tap gone,
// timer cancelled.
TEST_F(ApplicationSwitcherTest, ClickOfTheUserEndsTheSwitch)
{
    mMachine.ProcessStimulus(eAppSwitchButtonDown);
    Advance(0.3);
    mMachine.ProcessStimulus(eAppSwitchButtonUp);

    // Advance with 0.0 only runs the loop so the posted event reaches the watch without moving
    // time.
    plat::SystemEvent down = plat::SystemEvent::Create(nullptr);
    down.SetType(plat::kEventLeftMouseDown);
    plat::PostEvent(down);
    Advance(0.0);
    EXPECT_EQ(mMachine.State(), Machine::eStateSwitcherShown);   // only the release counts

    plat::SystemEvent up = plat::SystemEvent::Create(nullptr);
    up.SetType(plat::kEventLeftMouseUp);
    plat::PostEvent(up);
    Advance(0.0);
    EXPECT_EQ(mMachine.State(), Machine::eStateIdle);
    EXPECT_FALSE(mSwitcher->IsWatching());
    EXPECT_EQ(Keys(), (Lines{mCommandDown, mTab, mCommandUp}));
    // A further second sends nothing, so the watch's end also stopped the timer.
    Advance(1.0);
    EXPECT_EQ(Keys().size(), 3u);

    // No tap any more: a later click reaches nothing.
    plat::PostEvent(up);
    Advance(0.0);
    EXPECT_EQ(Keys().size(), 3u);
}

TEST_F(ApplicationSwitcherTest, MachineGoneMidSwitchLetsTheCommandKeyGo)
{
    // A separate machine and switcher, so destroying this machine leaves the fixture's own
    // untouched.
    auto machine = std::make_unique<Machine>();
    auto* switcher = new CMacApplicationSwitcher();
    machine->Init(switcher);
    machine->ProcessStimulus(eAppSwitchButtonDown);
    EXPECT_TRUE(switcher->IsWatching());
    // Destroying the machine mid-switch sends the command-up at once, and the second advanced
    // afterwards shows no timer left to send anything more.
    machine.reset();
    EXPECT_EQ(Keys(), (Lines{mCommandDown, mTab, mCommandUp}));
    Advance(1.0);
    EXPECT_EQ(Keys().size(), 3u);
}

} // namespace
