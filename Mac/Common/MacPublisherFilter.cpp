/*
 * Turns the touch frames that reach the end of a chain into pointer moves and button events,
 * posted through a CEventPoster. The base class records which buttons it pressed (mHeldButtons)
 * and which it let go early for a pen (mReleasedForPen), so that each press gets exactly one up.
 * The relative variant forwards cursor moves and button events in frame order. The absolute
 * variant maps the centre of gravity onto a display found through the settings tree and derives
 * clicks from the touch states. Its display state is filled by subscriptions made in Init and
 * HandleConnected, so its moves use whatever mDisplayRect holds until a display ID arrives.
 */
#include "Mac/Common/MacPublisherFilter.h"

#include "Common/Devices/TouchDevice.h"
#include "Common/Filters/NodeValue.h"
#include "Common/Filters/ThrowData.h"
#include "Common/Foundation/Saturate.h"
#include "Common/Foundation/TouchState.h"
#include "Mac/Common/MacEventPoster.h"
#include "Mac/Common/MacHIDEvents.h"
#include "Platform/Clock.h"

#include <cmath>
#include <limits>
#include <utility>

// Set by a double-click event and cleared by the next up in any instance, which is then posted as
// a double click.
bool CMacPublisherFilter::sAssistedDoubleClick = false;

CMacPublisherFilter::CMacPublisherFilter(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I,
                                         CEventPoster& poster_I)
    : CPublisherFilter(parent_I, std::move(name_I), id_I, poster_I)
{
}

// Any type other than relative or absolute gives null.
std::unique_ptr<CDataFilter> CMacPublisherFilter::New(COrvObservable* parent_I, CClassFactory::EPublisherType type_I)
{
    switch (type_I) {
    case CClassFactory::ePublisherRelative:
        return std::make_unique<CMacPublisherFilterRelative>(parent_I, CMacEventPoster::Shared());
    case CClassFactory::ePublisherAbsolute:
        return std::make_unique<CMacPublisherFilterAbsolute>(parent_I, CMacEventPoster::Shared());
    default:
        return nullptr;
    }
}

void CMacPublisherFilter::ProcessCursorMove(const SSpaceTime& movement_I)
{
    // Saturating clamps an out-of-range move to the int32 limits instead of letting it wrap.
    const int32_t dx = SaturateToInt32(movement_I.movement.x);
    const int32_t dy = SaturateToInt32(movement_I.movement.y);
    // Negating the lowest value would overflow.
    const int32_t up = dy == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max() : -dy;
    // Posted with y negated: a movement of (3, 5) is posted as (3, -5).
    mPoster.Post(SPostedEvent::Move(SPoint(dx, up)));
}

void CMacPublisherFilter::PostButton(EButtonNumber button_I, EOrvelMouseState state_I,
                                     EOrvelMouseClickValue click_I)
{
    mPoster.Post(SPostedEvent::Button(button_I, state_I, click_I));
}

void CMacPublisherFilter::ProcessMouseButton(TouchEvents::MouseButtonData button_I)
{
    // Button numbers outside 0..2 fall back to left, so the number Bit shifts by stays within 0..2
    // here.
    const auto number = static_cast<int32_t>(button_I.button);
    const EButtonNumber button = number < 0 || number > 2 ? eButtonNumberLeft : static_cast<EButtonNumber>(number);
    switch (button_I.action) {
    case TouchEvents::eMouseActionDown:
        // A fresh press clears any pen release of this button, so the up that follows it is
        // posted.
        mReleasedForPen &= ~Bit(button);
        mHeldButtons |= Bit(button);
        mMouseButtonHeld = true;
        PostButton(button, eOrvelMouseStateDown, eOrvelMouseClickSingle);
        break;
    case TouchEvents::eMouseActionUp: {
        // The flag is read and cleared on every up, so only the first up after a double click
        // carries the double value.
        const bool doubleClick = sAssistedDoubleClick;
        sAssistedDoubleClick = false;
        mHeldButtons &= ~Bit(button);
        // mMouseButtonHeld stays true while any other button is still held.
        mMouseButtonHeld = mHeldButtons != 0;
        if ((mReleasedForPen & Bit(button)) != 0) {
            // Already let go when the pen came into range.
            mReleasedForPen &= ~Bit(button);
            break;
        }
        PostButton(button, eOrvelMouseStateUp, doubleClick ? eOrvelMouseClickDouble : eOrvelMouseClickSingle);
        break;
    }
    case TouchEvents::eMouseActionDoubleClick:
        // Emulated as down, up, then a down marked double, leaving the button held; the next up is
        // then posted as a double click through sAssistedDoubleClick.
        sAssistedDoubleClick = true;
        mReleasedForPen &= ~Bit(button);
        PostButton(button, eOrvelMouseStateDown, eOrvelMouseClickSingle);
        PostButton(button, eOrvelMouseStateUp, eOrvelMouseClickSingle);
        PostButton(button, eOrvelMouseStateDown, eOrvelMouseClickDouble);
        mHeldButtons |= Bit(button);
        mMouseButtonHeld = true;
        break;
    default:
        break;
    }
}

void CMacPublisherFilter::WaitForMinimumClickLength()
{
    // Blocks the calling thread for kMinimumClickNanos, 6.1 ms, between posts that need a gap.
    plat::SleepNanos(kMinimumClickNanos);
}

void CMacPublisherFilter::ReleaseHeldButtons()
{
    // Each held button found is marked released for the pen, so its later up from the machine is
    // swallowed in ProcessMouseButton.
    for (int32_t number = eButtonNumberLeft; number <= eButtonNumberMiddle; ++number) {
        const auto button = static_cast<EButtonNumber>(number);
        if (!Holds(button)) {
            continue;
        }
        mHeldButtons &= ~Bit(button);
        mReleasedForPen |= Bit(button);
        PostButton(button, eOrvelMouseStateUp, eOrvelMouseClickSingle);
    }
    mMouseButtonHeld = false;
}

void CMacPublisherFilter::LetGo()
{
    // This filter's own releases come first, so their ups precede whatever the base class and the
    // poster's catch-all releases post.
    ReleaseHeldButtons();
    CPublisherFilter::LetGo();
    // Whatever this filter or the stages before it think is held or open:
    // the poster's records of what this device put down and began are the
    // ones that count. Another device's stay as they are.
    mPoster.Post(SPostedEvent::Of(SPostedEvent::eReleaseButtons));
    mPoster.Post(SPostedEvent::Of(SPostedEvent::eEndGestures));
}

CMacPublisherFilterRelative::CMacPublisherFilterRelative(COrvObservable* parent_I, CEventPoster& poster_I)
    : CMacPublisherFilter(parent_I, Stages::kPublisher.name, Stages::kPublisher.id, poster_I)
{
    // Relative pads scale pan scrolling by the platform's scroll-speed modifier; the absolute
    // variant leaves the base value as it is.
    mPanScrollScale = CMacHIDEvents::kScollSpeedModifier;
}

void CMacPublisherFilterRelative::ProcessMouseEvents(TouchData& frame_IO)
{
    // While the pen is in range nothing is posted, and any button this filter holds is let go on
    // every frame.
    if (mPenInRange) {
        ReleaseHeldButtons();
        return;
    }
    if (!frame_IO.mayHoldEvent(TouchEvents::mousebutton_publish)) {
        // Moves only: posting one changes nothing in the frame.
        for (const TouchData::EventPos pos : frame_IO.eventsOfType(TouchEvents::cursormove_publish)) {
            ProcessCursorMove(TouchData::Extract<TouchEvents::cursormove_publish>(pos));
        }
        return;
    }
    // Events are walked in frame order, so moves and button events interleave as they arrived.
    const TouchData::EventPositions events = frame_IO.allEvents();
    for (size_t i = 0; i < events.size(); ++i) {
        const TouchData::EventPos pos = events[i];
        if (pos->first == TouchEvents::mousebutton_publish) {
            const TouchEvents::MouseButtonData button = TouchData::Extract<TouchEvents::mousebutton_publish>(pos);
            ProcessMouseButton(button);
            // A down whose matching up is in the same frame is followed by the minimum click gap,
            // so the pair is not posted back to back.
            if (button.action == TouchEvents::eMouseActionDown &&
                frame_IO.hasEvent<TouchEvents::mousebutton_publish>(
                    TouchEvents::MouseButtonData(button.button, TouchEvents::eMouseActionUp))) {
                WaitForMinimumClickLength();
            }
        } else if (pos->first == TouchEvents::cursormove_publish) {
            ProcessCursorMove(TouchData::Extract<TouchEvents::cursormove_publish>(pos));
        }
    }
}

CMacPublisherFilterAbsolute::CMacPublisherFilterAbsolute(COrvObservable* parent_I, CEventPoster& poster_I)
    : CMacPublisherFilter(parent_I, Stages::kPublisher.name, Stages::kPublisher.id, poster_I)
{
}

void CMacPublisherFilterAbsolute::Init()
{
    CPublisherFilter::Init();
    // Display state is set up only once the device reports it is connected; see HandleConnected.
    SubscribeTo(DevicePath("Connected"), &CMacPublisherFilterAbsolute::HandleConnected);
    // When a touch-device ancestor exists, its sensor ID chooses the throw tuning in
    // ProcessThrowEvent; otherwise it stays 0.
    if (const CTouchDevice* device = FindAncestor<CTouchDevice>()) {
        mSensorID = device->GetSensorID();
    }
}

std::string CMacPublisherFilterAbsolute::DisplayPath(const std::string& id_I)
{
    return "../../../../../../SystemInfo/DisplayList/" + id_I;
}

void CMacPublisherFilterAbsolute::ReadLogicalExtents()
{
    // The extents are left unchanged when the node is missing or holds no SPoint.
    if (const auto extents = PeekValue<SPoint>(RequestDataX(DevicePath("LogicalExtents")))) {
        mLogicalExtents = *extents;
    }
}

uint16_t CMacPublisherFilterAbsolute::HandleConnected(COrvGeneric* node_I)
{
    // A node without a connected value is ignored; this handler returns 0 on every path.
    const auto connected = ExpectedValue<bool>(node_I, "connected");
    if (!connected) {
        return 0;
    }
    const std::string desktopPath = "this/../../../../../SystemInfo/FullDesktop";
    if (*connected) {
        const auto id = PeekValue<std::string>(RequestDataX(DevicePath("DisplayID")));
        // With no display ID, the path is built from an empty ID, and the extents are read only if
        // that path resolves.
        if (RequestDataX(DisplayPath(id.value_or(std::string()))) != nullptr) {
            ReadLogicalExtents();
        }
        SubscribeTo(desktopPath, &CMacPublisherFilterAbsolute::HandleFullDesktop);
        SubscribeTo(DevicePath("DisplayID"), &CMacPublisherFilterAbsolute::HandleDisplayID);
        if (const auto fingers = PeekValue<uint32_t>(RequestDataX(DevicePath("FingersSupported")))) {
            mFingersSupported = *fingers;
        }
    } else {
        // A disconnect drops the desktop and display-ID subscriptions taken on connect.
        UnsubscribeFrom(desktopPath);
        UnsubscribeFrom(DevicePath("DisplayID"));
    }
    return 0;
}

uint16_t CMacPublisherFilterAbsolute::HandleDisplayID(COrvGeneric* node_I)
{
    const auto id = ExpectedValue<std::string>(node_I, "pDisplayID");
    if (!id) {
        return 0;
    }
    const std::string path = DisplayPath(*id);
    // Any earlier display subscription is dropped first, so at most one is held; if the new
    // display cannot be read, none is held and mDisplayRect keeps its old value.
    if (!mDisplayPath.empty()) {
        UnsubscribeFrom(mDisplayPath);
        mDisplayPath.clear();
    }
    if (const auto display = PeekValue<SDisplayInfo>(RequestDataX(path))) {
        ReadLogicalExtents();
        mDisplayRect = display->displayRect;
        mDisplayPath = path;
        SubscribeTo(path, &CMacPublisherFilterAbsolute::HandleDisplayChange);
    }
    return 0;
}

uint16_t CMacPublisherFilterAbsolute::HandleDisplayChange(COrvGeneric* node_I)
{
    if (const auto display = ExpectedValue<SDisplayInfo>(node_I, "pDisplayInfo")) {
        mDisplayRect = display->displayRect;
    } else {
        // A change that carries no display info clears the path, but the subscription itself
        // stays, and the rect keeps its last value.
        mDisplayPath.clear();
    }
    return 0;
}

uint16_t CMacPublisherFilterAbsolute::HandleFullDesktop(COrvGeneric* node_I)
{
    if (const auto desktop = ExpectedValue<SDisplayInfo>(node_I, "pFullDesktop")) {
        mFullDesktop = desktop->displayRect;
    }
    return 0;
}

SPoint CMacPublisherFilterAbsolute::AbsoluteDelta(const SPoint& centre_I, const SPoint& extents_I,
                                                  const SRect& display_I, const SPoint& pointer_I)
{
    // Scales centre/extent onto 0..size-1 pixels from the display origin, then subtracts the
    // current pointer. For example, centre 50 of extent 100 on a display 1921 wide at left 0, with
    // the pointer at 400, gives 0.5*1920 + 0 - 400 = 560.
    auto axis = [](double centre, double extent, double size, double origin, double pointer) {
        if (extent == 0.0) {
            return 0;
        }
        return SaturateToInt32(centre / extent * (size - 1.0) + origin - pointer);
    };
    return SPoint(axis(centre_I.x, extents_I.x, display_I.Width(), display_I.Left(), pointer_I.x),
                  axis(centre_I.y, extents_I.y, display_I.Height(), display_I.Top(), pointer_I.y));
}

void CMacPublisherFilterAbsolute::PostAbsoluteMouseEvent(TouchData& frame_I)
{
    // The pointer is read afresh for each post, so the delta is measured from where the pointer is
    // now.
    const SPoint pointer = CMacHIDEvents::GetMouseLocationBestGuessInIOCoordinates();
    mPoster.Post(SPostedEvent::Move(
        AbsoluteDelta(frame_I.centerOfGravity().Position(), frame_I.LogicalExtents(), mDisplayRect, pointer)));
}

bool CMacPublisherFilterAbsolute::HasGestureAmount(const TouchData& frame_I)
{
    return frame_I.hasEvent(TouchEvents::pan_publish) || frame_I.hasEvent(TouchEvents::zoom_publish) ||
           frame_I.hasEvent(TouchEvents::rotate_publish);
}

void CMacPublisherFilterAbsolute::ReleaseLeft()
{
    mHeldButtons &= ~Bit(eButtonNumberLeft);
    mMouseButtonHeld = mHeldButtons != 0;
    PostButton(eButtonNumberLeft, eOrvelMouseStateUp, eOrvelMouseClickSingle);
}

bool CMacPublisherFilterAbsolute::ProcessData(TouchData& frame_IO)
{
    // A frame with any events, while the machine reports left down and no pen is in range, first
    // releases left and moves the pointer; ReleaseLeft posts the up even if this filter never
    // pressed left.
    if (frame_IO.eventCount() != 0 && !mPenInRange &&
        CMouseState::SharedInstance()->GetLocalButtonDownCount(eButtonNumberLeft) > 0) {
        ReleaseLeft();
        PostAbsoluteMouseEvent(frame_IO);
    }
    // Gesture starts and ends are handled, and usually popped, before any mouse handling runs.
    ProcessGestureStartEndEvent(frame_IO);
    ProcessMouseEvents(frame_IO);
    // Gestures, taps and scrolls are skipped while the pen is down or calibrating; the mouse
    // handling above still runs.
    if (!mPenDown && !mPenInCalibration) {
        ProcessTapEvents(frame_IO);
        ProcessNavigationEvents(frame_IO);
        ProcessPanScrollEvent(frame_IO);
        ProcessThrowEvent(frame_IO);
        ProcessZoomEvent(frame_IO);
        ProcessRotateEvent(frame_IO);
        ProcessSwipeCustomEvents(frame_IO);
        ProcessSwipePanEvents(frame_IO);
        ProcessSwipePanEndEvents(frame_IO);
        ProcessPinchEvents(frame_IO);
        ProcessDoubleTapEvents(frame_IO);
        ProcessEdgeSwipeEvents(frame_IO);
    }
    // A letting-go frame ends with every release that this filter and the poster know of.
    if (frame_IO.LettingGo()) {
        LetGo();
    }
    return true;
}

void CMacPublisherFilterAbsolute::ProcessGestureStartEndEvent(TouchData& frame_IO)
{
    const bool starts = frame_IO.hasEvent(TouchEvents::gestureStart);
    const bool ends = frame_IO.hasEvent(TouchEvents::gestureEnd);
    // Without a command publisher, the start and end events stay in the frame.
    if (mCommandPublisher == nullptr) {
        return;
    }
    if (starts || ends) {
        mCommandPublisher->ResetGestures();
    }
    if (starts && !mPenDown) {
        // A start that carries pan, zoom or rotate first moves the pointer onto the touch and
        // waits, so the gesture begins at that spot.
        if (HasGestureAmount(frame_IO)) {
            PostAbsoluteMouseEvent(frame_IO);
            WaitForMinimumClickLength();
        }
        mCommandPublisher->ProcessStartGesture();
        // Every start event is popped; while the pen is down, start events are left in the frame.
        while (frame_IO.hasEvent(TouchEvents::gestureStart)) {
            frame_IO.popEvent<TouchEvents::gestureStart>();
        }
    }
    if (ends) {
        mCommandPublisher->ProcessEndGesture();
        while (frame_IO.hasEvent(TouchEvents::gestureEnd)) {
            frame_IO.popEvent<TouchEvents::gestureEnd>();
        }
    }
}

void CMacPublisherFilterAbsolute::ProcessMouseEvents(TouchData& frame_IO)
{
    if (mPenInRange) {
        ReleaseHeldButtons();
        return;
    }
    // Frames that carry gesture amounts move nothing and click nothing.
    if (HasGestureAmount(frame_IO)) {
        return;
    }
    // The states are tested in order and the first match wins, so a state with both down and hover
    // only moves the pointer.
    const uint32_t state = frame_IO.centerOfGravity().State();
    const bool leftDown = CMouseState::SharedInstance()->GetLocalButtonDownCount(eButtonNumberLeft) > 0;
    if ((state & eDown) != 0 && (state & eHover) != 0) {
        PostAbsoluteMouseEvent(frame_IO);
    } else if ((state & eDown) != 0 && Holds(eButtonNumberLeft)) {
        // Pressed already: a second press would want a second release.
        PostAbsoluteMouseEvent(frame_IO);
    } else if ((state & eDown) != 0) {
        // A new press marks left as held, moves the pointer, then posts the down after the gap, so
        // the press lands where the touch is.
        mHeldButtons |= Bit(eButtonNumberLeft);
        mMouseButtonHeld = true;
        PostAbsoluteMouseEvent(frame_IO);
        WaitForMinimumClickLength();
        PostButton(eButtonNumberLeft, eOrvelMouseStateDown, eOrvelMouseClickSingle);
    } else if ((state & eUp) != 0) {
        // The up is posted whenever the machine reports left down, whether or not this filter
        // pressed it; ReleaseLeft also clears the held bit.
        if (leftDown) {
            ReleaseLeft();
        }
    } else if ((state & eHover) != 0) {
        PostAbsoluteMouseEvent(frame_IO);
    } else if ((state & eFullClick) != 0) {
        // A press of this sensor still held ends before the click; forgotten
        // unreleased, nothing would let it go.
        const bool heldLeft = Holds(eButtonNumberLeft);
        mHeldButtons &= ~Bit(eButtonNumberLeft);
        mMouseButtonHeld = mHeldButtons != 0;
        // A right full click first releases a left that the machine holds; a left full click does
        // so only if this filter held left. The click is then a down and an up of the chosen
        // button at the touch point.
        const bool right = (state & eRight) != 0;
        if ((right && leftDown) || heldLeft) {
            PostButton(eButtonNumberLeft, eOrvelMouseStateUp, eOrvelMouseClickSingle);
        }
        PostAbsoluteMouseEvent(frame_IO);
        WaitForMinimumClickLength();
        const EButtonNumber button = right ? eButtonNumberRight : eButtonNumberLeft;
        PostButton(button, eOrvelMouseStateDown, eOrvelMouseClickSingle);
        PostButton(button, eOrvelMouseStateUp, eOrvelMouseClickSingle);
    }
}

void CMacPublisherFilterAbsolute::ProcessThrowEvent(TouchData& frame_IO)
{
    // Held across both the throw and the stop handling below.
    std::lock_guard<std::mutex> hold(mFreeLock);
    if (frame_IO.hasEvent(TouchEvents::throw_publish)) {
        const auto throwData = frame_IO.popEvent<TouchEvents::throw_publish>();
        if (throwData && mCommandPublisher) {
            // Throws last 1.5 times as long. Sensors whose product (the low 16 bits of the sensor
            // ID) is 0x0309 or 0x0307 double the speed; others scale x by 1.5 and then both axes
            // by 1.4, so a speed of (10, 10) becomes (21, 14).
            throwData->SetDuration(throwData->GetDuration() * 1.5);
            const SDoublePoint speed = throwData->GetOriginalSpeed();
            const uint16_t product = static_cast<uint16_t>(mSensorID & 0xFFFF);
            const SPoint direction = throwData->GetScrollDirection();
            if (product == 0x0309 || product == 0x0307) {
                throwData->SetInitialSpeed(speed * 2.0);
            } else {
                throwData->SetInitialSpeed(SDoublePoint(speed.x * 1.5, speed.y) * 1.4);
            }
            // The direction is read before the speed is set and written back after, so it survives
            // whatever SetInitialSpeed does to it.
            throwData->SetScrollDirection(direction);
            mCommandPublisher->ProcessThrow(throwData);
        }
    }
    // A stop is passed on as a null throw.
    if (frame_IO.hasEvent(TouchEvents::throwStop_publish)) {
        frame_IO.popEvent<TouchEvents::throwStop_publish>();
        if (mCommandPublisher) {
            mCommandPublisher->ProcessThrow(nullptr);
        }
    }
}
