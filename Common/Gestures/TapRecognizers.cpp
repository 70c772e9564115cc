/*
 * Recognizes taps. CTapSettingsSM keeps the device manager's tap distance and tap lengths, updated
 * through subscriptions. TapRecognizerSM tracks the confident finger count against N, and it fails
 * a tap on too many fingers, on its timer, or when any finger's summed movement reaches the tap
 * distance. Tap2RecognizerSM follows the down and up events of two fingers through a fixed set of
 * orders, and it abandons the attempt on any timer, on zero fingers, or when a followed finger
 * drifts too far. Both drop a completed tap that is shorter than MinTapLength.
 */
#include "Common/Gestures/TapRecognizers.h"

#include "Common/Filters/NodeValue.h"

#include <string>

using namespace TouchEvents;

namespace {

// Smaller displacements are sensor noise and never fail a tap.
constexpr double kMinTapMoveSq = 0.03; // mm²

} // namespace

// ---- Settings ---------------------------------------------------------------------

void CTapSettingsSM::InnerInit()
{
    // Without a device manager the settings keep their defaults; for TapRecognizerSM a zero
    // distance fails on the first move above noise.
    if (mDeviceManager == nullptr) {
        return;
    }
    SubscribeTo(ManagerValuePath("MaxTapDistance"), &CTapSettingsSM::MaxTapDistanceChanged);
    SubscribeTo(ManagerValuePath("MaxTapLength"), &CTapSettingsSM::MaxTapLengthChanged);
    SubscribeTo(ManagerValuePath("MinTapLength"), &CTapSettingsSM::MinTapLengthChanged);
}

uint16_t CTapSettingsSM::MaxTapDistanceChanged(COrvGeneric* node_I)
{
    // A missing or non-double value leaves the old setting in place.
    if (auto value = ExpectedValue<double>(node_I, "pNewVal")) {
        mMaxTapDistance = *value;
    }
    return 0;
}

uint16_t CTapSettingsSM::MaxTapLengthChanged(COrvGeneric* node_I)
{
    if (auto value = ExpectedValue<double>(node_I, "pNewVal")) {
        // For a three-finger TapRecognizerSM, the allowance is 0.3, so a setting of 0.2 s gives
        // 0.5 s.
        mMaxTapLength = *value + mLengthAllowance;
    }
    return 0;
}

uint16_t CTapSettingsSM::MinTapLengthChanged(COrvGeneric* node_I)
{
    if (auto value = ExpectedValue<double>(node_I, "pNewVal")) {
        mMinTapLength = *value;
    }
    return 0;
}

// ---- TapRecognizerSM --------------------------------------------------------------

using T1 = TapRecognizerSM;

// Counts below N leave idle unchanged, so fingers may arrive one by one; the down time is taken
// when the count first reaches N.
const TapRecognizerSM::Row TapRecognizerSM::kRows[] = {
    // from          trigger      guard             action               to
    {T1::kIdle,      kUpOrDown,   &T1::CountIsN,    &T1::RecordDownTime, T1::kPossible},
    {T1::kIdle,      kUpOrDown,   &T1::CountAboveN, nullptr,             T1::kFailed},
    {T1::kPossible,  On(timer),   &T1::IsTapTimer,  nullptr,             T1::kFailed},
    {T1::kPossible,  kUpOrDown,   &T1::CountAboveN, nullptr,             T1::kFailed},
    {T1::kPossible,  kUpOrDown,   &T1::CountIs<0>, &T1::Addtap,         T1::kIdle},
    {T1::kFailed,    kUpOrDown,   &T1::CountIs<0>, nullptr,             T1::kIdle},
};

std::span<const TapRecognizerSM::Row> TapRecognizerSM::Rows()
{
    return kRows;
}

TapRecognizerSM::TapRecognizerSM(COrvObservable* parent_I, unsigned int fingers_I)
    : CTapSettingsSM(parent_I, "TapRecognizerSMf" + std::string(1, static_cast<char>('0' + fingers_I)),
                     0.1 * fingers_I),
      mNumFingers(fingers_I)
{
    // Only a possible tap keeps the machine busy.
    SetRestStates(EveryStateBut(kPossible));
}

const char* TapRecognizerSM::StateName(uint64_t state_I) const
{
    switch (state_I) {
    case kIdle:
        return "idle";
    case kPossible:
        return "possible";
    case kFailed:
        return "failed";
    default:
        return "?";
    }
}

bool TapRecognizerSM::CountIsN(TouchData& frame_I, EventPos) const
{
    return frame_I.ConfidentAdjustedFingerCount() == mNumFingers;
}

bool TapRecognizerSM::CountAboveN(TouchData& frame_I, EventPos) const
{
    return frame_I.ConfidentAdjustedFingerCount() > mNumFingers;
}

bool TapRecognizerSM::IsTapTimer(TouchData&, EventPos event_I) const
{
    return IsOwnTimer(event_I, kPossible);
}

bool TapRecognizerSM::RecordDownTime(TouchData& frame_I, EventPos)
{
    mDownTime = frame_I.timestamp();
    return true;
}

bool TapRecognizerSM::Addtap(TouchData& frame_IO, EventPos)
{
    // A tap that is too short still returns the machine to idle; only the event is withheld.
    if (frame_IO.timestamp() - mDownTime >= mMinTapLength) {
        frame_IO.addEvent<tap>(mNumFingers);
    }
    return true;
}

void TapRecognizerSM::AccumulateMovement(TouchData& frame_I)
{
    for (EventPos move : frame_I.eventsOfType(stdMove)) {
        const MoveData& record = TouchData::Extract<stdMove>(move);
        // With a 1 mm tap distance, a 0.1 mm step (0.01 mm²) is ignored, and the tap fails once
        // one finger's summed movement reaches 1 mm².
        if (SquaredLength(record.movement) < kMinTapMoveSq) {
            continue;
        }
        SDoublePoint& total = mFingerMoveTotals[record.id];
        total = total + record.movement;
        if (SquaredLength(total) >= mMaxTapDistance * mMaxTapDistance) {
            // The first finger over the limit decides, and the rest of the frame is skipped.
            mNextState = kFailed;
            return;
        }
    }
}

void TapRecognizerSM::StateMachine(TouchData& frame_IO, EventPos& event_IO)
{
    Transit(kRows, frame_IO, event_IO);
    // Movement counts only when no row has already moved the machine out of possible.
    if (Staying(kPossible)) {
        AccumulateMovement(frame_IO);
    }
    // After the movement, so that a tap failed by moving stops its timer too.
    TimedState(kPossible, kPossible, mMaxTapLength);
    // Totals are per finger id and would otherwise carry into the next tap.
    if (Leaving(kPossible)) {
        mFingerMoveTotals.clear();
    }
}

// ---- Tap2RecognizerSM -------------------------------------------------------------

using T2 = Tap2RecognizerSM;

// The tap length runs from the moment both fingers are down to the last lift. The tap completes
// from both down with a single up of mask 0b11, or through first up or second up.
const Tap2RecognizerSM::Row Tap2RecognizerSM::kRows[] = {
    // from           trigger    guard              action               to
    {T2::kIdle,       On(down),  &T2::MaskIs<0b01>, nullptr,             T2::kFirstDown},
    {T2::kFirstDown,  On(up),    &T2::MaskIs<0b01>, nullptr,             T2::kIdle},
    {T2::kBothDown,   On(up),    &T2::MaskIs<0b01>, nullptr,             T2::kFirstUp},
    {T2::kSecondUp,   On(up),    &T2::MaskIs<0b01>, &T2::Add2ftap,       T2::kIdle},
    {T2::kIdle,       On(down),  &T2::MaskIs<0b11>, &T2::RecordDownTime, T2::kBothDown},
    {T2::kFirstDown,  On(down),  &T2::MaskIs<0b10>, &T2::RecordDownTime, T2::kBothDown},
    {T2::kBothDown,   On(up),    &T2::MaskIs<0b10>, nullptr,             T2::kSecondUp},
    {T2::kBothDown,   On(up),    &T2::MaskIs<0b11>, &T2::Add2ftap,       T2::kIdle},
    {T2::kFirstUp,    On(up),    &T2::MaskIs<0b10>, &T2::Add2ftap,       T2::kIdle},
};

std::span<const Tap2RecognizerSM::Row> Tap2RecognizerSM::Rows()
{
    return kRows;
}

Tap2RecognizerSM::Tap2RecognizerSM(COrvObservable* parent_I)
    : CTapSettingsSM(parent_I, "Tap2RecognizerSM", 0.1)
{
    // These defaults hold until a subscribed setting replaces them.
    mMaxTapDistance = 2.0;
    mMaxTapLength = 0.1;
    NoteRest();
}

const char* Tap2RecognizerSM::StateName(uint64_t state_I) const
{
    switch (state_I) {
    case kIdle:
        return "idle";
    case kFirstDown:
        return "first down";
    case kBothDown:
        return "both down";
    case kFirstUp:
        return "first up";
    case kSecondUp:
        return "second up";
    default:
        return "?";
    }
}

bool Tap2RecognizerSM::RecordDownTime(TouchData& frame_I, EventPos)
{
    mDownTime = frame_I.timestamp();
    return true;
}

bool Tap2RecognizerSM::Add2ftap(TouchData& frame_IO, EventPos)
{
    if (frame_IO.timestamp() - mDownTime >= mMinTapLength) {
        frame_IO.addEvent<tap>(2u);
    }
    return true;
}

void Tap2RecognizerSM::FollowFinger(TouchData& frame_I, EventPos event_I, uint32_t position_I,
                                    uint64_t statesMask_I)
{
    // The < 64 check keeps the shift defined.
    const bool following = mCurrentState < 64 && ((statesMask_I >> mCurrentState) & 1u) != 0;
    if (!following || frame_I.NumConfidentFingers() <= position_I) {
        return;
    }
    // Movement counts only on stdMove turns with no transition, and only for the finger at this
    // confident position.
    if (mCurrentState == mNextState && event_I->first == stdMove) {
        const MoveData& record = TouchData::Extract<stdMove>(event_I);
        if (record.id == frame_I.ConfidentFingerAt(position_I).ID()) {
            SDoublePoint& total = mFingerMoveTotals[record.id];
            total = total + record.movement;
            if (SquaredLength(total) >= mMaxTapDistance * mMaxTapDistance) {
                mNextState = kIdle;
            }
        }
    }
    // Any state change, including the kIdle set just above, clears the totals of both fingers.
    if (mNextState != mCurrentState) {
        mFingerMoveTotals.clear();
    }
}

void Tap2RecognizerSM::StateMachine(TouchData& frame_IO, EventPos& event_IO)
{
    // Any timer ends an attempt, whoever started it.
    if (frame_IO.NumConfidentFingers() == 0 || frame_IO.hasEvent(timer)) {
        mNextState = kIdle;
        // An attempt given up leaves no movement or timer to the next one.
        mFingerMoveTotals.clear();
        NoteRest();
        if (mCurrentState != kIdle) {
            CancelTDTimer(static_cast<unsigned long>(mCurrentState));
        }
        return;
    }
    Transit(kRows, frame_IO, event_IO);
    // Position 0 is followed first; position 1 then sees any kIdle it set.
    FollowFinger(frame_IO, event_IO, 0, (1u << kFirstDown) | (1u << kBothDown) | (1u << kSecondUp));
    FollowFinger(frame_IO, event_IO, 1, (1u << kBothDown) | (1u << kFirstUp));
    NoteRest();
    if (mNextState == mCurrentState) {
        return;
    }
    // Each state arms its own timer, with id equal to the state, which the early return cancels by
    // the current state.
    for (uint64_t state : {kFirstDown, kBothDown, kFirstUp, kSecondUp}) {
        TimedState(state, static_cast<unsigned long>(state), mMaxTapLength);
    }
}

void Tap2RecognizerSM::StandDown()
{
    CTapSettingsSM::StandDown();
    // Rest states are reset to match the movement totals.
    NoteRest();
}
