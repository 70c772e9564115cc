#pragma once

#include "Platform/EventSink.h"

#include <cstdint>
#include <memory>
#include <span>

// Gesture sub-types written into gesture events.
enum EIOHIDEventType : uint32_t {
    eIOHIDEventTypeRotation = 5,
    eIOHIDEventTypeScroll = 6,
    eIOHIDEventTypeZoom = 8,
    eIOHIDEventTypeSwipe = 16,
    eIOHIDEventTypeSmartMagnify = 22,
    eIOHIDEventTypeBeginGesture = 61,
    eIOHIDEventTypeEndGesture = 62
};

enum IOHIDSwipeMask : uint32_t {
    kIOHIDSwipeUp = 1,
    kIOHIDSwipeDown = 2,
    kIOHIDSwipeLeft = 4,
    kIOHIDSwipeRight = 8
};

// Native gestures (rotate, magnify, the begin and end of a gesture) have no
// public event call: they are blank gesture events whose sub-type, state and
// amount are written into the event record, at positions that differ between
// system generations. Swipes and smart zoom are recorded serialized events,
// patched and posted. Main thread only.
class CMacHIDGestureEvent {
public:
    static constexpr uint32_t kGestureEventType = plat::kEventGesture;
    static constexpr size_t kSubTypeOffset = 160;
    // Gesture phases written as the event state.
    static constexpr uint8_t kPhaseBegan = 1;
    static constexpr uint8_t kPhaseChanged = 2;
    static constexpr uint8_t kPhaseEnded = 4;

    // The poster for the running system.
    static std::unique_ptr<CMacHIDGestureEvent> New();

    virtual ~CMacHIDGestureEvent() = default;
    // A begin (61) or end (62) event for the gesture kind (5, 6 or 8).
    virtual void PostGesture(EIOHIDEventType type, EIOHIDEventType kind) = 0;
    // One gesture event of the kind with its amount.
    virtual void PostGesture(EIOHIDEventType kind, float amount) = 0;

    // The recorded swipe with its sub-type and mask patched in, and the
    // recorded smart zoom unchanged, each at the pointer.
    static void PostSwipe(IOHIDSwipeMask mask);
    static void PostSmartZoom();
    static std::span<const uint8_t> SwipeTemplate();
    static std::span<const uint8_t> SmartZoomTemplate();

    // The pointer in screen pixels, each coordinate cut to 16 bits.
    static void GetMouseLocationInScreenCoordinates(int16_t* x, int16_t* y);

protected:
    void Post(plat::SystemEvent& event, const char* caller) const;
    bool mDebug = false;
};

// OS X 10.8 and 10.9: state at 180, amount or kind at 184.
class CMacHIDGestureEventOSX108 : public CMacHIDGestureEvent {
public:
    static constexpr size_t kStateOffset = 180;
    static constexpr size_t kAmountOffset = 184;
    void PostGesture(EIOHIDEventType type, EIOHIDEventType kind) override;
    void PostGesture(EIOHIDEventType kind, float amount) override;
};

// OS X 10.10 and later: state at 174, amount or kind at 188, and a phase
// that runs began, changed, ..., ended across a gesture.
class CMacHIDGestureEventOSX1010 : public CMacHIDGestureEvent {
public:
    static constexpr size_t kStateOffset = 174;
    static constexpr size_t kAmountOffset = 188;
    void PostGesture(EIOHIDEventType type, EIOHIDEventType kind) override;
    void PostGesture(EIOHIDEventType kind, float amount) override;
    int32_t Phase() const { return mPhase; }

private:
    int32_t mPhase = 0;
};
