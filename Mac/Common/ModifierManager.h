#pragma once

#include <array>
#include <cstdint>
#include <memory>

class CTimer;

// Holds modifier keys down around gesture output. Steps of one gesture
// press and release the same modifiers over and over; the presses are
// counted per modifier, so the system sees one modifier-down at the start of
// a burst and one modifier-up at its end. Only control, shift, option and
// command take part. Main thread only (its timer runs on the main loop).
class CModifierManager {
public:
    static CModifierManager* SharedInstance();
    // Only when nothing can be using it (tests).
    static void DisposeInstance();

    CModifierManager() = default;
    virtual ~CModifierManager();
    CModifierManager(const CModifierManager&) = delete;
    CModifierManager& operator=(const CModifierManager&) = delete;

    void PressModifiers(unsigned bits);
    // A delay of 0 releases at once; any other delay releases when that
    // much time has passed since the last delayed release.
    void ReleaseModifiers(unsigned bits, double delaySeconds);
    bool AnyModifierIsDown() const;
    // A delayed release still to come happens now.
    void ReleaseDelayedNow();

    void IncrementModifierCounts(unsigned bits);
    // A counter never goes below 0: an excess release is reported.
    void DecrementModifierCounts(unsigned bits);
    void IncrementDelayedModifierCounts(unsigned bits);
    void ResetDelayedModifierCounts();
    void PostModifierEvent(unsigned bits, bool press);
    void TimerCallBack();

    int32_t PressCount(unsigned modifier) const;

private:
    static int IndexOf(unsigned modifier);

    // control, shift, option, command
    std::array<int32_t, 4> mCounts{};
    unsigned mPendingRelease = 0;
    std::array<int32_t, 4> mDelayedCounts{};
    std::unique_ptr<CTimer> mTimer;
};
