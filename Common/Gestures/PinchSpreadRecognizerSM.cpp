/*
 * Recognises a pinch or spread by N fingers through a three-row table on the confident finger
 * count. Idle goes active at exactly N fingers, active goes idle at any other count, and shut out
 * waits for every finger to lift. While active, PostProcessData sums changes in the box size and
 * shuts out a gesture whose centre drifts before ownership. It takes ownership once an enabled
 * direction passes the threshold and posts through PostPinch. Leaving active posts what is left
 * and releases ownership.
 */
#include "Common/Gestures/PinchSpreadRecognizerSM.h"

#include "Common/Filters/NodeValue.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Gestures/GestureCoordinator.h"

#include <cmath>
#include <cstdlib>
#include <string>

using namespace TouchEvents;

namespace {

// Every bit is set: the rows take any event type and leave the choice to their finger-count
// guards.
constexpr EventTypeSet kAnyEvent = ~EventTypeSet{0};

} // namespace

using P = CPinchSpreadRecognizerSM;

const CPinchSpreadRecognizerSM::Row CPinchSpreadRecognizerSM::kRows[] = {
    // from        trigger     guard           action   to
    {P::kIdle,     kAnyEvent,  &P::CountIsN,   nullptr, P::kActive},
    {P::kActive,   kAnyEvent,  &P::CountNotN,  nullptr, P::kIdle},
    {P::kShutOut,  kAnyEvent,  &P::CountIs<0>, nullptr, P::kIdle},
};

std::span<const CPinchSpreadRecognizerSM::Row> CPinchSpreadRecognizerSM::Rows()
{
    return kRows;
}

CPinchSpreadRecognizerSM::CPinchSpreadRecognizerSM(COrvObservable* parent_I, unsigned int numFingers_I,
                                                   std::shared_ptr<CGestureCoordinator> coordinator_I)
    : CStateMachineImpl(parent_I, "PinchSpreadRecognizerSM" + std::string(1, static_cast<char>('0' + numFingers_I)),
                        EParameterIDNothing),
      mNumFingers(numFingers_I)
{
    ORV_ASSERT_TEXT(coordinator_I != nullptr, "mCoordObj.get()");
    SetCoordinator(std::move(coordinator_I));
    SetRestStates(EveryStateBut(kActive));
    // As the rows read them.
    SetRowCounts(kIdle, CountBit(mNumFingers));
    SetRowCounts(kActive, ~CountBit(mNumFingers));
    SetRowCounts(kShutOut, CountBit(0));
}

const char* CPinchSpreadRecognizerSM::StateName(uint64_t state_I) const
{
    static const char* const kNames[] = {"idle", "active", "shut out"};
    return state_I <= kShutOut ? kNames[state_I] : "?";
}

void CPinchSpreadRecognizerSM::InnerInit()
{
    if (mTouchDevice != nullptr) {
        SubscribeTo(DeviceValuePath("MinGestureDataPoints"),
                    &CPinchSpreadRecognizerSM::HandleMinGestureDataPointsChanged);
    }
}

uint16_t CPinchSpreadRecognizerSM::HandleMinGestureDataPointsChanged(COrvGeneric* node_I)
{
    if (auto value = ExpectedValue<uint32_t>(node_I, "pMinGestureDataPoints")) {
        mMinGestureDataPoints = *value;
    }
    return 0;
}

double CPinchSpreadRecognizerSM::BoundingBoxAreaValue(TouchData& frame_I) const
{
    const SRect box = frame_I.ConfidentBoundingBox();
    // For a 30 by 120 box this gives √3600 = 60, so the value grows in step with the spread of the
    // fingers rather than with its square.
    return std::sqrt(static_cast<double>(int64_t{box.width} * int64_t{box.height}));
}

SPoint CPinchSpreadRecognizerSM::BoundingBoxCenter(TouchData& frame_I) const
{
    return frame_I.ConfidentBoundingBox().Center();
}

bool CPinchSpreadRecognizerSM::PreProcessData(TouchData&)
{
    // Sets only the next state. ProcessData has just made it equal to the current one, so on a
    // frame with events the difference gives the frame a turn, and the base commits shut out after
    // it.
    if (mCurrentState == kIdle && GestureOwnedByAnother()) {
        mNextState = kShutOut;
    }
    return true;
}

void CPinchSpreadRecognizerSM::StateMachine(TouchData& frame_IO, EventPos& event_IO)
{
    Transit(kRows, frame_IO, event_IO);
    if (Entering(kActive)) {
        ORV_ASSERT_TEXT(frame_IO.ConfidentAdjustedFingerCount() == mNumFingers,
                        "data_IO.ConfidentAdjustedFingerCount() == mNumFingers");
        mMoveCount = 0;
        // Baselines the size, so the first moving frame adds only the change since entry.
        mLastSize = BoundingBoxAreaValue(frame_IO);
        mPinchAmount = 0.0;
        mPinchPosted = false;
        mStartCenter = BoundingBoxCenter(frame_IO);
    } else if (Leaving(kActive)) {
        // Posts any amount not yet posted, which PostPinch does only for the owner, before
        // ownership is released.
        PostPinch(frame_IO);
        if (Coordinator()) {
            Coordinator()->ReleaseOwnership(this);
        }
    }
}

void CPinchSpreadRecognizerSM::PostProcessData(TouchData& frame_IO)
{
    if (mCurrentState != kActive) {
        return;
    }
    ORV_ASSERT_TEXT(frame_IO.ConfidentAdjustedFingerCount() == mNumFingers,
                    "data_IO.ConfidentAdjustedFingerCount() == mNumFingers");
    // A frame with no nonzero move neither counts toward mMinGestureDataPoints nor changes the
    // sum.
    if (!HasAnyFingerMovement(frame_IO)) {
        return;
    }
    ++mMoveCount;
    const double size = BoundingBoxAreaValue(frame_IO);
    // A signed running sum: sizes 100, 80, 70 give -30, a pinch, while a growing box sums
    // positive, a spread.
    mPinchAmount += size - mLastSize;
    mLastSize = size;
    if (!OwnsGesture()) {
        const SPoint center = BoundingBoxCenter(frame_IO);
        // Checked only before ownership, against kMaxCenterDrift counts on either axis from the
        // centre at entry.
        if (std::abs(center.x - mStartCenter.x) > kMaxCenterDrift ||
            std::abs(center.y - mStartCenter.y) > kMaxCenterDrift) {
            // Travelling, not pinching: shut out directly until all lift.
            mCurrentState = kShutOut;
            return;
        }
    }
    // With the default threshold of 100 and one data point, a sum of -120 takes ownership when
    // pinch is enabled; +120 needs spread enabled.
    if (GestureFree() && mMoveCount >= mMinGestureDataPoints &&
        ((mFeatureEnables[pinch] && mPinchAmount <= -mPinchThreshold) ||
         (mFeatureEnables[spread] && mPinchAmount >= mPinchThreshold))) {
        Coordinator()->TakeOwnership(this);
    }
    PostPinch(frame_IO);
}

void CPinchSpreadRecognizerSM::PostPinch(TouchData& frame_IO)
{
    // mPinchPosted, cleared on entering active, allows one post per active spell; the amount is
    // zeroed after the post.
    if (OwnsGesture() && mPinchAmount != 0.0 && !mPinchPosted) {
        frame_IO.addEvent<TouchEvents::pinch>(PinchData(mNumFingers, mPinchAmount));
        mPinchPosted = true;
        mPinchAmount = 0.0;
    }
}
