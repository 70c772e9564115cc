#pragma once

#include "Common/Devices/SettingTable.h"
#include "Common/Filters/DataFilter.h"
#include "Common/Foundation/OrvVariant.h"

#include <cstdint>
#include <span>

class CTouchDevice;

// Keeps touch from competing with the pen: once the pen comes into
// proximity touch is suppressed until, after the pen has left, a finger
// touches down (mode 0) or taps twice (mode 1). Also gates all touch while
// the device's "Enabled" is false. Suppression first passes one frame with
// the fingers lifted, so later stages see the contacts end.
class CArbitrationFilter : public CDataFilter {
public:
    static constexpr EEventIdentifier kArbitrationStateID = static_cast<EEventIdentifier>(475);
    // 5 mm in counts, until a frame says how many counts make a millimetre.
    static constexpr int32_t kDefaultResetDistance = 20;
    static constexpr int32_t kResetDistanceMM = 5;

    enum EArbitrationMode : int16_t {
        eTouchEndsArbitration = 0,
        eDoubleTapEndsArbitration = 1,
    };

    // The stage's saved settings: the mode and whether it holds touch off.
    static std::span<const SSetting> Settings();

    // restricted_I: the stage acts only on the sensors that need it.
    CArbitrationFilter(COrvObservable* parent_I, bool restricted_I);
    ~CArbitrationFilter() override;

    void Init() override;
    bool ProcessData(TouchData& frame_IO) override;

    virtual uint16_t HandleInkOut(COrvGeneric* node_I);
    virtual uint16_t HandlePenProximity(COrvGeneric* node_I);
    virtual uint16_t HandleConnected(COrvGeneric* node_I);
    uint16_t HandleTouchEnabled(COrvGeneric* node_I);

    bool CanBeUsed() const;
    bool ResetConditionMet(TouchData& frame_I);

    bool ArbitrationState() const { return mState->GetVal(); }
    int32_t ResetDistance() const { return mResetDistance; }
    double DoubleTapWindow() const { return mDoubleTapWindow; }
    bool PenLeft() const { return mPenLeft; }

private:
    bool mLiftSent = false;
    bool mPenLeft = false;
    double mFirstTapTime = 0.0;
    double mDoubleTapWindow = 0.0; // seconds
    Finger mFirstTapFinger;
    int32_t mResetDistance = kDefaultResetDistance; // sensor counts
    bool mInkOut = false;
    bool mTouchEnabled = true;
    bool mRestricted;
    CTouchDevice* mDevice = nullptr;
    // Value children, owned by the container.
    COrvVariant<int16_t, ThreadPolicyUnsafeAccess>* mMode = nullptr;
    COrvVariant<bool, ThreadPolicyUnsafeAccess>* mState = nullptr;
};
