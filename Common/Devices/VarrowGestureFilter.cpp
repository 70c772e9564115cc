/*
 * Turns raw touch frames into pointer clicks, drags and multi-finger gesture events, writing the
 * results back into the same frame. ProcessData is the entry point. It replays a saved frame when
 * the tap timer fires, or it updates per-contact history, groups nearby contacts into a gesture
 * set, and hands off to ProcessLift when no finger is down or to ProcessLive otherwise. Settings,
 * sensor size and display geometry arrive through the subscriptions made in Init. The scale stored
 * by HandleConnected must be known before any frame is interpreted. Gesture state, tap-timer flags
 * and throw flags persist between frames and are cleared by ResetRecognizerState and ReleaseAll.
 */
#include "Common/Devices/VarrowGestureFilter.h"

#include "Common/Devices/TouchDevice.h"
#include "Common/Driver/SystemInfo.h"
#include "Common/Driver/SystemState.h"
#include "Common/Filters/NodeValue.h"
#include "Common/Filters/ThrowData.h"
#include "Common/Foundation/MathUtilities.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvVariant.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>

using namespace TouchEvents;

namespace {

// Converted to counts in HandleConnected and subtracted from the extents to give mEdgeLine, the
// threshold past which a contact counts as starting at the right edge.
constexpr double kEdgeMarginMM = 100.0;
// Largest distance, in mm, a contact may be from the gesture group's first contact and still join
// the group.
constexpr double kGestureReachMM = 150.0;
// Assumed time per frame, used to turn a per-frame scroll delta into a speed per second.
constexpr double kFrameSeconds = 0.01;
// How long a first two-finger tap waits for a second one before it is replayed as a right click.
constexpr double kTwoFingerTapSeconds = 0.38;
constexpr double kThreeFingerTapSeconds = 0.5;
// A new touch within this many seconds of a throw starting does not stop the throw.
constexpr double kThrowStopDelay = 0.14;
// Smallest smoothed scroll speed, in mm per second, that launches a throw when a scroll ends.
constexpr double kThrowMinimumSpeed = 30.0;
constexpr uint32_t kRightClick = eFullClick | eRight;

struct SFeatureKey {
    uint32_t feature;
    const char* key;
};

// OS type codes in the closed range 40 through 998 select the Windows HID mode, in which the
// filter leaves most two-finger work to HID and toggles the HidEnabled node.
bool IsWindowsHID(EOSType os_I)
{
    return os_I >= 40 && os_I <= 998;
}

// Tries both thread policies a bool node can have. A null node or a node of any other type fails
// both casts and gives false without writing anything.
bool SetBoolNode(COrvObservable* node_I, bool value_I)
{
    if (auto* unlocked = dynamic_cast<COrvVariant<bool, ThreadPolicyUnsafeAccess>*>(node_I)) {
        unlocked->SetVal(value_I);
        return true;
    }
    if (auto* locked = dynamic_cast<COrvVariant<bool, ThreadPolicySemaphore>*>(node_I)) {
        locked->SetVal(value_I);
        return true;
    }
    return false;
}

double Length(const SDoublePoint& p_I)
{
    return std::hypot(p_I.x, p_I.y);
}

// The largest distance, in counts, between two of the points.
template <class Points>
double LargestSpan(const Points& points_I)
{
    // Checks every pair, so fewer than two points gives 0. For (0,0), (3,4) and (6,0) the spans
    // are 5, 6 and 5, so the result is 6.
    double largest = 0.0;
    for (size_t i = 0; i < points_I.size(); ++i) {
        for (size_t j = i + 1; j < points_I.size(); ++j) {
            largest = std::max(largest, Length(SDoublePoint(points_I[i] - points_I[j])));
        }
    }
    return largest;
}

} // namespace

// ---- scroll speed ---------------------------------------------------------------

void CVarrowGestureFilter::ScrollSpeed::Reset()
{
    speed = SDoublePoint();
    zeroCount = 0;
}

// Keeps an exponential moving average of the scroll velocity, blending each sample in by the
// smoothing factor.
void CVarrowGestureFilter::ScrollSpeed::Add(const SDoublePoint& sample_I)
{
    if (sample_I.x == 0.0 && sample_I.y == 0.0) {
        // One or two still frames inside a scroll are sensor hiccups.
        if (zeroCount++ < 2) {
            return;
        }
    } else {
        zeroCount = 0;
    }
    speed = speed * (1.0 - smoothing) + sample_I * smoothing;
}

double CVarrowGestureFilter::ScrollSpeed::Speed() const
{
    // Magnitude of the smoothed vector. PublishThrow compares it with kThrowMinimumSpeed.
    return Length(speed);
}

// ---- construction and values ----------------------------------------------------

CVarrowGestureFilter::CVarrowGestureFilter(COrvObservable* parent_I)
    : CDisplayFollowingFilter(parent_I, Stages::kVarrowGesture), mTD(FindAncestor<CTouchDevice>()),
      mWindowsHID(IsWindowsHID(CSystemState::GetOSType()))
{
    // Reserving the inline capacity up front lets the per-frame clear-and-refill of these lists
    // avoid reallocating in the usual case.
    mLive.reserve(kInlineContacts);
    mUp.reserve(kInlineContacts);
    mDown.reserve(kInlineContacts);
    constexpr struct {
        const char* name;
        int id;
    } kModifiers[] = {{"PanScrollModifier", 347}, {"ZoomModifier", 348}, {"RotateModifier", 349}};
    // Each modifier becomes an int32 child node that starts at 100 and carries its name and event
    // identifier.
    for (const auto& modifier : kModifiers) {
        AddChild(new COrvVariant<int32_t, ThreadPolicyUnsafeAccess>(100, this, modifier.name,
                                                                     static_cast<EEventIdentifier>(modifier.id)));
    }
}

CVarrowGestureFilter::~CVarrowGestureFilter() = default;

// Instantiated once per feature index, so every enable setting gets its own handler. A message
// without "pbEnabled" leaves the feature as it was.
template <uint32_t Feature>
uint16_t CVarrowGestureFilter::FeatureEnableChanged(COrvGeneric* node_I)
{
    if (auto enabled = ExpectedValue<bool>(node_I, "pbEnabled")) {
        SetFeatureEnabled(Feature, *enabled);
    }
    return 0;
}

void CVarrowGestureFilter::Init()
{
    // Runs the base initialisation before subscribing, so the handlers are attached to an
    // initialised filter.
    CDataFilter::Init();
    SubscribeTo(DevicePath("Connected"), &CVarrowGestureFilter::HandleConnected);
    SubscribeTo(DevicePath("DisplayID"), &CVarrowGestureFilter::HandleDisplayID);
    SubscribeTo(DevicePath("UseOrvelGestures"), &CVarrowGestureFilter::HandleUseOrvelGestures);
    // Each setting path is bound to the feature index that its handler writes into mFeatures.
    SubscribeTo(DevicePath("Tap2ToRightClickEnabled"), &CVarrowGestureFilter::FeatureEnableChanged<kTap2ToRightClick>);
    SubscribeTo(DevicePath("AddAFingerToRightClickEnabled"),
                &CVarrowGestureFilter::FeatureEnableChanged<kAddAFingerToRightClick>);
    SubscribeTo(DevicePath("GestureScrollEnabled"), &CVarrowGestureFilter::FeatureEnableChanged<kScrollFeature>);
    SubscribeTo(DevicePath("GestureSmartZoomEnabled"), &CVarrowGestureFilter::FeatureEnableChanged<kSmartZoom>);
    SubscribeTo(DevicePath("GestureSwipeEnabled"), &CVarrowGestureFilter::FeatureEnableChanged<kSwipe>);
    SubscribeTo(DevicePath("GestureSwipeFromRightEnabled"),
                &CVarrowGestureFilter::FeatureEnableChanged<kSwipeFromRight>);
    SubscribeTo(DevicePath("GestureZoomEnabled"), &CVarrowGestureFilter::FeatureEnableChanged<kZoomFeature>);
    SubscribeTo(DevicePath("GestureRotateEnabled"), &CVarrowGestureFilter::FeatureEnableChanged<kRotateFeature>);
    SubscribeTo(DevicePath("Gesture3FSwipeEnabled"), &CVarrowGestureFilter::FeatureEnableChanged<k3FSwipe>);
    SubscribeTo(DevicePath("Gesture3FSwipeUpEnabled"), &CVarrowGestureFilter::FeatureEnableChanged<k3FSwipeUp>);
    SubscribeTo(DevicePath("Gesture3FSwipeDownEnabled"), &CVarrowGestureFilter::FeatureEnableChanged<k3FSwipeDown>);
    SubscribeTo(DevicePath("Gesture3FTapHoldEnabled"), &CVarrowGestureFilter::FeatureEnableChanged<k3FTapHold>);
    SubscribeTo(DevicePath("Gesture3FDoubleTapHoldEnabled"),
                &CVarrowGestureFilter::FeatureEnableChanged<k3FDoubleTapHold>);
    SubscribeTo(DevicePath("Gesture4FSwipeLeftRightEnabled"),
                &CVarrowGestureFilter::FeatureEnableChanged<k4FSwipeLeftRight>);
    SubscribeTo(DevicePath("Gesture4FSwipeUpEnabled"), &CVarrowGestureFilter::FeatureEnableChanged<k4FSwipeUp>);
    SubscribeTo(DevicePath("Gesture4FSwipeDownEnabled"), &CVarrowGestureFilter::FeatureEnableChanged<k4FSwipeDown>);
    SubscribeTo(DevicePath("Gesture4FPinchEnabled"), &CVarrowGestureFilter::FeatureEnableChanged<k4FPinch>);
    SubscribeTo(DevicePath("Gesture4FSpreadEnabled"), &CVarrowGestureFilter::FeatureEnableChanged<k4FSpread>);
    SubscribeTo(DevicePath("Gesture5FTapHoldEnabled"), &CVarrowGestureFilter::FeatureEnableChanged<k5FTapHold>);
    SubscribeTo(DevicePath("Gesture5FSwipeDownEnabled"), &CVarrowGestureFilter::FeatureEnableChanged<k5FSwipeDown>);
    SubscribeTo(DevicePath("DoubleClickAssistMultiplier"), &CVarrowGestureFilter::DoubleClickAssistMultiplierChanged);
}

uint16_t CVarrowGestureFilter::DoubleClickAssistMultiplierChanged(COrvGeneric* node_I)
{
    if (auto multiplier = ExpectedValue<double>(node_I, "pNewVal")) {
        mDoubleClickAssistMultiplier = *multiplier;
    }
    return 0;
}

void CVarrowGestureFilter::SetFeatureEnabled(uint32_t feature_I, bool enabled_I)
{
    // Index 0 and indexes past the end of mFeatures are ignored silently.
    if (feature_I > 0 && feature_I < mFeatures.size()) {
        mFeatures[feature_I] = enabled_I;
    }
}

uint16_t CVarrowGestureFilter::HandleConnected(COrvGeneric* node_I)
{
    const auto connected = ExpectedValue<bool>(node_I, "connected");
    // A disconnect, or a message without a value, keeps the previous scale and extents.
    if (!connected || !*connected) {
        return 0;
    }
    // Missing extents fall back to a zero point. That leads to a zero scale, which makes
    // ProcessData pass frames through untouched.
    const SPoint physical = PeekValue<SPoint>(RequestDataX(DevicePath("PhysicalExtents"))).value_or(SPoint());
    mLogicalExtents = PeekValue<SPoint>(RequestDataX(DevicePath("LogicalExtents"))).value_or(SPoint());
    const SDoublePoint resolution = CSystemInfo::GetResolutionInMM(physical, mLogicalExtents);
    // Only the larger axis resolution is kept, truncated to an integer. For resolutions (39.4,
    // 40.2) mCountsPerMM becomes 40, and the 100 mm edge margin becomes 4000 counts on each axis.
    const double larger = std::max(resolution.x, resolution.y);
    // A non-finite or non-positive resolution gives 0, which disables gesture recognition instead
    // of dividing by zero later.
    mCountsPerMM = std::isfinite(larger) && larger > 0.0 ? static_cast<uint32_t>(larger) : 0u;
    ORV_ASSERT_TEXT(mCountsPerMM != 0, "mCountsPerMM != 0");
    mEdgeMargin = SDoublePoint(kEdgeMarginMM, kEdgeMarginMM) * mCountsPerMM;
    // The display may have been followed before the sensor's size was known.
    if (!DisplayPath().empty()) {
        UpdateEdgeLine();
    }
    return 0;
}

uint16_t CVarrowGestureFilter::HandleDisplayID(COrvGeneric* node_I)
{
    // Hands the display node to FollowDisplay, with HandleDisplayChange as the callback for the
    // followed display's record.
    FollowDisplay(node_I, mDisplayInfo, &CVarrowGestureFilter::HandleDisplayChange);
    return 0;
}

uint16_t CVarrowGestureFilter::HandleDisplayChange(COrvGeneric* node_I)
{
    // No node: the display went away, and its subscription with it; the
    // last record known stays.
    if (node_I == nullptr) {
        ForgetDisplayPath();
        return 0;
    }
    const auto display = ExpectedValue<SDisplayInfo>(node_I, "pDisplayInfo");
    if (!display) {
        return 0;
    }
    mDisplayInfo = *display;
    UpdateEdgeLine();
    return 0;
}

void CVarrowGestureFilter::UpdateEdgeLine()
{
    // The code treats orientations 1 and 3 as portrait and swaps the logical axes to match.
    // Extents of (32000,18000) with a 4000-count margin give an edge line of (28000,14000) in
    // landscape and (14000,28000) in portrait.
    const bool portrait = mDisplayInfo.displayOrient == 1 || mDisplayInfo.displayOrient == 3;
    const SDoublePoint extents = portrait ? SDoublePoint(mLogicalExtents.y, mLogicalExtents.x)
                                          : SDoublePoint(mLogicalExtents);
    mEdgeLine = extents - mEdgeMargin;
}

uint16_t CVarrowGestureFilter::HandleUseOrvelGestures(COrvGeneric* node_I)
{
    if (auto use = ExpectedValue<bool>(node_I, "pBoolObj")) {
        mUseOrvelGestures = *use;
    }
    return 0;
}

// ---- helpers --------------------------------------------------------------------

double CVarrowGestureFilter::GetSlopeAngleOfLine(const SPoint& a_I, const SPoint& b_I)
{
    const SPoint d = a_I - b_I;
    if (d.x == 0) {
        return 90.0;
    }
    // The constant converts radians to degrees. With d=(10,-10), t is -45 and the result is 45.
    // With d=(10,10), t is 45 and the result is 135. With d=(100,5), t is about 2.9 and the result
    // is 0.
    const double t = std::atan(static_cast<double>(d.y) / d.x) * 57.2957795;
    if (t <= 0.0) {
        return -t;
    }
    return t > 10.0 ? 180.0 - t : 0.0;
}

double CVarrowGestureFilter::PhysicalDistanceInMM(const SPoint& a_I, const SPoint& b_I) const
{
    // Returns 0 while the scale is unknown. At 40 counts per mm, points 500 counts apart are 12.5
    // mm apart.
    return mCountsPerMM == 0 ? 0.0 : Length(SDoublePoint(a_I - b_I)) / mCountsPerMM;
}

// The pointers refer into mContacts, so they stay valid only until mContacts is next changed.
CVarrowGestureFilter::FingerPointers CVarrowGestureFilter::GestureContacts() const
{
    FingerPointers contacts;
    for (const auto& [id, finger] : mContacts) {
        contacts.push_back(&finger);
    }
    return contacts;
}

void CVarrowGestureFilter::CalCenterOfGravity(TouchData& frame_IO) const
{
    // With no gesture contacts nothing is added, and the frame keeps whatever center of gravity it
    // already had.
    if (mContacts.empty()) {
        return;
    }
    SPoint sum;
    for (const auto& [id, finger] : mContacts) {
        sum += finger.Position();
    }
    const int count = static_cast<int>(mContacts.size());
    Finger cog;
    // Plain average of the group's positions. It is given no ID and a hover state, so callers must
    // set the state they want.
    cog.SetPosition(sum.x / count, sum.y / count);
    cog.SetID(Finger::kNoID);
    cog.SetState(eHover);
    frame_IO.addCenterOfGravity(cog);
}

void CVarrowGestureFilter::RemoveRecentFingers(uint32_t age_I)
{
    // Drops group members whose age is at most age_I frames. With age_I 4, contacts aged 3 and 12
    // leave only the one aged 12.
    mContacts.erase_if([&](const auto& entry) { return StateOf(entry.first).age <= age_I; });
}

bool CVarrowGestureFilter::ContactsAreParallel() const
{
    // Compares every pair of group members. Slopes 45 and 70 differ by 25 degrees, which exceeds
    // 20, so the group is not parallel. A pair whose second slope is exactly 0 is never rejected.
    for (auto first = mContacts.begin(); first != mContacts.end(); ++first) {
        for (auto second = std::next(first); second != mContacts.end(); ++second) {
            const double a = mContactStateMap.at(first->first).slope;
            const double b = mContactStateMap.at(second->first).slope;
            if (b != 0.0 && std::fabs(a - b) > 20.0) {
                return false;
            }
        }
    }
    return true;
}

bool CVarrowGestureFilter::ContactsAreInSameDirection(bool strict_I) const
{
    // Needs at least two contacts, and the strict form also needs parallel slopes.
    if (mContacts.size() < 2 || (strict_I && !ContactsAreParallel())) {
        return false;
    }
    auto itr = mContacts.begin();
    const SPoint first = mContactStateMap.at(itr->first).fromStart;
    if (first.IsZero()) {
        return false;
    }
    // Each contact's travel from its start is made into a unit vector and compared with the first
    // contact's by dot product. Any contact that has not moved fails the check.
    const SDoublePoint unit = SDoublePoint(first) / Length(SDoublePoint(first));
    for (++itr; itr != mContacts.end(); ++itr) {
        const SPoint other = mContactStateMap.at(itr->first).fromStart;
        if (other.IsZero()) {
            return false;
        }
        const SDoublePoint otherUnit = SDoublePoint(other) / Length(SDoublePoint(other));
        // A negative dot product means the two directions are more than 90 degrees apart. (10,0)
        // and (3,4) pass with 0.6, while (10,0) and (-1,5) fail.
        if (unit.x * otherUnit.x + unit.y * otherUnit.y < 0.0) {
            return false;
        }
    }
    return true;
}

void CVarrowGestureFilter::ResetRecognizerState(TouchData& frame_IO)
{
    // Only states ordered at or after kZoom have opened a gesture that needs a matching end event.
    if (mGestureState >= kZoom) {
        frame_IO.addEvent<gestureEnd>();
    }
    mGestureState = kNone;
    mContacts.clear();
    mContactStateMap.clear();
    mScrollFrames = 0;
    // Re-enables HID on the Windows HID platform, because ProcessLive switches it off when a group
    // of more than two contacts forms.
    if (mWindowsHID) {
        SetHidEnabled(true);
    }
}

void CVarrowGestureFilter::SetHidEnabled(bool enabled_I)
{
    // Without a touch device there is no node to write to, so the call only asserts.
    if (mTD == nullptr) {
        ORV_ASSERT_MSG("mTD");
        return;
    }
    if (IsWindowsHID(CSystemState::GetOSType())) {
        SetBoolNode(RequestDataX(DevicePath("HidEnabled")), enabled_I);
    }
}

void CVarrowGestureFilter::ArmTapTimer(double seconds_I)
{
    mTapTimerArmed = true;
    if (mTD != nullptr) {
        // Arm and cancel both use the tag (this, 0), so a cancel always matches the timer this
        // filter armed.
        mTD->SetTDTimer(seconds_I, TimerData(this, 0));
    }
}

void CVarrowGestureFilter::CancelTapTimer()
{
    // Clearing both pending flags here means callers that want to keep a pending tap must copy it
    // first, as ProcessLift does.
    if (mTD != nullptr) {
        mTD->CancelTDTimer(TimerData(this, 0));
    }
    mTapTimerArmed = false;
    mTwoFingerTapPending = false;
    mThreeFingerTapPending = false;
}

void CVarrowGestureFilter::PublishThrow(TouchData& frame_IO, bool request_I)
{
    // With no request nothing happens, not even the recognizer reset.
    if (!request_I) {
        return;
    }
    const double v = mScrollSpeed.Speed();
    if (v >= kThrowMinimumSpeed) {
        // Faster scrolls get a longer throw, with the duration taken from LinearInterpolation of
        // the speed over 800 between 0.55 and 1.3.
        mThrowDuration = MathUtilities::LinearInterpolation(v / 800.0, 0.55, 1.3);
        const SDoublePoint s = mScrollSpeed.speed * CSystemState::GetPixelsPerMM();
        // Boosts vertical speed, capped at 5. With s.y = 0 the factor is 1.2·(1+e⁻²) ≈ 1.36, with
        // 3000 it is 2.4, and with 6000 it would be about 10, so it is capped at 5.
        const double f = std::min(5.0, 1.2 * (1.0 + std::exp(3.0 * std::fabs(s.y) / 4500.0 - 2.0)));
        auto data = std::make_shared<CThrowData>();
        data->Init();
        data->Ready(0.02);
        data->SetInitialSpeed(SDoublePoint(s.x, f * s.y));
        data->SetDuration(mThrowDuration);
        const SPoint direction = data->GetScrollDirection();
        // Reverses the horizontal scroll direction reported by the throw data before publishing
        // it.
        data->SetScrollDirection(SPoint(-direction.x, direction.y));
        frame_IO.addEvent<throw_publish>(std::move(data));
        mThrowActive = true;
        mThrowStopped = false;
        // The start time lets PublishThrowStop tell whether a new touch lands during the throw.
        mThrowStartTime = frame_IO.timestamp();
    }
    // Runs whether or not the speed was high enough, so every requested throw ends the current
    // recognition.
    ResetRecognizerState(frame_IO);
}

void CVarrowGestureFilter::PublishThrowStop(TouchData& frame_IO)
{
    // A zero start time marks that no throw is being timed.
    if (std::fabs(mThrowStartTime) < 1e-9) {
        return;
    }
    const double elapsed = frame_IO.timestamp() - mThrowStartTime;
    // Returns without clearing the start time, so later frames within the delay check again.
    if (elapsed <= kThrowStopDelay) {
        return;
    }
    // A touch during the throw stops it. For a 0.9 s throw, a touch at 0.5 s sends a stop, while
    // one at 1.2 s only clears the timing. In both cases the start time is cleared, so each throw
    // is checked at most once after the delay.
    if (elapsed < mThrowDuration) {
        mThrowStopped = true;
        mThrowActive = false;
        frame_IO.addEvent<throwStop_publish>();
    }
    mThrowStartTime = 0.0;
}

// ---- frames ---------------------------------------------------------------------

void CVarrowGestureFilter::UpdateContacts(TouchData& frame_IO)
{
    for (const Finger& finger : frame_IO.allFingers()) {
        if (finger.HasNoState()) {
            continue;
        }
        ContactStateData& state = StateOf(finger.ID());
        // First sighting: the finger's start and position are recorded and it has no motion yet.
        // The finger's movement is only measured from the next frame on.
        if (state.age == 0) {
            state.id = finger.ID();
            state.position = finger.Position();
            state.startingPoint = finger.Position();
            state.age = 1;
            continue;
        }
        const SPoint p = finger.Position();
        // Positions on or outside the open logical range are skipped for this frame. The stored
        // state, including age, is left unchanged.
        if (!(p.x > 0 && p.x < mLogicalExtents.x && p.y > 0 && p.y < mLogicalExtents.y)) {
            continue;
        }
        ORV_ASSERT_TEXT(!state.startingPoint.IsZero(), "!mContactStateMap[id].startingPoint.IsZero()");
        state.previous = state.position;
        state.position = p;
        state.fromStart = p - state.startingPoint;
        state.delta = p - state.previous;
        state.slope = GetSlopeAngleOfLine(state.startingPoint, p);
        // Distance is only added from a contact's third frame on, so the step from its first to
        // its second frame never counts as travel.
        if (state.age > 1) {
            state.distance += PhysicalDistanceInMM(state.previous, p);
        }
        // A lifted contact is marked and stops aging. Its last position is still recorded.
        if (finger.IsState(eUp)) {
            state.lifted = 1;
        } else {
            ++state.age;
        }
    }
}

void CVarrowGestureFilter::ReleaseAll(TouchData& frame_IO)
{
    // An active one-finger drag is released with an ID-less up finger before the state is wiped.
    if (mButtonDown) {
        Finger cog;
        cog.SetState(eUp);
        frame_IO.addCenterOfGravity(cog);
    }
    mButtonDown = false;
    mContactsMoved = false;
    mThrowActive = false;
    ResetRecognizerState(frame_IO);
}

bool CVarrowGestureFilter::ProcessData(TouchData& frame_IO)
{
    // Handled before the gesture-use check, so a letting-go frame clears all state even while
    // gestures are turned off.
    if (frame_IO.LettingGo()) {
        CancelTapTimer();
        ReleaseAll(frame_IO);
        return true;
    }
    if (!mUseOrvelGestures) {
        return false;
    }
    // Without a sensor size nothing can be measured: frames pass untouched.
    if (mCountsPerMM == 0 || mLogicalExtents.x <= 0 || mLogicalExtents.y <= 0) {
        return true;
    }
    // The timer frame is replaced by the frame saved at the first tap. A pending two-finger tap
    // becomes a right click at that frame's center. If right click is disabled, a pending
    // three-finger tap is checked next.
    if (frame_IO.hasEvent(timer)) {
        mTapTimerArmed = false;
        if (IsFeatureActive(kTap2ToRightClick) && mTwoFingerTapPending) {
            mTwoFingerTapPending = false;
            frame_IO = mSavedFrame;
            Finger cog = frame_IO.centerOfGravity();
            cog.SetState(kRightClick);
            frame_IO.addCenterOfGravity(cog);
            return true;
        }
        if (IsFeatureActive(k3FTapHold) && mThreeFingerTapPending) {
            mThreeFingerTapPending = false;
            frame_IO = mSavedFrame;
            frame_IO.addEvent<tap_publish>(TapData(3, mTapPoint));
            return true;
        }
        return false;
    }

    // Per-contact history must be updated before the grouping below reads ages and distances.
    UpdateContacts(frame_IO);
    FingerList& contacts = mLive;
    contacts.clear();
    for (const Finger& finger : frame_IO.allFingers()) {
        if (finger.HasAnyState() && finger.ConfidenceLite()) {
            contacts.push_back(finger);
        }
    }
    // Sorting by ID keeps grouping stable between frames and lets the partner search below look
    // only at later entries.
    std::sort(contacts.begin(), contacts.end(), [](const Finger& a, const Finger& b) { return a.ID() < b.ID(); });

    if (contacts.empty()) {
        ReleaseAll(frame_IO);
        return true;
    }

    if (mThrowActive) {
        // A running throw ignores touches until their fingers are up.
        if (std::all_of(contacts.begin(), contacts.end(), [](const Finger& f) { return f.IsState(eUp); })) {
            ReleaseAll(frame_IO);
        } else {
            ResetRecognizerState(frame_IO);
        }
        return true;
    }

    // smallestAge is later used to drop the finger that performed an add-a-finger right click.
    uint32_t largestAge = 0;
    uint32_t smallestAge = UINT32_MAX;
    FingerList& up = mUp;
    FingerList& down = mDown;
    up.clear();
    down.clear();
    for (size_t i = 0; i < contacts.size(); ++i) {
        const Finger& finger = contacts[i];
        const uint32_t age = StateOf(finger.ID()).age;
        largestAge = std::max(largestAge, age);
        smallestAge = std::min(smallestAge, age);
        if (finger.IsState(eUp)) {
            up.push_back(finger);
        } else if (finger.HasState(eDown)) {
            down.push_back(finger);
        } else {
            ORV_ASSERT_MSG("What state is this finger in???");
        }
        // Members already in the group only take this frame's copy of their finger.
        if (auto known = mContacts.find(finger.ID()); known != mContacts.end()) {
            known->second = finger;
            continue;
        }
        // A contact must have been seen in at least two frames before it can join a group.
        if (age < 2) {
            continue;
        }
        if (!mContacts.empty()) {
            // With an existing group, a newcomer joins only if it is within 150 mm of the group's
            // first member, which is 6000 counts at 40 counts per mm.
            if (PhysicalDistanceInMM(finger.Position(), mContacts.begin()->second.Position()) < kGestureReachMM) {
                mContacts[finger.ID()] = finger;
            }
            continue;
        }
        // A contact alone on the surface never starts a gesture.
        FingerPointers partners;
        // Only later entries are searched: an earlier qualifying contact would already have paired
        // with this one, because the age and distance tests are symmetric.
        for (size_t j = i + 1; j < contacts.size(); ++j) {
            if (StateOf(contacts[j].ID()).age >= 2 &&
                PhysicalDistanceInMM(contacts[j].Position(), finger.Position()) < kGestureReachMM) {
                partners.push_back(&contacts[j]);
            }
        }
        if (!partners.empty()) {
            mContacts[finger.ID()] = finger;
            for (const Finger* partner : partners) {
                mContacts[partner->ID()] = *partner;
            }
        }
    }

    // Once the group's first contact has travelled 5 mm, the flag stays set until a release or a
    // lift. It makes lifts report hover rather than a click.
    if (!mContactsMoved && mContacts.size() >= 2 && StateOf(mContacts.begin()->first).distance >= 5.0) {
        mContactsMoved = true;
    }

    // With no finger still down the touch is ending, so lift handling decides what the touch
    // amounted to.
    if (down.empty()) {
        return ProcessLift(frame_IO, up);
    }
    return ProcessLive(frame_IO, up, down, smallestAge);
}

bool CVarrowGestureFilter::ProcessLift(TouchData& frame_IO, const FingerList& up_I)
{
    bool twoPending = false;
    bool threePending = false;
    // CancelTapTimer clears both pending flags, so they are copied first. At most one survives,
    // and the two-finger tap wins over the three-finger one.
    if (mTapTimerArmed) {
        twoPending = mTwoFingerTapPending;
        threePending = !twoPending && mThreeFingerTapPending;
        CancelTapTimer();
    }
    mTwoFingerTapPending = twoPending;
    mThreeFingerTapPending = threePending;

    // In larger groups, contacts that joined within their first 4 frames are dropped before the
    // center and the lift gestures are worked out.
    if (mContacts.size() > 2) {
        RemoveRecentFingers(4);
    }
    CalCenterOfGravity(frame_IO);
    if (frame_IO.centerOfGravityProvided()) {
        Finger cog = frame_IO.centerOfGravity();
        // An unmoved group releases at its center, while a moved group only hovers.
        cog.SetState(mContactsMoved ? eHover : eUp);
        frame_IO.addCenterOfGravity(cog);
    } else if (!up_I.empty()) {
        const Finger& first = up_I.front();
        Finger cog = first;
        if (const Finger* live = frame_IO.GetFingerByID(first.ID())) {
            cog = *live;
        }
        const double distance = StateOf(first.ID()).distance;
        // Single-finger lift: movement, a drag, travel of 1 mm or more, or a just-stopped throw
        // all suppress the click. A finger that moved 0.4 mm and was not dragging produces a full
        // click.
        if (mContactsMoved) {
            cog.SetState(eHover);
        } else if (mButtonDown) {
            cog.SetState(first.State());
        } else if (distance >= 1.0 || mThrowStopped) {
            cog.SetState(eHover);
        } else {
            cog.SetState(eFullClick);
        }
        frame_IO.addCenterOfGravity(cog);
    } else {
        ORV_ASSERT_MSG("!currentUp.empty()");
    }
    mThrowStopped = false;
    mButtonDown = false;
    // Under Windows HID the center keeps its position but loses its state.
    if (mWindowsHID && frame_IO.centerOfGravityProvided()) {
        Finger cog = frame_IO.centerOfGravity();
        cog.SetState(eNone);
        frame_IO.addCenterOfGravity(cog);
    }

    // Ending a scroll does not reset the recognizer here. It requests a throw, and PublishThrow
    // below resets it.
    if (mGestureState == kScroll) {
        frame_IO.addEvent<gestureEnd>();
        mGestureState = kEnded;
        mThrowActive = true;
    } else if (mGestureState != kNone) {
        ResetRecognizerState(frame_IO);
    } else {
        // Lift gestures run only when no two-finger gesture was active, and they read the group
        // before the reset clears it.
        LiftGestures(frame_IO);
        ResetRecognizerState(frame_IO);
    }
    // The pending flags only live on in an armed timer.
    if (!mTapTimerArmed) {
        mTwoFingerTapPending = false;
        mThreeFingerTapPending = false;
    }

    // Guarantees every lift frame carries at least one event.
    if (frame_IO.eventCount() == 0) {
        frame_IO.addEvent<gestureEnd>();
    }
    if (!mThrowActive) {
        mContactsMoved = false;
        ResetRecognizerState(frame_IO);
    }
    // Does nothing unless a throw was requested above.
    PublishThrow(frame_IO, mThrowActive);
    return true;
}

void CVarrowGestureFilter::LiftGestures(TouchData& frame_IO)
{
    // The first group member stands for the whole group: its travel decides direction and, in most
    // cases, distance.
    const FingerPointers g = GestureContacts();
    if (g.empty()) {
        return;
    }
    const ContactStateData& a = StateOf(g[0]->ID());
    const SPoint fs = a.fromStart;
    // Vertical when the travel is at least as tall as it is wide. A travel with zero or negative y
    // counts as upward.
    const bool vertical = std::abs(fs.y) >= std::abs(fs.x);
    const bool upward = fs.y <= 0;
    auto ageOf = [&](size_t n) { return StateOf(g[n]->ID()).age; };
    auto center = [&](const FingerPointers& fingers) {
        SPoint sum;
        for (const Finger* f : fingers) {
            sum += f->Position();
        }
        return SPoint(sum.x / static_cast<int>(fingers.size()), sum.y / static_cast<int>(fingers.size()));
    };

    switch (g.size()) {
    case 2: {
        // Under Windows HID, two-finger lifts are left to HID.
        if (mWindowsHID) {
            return;
        }
        const uint32_t ageA = ageOf(0);
        const uint32_t ageB = ageOf(1);
        // A tap needs the first contact to be at most 39 frames old, to have travelled under 5 mm,
        // to be within 50 mm of the other finger, and the two ages to differ by no more than 9
        // frames.
        const bool tap = a.age <= 39 && a.distance < 5.0 &&
                         PhysicalDistanceInMM(g[0]->Position(), g[1]->Position()) < 50.0 &&
                         (ageA > ageB ? ageA - ageB : ageB - ageA) <= 9;
        if (tap) {
            // With smart zoom, a second tap inside the armed window makes a double tap. A first
            // tap saves the frame and arms the timer, and ProcessData later replays it as a right
            // click if nothing follows.
            if (IsFeatureActive(kSmartZoom) && mTwoFingerTapPending) {
                frame_IO.addEvent<doubletap_publish>(2u);
            } else if (IsFeatureActive(kSmartZoom)) {
                mSavedFrame = frame_IO;
                mTwoFingerTapPending = true;
                ArmTapTimer(kTwoFingerTapSeconds);
            } else if (IsFeatureActive(kTap2ToRightClick)) {
                Finger cog = frame_IO.centerOfGravity();
                cog.SetState(kRightClick);
                frame_IO.addCenterOfGravity(cog);
            }
            return;
        }
        // Swipe: both contacts older than 4 frames, more than 4 mm of travel, and mostly
        // horizontal. A start past the edge line makes an edge swipe, and anything else navigates
        // back on leftward or zero travel and forward otherwise.
        if (ageA > 4 && ageB > 4 && a.distance > 4.0 && std::abs(fs.x) > std::abs(fs.y)) {
            if (g[0]->Position().x > mEdgeLine.x) {
                if (IsFeatureActive(kSwipeFromRight)) {
                    frame_IO.addEvent<edgeSwipe_publish>(SwipeData(2, eSwipeLeft));
                }
            } else if (IsFeatureActive(kSwipe)) {
                mThrowActive = false;
                frame_IO.addEvent<navigationcommand_publish>(fs.x <= 0 ? EBack : EForward);
            }
        }
        return;
    }
    case 3: {
        // Three-finger gestures need every contact to be older than 6 frames.
        if (ageOf(0) <= 6 || ageOf(1) <= 6 || ageOf(2) <= 6) {
            return;
        }
        // Beyond 50 mm of travel it is a swipe, but only if all three move the same way with
        // parallel slopes.
        if (a.distance > 50.0) {
            if (!ContactsAreInSameDirection(true)) {
                return;
            }
            if (vertical) {
                if (upward && IsFeatureActive(k3FSwipeUp)) {
                    frame_IO.addEvent<swipe_publish>(SwipeData(3, eSwipeUp));
                } else if (!upward && IsFeatureActive(k3FSwipeDown)) {
                    frame_IO.addEvent<swipe_publish>(SwipeData(3, eSwipeDown));
                }
            } else if (IsFeatureActive(k3FSwipe)) {
                frame_IO.addEvent<navigationcommand_publish>(fs.x <= 0 ? EBack : EForward);
            }
            return;
        }
        // A three-finger tap needs each contact to be at most 74 frames old and to have travelled
        // under 10 mm.
        for (size_t n = 0; n < 3; ++n) {
            if (ageOf(n) > 74 || StateOf(g[n]->ID()).distance >= 10.0) {
                return;
            }
        }
        if (IsFeatureActive(k3FDoubleTapHold) && mThreeFingerTapPending) {
            frame_IO.addEvent<doubletap_publish>(3u);
        } else if (IsFeatureActive(k3FDoubleTapHold)) {
            // The pending tap point is the center of the bounding box. For (100,200), (300,260)
            // and (200,400) it is (200,300), and it is replayed if the 0.5 s timer expires.
            SPoint low = g[0]->Position();
            SPoint high = low;
            for (const Finger* f : g) {
                low = SPoint(std::min(low.x, f->Position().x), std::min(low.y, f->Position().y));
                high = SPoint(std::max(high.x, f->Position().x), std::max(high.y, f->Position().y));
            }
            mSavedFrame = frame_IO;
            mTapPoint = SPoint(low.x + (high.x - low.x) / 2, low.y + (high.y - low.y) / 2);
            mThreeFingerTapPending = true;
            ArmTapTimer(kThreeFingerTapSeconds);
        } else if (IsFeatureActive(k3FTapHold)) {
            // Without the double-tap feature the tap is sent at once, at the average position. For
            // the same three points that is (200,286).
            frame_IO.addEvent<tap_publish>(TapData(3, center(g)));
        }
        return;
    }
    case 4: {
        // Four-finger gestures need every contact to be at least 7 frames old.
        for (size_t n = 0; n < 4; ++n) {
            if (ageOf(n) < 7) {
                return;
            }
        }
        // A strict common direction makes a swipe, but only past 50 mm. Shorter common movement
        // publishes nothing.
        if (ContactsAreInSameDirection(true)) {
            if (a.distance <= 50.0) {
                return;
            }
            if (vertical) {
                if (upward && IsFeatureActive(k4FSwipeUp)) {
                    frame_IO.addEvent<swipe_publish>(SwipeData(4, eSwipeUp));
                } else if (!upward && IsFeatureActive(k4FSwipeDown)) {
                    frame_IO.addEvent<swipe_publish>(SwipeData(4, eSwipeDown));
                }
            } else if (IsFeatureActive(k4FSwipeLeftRight)) {
                frame_IO.addEvent<swipe_publish>(SwipeData(4, fs.x <= 0 ? eSwipeLeft : eSwipeRight));
            }
            return;
        }
        InlineVector<SPoint, kInlineContacts> starts;
        InlineVector<SPoint, kInlineContacts> positions;
        for (const Finger* f : g) {
            starts.push_back(StateOf(f->ID()).startingPoint);
            positions.push_back(StateOf(f->ID()).position);
        }
        // Growth of the widest finger spread, in mm. A spread going from 4000 to 6000 counts at 40
        // counts per mm gives +50, which is a spread. ProcessData's guard keeps the divisor
        // non-zero.
        const double d = (LargestSpan(positions) - LargestSpan(starts)) / mCountsPerMM;
        if (std::fabs(d) > 35.0 && ((d > 0.0 && IsFeatureActive(k4FSpread)) || (d < 0.0 && IsFeatureActive(k4FPinch)))) {
            frame_IO.addEvent<pinch_publish>(PinchData(4, d));
        }
        return;
    }
    case 5: {
        // Past 15 mm only a strict, mostly vertical movement with positive y travel counts, as a
        // five-finger swipe down.
        if (a.distance > 15.0) {
            if (ContactsAreInSameDirection(true) && fs.y > 0 && std::abs(fs.x) < std::abs(fs.y) &&
                IsFeatureActive(k5FSwipeDown)) {
                frame_IO.addEvent<swipe_publish>(SwipeData(5, eSwipeDown));
            }
            return;
        }
        uint32_t largest = 0;
        for (size_t n = 0; n < 5; ++n) {
            largest = std::max(largest, ageOf(n));
        }
        // A five-finger tap needs the oldest contact to be at most 39 frames old and the first
        // contact to have travelled under 5.5 mm. It is reported at that first contact's position.
        if (largest <= 39 && a.distance < 5.5 && IsFeatureActive(k5FTapHold)) {
            frame_IO.addEvent<tap_publish>(TapData(5, g[0]->Position()));
        }
        return;
    }
    // Any other group size, including a group cut down to one, publishes nothing.
    default:
        return;
    }
}

bool CVarrowGestureFilter::ProcessLive(TouchData& frame_IO, const FingerList& up_I, const FingerList& down_I,
                                       uint32_t smallestAge_I)
{
    // Groups larger than two are handled here, so HID is switched off until ResetRecognizerState
    // turns it back on.
    if (mWindowsHID && mContacts.size() > 2) {
        SetHidEnabled(false);
    }
    // Checked every live frame, so a new touch can stop a running throw.
    PublishThrowStop(frame_IO);
    CalCenterOfGravity(frame_IO);
    // With no gesture group, the first down finger drives the pointer. It hovers until it has
    // travelled 1 mm or while the group movement flag is set.
    if (mContacts.empty()) {
        const Finger& first = down_I.front();
        Finger cog = first;
        if (const Finger* live = frame_IO.GetFingerByID(first.ID())) {
            cog = *live;
        }
        if (StateOf(first.ID()).distance < 1.0 || mContactsMoved) {
            cog.SetState(eHover);
        } else if (!mButtonDown) {
            // One finger that has travelled 1 mm presses and drags.
            cog.RemoveState(eHover);
            mButtonDown = true;
            ORV_ASSERT_TEXT(cog.IsState(eDown), "cogFinger.IsState(eDown)");
        }
        frame_IO.addCenterOfGravity(cog);
    }
    // After a stopped throw the pointer only hovers, and under Windows HID its state is cleared.
    if (mThrowStopped || mWindowsHID) {
        Finger cog = frame_IO.centerOfGravity();
        cog.SetState(mWindowsHID ? eNone : eHover);
        frame_IO.addCenterOfGravity(cog);
    }

    // The state before this frame lets RunGesture tell a newly started gesture and send
    // gestureStart once.
    const uint32_t before = mGestureState;
    // Recognition is tried only for exactly two contacts with no gesture running. If none starts,
    // the pointer follows the first contact instead of the midpoint.
    if (mGestureState < kZoom && mContacts.size() == 2) {
        StartTwoFingerGesture(frame_IO, up_I, smallestAge_I);
        if (mGestureState < kZoom && mContacts.size() >= 1) {
            Finger cog = frame_IO.centerOfGravity();
            cog.SetPosition(mContacts.begin()->second.Position());
            frame_IO.addCenterOfGravity(cog);
        }
    }
    if (mGestureState >= kZoom) {
        RunGesture(frame_IO, before);
    }
    // Launches the throw that RunGesture requests when a scroll ends.
    PublishThrow(frame_IO, mThrowActive);
    return true;
}

void CVarrowGestureFilter::StartTwoFingerGesture(TouchData& frame_IO, const FingerList& up_I,
                                                 uint32_t smallestAge_I)
{
    // a and b are the first two entries of the group.
    const Finger& a = mContacts.begin()->second;
    const Finger& b = std::next(mContacts.begin())->second;
    const ContactStateData& sa = StateOf(a.ID());
    const ContactStateData& sb = StateOf(b.ID());
    auto isUp = [&](uint32_t id) {
        return std::any_of(up_I.begin(), up_I.end(), [&](const Finger& f) { return f.ID() == id; });
    };
    // Add-a-finger right click: the second finger taps while the first stays down. It needs the
    // fingers within 75 mm, the second finger at most 19 frames old, and the first finger moved
    // under 4 mm. Either way, a lift here starts no gesture.
    if (isUp(b.ID()) && !isUp(a.ID())) {
        if (PhysicalDistanceInMM(a.Position(), b.Position()) <= 75.0 && sb.age <= 19 && sa.distance < 4.0 &&
            IsFeatureActive(kAddAFingerToRightClick) && !mWindowsHID) {
            Finger cog = frame_IO.centerOfGravity();
            cog.SetState(kRightClick);
            frame_IO.addCenterOfGravity(cog);
            // Drops the members no older than the youngest live contact, so the tapping finger
            // leaves the group.
            RemoveRecentFingers(smallestAge_I);
        }
        return;
    }
    if (isUp(a.ID()) || isUp(b.ID())) {
        return;
    }
    // Compares the line between the two fingers, and their separation, at their starting points
    // and now.
    const double startAngle = GetSlopeAngleOfLine(sa.startingPoint, sb.startingPoint);
    const double nowAngle = GetSlopeAngleOfLine(sa.position, sb.position);
    const double ds = PhysicalDistanceInMM(sa.startingPoint, sb.startingPoint);
    const double dn = PhysicalDistanceInMM(sa.position, sb.position);
    // The first finger started past the edge line and moved left more than 4 mm, mostly
    // horizontally.
    if (sa.age > 4 && sb.age > 4 && a.Position().x > mEdgeLine.x && sa.fromStart.x < 0 &&
        std::abs(sa.fromStart.x) > std::abs(sa.fromStart.y) && sa.distance > 4.0) {
        return; // the lift reports the swipe from the edge
    }
    // Rotation needs fingers that started more than 40 mm apart and whose connecting line has
    // turned more than 5 degrees. If rotation is disabled, zoom is not tried in its place and the
    // state stays put until a later frame.
    if (ds > 40.0 && std::fabs(startAngle - nowAngle) > 5.0) {
        if (IsFeatureActive(kRotateFeature) && !mWindowsHID && !ContactsAreInSameDirection(false)) {
            mScrollFrames = 0;
            mGestureState = kRotate;
        }
    } else if (std::fabs(ds - dn) > 5.0 && !ContactsAreInSameDirection(false)) {
        if (IsFeatureActive(kZoomFeature) && !mWindowsHID) {
            mScrollFrames = 0;
            mGestureState = kZoom;
        }
    } else if (sa.distance > 1.0 && sb.distance > 1.0 && ContactsAreInSameDirection(false)) {
        if (IsFeatureActive(kScrollFeature) && !mWindowsHID) {
            mScrollSpeed.Reset();
            mGestureState = kScroll;
        }
    }
}

void CVarrowGestureFilter::RunGesture(TouchData& frame_IO, uint32_t before_I)
{
    // A running gesture cancels any pending tap.
    if (mTapTimerArmed) {
        CancelTapTimer();
    }
    const Finger& a = mContacts.begin()->second;
    Finger lifted;
    lifted.SetState(eUp);
    // A missing second member is treated as lifted, which ends the gesture.
    const Finger& b = mContacts.size() > 1 ? std::next(mContacts.begin())->second : lifted;
    const bool ended = a.IsState(eUp) || b.IsState(eUp);
    // Scales logical counts to display pixels. A 1920-pixel-wide display over 32000 counts gives
    // 0.06.
    const double scaleX = static_cast<double>(mDisplayInfo.displayRect.width) / mLogicalExtents.x;
    const double scaleY = static_cast<double>(mDisplayInfo.displayRect.height) / mLogicalExtents.y;

    switch (mGestureState) {
    case kZoom: {
        if (ended) {
            mGestureState = kEnded;
            frame_IO.addEvent<gestureEnd>();
            return;
        }
        // The zoom amount is half the change in scaled separation since the previous frame,
        // truncated. A separation going from 100 to 110 pixels gives 5.
        const SPoint now = a.Position() - b.Position();
        const SPoint then = StateOf(a.ID()).previous - StateOf(b.ID()).previous;
        const double nowLength = Length(SDoublePoint(now.x * scaleX, now.y * scaleY));
        const double thenLength = Length(SDoublePoint(then.x * scaleX, then.y * scaleY));
        if (before_I != kZoom) {
            frame_IO.addEvent<gestureStart>();
        }
        mGestureState = kZoom;
        frame_IO.addEvent<zoom_publish>(static_cast<int32_t>((nowLength - thenLength) * 0.5));
        return;
    }
    case kRotate: {
        if (ended) {
            mGestureState = kEnded;
            frame_IO.addEvent<gestureEnd>();
            return;
        }
        // The y axis is flipped against the logical height before the angle is taken.
        const SPoint pa(a.Position().x, mLogicalExtents.y - a.Position().y);
        const SPoint pb(b.Position().x, mLogicalExtents.y - b.Position().y);
        mPreviousAngle = mCurrentAngle;
        mCurrentAngle = MathUtilities::ArcTangent(pb.x - pa.x, pb.y - pa.y);
        double amount = MathUtilities::AngleDelta(mPreviousAngle, mCurrentAngle);
        // The first rotate frame only records the angle and reports 0, so a stale previous angle
        // cannot cause a jump.
        if (before_I != kRotate) {
            amount = 0.0;
            frame_IO.addEvent<gestureStart>();
        }
        mGestureState = kRotate;
        frame_IO.addEvent<rotate_publish>(amount);
        return;
    }
    case kScroll: {
        // The post-increment keeps calls one to eight silent. On the ninth the counter reaches 9.
        // A lift during the silent frames is handled by ProcessLift.
        if (mScrollFrames++ < 8) {
            return;
        }
        // The scroll state is set while the first frames stay silent: the
        // first reported pan opens the gesture.
        const bool firstReported = mScrollFrames == 9;
        if (ended) {
            frame_IO.addEvent<gestureEnd>();
            mGestureState = kNone;
            mThrowActive = true;
            return;
        }
        const SPoint d = StateOf(a.ID()).delta;
        // Feeds the first finger's per-frame movement, in mm per second, into the throw speed. A
        // delta of 4 counts at 40 counts per mm gives 10 mm per second.
        mScrollSpeed.Add(SDoublePoint(d) / static_cast<double>(mCountsPerMM) / kFrameSeconds);
        if (before_I != kScroll || firstReported) {
            frame_IO.addEvent<gestureStart>();
        }
        mGestureState = kScroll;
        // The horizontal pan is negated while the vertical is not, both scaled to pixels.
        frame_IO.addEvent<pan_publish>(SSpaceTime(-d.x * scaleX, d.y * scaleY, 0.0));
        return;
    }
    default:
        return;
    }
}
