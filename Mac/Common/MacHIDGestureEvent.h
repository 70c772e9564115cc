#pragma once

#include "Platform/EventSink.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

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
// ended, by kind and by owner (the device whose chain began it, 0 for none
// in particular). The system has one gesture of a kind open at a time: it
// begins as its first owner begins it and ends as its last owner ends it,
// so that one device's end or let-go never ends a gesture another device
// is making. An end of a kind the owner has not begun posts nothing, a
// begin over the owner's own open one of its kind, held by no other owner,
// ends that first, and a let-go ends whatever the record holds for the
// owner, whatever the callers still think is open.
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

    CMacHIDGestureEvent();
    virtual ~CMacHIDGestureEvent() = default;
    // A begin (61) or end (62) event for the gesture kind (5, 6 or 8), the
    // owner's.
    virtual void PostGesture(EIOHIDEventType type, EIOHIDEventType kind, uint32_t owner = 0) = 0;
    // One gesture event of the kind with its amount, the owner's.
    virtual void PostGesture(EIOHIDEventType kind, float amount, uint32_t owner = 0) = 0;

    // Ends every gesture the owner began and has not ended, each kind with
    // its own end (posted once no other owner holds the kind).
    void EndBegunGestures(uint32_t owner);
    // The same for every owner: every gesture begun ends.
    void EndBegunGestures();
    // Whether a gesture of the kind was begun and not ended, by any owner,
    // or by the owner given.
    bool Begun(EIOHIDEventType kind) const;
    bool Begun(EIOHIDEventType kind, uint32_t owner) const;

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

    // The record, as the owner's begin is about to go out: false when
    // another owner holds the kind open already (the owner joins that
    // gesture, and nothing is posted). A begin over the owner's own open
    // one, held by no other owner, first ends that.
    bool RecordBegin(EIOHIDEventType kind, uint32_t owner);
    // The record, as the owner's end is about to go out: whether it is
    // posted (the owner held the kind, and no other owner still does), and
    // the kinds (KindBit) whose phase the owner took part in alone and
    // leaves now, its last gesture ended.
    struct SEnd {
        bool post = false;
        uint8_t leftPhases = 0;
    };
    SEnd RecordEnd(EIOHIDEventType kind, uint32_t owner);
    bool AnyBegun() const { return !mHolders.empty(); }
    // The owner, while it holds a gesture, takes part in the kind's phase.
    void JoinPhase(EIOHIDEventType kind, uint32_t owner);
    // Whether an owner other than the one given takes part in the kind's
    // phase; and the phase over, for every owner.
    bool PhaseHeldByOthers(EIOHIDEventType kind, uint32_t owner) const;
    void PhaseOver(EIOHIDEventType kind);

    void Post(plat::SystemEvent& event, const char* caller) const;
    bool mDebug = false;

private:
    // An owner with a gesture begun: the kinds it holds and the kinds whose
    // phase it takes part in (KindBit each).
    struct SHolder {
        uint32_t owner = 0;
        uint8_t begun = 0;
        uint8_t phases = 0;
    };
    SHolder* HolderOf(uint32_t owner);
    const SHolder* HolderOf(uint32_t owner) const;
    // Owners with a gesture begun, room for a few kept from the start, so
    // that a gesture allocates nothing.
    std::vector<SHolder> mHolders;
};

// OS X 10.8 and 10.9: state at 180, amount or kind at 184.
class CMacHIDGestureEventOSX108 : public CMacHIDGestureEvent {
public:
    static constexpr size_t kStateOffset = 180;
    static constexpr size_t kAmountOffset = 184;
    void PostGesture(EIOHIDEventType type, EIOHIDEventType kind, uint32_t owner = 0) override;
    void PostGesture(EIOHIDEventType kind, float amount, uint32_t owner = 0) override;
};

// OS X 10.10 and later: state at 174, amount or kind at 188, and a phase
// that runs began, changed, ..., ended across a gesture. Each kind runs its
// own: a kind's first amount within a gesture begins its phase, and the
// gesture's end ends every phase begun within it, each with its own ended
// amount. A phase several owners' amounts run in ends as the last of them
// lets go: an owner's last gesture ends the phases it alone took part in,
// and the end of the last gesture of all ends every one.
class CMacHIDGestureEventOSX1010 : public CMacHIDGestureEvent {
public:
    static constexpr size_t kStateOffset = 174;
    static constexpr size_t kAmountOffset = 188;
    void PostGesture(EIOHIDEventType type, EIOHIDEventType kind, uint32_t owner = 0) override;
    void PostGesture(EIOHIDEventType kind, float amount, uint32_t owner = 0) override;
    // The kind's phase: 1 begun, 2 running, 4 ended, 0 before its first.
    int32_t Phase(EIOHIDEventType kind) const { return mPhase[KindIndex(kind)]; }

private:
    void PostAmount(EIOHIDEventType kind, float amount, uint8_t state);
    // The kind's phase ends: an amount of 0.0 carrying the ended state.
    void PostEndedAmount(EIOHIDEventType kind);

    std::array<uint8_t, kKinds> mPhase{};
};
