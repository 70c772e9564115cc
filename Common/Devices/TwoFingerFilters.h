#pragma once

#include "Common/Filters/DataFilter.h"
#include "Common/Foundation/TouchData.h"

#include <array>
#include <cstdint>
#include <string>

// Stages of the integrated-sensor absolute models. Those models mark a
// finger eDown alone in the frame it lands in, eDown|eHover while it stays,
// eUp in the frame it lifts in and nothing afterwards; these stages rely on
// that and follow fingers by firmware index.

// One finger resting and a second one tapped beside it: a right click on the
// resting finger. The chain is then held back until every finger is up.
class C2FingerClickFilter : public CDataFilter {
public:
    explicit C2FingerClickFilter(COrvObservable* parent_I);
    ~C2FingerClickFilter() override;
    void Init() override;
    bool ProcessData(TouchData& frame_IO) override;

    uint16_t HandleConnected(COrvGeneric* node_I);

    void UpdateUpDownCache(const TouchData& frame_I);
    // The tap of a second finger while the first rests.
    bool TapAddFingerToClick(TouchData& frame_IO);
    // Both fingers tapped together; not on the frame path.
    bool Tap2FingerClick(TouchData& frame_IO);

    SPoint FarLimit() const { return mFarLimit; }
    SPoint NearLimit() const { return mNearLimit; }
    uint16_t F1F2TimeoutMS() const { return mF1F2TimeoutMS; }
    bool WaitingForAllUp() const { return mWaitForAllUp; }

private:
    std::array<TouchData, 2> mUpFrames;
    std::array<TouchData, 2> mDownFrames;
    SPoint mFarLimit;  // 30 mm per axis, counts
    SPoint mNearLimit; // 10 mm per axis, counts
    uint16_t mF1F2TimeoutMS = 500;
    bool mSecondFingerUp = false;
    bool mWaitForAllUp = false;
};

// What both gesture stages keep of the device: its resolution, the pen, and
// the orientation of the display it is mapped to.
class CTwoFingerGestureStage : public CDataFilter {
public:
    CTwoFingerGestureStage(COrvObservable* parent_I, const SStageIdentity& identity_I);
    ~CTwoFingerGestureStage() override;

    uint16_t HandleDisplayID(COrvGeneric* node_I);
    uint16_t HandleDisplayChange(COrvGeneric* node_I);
    uint16_t HandlePenInRange(COrvGeneric* node_I);

    int32_t CountsPerMM() const { return mCountsPerMM; }
    int32_t Orientation() const { return mOrientation; }
    const std::string& DisplayPath() const { return mDisplayPath; }

protected:
    // Subscribes the device's "Connected", "DisplayID" and pen; a device
    // without a pen node has its pen always out of range.
    template <class Stage>
    void SubscribeDevice(uint16_t (Stage::*connected_I)(COrvGeneric*))
    {
        SubscribeTo(DevicePath("Connected"), connected_I);
        SubscribeTo(DevicePath("DisplayID"), &CTwoFingerGestureStage::HandleDisplayID);
        SubscribePen();
    }
    // False for a wrongly typed "Connected" or a disconnection; on a
    // connection reads the extents and the resolution.
    bool ReadConnection(COrvGeneric* node_I);
    // Without a resolution nothing can be measured: frames pass unchanged.
    bool Resolved() const { return mCountsPerMM > 0; }
    bool PenInRange() const { return mPenInRange; }
    int32_t ToMM(int64_t counts_I) const;
    // Euclidean distance in whole millimetres.
    int32_t PhysicalDistanceInMM(const SPoint& a_I, const SPoint& b_I) const;

    int32_t mCountsPerMM = 0;
    std::string mDisplayPath;
    int32_t mOrientation = 0;
    SPoint mLogicalExtents;

private:
    void SubscribePen();
    bool mPenInRange = false;
};

// Pointer shaping of one finger and pan, zoom and rotate of two, published
// as system gestures.
class C2FingerGestureFilter : public CTwoFingerGestureStage {
public:
    // The pending mark of a single finger that may still become a click.
    static constexpr uint32_t kPendingState = 256;

    explicit C2FingerGestureFilter(COrvObservable* parent_I);
    ~C2FingerGestureFilter() override;
    void Init() override;
    bool ProcessData(TouchData& frame_IO) override;

    uint16_t HandleConnected(COrvGeneric* node_I);
    uint16_t HandleGesturesEnabled(COrvGeneric* node_I);

    int32_t TwoFingerState() const { return mTwoFingerState; }
    int32_t Gesture() const { return mGesture; }
    uint16_t PanHysteresisMM() const { return mPanHysteresisMM; }
    uint16_t ZoomHysteresisMM() const { return mZoomHysteresisMM; }
    uint16_t RotateHysteresisDeg() const { return mRotateHysteresisDeg; }
    bool GesturesEnabled() const { return mGesturesEnabled; }

    // Degrees from (reference - pivot) to (current - pivot), clockwise positive.
    static double GetAngleBetweenPoints(const SPoint& pivot_I, const SPoint& reference_I, const SPoint& current_I);
    // Distance of p from the line through a and b, in whole millimetres.
    int32_t DistanceFromPointToLineInMM(const SPoint& p_I, const SPoint& a_I, const SPoint& b_I) const;

private:
    using Pair = std::array<Finger, 2>;
    using Deltas = std::array<SPoint, 2>;

    void ResetGestureSearch();
    void ResetReferencePoints(const Pair& current_I, Deltas& deltas_IO);
    void SyncZoomReferencePoints() { mZoomRefFingers = mRefFingers; }
    void UpdateHysteresisValues();
    bool UpdateState(TouchData& frame_IO, const Pair& current_I, Deltas& deltas_IO);
    bool UpdateActive(TouchData& frame_IO, const Pair& current_I, Deltas& deltas_IO);
    bool UpdateSettling(const Pair& current_I, Deltas& deltas_IO);
    void UpdateOneFinger(TouchData& frame_IO, const Pair& current_I, Deltas& deltas_IO);
    bool ShouldRunUpdate(int32_t gesture_I) const;
    void EliminateGesture(int32_t gesture_I);
    void UpdatePanScroll(TouchData& frame_IO, const Pair& current_I, Deltas& deltas_IO);
    void UpdateZoom(TouchData& frame_IO, const Pair& current_I, Deltas& deltas_IO);
    void UpdateRotate(TouchData& frame_IO, const Pair& current_I, Deltas& deltas_IO);
    SPoint Turned(const SPoint& position_I) const;

    int32_t mGesture = -1;
    int32_t mTwoFingerState = 0;
    std::array<bool, 3> mCandidates{true, true, true};
    Pair mRefFingers;
    Pair mZoomRefFingers;
    Finger mPivotFinger;
    bool mGesturesEnabled = true;
    uint16_t mPanHysteresisMM = 3;
    uint16_t mRotateHysteresisDeg = 5;
    uint16_t mZoomHysteresisMM = 10;
    // A finger already down when the stage starts is timed from 0: long past.
    double mLandingTime = 0.0;
    Finger mLandingFinger;
    bool mLanded = false; // mLandingFinger holds a landing
    bool mWaitForLanding = false;
    bool mGestureStarted = false;
    int32_t mSettleCountdown = 10;
    int32_t mLastZoomChange = 0;
};

// Three- to five-finger gestures: navigate or jump, application switch,
// lock and show desktop.
class C2FingerPlusGestureFilter : public CTwoFingerGestureStage {
public:
    explicit C2FingerPlusGestureFilter(COrvObservable* parent_I);
    ~C2FingerPlusGestureFilter() override;
    void Init() override;
    bool ProcessData(TouchData& frame_IO) override;

    uint16_t HandleConnected(COrvGeneric* node_I);
    uint16_t HandleAdvancedGesturesEnabled(COrvGeneric* node_I);

    int32_t AdvancedState() const { return mAdvancedState; }
    bool AdvancedActive() const { return mAdvancedActive; }
    bool AdvancedGesturesEnabled() const { return mAdvancedGesturesEnabled; }

private:
    struct SMotion {
        int32_t right = 0;
        int32_t left = 0;
        int32_t up = 0;
        int32_t down = 0;
    };

    void ProcessGestures(TouchData& frame_IO);
    void ResetGestures();
    void ResetReferencePoint(const TouchData& frame_I);
    void CheckForAdvancedGestureMode(TouchData& frame_IO);
    void HandleSearch(TouchData& frame_IO);
    void HandleMove(TouchData& frame_IO);
    void ExitGesture(TouchData& frame_IO);
    SMotion Motion(TouchData& frame_IO);
    void CheckForJump(TouchData& frame_IO);
    void CheckForAppSwitch(TouchData& frame_IO);
    void CheckForLock(TouchData& frame_IO);
    int64_t GetBoundingBoxAreaChange(const TouchData& frame_I) const;

    bool mAdvancedGesturesEnabled = true;
    uint32_t mGestureFingerCount = 0;
    double mGestureStartTime = 0.0; // 0: no gesture
    TouchData mReferenceFrame;
    int32_t mAdvancedState = 0;
    bool mAdvancedActive = false;
    int32_t mLeftRemainder = 0;  // mm
    int32_t mRightRemainder = 0; // mm
    int32_t mLockCountdown = 0;
};
