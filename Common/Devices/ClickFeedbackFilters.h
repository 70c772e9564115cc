#pragma once

#include "Common/Filters/DataFilter.h"
#include "Common/Foundation/OrvVariant.h"

#include <cstdint>
#include <map>

// Stages for touch screens in absolute mode: they rewrite the state of a
// single finger so the publisher makes the right click, or add feedback
// events for the user interface.

// Bit 256 of a finger's state: held by the press-and-hold stage.
inline constexpr uint32_t kTouchStateHeld = 256;

// Moves a second tap that lands near the first onto it.
class CDoubleClickFilter : public CDataFilter {
public:
    explicit CDoubleClickFilter(COrvObservable* parent_I);
    ~CDoubleClickFilter() override;
    void Init() override;
    bool ProcessData(TouchData& frame_IO) override;

    uint16_t HandleConnected(COrvGeneric* node_I);
    uint16_t HandleSystemOverride(COrvGeneric* node_I);
    uint16_t HandleDoubleTapTime(COrvGeneric* node_I);
    int16_t Reach() const { return mReach; }

private:
    bool mArmed = false;
    bool mSecondPress = false;
    bool mOverride = false;
    double mFirstTapTime = 0.0; // s
    SPoint mFirstTapPosition;
    int16_t mReach = 20;        // counts
    double mDoubleTapTime = 0.5; // s
};

// Press and hold for a right click, with feedback-animation events.
class CPHRCFilter : public CDataFilter {
public:
    CPHRCFilter(COrvObservable* parent_I, bool alternateMode_I);
    ~CPHRCFilter() override;
    void Init() override;
    bool ProcessData(TouchData& frame_IO) override;

    uint16_t HandleConnected(COrvGeneric* node_I);
    uint16_t HandleSystemOverride(COrvGeneric* node_I);
    uint16_t HandleDelay(COrvGeneric* node_I);
    uint16_t HandleEnabled(COrvGeneric* node_I);

private:
    void EndFeedback(TouchData& frame_IO);
    void EndAsRightClick(TouchData& frame_IO, Finger& finger_IO);
    void HandleRelease(TouchData& frame_IO, Finger& finger_IO);
    bool HandleContinuedPress(TouchData& frame_IO, Finger& finger_IO, double now_I);

    COrvVariant<bool, ThreadPolicyUnsafeAccess>* mAlternateMode = nullptr;
    bool mEnabled = false;
    double mFeedbackDelay = 0.5; // s
    double mHoldDelay = 0.0;     // s
    double mPressTime = 0.0;     // s, 0 = no press
    Finger mPressFinger;
    bool mHeld = false;
    bool mFeedbackShown = false;
    int32_t mTolerance = 20; // counts
    bool mOverride = false;
    bool mAbsolute = true;
    bool mAlternateClickSent = false;
};

// Shows a ring under a finger that hovers after touching down.
class CRingFingerFilter : public CDataFilter {
public:
    explicit CRingFingerFilter(COrvObservable* parent_I);
    ~CRingFingerFilter() override;
    void Init() override;
    bool ProcessData(TouchData& frame_IO) override;
    uint16_t HandleTapModeChange(COrvGeneric* node_I);

private:
    COrvVariant<bool, ThreadPolicyUnsafeAccess>* mDrawRing = nullptr;
    bool mTapMode1 = false;
    double mDownTime = 0.0; // s, 0 = none
    bool mRingShown = false;
};

// Drops light touches; a finger once accepted is kept until it lifts.
class CSensitivityFilter : public CDataFilter {
public:
    explicit CSensitivityFilter(COrvObservable* parent_I);
    ~CSensitivityFilter() override;
    void Init() override;
    bool ProcessData(TouchData& frame_IO) override;
    uint16_t HandleTouchOnDesk(COrvGeneric* node_I);

private:
    COrvVariant<uint16_t, ThreadPolicyUnsafeAccess>* mSensitivity = nullptr;
    std::map<uint32_t, bool> mAccepted;
    int16_t mPressureOffset = 0;
    bool mSubscribed = false;
};

// How touching maps to clicking.
class CTapModeFilter : public CDataFilter {
public:
    explicit CTapModeFilter(COrvObservable* parent_I);
    ~CTapModeFilter() override;
    bool ProcessData(TouchData& frame_IO) override;

private:
    COrvVariant<uint16_t, ThreadPolicyUnsafeAccess>* mTapMode = nullptr;
};

// A sound event per touch-down.
class CTouchSoundFilter : public CDataFilter {
public:
    explicit CTouchSoundFilter(COrvObservable* parent_I);
    ~CTouchSoundFilter() override;
    bool ProcessData(TouchData& frame_IO) override;
    virtual uint16_t HandlePenProximity(COrvGeneric* node_I);

private:
    COrvVariant<bool, ThreadPolicyUnsafeAccess>* mSoundOn = nullptr;
    bool mPenInRange = false;
};
