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
    std::lock_guard<std::mutex> hold(mLock);
    return mCounts[static_cast<size_t>(button)];
}

bool CMouseState::IsAnyLocalButtonDown() const
{
    std::lock_guard<std::mutex> hold(mLock);
    for (int32_t count : mCounts) {
        if (count != 0) {
            return true;
        }
    }
    return false;
}

uint32_t CMouseState::ButtonStateAsBitmask()
{
    const CMouseState* state = SharedInstance();
    std::lock_guard<std::mutex> hold(state->mLock);
    uint32_t mask = 0;
    for (int n = 0; n < kButtonCount; ++n) {
        if (state->mCounts[static_cast<size_t>(n)] != 0) {
            mask |= 1u << n;
        }
    }
    return mask;
}

void CMouseState::RecordLocalButtonState(EButtonNumber button, EOrvelMouseState state)
{
    if (button < 0 || button >= kButtonCount) {
        return;
    }
    std::lock_guard<std::mutex> hold(mLock);
    int32_t& count = mCounts[static_cast<size_t>(button)];
    if (state != eOrvelMouseStateUp) {
        ++count;
    } else if (count <= 0) {
        ORV_ASSERT_MSG("Excessive mouse up!!!");
    } else {
        --count;
    }
}
