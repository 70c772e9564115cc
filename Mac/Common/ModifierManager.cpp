/*
 * Counts presses per modifier so that only the first press and the last release reach the system
 * as HID modifier events. Immediate releases lower the counts at once. Delayed releases are
 * tallied in mDelayedCounts and mPendingRelease, and one main-loop timer, restarted by each
 * delayed release, later subtracts the tallies and posts a single release for all pending bits.
 * ReleaseDelayedNow cancels that timer and does the same at once.
 */
#include "Mac/Common/ModifierManager.h"

#include "Common/Commands/Keystroke.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/SingleInstance.h"
#include "Common/Foundation/Timer.h"
#include "Mac/Common/MacHIDEvents.h"
#include "Mac/Common/MacTimer.h"
#include "Platform/RunLoop.h"

namespace {

constexpr unsigned kModifiers[] = {eModifierControl, eModifierShift, eModifierOption, eModifierCommand};
constexpr const char* kNegativeCount =
    "mControlCount >= 0 && mShiftCount >= 0 && mOptionCount >= 0 && mCommandCount >= 0";

} // namespace

CModifierManager* CModifierManager::SharedInstance()
{
    // Made on first call and kept until DisposeInstance.
    return CSingleInstance<CModifierManager>::Holder().Get([] { return std::make_unique<CModifierManager>(); });
}

void CModifierManager::DisposeInstance()
{
    CSingleInstance<CModifierManager>::Holder().Dispose();
}

CModifierManager::~CModifierManager() = default;

int CModifierManager::IndexOf(unsigned modifier)
{
    // The index order matches mCounts. A value that is not exactly one of the four bits, including
    // several bits together, gives -1.
    for (int i = 0; i < 4; ++i) {
        if (kModifiers[i] == modifier) {
            return i;
        }
    }
    return -1;
}

int32_t CModifierManager::PressCount(unsigned modifier) const
{
    const int i = IndexOf(modifier);
    // An unknown modifier reads as never pressed.
    return i < 0 ? 0 : mCounts[static_cast<size_t>(i)];
}

void CModifierManager::PressModifiers(unsigned bits)
{
    if (bits == 0) {
        return;
    }
    IncrementModifierCounts(bits);
    PostModifierEvent(bits, true);
}

void CModifierManager::ReleaseModifiers(unsigned bits, double delaySeconds)
{
    // When no count is above zero, the whole release is ignored, delayed or not.
    if (bits == 0 || !AnyModifierIsDown()) {
        return;
    }
    if (delaySeconds == 0.0) {
        DecrementModifierCounts(bits);
        PostModifierEvent(bits, false);
        return;
    }
    // The counts stay raised until the timer fires, so a press made meanwhile sees the modifier
    // still down and posts nothing.
    IncrementDelayedModifierCounts(bits);
    mPendingRelease |= bits;
    // The timer is made once and reused. Each start moves its deadline, so the release comes
    // delaySeconds after the latest delayed release.
    if (!mTimer) {
        auto timer = std::make_unique<CMacTimer>();
        timer->Init([this] { TimerCallBack(); });
        timer->SetRunLoop(plat::RunLoop::Main());
        mTimer = std::move(timer);
    }
    mTimer->StartTimer(delaySeconds);
}

void CModifierManager::ReleaseDelayedNow()
{
    if (mPendingRelease == 0) {
        return;
    }
    if (mTimer) {
        mTimer->CancelTimer();
    }
    // Calls the callback directly so the release is posted before this returns.
    TimerCallBack();
}

bool CModifierManager::AnyModifierIsDown() const
{
    for (const int32_t count : mCounts) {
        if (count > 0) {
            return true;
        }
    }
    return false;
}

void CModifierManager::IncrementModifierCounts(unsigned bits)
{
    for (int i = 0; i < 4; ++i) {
        if (bits & kModifiers[i]) {
            ++mCounts[static_cast<size_t>(i)];
        }
    }
}

void CModifierManager::DecrementModifierCounts(unsigned bits)
{
    bool excess = false;
    for (int i = 0; i < 4; ++i) {
        if (bits & kModifiers[i]) {
            int32_t& count = mCounts[static_cast<size_t>(i)];
            if (count > 0) {
                --count;
            } else {
                excess = true;
            }
        }
    }
    // An excess release leaves its count at 0 and is reported once for the call.
    ORV_ASSERT_TEXT(!excess, kNegativeCount);
}

void CModifierManager::IncrementDelayedModifierCounts(unsigned bits)
{
    for (int i = 0; i < 4; ++i) {
        if (bits & kModifiers[i]) {
            ++mDelayedCounts[static_cast<size_t>(i)];
        }
    }
}

void CModifierManager::ResetDelayedModifierCounts()
{
    bool excess = false;
    for (size_t i = 0; i < 4; ++i) {
        // For example, count 3 with delayed 2 leaves 1, so the modifier is still held. Count 1
        // with delayed 2 is clamped to 0 and reported.
        mCounts[i] -= mDelayedCounts[i];
        if (mCounts[i] < 0) {
            mCounts[i] = 0;
            excess = true;
        }
        mDelayedCounts[i] = 0;
    }
    ORV_ASSERT_TEXT(!excess, kNegativeCount);
}

void CModifierManager::PostModifierEvent(unsigned bits, bool press)
{
    unsigned post = 0;
    for (int i = 0; i < 4; ++i) {
        const unsigned modifier = kModifiers[i];
        if ((bits & modifier) == 0) {
            continue;
        }
        const int32_t count = mCounts[static_cast<size_t>(i)];
        // The counts are already updated when this runs. On a press, 2 or more means it was down
        // before. On a release, above 0 means it is still held. For control pressed twice: counts
        // 1 and 2 post one down. Releasing twice: counts 1 and 0 post one up.
        const bool alreadyThere = press ? count >= 2 : count > 0;
        if (!alreadyThere) {
            post |= modifier;
        }
    }
    if (post == 0) {
        return;
    }
    if (CMacHIDEvents* poster = CMacHIDEvents::SharedInstance()) {
        poster->PostModifersEvent(static_cast<EModifier>(post), press ? eOrvelKeyStateDown : eOrvelKeyStateUp,
                                  true);
    }
}

void CModifierManager::TimerCallBack()
{
    // The counts are lowered before posting, so the release check sees the final counts.
    ResetDelayedModifierCounts();
    PostModifierEvent(mPendingRelease, false);
    mPendingRelease = 0;
}
