#include "Common/Commands/MouseState.h"

#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/SingleInstance.h"

#include <memory>

void CMouseState::Initialize()
{
    (void)SharedInstance();
}

CMouseState* CMouseState::SharedInstance()
{
    return CSingleInstance<CMouseState>::Holder().Get([] { return std::make_unique<CMouseState>(); });
}

void CMouseState::DisposeInstance()
{
    CSingleInstance<CMouseState>::Holder().Dispose();
}

int32_t CMouseState::GetLocalButtonDownCount(EButtonNumber button) const
{
    if (button < 0 || button >= kButtonCount) {
        return 0;
    }
    return mCounts[static_cast<size_t>(button)].load(std::memory_order_acquire);
}

bool CMouseState::IsAnyLocalButtonDown() const
{
    return mHeld.load(std::memory_order_acquire) != 0;
}

uint32_t CMouseState::ButtonStateAsBitmask()
{
    return SharedInstance()->mHeld.load(std::memory_order_acquire);
}

void CMouseState::RecordLocalButtonState(EButtonNumber button, EOrvelMouseState state)
{
    if (button < 0 || button >= kButtonCount) {
        return;
    }
    std::lock_guard<std::mutex> hold(mLock);
    std::atomic<int32_t>& count = mCounts[static_cast<size_t>(button)];
    int32_t now = count.load(std::memory_order_relaxed);
    if (state != eOrvelMouseStateUp) {
        ++now;
    } else if (now <= 0) {
        ORV_ASSERT_MSG("Excessive mouse up!!!");
    } else {
        --now;
    }
    count.store(now, std::memory_order_release);
    const uint32_t bit = 1u << static_cast<uint32_t>(button);
    const uint32_t held = mHeld.load(std::memory_order_relaxed);
    mHeld.store(now != 0 ? held | bit : held & ~bit, std::memory_order_release);
}
