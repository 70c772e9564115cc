/*
 * Recognises the add-a-finger click with a transition table driven by finger up and down events.
 * One finger resting through the kResting timer reaches kRested, and a second confident finger
 * landing beside it moves to kAdded and appends addFinger with its side. Lifting that finger, or
 * every finger, appends addFingerGone through RemoveFinger. mGoneOwed links the two: OweRelease
 * sets it when addFinger goes out and clears every rest state while it holds. PreProcessData sends
 * the release early when both sides are switched off or the machine has left kAdded.
 */
#include "Common/Gestures/AddRecognizerSM.h"

#include "Common/Filters/NodeValue.h"
#include "Common/Foundation/OrvAssert.h"

using namespace TouchEvents;

namespace {

// Slope of the line that parts a right click from a left one (about 38.9°).
constexpr double kSideSlope = 0.806;

} // namespace

using A = AddRecognizerSM;

// Rows are tried in order. From kRested, a count of zero returns to kIdle first, and a down
// matching MaskIs<0b01> goes to kNotAnAdd before AddedBesideTheRest is asked. From kAdded both
// exits run RemoveFinger, so the release goes out whether only the added finger lifts or all of
// them do.
const AddRecognizerSM::Row AddRecognizerSM::kRows[] = {
    // from         trigger     guard                 action             to
    {A::kIdle,      kUpOrDown,  &A::CountAbove<2>,    nullptr,           A::kNotAnAdd},
    {A::kIdle,      On(down),   &A::MaskIs<0b01>,     nullptr,           A::kResting},
    {A::kResting,   On(up),     &A::MaskIs<0b01>,     nullptr,           A::kIdle},
    {A::kResting,   On(down),   &A::MaskIs<0b10>,     nullptr,           A::kNotAnAdd},
    {A::kResting,   On(timer),  &A::IsRestTimer,      nullptr,           A::kRested},
    {A::kNotAnAdd,  kUpOrDown,  &A::CountIs<1>,       nullptr,           A::kRested},
    {A::kNotAnAdd,  kUpOrDown,  &A::CountIs<0>,      nullptr,           A::kIdle},
    {A::kRested,    kUpOrDown,  &A::CountIs<0>,      nullptr,           A::kIdle},
    {A::kRested,    On(down),   &A::MaskIs<0b01>,     nullptr,           A::kNotAnAdd},
    {A::kRested,    On(down),   &A::AddedBesideTheRest, &A::AddFinger,   A::kAdded},
    {A::kAdded,     On(up),     &A::MaskIs<0b10>,     &A::RemoveFinger,  A::kRested},
    {A::kAdded,     kUpOrDown,  &A::CountIs<0>,      &A::RemoveFinger,  A::kIdle},
};

std::span<const AddRecognizerSM::Row> AddRecognizerSM::Rows()
{
    return kRows;
}

AddRecognizerSM::AddRecognizerSM(COrvObservable* parent_I)
    : CStateMachineImpl(parent_I, "AddRecognizerSM", EParameterIDNothing)
{
    SetRestStates(kEveryState);
}

void AddRecognizerSM::OweRelease(bool owed_I)
{
    mGoneOwed = owed_I;
    // An owed release goes out in the next frame, whatever it holds.
    SetRestStates(owed_I ? 0 : kEveryState);
}

void AddRecognizerSM::EnableFeature(Feature feature_I, bool enable_I)
{
    // Only the two click sides have a slot in mFeatureEnables; any other value asserts and is
    // never used as an index.
    if (feature_I != eLeftClick && feature_I != eRightClick) {
        ORV_ASSERT_MSG("Unknown add-a-finger feature");
        return;
    }
    mFeatureEnables[static_cast<size_t>(feature_I)] = enable_I;
}

bool AddRecognizerSM::FeatureOn(int32_t feature_I) const
{
    // Unlike EnableFeature this takes a plain int, so a recorded side can be passed straight in;
    // any other value reads as off.
    return (feature_I == eLeftClick || feature_I == eRightClick) && mFeatureEnables[static_cast<size_t>(feature_I)];
}

bool AddRecognizerSM::PreProcessData(TouchData& frame_IO)
{
    const bool on = FeatureOn(eLeftClick) || FeatureOn(eRightClick);
    // Switched off, or stood down, under a pressed finger: release it now,
    // or the click would stay held.
    if (mGoneOwed && (!on || mCurrentState != kAdded)) {
        OweRelease(false);
        frame_IO.addEvent<addFingerGone>();
    }
    return on;
}

void AddRecognizerSM::InnerInit()
{
    if (mDeviceManager != nullptr) {
        SubscribeTo(ManagerValuePath("MaxGestureTime"), &AddRecognizerSM::HandleMaxGestureTimeChanged);
    }
    if (mTouchDevice != nullptr) {
        SubscribeTo(DeviceValuePath("AddAFingerToRightClickEnabled"),
                    &AddRecognizerSM::AddAFingerToRightClickEnabledChanged);
    }
}

uint16_t AddRecognizerSM::HandleMaxGestureTimeChanged(COrvGeneric* node_I)
{
    // A node without a double pNewVal leaves the old time in place; 0 is returned either way.
    if (auto value = ExpectedValue<double>(node_I, "pNewVal")) {
        mMaxGestureTime = *value;
    }
    return 0;
}

uint16_t AddRecognizerSM::AddAFingerToRightClickEnabledChanged(COrvGeneric* node_I)
{
    if (auto value = ExpectedValue<bool>(node_I, "pNewVal")) {
        mRightClickEnabled = *value;
    }
    return 0;
}

const char* AddRecognizerSM::StateName(uint64_t state_I) const
{
    switch (state_I) {
    case kIdle:
        return "idle";
    case kResting:
        return "resting";
    case kNotAnAdd:
        return "not an add";
    case kRested:
        return "rested";
    case kAdded:
        return "added";
    default:
        return "?";
    }
}

bool AddRecognizerSM::IsRestTimer(TouchData&, EventPos event_I) const
{
    return IsOwnTimer(event_I, kResting);
}

void AddRecognizerSM::AppendAddFinger(TouchData& frame_IO, AddedFingerPosition side_I)
{
    frame_IO.addEvent<addFinger>(side_I);
    OweRelease(true);
}

bool AddRecognizerSM::AddFinger(TouchData& frame_IO, EventPos)
{
    // AddedBesideTheRest already requires two confident fingers, so this branch only asserts and
    // appends nothing.
    if (frame_IO.ConfidentAdjustedFingerCount() <= 1) {
        ORV_ASSERT_MSG("Not two fingers!!!");
        return true;
    }
    if (mRightClickEnabled) {
        CheckForRightOrLeftClick(frame_IO);
    } else {
        // The release must test the side this press took, not an older one.
        mAddedFingerPosition = eAddedFingerLeftClick;
        AppendAddFinger(frame_IO, eAddedFingerLeftClick);
    }
    return true;
}

void AddRecognizerSM::CheckForRightOrLeftClick(TouchData& frame_IO)
{
    const SPoint p0 = frame_IO.ConfidentFingerAt(0).Position();
    const SPoint p1 = frame_IO.ConfidentFingerAt(1).Position();
    // Example with handedness other than 1: p0 (100,100) and p1 (200,50) give dx 100, e 80.6 and
    // dy -50. Since p1 lies right of p0 and dy < e, this is a right click; p1 (200,300) has dy 200
    // and gives a left click. Handedness 1 mirrors the test: p0 (200,100) and p1 (100,50) give e
    // -80.6, and dy -50 < 80.6, so this is a right click.
    const int32_t dy = p1.y - p0.y;
    const double e = static_cast<double>(p1.x - p0.x) * kSideSlope;
    bool right = false;
    if (TabletHandedness() == 1) {
        right = p1.x < p0.x && dy < -e;
    } else {
        right = p1.x > p0.x && dy < e;
    }
    mAddedFingerPosition = right ? eAddedFingerRightClick : eAddedFingerLeftClick;
    // The side is recorded even when its feature is off; in that case no addFinger goes out and no
    // release is owed.
    if (FeatureOn(mAddedFingerPosition)) {
        AppendAddFinger(frame_IO, mAddedFingerPosition);
    }
}

bool AddRecognizerSM::RemoveFinger(TouchData& frame_IO, EventPos)
{
    // A press whose side was off lifts without any event.
    if (mGoneOwed) {
        OweRelease(false);
        frame_IO.addEvent<addFingerGone>();
    }
    return true;
}

void AddRecognizerSM::StateMachine(TouchData& frame_IO, EventPos& event_IO)
{
    Transit(kRows, frame_IO, event_IO);
    // After the table has run, kResting is tied to mMaxGestureTime; the timer row checks through
    // IsRestTimer that the event is kResting's own.
    TimedState(kResting, kResting, mMaxGestureTime);
}
