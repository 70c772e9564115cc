/*
 * Recognises N-finger pans, swipes and throws, sharing a CGestureCoordinator with competing
 * recognisers so that only one owns the gesture. The table switches between idle and active on
 * finger counts. Entering kActive resets the accumulators and records start positions; leaving it
 * ends the gesture and gives up ownership. PostProcessData, on each active frame with a
 * cogStdMove, accumulates movement, settles whether a swipe is still possible, then claims the
 * gesture as a swipe or a pan and appends pan events. Dropping below N fingers lets
 * MaybePostSwipeOrThrow post the swipe or throw.
 */
#include "Common/Gestures/PanRecognizerSM.h"

#include "Common/Foundation/MathUtilities.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Gestures/GestureCoordinator.h"

#include <cmath>
#include <string>

using namespace TouchEvents;

using K = PanRecognizerSM;

// A drop below N first tries the swipe-or-throw row, taken only when its action returns true. If
// it posts nothing, the CountBelowTwo row still sends one or zero fingers to kIdle, while for N of
// three or more a drop to two matches neither row. kShutOut is left only when every finger has
// lifted.
const PanRecognizerSM::Row PanRecognizerSM::kRows[] = {
    // from        trigger     guard              action                      to          only if true
    {K::kIdle,     kUpOrDown,  &K::CountIsN,      nullptr,                    K::kActive},
    {K::kActive,   kUpOrDown,  &K::CountBelowN,   &K::MaybePostSwipeOrThrow,  K::kIdle,   true},
    {K::kActive,   kUpOrDown,  &K::CountBelowTwo, nullptr,                    K::kIdle},
    {K::kActive,   kUpOrDown,  &K::CountAboveN,   nullptr,                    K::kIdle},
    {K::kShutOut,  kUpOrDown,  &K::CountIs<0>,    nullptr,                    K::kIdle},
};

std::span<const PanRecognizerSM::Row> PanRecognizerSM::Rows()
{
    return kRows;
}

PanRecognizerSM::PanRecognizerSM(COrvObservable* parent_I, unsigned int numFingers_I,
                                 std::shared_ptr<CGestureCoordinator> coordinator_I)
    : CStateMachineImpl(parent_I, std::string("PanRecognizerSMf") + static_cast<char>('0' + numFingers_I),
                        EParameterIDNothing),
      mNumFingers(numFingers_I),
      mStartPositions(numFingers_I)
{
    ORV_ASSERT_TEXT(coordinator_I != nullptr, "mCoordObj.get()");
    ORV_ASSERT_TEXT(mNumFingers >= 2, "mNumFingers >= 2");
    SetCoordinator(std::move(coordinator_I));
    SetRestStates(EveryStateBut(kActive));
    mFeatureEnables[throwFeature] = mNumFingers == 2;
}

const char* PanRecognizerSM::StateName(uint64_t state_I) const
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

bool PanRecognizerSM::PreProcessData(TouchData&)
{
    if (!mFeatureEnables[pan] && !mFeatureEnables[swipe]) {
        // Switched off mid-gesture: let go, or everyone sharing the
        // coordinator stays shut out until the feature comes back.
        if (OwnsGesture()) {
            StandDown();
        }
        return false;
    }
    // An idle machine facing a gesture another recogniser owns is sent to kShutOut instead of
    // starting.
    if (mCurrentState == kIdle && GestureOwnedByAnother()) {
        mNextState = kShutOut;
    }
    return true;
}

void PanRecognizerSM::StateMachine(TouchData& frame_IO, EventPos& event_IO)
{
    Transit(kRows, frame_IO, event_IO);
    // Start positions come from the first N confident fingers of the frame that entered kActive;
    // the same-direction test measures from them.
    if (Entering(kActive)) {
        mAccumulated = SSpaceTime();
        mLastPan = SSpaceTime();
        mThrowPossible = true;
        mMightBeASwipe = mFeatureEnables[swipe];
        mSwipeDecided = false;
        for (uint32_t i = 0; i < mNumFingers; ++i) {
            mStartPositions[i] = frame_IO.ConfidentFingerAt(i).RawData().Position();
        }
    } else if (Leaving(kActive)) {
        if (OwnsGesture()) {
            frame_IO.addEvent<swipePanEnd>(mNumFingers);
        }
        if (Coordinator()) {
            Coordinator()->ReleaseOwnership(this);
        }
    }
}

void PanRecognizerSM::PostProcessData(TouchData& frame_IO)
{
    if (mCurrentState != kActive) {
        return;
    }
    // The first filtered centre-of-gravity move: none, no movement.
    const auto moves = frame_IO.eventsOfType(cogStdMove);
    const auto first = moves.begin();
    if (first == moves.end()) {
        return;
    }
    // Until this machine owns the gesture, a frame counts only when the fingers move the same way
    // by filtered data and at the same speed by raw data.
    if (!OwnsGesture() &&
        !(FingersAreMovingInSameDirection(frame_IO, false) && FingersAreMovingAtSameSpeed(frame_IO, true))) {
        return;
    }
    SSpaceTime filtered(TouchData::Extract<cogStdMove>(*first), frame_IO.duration());
    const SSpaceTime raw(GetCenterOfGravityMoveData(frame_IO, true), frame_IO.rawDuration());
    ORV_ASSERT_TEXT(filtered.duration > 0, "filtered.time > 0.");
    ORV_ASSERT_TEXT(raw.duration > 0, "raw.time > 0.");

    // Two-finger moves snap to an axis: steeper than 70° keeps only y, flatter than 20° keeps only
    // x.
    if (mNumFingers == 2) {
        const double angle = filtered.movement.Q1AngleDegrees();
        if (angle > 70.0) {
            filtered.movement.x = 0.0;
        } else if (angle < 20.0) {
            filtered.movement.y = 0.0;
        }
    }
    mAccumulated += filtered;
    const SDoublePoint& total = mAccumulated.movement;
    const double distanceSq = SquaredLength(total);
    // A zero x is never horizontal; a total of (20, 5) has slope 0.25 and counts as horizontal
    // when mMaxSwipeSlope is at least that.
    const bool horizontal = total.x != 0.0 && std::fabs(total.y / total.x) <= mMaxSwipeSlope;

    // The swipe decision waits until more than mMinTimeS has built up. After that, a move that can
    // no longer be a swipe decides at once, and one that still can waits until its squared
    // distance passes mMinDistanceSqMM2.
    if (!mSwipeDecided) {
        if (mAccumulated.duration <= mMinTimeS) {
            return;
        }
        if (!horizontal) {
            NotASwipe();
        }
        if (!CanNotBeASwipe() && distanceSq <= mMinDistanceSqMM2) {
            return;
        }
        mSwipeDecided = true;
    }

    if (mMightBeASwipe) {
        // Speed here comes from the raw move, not the filtered one; a fast horizontal move claims
        // the gesture only while nobody owns it.
        const bool fast = raw.Speed() >= mMinSwipeSpeedMMPerS;
        if (horizontal && fast) {
            if (GestureFree()) {
                ORV_ASSERT_TEXT(mFeatureEnables[swipe], "mFeatureEnables[swipe]");
                Coordinator()->TakeOwnership(this);
            }
        } else {
            // A swipe that slows down becomes a pan.
            NotASwipe();
        }
    }

    if (CanNotBeASwipe() && mFeatureEnables[pan]) {
        if (GestureFree()) {
            const double hysteresisSq = GetsqPanHysteresis(frame_IO);
            // The non-zero test stops a zero hysteresis from claiming the gesture when there has
            // been no movement.
            if (distanceSq >= hysteresisSq && distanceSq != 0.0) {
                Coordinator()->TakeOwnership(this);
            }
        }
        // Each pan carries the movement since the previous pan, which is kept in mLastPan for a
        // throw before the accumulator restarts.
        if (OwnsGesture() && !mAccumulated.movement.IsZero()) {
            frame_IO.addEvent<TouchEvents::pan>(PanData(mNumFingers, mAccumulated));
            mLastPan = mAccumulated;
            mAccumulated = SSpaceTime();
        }
    }
    mThrowPossible = filtered.Speed() > mMinThrowSpeedMMPerS;
}

bool PanRecognizerSM::MaybePostSwipeOrThrow(TouchData& frame_IO, EventPos)
{
    if (!OwnsGesture()) {
        return false;
    }
    // The swipe's side follows the sign of x: negative is left.
    if (mMightBeASwipe && SquaredLength(mAccumulated.movement) > mMinDistanceSqMM2) {
        frame_IO.addEvent<TouchEvents::swipe>(
            SwipeData(mNumFingers, mAccumulated.movement.x < 0.0 ? eSwipeLeft : eSwipeRight));
        return true;
    }
    // A throw replays the last pan's movement and time, so it needs at least one pan, and a fast
    // enough last frame, before the lift.
    if (mFeatureEnables[throwFeature] && mThrowPossible && !mLastPan.movement.IsZero()) {
        frame_IO.addEvent<throwStart>(mLastPan);
        return true;
    }
    return false;
}

double PanRecognizerSM::GetsqPanHysteresis(TouchData& frame_I) const
{
    const double apartMM = CalcFingerDistanceInMM(frame_I.ConfidentFingerAt(0).RawData().Position(),
                                                  frame_I.ConfidentFingerAt(1).RawData().Position());
    double hysteresisMM = 0.0;
    // Fingers 45 mm apart or closer need no hysteresis, and 60 mm or more need 5 mm. Between the
    // two, the hysteresis is interpolated between 1 and 5 mm by how far the gap lies from 45 to
    // 60; for example, 52.5 mm passes 0.5. The square is returned so it can be compared with
    // squared distances.
    if (apartMM >= 60.0) {
        hysteresisMM = 5.0;
    } else if (apartMM > 45.0) {
        hysteresisMM = MathUtilities::LinearInterpolation((apartMM - 45.0) / 15.0, 1.0, 5.0);
    }
    return hysteresisMM * hysteresisMM;
}

bool PanRecognizerSM::FingersAreMovingInSameDirection(TouchData& frame_I, bool raw_I)
{
    if (!CStateMachineImpl::FingersAreMovingInSameDirection(frame_I, raw_I)) {
        return false;
    }
    // Only fingers 0 and 1 decide; a lifted finger reads as the null finger.
    auto fromStart = [&](uint32_t i) {
        const SPoint now = frame_I.ConfidentFingerAt(i).RawData().Position();
        return SDoublePoint(static_cast<double>(now.x) - mStartPositions[i].x,
                            static_cast<double>(now.y) - mStartPositions[i].y);
    };
    // Moves from the start of (10, 0) and (0, 10) are exactly 90° apart and pass; (10, 0) and (-1,
    // 10) do not.
    return MathUtilities::AngleBetweenVectors(fromStart(0), fromStart(1)) <= 90.0;
}
