/*
 * Counts presses of each mouse button from two sources: the pen-tablet driver's reports
 * (RecordLocalButtonState) and this driver's own presses, kept per owner. From those counts it
 * decides which downs and ups this driver must post. Counts and the held mask are atomics written
 * under mLock and read without it. mPostedDown records this driver's posted downs that still await
 * their up, and the release paths end in AnswerFreedDowns to report the buttons that are now free.
 */
#include "Common/Commands/MouseState.h"

#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/SingleInstance.h"

#include <algorithm>
#include <cstddef>
#include <memory>

namespace {

// Owners holding presses at once that the record has room for from the
// start.
constexpr size_t kPressOwnersKept = 8;

} // namespace

CMouseState::CMouseState()
{
    // Reserving room here means the first few owners need no allocation during a click.
    mOwn.reserve(kPressOwnersKept);
}

void CMouseState::Initialize()
{
    (void)SharedInstance();
}

CMouseState* CMouseState::SharedInstance()
{
    // Made directly, with no platform seam.
    return CSingleInstance<CMouseState>::Holder().Get([] { return std::make_unique<CMouseState>(); });
}

void CMouseState::DisposeInstance()
{
    CSingleInstance<CMouseState>::Holder().Dispose();
}

int32_t CMouseState::GetLocalButtonDownCount(EButtonNumber button) const
{
    // The range check also keeps a value cast from outside the enum off the array index.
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

void CMouseState::StoreCount(EButtonNumber button, int32_t count)
{
    mCounts[static_cast<size_t>(button)].store(count, std::memory_order_release);
    const uint32_t bit = 1u << static_cast<uint32_t>(button);
    const uint32_t held = mHeld.load(std::memory_order_relaxed);
    // A load followed by a store, not an atomic read-modify-write: this relies on every caller
    // holding mLock.
    mHeld.store(count != 0 ? held | bit : held & ~bit, std::memory_order_release);
}

void CMouseState::RecordLocalButtonState(EButtonNumber button, EOrvelMouseState state)
{
    if (button < 0 || button >= kButtonCount) {
        return;
    }
    std::lock_guard<std::mutex> hold(mLock);
    int32_t now = mCounts[static_cast<size_t>(button)].load(std::memory_order_relaxed);
    if (state != eOrvelMouseStateUp) {
        ++now;
    } else if (now <= 0) {
        // An excess up leaves the count as it was; StoreCount below writes it back unchanged.
        ORV_ASSERT_MSG("Excessive mouse up!!!");
    } else {
        --now;
        // The other driver's release let the button go: a down of this
        // driver's is answered by it, and wants no up of its own.
        if (now == 0) {
            // Clearing the bit here means this driver never posts an up of its own for that down.
            mPostedDown.fetch_and(~(1u << static_cast<uint32_t>(button)), std::memory_order_acq_rel);
        }
    }
    StoreCount(button, now);
}

CMouseState::SOwnPresses* CMouseState::PressesOf(uint32_t owner)
{
    for (SOwnPresses& own : mOwn) {
        if (own.owner == owner) {
            return &own;
        }
    }
    return nullptr;
}

bool CMouseState::RecordOwnPress(EButtonNumber button, uint32_t owner)
{
    if (button < 0 || button >= kButtonCount) {
        return false;
    }
    std::lock_guard<std::mutex> hold(mLock);
    const auto index = static_cast<size_t>(button);
    const int32_t before = mCounts[index].load(std::memory_order_relaxed);
    SOwnPresses* own = PressesOf(owner);
    if (own == nullptr) {
        own = &mOwn.emplace_back();
        own->owner = owner;
    }
    // For example, owner 3 pressing left twice gives presses[0] = 2 and adds 2 to the count. Only
    // the first press can return true.
    ++own->presses[index];
    StoreCount(button, before + 1);
    // The button was already held by something, so this press is not posted.
    if (before != 0) {
        return false;
    }
    mPostedDown.fetch_or(1u << static_cast<uint32_t>(button), std::memory_order_acq_rel);
    return true;
}

bool CMouseState::RecordOwnRelease(EButtonNumber button, bool& counted_O, uint32_t owner)
{
    counted_O = false;
    if (button < 0 || button >= kButtonCount) {
        return false;
    }
    std::lock_guard<std::mutex> hold(mLock);
    const auto index = static_cast<size_t>(button);
    const uint32_t bit = 1u << static_cast<uint32_t>(button);
    int32_t now = mCounts[index].load(std::memory_order_relaxed);
    // Only a press of the same owner is taken. If owner 1 pressed left, owner 2's release of left
    // leaves the count alone and counted_O false.
    if (SOwnPresses* own = PressesOf(owner); own != nullptr && own->presses[index] > 0) {
        --own->presses[index];
        if (std::all_of(own->presses.begin(), own->presses.end(), [](int32_t n) { return n == 0; })) {
            // Entries whose presses have all gone are dropped, so mOwn holds only owners with a
            // press left.
            mOwn.erase(mOwn.begin() + (own - mOwn.data()));
        }
        // The clamp covers a count already lowered by the other driver's ups.
        now = std::max(0, now - 1);
        StoreCount(button, now);
        counted_O = true;
    }
    if (now != 0 || (mPostedDown.load(std::memory_order_relaxed) & bit) == 0) {
        return false;
    }
    // Clearing the bit makes each posted down get exactly one up.
    mPostedDown.fetch_and(~bit, std::memory_order_acq_rel);
    return true;
}

void CMouseState::Release(size_t entry, std::array<int32_t, kButtonCount>& released_O)
{
    // Copied before the erase, which would invalidate a reference.
    const SOwnPresses own = mOwn[entry];
    mOwn.erase(mOwn.begin() + static_cast<std::ptrdiff_t>(entry));
    for (int32_t number = 0; number < kButtonCount; ++number) {
        const auto index = static_cast<size_t>(number);
        released_O[index] += own.presses[index];
        if (own.presses[index] > 0) {
            const int32_t now = mCounts[index].load(std::memory_order_relaxed);
            StoreCount(static_cast<EButtonNumber>(number), std::max(0, now - own.presses[index]));
        }
    }
}

uint32_t CMouseState::AnswerFreedDowns()
{
    uint32_t answered = 0;
    for (int32_t number = 0; number < kButtonCount; ++number) {
        const uint32_t bit = 1u << static_cast<uint32_t>(number);
        if (mCounts[static_cast<size_t>(number)].load(std::memory_order_relaxed) == 0 &&
            (mPostedDown.load(std::memory_order_relaxed) & bit) != 0) {
            answered |= bit;
        }
    }
    mPostedDown.fetch_and(~answered, std::memory_order_acq_rel);
    return answered;
}

uint32_t CMouseState::ReleaseOwn(uint32_t owner, std::array<int32_t, kButtonCount>& released_O)
{
    std::lock_guard<std::mutex> hold(mLock);
    // Zeroed first because Release adds to it.
    released_O.fill(0);
    for (size_t entry = 0; entry < mOwn.size(); ++entry) {
        if (mOwn[entry].owner == owner) {
            Release(entry, released_O);
            // RecordOwnPress adds an entry only when none exists, so an owner has at most one
            // entry.
            break;
        }
    }
    return AnswerFreedDowns();
}

uint32_t CMouseState::ReleaseAllOwn(std::array<int32_t, kButtonCount>& released_O)
{
    std::lock_guard<std::mutex> hold(mLock);
    released_O.fill(0);
    while (!mOwn.empty()) {
        // Each Release erases entry 0, so the loop ends when mOwn is empty.
        Release(0, released_O);
    }
    return AnswerFreedDowns();
}
