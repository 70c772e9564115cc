#pragma once

#include "Common/Filters/TouchContactGroup.h"
#include "Common/Filters/TouchRejectionTypes.h"
#include "Common/Foundation/Geometry.h"
#include "Common/Foundation/SensorTable.h"
#include "Common/Foundation/TabletOrientation.h"
#include "Common/Foundation/Timer.h"
#include "Common/Foundation/TouchData.h"
#include "Platform/Shortcuts.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

enum EDominantHand : int32_t {
    EDHRight = 0,
    EDHLeft = 1,
};
// The forced-hand value that means "detect from the pen".
inline constexpr EDominantHand kDominantHandNotForced = static_cast<EDominantHand>(2);

// Lift phases of a rejected contact.
enum ELiftPhase : int32_t {
    eLiftNone = 0,
    eLiftHidden = 1,
    eLiftPending = 2,
    eLiftSettled = 3,
};

// What the engine knows of a contact while it is on the surface.
struct _TouchRejectStats {
    ETIDStatus status = ETIDStatusUnknown;
    bool confident = false;
    bool confidentLite = false;
    int32_t liftPhase = eLiftNone;
    double firstSeen = 0.0;
    double lifetime = 0.0;
    Finger firstFinger;
    // Latest verdict of each judge; unknown until it gives one.
    std::array<ETIDStatus, EFUNC_MAXID> statusByFunctor{};
};

// Who the engine asks for the sensor it judges.
class ISensorIDSource {
public:
    virtual ~ISensorIDSource() = default;
    virtual SENSOR_ID_ GetSensorID() const = 0;
};

// True for the sensors whose rejection uses the touch-to-pen hold-off and
// hides rejected contacts from lite confidence.
bool IsFirstRejectionSensorGroup(SENSOR_ID_ sid_I);
bool IsSecondRejectionSensorGroup(SENSOR_ID_ sid_I);

// Tells fingers from palms: each judge (functor) gives every contact a
// verdict, the verdicts combine into a status that, once a rejection, lasts
// until the contact lifts, and the status becomes the contact's full and
// lite confidence. Rejections of contacts that were already shown lift them
// once (a forced up) and then hide them. Tables hold as many contacts as a
// frame holds in place, so a steady frame allocates nothing.
class CTouchRejectionContainer {
public:
    static constexpr size_t kMaxContacts = TouchData::kInlineFingers;

    explicit CTouchRejectionContainer(ISensorIDSource* owner_I);
    virtual ~CTouchRejectionContainer();
    CTouchRejectionContainer(const CTouchRejectionContainer&) = delete;
    CTouchRejectionContainer& operator=(const CTouchRejectionContainer&) = delete;

    // Makes the palm group's clear timer.
    void Init();

    bool AddFilter(EFunctorID id_I, bool inUse_I);
    void SetFilterInUse(EFunctorID id_I, bool inUse_I);
    bool IsFilterInUse(EFunctorID id_I) const;
    void ClearFiltersInUse();

    // --- settings
    void SetDefaultFingerExtentsMM(double width_I, double height_I);
    double DefaultFingerWidthMM() const { return mDefaultFingerWidth; }
    double DefaultFingerHeightMM() const { return mDefaultFingerHeight; }
    void SetPenRegionOffsetMM(double v_I) { mPenRegionOffset = v_I; }
    double PenRegionOffsetMM() const { return mPenRegionOffset; }
    void SetPenRegionRejectSlope(double slope_I);
    double LeftHandSlope() const { return mLeftHandSlope; }
    double RightHandSlope() const { return mRightHandSlope; }
    void SetPenRegionPenLiftHoldoffMsecs(double v_I) { mPenLiftHoldoff = v_I; }
    double PenRegionPenLiftHoldoffMsecs() const { return mPenLiftHoldoff; }
    void SetPenRegionTouch2PenHoldoffMsecs(double v_I) { mTouchToPenHoldoff = v_I; }
    double PenRegionTouch2PenHoldoffMsecs() const { return mTouchToPenHoldoff; }
    void SetBoundingCircleOffsetRadiusMM(double v_I) { mPalmGroup.SetBoundingCircleOffsetRadius(10.0 * v_I); }
    void SetCenterToCenterProximityThresholdMM(double v_I) { mCenterToCenterThreshold = v_I; }
    double CenterToCenterProximityThresholdMM() const { return mCenterToCenterThreshold; }
    void SetMaxGroupContacts(unsigned int v_I) { mMaxGroupContacts = v_I; }
    unsigned int MaxGroupContacts() const { return mMaxGroupContacts; }
    void SetForceDominantHand(EDominantHand hand_I);
    EDominantHand ForceDominantHand() const { return mForcedDominantHand; }
    void SetDominantHand(EDominantHand hand_I) { mDominantHand = hand_I; }
    void SetTraceRejectOnly(bool v_I) { mTraceRejectOnly = v_I; }
    bool TraceRejectOnly() const { return mTraceRejectOnly; }
    void SetTraceAcceptOnly(bool v_I) { mTraceAcceptOnly = v_I; }
    bool TraceAcceptOnly() const { return mTraceAcceptOnly; }
    void SetTracePenAndTouchRecords(bool v_I) { mTracePenAndTouch = v_I; }
    bool TracePenAndTouchRecords() const { return mTracePenAndTouch; }
    void SetTraceSizeOnlyFilter(bool v_I) { mTraceSize = v_I; }
    bool TraceSizeOnlyFilter() const { return mTraceSize; }
    void SetTracePenRegionFilter(bool v_I) { mTracePenRegion = v_I; }
    bool TracePenRegionFilter() const { return mTracePenRegion; }
    void SetTraceRejectGroupFilter(bool v_I) { mTraceRejectGroup = v_I; }
    bool TraceRejectGroupFilter() const { return mTraceRejectGroup; }
    void SetTracePalmRegionFilter(bool v_I) { mTracePalmRegion = v_I; }
    bool TracePalmRegionFilter() const { return mTracePalmRegion; }
    void SetTraceRejectIfPenInRange(bool v_I) { mRejectAllIfPenInRange = v_I; }
    bool RejectIfPenInRange() const { return mRejectAllIfPenInRange; }
    void SetEnableUseTabletTiltAngles(bool v_I) { mEnableUseTiltAngles = v_I; }
    bool EnableUseTabletTiltAngles() const { return mEnableUseTiltAngles; }

    // --- pen and tablet
    void SetPenInProx(bool inProx_I);
    void SetPenLocationMM(const SPoint& location_I) { mPenLocation = location_I; }
    void SetTabletTiltAngles(const SDeviceOrientation& tilt_I) { mTiltAngles = tilt_I; }
    void SetUseTabletTiltAngles(bool v_I) { mUseTiltAngles = v_I; }
    bool UseTabletTiltAngles() const { return mUseTiltAngles; }
    void SetTabletOrientation(ETabletOrientation orientation_I);

    // --- finger size
    void SetFingerCountsPerMM(double x_I, double y_I);
    void SetFingerCountsPerMM(double counts_I);
    void SetFingerExtentsMM(double width_I, double height_I, bool useDefaults_I);
    void SetFingerExtentsMMFromCounts(double widthCounts_I, double heightCounts_I, bool useDefaults_I);
    void SetOldAgeSizeFactor(double factor_I) { mOldAgeSizeFactor = factor_I; }
    double OldAgeSizeFactor() const { return mOldAgeSizeFactor; }
    void SyncTouchContactGroupToFingerExtents() { mPalmGroup.SetFingerExtents(mFingerExtents); }
    const _FingerExtents& FingerExtents() const { return mFingerExtents; }

    // One frame: verdicts, confidence flags, forced states, palm group.
    void Reject(TouchData& frame_IO);

    // --- queries
    EDominantHand GetDominantHand() const { return mDominantHand; }
    bool GetPenInProx() const { return mPenInProx; }
    const SPoint& GetPenLocationMM() const { return mPenLocation; }
    ETIDStatus GetStatusByFunctor(uint32_t id_I, EFunctorID functor_I) const;
    double GetLifetimeMsecs(uint32_t id_I) const;
    int32_t GetLiftPhase(uint32_t id_I) const;
    double ContactToPenDistance(const Finger& finger_I) const;
    size_t NumberOfRecords() const { return mRecordCount; }
    const CTouchContactGroup& PalmGroup() const { return mPalmGroup; }
    bool ClearTimerRunning() const { return mClearTimerRunning; }

    // Clears the palm group (the clear timer's callback).
    void PipContactsClearTimerCallBack();

private:
    struct Record {
        uint32_t id;
        _TouchRejectStats stats;
    };

    // Runs the judges in use; Reject turns their verdicts into the
    // contacts' flags.
    void ApplyFilters(TouchData& frame_IO);
    void FilterBySizeOnly(TouchData& frame_IO);
    void FilterByPenRegion(TouchData& frame_IO);
    void FilterByPenGroupRegion(TouchData& frame_IO);
    void FilterByNoFilter(TouchData& frame_IO);
    void FilterByRejectGroup(TouchData& frame_IO);
    void FilterByPalmRegion(TouchData& frame_IO);
    EDominantHand FindDominantHand(const TouchData& frame_I) const;

    void SetTIDStatus(uint32_t id_I, EFunctorID functor_I, ETIDStatus status_I, bool liftFlag_I);
    // The same for a record at hand; a contact without one (null) gets none.
    void SetTIDStatus(_TouchRejectStats* stats_IO, EFunctorID functor_I, ETIDStatus status_I, bool liftFlag_I)
    {
        // Most verdicts of a steady frame, in line: an accepted contact
        // accepted again, or given no verdict, keeps its status.
        if (stats_IO != nullptr && !liftFlag_I && stats_IO->status == ETIDStatusAccept && ::plat::ShortcutsOn()) {
            if (status_I == ETIDStatusAccept) {
                AcceptAgain(*stats_IO, functor_I);
                return;
            }
            if (status_I == ETIDStatusUnknown || status_I == ETIDStatusIgnored) {
                return;
            }
        }
        ApplyTIDStatus(stats_IO, functor_I, status_I, liftFlag_I);
    }
    void ApplyTIDStatus(_TouchRejectStats* stats_IO, EFunctorID functor_I, ETIDStatus status_I, bool liftFlag_I);
    // An accepted contact accepted again. A rejection lasts, so no judge has
    // rejected it: SetTIDConfidence would set just this.
    static void AcceptAgain(_TouchRejectStats& stats_IO, EFunctorID functor_I)
    {
        stats_IO.statusByFunctor[static_cast<size_t>(functor_I)] = ETIDStatusAccept;
        stats_IO.confident = true;
        stats_IO.confidentLite = true;
    }
    void SetTIDConfidence(_TouchRejectStats& stats_IO, EFunctorID functor_I, ETIDStatus status_I);

    _TouchRejectStats* FindStats(uint32_t id_I);
    const _TouchRejectStats* FindStats(uint32_t id_I) const;
    // The position of the record with the identifier; kNoRecord for none.
    static constexpr size_t kNoRecord = kMaxContacts;
    size_t FindRecord(uint32_t id_I) const;
    // The record of the frame's contact at index_I, as FindRecord and
    // FindStats would give it: taken from the lookups made once per frame
    // in Reject, which keeps the records in place while the judges run.
    size_t RecordOf(const TouchData& frame_I, uint32_t index_I) const
    {
        return index_I < mFrameRecordCount ? mFrameRecords[index_I] : FindRecord(frame_I.finger(index_I).ID());
    }
    _TouchRejectStats* StatsOf(const TouchData& frame_I, uint32_t index_I)
    {
        return index_I < mFrameRecordCount ? mFrameStats[index_I] : FindStats(frame_I.finger(index_I).ID());
    }
    _TouchRejectStats* CreateStats(uint32_t id_I);
    void EraseStats(uint32_t id_I);
    int RelevantTiltAngle() const;
    bool SensorHidesLite() const;
    void StartClearTimer();
    void CancelClearTimer();

    ISensorIDSource* mOwner;
    // SensorHidesLite's answer for the sensor it was last asked about; the
    // sensor is asked once per frame (mLiteAsked, cleared by Reject).
    mutable SENSOR_ID_ mLiteSensor = SID_INVALID;
    mutable bool mLiteHidden = false;
    mutable bool mLiteAsked = false;
    // The judges in the order they run.
    std::array<EFunctorID, EFUNC_MAXID> mFunctors{};
    size_t mFunctorCount = 0;
    _FingerExtents mFingerExtents;
    // The limits of a hand flat on the tablet, whole millimetres, following
    // the extents.
    double mFlatFingerWidth = 0.0;
    double mFlatFingerHeight = 0.0;
    // Sorted by id, like an ordered map, but in place.
    std::array<Record, kMaxContacts> mRecords{};
    size_t mRecordCount = 0;
    // Per contact of the frame being judged, in frame order, its record.
    std::array<size_t, kMaxContacts> mFrameRecords{};
    // The same as the records' stats, for the judges.
    std::array<_TouchRejectStats*, kMaxContacts> mFrameStats{};
    size_t mFrameRecordCount = 0;
    // The frame's contacts that are up or have no state.
    uint32_t mFrameUpCount = 0;
    CTouchContactGroup mPalmGroup;
    SPoint mPenLocation;
    SDeviceOrientation mTiltAngles;
    bool mUseTiltAngles = false;
    bool mEnableUseTiltAngles = true;
    ETabletOrientation mTabletOrientation = static_cast<ETabletOrientation>(1);
    double mLastPenFrameTime = 0.0;
    bool mPenInProx = false;
    double mPenProxStart = 0.0;
    double mTouchStart = 0.0;
    double mPenRegionOffset = 25.0;
    double mPenLiftHoldoff = 500.0;
    double mTouchToPenHoldoff = 0.0;
    double mLeftHandSlope = 1.0;
    double mRightHandSlope = -2.0;
    unsigned int mMaxGroupContacts = 5;
    // A judge without a flag is not in use.
    std::array<bool, EFUNC_MAXID> mInUse{};
    EDominantHand mDominantHand = EDHRight;
    double mOldAgeSizeFactor = 1.5;
    double mDefaultFingerWidth = 0.0;
    double mDefaultFingerHeight = 0.0;
    double mCenterToCenterThreshold = 0.0;
    EDominantHand mForcedDominantHand = kDominantHandNotForced;
    std::unique_ptr<CTimer> mClearTimer;
    bool mClearTimerRunning = false;
    bool mTraceRejectOnly = false;
    bool mTraceAcceptOnly = false;
    bool mTracePenAndTouch = false;
    bool mTraceSize = false;
    bool mTracePenRegion = false;
    bool mTraceRejectGroup = false;
    bool mTracePalmRegion = false;
    bool mRejectAllIfPenInRange = false;
};
