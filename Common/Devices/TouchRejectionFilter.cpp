/*
 * Puts the touch-rejection engine into the device's stage chain and feeds it what it judges
 * contacts by. The filter owns a CTouchRejectionContainer. Once the device reports Connected, the
 * filter subscribes to the pen state, pen point, tilt, orientation and sensor ID values, and it
 * drops those subscriptions when the device disconnects. The sensor ID picks the finger size and
 * resolution the engine assumes, and the "TouchRejectionFilter" settings section tunes the engine
 * further. Each frame either passes every contact as confident or goes through the engine. A
 * second stage, after the API, applies any forced up or down state a contact carries.
 */
#include "Common/Devices/TouchRejectionFilter.h"

#include "Common/Devices/TouchDevice.h"
#include "Common/Driver/SystemInfo.h"
#include "Common/Filters/NodeValue.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvVariant.h"
#include "Common/Foundation/OrvVariantRecordTypes.h"
#include "Common/Foundation/VendorID.h"
#include "Common/Settings/SettingsMap.h"

#include <string>

namespace {

// Read as a value node of that type reads its default from settings.
template <class T>
T SettingOr(const std::shared_ptr<CSettingsMap>& map_I, const char* key_I, T absent_I)
{
    // The key is read through a throwaway value node of the same type, so it is converted the way
    // such a node converts its default. If the node is not changed, absent_I comes back.
    COrvVariant<T, ThreadPolicyUnsafeAccess> node(absent_I, nullptr, key_I, EParameterIDNothing);
    node.DefaultFromSettings(map_I);
    return node.GetVal();
}

uint16_t ProductOf(SENSOR_ID_ sid_I)
{
    // Only the low 16 bits of the sensor ID are kept: an ID of 0x0005032B gives 0x032B.
    return static_cast<uint16_t>(sid_I & 0xFFFFu);
}

} // namespace

CTouchRejectionFilter::CTouchRejectionFilter(COrvObservable* parent_I)
    : CDataFilter(parent_I, Stages::kTouchRejection)
{
    // The engine is made and initialised before anything subscribes, so every handler can use
    // mEngine without a null check.
    mEngine = std::make_unique<CTouchRejectionContainer>(this);
    mEngine->Init();
    // A filter outside a touch device is flagged. Its simulated-finger calls then do nothing, and
    // no ID counts as simulated.
    mTouchDevice = FindAncestor<CTouchDevice>();
    ORV_ASSERT_TEXT(mTouchDevice != nullptr, "mTouchDevice");
}

CTouchRejectionFilter::~CTouchRejectionFilter() = default;

void CTouchRejectionFilter::Init()
{
    CDataFilter::Init();
    // Only Connected is watched from the start; the other five subscriptions follow the connection
    // state.
    SubscribeTo(DevicePath("Connected"), &CTouchRejectionFilter::HandleConnected);
}

uint16_t CTouchRejectionFilter::HandleConnected(COrvGeneric* node_I)
{
    const auto connected = ExpectedValue<bool>(node_I, "connected");
    // A payload that is not a bool leaves the subscriptions as they were.
    if (!connected) {
        return 0;
    }
    const std::string penState = DevicePath("PenStateForRejection");
    const std::string sensorID = DevicePath("SensorID");
    const std::string penPoint = DevicePath("RawPenPoint");
    const std::string tilt = DevicePath("TabletTiltAngles");
    const std::string orientation = DevicePath("TabletOrientation");
    if (*connected) {
        SubscribeTo(penState, &CTouchRejectionFilter::HandlePenState);
        SubscribeTo(sensorID, &CTouchRejectionFilter::HandleSensorID);
        SubscribeTo(penPoint, &CTouchRejectionFilter::HandleRawPenPoint);
        SubscribeTo(tilt, &CTouchRejectionFilter::HandleTabletTiltAngles);
        SubscribeTo(orientation, &CTouchRejectionFilter::HandleTabletOrientationChange);
    } else {
        UnsubscribeFrom(penState);
        UnsubscribeFrom(sensorID);
        UnsubscribeFrom(penPoint);
        UnsubscribeFrom(tilt);
        UnsubscribeFrom(orientation);
    }
    return 0;
}

uint16_t CTouchRejectionFilter::HandlePenState(COrvGeneric* node_I)
{
    if (const auto inProx = ExpectedValue<bool>(node_I, "pPenInProx")) {
        mEngine->SetPenInProx(*inProx);
    }
    return 0;
}

uint16_t CTouchRejectionFilter::HandleRawPenPoint(COrvGeneric* node_I)
{
    if (const auto point = ExpectedValue<SPoint>(node_I, "pRawPenPoint")) {
        mEngine->SetPenLocationMM(*point);
    }
    return 0;
}

uint16_t CTouchRejectionFilter::HandleTabletTiltAngles(COrvGeneric* node_I)
{
    // Tilt is used only when the engine was enabled for it, for example by the
    // EnableUseTabletTiltAngles setting. In that case each valid angle set also switches the
    // engine to using the angles.
    if (!mEngine->EnableUseTabletTiltAngles()) {
        return 0;
    }
    if (const auto tilt = ExpectedValue<SDeviceOrientation>(node_I, "pTabletTiltAngles")) {
        mEngine->SetTabletTiltAngles(*tilt);
        mEngine->SetUseTabletTiltAngles(true);
    }
    return 0;
}

uint16_t CTouchRejectionFilter::HandleTabletOrientationChange(COrvGeneric* node_I)
{
    if (const auto orientation = ExpectedValue<uint16_t>(node_I, "pTabletOrientation")) {
        mEngine->SetTabletOrientation(static_cast<ETabletOrientation>(*orientation));
    }
    return 0;
}

uint16_t CTouchRejectionFilter::HandleSensorID(COrvGeneric* node_I)
{
    if (const auto sid = ExpectedValue<SENSOR_ID_>(node_I, "pSensorID")) {
        // Each sensor ID that arrives classifies the sensor again, so finger size and resolution
        // follow a change of sensor.
        mSensorID = *sid;
        ClassifySensor();
    }
    return 0;
}

SENSOR_ID_ CTouchRejectionFilter::GetSensorID() const
{
    ORV_ASSERT(mSensorID != SID_INVALID);
    return mSensorID;
}

void CTouchRejectionFilter::ClassifySensor()
{
    const SENSOR_ID_ sid = GetSensorID();
    const bool first = IsFirstRejectionSensorGroup(sid);
    const bool second = IsSecondRejectionSensorGroup(sid);
    // Both rejection groups use confidence and get counts per millimetre from the device's
    // extents. An extent that cannot be read counts as an empty SPoint.
    if (first || second) {
        mUseConfidence = true;
        const SPoint physical = PeekValue<SPoint>(RequestDataX(DevicePath("PhysicalExtents"))).value_or(SPoint());
        const SPoint logical = PeekValue<SPoint>(RequestDataX(DevicePath("LogicalExtents"))).value_or(SPoint());
        const SDoublePoint countsPerMM = CSystemInfo::GetResolutionInMM(physical, logical);
        mEngine->SetFingerCountsPerMM(countsPerMM.x, countsPerMM.y);
    }
    if (first) {
        const uint16_t product = ProductOf(sid);
        // These two products get a 32 by 32 mm finger and an old-age factor of 1.0. The rest of
        // the first group use 18 by 21 mm and 1.5.
        if (product == 0x32B || product == 0x32C) {
            mEngine->SetFingerExtentsMM(32, 32, true);
            mEngine->SetOldAgeSizeFactor(1.0);
        } else {
            mEngine->SetFingerExtentsMM(18, 21, true);
            mEngine->SetOldAgeSizeFactor(1.5);
        }
    } else if (second) {
        mEngine->SetFingerExtentsMM(18, 18, true);
    } else {
        // Any other sensor turns rejection off. mEnabled is also the default for the Enabled key,
        // so a later settings read without that key keeps it off. With the 10 counts per mm set
        // next, 180 by 210 counts would be 18 by 21 mm.
        mEnabled = false;
        mEngine->SetFingerCountsPerMM(10);
        mEngine->SetFingerExtentsMMFromCounts(180, 210, true);
    }
    // Runs after every branch, so the contact groups match the finger size just chosen.
    mEngine->SyncTouchContactGroupToFingerExtents();
}

void CTouchRejectionFilter::InsertSimulatedFinger(const Finger& finger_I)
{
    if (mTouchDevice != nullptr) {
        mTouchDevice->InsertSimulatedFinger(finger_I);
    }
}

bool CTouchRejectionFilter::IsSimulatedFingerID(uint32_t id_I) const
{
    return mTouchDevice != nullptr && mTouchDevice->IsSimulatedFingerID(id_I);
}

void CTouchRejectionFilter::RemoveSimulatedFingerID(uint32_t id_I)
{
    if (mTouchDevice != nullptr) {
        mTouchDevice->RemoveSimulatedFingerID(id_I);
    }
}

void CTouchRejectionFilter::DefaultFromSettings(std::shared_ptr<CSettingsMap> map_I)
{
    CDataFilter::DefaultFromSettings(map_I);
    // With no map, or no TouchRejectionFilter section, every engine setting stays as it was.
    if (!map_I) {
        return;
    }
    const std::shared_ptr<CSettingsMap> sub = map_I->ObjectForKey<CSettingsMap>("TouchRejectionFilter");
    if (!sub) {
        return;
    }
    CTouchRejectionContainer& engine = *mEngine;
    // Every key is read before any is applied.
    const double fingerWidth = SettingOr<double>(sub, "FingerWidthMM", 0.0);
    const double fingerHeight = SettingOr<double>(sub, "FingerHeightMM", 0.0);
    const double penOffset = SettingOr<double>(sub, "PenRegionOffsetMM", 0.0);
    const double slope = SettingOr<double>(sub, "PenRegionRejectSlope", 0.0);
    const double penLift = SettingOr<double>(sub, "PenRegionPenLiftHoldoffMsecs", 0.0);
    const double touchToPen = SettingOr<double>(sub, "PenRegionTouch2PenHoldoffMsecs", 0.0);
    const double circleOffset = SettingOr<double>(sub, "BoundingCircleOffsetRadiusMM", 0.0);
    const double proximity = SettingOr<double>(sub, "CenterToCenterProximityThresholdMM", 0.0);
    const uint8_t maxGroup = SettingOr<uint8_t>(sub, "MaxGroupContacts", 0);
    const uint8_t forceHand = SettingOr<uint8_t>(sub, "ForceDominantHand", 2);
    const bool enabled = SettingOr<bool>(sub, "Enabled", mEnabled);
    const bool bySize = SettingOr<bool>(sub, "EnableBySizeOnly", engine.IsFilterInUse(EFUNC_SIZEONLY));
    const bool byPen = SettingOr<bool>(sub, "EnableByPenRegion", engine.IsFilterInUse(EFUNC_PENREGION));
    const bool byPenGroup = SettingOr<bool>(sub, "EnableByPenGroupRegion", engine.IsFilterInUse(EFUNC_PENGROUPREGION));
    const bool byPalm = SettingOr<bool>(sub, "EnableByPalmRegion", engine.IsFilterInUse(EFUNC_PALMREGION));
    const bool traceReject = SettingOr<bool>(sub, "EnableTraceRejectOnly", engine.TraceRejectOnly());
    const bool traceAccept = SettingOr<bool>(sub, "EnableTraceAcceptOnly", engine.TraceAcceptOnly());
    const bool tracePenTouch = SettingOr<bool>(sub, "EnableTracePenAndTouchRecords", engine.TracePenAndTouchRecords());
    const bool rejectAll = SettingOr<bool>(sub, "EnableRejectAllIfPenInRange", engine.RejectIfPenInRange());
    const bool traceSize = SettingOr<bool>(sub, "EnableTraceSizeOnlyFilter", engine.TraceSizeOnlyFilter());
    const bool tracePen = SettingOr<bool>(sub, "EnableTracePenRegionFilter", engine.TracePenRegionFilter());
    const bool traceGroup = SettingOr<bool>(sub, "EnableTraceRejectGroupFilter", engine.TraceRejectGroupFilter());
    const bool tracePalm = SettingOr<bool>(sub, "EnableTracePalmRegionFilter", engine.TracePalmRegionFilter());
    const bool useTilt = SettingOr<bool>(sub, "EnableUseTabletTiltAngles", engine.EnableUseTabletTiltAngles());

    // Both sides must be above 1 mm: 15 by 0.5 changes nothing.
    if (fingerWidth > 1 && fingerHeight > 1) {
        engine.SetDefaultFingerExtentsMM(fingerWidth, fingerHeight);
    }
    if (penOffset > 0) {
        engine.SetPenRegionOffsetMM(penOffset);
    }
    if (slope > 0) {
        engine.SetPenRegionRejectSlope(slope);
    }
    if (penLift > 0) {
        engine.SetPenRegionPenLiftHoldoffMsecs(penLift);
    }
    if (touchToPen > 0) {
        engine.SetPenRegionTouch2PenHoldoffMsecs(touchToPen);
    }
    if (circleOffset > 0) {
        engine.SetBoundingCircleOffsetRadiusMM(circleOffset);
    }
    if (proximity > 0) {
        engine.SetCenterToCenterProximityThresholdMM(proximity);
    }
    if (maxGroup != 0) {
        engine.SetMaxGroupContacts(maxGroup);
    }
    // 2 means leave the hand as it is; any other number is cast to EDominantHand.
    if (forceHand != 2) {
        engine.SetForceDominantHand(static_cast<EDominantHand>(forceHand));
    }
    // Unlike the numeric settings, every flag is written back, whether it changed or not.
    mEnabled = enabled;
    engine.SetFilterInUse(EFUNC_SIZEONLY, bySize);
    engine.SetFilterInUse(EFUNC_PENREGION, byPen);
    engine.SetFilterInUse(EFUNC_PENGROUPREGION, byPenGroup);
    engine.SetFilterInUse(EFUNC_PALMREGION, byPalm);
    engine.SetTraceRejectOnly(traceReject);
    engine.SetTraceAcceptOnly(traceAccept);
    engine.SetTracePenAndTouchRecords(tracePenTouch);
    engine.SetTraceRejectIfPenInRange(rejectAll);
    engine.SetTraceSizeOnlyFilter(traceSize);
    engine.SetTracePenRegionFilter(tracePen);
    engine.SetTraceRejectGroupFilter(traceGroup);
    engine.SetTracePalmRegionFilter(tracePalm);
    engine.SetEnableUseTabletTiltAngles(useTilt);
}

bool CTouchRejectionFilter::ProcessData(TouchData& frame_IO)
{
    // Confidence use is set on every frame, even when rejection is off.
    frame_IO.UseConfidence(mUseConfidence);
    // Until the sensor is known (a device that starts disabled lets go
    // before it connects) there is nothing to judge by: every contact
    // passes, as when rejection is off.
    if (!mEnabled || mSensorID == SID_INVALID) {
        for (uint32_t i = 0; i < frame_IO.numFingers(); ++i) {
            frame_IO.finger(i).SetConfidence();
            frame_IO.finger(i).SetConfidenceLite();
        }
        return true;
    }
    // The engine marks the contacts. The confident range is then rebuilt, and its count is
    // compared with the count from the last judged frame.
    mEngine->Reject(frame_IO);
    frame_IO.CreateAllConfidentFingersRange(true);
    const size_t confident = frame_IO.ConfidentAdjustedFingerCount();
    // Only a change in the confident count adds an updateCachedPositions event, for example 2
    // confident contacts becoming 1. An unchanged count adds nothing.
    if (confident != mLastConfidentCount) {
        frame_IO.addEvent<TouchEvents::updateCachedPositions>();
        mLastConfidentCount = confident;
    }
    // Always true: this stage never drops a frame.
    return true;
}

CTouchRejectionPostAPIFilter::CTouchRejectionPostAPIFilter(COrvObservable* parent_I)
    : CDataFilter(parent_I, Stages::kTouchRejectionPostAPI)
{
}

bool CTouchRejectionPostAPIFilter::ProcessData(TouchData& frame_IO)
{
    for (uint32_t i = 0; i < frame_IO.numFingers(); ++i) {
        Finger& contact = frame_IO.finger(i);
        // A contact without a forced state keeps its own. Forced up wins over forced down, and a
        // forced state that is neither sets eNone.
        if (!contact.UseForcedState()) {
            continue;
        }
        if (contact.HasForcedState(eUp)) {
            contact.SetState(eUp);
        } else if (contact.HasForcedState(eDown)) {
            contact.SetState(eDown);
        } else {
            contact.SetState(eNone);
        }
    }
    return true;
}
