#pragma once

#include "Common/Devices/ContactTables.h"
#include "Common/Devices/DisplayFollowingFilter.h"
#include "Common/Foundation/FrameStorage.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class CTouchDevice;

// A gesture stage that needs no recognisers: it follows every contact of the
// frame, decides the pointer action of the frame's centre of gravity and
// appends the two- to five-finger gesture events itself, for the absolute
// publisher that follows it. Positions are device counts with y growing
// downward; speeds assume frames at 100 Hz.
class CVarrowGestureFilter : public CDisplayFollowingFilter {
public:
    enum EGestureState : uint32_t { kNone = 0, kEnded = 1, kZoom = 2, kScroll = 3, kRotate = 4 };

    enum EFeature : uint32_t {
        kTap2ToRightClick = 1,
        kAddAFingerToRightClick,
        kSmartZoom,
        kSwipe,
        kScrollFeature,
        kSwipeFromRight,
        kZoomFeature,
        kRotateFeature,
        k3FDoubleTapHold,
        k3FSwipe,
        k3FSwipeUp,
        k3FSwipeDown,
        k3FTapHold,
        k4FSwipeLeftRight,
        k4FSwipeUp,
        k4FSwipeDown,
        k4FPinch,
        k4FSpread,
        k5FTapHold,
        k5FSwipeDown,
        kFeatureCount
    };

    // What the stage keeps of every contact since the last reset.
    struct ContactStateData {
        uint32_t id = 0;
        SPoint position;
        SPoint previous;
        SPoint startingPoint;
        SPoint fromStart;
        SPoint delta;
        double distance = 0.0; // mm travelled
        uint32_t age = 0;      // frames seen down; 0 = not yet seen
        uint32_t lifted = 0;
        double slope = 0.0;
    };

    // Smoothed scroll speed in mm/s; two zero samples in a row are ignored.
    struct ScrollSpeed {
        SDoublePoint speed;
        double smoothing = 0.5;
        int32_t zeroCount = 0;
        void Reset();
        void Add(const SDoublePoint& sample);
        double Speed() const;
    };

    explicit CVarrowGestureFilter(COrvObservable* parent_I);
    ~CVarrowGestureFilter() override;

    void Init() override;
    bool ProcessData(TouchData& frame_IO) override;

    uint16_t HandleConnected(COrvGeneric* node_I);
    uint16_t HandleDisplayID(COrvGeneric* node_I);
    uint16_t HandleDisplayChange(COrvGeneric* node_I);
    uint16_t HandleUseOrvelGestures(COrvGeneric* node_I);

    void SetFeatureEnabled(uint32_t feature_I, bool enabled_I);
    bool IsFeatureActive(uint32_t feature_I) const { return feature_I < mFeatures.size() && mFeatures[feature_I]; }

    static double GetSlopeAngleOfLine(const SPoint& a_I, const SPoint& b_I);

    uint32_t CountsPerMM() const { return mCountsPerMM; }
    const SDoublePoint& EdgeLine() const { return mEdgeLine; }
    uint32_t GestureState() const { return mGestureState; }
    bool ThrowActive() const { return mThrowActive; }

private:
    // A hand's worth of contacts, and of the IDs seen since the last reset,
    // is kept without the heap.
    static constexpr size_t kInlineContacts = 16;
    static constexpr size_t kInlineStates = 32;
    using Contacts = CSortedIdTable<Finger, kInlineContacts>;
    using ContactStates = CStableIdTable<ContactStateData, kInlineStates>;
    using FingerList = std::vector<Finger>;
    using FingerPointers = InlineVector<const Finger*, kInlineContacts>;

    template <uint32_t Feature>
    uint16_t FeatureEnableChanged(COrvGeneric* node_I);
    uint16_t DoubleClickAssistMultiplierChanged(COrvGeneric* node_I);

    double PhysicalDistanceInMM(const SPoint& a_I, const SPoint& b_I) const;
    void CalCenterOfGravity(TouchData& frame_IO) const;
    void RemoveRecentFingers(uint32_t age_I);
    bool ContactsAreParallel() const;
    bool ContactsAreInSameDirection(bool strict_I) const;
    void ResetRecognizerState(TouchData& frame_IO);
    void PublishThrow(TouchData& frame_IO, bool request_I);
    void PublishThrowStop(TouchData& frame_IO);
    void SetHidEnabled(bool enabled_I);
    void ArmTapTimer(double seconds_I);
    void CancelTapTimer();
    ContactStateData& StateOf(uint32_t id_I) { return mContactStateMap[id_I]; }
    FingerPointers GestureContacts() const;

    void UpdateEdgeLine();
    // Releases a pressed button and forgets the touch and any throw request.
    void ReleaseAll(TouchData& frame_IO);
    void UpdateContacts(TouchData& frame_IO);
    bool ProcessLift(TouchData& frame_IO, const FingerList& up_I);
    void LiftGestures(TouchData& frame_IO);
    bool ProcessLive(TouchData& frame_IO, const FingerList& up_I, const FingerList& down_I, uint32_t smallestAge_I);
    void StartTwoFingerGesture(TouchData& frame_IO, const FingerList& up_I, uint32_t smallestAge_I);
    void RunGesture(TouchData& frame_IO, uint32_t before_I);

    CTouchDevice* mTD = nullptr;
    Contacts mContacts;
    ContactStates mContactStateMap;
    // The frame's contacts, and those up and down; room for a hand's worth
    // is made once.
    FingerList mLive;
    FingerList mUp;
    FingerList mDown;
    uint32_t mGestureState = kNone;
    uint32_t mCountsPerMM = 0;
    SDisplayInfo mDisplayInfo;
    SPoint mLogicalExtents;
    bool mTapTimerArmed = false;
    bool mTwoFingerTapPending = false;
    bool mThreeFingerTapPending = false;
    SPoint mTapPoint;
    TouchData mSavedFrame;
    std::array<bool, kFeatureCount> mFeatures{};
    bool mButtonDown = false;
    bool mWindowsHID = false;
    int32_t mScrollFrames = 0;
    double mCurrentAngle = 0.0;
    double mPreviousAngle = 0.0;
    SDoublePoint mEdgeMargin;
    SDoublePoint mEdgeLine;
    bool mUseOrvelGestures = true;
    ScrollSpeed mScrollSpeed;
    double mThrowStartTime = 0.0;
    double mThrowDuration = 0.0;
    bool mThrowStopped = false;
    bool mContactsMoved = false;
    bool mThrowActive = false;
    double mDoubleClickAssistMultiplier = 1.0;
};
