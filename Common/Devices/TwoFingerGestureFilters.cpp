/*
 * Turns contacts of the first two firmware indices into system gestures, and three to five
 * contacts into navigation, app-switch, lock and show-desktop events. The shared base follows
 * connection, pen range and display orientation through subscriptions, so the frame path itself
 * reads only cached members. The two-finger stage moves from idle to settling, searching and
 * active. While searching it runs the pan, zoom and rotate tests each frame and drops candidates
 * until one publishes. The multi-finger stage times the arrival of fingers from the first frame
 * with contacts, picks a gesture by the highest finger count seen and compares later frames
 * against a saved reference frame. Both stages let frames through unchanged until a usable
 * resolution is known.
 */
#include "Common/Devices/TwoFingerFilters.h"

#include "Common/Commands/ApplicationGestures.h"
#include "Common/Driver/SystemInfo.h"
#include "Common/Filters/NodeValue.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvVariant.h"
#include "Common/Foundation/Saturate.h"
#include "Common/Foundation/TimeStamp.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

using namespace TouchEvents;

namespace {

// A relative node path. HandleDisplayID appends "DisplayList/" and the display identifier to it.
const char* const kSystemInfoPath = "this/../../../../../SystemInfo/";

// Values 0 to 2 index mCandidates. eEliminated matches none of them and is not eNoGestureYet, so
// once it is set ShouldRunUpdate is false for every gesture until the search is reset.
enum EGesture : int32_t { eNoGestureYet = -1, ePan = 0, eZoom = 1, eRotate = 2, eEliminated = 4 };

enum ETwoFingerState : int32_t { eIdle = 0, eSettling = 1, eSearching = 2, eActive = 3, eNoGesture = 4 };

// eAdvFinished publishes nothing more and only waits for every finger to be up.
enum EAdvancedState : int32_t { eAdvIdle = 0, eAdvSearching = 1, eAdvMoving = 2, eAdvSwitching = 3, eAdvFinished = 5 };

bool IsLanding(const Finger& finger_I)
{
    return finger_I.HasState(eDown) && !finger_I.HasState(eHover);
}

SPoint Difference(const SPoint& a_I, const SPoint& b_I)
{
    return SPoint(SaturateInt64ToNegatableInt32(int64_t{a_I.x} - b_I.x), SaturateInt64ToNegatableInt32(int64_t{a_I.y} - b_I.y));
}

// Sensor positions fit in far fewer bits, but products of outside values
// must not overflow: they saturate.
int64_t Product(int64_t a_I, int64_t b_I)
{
    int64_t result = 0;
    // The overflow result takes its sign from the operands. The negative bound is INT64_MIN + 1 so
    // that callers can negate it, as in -Product, without overflowing.
    if (__builtin_mul_overflow(a_I, b_I, &result)) {
        return (a_I < 0) == (b_I < 0) ? INT64_MAX : INT64_MIN + 1;
    }
    return result;
}

int64_t Sum(int64_t a_I, int64_t b_I)
{
    int64_t result = 0;
    // Addition can only overflow when both operands have the same sign, so the sign of a_I decides
    // which bound is returned.
    if (__builtin_add_overflow(a_I, b_I, &result)) {
        return a_I < 0 ? INT64_MIN + 1 : INT64_MAX;
    }
    return result;
}

bool IsZero(const SPoint& p_I)
{
    return p_I.x == 0 && p_I.y == 0;
}

// Both non-zero and more than 90 degrees apart.
bool Opposed(const SPoint& a_I, const SPoint& b_I)
{
    if (IsZero(a_I) || IsZero(b_I)) {
        return false;
    }
    // A negative dot product means the angle between the two motions exceeds 90 degrees.
    return Sum(Product(a_I.x, b_I.x), Product(a_I.y, b_I.y)) < 0;
}

double StepAmount(CApplicationGestures::EAppGesture gesture_I)
{
    // The scale factor for each gesture comes from the shared application-gestures instance.
    return CApplicationGestures::SharedInstance()->GetDefaultStepAmount(gesture_I);
}

bool AnyDown(const TouchData& frame_I)
{
    return frame_I.fingerDownCount() > 0;
}

} // namespace

// ---- what both gesture stages share --------------------------------------------------

CTwoFingerGestureStage::CTwoFingerGestureStage(COrvObservable* parent_I, const SStageIdentity& identity_I)
    : CDataFilter(parent_I, identity_I)
{
}

CTwoFingerGestureStage::~CTwoFingerGestureStage() = default;

void CTwoFingerGestureStage::SubscribePen()
{
    // Followed rather than read per frame: the frame path looks nothing up.
    if (RequestDataX(DevicePath("PenInRange")) == nullptr) {
        ORV_ASSERT_MSG("pPenInRange");
        mPenInRange = false;
        return;
    }
    SubscribeTo(DevicePath("PenInRange"), &CTwoFingerGestureStage::HandlePenInRange);
}

uint16_t CTwoFingerGestureStage::HandlePenInRange(COrvGeneric* node_I)
{
    mPenInRange = ExpectedValue<bool>(node_I, "pPenInRange").value_or(false);
    return 0;
}

// Called by both stages' connection handlers. A false result tells them to keep their previous
// settings.
bool CTwoFingerGestureStage::ReadConnection(COrvGeneric* node_I)
{
    const auto connected = ExpectedValue<bool>(node_I, "connected");
    if (!connected || !*connected) {
        return false;
    }
    const SPoint physical = PeekValue<SPoint>(RequestDataX(DevicePath("PhysicalExtents"))).value_or(SPoint());
    mLogicalExtents = PeekValue<SPoint>(RequestDataX(DevicePath("LogicalExtents"))).value_or(SPoint());
    const SDoublePoint resolution = CSystemInfo::GetResolutionInMM(physical, mLogicalExtents);
    // The larger axis resolution is used for both axes.
    const double larger = std::max(resolution.x, resolution.y);
    // Any extents may be reported; what is no usable resolution counts as 0.
    mCountsPerMM = std::isfinite(larger) ? std::max(0, SaturateToInt32(larger)) : 0;
    // A zero resolution still returns true. Resolved() then stays false and both stages pass every
    // frame through unchanged.
    ORV_ASSERT_TEXT(mCountsPerMM != 0, "mCountsPerMM != 0");
    return true;
}

uint16_t CTwoFingerGestureStage::HandleDisplayID(COrvGeneric* node_I)
{
    // An empty or wrongly typed identifier keeps the current display subscription.
    const auto id = ExpectedValue<std::string>(node_I, "pDisplayID");
    if (!id || id->empty()) {
        return 0;
    }
    // The previous display's subscription is dropped before the new identifier is checked. If the
    // new display cannot be read, the orientation keeps its old value.
    if (!mDisplayPath.empty()) {
        UnsubscribeFrom(mDisplayPath);
    }
    // An identifier names a display of the list, never a path.
    if (id->find('/') != std::string::npos) {
        return 0;
    }
    const std::string path = std::string(kSystemInfoPath) + "DisplayList/" + *id;
    const auto display = PeekValue<SDisplayInfo>(RequestDataX(path));
    if (!display) {
        return 0;
    }
    mOrientation = static_cast<int32_t>(display->displayOrient);
    mDisplayPath = path;
    SubscribeTo(mDisplayPath, &CTwoFingerGestureStage::HandleDisplayChange);
    return 0;
}

uint16_t CTwoFingerGestureStage::HandleDisplayChange(COrvGeneric* node_I)
{
    // No node: the display went away, and its subscription with it.
    if (node_I == nullptr) {
        mDisplayPath.clear();
        return 0;
    }
    // A node of the wrong type also clears the path. The orientation is left as it was.
    if (const auto display = ExpectedValue<SDisplayInfo>(node_I, "pDisplayInfo")) {
        mOrientation = static_cast<int32_t>(display->displayOrient);
    } else {
        mDisplayPath.clear();
    }
    return 0;
}

int32_t CTwoFingerGestureStage::ToMM(int64_t counts_I) const
{
    // The integer division truncates toward zero, so -79 counts at 40 per mm give -1. It relies on
    // mCountsPerMM > 0, which both ProcessData methods check through Resolved() before any
    // measurement.
    return SaturateInt64ToNegatableInt32(counts_I / mCountsPerMM);
}

int32_t CTwoFingerGestureStage::PhysicalDistanceInMM(const SPoint& a_I, const SPoint& b_I) const
{
    // Computed in double so the squares cannot overflow. For example, (0,0) to (300,400) at 40
    // counts per mm is 500 / 40 = 12.5, truncated to 12.
    const double dx = static_cast<double>(a_I.x) - b_I.x;
    const double dy = static_cast<double>(a_I.y) - b_I.y;
    return static_cast<int32_t>(std::sqrt(dx * dx + dy * dy) / mCountsPerMM);
}

// ---- two fingers ----------------------------------------------------------------------

C2FingerGestureFilter::C2FingerGestureFilter(COrvObservable* parent_I)
    : CTwoFingerGestureStage(parent_I, Stages::kTwoFingerGesture)
{
    // Kept for the settings and the preferences; the stage reads none.
    AddChild(new COrvVariant<int32_t, ThreadPolicyUnsafeAccess>(100, this, "PanScrollModifier",
                                                                EParameterIDPanScrollModifier));
    AddChild(new COrvVariant<int32_t, ThreadPolicyUnsafeAccess>(100, this, "ZoomModifier", EParameterIDZoomModifier));
    AddChild(
        new COrvVariant<int32_t, ThreadPolicyUnsafeAccess>(100, this, "RotateModifier", EParameterIDRotateModifier));
    ResetGestureSearch();
}

C2FingerGestureFilter::~C2FingerGestureFilter() = default;

void C2FingerGestureFilter::Init()
{
    SubscribeDevice(&C2FingerGestureFilter::HandleConnected);
    SubscribeTo(ManagerPath("GesturesEnabled"), &C2FingerGestureFilter::HandleGesturesEnabled);
}

uint16_t C2FingerGestureFilter::HandleConnected(COrvGeneric* node_I)
{
    if (!ReadConnection(node_I)) {
        return 0;
    }
    // Each value keeps its previous setting when the manager lacks it. The three hysteresis values
    // are overwritten by UpdateHysteresisValues on every reference reset.
    mGesturesEnabled = PeekValue<bool>(RequestDataX(ManagerPath("GesturesEnabled"))).value_or(mGesturesEnabled);
    mPanHysteresisMM =
        PeekValue<uint16_t>(RequestDataX(ManagerPath("GesturesPanScrollHysteresisMM"))).value_or(mPanHysteresisMM);
    mRotateHysteresisDeg =
        PeekValue<uint16_t>(RequestDataX(ManagerPath("GesturesRotateHysteresisDeg"))).value_or(mRotateHysteresisDeg);
    mZoomHysteresisMM =
        PeekValue<uint16_t>(RequestDataX(ManagerPath("GesturesZoomHysteresisMM"))).value_or(mZoomHysteresisMM);
    return 0;
}

uint16_t C2FingerGestureFilter::HandleGesturesEnabled(COrvGeneric* node_I)
{
    // A wrongly typed value disables the gestures.
    mGesturesEnabled = ExpectedValue<bool>(node_I, "pGesturesEnabled").value_or(false);
    return 0;
}

// mLanded, mLandingFinger, mLastZoomChange and mPivotFinger survive a reset.
void C2FingerGestureFilter::ResetGestureSearch()
{
    mGesture = eNoGestureYet;
    mTwoFingerState = eIdle;
    mGestureStarted = false;
    mRefFingers = Pair();
    mZoomRefFingers = Pair();
    mWaitForLanding = false;
    mSettleCountdown = 10;
    mCandidates = {true, true, true};
}

void C2FingerGestureFilter::ResetReferencePoints(const Pair& current_I, Deltas& deltas_IO)
{
    mRefFingers = current_I;
    UpdateHysteresisValues();
    // The deltas are zeroed so that the updates still to run on this frame see no motion since the
    // new reference.
    deltas_IO = Deltas();
}

void C2FingerGestureFilter::UpdateHysteresisValues()
{
    const int32_t apart = PhysicalDistanceInMM(mRefFingers[0].Position(), mRefFingers[1].Position());
    mPanHysteresisMM = 20;
    mZoomHysteresisMM = 20;
    // Fingers 60 mm apart get a 10 degree rotate hysteresis. Fingers 30 mm apart get 45 degrees,
    // so close fingers must turn much further before a rotation is accepted.
    mRotateHysteresisDeg = apart > 49 ? 10 : 45;
}

SPoint C2FingerGestureFilter::Turned(const SPoint& p_I) const
{
    const SPoint& e = mLogicalExtents;
    // Maps a sensor point into the display's orientation using the logical extents. For example,
    // orientation 2 with extents (1000,800) maps (100,50) to (900,750). Orientation 0 and unknown
    // values leave the point unchanged.
    switch (mOrientation) {
    case 1:
        return SPoint(SaturateInt64ToNegatableInt32(int64_t{e.x} - p_I.y), p_I.x);
    case 2:
        return SPoint(SaturateInt64ToNegatableInt32(int64_t{e.x} - p_I.x), SaturateInt64ToNegatableInt32(int64_t{e.y} - p_I.y));
    case 3:
        return SPoint(p_I.y, SaturateInt64ToNegatableInt32(int64_t{e.x} - p_I.x));
    default:
        return p_I;
    }
}

bool C2FingerGestureFilter::ProcessData(TouchData& frame_IO)
{
    if (!Resolved()) {
        return true;
    }
    // The pen, disabled gestures or an empty frame restart the search, and the frame passes
    // unchanged.
    if (PenInRange() || !mGesturesEnabled || frame_IO.numFingers() == 0) {
        ResetGestureSearch();
        return true;
    }
    // Three or more contacts block two-finger gestures. Once any of them is down, later two-finger
    // frames stay in eNoGesture until both first fingers are lifted.
    if (frame_IO.numFingers() >= 3) {
        if (AnyDown(frame_IO)) {
            mTwoFingerState = eNoGesture;
            mGestureStarted = true;
        }
        return true;
    }
    const Finger& first = frame_IO.finger(0);
    // A click already made by an earlier stage ends the search instead of becoming a gesture.
    if (first.HasState(eFullClick) || (first.HasState(eRight) && (first.HasState(eDown) || first.HasState(eUp)))) {
        ResetGestureSearch();
        return true;
    }
    Pair current;
    // Both slots start as lifted, so a firmware index absent from the frame reads as up.
    current[0].SetState(eUp);
    current[1].SetState(eUp);
    Deltas deltas;
    for (const Finger& finger : frame_IO.allFingers()) {
        const uint32_t i = finger.FirmwareIndex();
        if (i > 1) {
            continue;
        }
        current[i] = finger;
        current[i].SetPosition(Turned(finger.Position()));
        // A landing finger becomes its own reference with a zero delta. Other fingers are measured
        // against the reference taken from their turned positions.
        if (IsLanding(finger)) {
            mRefFingers[i] = finger;
        } else {
            deltas[i] = Difference(current[i].Position(), mRefFingers[i].Position());
        }
    }
    if (UpdateState(frame_IO, current, deltas)) {
        return true;
    }
    // Without a state result the frame goes on only if some update added events to it.
    return frame_IO.eventCount() > 0;
}

bool C2FingerGestureFilter::UpdateState(TouchData& frame_IO, const Pair& current_I, Deltas& deltas_IO)
{
    const bool up0 = current_I[0].HasState(eUp);
    const bool up1 = current_I[1].HasState(eUp);
    const bool down0 = current_I[0].HasState(eDown);
    const bool down1 = current_I[1].HasState(eDown);
    switch (mTwoFingerState) {
    case eSearching:
    case eActive:
        return UpdateActive(frame_IO, current_I, deltas_IO);
    case eSettling:
        // eDown is also set on a finger that stays down, so this covers both fingers still
        // touching.
        if (down0 && down1) {
            return UpdateSettling(current_I, deltas_IO);
        }
        if (up0 && up1) {
            ResetGestureSearch();
        } else {
            mTwoFingerState = eNoGesture;
        }
        return false;
    case eNoGesture:
        if (up0 && up1) {
            ResetGestureSearch();
        }
        // After a started gesture, frames are answered false. ProcessData then passes them on only
        // when they carry events.
        return !mGestureStarted;
    case eIdle:
        // In idle, both fingers down start settling. Finger 0 alone goes through the pending test.
        // Finger 0 lifting without finger 1 being down rewrites it as a full-click press at its
        // landing point.
        if (down0 && down1) {
            mTwoFingerState = eSettling;
            frame_IO.finger(0).AddState(kPendingState);
        } else if (down0) {
            UpdateOneFinger(frame_IO, current_I, deltas_IO);
        } else if (!down1 && up0) {
            Finger& finger = frame_IO.finger(0);
            finger.SetState(eDown | eFullClick);
            finger.SetPosition(mLandingFinger.Position());
        }
        return true;
    default:
        return true;
    }
}

bool C2FingerGestureFilter::UpdateActive(TouchData& frame_IO, const Pair& current_I, Deltas& deltas_IO)
{
    const bool up0 = current_I[0].HasState(eUp);
    const bool up1 = current_I[1].HasState(eUp);
    // One finger lifting pauses the updates until a finger lands again. A landing sets new
    // references and starts a new gesture event.
    if (up0 && up1) {
        ResetGestureSearch();
    } else if (up0 || up1) {
        mWaitForLanding = true;
    } else if (IsLanding(current_I[0]) || current_I[1].State() == eDown) {
        ResetReferencePoints(current_I, deltas_IO);
        SyncZoomReferencePoints();
        frame_IO.addEvent<gestureStart>();
        mWaitForLanding = false;
    } else if (!mWaitForLanding) {
        // The order matters. A pan that passes its threshold zeroes deltas that rotate then reads,
        // and a published zoom resets the references rotate measures from.
        UpdatePanScroll(frame_IO, current_I, deltas_IO);
        UpdateZoom(frame_IO, current_I, deltas_IO);
        UpdateRotate(frame_IO, current_I, deltas_IO);
        if (mGesture != eNoGestureYet) {
            mTwoFingerState = eActive;
        }
    }
    return false;
}

bool C2FingerGestureFilter::UpdateSettling(const Pair& current_I, Deltas& deltas_IO)
{
    // The count starts at 10, so the first nine frames with both fingers down are skipped and the
    // tenth takes the references. The frame that entered settling is not counted.
    if (mSettleCountdown > 0) {
        --mSettleCountdown;
        if (mSettleCountdown > 0) {
            return false;
        }
    }
    ResetReferencePoints(current_I, deltas_IO);
    SyncZoomReferencePoints();
    mTwoFingerState = eSearching;
    mGestureStarted = true;
    return false;
}

void C2FingerGestureFilter::UpdateOneFinger(TouchData& frame_IO, const Pair& current_I, Deltas& deltas_IO)
{
    Finger& finger = frame_IO.finger(0);
    finger.AddState(kPendingState);
    // Timed with the current clock rather than the frame timestamp.
    const double now = CTimeStamp::CurrentTimeInSeconds();
    if (IsLanding(current_I[0])) {
        ResetReferencePoints(current_I, deltas_IO);
        mLandingTime = now;
        mLandingFinger = finger;
        mLanded = true;
    }
    // Moving more than 4 mm from the reference, or staying more than 0.75 s after landing, ends
    // the pending state, and the finger behaves as a plain pointer.
    if (PhysicalDistanceInMM(mRefFingers[0].Position(), current_I[0].Position()) > 4) {
        mTwoFingerState = eNoGesture;
        // A finger down before the stage started has no landing point to go
        // back to: it stays where it is rather than jump to the origin.
        if (mLanded) {
            finger.SetPosition(mLandingFinger.Position());
        }
        finger.RemoveState(kPendingState);
    }
    if (now - mLandingTime > 0.75) {
        mTwoFingerState = eNoGesture;
        finger.RemoveState(kPendingState);
    }
}

bool C2FingerGestureFilter::ShouldRunUpdate(int32_t gesture_I) const
{
    return mGesture == gesture_I || (mGesture == eNoGestureYet && mCandidates[static_cast<size_t>(gesture_I)]);
}

void C2FingerGestureFilter::EliminateGesture(int32_t gesture_I)
{
    // While active, any failing test ends the whole gesture. While searching, only that candidate
    // is dropped. In other states nothing changes.
    if (mTwoFingerState == eActive) {
        mGesture = eEliminated;
    } else if (mTwoFingerState == eSearching) {
        mCandidates[static_cast<size_t>(gesture_I)] = false;
    }
}

void C2FingerGestureFilter::UpdatePanScroll(TouchData& frame_IO, const Pair& current_I, Deltas& deltas_IO)
{
    if (!ShouldRunUpdate(ePan)) {
        return;
    }
    // While searching with the hysteresis set to 20 mm, the mean motion must reach 40 mm on x and
    // 20 mm on y. Once panning, 6 mm and 3 mm are enough.
    const int32_t xThreshold = mGesture == ePan ? 6 : 2 * mPanHysteresisMM;
    const int32_t yThreshold = mGesture == ePan ? 3 : mPanHysteresisMM;
    const SPoint& d0 = deltas_IO[0];
    const SPoint& d1 = deltas_IO[1];
    // The fingers count as parallel when their deltas differ by at most 10 mm on each axis and do
    // not point more than 90 degrees apart.
    const bool parallel = std::abs(ToMM(int64_t{d0.x} - d1.x)) <= 10 && std::abs(ToMM(int64_t{d0.y} - d1.y)) <= 10;
    if (!parallel || Opposed(d0, d1)) {
        EliminateGesture(ePan);
        return;
    }
    int32_t mx = ToMM((int64_t{d0.x} + d1.x) / 2);
    int32_t my = ToMM((int64_t{d0.y} + d1.y) / 2);
    if (std::abs(mx) < xThreshold) {
        mx = 0;
    } else {
        // An axis that passes its threshold moves both references to the current position on that
        // axis only. Each published amount is therefore the travel since the previous report.
        for (size_t i = 0; i < 2; ++i) {
            mRefFingers[i].SetPosition(SPoint(current_I[i].Position().x, mRefFingers[i].Position().y));
            deltas_IO[i].x = 0;
        }
    }
    if (std::abs(my) < yThreshold) {
        my = 0;
    } else {
        for (size_t i = 0; i < 2; ++i) {
            mRefFingers[i].SetPosition(SPoint(mRefFingers[i].Position().x, current_I[i].Position().y));
            deltas_IO[i].y = 0;
        }
    }
    if (mx == 0 && my == 0) {
        return;
    }
    frame_IO.clear();
    if (mGesture != ePan) {
        mGesture = ePan;
        frame_IO.addEvent<gestureStart>();
    }
    // 7.5 mm of finger travel make 120 units of scrolling.
    const double x = mx * 120 / 7.5 * StepAmount(CAppGestureCommand::eAppGesturePanLeft);
    const double y = my * 120 / 7.5 * StepAmount(CAppGestureCommand::eAppGestureScrollDown);
    frame_IO.addEvent<pan_publish>(SSpaceTime(x, y, 0.0));
}

int32_t C2FingerGestureFilter::DistanceFromPointToLineInMM(const SPoint& p_I, const SPoint& a_I,
                                                           const SPoint& b_I) const
{
    const int64_t abx = int64_t{b_I.x} - a_I.x;
    const int64_t aby = int64_t{b_I.y} - a_I.y;
    const int64_t apx = int64_t{a_I.x} - p_I.x;
    const int64_t apy = int64_t{a_I.y} - p_I.y;
    // The magnitude of the cross product of ab and ap is the distance from p to the line times the
    // length of ab. It is divided by that length in whole millimetres and then by the counts per
    // millimetre.
    const int64_t cross = Sum(Product(abx, apy), -Product(aby, apx));
    const int64_t length = PhysicalDistanceInMM(a_I, b_I);
    // References less than 1 mm apart have a length of 0. They assert and report a distance of 0,
    // which never eliminates zoom.
    if (length == 0) {
        ORV_ASSERT_MSG("denominator != 0");
        return 0;
    }
    return SaturateInt64ToNegatableInt32(std::abs(cross) / length / mCountsPerMM);
}

void C2FingerGestureFilter::UpdateZoom(TouchData& frame_IO, const Pair& current_I, Deltas& deltas_IO)
{
    if (!ShouldRunUpdate(eZoom)) {
        return;
    }
    // With a 20 mm hysteresis a search needs a 20 mm change in separation, and an ongoing zoom
    // needs 10 mm.
    const int32_t threshold = mGesture == eZoom ? mZoomHysteresisMM / 2 : mZoomHysteresisMM;
    const SPoint& a = mZoomRefFingers[0].Position();
    const SPoint& b = mZoomRefFingers[1].Position();
    // The fingers must stay within 80 mm of the line through the zoom references, so zoom tracks
    // movement along that line.
    if (DistanceFromPointToLineInMM(current_I[0].Position(), a, b) > 80 ||
        DistanceFromPointToLineInMM(current_I[1].Position(), a, b) > 80) {
        EliminateGesture(eZoom);
        return;
    }
    int32_t f = PhysicalDistanceInMM(current_I[1].Position(), current_I[0].Position()) -
                PhysicalDistanceInMM(mRefFingers[0].Position(), mRefFingers[1].Position());
    // When the direction reverses compared with the previous frame, the zoom line is taken again
    // from the current references.
    if ((f > 0 && mLastZoomChange < 0) || (f < 0 && mLastZoomChange > 0)) {
        SyncZoomReferencePoints();
    }
    // For example, references 50 mm apart that are now 72 mm apart give f = 22, which publishes 22
    // times the zoom-in step and makes the current fingers the new reference.
    if (std::abs(f) >= threshold) {
        frame_IO.clear();
        if (mGesture != eZoom) {
            frame_IO.addEvent<gestureStart>();
        }
        const double step = StepAmount(f <= 0 ? CAppGestureCommand::eAppGestureZoomOut
                                              : CAppGestureCommand::eAppGestureZoomIn);
        f = SaturateToInt32(f * step);
        frame_IO.addEvent<zoom_publish>(f);
        mGesture = eZoom;
        ResetReferencePoints(current_I, deltas_IO);
    }
    // After a publish this holds the scaled value rather than the raw millimetres.
    mLastZoomChange = f;
}

double C2FingerGestureFilter::GetAngleBetweenPoints(const SPoint& pivot_I, const SPoint& reference_I,
                                                    const SPoint& current_I)
{
    const int64_t ux = int64_t{reference_I.x} - pivot_I.x;
    const int64_t uy = int64_t{reference_I.y} - pivot_I.y;
    const int64_t vx = int64_t{current_I.x} - pivot_I.x;
    const int64_t vy = int64_t{current_I.y} - pivot_I.y;
    // The angle is found from the dot and cross products of the two vectors taken from the pivot.
    // A dot product near zero is taken as 90 degrees, and a negative one moves the result into the
    // far half-turn.
    const int64_t dot = Sum(Product(ux, vx), Product(uy, vy));
    const int64_t cross = Sum(Product(vy, ux), -Product(uy, vx));
    double a = std::numbers::pi / 2.0;
    if (std::abs(static_cast<double>(dot)) >= 1e-5) {
        a = std::atan(static_cast<double>(cross) / static_cast<double>(dot));
    }
    if (dot < 0) {
        a = std::numbers::pi - a;
    }
    // Radians are converted to degrees with the sign flipped. With pivot (0,0) and reference
    // (100,0), current (100,100) gives -45 and current (0,100) gives -90.
    return a * -57.2957795;
}

void C2FingerGestureFilter::UpdateRotate(TouchData& frame_IO, const Pair& current_I, Deltas& deltas_IO)
{
    if (!ShouldRunUpdate(eRotate)) {
        return;
    }
    // While searching, the separation may change by less than 20 mm and the angle must reach half
    // the hysteresis, for example 22.5 degrees for 45. Once rotating, the limits are 40 mm and 5
    // degrees.
    const int32_t distanceLimit = mGesture == eRotate ? 40 : 20;
    const double angleThreshold = mGesture == eRotate ? 5.0 : mRotateHysteresisDeg * 0.5;
    const SPoint& c0 = current_I[0].Position();
    const SPoint& c1 = current_I[1].Position();
    const int32_t change = PhysicalDistanceInMM(c0, c1) -
                           PhysicalDistanceInMM(mRefFingers[0].Position(), mRefFingers[1].Position());
    if (std::abs(change) >= distanceLimit) {
        EliminateGesture(eRotate);
        return;
    }
    // Travel is the sum of both axis distances in millimetres.
    auto travel = [this](const SPoint& d) { return ToMM(std::abs(int64_t{d.x}) + std::abs(int64_t{d.y})); };
    size_t moving = 1;
    // A finger that has moved at most 5 mm becomes the pivot and the other finger is measured.
    // When both move in opposed directions, the midpoint is the pivot and finger 1 is measured.
    // When both move more alike, rotation is eliminated.
    if (travel(deltas_IO[0]) <= 5) {
        mPivotFinger = current_I[0];
    } else if (travel(deltas_IO[1]) <= 5) {
        mPivotFinger = current_I[1];
        moving = 0;
    } else if (!Opposed(deltas_IO[0], deltas_IO[1])) {
        EliminateGesture(eRotate);
        return;
    } else {
        mPivotFinger = current_I[0];
        mPivotFinger.SetPosition(SPoint(SaturateInt64ToNegatableInt32((int64_t{c0.x} + c1.x) / 2), SaturateInt64ToNegatableInt32((int64_t{c0.y} + c1.y) / 2)));
    }
    const double h = GetAngleBetweenPoints(mPivotFinger.Position(), mRefFingers[moving].Position(),
                                           current_I[moving].Position());
    if (std::abs(h) >= angleThreshold) {
        frame_IO.clear();
        if (mGesture != eRotate) {
            frame_IO.addEvent<gestureStart>();
        }
        frame_IO.addEvent<rotate_publish>(h);
        mGesture = eRotate;
        ResetReferencePoints(current_I, deltas_IO);
    }
}

// ---- three to five fingers ------------------------------------------------------------

C2FingerPlusGestureFilter::C2FingerPlusGestureFilter(COrvObservable* parent_I)
    : CTwoFingerGestureStage(parent_I, Stages::kTwoFingerPlusGesture)
{
    // Starts idle with no gesture time, so the first frame with contacts begins the timing.
    ResetGestures();
}

C2FingerPlusGestureFilter::~C2FingerPlusGestureFilter() = default;

void C2FingerPlusGestureFilter::Init()
{
    SubscribeDevice(&C2FingerPlusGestureFilter::HandleConnected);
    SubscribeTo(ManagerPath("AdvancedGesturesEnabled"), &C2FingerPlusGestureFilter::HandleAdvancedGesturesEnabled);
}

uint16_t C2FingerPlusGestureFilter::HandleConnected(COrvGeneric* node_I)
{
    if (ReadConnection(node_I)) {
        mAdvancedGesturesEnabled = PeekValue<bool>(RequestDataX(ManagerPath("AdvancedGesturesEnabled")))
                                       .value_or(mAdvancedGesturesEnabled);
    }
    return 0;
}

uint16_t C2FingerPlusGestureFilter::HandleAdvancedGesturesEnabled(COrvGeneric* node_I)
{
    mAdvancedGesturesEnabled = ExpectedValue<bool>(node_I, "pAdvancedGesturesEnabled").value_or(false);
    return 0;
}

bool C2FingerPlusGestureFilter::ProcessData(TouchData& frame_IO)
{
    // A click made by an earlier stage on the first finger passes through untouched.
    if (!Resolved() || PenInRange() || !mAdvancedGesturesEnabled || frame_IO.numFingers() == 0 ||
        frame_IO.finger(0).HasState(eFullClick)) {
        return true;
    }
    const bool wasActive = mAdvancedActive;
    ProcessGestures(frame_IO);
    // While a gesture is active, or was active when this frame arrived, frames without events are
    // answered false. Frames that do carry events lose all their fingers.
    if ((wasActive || mAdvancedActive) && frame_IO.eventCount() == 0) {
        return false;
    }
    if (frame_IO.eventCount() > 0) {
        frame_IO.removeAllFingers();
    }
    return true;
}

void C2FingerPlusGestureFilter::ProcessGestures(TouchData& frame_IO)
{
    switch (mAdvancedState) {
    case eAdvIdle:
        CheckForAdvancedGestureMode(frame_IO);
        // Idle falls through to the finished check, so a frame without any finger down restarts
        // the timing.
        [[fallthrough]];
    case eAdvFinished:
        if (!AnyDown(frame_IO)) {
            ResetGestures();
        }
        break;
    case eAdvSearching:
        HandleSearch(frame_IO);
        break;
    case eAdvMoving:
    case eAdvSwitching:
        HandleMove(frame_IO);
        break;
    default:
        break;
    }
}

void C2FingerPlusGestureFilter::ResetGestures()
{
    // The reference frame and the lock countdown are left as they are.
    mGestureFingerCount = 0;
    mAdvancedState = eAdvIdle;
    mAdvancedActive = false;
    mGestureStartTime = 0.0;
    mLeftRemainder = 0;
    mRightRemainder = 0;
}

void C2FingerPlusGestureFilter::ResetReferencePoint(const TouchData& frame_I)
{
    mReferenceFrame = frame_I;
    mLeftRemainder = 0;
    mRightRemainder = 0;
    // Gives a new reference 80 to count down from in CheckForLock.
    mLockCountdown = 80;
}

void C2FingerPlusGestureFilter::CheckForAdvancedGestureMode(TouchData& frame_IO)
{
    // The start time is 0.0 only while no gesture is timed, so it is taken from the first frame
    // with contacts.
    if (mGestureStartTime == 0.0 && frame_IO.numFingers() > 0) {
        mGestureStartTime = frame_IO.timestamp();
        ResetReferencePoint(frame_IO);
    }
    // Three fingers must arrive within 0.4 s of the first. For example, two at 1.00 s and a third
    // at 1.30 s start a search, while a third at 1.45 s makes the state finished until all fingers
    // are up.
    if (frame_IO.timestamp() - mGestureStartTime > 0.4) {
        mAdvancedState = eAdvFinished;
    } else if (mAdvancedState != eAdvFinished && frame_IO.numFingers() >= 3) {
        mAdvancedActive = true;
        mAdvancedState = eAdvSearching;
        HandleSearch(frame_IO);
    }
}

void C2FingerPlusGestureFilter::HandleSearch(TouchData& frame_IO)
{
    // The gesture counts the highest number of fingers seen, and each rise takes a new reference
    // frame.
    if (frame_IO.numFingers() > mGestureFingerCount) {
        mGestureFingerCount = frame_IO.numFingers();
        ResetReferencePoint(frame_IO);
    }
    // Staying past 0.4 s turns the search into movement for the counted fingers. Lifting every
    // finger before that is a tap, and only five fingers publish show-desktop.
    if (frame_IO.timestamp() - mGestureStartTime > 0.4) {
        mAdvancedState = eAdvMoving;
        HandleMove(frame_IO);
    } else if (!AnyDown(frame_IO)) {
        if (mGestureFingerCount == 5) {
            frame_IO.addEvent<show_desktop>();
        }
        ResetGestures();
    }
}

void C2FingerPlusGestureFilter::HandleMove(TouchData& frame_IO)
{
    // An extra finger ends the gesture without a reset, so the state stays finished until all
    // fingers are up.
    if (frame_IO.numFingers() > mGestureFingerCount) {
        ExitGesture(frame_IO);
        return;
    }
    if (!AnyDown(frame_IO)) {
        ExitGesture(frame_IO);
        ResetGestures();
        return;
    }
    // Counts outside 3 to 5 publish nothing.
    switch (mGestureFingerCount) {
    case 3:
        CheckForJump(frame_IO);
        break;
    case 4:
        CheckForAppSwitch(frame_IO);
        break;
    case 5:
        CheckForLock(frame_IO);
        break;
    default:
        break;
    }
}

void C2FingerPlusGestureFilter::ExitGesture(TouchData& frame_IO)
{
    // A running app switch is closed with its end event.
    if (mAdvancedState == eAdvSwitching) {
        frame_IO.addEvent<end_hvx_app_switch>();
    }
    mAdvancedState = eAdvFinished;
}

C2FingerPlusGestureFilter::SMotion C2FingerPlusGestureFilter::Motion(TouchData& frame_IO)
{
    // The motion is the shift of the centre of gravity from the reference frame, split into four
    // non-negative millimetre amounts mapped to the display's orientation. For example, in
    // orientation 0 a shift of +1300 counts on x at 40 per mm gives right 32 and left 0. Unknown
    // orientations give no motion.
    const SPoint a = frame_IO.centerOfGravity().Position();
    const SPoint b = mReferenceFrame.centerOfGravity().Position();
    auto mm = [this](int64_t counts) { return std::max(0, ToMM(counts)); };
    const int64_t dx = int64_t{a.x} - b.x;
    const int64_t dy = int64_t{a.y} - b.y;
    switch (mOrientation) {
    case 0:
        return {mm(dx), mm(-dx), mm(-dy), mm(dy)};
    case 1:
        return {mm(-dy), mm(dy), mm(-dx), mm(dx)};
    case 2:
        return {mm(-dx), mm(dx), mm(dy), mm(-dy)};
    case 3:
        return {mm(dy), mm(-dy), mm(dx), mm(-dx)};
    default:
        return {};
    }
}

void C2FingerPlusGestureFilter::CheckForJump(TouchData& frame_IO)
{
    const SMotion m = Motion(frame_IO);
    // More than 30 mm in one direction publishes one event and finishes. When several directions
    // qualify, right wins over left, then up, then down.
    if (m.right > 30) {
        frame_IO.addEvent<navigate>(eSwipeRight);
    } else if (m.left > 30) {
        frame_IO.addEvent<navigate>(eSwipeLeft);
    } else if (m.up > 30) {
        frame_IO.addEvent<jump>(eJumpUp);
    } else if (m.down > 30) {
        frame_IO.addEvent<jump>(eJumpDown);
    } else {
        return;
    }
    mAdvancedState = eAdvFinished;
}

void C2FingerPlusGestureFilter::CheckForAppSwitch(TouchData& frame_IO)
{
    // A lifted finger moves the centre of gravity, so the reference is retaken to keep that shift
    // from counting as motion.
    if (frame_IO.numFingers() < mGestureFingerCount) {
        ResetReferencePoint(frame_IO);
    }
    const SMotion m = Motion(frame_IO);
    const int64_t right = std::max<int64_t>(0, int64_t{m.right} + mRightRemainder - mLeftRemainder);
    const int64_t left = std::max<int64_t>(0, int64_t{m.left} + mLeftRemainder - mRightRemainder);
    // The first moving frame only begins the switch, and steps start with the next frame.
    if (mAdvancedState != eAdvSwitching) {
        frame_IO.addEvent<begin_hvx_app_switch>();
        mAdvancedState = eAdvSwitching;
        return;
    }
    // Each full 20 mm is one step, and the rest is carried to the next reference. For example,
    // right = 47 publishes 2 and keeps 7. The opposite direction's remainder is subtracted first.
    if (right > 20) {
        frame_IO.addEvent<hvx_app_switch>(SaturateInt64ToNegatableInt32(right / 20));
        ResetReferencePoint(frame_IO);
        mRightRemainder = static_cast<int32_t>(right % 20);
    } else if (left > 20) {
        frame_IO.addEvent<hvx_app_switch>(-SaturateInt64ToNegatableInt32(left / 20));
        ResetReferencePoint(frame_IO);
        mLeftRemainder = static_cast<int32_t>(left % 20);
    }
}

int64_t C2FingerPlusGestureFilter::GetBoundingBoxAreaChange(const TouchData& frame_I) const
{
    // The result is the current bounding-box area as a percentage of the reference area. For
    // example, a 100x100 reference and an 80x80 box now give 64. A zero area on either side gives
    // 100.
    const SRect now = frame_I.boundingBox();
    const SRect then = mReferenceFrame.boundingBox();
    const int64_t areaNow = Product(now.Width(), now.Height());
    const int64_t areaThen = Product(then.Width(), then.Height());
    if (areaNow == 0 || areaThen == 0) {
        return 100;
    }
    return Product(areaNow, 100) / areaThen;
}

void C2FingerPlusGestureFilter::CheckForLock(TouchData& frame_IO)
{
    const int64_t a = GetBoundingBoxAreaChange(frame_IO);
    // A growing box takes a new reference, so only shrinking counts toward the lock.
    if (a > 100) {
        ResetReferencePoint(frame_IO);
    }
    // Compared unsigned: a countdown gone below zero tests the lock no more
    // until the reference is reset.
    const auto c = static_cast<uint32_t>(mLockCountdown);
    const auto ua = static_cast<uint32_t>(std::min<int64_t>(a, 100));
    // A lifted finger also takes a new reference unless the area has shrunk close to the
    // countdown. For example, c = 80 with 30% takes a new reference, while c = 50 with 45% does
    // not.
    if (frame_IO.numFingers() < mGestureFingerCount && c - ua >= 41u) {
        ResetReferencePoint(frame_IO);
        return;
    }
    if (c < ua) {
        return;
    }
    // The countdown drops by 10 on each frame where the area is at most it: 80, 70, 60, 50. For
    // example, fingers held at 45% lock at 50 if more than 0.75 s have passed since the start.
    // Otherwise the countdown reaches 40, which is below 45, and further frames return early.
    if (c <= 50u && frame_IO.timestamp() - mGestureStartTime > 0.75) {
        frame_IO.addEvent<lock>();
        mAdvancedState = eAdvFinished;
        return;
    }
    mLockCountdown = static_cast<int32_t>(c - 10u);
}
