// A touch device's reports, device timers and letting go: what the device
// asks of its frame path (TouchFramePath.h).

#include "Common/Devices/TouchDevice.h"

#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvStatus.h"

#include <algorithm>
#include <memory>
#include <span>

void CTouchDevice::ProcessData(std::span<const uint8_t> report_I)
{
    if (mConnection.Paused()) {
        return;
    }
    mFramePath.CarryReport(report_I);
}

void CTouchDevice::LetGo()
{
    mFramePath.LiftAllFingers();
    // Nothing the chain waits for may come after the frame that lets go.
    for (const STDTimer& entry : mTimers) {
        entry.timer->CancelTimer();
    }
    mFramePath.LetGo();
}

// ---- Device timers ------------------------------------------------------------------

CTimer* CTouchDevice::FindTDTimer(const TouchEvents::TimerData& key_I) const
{
    for (const STDTimer& entry : mTimers) {
        if (entry.key == key_I) {
            return entry.timer.get();
        }
    }
    return nullptr;
}

void CTouchDevice::SetTDTimer(double seconds_I, const TouchEvents::TimerData& key_I)
{
    // Started again: a pending one-shot timer only moves its deadline,
    // which spares the run loop a new timer on every restart.
    CTimer* timer = FindTDTimer(key_I);
    if (!timer) {
        std::unique_ptr<CTimer> made = CTimer::New(false);
        if (!made) {
            return;
        }
        CTimer* raw = made.get();
        if (made->Init([this](void* refcon) { TimerCallBack(refcon); }, raw) != ORVSTATUS_SUCCESS) {
            return;
        }
        mTimers.push_back({key_I, std::move(made)});
        timer = raw;
    }
    ORV_ASSERT_TEXT(timer->StartTimer(seconds_I) == ORVSTATUS_SUCCESS, "\"timer->StartTimer(timeoutSecs_I)\"");
}

void CTouchDevice::CancelTDTimer(const TouchEvents::TimerData& key_I)
{
    if (CTimer* timer = FindTDTimer(key_I)) {
        timer->CancelTimer();
    }
}

void CTouchDevice::TimerCallBack(void* timer_I)
{
    const auto known = std::find_if(mTimers.begin(), mTimers.end(),
                                    [timer_I](const STDTimer& entry) { return entry.timer.get() == timer_I; });
    if (timer_I == nullptr || known == mTimers.end()) {
        return;
    }
    // A copy: a stage the timer's frame runs may start a timer of a new key.
    const TouchEvents::TimerData key = known->key;
    mFramePath.DeliverTimer(key);
}
