/*
 * Turns application-switch stimuli into calls on an owned switcher: a press while idle starts a
 * switch, a press while the switcher is shown steps to the next application, and a release either
 * ends the switch at once or starts a linger timer. The timer's timeout and the switcher's
 * user-closure callback both come back into this object, so both are set up in Init and cleared
 * again in EndSwitch. Every path that finishes a switch goes through EndSwitch, which resets the
 * state to idle.
 */
#include "Common/DerazIrovud/ApplicationSwitcher.h"

#include "Common/Foundation/TimeStamp.h"
#include "Common/Foundation/Timer.h"

CApplicationSwitcherStateMachine::CApplicationSwitcherStateMachine() = default;

CApplicationSwitcherStateMachine::~CApplicationSwitcherStateMachine()
{
    // A switch still on would leave the command key held for good.
    if (mState != eStateIdle && mSwitcher) {
        mSwitcher->StopSwitch(false);
    }
    // The timer is destroyed before the switcher, so a pending timeout cannot run ProcessTimeout
    // against a switcher that is already gone.
    mTimer.reset();
    mSwitcher.reset();
    mState = eStateIdle;
}

int CApplicationSwitcherStateMachine::Init(CApplicationSwitcher* switcher)
{
    mTimer = CTimer::New(false);
    if (mTimer) {
        // The timeout lambda captures this, so the timer must not outlive the machine; the
        // destructor resets it first.
        mTimer->Init([this] { ProcessTimeout(); });
    }
    // The machine takes ownership of the switcher and deletes it. With a null switcher, states
    // still change but no switcher call is made.
    mSwitcher.reset(switcher);
    return 0;
}

void CApplicationSwitcherStateMachine::ProcessStimulus(EAppSwitchStimulus stimulus)
{
    switch (stimulus) {
    case eAppSwitchButtonUp: ProcessUp(); break;
    case eAppSwitchButtonDown: ProcessDown(); break;
    case eAppSwitchToggle: ProcessToggle(); break;
    default: break;
    }
}

void CApplicationSwitcherStateMachine::ProcessDown()
{
    // A new press cancels any linger timer from the last release, so the switcher cannot time out
    // while the button is held.
    CancelTimer();
    if (mState == eStateIdle) {
        InvokeSwitcher();
    } else if (mState == eStateSwitcherShown && mSwitcher) {
        mSwitcher->NextApplication();
    }
    // Held down: the release decides what comes next.
    mState = eStateButtonDown;
}

void CApplicationSwitcherStateMachine::ProcessUp()
{
    if (mState != eStateButtonDown) {
        return;
    }
    // mInvokeTime is set only when a switch starts, so releases after later presses are measured
    // from that start. For example, a switch invoked at 10.0 s and released at 10.1 s ends at once
    // (0.1 < 0.2). A release at 10.5 s keeps the switcher shown for 0.5 s more.
    if (CTimeStamp::CurrentTimeInSeconds() - mInvokeTime < kQuickReleaseSeconds) {
        DismissSwitcher();
        return;
    }
    if (mTimer) {
        mTimer->StartTimer(kLingerSeconds);
    }
    mState = eStateSwitcherShown;
}

void CApplicationSwitcherStateMachine::ProcessTimeout()
{
    if (mState == eStateSwitcherShown) {
        DismissSwitcher();
    }
}

void CApplicationSwitcherStateMachine::ProcessToggle()
{
    // A toggle in any other state, including while the button is held, ends the switch.
    if (mState == eStateIdle) {
        InvokeSwitcher();
    } else {
        DismissSwitcher();
    }
}

void CApplicationSwitcherStateMachine::ProcessUserClosure()
{
    EndSwitch(true);
}

void CApplicationSwitcherStateMachine::InvokeSwitcher()
{
    if (mSwitcher) {
        mSwitcher->StartSwitch();
    }
    // The time is taken after StartSwitch so the quick-release window counts from when the switch
    // began.
    mInvokeTime = CTimeStamp::CurrentTimeInSeconds();
    if (mSwitcher) {
        mSwitcher->WatchForUserClosure([this] { ProcessUserClosure(); });
    }
    mState = eStateSwitcherShown;
}

void CApplicationSwitcherStateMachine::DismissSwitcher()
{
    EndSwitch(false);
}

void CApplicationSwitcherStateMachine::EndSwitch(bool userClosed)
{
    if (mSwitcher) {
        mSwitcher->StopSwitch(userClosed);
        mSwitcher->CancelWatchForUserClosure();
    }
    CancelTimer();
    mState = eStateIdle;
}

void CApplicationSwitcherStateMachine::CancelTimer()
{
    if (mTimer) {
        mTimer->CancelTimer();
    }
}
