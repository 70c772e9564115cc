/*
 * Holds several stages of the touch-frame chain, each keeping its own state across frames and
 * rewriting the frame in place. The double-click stage pins a second tap to the first tap's
 * position. The press-and-hold stage turns a long, still press into a right click, with start and
 * end feedback events. The ring, sensitivity, tap-mode and sound stages add events, drop weak
 * touches or rewrite finger states. Settings arrive through subscriptions made in Init or the
 * constructor, and user-adjustable values live in child nodes added in constructors. The
 * ink-output override suspends the double-click and press-and-hold stages.
 */
#include "Common/Devices/ClickFeedbackFilters.h"

#include "Common/Driver/SystemInfo.h"
#include "Common/Filters/NodeValue.h"
#include "Common/Foundation/NotificationManager.h"
#include "Common/Foundation/TimeStamp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

using namespace TouchEvents;

namespace {

template <class T>
COrvVariant<T, ThreadPolicyUnsafeAccess>* AddValueChild(CDataFilter* stage_I, T value_I, const char* name_I,
                                                        EEventIdentifier id_I)
{
    // The node becomes a child of the stage, and the returned pointer is kept only for reading its
    // value.
    auto* node = new COrvVariant<T, ThreadPolicyUnsafeAccess>(value_I, stage_I, name_I, id_I);
    stage_I->AddChild(node);
    return node;
}

bool IsPress(const Finger& finger_I)
{
    // A press is contact without hover. The press-and-hold stage treats down plus hover as a
    // contact that is still going on.
    return finger_I.HasState(eDown) && !finger_I.HasState(eHover);
}

// The larger of the device's counts per millimetre: 1 mm in counts.
int CountsPerMM(CDataFilter* stage_I)
{
    const auto physical = PeekValue<SPoint>(stage_I->RequestDataX(CDataFilter::DevicePath("PhysicalExtents")));
    const auto logical = PeekValue<SPoint>(stage_I->RequestDataX(CDataFilter::DevicePath("LogicalExtents")));
    if (!physical || !logical) {
        // -1 when either extent is missing, and callers then keep their previous value.
        return -1;
    }
    const SDoublePoint resolution = CSystemInfo::GetResolutionInMM(*physical, *logical);
    // Clamped before the conversion: a sensor may report any extents.
    return static_cast<int>(std::clamp(std::max(resolution.x, resolution.y), 0.0, 32767.0));
}

bool Beyond(const SPoint& d_I, int limit_I)
{
    // Tests a square, not a circle: d = (3, -5) with limit 4 is beyond, because |-5| > 4.
    return std::abs(d_I.x) > limit_I || std::abs(d_I.y) > limit_I;
}

const std::string kInkOutputPath = CDataFilter::SiblingPath(Stages::kPublisher.name, "InkOutput");

// Minimum pressure per "Sensitivity" setting.
constexpr std::array<int16_t, 8> gSensitivityLevels{800, 600, 400, 200, 0, 0, 0, 0};

} // namespace

// ---- double click --------------------------------------------------------------------

CDoubleClickFilter::CDoubleClickFilter(COrvObservable* parent_I) : CDataFilter(parent_I, Stages::kDoubleClick) {}

CDoubleClickFilter::~CDoubleClickFilter() = default;

void CDoubleClickFilter::Init()
{
    CDataFilter::Init();
    SubscribeTo(DevicePath("Connected"), &CDoubleClickFilter::HandleConnected);
    SubscribeTo(ManagerPath("DoubleTapTime"), &CDoubleClickFilter::HandleDoubleTapTime);
}

uint16_t CDoubleClickFilter::HandleConnected(COrvGeneric* node_I)
{
    const auto connected = ExpectedValue<bool>(node_I, "connected");
    if (!connected) {
        return 0;
    }
    if (*connected) {
        if (const int reach = CountsPerMM(this); reach >= 0) {
            mReach = static_cast<int16_t>(std::min(reach, 0x7FFF));
        }
        // Optional because the publisher may lack the node. It is dropped again on disconnect.
        SubscribeToOptional(kInkOutputPath, &CDoubleClickFilter::HandleSystemOverride);
    } else {
        UnsubscribeFrom(kInkOutputPath);
    }
    return 0;
}

uint16_t CDoubleClickFilter::HandleSystemOverride(COrvGeneric* node_I)
{
    if (auto value = ExpectedValue<bool>(node_I, "pOverride")) {
        mOverride = *value;
    }
    return 0;
}

uint16_t CDoubleClickFilter::HandleDoubleTapTime(COrvGeneric* node_I)
{
    if (auto value = ExpectedValue<double>(node_I, "pDoubleTapTime")) {
        mDoubleTapTime = *value;
    }
    return 0;
}

bool CDoubleClickFilter::ProcessData(TouchData& frame_IO)
{
    // Only single-finger frames are examined, and multi-finger frames leave the armed state as it
    // was.
    if (frame_IO.numFingers() != 1 || mOverride) {
        return true;
    }
    Finger& finger = frame_IO.finger(0);
    const bool press = IsPress(finger) || finger.HasState(eFullClick);
    const SPoint d = finger.Position() - mFirstTapPosition;
    const double now = CTimeStamp::CurrentTimeInSeconds();
    // d is measured from the previous first tap before any re-arming. With a double-tap time of
    // 0.5 s, the pair must fall within 1.0 s, and the finger must stay within mReach (1 mm in
    // counts) on both axes.
    if (mArmed && (Beyond(d, mReach) || now - mFirstTapTime > 2.0 * mDoubleTapTime)) {
        mArmed = false;
        mSecondPress = false;
    }
    if (!mArmed) {
        // The first press records when and where the pair began.
        if (press) {
            mFirstTapTime = now;
            mFirstTapPosition = finger.Position();
            mArmed = true;
            mSecondPress = false;
        }
    } else if (press) {
        mSecondPress = true;
        // Moves beyond mReach already disarmed the pair above, so this snap applies only to
        // offsets larger than the system double-click distance but within mReach.
        if (Beyond(d, CSystemInfo::GetDoubleClickDistance())) {
            finger.SetPosition(mFirstTapPosition);
        }
    } else if (finger.HasState(eUp) && mSecondPress) {
        mArmed = false;
        mSecondPress = false;
    }
    return true;
}

// ---- press and hold ------------------------------------------------------------------

CPHRCFilter::CPHRCFilter(COrvObservable* parent_I, bool alternateMode_I) : CDataFilter(parent_I, Stages::kPHRC)
{
    mAlternateMode = AddValueChild<bool>(this, alternateMode_I, "AlternatePHRCMode", EParameterIDAlternatePHRCMode);
}

CPHRCFilter::~CPHRCFilter() = default;

void CPHRCFilter::Init()
{
    CDataFilter::Init();
    SubscribeTo(ManagerPath("PHRCLevel"), &CPHRCFilter::HandleDelay);
    SubscribeTo(ManagerPath("PHRCEnabled"), &CPHRCFilter::HandleEnabled);
    SubscribeTo(DevicePath("Connected"), &CPHRCFilter::HandleConnected);
    // Both values are read once here, with no subscription, so later changes are not seen.
    if (auto absolute = PeekValue<bool>(RequestDataX(DevicePath("Absolute")))) {
        mAbsolute = *absolute;
    }
    if (auto delay = PeekValue<double>(RequestDataX(ManagerPath("PHRCAnimationDelay")))) {
        mFeedbackDelay = *delay;
    }
}

uint16_t CPHRCFilter::HandleDelay(COrvGeneric* node_I)
{
    if (auto level = ExpectedValue<uint16_t>(node_I, "pDelay")) {
        // The level is scaled to seconds of hold: level 2 gives 1.5 s.
        mHoldDelay = *level * 0.75;
    }
    return 0;
}

uint16_t CPHRCFilter::HandleEnabled(COrvGeneric* node_I)
{
    if (auto enabled = ExpectedValue<bool>(node_I, "pEnabled")) {
        mEnabled = *enabled;
        // Turning the stage on clears any stale hold, so the next press starts a fresh timing.
        if (mEnabled) {
            mHeld = false;
            mFeedbackShown = false;
            mPressTime = 0.0;
        }
    }
    return 0;
}

uint16_t CPHRCFilter::HandleConnected(COrvGeneric* node_I)
{
    const auto connected = ExpectedValue<bool>(node_I, "pConnected");
    if (!connected) {
        return 0;
    }
    if (*connected) {
        if (const int tolerance = CountsPerMM(this); tolerance >= 0) {
            mTolerance = tolerance;
        }
        SubscribeToOptional(kInkOutputPath, &CPHRCFilter::HandleSystemOverride);
    } else {
        UnsubscribeFrom(kInkOutputPath);
    }
    return 0;
}

uint16_t CPHRCFilter::HandleSystemOverride(COrvGeneric* node_I)
{
    if (auto value = ExpectedValue<bool>(node_I, "pOverride")) {
        mOverride = *value;
    }
    return 0;
}

void CPHRCFilter::EndFeedback(TouchData& frame_IO)
{
    mFeedbackShown = false;
    frame_IO.addEvent<phrc_end>();
}

void CPHRCFilter::EndAsRightClick(TouchData& frame_IO, Finger& finger_IO)
{
    EndFeedback(frame_IO);
    mHeld = false;
    // SetState replaces the finger's states, so the lift is reported as a right full click.
    finger_IO.SetState(eFullClick | eRight);
}

void CPHRCFilter::HandleRelease(TouchData& frame_IO, Finger& finger_IO)
{
    // Alternate mode already sent the right-button down at hold time, so the lift sends the
    // matching up.
    if (mAlternateClickSent) {
        finger_IO.SetState(eUpClick | eRight);
        mAlternateClickSent = false;
        mHeld = false;
        mFeedbackShown = false;
    } else if (mPressTime != 0.0) {
        if (mHeld) {
            // The right click where it was held, not where the finger lifted.
            EndAsRightClick(frame_IO, finger_IO);
            finger_IO.SetPosition(mPressFinger.Position());
        } else {
            if (mFeedbackShown) {
                EndFeedback(frame_IO);
            }
            // Absolute devices turn an early release into a full click at the press point.
            if (mAbsolute) {
                finger_IO.SetState(eDown | eFullClick);
            }
            // A plain click where the press began.
            finger_IO.SetPosition(mPressFinger.Position());
        }
    } else if (mHeld) {
        // A hold whose press timing was already cleared still ends as a right click.
        EndAsRightClick(frame_IO, finger_IO);
    }
    // Every lift clears the press, so the next contact starts timing anew.
    mPressTime = 0.0;
}

bool CPHRCFilter::HandleContinuedPress(TouchData& frame_IO, Finger& finger_IO, double now_I)
{
    const SPoint d = finger_IO.Position() - mPressFinger.Position();
    const double elapsed = now_I - mPressTime;
    // A hold kept past the hold delay plus the feedback delay (1.5 + 0.5 = 2.0 s) is abandoned.
    // With mHeld and mPressTime cleared, the later lift makes no right click.
    if (mHeld && elapsed > mHoldDelay + mFeedbackDelay) {
        EndFeedback(frame_IO);
        mPressTime = 0.0;
        mHeld = false;
        finger_IO.SetPosition(mPressFinger.Position());
    } else if (!mHeld && Beyond(d, mTolerance)) {
        EndFeedback(frame_IO);
        mPressTime = 0.0;
        if (mAbsolute) {
            finger_IO.SetPosition(mPressFinger.Position());
        }
    } else if (!mHeld && elapsed > mHoldDelay) {
        // Crossing the hold delay marks the finger held. In alternate mode the right-button down
        // goes out at once, and timing stops because mAlternateClickSent blocks further calls.
        mHeld = true;
        finger_IO.AddState(kTouchStateHeld);
        if (mAlternateMode->GetVal()) {
            frame_IO.addEvent<phrc_end>();
            finger_IO.SetState(eDownClick | eRight);
            finger_IO.SetPosition(mPressFinger.Position());
            mAlternateClickSent = true;
        }
    } else {
        // Before the hold, the finger is pinned at the press point. The start event goes out once,
        // after the feedback delay, carrying the time left: with a 1.5 s hold and 0.5 s elapsed,
        // that is 1.0 s. Frames after the feedback is shown return false from here.
        if (mFeedbackShown) {
            return false;
        }
        if (elapsed > mFeedbackDelay) {
            mFeedbackShown = true;
            frame_IO.addEvent<phrc_start>(mHoldDelay - elapsed);
        }
        finger_IO.AddState(kTouchStateHeld);
        finger_IO.SetPosition(mPressFinger.Position());
    }
    return true;
}

bool CPHRCFilter::ProcessData(TouchData& frame_IO)
{
    if (frame_IO.numFingers() == 0 || mOverride) {
        return true;
    }
    // A second finger ends any feedback and marks the first finger held; multi-finger frames are
    // not timed.
    if (frame_IO.numFingers() >= 2) {
        if (mFeedbackShown) {
            frame_IO.finger(0).AddState(kTouchStateHeld);
            EndFeedback(frame_IO);
        }
        return true;
    }
    if (!mEnabled) {
        return true;
    }
    Finger& finger = frame_IO.finger(0);
    const double now = CTimeStamp::CurrentTimeInSeconds();
    // A full click from an earlier stage cancels any pending hold.
    if (finger.HasState(eFullClick)) {
        EndFeedback(frame_IO);
        mHeld = false;
    }
    // A press time of 0 means no press is being tracked; only the first contact frame sets it.
    if (IsPress(finger) && mPressTime == 0.0) {
        mPressTime = now;
        mPressFinger = finger;
        finger.AddState(kTouchStateHeld);
    }
    if (finger.HasState(eUp)) {
        HandleRelease(frame_IO, finger);
    }
    // Down plus hover is the continuing contact after the press frame.
    if (finger.HasState(eDown) && finger.HasState(eHover) && !mAlternateClickSent && mPressTime != 0.0) {
        return HandleContinuedPress(frame_IO, finger, now);
    }
    return true;
}

// ---- finger ring ---------------------------------------------------------------------

CRingFingerFilter::CRingFingerFilter(COrvObservable* parent_I) : CDataFilter(parent_I, Stages::kRingFinger)
{
    mDrawRing = AddValueChild<bool>(this, false, "DrawFingerRing", EParameterIDFingerRing);
}

CRingFingerFilter::~CRingFingerFilter() = default;

void CRingFingerFilter::Init()
{
    CDataFilter::Init();
    SubscribeTo(SiblingPath(Stages::kTapMode.name, "TapMode"), &CRingFingerFilter::HandleTapModeChange);
}

uint16_t CRingFingerFilter::HandleTapModeChange(COrvGeneric* node_I)
{
    if (auto mode = ExpectedValue<uint16_t>(node_I, "pTapMode")) {
        // Only tap mode 1 enables the ring.
        mTapMode1 = *mode == 1;
    }
    return 0;
}

bool CRingFingerFilter::ProcessData(TouchData& frame_IO)
{
    if (frame_IO.numFingers() >= 2) {
        // A second finger hides the ring.
        if (mRingShown) {
            frame_IO.addEvent<rf_end>();
            mRingShown = false;
        }
        return true;
    }
    if (frame_IO.numFingers() != 1 || !mDrawRing->GetVal() || !mTapMode1) {
        return true;
    }
    const Finger& finger = frame_IO.finger(0);
    const double now = CTimeStamp::CurrentTimeInSeconds();
    if (IsPress(finger)) {
        mDownTime = now;
    } else if (finger.HasState(eHover) && mDownTime != 0.0 && now - mDownTime >= 0.033) {
        frame_IO.addEvent<rf_start>();
        mDownTime = 0.0;
        mRingShown = true;
    } else if (finger.HasState(eUp) && mRingShown) {
        frame_IO.addEvent<rf_end>();
        mRingShown = false;
    }
    return true;
}

// ---- sensitivity ---------------------------------------------------------------------

CSensitivityFilter::CSensitivityFilter(COrvObservable* parent_I) : CDataFilter(parent_I, Stages::kSensitivity)
{
    mSensitivity = AddValueChild<uint16_t>(this, 2, "Sensitivity", EParameterIDSensitivity);
}

CSensitivityFilter::~CSensitivityFilter()
{
    if (mSubscribed) {
        // Unsubscribes only when the subscription in Init succeeded.
        CNotificationManager::GetInstance()->Unsubscribe(eNotifyTouchOnDeskState, this);
    }
}

void CSensitivityFilter::Init()
{
    CDataFilter::Init();
    mSubscribed = CNotificationManager::GetInstance()->Subscribe(
        eNotifyTouchOnDeskState, [this](COrvGeneric* node) { return HandleTouchOnDesk(node); }, this);
}

uint16_t CSensitivityFilter::HandleTouchOnDesk(COrvGeneric* node_I)
{
    if (auto onDesk = ExpectedValue<bool>(node_I, "pTouchOnDesk")) {
        // Touch on desk lowers every floor by 512: the default level 2 becomes 400 - 512 = -112.
        mPressureOffset = *onDesk ? -512 : 0;
    }
    return 0;
}

bool CSensitivityFilter::ProcessData(TouchData& frame_IO)
{
    const uint32_t count = frame_IO.numFingers();
    if (count == 0) {
        return true;
    }
    // Settings above the table accept every touch, like its last entry.
    const size_t level = std::min<size_t>(mSensitivity->GetVal(), gSensitivityLevels.size() - 1);
    const int32_t minimum = gSensitivityLevels[level] + mPressureOffset;
    // Removed from the back so the indices still to visit stay valid.
    for (uint32_t i = count; i-- > 0;) {
        const Finger& finger = frame_IO.finger(i);
        // An accepted finger stays whatever its pressure, until its up frame removes it from the
        // set.
        if (auto accepted = mAccepted.find(finger.ID()); accepted != mAccepted.end()) {
            if (finger.IsState(eUp)) {
                mAccepted.erase(accepted);
            }
        } else if (finger.Pressure() < minimum) {
            frame_IO.removeFinger(i);
        } else if (finger.HasState(eDown)) {
            mAccepted.emplace(finger.ID(), true);
        }
    }
    // False when every finger was removed.
    return frame_IO.numFingers() > 0;
}

// ---- tap mode ------------------------------------------------------------------------

CTapModeFilter::CTapModeFilter(COrvObservable* parent_I) : CDataFilter(parent_I, Stages::kTapMode)
{
    // Mode 0, the default, passes frames through unchanged.
    mTapMode = AddValueChild<uint16_t>(this, 0, "TapMode", EParameterIDTapMode);
}

CTapModeFilter::~CTapModeFilter() = default;

bool CTapModeFilter::ProcessData(TouchData& frame_IO)
{
    if (frame_IO.numFingers() != 1) {
        return true;
    }
    Finger& finger = frame_IO.finger(0);
    switch (mTapMode->GetVal()) {
    case 1: // hover, click on lift
        // SetState replaces the states, so a lift becomes a full click and any contact becomes
        // hover.
        if (finger.HasState(eUp)) {
            finger.SetState(eFullClick);
        } else if (finger.HasState(eDown)) {
            finger.SetState(eHover);
        }
        break;
    case 2: // click on touch-down
        // The first contact becomes the click, and all later contact and the lift become hover.
        if (IsPress(finger)) {
            finger.SetState(eFullClick);
        } else if (finger.IsState(eUp) || finger.HasState(eDown) || finger.HasState(eHover)) {
            finger.SetState(eHover);
        }
        break;
    default:
        break;
    }
    return true;
}

// ---- touch sound ---------------------------------------------------------------------

CTouchSoundFilter::CTouchSoundFilter(COrvObservable* parent_I) : CDataFilter(parent_I, Stages::kTouchSound)
{
    mSoundOn = AddValueChild<bool>(this, false, "TouchSoundOn", EParameterIDTouchSound);
    // Subscribed in the constructor rather than Init, and dropped in the destructor.
    SubscribeTo(DevicePath("PenInRange"), &CTouchSoundFilter::HandlePenProximity);
}

CTouchSoundFilter::~CTouchSoundFilter()
{
    UnsubscribeFrom(DevicePath("PenInRange"));
}

uint16_t CTouchSoundFilter::HandlePenProximity(COrvGeneric* node_I)
{
    if (auto inRange = ExpectedValue<bool>(node_I, "pPenNowInProx")) {
        mPenInRange = *inRange;
    }
    return 0;
}

bool CTouchSoundFilter::ProcessData(TouchData& frame_IO)
{
    // A pen in range silences every touch.
    if (!mSoundOn->GetVal() || mPenInRange) {
        return true;
    }
    for (uint32_t i = 0; i < frame_IO.numFingers(); ++i) {
        const Finger& finger = frame_IO.finger(i);
        // One beep for each qualifying finger in the frame.
        if (IsPress(finger) || finger.HasState(eDownClick) || finger.HasState(eFullClick)) {
            frame_IO.addEvent<beep>();
        }
    }
    return true;
}
