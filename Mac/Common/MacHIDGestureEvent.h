#pragma once

#include "Platform/EventSink.h"

#include <array>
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
// patched and posted. Called under the HID event poster's lock.
//
// The poster keeps the one record of the gestures it has begun and not
// ended, by kind: an end of a kind with nothing begun posts nothing, a
// begin over an open one of its kind ends that first, and a let-go ends
// whatever the record holds, whatever the callers still think is open.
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

    // Ends every gesture begun and not ended, each kind with its own end.
    void EndBegunGestures();
    // Whether a gesture of the kind was begun and not ended.
    bool Begun(EIOHIDEventType kind) const { return (mBegun & KindBit(kind)) != 0; }

    // The recorded swipe with its sub-type and mask patched in, and the
    // recorded smart zoom unchanged, each at the pointer.
    static void PostSwipe(IOHIDSwipeMask mask);
    static void PostSmartZoom();
    static std::span<const uint8_t> SwipeTemplate();
    static std::span<const uint8_t> SmartZoomTemplate();

    // The pointer in screen pixels, each coordinate cut to 16 bits.
    static void GetMouseLocationInScreenCoordinates(int16_t* x, int16_t* y);

protected:
    // The kinds with a begin and end of their own (rotate, scroll,
    // magnify), in a table's first places; any other kind takes the last
    // and is recorded nowhere.
    static constexpr size_t kRecordedKinds = 3;
    static constexpr size_t kKinds = kRecordedKinds + 1;
    static size_t KindIndex(EIOHIDEventType kind);
    static EIOHIDEventType KindAt(size_t index);
    static uint8_t KindBit(EIOHIDEventType kind)
    {
        const size_t index = KindIndex(kind);
        return index < kRecordedKinds ? static_cast<uint8_t>(1u << index) : 0;
    }

    // The record, as a begin or an end is about to go out. A begin over an
    // open one of its kind first ends that; an end answers whether it is
    // to be posted (false when nothing of its kind was begun).
    void RecordBegin(EIOHIDEventType kind);
    bool RecordEnd(EIOHIDEventType kind);
    bool AnyBegun() const { return mBegun != 0; }

    void Post(plat::SystemEvent& event, const char* caller) const;
    bool mDebug = false;

private:
    uint8_t mBegun = 0; // KindBit of each kind begun and not ended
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
// that runs began, changed, ..., ended across a gesture. Each kind runs its
// own: a kind's first amount within a gesture begins its phase, and the
// gesture's end ends every phase begun within it, each with its own ended
// amount.
class CMacHIDGestureEventOSX1010 : public CMacHIDGestureEvent {
public:
    static constexpr size_t kStateOffset = 174;
    static constexpr size_t kAmountOffset = 188;
    void PostGesture(EIOHIDEventType type, EIOHIDEventType kind) override;
    void PostGesture(EIOHIDEventType kind, float amount) override;
    // The kind's phase: 1 begun, 2 running, 4 ended, 0 before its first.
    int32_t Phase(EIOHIDEventType kind) const { return mPhase[KindIndex(kind)]; }

private:
    void PostAmount(EIOHIDEventType kind, float amount, uint8_t state);
    // The kind's phase ends: an amount of 0.0 carrying the ended state.
    void PostEndedAmount(EIOHIDEventType kind);

    std::array<uint8_t, kKinds> mPhase{};
};
