/*
 * Tracks N fingers from first contact through a half-second hold and appends tapAndHold with N
 * when the hold timer fires. Every ending (wrong count, late arrival, drift) passes through ended,
 * which, like shut out, waits for all fingers to lift before returning to idle. PreProcessData
 * shuts out an idle machine while another recognizer owns the coordinator.
 */
#include "Common/Gestures/TapAndHoldRecognizerSM.h"

#include "Common/Foundation/OrvAssert.h"

#include <string>

using namespace TouchEvents;

using H = CTapAndHoldRecognizerSM;

// The last row moves to ended only when MovedTooFar returns true, so small drift keeps the hold
// alive.
const CTapAndHoldRecognizerSM::Row CTapAndHoldRecognizerSM::kRows[] = {
    // from           trigger          guard                          action             to          only if true
    {H::kIdle,        kUpOrDown,       &H::CountBetweenOneAndBelowN,  nullptr,           H::kComingDown},
    {H::kIdle,        kUpOrDown,       &H::CountAboveN,               nullptr,           H::kComingDown},
    {H::kIdle,        kUpOrDown,       &H::CountIsN,                  nullptr,           H::kHolding},
    {H::kComingDown,  kUpOrDown,       &H::CountIsN,                  nullptr,           H::kHolding},
    {H::kHolding,     kUpOrDown,       &H::CountNotN,                 nullptr,           H::kEnded},
    {H::kComingDown,  kUpOrDown,       &H::CountIs<0>,                nullptr,           H::kIdle},
    {H::kEnded,       kUpOrDown,       &H::CountIs<0>,                nullptr,           H::kIdle},
    {H::kShutOut,     kUpOrDown,       &H::CountIs<0>,                nullptr,           H::kIdle},
    {H::kComingDown,  On(timer),       &H::IsDownTimer,               nullptr,           H::kEnded},
    {H::kHolding,     On(timer),       &H::IsHoldTimer,               &H::AddTapAndHold, H::kEnded},
    {H::kHolding,     On(cogStdMove),  &H::Always,                    &H::MovedTooFar,   H::kEnded,  true},
};

std::span<const CTapAndHoldRecognizerSM::Row> CTapAndHoldRecognizerSM::Rows()
{
    return kRows;
}

CTapAndHoldRecognizerSM::CTapAndHoldRecognizerSM(COrvObservable* parent_I, unsigned int fingers_I,
                                                 std::shared_ptr<CGestureCoordinator> coordinator_I)
    : CTapSettingsSM(parent_I, "TapAndHoldRecognizerSM" + std::string(1, static_cast<char>('0' + fingers_I)), 0.1),
      mNumFingers(fingers_I)
{
    ORV_ASSERT_TEXT(coordinator_I != nullptr, "mCoordObj.get()");
    SetCoordinator(std::move(coordinator_I));
    SetRestStates(kEveryState);
}

const char* CTapAndHoldRecognizerSM::StateName(uint64_t state_I) const
{
    switch (state_I) {
    case kIdle:
        return "idle";
    case kComingDown:
        return "coming down";
    case kHolding:
        return "holding";
    case kEnded:
        return "ended";
    case kShutOut:
        return "shut out";
    default:
        return "?";
    }
}

// Adding 1 to count, rather than subtracting it from mNumFingers, keeps the unsigned test from
// wrapping when mNumFingers is 0; for N = 3, counts 1 and 2 pass.
bool CTapAndHoldRecognizerSM::CountBetweenOneAndBelowN(TouchData& frame_I, EventPos) const
{
    const uint32_t count = frame_I.ConfidentAdjustedFingerCount();
    return count >= 1 && count + 1 <= mNumFingers;
}

bool CTapAndHoldRecognizerSM::PreProcessData(TouchData&)
{
    // Only idle is shut out, so a hold already under way continues.
    if (mCurrentState == kIdle && GestureOwnedByAnother()) {
        mNextState = kShutOut;
    }
    return true;
}

bool CTapAndHoldRecognizerSM::MovedTooFar(TouchData&, EventPos event_I)
{
    mCogMoveTotal = mCogMoveTotal + TouchData::Extract<cogStdMove>(event_I);
    // With a 2 mm tap distance, the hold fails once the summed centre drift reaches 4 mm².
    return SquaredLength(mCogMoveTotal) >= mMaxTapDistance * mMaxTapDistance;
}

bool CTapAndHoldRecognizerSM::AddTapAndHold(TouchData& frame_IO, EventPos)
{
    frame_IO.addEvent<tapAndHold>(mNumFingers);
    return true;
}

void CTapAndHoldRecognizerSM::StateMachine(TouchData& frame_IO, EventPos& event_IO)
{
    Transit(kRows, frame_IO, event_IO);
    // Each hold starts from zero drift instead of inheriting the last attempt's movement.
    if (Leaving(kHolding)) {
        mCogMoveTotal = SDoublePoint();
    }
    // The timer ids equal the states that IsDownTimer and IsHoldTimer check.
    TimedState(kComingDown, kComingDown, mMaxTapLength);
    TimedState(kHolding, kHolding, kHoldSeconds);
}
