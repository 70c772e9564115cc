/*
 * Shared base for the behaviour machines. It copies user options and timings from value nodes
 * through member-pointer callbacks and turns finger motion into scroll, zoom and throw publish
 * events using a speed curve. It also appends mouse-button events while remembering which buttons
 * it holds. After a pass, ApplyRulesAfterTransitions compares the old state with the chosen one to
 * start or cancel state timers and set flags, and AfterFrame records what the frame's events
 * opened or closed and arms the dead-man timer. Before a pass, LetGoOnDeadMan and
 * ResetOnArbitration can end everything and go idle.
 */
#include "Common/DerazIrovud/BehaviorMachine.h"

#include "Common/Devices/SettingValue.h"
#include "Common/Devices/TouchDevice.h"
#include "Common/Driver/SystemInfo.h"
#include "Common/Driver/SystemState.h"
#include "Common/Filters/NodeValue.h"
#include "Common/Filters/OrvVariantCurveTypes.h"
#include "Common/Filters/ThrowData.h"
#include "Common/Foundation/MathUtilities.h"
#include "Common/Foundation/OrvAssert.h"

#include <cmath>

using namespace TouchEvents;

namespace {

constexpr double kMillimetresPerInch = 25.4;
// A throw's length runs from 0.55 s at rest to 1.3 s at 800 mm/s, and on
// beyond that.
constexpr double kThrowShortest = 0.55;
constexpr double kThrowAt800 = 1.3;
constexpr double kThrowReferenceSpeed = 800.0; // mm/s

// The table holds a single entry, the saved flag that the constructor binds to mArmFingerIDSwap.
constexpr SSetting kBehaviorSettings[] = {
    Setting("ArmFingerIDSwap", EParameterIDArmFingerIDSwap, ESettingType::eFlag, ESettingLife::eSaved),
};

} // namespace

const std::vector<SDoublePoint>& CBehaviorMachineImpl::ScrollCurvePoints()
{
    // This function-local static is built once on the first call, and every instance shares it.
    static const std::vector<SDoublePoint> points = {
        {0, 0},                 {0.4423, 0.2957},      {1, 2.375},           {2, 6.875},
        {3, 12.375},            {4.75, 23},            {6.75, 36},           {9, 50},
        {11.24, 65.4043},       {13.4387, 80.7564},    {15.6731, 96.2859},   {17.6567, 110.3019},
        {19.3119, 119.8342},    {20.8144, 126.858},    {23.477, 134.8452},   {26.5099, 142.6236},
        {29.5387, 147.744},     {32.8748, 151.3608},   {36.2315, 153.5459},  {39.6259, 154.4447},
    };
    return points;
}

// The family chooses the base class's run model and the default scroll behaviour: eQuarrin starts
// at 1 (not reversed), and eTessel starts at 0 (reversed).
CBehaviorMachineImpl::CBehaviorMachineImpl(COrvObservable* parent_I, std::string name_I, EFamily family_I)
    : CStateMachineImpl(parent_I, std::move(name_I), EParameterIDNothing,
                        family_I == EFamily::eQuarrin ? ERunModel::eWholeFramePasses : ERunModel::eSelfRowsStayOpen),
      mFamily(family_I),
      mGestureScrollBehavior(family_I == EFamily::eQuarrin ? 1 : 0)
{
    // The throttle stays 0 until a "ScrollingSpeed" value arrives through ScrollingSpeedChanged.
    mScrollCurve.SetSpeedThrottle(0.0);
    mScrollCurve.SetSpeedFactorMin(0.25);
    mScrollCurve.SetSpeedFactorMax(3.5);
    mScrollCurve.SetPointTable(ScrollCurvePoints());
    // ArmFingerIDSwap and SetArmFingerIDSwap dereference this pointer without checking it.
    mArmFingerIDSwap = AddSetting<bool>(*this, Settings(), "ArmFingerIDSwap");
}

std::span<const SSetting> CBehaviorMachineImpl::Settings()
{
    return kBehaviorSettings;
}

void CBehaviorMachineImpl::DefaultFromSettings(std::shared_ptr<CSettingsMap> map_I)
{
    // The base class's defaults are applied even when the map is null; only the curve lookup is
    // skipped.
    CStateMachineImpl::DefaultFromSettings(map_I);
    if (!map_I) {
        return;
    }
    // The variant is seeded with the current curve, and whatever it holds after reading the map is
    // copied back into mScrollCurve.
    COrvVariant<CSpeedCurve, ThreadPolicySemaphore> curve(mScrollCurve, nullptr, "ScrollBallisticsCurve",
                                                          EParameterIDScrollBallisticsCurve);
    curve.DefaultFromSettings(map_I);
    mScrollCurve = curve.GetVal();
}

bool CBehaviorMachineImpl::UsableTiming(double seconds_I)
{
    // This rejects NaN, infinities, zero and negatives; for example, 0.0 and -1.0 both give false.
    return std::isfinite(seconds_I) && seconds_I > 0.0;
}

// The types are tried in the order uint8_t, uint32_t, uint16_t, and the first one the node holds
// wins. If none matches, an assertion is reported and nullopt leaves the target member unchanged.
std::optional<uint32_t> CBehaviorMachineImpl::SmallNumber(COrvGeneric* node_I)
{
    auto* node = dynamic_cast<COrvObservable*>(node_I);
    if (auto byte = PeekValue<uint8_t>(node)) {
        return *byte;
    }
    if (auto wide = PeekValue<uint32_t>(node)) {
        return *wide;
    }
    if (auto half = PeekValue<uint16_t>(node)) {
        return *half;
    }
    ::plat::ReportAssertion("pNewVal", __FILE__, __LINE__);
    return std::nullopt;
}

uint16_t CBehaviorMachineImpl::ScrollingSpeedChanged(COrvGeneric* node_I)
{
    if (auto value = ExpectedValue<double>(node_I, "pNewVal")) {
        mScrollCurve.SetSpeedThrottle(*value);
    }
    return 0;
}

// This is an exact, case-sensitive linear match on the key. A known key subscribes once to the
// device manager's value with that member's callback. An unknown key asserts and subscribes to
// nothing.
void CBehaviorMachineImpl::SubscribeTiming(const char* key_I)
{
    using M = CBehaviorMachineImpl;
    struct SKey {
        const char* key;
        uint16_t (CBehaviorMachineImpl::*callback)(COrvGeneric*);
    };
    static const SKey kTimingKeys[] = {
        {"TapClickDelayWithDrag", &M::TimingChanged<&M::mTapClickDelayWithDrag>},
        {"DeadManTimeout", &M::TimingChanged<&M::mDeadManTimeout>},
        {"StickyDragReleaseTime", &M::TimingChanged<&M::mStickyDragReleaseTime>},
        {"MaxGestureTime", &M::TimingChanged<&M::mMaxGestureTime>},
        {"ThrowStepInterval", &M::TimingChanged<&M::mThrowStepInterval>},
    };

    for (const SKey& key : kTimingKeys) {
        if (std::string_view(key.key) == key_I) {
            SubscribeTo(ManagerValuePath(key_I), key.callback);
            return;
        }
    }
    ORV_ASSERT_TEXT(false, "\"Unknown timing key\"");
}

// This works the same way as SubscribeTiming, but its paths point at the touch device's values.
// "DoubleClickAssistMultiplier" also goes through TimingChanged, so it rejects values that are not
// finite and positive.
void CBehaviorMachineImpl::SubscribeOption(const char* key_I)
{
    using M = CBehaviorMachineImpl;
    struct SKey {
        const char* key;
        uint16_t (CBehaviorMachineImpl::*callback)(COrvGeneric*);
    };
    static const SKey kOptionKeys[] = {
        {"TapToClickEnabled", &M::BoolChanged<&M::mTapToClickEnabled>},
        {"Tap2ToRightClickEnabled", &M::BoolChanged<&M::mTap2ToRightClickEnabled>},
        {"AddAFingerToLeftClickEnabled", &M::BoolChanged<&M::mAddAFingerToLeftClickEnabled>},
        {"AddAFingerToRightClickEnabled", &M::BoolChanged<&M::mAddAFingerToRightClickEnabled>},
        {"GestureScrollEnabled", &M::BoolChanged<&M::mGestureScrollEnabled>},
        {"GestureScrollDirection", &M::ByteChanged<&M::mGestureScrollDirection>},
        {"GestureScrollBehavior", &M::ByteChanged<&M::mGestureScrollBehavior>},
        {"GestureZoomEnabled", &M::BoolChanged<&M::mGestureZoomEnabled>},
        {"GestureRotateEnabled", &M::BoolChanged<&M::mGestureRotateEnabled>},
        {"GestureSwipeEnabled", &M::BoolChanged<&M::mGestureSwipeEnabled>},
        {"DragEnabled", &M::BoolChanged<&M::mDragEnabled>},
        {"DragLockEnabled", &M::BoolChanged<&M::mDragLockEnabled>},
        {"ScrollingSpeed", &M::ScrollingSpeedChanged},
        {"DoubleClickAssistMultiplier", &M::TimingChanged<&M::mDoubleClickAssistMultiplier>},
    };

    for (const SKey& key : kOptionKeys) {
        if (std::string_view(key.key) == key_I) {
            SubscribeTo(DeviceValuePath(key_I), key.callback);
            return;
        }
    }
    ORV_ASSERT_TEXT(false, "\"Unknown option key\"");
}

void CBehaviorMachineImpl::FindRejectionValue()
{
    if (mTouchDevice != nullptr) {
        // The cast gives null when the child is missing or holds another type, and
        // SetRejectionStateFromDown then does nothing.
        mRejectionFromDown = dynamic_cast<COrvVariant<bool, ThreadPolicyUnsafeAccess>*>(
            mTouchDevice->FindChildX("SetRejectionStateFromDown"));
    }
}

void CBehaviorMachineImpl::SetRejectionStateFromDown(bool on_I)
{
    if (mRejectionFromDown != nullptr && mRejectionFromDown->GetVal() != on_I) {
        mRejectionFromDown->SetVal(on_I);
    }
}

// ---- mouse buttons ------------------------------------------------------------

bool CBehaviorMachineImpl::Holds(MouseButton button_I) const
{
    // A button outside the array's range reads as not held instead of indexing out of bounds.
    const auto index = static_cast<size_t>(button_I);
    return index < mHeldButtons.size() && mHeldButtons[index];
}

bool CBehaviorMachineImpl::HoldsAnyButton() const
{
    return Holds(eMouseButtonLeft) || Holds(eMouseButtonRight);
}

void CBehaviorMachineImpl::AppendButton(TouchData& frame_IO, MouseButton button_I, MouseAction action_I)
{
    frame_IO.addEvent<mousebutton_publish>(MouseButtonData(button_I, action_I));
}

bool CBehaviorMachineImpl::LMBDown(TouchData& frame_IO, EventPos)
{
    AppendButton(frame_IO, eMouseButtonLeft, eMouseActionDown);
    mHeldButtons[eMouseButtonLeft] = true;
    return true;
}

bool CBehaviorMachineImpl::LMBUp(TouchData& frame_IO, EventPos)
{
    AppendButton(frame_IO, eMouseButtonLeft, eMouseActionUp);
    mHeldButtons[eMouseButtonLeft] = false;
    return true;
}

bool CBehaviorMachineImpl::RMBDown(TouchData& frame_IO, EventPos)
{
    AppendButton(frame_IO, eMouseButtonRight, eMouseActionDown);
    mHeldButtons[eMouseButtonRight] = true;
    return true;
}

bool CBehaviorMachineImpl::RMBUp(TouchData& frame_IO, EventPos)
{
    AppendButton(frame_IO, eMouseButtonRight, eMouseActionUp);
    mHeldButtons[eMouseButtonRight] = false;
    return true;
}

// This does not touch mHeldButtons, so a click leaves nothing held and does not arm the dead-man
// timer.
void CBehaviorMachineImpl::AppendLeftClick(TouchData& frame_IO)
{
    AppendButton(frame_IO, eMouseButtonLeft, eMouseActionDown);
    AppendButton(frame_IO, eMouseButtonLeft, eMouseActionUp);
}

bool CBehaviorMachineImpl::DragStarted(TouchData& frame_IO, EventPos event_I)
{
    frame_IO.addEvent<dragStart>();
    LMBDown(frame_IO, event_I);
    // The end check guards the dereference. Only a track event carries the motion that moves the
    // cursor along with the drag's start.
    if (event_I != frame_IO.eventsEnd() && event_I->first == track) {
        CursorMove(frame_IO, event_I);
    }
    return true;
}

bool CBehaviorMachineImpl::DragEnded(TouchData& frame_IO, EventPos event_I)
{
    frame_IO.addEvent<dragEnd>();
    return LMBUp(frame_IO, event_I);
}

bool CBehaviorMachineImpl::DragEndWithBothMBUp(TouchData& frame_IO, EventPos event_I)
{
    DragEnded(frame_IO, event_I);
    LMBUp(frame_IO, event_I);
    return RMBUp(frame_IO, event_I);
}

bool CBehaviorMachineImpl::DragEndedWithGesture(TouchData& frame_IO, EventPos event_I)
{
    // The drag's left release comes before gestureStart; AfterFrame later marks the drag closed
    // and the gesture open.
    DragEnded(frame_IO, event_I);
    frame_IO.addEvent<gestureStart>();
    return true;
}

bool CBehaviorMachineImpl::AddAFinger(TouchData& frame_IO, EventPos event_I)
{
    const AddedFingerPosition side = TouchData::Extract<addFinger>(event_I);
    // Remembering the side lets AddedFingerRemoved release the same button that was pressed.
    mAddedFingerSide = side != eAddedFingerLeftClick ? 1 : 0;
    return side != eAddedFingerLeftClick ? RMBDown(frame_IO, event_I) : LMBDown(frame_IO, event_I);
}

bool CBehaviorMachineImpl::AddedFingerRemoved(TouchData& frame_IO, EventPos event_I)
{
    return mAddedFingerSide != 0 ? RMBUp(frame_IO, event_I) : LMBUp(frame_IO, event_I);
}

// ---- movement -------------------------------------------------------------------

bool CBehaviorMachineImpl::CursorMove(TouchData& frame_IO, EventPos event_I)
{
    if (!frame_IO.hasEvent(track)) {
        ::plat::ReportAssertion("data_IO.hasEvent(TouchEvents::track)", __FILE__, __LINE__);
        return true;
    }
    EventPos source = event_I;
    // If the given event is not a track event, the frame's first track event is used, which the
    // check above guarantees exists.
    if (source == frame_IO.eventsEnd() || source->first != track) {
        source = frame_IO.firstEvent(track);
    }
    const SDoublePoint movement = TouchData::Extract<track>(source).movement;
    // A cursor move is published only when the frame has cogStdMove and the movement is nonzero;
    // its duration is the whole frame's.
    if (frame_IO.hasEvent(cogStdMove) && (movement.x != 0.0 || movement.y != 0.0)) {
        frame_IO.addEvent<cursormove_publish>(SSpaceTime(movement, frame_IO.duration()));
    }
    return true;
}

double CBehaviorMachineImpl::ScrollAdjustmentFactor(const SSpaceTime& movement_I) const
{
    // Zero duration or zero movement returns 0 before either division can divide by zero.
    if (movement_I.duration == 0.0) {
        return 0.0;
    }
    const SDoublePoint& m = movement_I.movement;
    if (m.x == 0.0 && m.y == 0.0) {
        return 0.0;
    }
    const double distance = std::hypot(m.x, m.y);
    const double fingerSpeed = distance / (movement_I.duration * kMillimetresPerInch); // in/s
    // Movement is in millimetres and duration in seconds. The curve maps finger speed in in/s to
    // an output speed, which becomes a distance in millimetres and then a ratio to the input
    // distance. For example, (3, 4) mm over 0.1 s is 5 mm at 1.97 in/s, and a curve value v gives
    // a factor of v × 0.1 × 25.4 / 5 = 0.508v.
    return mScrollCurve.EvaluateAtValue(fingerSpeed) * movement_I.duration * kMillimetresPerInch / distance;
}

void CBehaviorMachineImpl::AdjustScrollDistance(SSpaceTime& movement_IO) const
{
    const double factor = ScrollAdjustmentFactor(movement_IO);
    movement_IO.movement.x *= factor;
    movement_IO.movement.y *= factor;
}

void CBehaviorMachineImpl::ScrollOutput(TouchData& frame_IO, const SSpaceTime& movement_I)
{
    SSpaceTime s = movement_I;
    // The x component is dropped before the curve is applied, so the curve sees only the vertical
    // speed.
    if (mGestureScrollDirection == 1) {
        s.movement.x = 0.0;
    }
    if (mGestureScrollBehavior == 0) {
        s.movement = SDoublePoint(-s.movement.x, -s.movement.y);
    }
    AdjustScrollDistance(s);
    // A pan is published only if the scaled movement is not almost zero in squared length.
    if (!MathUtilities::DoublesAlmostEqual(SquaredLength(s.movement), 0.0, 16)) {
        frame_IO.addEvent<pan_publish>(s);
    }
}

bool CBehaviorMachineImpl::ZoomOutput(TouchData& frame_IO, EventPos event_I)
{
    const double amount = TouchData::Extract<zoom>(event_I) * CSystemInfo::GetPixelsPerMM() + mZoomRemainder;
    double whole = 0.0;
    // The fractional part is carried to the next zoom event. For example, a carry of 0.7 plus 0.6
    // gives 1.3, which publishes -1 and keeps 0.3. A value of -1.3 publishes +1 and keeps -0.3.
    mZoomRemainder = std::modf(amount, &whole);
    if (whole != 0.0) {
        frame_IO.addEvent<zoom_publish>(static_cast<int32_t>(-whole));
    }
    return true;
}

bool CBehaviorMachineImpl::PublishThrow(TouchData& frame_IO, EventPos event_I)
{
    if (!mThrowAllowed) {
        return true;
    }
    SSpaceTime t = TouchData::Extract<throwStart>(event_I);
    // A release of no duration gives no speed: nothing is thrown.
    if (!(t.duration > 0.0) || !std::isfinite(t.duration)) {
        return true;
    }
    if (mGestureScrollDirection == 1) {
        t.movement.x = 0.0;
    }
    if (mGestureScrollBehavior == 0) {
        t.movement = SDoublePoint(-t.movement.x, -t.movement.y);
    }
    // The finger speed is taken from the raw movement, before the curve, and sets only the throw's
    // length.
    const double fingerSpeed = std::hypot(t.movement.x, t.movement.y) / t.duration; // mm/s
    AdjustScrollDistance(t);
    const double pixelsPerMM = CSystemState::GetPixelsPerMM();
    // The curve-scaled millimetres per second are converted to pixels per second.
    SDoublePoint speed(t.movement.x * pixelsPerMM / t.duration, t.movement.y * pixelsPerMM / t.duration);
    if (mFamily == EFamily::eQuarrin) {
        speed.y *= 2.5;
    }
    const double duration =
        MathUtilities::LinearInterpolation(fingerSpeed / kThrowReferenceSpeed, kThrowShortest, kThrowAt800);
    if (!std::isfinite(speed.x) || !std::isfinite(speed.y) || !std::isfinite(duration)) {
        return true;
    }
    // The publisher steps a copy of its own: once the frame that carried
    // the last throw is done, the record is free to take the next.
    if (!mThrowRecord || mThrowRecord.use_count() != 1) {
        mThrowRecord = std::make_shared<CThrowData>();
    }
    CThrowData& data = *mThrowRecord;
    // A reused record is refilled in full for each throw, starting with Init.
    data.Init();
    data.Ready(mThrowStepInterval);
    data.SetInitialSpeed(speed);
    data.SetDuration(duration);
    frame_IO.addEvent<throw_publish>(mThrowRecord);
    return true;
}

bool CBehaviorMachineImpl::EndThrow(TouchData& frame_IO, EventPos)
{
    frame_IO.addEvent<throwStop_publish>();
    return true;
}

// ---- rules around the transitions ----------------------------------------------

void CBehaviorMachineImpl::SetArmFingerIDSwap(bool on_I)
{
    mArmFingerIDSwap->SetVal(on_I);
}

void CBehaviorMachineImpl::ApplyRulesAfterTransitions(TouchData& frame_IO, std::span<const STimedState> timers_I)
{
    // A pass that stays where it was enters and leaves nothing: most do.
    if (mNextState == mCurrentState) {
        return;
    }
    for (const STimedState& timed : timers_I) {
        if (Entering(timed.state)) {
            // Each timed state's timer uses the state number as its id, which kDeadManTimer (1000)
            // stays clear of. Its length is read from the function when the state is entered.
            SetTDTimer(timed.length(*this), static_cast<unsigned long>(timed.state));
        } else if (Leaving(timed.state)) {
            CancelTDTimer(static_cast<unsigned long>(timed.state));
        }
    }
    if (Entering(kGestState)) {
        SetArmFingerIDSwap(true);
    } else if (Leaving(kGestState)) {
        SetArmFingerIDSwap(false);
    }
    // Entering idle allows clicks again and lets the subclass react through EnteredIdle.
    if (Entering(0)) {
        mClickAllowed = true;
        EnteredIdle(frame_IO);
    }
    if (Entering(kThrowScrollState)) {
        mClickAllowed = false;
    }
    if (Entering(kGestState)) {
        mThrowAllowed = true;
    }
    if (Entering(kAdd1State)) {
        mThrowAllowed = false;
    }
}

void CBehaviorMachineImpl::ClearMouseButtons(TouchData& frame_IO)
{
    for (const MouseButton button : {eMouseButtonLeft, eMouseButtonRight}) {
        if (mHeldButtons[button]) {
            AppendButton(frame_IO, button, eMouseActionUp);
        }
    }
    // The array is zeroed even for buttons that were not held.
    mHeldButtons = {};
}

bool CBehaviorMachineImpl::ResetOnArbitration(TouchData& frame_IO)
{
    if (!frame_IO.hasEvent(arbitrationStarted)) {
        return false;
    }
    ClearMouseButtons(frame_IO);
    // The forced state skips the usual transition rules, so the swap flag is lowered by hand
    // below.
    ForceState(0, "arbitrationStarted");
    // The swap stage must not stay armed while the machine is idle.
    if (ArmFingerIDSwap()) {
        SetArmFingerIDSwap(false);
    }
    return true;
}

// ---- letting go ------------------------------------------------------------------

void CBehaviorMachineImpl::LetGo(TouchData& frame_IO)
{
    // The closing events come from what AfterFrame recorded as open, and they are appended before
    // the flags are cleared.
    if (mDragOpen) {
        frame_IO.addEvent<dragEnd>();
    }
    ClearMouseButtons(frame_IO);
    if (mGestureOpen) {
        frame_IO.addEvent<gestureEnd>();
    }
    if (mThrowOpen) {
        frame_IO.addEvent<throwStop_publish>();
    }
    mDragOpen = false;
    mGestureOpen = false;
    mThrowOpen = false;
    mDeadManArmed = false;
    mClickAllowed = true;
    mThrowAllowed = false;
    mZoomRemainder = 0.0;
    if (ArmFingerIDSwap()) {
        SetArmFingerIDSwap(false);
    }
    StandDown();
}

void CBehaviorMachineImpl::AfterFrame(TouchData& frame_IO)
{
    constexpr EventTypeSet kNoted = On(dragStart) | On(dragEnd) | On(gestureStart) | On(gestureEnd) |
                                    On(throw_publish) | On(throwStop_publish);
    const EventPos end = frame_IO.eventsEnd();
    const bool noted = (frame_IO.eventTypes() & kNoted) != 0;
    // If the frame's type set has none of the noted events, the loop starts at the end and does
    // nothing. Otherwise events are read in order, so a dragStart followed by a dragEnd in the
    // same frame leaves the drag closed.
    for (EventPos event = noted ? frame_IO.eventsBegin() : end; event != end; ++event) {
        switch (event->first) {
        case dragStart: mDragOpen = true; break;
        case dragEnd: mDragOpen = false; break;
        case gestureStart: mGestureOpen = true; break;
        case gestureEnd: mGestureOpen = false; break;
        case throw_publish: mThrowOpen = true; break;
        case throwStop_publish: mThrowOpen = false; break;
        default: break;
        }
    }
    const bool lonely = HoldsAnyButton() && frame_IO.ConfidentAdjustedFingerCount() == 0 &&
                        UsableTiming(mDeadManTimeout);
    if (lonely && !mDeadManArmed) {
        SetTDTimer(mDeadManTimeout, kDeadManTimer);
        mDeadManArmed = true;
    } else if (!lonely && mDeadManArmed) {
        CancelTDTimer(kDeadManTimer);
        mDeadManArmed = false;
    }
}

bool CBehaviorMachineImpl::LetGoOnDeadMan(TouchData& frame_IO)
{
    bool fired = false;
    // All timer events are checked, and any one carrying this machine's dead-man id counts.
    for (EventPos event : frame_IO.eventsOfType(timer)) {
        fired = fired || IsOwnTimer(event, kDeadManTimer);
    }
    if (!fired) {
        return false;
    }
    // The timer has fired, so it is disarmed even when nothing is let go. If a finger is back or
    // no button is held, the frame runs normally.
    mDeadManArmed = false;
    if (!HoldsAnyButton() || frame_IO.ConfidentAdjustedFingerCount() != 0) {
        return false;
    }
    LetGo(frame_IO);
    return true;
}
