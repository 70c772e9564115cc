#pragma once

#include "Common/Commands/MouseState.h"
#include "Common/Foundation/Geometry.h"

#include <atomic>
#include <cstdint>

// One event a publisher posts, said plainly: what it is, not how the
// platform hands it to the system. Made on the stack, copied by value.
struct SPostedEvent {
    enum EKind : uint8_t {
        eMove,                // the pointer by `delta` (y down); a drag while a button is held
        eButton,              // `button` goes `state`, with `click`
        eScroll,              // the wheel by `delta` (y up), `modifiers` held around it
        eGestureBegin,        // a native `gesture` begins
        eGestureEnd,          // the native `gesture` ends
        eGestureAmount,       // `amount` of the native `gesture`
        eSwipe,               // a native swipe, to the left when `left`
        eSmartZoom,           // a native smart zoom
        eReleaseButtons,      // every button the owner posted down and not up goes up
        eEndGestures,         // every native gesture the owner posted begun and not ended ends
        // The modifier kinds come last.
        ePressModifiers,      // `modifiers` go down
        eReleaseModifiers,    // `modifiers` go up after `delay` seconds (0: at once)
        eReleaseModifiersNow, // a delayed release still to come happens now
    };
    enum EGesture : uint8_t { eGestureNone = 0, eGestureRotation, eGestureScroll, eGestureZoom };

    EKind kind = eMove;
    EGesture gesture = eGestureNone;
    bool left = false;
    EButtonNumber button = eButtonNumberLeft;
    EOrvelMouseState state = eOrvelMouseStateUp;
    EOrvelMouseClickValue click = eOrvelMouseClickSingle;
    uint32_t modifiers = 0;
    float amount = 0.0f;
    double delay = 0.0;
    SPoint delta;
    // Whose event it is: the device whose chain posts it, so that what one
    // device presses or begins is kept apart from another's (0: no
    // device's).
    uint32_t owner = 0;

    bool operator==(const SPostedEvent&) const = default;

    static SPostedEvent Of(EKind kind_I)
    {
        SPostedEvent event;
        event.kind = kind_I;
        return event;
    }
    static SPostedEvent Move(SPoint delta_I)
    {
        SPostedEvent event = Of(eMove);
        event.delta = delta_I;
        return event;
    }
    static SPostedEvent Button(EButtonNumber button_I, EOrvelMouseState state_I, EOrvelMouseClickValue click_I)
    {
        SPostedEvent event = Of(eButton);
        event.button = button_I;
        event.state = state_I;
        event.click = click_I;
        return event;
    }
    // Modifiers held around a scroll go up after `delay_I` seconds.
    static SPostedEvent Scroll(SPoint delta_I, uint32_t modifiers_I, double delay_I)
    {
        SPostedEvent event = Modifiers(eScroll, modifiers_I, delay_I);
        event.delta = delta_I;
        return event;
    }
    static SPostedEvent Gesture(EKind kind_I, EGesture gesture_I, float amount_I = 0.0f)
    {
        SPostedEvent event = Of(kind_I);
        event.gesture = gesture_I;
        event.amount = amount_I;
        return event;
    }
    static SPostedEvent Swipe(bool left_I)
    {
        SPostedEvent event = Of(eSwipe);
        event.left = left_I;
        return event;
    }
    static SPostedEvent Modifiers(EKind kind_I, uint32_t modifiers_I, double delay_I = 0.0)
    {
        SPostedEvent event = Of(kind_I);
        event.modifiers = modifiers_I;
        event.delay = delay_I;
        return event;
    }
};

// The one way out of a publisher: it says what to post, the platform's
// poster posts it. Handed to the publishers by their owner and outliving
// them; called on the threads the publishers run on.
class CEventPoster {
public:
    virtual ~CEventPoster() = default;
    virtual void Post(const SPostedEvent& event_I) = 0;
};

// The poster one device's publishers are handed: every event goes on to the
// poster behind it as this device's, under an owner number no other
// device's poster has had in this process.
class CDeviceEventPoster final : public CEventPoster {
public:
    explicit CDeviceEventPoster(CEventPoster& to_I) : mTo(to_I), mOwner(NextOwner()) {}

    void Post(const SPostedEvent& event_I) override
    {
        SPostedEvent owned = event_I;
        owned.owner = mOwner;
        mTo.Post(owned);
    }
    uint32_t Owner() const { return mOwner; }

private:
    // 1, 2, ...; 0 is no device's, and is skipped should the count wrap.
    static uint32_t NextOwner()
    {
        static std::atomic<uint32_t> last{0};
        uint32_t owner = last.fetch_add(1, std::memory_order_relaxed) + 1;
        while (owner == 0) {
            owner = last.fetch_add(1, std::memory_order_relaxed) + 1;
        }
        return owner;
    }

    CEventPoster& mTo;
    const uint32_t mOwner;
};
