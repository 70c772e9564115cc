/*
 * Posts pointer moves, drags and button changes as HID events, and keeps the shared CMouseState
 * counts in step with them. Moves pick a drag type from the buttons held. Each click is recorded
 * under the poster's lock and posted only when the record says so. It is then reported to the
 * pen-tablet driver on the main thread. ReleasePosted serves both ReleasePostedButtons overloads:
 * it takes presses off the record, posts their ups, then reports each press it took. Stop releases
 * every owner's presses and ends native gestures.
 */
#include "Mac/Common/TouchEventDriver.h"

#include "Common/Driver/PenDriverRequests.h"
#include "Common/Driver/TabletDriverInterface.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/Saturate.h"
#include "Common/Foundation/SingleInstance.h"
#include "Mac/Common/MacHIDEvents.h"
#include "Platform/RunLoop.h"

#include <array>
#include <limits>

namespace {

SPoint Offset(SPoint at, SPoint delta)
{
    // Saturating addition keeps a pointer near the coordinate limit from wrapping round: an x at
    // the maximum plus a delta of 5 stays at the maximum.
    return SPoint(SaturatingAdd(at.x, delta.x), SaturatingAdd(at.y, delta.y));
}

void SendButtonReport(int32_t button, int32_t state)
{
    // With no pen-tablet driver to reach the report would go nowhere: it
    // is not made (a click then allocates nothing).
    if (!CTabletDriverInterface::MightReachPenDriver()) {
        return;
    }
    CEventPacket report = PenDriverRequests::MouseStateReport(button, state);
    CPenDriverLink::Send(report, false);
    ORV_ASSERT_TEXT(!CTabletDriverInterface::FailedWithPenDriver(report), "message.Status() != ORVSTATUS_FAILURE");
}

// The link to the pen-tablet driver is the main thread's: a report made on
// another thread waits there, behind the reports made before it.
void ReportButtonChange(int32_t button, int32_t state)
{
    plat::RunLoop& main = plat::RunLoop::Main();
    if (main.IsCurrent()) {
        SendButtonReport(button, state);
    } else {
        // Perform queues the send on the main run loop, with button and state captured by value,
        // so this call returns before the report goes out.
        main.Perform([button, state] { SendButtonReport(button, state); });
    }
}

uint16_t PostMove(CMacHIDEvents* poster, uint32_t type, SPoint delta, uint8_t subType, uint32_t options)
{
    if (!poster) {
        return CTouchEventDriver::kPostFailure;
    }
    NXEventData data{};
    data.mouseMove.dx = delta.x;
    data.mouseMove.dy = delta.y;
    data.mouseMove.subType = subType;
    // The event carries both the relative delta and the absolute location it leads to, taken from
    // the best guess of where the cursor is now.
    const SPoint location = Offset(CMacHIDEvents::GetMouseLocationBestGuessInIOCoordinates(), delta);
    return poster->PostIOHIDEvent(type, location, &data, options);
}

} // namespace

CTouchEventDriver* CTouchEventDriver::SharedInstance()
{
    return CSingleInstance<CTouchEventDriver>::Holder().Get([] {
        // Init runs inside the factory, so the instance is set up once, before any caller sees it.
        auto driver = std::make_unique<CTouchEventDriver>();
        driver->Init();
        return driver;
    });
}

void CTouchEventDriver::DisposeInstance()
{
    CSingleInstance<CTouchEventDriver>::Holder().Dispose();
}

uint16_t CTouchEventDriver::Init()
{
    (void)CMacHIDEvents::SharedInstance();
    mLocation = CMacHIDEvents::GetMouseLocationBestGuessInIOCoordinates();
    CMouseState::Initialize();
    return 0;
}

SPoint CTouchEventDriver::GetMouseLocationBestGuessInIOCoordinates() const
{
    // No pointer tracking is installed here: the position is always fresh.
    return CMacHIDEvents::GetMouseLocationBestGuessInIOCoordinates();
}

uint16_t CTouchEventDriver::PostMouseMove(SPoint delta)
{
    return PostMouseMove(CMacHIDEvents::SharedInstance(), delta);
}

uint16_t CTouchEventDriver::PostMouseDrag(SPoint delta)
{
    return PostMouseDrag(CMacHIDEvents::SharedInstance(), delta);
}

uint16_t CTouchEventDriver::PostMouseClick(EButtonNumber button, EOrvelMouseState state,
                                           EOrvelMouseClickValue clickValue)
{
    return PostMouseClick(CMacHIDEvents::SharedInstance(), button, state, clickValue);
}

uint16_t CTouchEventDriver::PostMouseMove(CMacHIDEvents* poster, SPoint delta)
{
    // A zero delta posts nothing and returns 0, the success code.
    if (delta.x == 0 && delta.y == 0) {
        return 0;
    }
    // While any button is held by this driver a move becomes a drag, so the receiving application
    // sees the button kept down.
    if (CMouseState::SharedInstance()->IsAnyLocalButtonDown()) {
        return PostMouseDrag(poster, delta);
    }
    return PostMove(poster, plat::kEventMouseMoved, delta, kNXSubTypeTabletPoint,
                    plat::kLegacySetRelativeCursorPosition);
}

uint16_t CTouchEventDriver::PostMouseDrag(CMacHIDEvents* poster, SPoint delta)
{
    const CMouseState* buttons = CMouseState::SharedInstance();
    ORV_ASSERT_TEXT(buttons->IsAnyLocalButtonDown(), "CMouseState::SharedInstance()->IsAnyLocalButtonDown()");
    if (delta.x == 0 && delta.y == 0) {
        return 0;
    }
    uint32_t type = plat::kEventMouseMoved;
    // Left wins over right when both are held. With only another button down, the event stays a
    // plain move type, but with the default subtype and the absolute cursor option.
    if (buttons->GetLocalButtonDownCount(eButtonNumberLeft) != 0) {
        type = plat::kEventLeftMouseDragged;
    } else if (buttons->GetLocalButtonDownCount(eButtonNumberRight) != 0) {
        type = plat::kEventRightMouseDragged;
    }
    return PostMove(poster, type, delta, kNXSubTypeDefault, plat::kLegacySetCursorPosition);
}

uint16_t CTouchEventDriver::PostMouseClick(CMacHIDEvents* poster, EButtonNumber button, EOrvelMouseState state,
                                           EOrvelMouseClickValue clickValue, uint32_t owner)
{
    const uint32_t type = CMacHIDEvents::EventTypeFromOrvelMouseStateAndButtonNumber(state, button);
    // A state and button pair with no event type fails before anything is recorded or reported.
    if (type == plat::kEventNull) {
        return kPostFailure;
    }
    CMouseState* buttons = CMouseState::SharedInstance();
    uint16_t status = 0;
    bool changed = true;
    {
        // From the record to the post, no other thread's click between.
        std::unique_lock<std::recursive_mutex> hold;
        if (poster) {
            // Without a poster no lock is taken; the click is still recorded and reported.
            hold = poster->Hold();
        }
        bool counted = true;
        // The record decides whether the event goes out. For a release, counted tells whether the
        // record took back a press even when post comes back false.
        const bool post = state == eOrvelMouseStateDown ? buttons->RecordOwnPress(button, owner)
                                                         : buttons->RecordOwnRelease(button, counted, owner);
        if (post) {
            status = PostButtonEvent(poster, type, button, state, clickValue);
        }
        changed = counted || post;
    }
    // A release of nothing of this driver's changes nothing to tell.
    if (changed) {
        // The report is made after the lock is released, so a send on the main thread never runs
        // while the poster is held.
        ReportButtonChange(button, state);
    }
    return status;
}

uint16_t CTouchEventDriver::PostButtonEvent(CMacHIDEvents* poster, uint32_t type, EButtonNumber button,
                                            EOrvelMouseState state, EOrvelMouseClickValue clickValue)
{
    if (!poster) {
        return kPostFailure;
    }
    NXEventData data{};
    if (button == eButtonNumberLeft || button == eButtonNumberRight) {
        // Left and right travel as plain mouse events, with full pressure and the caller's click
        // count.
        data.mouse.click = clickValue;
        data.mouse.pressure = 255;
        data.mouse.buttonNumber = static_cast<uint8_t>(button);
    } else {
        // The button's own bit and every button held after the change.
        const uint32_t bit = 1u << button;
        uint32_t mask = CMouseState::ButtonStateAsBitmask();
        // For example, pressing button 2 while the bitmask reads 0x1 gives bit 0x4 and mask 0x5;
        // releasing it from 0x5 gives 0x1.
        mask = state == eOrvelMouseStateDown ? (mask | bit) : (mask & ~bit);
        data.compound.subType = kNXSubTypeAuxMouseButtons;
        data.compound.misc.L[0] = static_cast<int32_t>(bit);
        data.compound.misc.L[1] = static_cast<int32_t>(mask);
    }
    // kLegacyKeepCursor lets button events leave the cursor where it is.
    return poster->PostIOHIDEvent(type, CMacHIDEvents::GetMouseLocationBestGuessInIOCoordinates(), &data,
                                  plat::kLegacyKeepCursor);
}

void CTouchEventDriver::ReleasePostedButtons(CMacHIDEvents* poster)
{
    ReleasePosted(poster, [](CMouseState& buttons, std::array<int32_t, CMouseState::kButtonCount>& released) {
        return buttons.ReleaseAllOwn(released);
    });
}

void CTouchEventDriver::ReleasePostedButtons(CMacHIDEvents* poster, uint32_t owner)
{
    ReleasePosted(poster, [owner](CMouseState& buttons, std::array<int32_t, CMouseState::kButtonCount>& released) {
        return buttons.ReleaseOwn(owner, released);
    });
}

template <typename Take>
void CTouchEventDriver::ReleasePosted(CMacHIDEvents* poster, Take take)
{
    CMouseState* buttons = CMouseState::SharedInstance();
    std::array<int32_t, CMouseState::kButtonCount> released{};
    {
        std::unique_lock<std::recursive_mutex> hold;
        if (poster) {
            hold = poster->Hold();
        }
        // take returns a bitmask of the buttons whose up must be posted, and fills released with
        // how many presses each button lost; only the bitmask drives the posting here.
        const uint32_t answered = take(*buttons, released);
        for (int32_t number = 0; number < CMouseState::kButtonCount; ++number) {
            if ((answered & (1u << static_cast<uint32_t>(number))) == 0) {
                continue;
            }
            const auto button = static_cast<EButtonNumber>(number);
            const uint32_t type = CMacHIDEvents::EventTypeFromOrvelMouseStateAndButtonNumber(eOrvelMouseStateUp, button);
            (void)PostButtonEvent(poster, type, button, eOrvelMouseStateUp, eOrvelMouseClickSingle);
        }
    }
    // The pen-tablet driver hears every press taken back, as it heard each.
    for (int32_t number = 0; number < CMouseState::kButtonCount; ++number) {
        // These reports go out after the lock is dropped, one per press: a released count of 2 for
        // a button sends two ups for it.
        for (int32_t i = 0; i < released[static_cast<size_t>(number)]; ++i) {
            ReportButtonChange(number, eOrvelMouseStateUp);
        }
    }
}

void CTouchEventDriver::Stop()
{
    CMacHIDEvents* poster = CMacHIDEvents::SharedInstance();
    // The ups are posted before the gestures end; with a null poster the record is still cleared
    // and the reports still sent.
    ReleasePostedButtons(poster);
    if (poster) {
        poster->EndBegunGestures();
    }
}
