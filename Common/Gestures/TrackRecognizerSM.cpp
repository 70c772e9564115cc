/*
 * Turns finger movement into track events. With one finger, the first confident finger is
 * followed; with more, the movement of their centre is followed. A waiting state starts tracking
 * once the summed movement reaches mTrackStartDistance or after one second. From then on, each
 * move above rounding noise is posted with the finger count. Count changes switch between the
 * one-finger and centre modes without a new threshold.
 */
#include "Common/Gestures/TrackRecognizerSM.h"

using namespace TouchEvents;

namespace {

// After a second of waiting, tracking starts even if nothing has moved.
constexpr double kStartTimerSeconds = 1.0;
// Once tracking, any movement above rounding noise is reported.
constexpr double kMinTrackMoveSq = 0.0001; // mm²

uint32_t FirstFingerID(TouchData& frame_I)
{
    // With no confident finger this gives 0, which a move only matches if its id is 0.
    return frame_I.NumConfidentFingers() > 0 ? frame_I.ConfidentFingerAt(0).ID() : 0;
}

} // namespace

using K = TrackRecognizerSM;

// Rows marked true move only when StartOne or StartCog reports that the threshold was reached; a
// timer enters tracking without posting anything.
const TrackRecognizerSM::Row TrackRecognizerSM::kRows[] = {
    // from             trigger          guard                 action          to                 only if true
    {K::kIdle,          kUpOrDown,       &K::CountIs<1>,       nullptr,        K::kOneWaiting},
    {K::kIdle,          kUpOrDown,       &K::CountAbove<1>,    nullptr,        K::kManyWaiting},
    {K::kOneWaiting,    kUpOrDown,       &K::CountIs<0>,      nullptr,        K::kIdle},
    {K::kOneWaiting,    kUpOrDown,       &K::CountAbove<1>,    nullptr,        K::kManyWaiting},
    {K::kOneWaiting,    On(timer),       &K::IsOneTimer,       nullptr,        K::kTrackOne},
    {K::kOneWaiting,    On(stdMove),     &K::IsTrackedFinger,  &K::StartOne,   K::kTrackOne,      true},
    {K::kManyWaiting,   kUpOrDown,       &K::CountIs<0>,      nullptr,        K::kIdle},
    {K::kManyWaiting,   kUpOrDown,       &K::CountIs<1>,       nullptr,        K::kOneWaiting},
    {K::kManyWaiting,   On(timer),       &K::IsManyTimer,      nullptr,        K::kTrackCog},
    {K::kManyWaiting,   On(cogStdMove),  &K::Always,           &K::StartCog,   K::kTrackCog,      true},
    {K::kTrackOne,      kUpOrDown,       &K::CountAbove<1>,    nullptr,        K::kTrackCog},
    {K::kTrackOne,      kUpOrDown,       &K::CountIs<0>,      nullptr,        K::kIdle},
    {K::kTrackOne,      On(stdMove),     &K::IsTrackedFinger,  &K::TrackOne,   K::kTrackOne},
    {K::kTrackCog,      kUpOrDown,       &K::CountIs<1>,       nullptr,        K::kTrackOne},
    {K::kTrackCog,      kUpOrDown,       &K::CountIs<0>,      nullptr,        K::kIdle},
    {K::kTrackCog,      On(cogStdMove),  &K::Always,           &K::TrackCog,   K::kTrackCog},
};

std::span<const TrackRecognizerSM::Row> TrackRecognizerSM::Rows()
{
    return kRows;
}

TrackRecognizerSM::TrackRecognizerSM(COrvObservable* parent_I)
    : CStateMachineImpl(parent_I, "TrackRecognizerSM", EParameterIDNothing)
{
    SetRestStates(kEveryState);
}

const char* TrackRecognizerSM::StateName(uint64_t state_I) const
{
    switch (state_I) {
    case kIdle:
        return "idle";
    case kOneWaiting:
        return "one waiting";
    case kManyWaiting:
        return "many waiting";
    case kTrackOne:
        return "tracking one";
    case kTrackCog:
        return "tracking centre";
    default:
        return "?";
    }
}

bool TrackRecognizerSM::IsTrackedFinger(TouchData& frame_I, EventPos event_I) const
{
    return TouchData::Extract<stdMove>(event_I).id == FirstFingerID(frame_I);
}

bool TrackRecognizerSM::StartOne(TouchData& frame_IO, EventPos event_I)
{
    const MoveData& record = TouchData::Extract<stdMove>(event_I);
    SDoublePoint& total = mFingerMoveTotals[record.id];
    total = total + record.movement;
    // With a 1 mm threshold, moves of 0.6 mm and 0.6 mm sum to 1.44 mm², so only the second move
    // is posted, with its own 0.6 mm and not the total.
    if (SquaredLength(total) < mTrackStartDistance * mTrackStartDistance) {
        return false;
    }
    AddTrack(frame_IO, event_I);
    return true;
}

bool TrackRecognizerSM::StartCog(TouchData& frame_IO, EventPos event_I)
{
    mCogMoveTotal = mCogMoveTotal + TouchData::Extract<cogStdMove>(event_I);
    if (SquaredLength(mCogMoveTotal) < mTrackStartDistance * mTrackStartDistance) {
        return false;
    }
    AddCogTrack(frame_IO, event_I);
    return true;
}

bool TrackRecognizerSM::TrackOne(TouchData& frame_IO, EventPos event_I)
{
    const MoveData& record = TouchData::Extract<stdMove>(event_I);
    SDoublePoint& total = mFingerMoveTotals[record.id];
    total = total + record.movement;
    // The move itself decides: a total back at the start of tracking must
    // not swallow the move that brought it there.
    if (SquaredLength(record.movement) >= kMinTrackMoveSq) {
        AddTrack(frame_IO, event_I);
    }
    return true;
}

bool TrackRecognizerSM::TrackCog(TouchData& frame_IO, EventPos event_I)
{
    const SDoublePoint& move = TouchData::Extract<cogStdMove>(event_I);
    mCogMoveTotal = mCogMoveTotal + move;
    if (SquaredLength(move) >= kMinTrackMoveSq) {
        AddCogTrack(frame_IO, event_I);
    }
    return true;
}

void TrackRecognizerSM::AddTrack(TouchData& frame_IO, EventPos event_I)
{
    const SDoublePoint move = TouchData::Extract<stdMove>(event_I).movement;
    // A zero move posts nothing; the count is the adjusted finger count of the frame.
    if (SquaredLength(move) != 0.0) {
        frame_IO.addEvent<track>(TrackData(frame_IO.ConfidentAdjustedFingerCount(), move));
    }
}

void TrackRecognizerSM::AddCogTrack(TouchData& frame_IO, EventPos event_I)
{
    const SDoublePoint move = TouchData::Extract<cogStdMove>(event_I);
    if (SquaredLength(move) != 0.0) {
        frame_IO.addEvent<track>(TrackData(frame_IO.ConfidentAdjustedFingerCount(), move));
    }
}

void TrackRecognizerSM::StateMachine(TouchData& frame_IO, EventPos& event_IO)
{
    Transit(kRows, frame_IO, event_IO);
    // Clearing on every exit means a return to one finger, or a new touch, starts from zero.
    if (Leaving(kOneWaiting) || Leaving(kTrackOne)) {
        mFingerMoveTotals.clear();
    }
    // The centre total restarts from zero on each entry into the many-finger states.
    if (Leaving(kManyWaiting) || Leaving(kTrackCog)) {
        mCogMoveTotal = SDoublePoint();
    }
    // The timer ids equal the states, as IsOneTimer and IsManyTimer expect.
    TimedState(kOneWaiting, kOneWaiting, kStartTimerSeconds);
    TimedState(kManyWaiting, kManyWaiting, kStartTimerSeconds);
}
