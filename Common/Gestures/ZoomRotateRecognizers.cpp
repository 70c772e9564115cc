/*
 * Recognizes two-finger zoom and rotate on one shared state machine. It goes active with exactly
 * two confident fingers, returns to idle on any other count, and once shut out, because another
 * recognizer owned the gesture while it was idle, stays so until every finger lifts. While active,
 * PostProcessData counts moving frames and has the subclass measure each frame's change. It takes
 * the coordinator's ownership once enough moving frames have passed and the accumulated change
 * reaches the hysteresis, then has the subclass report. Zoom measures finger distance in
 * millimetres and rotate the angle of the flipped finger line, each accumulating a change only
 * when the frame's angle step is within the allowed maximum.
 */
#include "Common/Gestures/ZoomRotateRecognizers.h"

#include "Common/Filters/NodeValue.h"
#include "Common/Foundation/MathUtilities.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Gestures/GestureCoordinator.h"

#include <cmath>

using namespace TouchEvents;

namespace {

// The guards look at every event, whatever its type.
constexpr EventTypeSet kAnyEvent = ~EventTypeSet{0};

SPoint RawPosition(TouchData& frame_I, size_t index_I)
{
    // Indices 0 and 1 are the first two confident fingers, and the raw position is used rather
    // than the adjusted one.
    return frame_I.ConfidentFingerAt(index_I).RawData().Position();
}

} // namespace

using M = CTwoFingerMotionSM;

// Active ends on a count of 0, 1 or more than 2; from shut out only a zero count leads back to
// idle.
const CTwoFingerMotionSM::Row CTwoFingerMotionSM::kRows[] = {
    // from         trigger     guard            action   to
    {M::kIdle,      kAnyEvent,  &M::CountIs<2>,  nullptr, M::kActive},
    {M::kActive,    kAnyEvent,  &M::CountIs<0>,  nullptr, M::kIdle},
    {M::kActive,    kAnyEvent,  &M::CountIs<1>,  nullptr, M::kIdle},
    {M::kActive,    kAnyEvent,  &M::CountAbove<2>, nullptr, M::kIdle},
    {M::kShutOut,   kAnyEvent,  &M::CountIs<0>,  nullptr, M::kIdle},
};

std::span<const CTwoFingerMotionSM::Row> CTwoFingerMotionSM::Rows()
{
    return kRows;
}

CTwoFingerMotionSM::CTwoFingerMotionSM(COrvObservable* parent_I, std::string name_I,
                                       std::shared_ptr<CGestureCoordinator> coordinator_I)
    : CStateMachineImpl(parent_I, std::move(name_I), EParameterIDNothing)
{
    // Ownership is taken and released through the coordinator, so one must be given.
    ORV_ASSERT_TEXT(coordinator_I != nullptr, "mCoordObj.get()");
    SetCoordinator(std::move(coordinator_I));
    // Idle and shut out are the rest states.
    SetRestStates(EveryStateBut(kActive));
    // As the rows read them.
    SetRowCounts(kIdle, CountBit(2));
    SetRowCounts(kActive, ~CountBit(2));
    SetRowCounts(kShutOut, CountBit(0));
}

const char* CTwoFingerMotionSM::StateName(uint64_t state_I) const
{
    switch (state_I) {
    case kIdle:
        return "idle";
    case kActive:
        return "active";
    case kShutOut:
        return "shut out";
    default:
        return "?";
    }
}

bool CTwoFingerMotionSM::PreProcessData(TouchData&)
{
    // Another recognizer owning the gesture while this one is idle makes shut out the next state,
    // which only a zero finger count leaves.
    if (mCurrentState == kIdle && GestureOwnedByAnother()) {
        mNextState = kShutOut;
    }
    return true;
}

void CTwoFingerMotionSM::StateMachine(TouchData& frame_IO, EventPos& event_IO)
{
    Transit(kRows, frame_IO, event_IO);
    // A new gesture starts from zero: the moving-frame count and amount are reset, and the
    // subclass records its baseline.
    if (Entering(kActive)) {
        ORV_ASSERT_TEXT(frame_IO.NumConfidentFingers() > 1, "data_IO.NumConfidentFingers() > 1");
        mMoveCount = 0;
        Begin(frame_IO);
        mAmount = 0.0;
    } else if (Leaving(kActive)) {
        // End runs before ownership is released because zoom's End flushes its remainder only
        // while it still owns the gesture.
        End(frame_IO);
        if (Coordinator()) {
            Coordinator()->ReleaseOwnership(this);
        }
    }
}

void CTwoFingerMotionSM::PostProcessData(TouchData& frame_IO)
{
    if (mCurrentState != kActive) {
        return;
    }
    ORV_ASSERT_TEXT(frame_IO.ConfidentAdjustedFingerCount() == 2, "data_IO.ConfidentAdjustedFingerCount() == 2");
    if (!HasAnyFingerMovement(frame_IO)) {
        return;
    }
    // Only frames in which some finger moved are counted, including frames later skipped as moving
    // together.
    ++mMoveCount;
    // Moving together is a pan, not ours to take.
    if (!OwnsGesture() && FingersAreMovingInSameDirection(frame_IO, false)) {
        return;
    }
    double delta = 0.0;
    // Measure adds the frame's change to mAmount itself, when within the angle limit; a false
    // result, as rotate gives for fingers too close together, skips the frame.
    if (!Measure(frame_IO, delta)) {
        return;
    }
    // With hysteresis 2 and at least one data point, changes of 0.8, 0.7 and 0.9 reach 2.4 on the
    // third frame; ownership is taken there and only 0.9 is reported.
    if (GestureFree() && mMoveCount >= mMinGestureDataPoints &&
        std::fabs(mAmount) >= mHysteresis) {
        Coordinator()->TakeOwnership(this);
        // What was spent on the hysteresis goes unreported.
        mAmount = delta;
    }
    // Called on every measured frame, though the subclasses emit only while they own the gesture.
    Report(frame_IO);
}

uint16_t CTwoFingerMotionSM::HandleMaxAngleChanged(COrvGeneric* node_I)
{
    // The value is applied only when the node yields one of the expected type; the handler returns
    // 0 either way.
    if (auto value = ExpectedValue<double>(node_I, "pNewVal")) {
        mMaxAngleChange = *value;
    }
    return 0;
}

uint16_t CTwoFingerMotionSM::HandleMinGestureDataPointsChanged(COrvGeneric* node_I)
{
    if (auto value = ExpectedValue<uint32_t>(node_I, "pMinGestureDataPoints")) {
        mMinGestureDataPoints = *value;
    }
    return 0;
}

// ---- Zoom -----------------------------------------------------------------------

ZoomRecognizerSM::ZoomRecognizerSM(COrvObservable* parent_I, std::shared_ptr<CGestureCoordinator> coordinator_I)
    : CTwoFingerMotionSM(parent_I, "ZoomRecognizerSM", std::move(coordinator_I))
{
}

void ZoomRecognizerSM::InnerInit()
{
    // Each subscription is made only if its source object exists.
    if (mDeviceManager != nullptr) {
        SubscribeTo(ManagerValuePath("MaxAngleChange"), &ZoomRecognizerSM::HandleMaxAngleChanged);
    }
    if (mTouchDevice != nullptr) {
        SubscribeTo(DeviceValuePath("MinGestureDataPoints"), &ZoomRecognizerSM::HandleMinGestureDataPointsChanged);
        SubscribeTo(DeviceValuePath("ZoomHysteresis"), &ZoomRecognizerSM::HandleZoomHysteresisChanged);
    }
}

uint16_t ZoomRecognizerSM::HandleZoomHysteresisChanged(COrvGeneric* node_I)
{
    if (auto value = ExpectedValue<double>(node_I, "pNewVal")) {
        mHysteresis = *value;
    }
    return 0;
}

void ZoomRecognizerSM::DistanceAndAngle(TouchData& frame_I, double& distance_O, double& angle_O) const
{
    const SPoint a = RawPosition(frame_I, 0);
    const SPoint b = RawPosition(frame_I, 1);
    distance_O = CalcFingerDistanceInMM(a, b);
    angle_O = CalcFingerAngle(a, b);
}

void ZoomRecognizerSM::Begin(TouchData& frame_I)
{
    DistanceAndAngle(frame_I, mLastDistance, mLastAngle);
}

bool ZoomRecognizerSM::Measure(TouchData& frame_I, double& delta_O)
{
    double d = 0.0;
    double a = 0.0;
    DistanceAndAngle(frame_I, d, a);
    // The delta is always the distance change, but it joins the running amount only when the
    // finger line turned no more than the maximum angle.
    delta_O = d - mLastDistance;
    if (std::fabs(MathUtilities::AngleDelta(mLastAngle, a)) <= mMaxAngleChange) {
        mAmount += delta_O;
    }
    // The baseline moves on every frame, accepted or not, so each delta spans a single frame.
    mLastDistance = d;
    mLastAngle = a;
    return true;
}

void ZoomRecognizerSM::PostZoom(TouchData& frame_IO)
{
    // Emitting empties the amount, so each event carries only the change since the previous one.
    if (OwnsGesture() && mAmount != 0.0) {
        // The sign is inverted: fingers moving 0.9 mm apart give a zoom of -0.9.
        frame_IO.addEvent<zoom>(-mAmount);
        mAmount = 0.0;
    }
}

// ---- Rotate ---------------------------------------------------------------------

RotateRecognizerSM::RotateRecognizerSM(COrvObservable* parent_I, std::shared_ptr<CGestureCoordinator> coordinator_I)
    : CTwoFingerMotionSM(parent_I, "RotateRecognizerSM", std::move(coordinator_I))
{
}

void RotateRecognizerSM::InnerInit()
{
    if (mDeviceManager != nullptr) {
        SubscribeTo(ManagerValuePath("MaxAngleChange"), &RotateRecognizerSM::HandleMaxAngleChanged);
    }
    if (mTouchDevice != nullptr) {
        SubscribeTo(DeviceValuePath("MinFingerDistanceForRotation"),
                    &RotateRecognizerSM::HandleMinFingerDistanceForRotationChanged);
        SubscribeTo(DeviceValuePath("MinGestureDataPoints"), &RotateRecognizerSM::HandleMinGestureDataPointsChanged);
        SubscribeTo(DeviceValuePath("RotationHysteresisAngle"), &RotateRecognizerSM::HandleRotateHysteresisChanged);
    }
}

uint16_t RotateRecognizerSM::HandleMinFingerDistanceForRotationChanged(COrvGeneric* node_I)
{
    if (auto value = ExpectedValue<double>(node_I, "pNewVal")) {
        mMinFingerDistance = *value;
    }
    return 0;
}

uint16_t RotateRecognizerSM::HandleRotateHysteresisChanged(COrvGeneric* node_I)
{
    if (auto value = ExpectedValue<double>(node_I, "pNewVal")) {
        mHysteresis = *value;
    }
    return 0;
}

double RotateRecognizerSM::FlippedAngle(TouchData& frame_I) const
{
    return CalcFingerAngle(FlipPoint(RawPosition(frame_I, 0)), FlipPoint(RawPosition(frame_I, 1)));
}

void RotateRecognizerSM::Begin(TouchData& frame_I)
{
    mLastAngle = FlippedAngle(frame_I);
}

bool RotateRecognizerSM::Measure(TouchData& frame_I, double& delta_O)
{
    const SPoint a = FlipPoint(RawPosition(frame_I, 0));
    const SPoint b = FlipPoint(RawPosition(frame_I, 1));
    // Fingers closer than the minimum (30 mm unless configured) measure nothing and keep the old
    // baseline angle, so the next accepted delta spans from the last accepted angle.
    if (CalcFingerDistanceInMM(a, b) < mMinFingerDistance) {
        return false;
    }
    const double angle = CalcFingerAngle(a, b);
    // A step beyond the maximum is still returned as the delta but is not accumulated.
    delta_O = MathUtilities::AngleDelta(mLastAngle, angle);
    if (std::fabs(delta_O) <= mMaxAngleChange) {
        mAmount += delta_O;
    }
    mLastAngle = angle;
    return true;
}

void RotateRecognizerSM::Report(TouchData& frame_IO)
{
    if (OwnsGesture() && mAmount != 0.0) {
        // Unlike zoom, the amount is reported with its own sign.
        frame_IO.addEvent<rotate>(mAmount);
        mAmount = 0.0;
    }
}
