#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class CTimer;

// What drives the system's application switcher, and the application-switch
// stimuli the command publisher gives their own meaning.
enum EAppSwitchStimulus : int32_t {
    eAppSwitchButtonUp = 0,
    eAppSwitchButtonDown = 1,
    eAppSwitchToggle = 2,
    eAppSwitchShowAllWindows = 3,
    eAppSwitchShowDesktop = 4,
    eAppSwitchShowAppWindows = 5,
    eAppSwitchLaunchpad = 6,
    eAppSwitchPanBackward = 10,
    eAppSwitchPanForward = 11,
    eAppSwitchNextFullScreen = 15,
    eAppSwitchPreviousFullScreen = 16,
};

// The key work of the system's application switcher: hold the command key
// and tap Tab, tap Tab again, let the command key go; and watching for a
// click that ends the switch by the user's hand.
class CApplicationSwitcher {
public:
    using Callback = std::function<void()>;

    CApplicationSwitcher() = default;
    virtual ~CApplicationSwitcher() = default;
    CApplicationSwitcher(const CApplicationSwitcher&) = delete;
    CApplicationSwitcher& operator=(const CApplicationSwitcher&) = delete;

    virtual int Init() { return 0; }
    virtual void StartSwitch() = 0;
    virtual void NextApplication() = 0;
    virtual void StopSwitch(bool userClosed) = 0;
    virtual void WatchForUserClosure(Callback callback) { mUserClosure = std::move(callback); }
    virtual void CancelWatchForUserClosure() { mUserClosure = nullptr; }

protected:
    Callback mUserClosure;
};

// When to start, step and end a switch: a press while idle starts it, a
// quick release ends it, a slow release keeps it shown a while for further
// presses, a toggle starts or ends it, and a click of the user's ends it.
// Main thread only (its timer runs on the main loop).
class CApplicationSwitcherStateMachine {
public:
    enum EState : int32_t { eStateIdle = 0, eStateButtonDown = 1, eStateSwitcherShown = 2 };

    // A release this soon after the switch started ends it at once.
    static constexpr double kQuickReleaseSeconds = 0.2;
    // After a slower release the switcher stays this long for another press.
    static constexpr double kLingerSeconds = 0.5;

    CApplicationSwitcherStateMachine();
    virtual ~CApplicationSwitcherStateMachine();
    CApplicationSwitcherStateMachine(const CApplicationSwitcherStateMachine&) = delete;
    CApplicationSwitcherStateMachine& operator=(const CApplicationSwitcherStateMachine&) = delete;

    // Takes the switcher (null: the machine does nothing); returns 0.
    virtual int Init(CApplicationSwitcher* switcher);
    virtual void ProcessStimulus(EAppSwitchStimulus stimulus);
    virtual void ProcessDown();
    virtual void ProcessUp();
    virtual void ProcessTimeout();
    virtual void ProcessToggle();
    virtual void ProcessUserClosure();
    virtual void InvokeSwitcher();
    virtual void DismissSwitcher();

    EState State() const { return mState; }
    CApplicationSwitcher* Switcher() const { return mSwitcher.get(); }

private:
    void CancelTimer();
    // Lets the command key go, stops watching for clicks, back to idle.
    void EndSwitch(bool userClosed);

    EState mState = eStateIdle;
    std::unique_ptr<CTimer> mTimer;
    std::unique_ptr<CApplicationSwitcher> mSwitcher;
    double mInvokeTime = 0.0;
};
