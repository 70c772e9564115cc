#pragma once

#include "Common/Commands/Keystroke.h"
#include "Common/DerazIrovud/ApplicationSwitcher.h"

#include <memory>

namespace plat {
class EventTap;
class RunLoopSource;
class SystemEvent;
} // namespace plat

// The system's application switcher driven by keys: the command key held
// (counted, so that other holders of the key are not disturbed) and Tab
// tapped. A listen-only tap for left-mouse-up events sees the user end the
// switch by a click. Main thread only.
class CMacApplicationSwitcher : public CApplicationSwitcher {
public:
    CMacApplicationSwitcher();
    ~CMacApplicationSwitcher() override;

    void StartSwitch() override;
    void NextApplication() override;
    void StopSwitch(bool userClosed) override;
    void WatchForUserClosure(Callback callback) override;
    void CancelWatchForUserClosure() override;

    void EventTapCallback(const plat::SystemEvent& event);
    void NotifyOfUserClosure();

    bool IsWatching() const { return mTapSource != nullptr; }

private:
    const SKeystroke mTabKeystroke;
    std::shared_ptr<plat::EventTap> mEventTap;
    std::shared_ptr<plat::RunLoopSource> mTapSource;
};
