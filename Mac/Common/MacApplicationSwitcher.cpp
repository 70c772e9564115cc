/*
 * Drives application switching with synthetic keystrokes and watches for a left mouse-up that ends
 * it. StartSwitch holds command down and sends one tab, NextApplication sends more tabs, and
 * StopSwitch releases command. WatchForUserClosure installs a listen-only event tap on the current
 * run loop. A mouse-up runs the stored callback and then tears the tap down, which the destructor
 * also does.
 */
#include "Mac/Common/MacApplicationSwitcher.h"

#include "Platform/EventSink.h"
#include "Platform/RunLoop.h"

namespace {

constexpr uint32_t kTabCharacter = 9;
constexpr uint32_t kTabKeyCode = 48;

} // namespace

// The tab keystroke carries no modifiers of its own; command is held separately through
// DoModifersWithCount.
CMacApplicationSwitcher::CMacApplicationSwitcher() : mTabKeystroke(eModifierNone, kTabCharacter, kTabKeyCode, 0) {}

CMacApplicationSwitcher::~CMacApplicationSwitcher()
{
    CancelWatchForUserClosure();
}

void CMacApplicationSwitcher::StartSwitch()
{
    CKeystrokeManager::SharedInstance()->DoModifersWithCount(eModifierCommand, true);
    NextApplication();
}

void CMacApplicationSwitcher::NextApplication()
{
    CKeystrokeManager::SharedInstance()->SendKey(mTabKeystroke, eKeystrokePostStroke);
}

void CMacApplicationSwitcher::StopSwitch(bool)
{
    CKeystrokeManager::SharedInstance()->DoModifersWithCount(eModifierCommand, false);
}

// A repeat call only replaces the callback while a tap exists. If the tap's source cannot be added
// to the run loop, the tap is invalidated and nothing is kept, so the callback never fires.
void CMacApplicationSwitcher::WatchForUserClosure(Callback callback)
{
    mUserClosure = std::move(callback);
    if (mTapSource) {
        return;
    }
    auto tap = plat::EventTap::CreateListenOnly(plat::EventMaskBit(plat::kEventLeftMouseUp),
                                               [this](const plat::SystemEvent& event) { EventTapCallback(event); });
    if (!tap) {
        return;
    }
    const std::shared_ptr<plat::RunLoopSource>& source = tap->Source();
    if (!source || !plat::RunLoop::Current().AddSource(source, plat::kCommonRunLoopModes)) {
        tap->Invalidate();
        return;
    }
    mEventTap = std::move(tap);
    mTapSource = source;
}

void CMacApplicationSwitcher::CancelWatchForUserClosure()
{
    mUserClosure = nullptr;
    if (!mTapSource) {
        return;
    }
    // Invalidated, not just disabled: clicks queued meanwhile must not
    // reach a switcher that no longer watches.
    mEventTap->SetEnabled(false);
    plat::RunLoop::Current().RemoveSource(mTapSource, plat::kCommonRunLoopModes);
    mEventTap->Invalidate();
    mEventTap.reset();
    mTapSource.reset();
}

void CMacApplicationSwitcher::EventTapCallback(const plat::SystemEvent&)
{
    NotifyOfUserClosure();
}

void CMacApplicationSwitcher::NotifyOfUserClosure()
{
    // The callback may cancel the watch, which clears the stored one: it
    // runs from a copy.
    const Callback callback = mUserClosure;
    if (callback) {
        callback();
    }
    // Cancelling after the callback ends the watch even if the callback left it in place, so one
    // mouse-up is reported once.
    CancelWatchForUserClosure();
}
