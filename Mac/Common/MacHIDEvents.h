#pragma once

#include "Common/Commands/Keystroke.h"
#include "Common/Commands/MouseState.h"
#include "Common/Foundation/Geometry.h"
#include "Mac/Common/MacHIDGestureEvent.h"
#include "Platform/EventSink.h"

#include <cstdint>
#include <memory>
#include <mutex>

// The HID system's tablet records, carried in the event record.
struct NXTabletPointData {
    int32_t x;
    int32_t y;
    int32_t z;
    uint16_t buttons;
    uint16_t pressure;
    struct {
        int16_t x;
        int16_t y;
    } tilt;
    uint16_t rotation;
    int16_t tangentialPressure;
    uint16_t deviceID;
    int16_t vendor1;
    int16_t vendor2;
    int16_t vendor3;
};

struct NXTabletProximityData {
    uint16_t vendorID;
    uint16_t tabletID;
    uint16_t pointerID;
    uint16_t deviceID;
    uint16_t systemTabletID;
    uint16_t vendorPointerType;
    uint32_t pointerSerialNumber;
    uint64_t uniqueID;
    uint32_t capabilityMask;
    uint8_t pointerType;
    uint8_t enterProximity;
    int16_t reserved1;
};

union NXTabletData {
    NXTabletPointData point;
    NXTabletProximityData proximity;
};

// The 48-byte event record of a legacy post (version 2), in the forms the
// poster uses.
union NXEventData {
    struct {
        uint8_t subx;
        uint8_t suby;
        int16_t eventNum;
        int32_t click;
        uint8_t pressure;
        uint8_t buttonNumber;
        uint8_t subType;
        uint8_t reserved2;
        int32_t reserved3;
        NXTabletData tablet;
    } mouse;
    struct {
        int32_t dx;
        int32_t dy;
        uint8_t subx;
        uint8_t suby;
        uint8_t subType;
        uint8_t reserved1;
        int32_t reserved2;
        NXTabletData tablet;
    } mouseMove;
    struct {
        int16_t deltaAxis1;
        int16_t deltaAxis2;
        int16_t deltaAxis3;
        int16_t reserved1;
        int32_t fixedDeltaAxis1;
        int32_t fixedDeltaAxis2;
        int32_t fixedDeltaAxis3;
        int32_t pointDeltaAxis1;
        int32_t pointDeltaAxis2;
        int32_t pointDeltaAxis3;
        int32_t reserved8[4];
    } scrollWheel;
    struct {
        int16_t reserved;
        int16_t subType;
        union {
            float F[11];
            int32_t L[11];
            int16_t S[22];
            char C[44];
        } misc;
    } compound;
    uint8_t bytes[48];
};
static_assert(sizeof(NXEventData) == 48);

constexpr uint32_t kNXEventDataVersion = 2;
constexpr uint8_t kNXSubTypeDefault = 0;
constexpr uint8_t kNXSubTypeTabletPoint = 1;
constexpr uint8_t kNXSubTypeTabletProximity = 2;
constexpr int16_t kNXSubTypeAuxMouseButtons = 7;
constexpr int16_t kNXSubTypeAuxControlButtons = 8;
constexpr int16_t kNXSubTypeEject = 10;

// Euclidean distance.
double calcDistance(double x1, double y1, double x2, double y2);

// The one place that hands input events to the window server: pointer
// moves, clicks (counted here, since a touch sensor's clicks are not
// counted by the system the way a mouse's are), scrolls, keys, modifiers,
// media keys and gestures. Every posting operation answers 0 or 0xFFFF.
//
// Entered from the main thread and the keystroke playback thread: one
// recursive lock covers each operation's state (click counting, the event
// number, the modifier flags); a key's modifiers nest inside it.
class CMacHIDEvents {
public:
    static constexpr double kScollSpeedModifier = 2.5;
    static constexpr uint16_t kPostSuccess = 0;
    static constexpr uint16_t kPostFailure = 0xFFFF;
    static constexpr double kClickDistance = 15.0;

    // Made and initialised on first use; null while Init fails (the next
    // call tries again).
    static CMacHIDEvents* SharedInstance();
    // Only when nothing can be posting (shutdown, tests).
    static void DisposeInstance();

    CMacHIDEvents() = default;
    virtual ~CMacHIDEvents();
    CMacHIDEvents(const CMacHIDEvents&) = delete;
    CMacHIDEvents& operator=(const CMacHIDEvents&) = delete;

    uint16_t Init();
    void CloseDriver();

    uint16_t PostIOHIDEvent(uint32_t type, SPoint location, const NXEventData* data, uint32_t options);
    uint16_t PostIOHIDEventWithIOKit(uint32_t type, SPoint location, const NXEventData* data, uint32_t options);
    uint16_t PostScroll(int32_t horizontal, int32_t vertical);
    uint16_t PostKeyEvent(uint32_t virtualKey, uint32_t character, uint32_t unused, EModifier modifiers,
                          EOrvelKeyState state, bool unused2);
    uint16_t PostModifersEvent(EModifier modifiers, EOrvelKeyState state, bool unused);
    uint16_t PostModiferEvent(EModifier modifier, EOrvelKeyState state, bool unused);
    uint16_t PostKeyboardEvent(uint32_t character, uint32_t virtualKey, uint32_t unused, uint64_t unused2,
                               bool keyDown, bool unused3);
    uint16_t ChangeModifiers(uint64_t eventFlags);
    uint16_t PostMediaKeyEvent(uint8_t key, bool down);

    // The owner's (the device whose chain posts it, 0 for none in
    // particular); see CMacHIDGestureEvent.
    void PostGesture(EIOHIDEventType type, EIOHIDEventType kind, uint32_t owner = 0);
    void PostGesture(EIOHIDEventType kind, float amount, uint32_t owner = 0);
    // Ends every native gesture the owner posted begun and not ended,
    // whatever the callers that began them still mean to end: for letting
    // go. Ends still to come for them post nothing; another owner's
    // gestures go on.
    void EndBegunGestures(uint32_t owner);
    // The same for every owner, as the driver stops.
    void EndBegunGestures();
    void PostSwipe(IOHIDSwipeMask mask);
    void PostSmartZoom();

    // The pointer in screen pixels, each coordinate cut to 16 bits.
    static SPoint GetMouseLocationInScreenCoordinates();
    static SPoint GetMouseLocationBestGuessInIOCoordinates();

    static uint32_t EventTypeFromOrvelMouseStateAndButtonNumber(EOrvelMouseState state, EButtonNumber button);
    static uint64_t EventFlagsFromModifiers(EModifier modifiers);
    static uint16_t VirtualKeyCodeForModifier(EModifier modifier);
    static uint32_t CarbonModifiersFromOrvel(EModifier modifiers);
    static EModifier OrvelModifiersFromCarbon(uint32_t carbon);
    static void ProcessTabletPoint(plat::SystemEvent& event, const NXTabletPointData& point);
    static void ProcessTabletProximity(plat::SystemEvent& event, const NXTabletProximityData& proximity);
    static uint32_t EventTapLocationForKeycode(uint16_t virtualKey);
    static bool NeedsLegacyPostingMethodForKeystroke(uint32_t, uint32_t, EModifier, bool) { return false; }

    // Held by callers whose own bookkeeping must not interleave with
    // another thread's post (the touch event driver's button counting).
    std::unique_lock<std::recursive_mutex> Hold() { return std::unique_lock<std::recursive_mutex>(mLock); }

    // The counting state, for inspection.
    int32_t EventNumber() const;
    int32_t ClickCount() const;
    uint64_t ModifierFlags() const;

private:
    struct SClick {
        int32_t count;
        int32_t eventNumber;
    };
    // The click count and event number of a button event at (x, y), the
    // same on both ways of posting: a left press within the double-click
    // interval and distance of the sequence's first goes on counting, a
    // left release carries its press's count and advances the event number.
    // The interval is the system's setting as the press is counted.
    SClick CountClick(uint32_t type, double x, double y, uint64_t now, int32_t recordClick);
    // What a post needs to know of the application in front.
    struct SForeground {
        bool paintsWithLegacyEvents = false;
        bool takesButtonsAsTablet = false;
        bool scrollsOneAxis = false;
        bool scrollsWithoutPoints = false;
    };
    static SForeground Foreground();
    // PostIOHIDEvent for a caller that holds mLock; `known` is the
    // application in front as the caller read it, null to read it here.
    // Inlined into both callers, so that a plain post pays no extra call.
    inline uint16_t PostLocked(uint32_t type, SPoint location, const NXEventData* data, uint32_t options,
                               const SForeground* known);
    // PostIOHIDEventWithIOKit for a caller that holds mLock.
    uint16_t PostWithIOKitLocked(uint32_t type, SPoint location, const NXEventData* data, uint32_t options);
    // The legacy post of a button event or a move (types 1 to 7) whose
    // place is already kept on the displays; the caller holds mLock.
    uint16_t PostLegacyPointerEvent(uint32_t type, double x, double y, int32_t dx, int32_t dy,
                                    const NXEventData& data, uint32_t options);

    mutable std::recursive_mutex mLock;
    std::unique_ptr<plat::HidSystemConnection> mEventDriver;
    std::shared_ptr<plat::EventSource> mEventSource;
    std::unique_ptr<CMacHIDGestureEvent> mGesturePoster;
    int32_t mEventNumber = 1;
    uint64_t mLastClickTime = 0;
    double mClickOriginX = 0;
    double mClickOriginY = 0;
    int32_t mClickCount = 0;
    uint64_t mModifierFlags = 0;
    int64_t mLastNullEventTime = 0;
    bool mNullEventPosted = false;
};
