/*
 * Runs a three-state table machine over each frame's events. A left press in idle starts a device
 * timer of the system's double-click interval. When that timer fires, a second timer opens the
 * extra window, and a left press inside the window is rewritten from down to double click. A
 * cursor move, or a press before the first timer fires, returns the machine to idle. The state
 * number also keys the timers, so FollowTimers must see both the old and the new state before the
 * new one is committed.
 */
#include "Common/Devices/RelativeDoubleClickFilter.h"

#include "Common/Devices/TouchDevice.h"
#include "Common/Driver/SystemInfo.h"
#include "Common/Filters/NodeValue.h"

#include <algorithm>

using namespace TouchEvents;

// A row applies when the machine is in state, the event is of kind trigger and guard holds. Its
// action, if any, may rewrite the event in place before the state becomes next.
struct CRelativeDoubleClickFilter::Row {
    EState state;
    EventType trigger;
    bool (CRelativeDoubleClickFilter::*guard)(TouchData::EventPos) const;
    void (CRelativeDoubleClickFilter::*action)(TouchData&, TouchData::EventPos);
    EState next;
};

// First match wins; rows run only while current and next state agree.
const CRelativeDoubleClickFilter::Row CRelativeDoubleClickFilter::kRows[] = {
    // state          trigger              guard                            action                              next
    {kIdle,           mousebutton_publish, &CRelativeDoubleClickFilter::IsLeftPress, nullptr,                      kFirstPress},
    {kFirstPress,     timer,               &CRelativeDoubleClickFilter::IsOwnTimer,  nullptr,                      kAssistWindow},
    {kFirstPress,     mousebutton_publish, &CRelativeDoubleClickFilter::IsLeftPress, nullptr,                      kIdle},
    {kFirstPress,     cursormove_publish,  &CRelativeDoubleClickFilter::Always,      nullptr,                      kIdle},
    {kAssistWindow,   mousebutton_publish, &CRelativeDoubleClickFilter::IsLeftPress,
                                                            &CRelativeDoubleClickFilter::ConvertDownToDouble,      kIdle},
    {kAssistWindow,   timer,               &CRelativeDoubleClickFilter::IsOwnTimer,  nullptr,                      kIdle},
    {kAssistWindow,   cursormove_publish,  &CRelativeDoubleClickFilter::Always,      nullptr,                      kIdle},
};

// The device is looked up once, by ancestry. When mDevice is null, FollowTimers sets and cancels
// no timers, though the states still change.
CRelativeDoubleClickFilter::CRelativeDoubleClickFilter(COrvObservable* parent_I)
    : CDataFilter(parent_I, Stages::kRelativeDoubleClick), mDevice(FindAncestor<CTouchDevice>())
{
}

CRelativeDoubleClickFilter::~CRelativeDoubleClickFilter() = default;

const char* CRelativeDoubleClickFilter::StateName(EState state_I)
{
    switch (state_I) {
    case kIdle:
        return "idle";
    case kFirstPress:
        return "first press";
    case kAssistWindow:
        return "assist window";
    }
    // Reached only for a value outside the three states, since the switch returns for each of
    // them.
    return "?";
}

void CRelativeDoubleClickFilter::Init()
{
    // The base is initialized before the subscription is made.
    CDataFilter::Init();
    SubscribeTo(DevicePath("DoubleClickAssistMultiplier"),
                &CRelativeDoubleClickFilter::HandleDoubleClickMultiplierChanged);
}

uint16_t CRelativeDoubleClickFilter::HandleDoubleClickMultiplierChanged(COrvGeneric* node_I)
{
    // A notice without a double under pNewVal leaves the multiplier as it was; the handler returns
    // 0 either way.
    if (auto multiplier = ExpectedValue<double>(node_I, "pNewVal")) {
        mMultiplier = *multiplier;
    }
    return 0;
}

double CRelativeDoubleClickFilter::SystemTimeout() const
{
    return CSystemInfo::GetDoubleClickTime();
}

bool CRelativeDoubleClickFilter::IsLeftPress(TouchData::EventPos event_I) const
{
    return TouchData::Extract<mousebutton_publish>(event_I) == MouseButtonData(eMouseButtonLeft, eMouseActionDown);
}

bool CRelativeDoubleClickFilter::IsOwnTimer(TouchData::EventPos event_I) const
{
    const TimerData& key = TouchData::Extract<timer>(event_I);
    // The key carries the current state, so a timer keyed by the other state never matches.
    // TimerData is built from a non-const pointer, the same way FollowTimers builds it.
    return key == TimerData(const_cast<CRelativeDoubleClickFilter*>(this), mCurrentState);
}

void CRelativeDoubleClickFilter::ConvertDownToDouble(TouchData&, TouchData::EventPos event_I)
{
    MouseButtonData& click = TouchData::Extract<mousebutton_publish>(event_I);
    // Checked again here; any other button or action is left as it came.
    if (click == MouseButtonData(eMouseButtonLeft, eMouseActionDown)) {
        click = MouseButtonData(eMouseButtonLeft, eMouseActionDoubleClick);
    }
}

void CRelativeDoubleClickFilter::StateMachine(TouchData& frame_IO, TouchData::EventPos event_I)
{
    for (const Row& row : kRows) {
        // ProcessData resets mNextState to mCurrentState before each event, so each event moves
        // the machine at most one step.
        if (row.state != mCurrentState || row.trigger != event_I->first || mNextState != mCurrentState) {
            continue;
        }
        if (!(this->*row.guard)(event_I)) {
            continue;
        }
        if (row.action != nullptr) {
            (this->*row.action)(frame_IO, event_I);
        }
        mNextState = row.next;
    }
}

// Timers start on entering their state and stop on leaving it.
void CRelativeDoubleClickFilter::FollowTimers()
{
    if (mDevice == nullptr || mCurrentState == mNextState) {
        return;
    }
    if (mCurrentState == kFirstPress || mCurrentState == kAssistWindow) {
        // Leaving a waiting state cancels its timer by the key it was set with. A second left
        // press in kFirstPress therefore stops the pending timer before the machine goes idle.
        mDevice->CancelTDTimer(TimerData(this, mCurrentState));
    }
    if (mNextState == kFirstPress) {
        // With an interval of 0.5 and a multiplier of 1.5, the first timer runs 0.5 and the window
        // timer runs 0.75 - 0.5 = 0.25. The window therefore closes 0.75 after the first press.
        mDevice->SetTDTimer(SystemTimeout(), TimerData(this, kFirstPress));
    } else if (mNextState == kAssistWindow) {
        // A multiplier below 1 leaves no window: the timer fires at once.
        mDevice->SetTDTimer(std::max(0.0, UserTimeout() - SystemTimeout()), TimerData(this, kAssistWindow));
    }
}

bool CRelativeDoubleClickFilter::ProcessData(TouchData& frame_IO)
{
    // The device stopped the timers this machine waited for.
    if (frame_IO.LettingGo()) {
        // Reset before the early return below, so the reset takes effect even in a frame with no
        // press, move or timer.
        mCurrentState = kIdle;
    }
    // Only a left press leaves the idle state, and only presses, moves and
    // timers the other two: a frame with none of them changes nothing.
    const bool pressed = frame_IO.mayHoldEvent(mousebutton_publish);
    const bool waiting = mCurrentState != kIdle &&
                         (frame_IO.mayHoldEvent(timer) || frame_IO.mayHoldEvent(cursormove_publish));
    if (!pressed && !waiting) {
        return true;
    }
    for (const TouchData::EventPos& pos : frame_IO.allEvents()) {
        // For each event: reset next, run the rows, move the timers while both states are known,
        // then commit. Committing before FollowTimers would make it see no change and leave the
        // timers as they were.
        mNextState = mCurrentState;
        StateMachine(frame_IO, pos);
        FollowTimers();
        mCurrentState = mNextState;
    }
    return true;
}
