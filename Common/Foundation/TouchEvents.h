#pragma once

// The vocabulary in which the stages of a filter chain talk to each other:
// event types attached to a touch frame, the payload type each one carries,
// and the small records that travel with them.

#include <any>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <variant>

#include "Common/Foundation/Geometry.h"

// Types of later layers that some payloads carry. Code that adds or takes
// such an event includes their definitions; this header only names them.
class CCommand;
class CThrowData;                  // Common/Filters/ThrowData.h
enum ECommandType : int32_t;       // Common/Commands/CommandTypes.h

namespace TouchEvents {

// The numbers 40 to 43 and 45 also leave the process: the publisher sends
// them to the pen-tablet driver as the "Gesture" of a gesture map.
enum EventType : int32_t {
    up = 0,
    down = 1,
    stdMove = 2,
    rawMove = 3,
    cogStdMove = 4,
    cogRawMove = 5,
    noMove = 6,
    timer = 7,
    tap = 8,
    addFinger = 9,
    addFingerGone = 10,
    track = 11,
    pan = 12,
    zoom = 13,
    rotate = 14,
    swipe = 15,
    edgeSwipe = 16,
    edgeLongSwipe = 17,
    swipePanEnd = 18,
    throwStart = 19,
    throwStop = 20,
    dragStart = 21,
    dragEnd = 22,
    gestureStart = 23,
    gestureEnd = 24,
    fingerFellOff = 25,
    tapAndHold = 26,
    pinch = 27,
    arbitrationStarted = 28,
    updateCachedPositions = 29,
    sidebuttonDown_publish = 30,
    sidebuttonUp_publish = 31,
    mousebutton_publish = 32,
    cursormove_publish = 33,
    pan_publish = 34,
    zoom_publish = 35,
    rotate_publish = 36,
    throw_publish = 37,
    throwStop_publish = 38,
    navigationcommand_publish = 39,
    swipe_publish = 40,
    swipePan_publish = 41,
    swipePanEnd_publish = 42,
    tap_publish = 43,
    doubletap_publish = 44,
    pinch_publish = 45,
    edgeSwipe_publish = 46,
    edgeLongSwipe_publish = 47,
    begin_pan_scroll = 48,
    begin_rotate = 49,
    phrc_start = 50,
    phrc_end = 51,
    rf_start = 52,
    rf_end = 53,
    beep = 54,
    jump = 55,
    navigate = 56,
    lock = 57,
    begin_hvx_app_switch = 58,
    hvx_app_switch = 59,
    end_hvx_app_switch = 60,
    show_desktop = 61,
    noEvent = 62 // the number of event types
};

// Payload of events that carry nothing.
struct NullType {
    constexpr bool operator==(const NullType&) const { return true; }
};

// One bit per finger position of the frame's confident sequence (all fingers
// when confidence mode is off). Positions wrap at 64.
struct FingerIdxMask {
    uint64_t mask = 0;

    constexpr FingerIdxMask() = default;
    constexpr explicit FingerIdxMask(uint64_t m) : mask(m) {}

    static constexpr uint64_t Mask(unsigned index) { return uint64_t{1} << (index % 64u); }
    constexpr FingerIdxMask& AddMask(unsigned index) { mask |= Mask(index); return *this; }
    constexpr FingerIdxMask& RemoveMask(unsigned index) { mask &= ~Mask(index); return *this; }
    constexpr bool Has(unsigned index) const { return (mask & Mask(index)) != 0; }
    constexpr bool Empty() const { return mask == 0; }
    constexpr bool operator==(const FingerIdxMask& o) const { return mask == o.mask; }
};

// Movement of one finger, in millimetres.
struct MoveData {
    uint32_t id = 0;
    SDoublePoint movement;

    MoveData() = default;
    MoveData(uint32_t id_, double dx, double dy) : id(id_), movement(dx, dy) {}
};

// Movement of the centre of gravity, in millimetres.
struct TrackData {
    uint32_t fingerCount = 0;
    SDoublePoint movement;

    TrackData() = default;
    TrackData(uint32_t count, const SDoublePoint& move) : fingerCount(count), movement(move) {}
};

struct TapData {
    uint32_t fingerCount = 0;
    SPoint position;

    TapData() = default;
    TapData(uint32_t count, const SPoint& pos) : fingerCount(count), position(pos) {}
};

// Flags: 1 towards smaller x, 2 towards larger x, 4 towards larger y (up in
// movement terms), 8 towards smaller y.
enum SwipeDirection : uint32_t {
    eSwipeNone = 0,
    eSwipeLeft = 1,
    eSwipeRight = 2,
    eSwipeUp = 4,
    eSwipeDown = 8,
};

constexpr SwipeDirection operator|(SwipeDirection a, SwipeDirection b)
{
    return static_cast<SwipeDirection>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr SwipeDirection operator&(SwipeDirection a, SwipeDirection b)
{
    return static_cast<SwipeDirection>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
}
constexpr SwipeDirection operator~(SwipeDirection a)
{
    return static_cast<SwipeDirection>(~static_cast<uint32_t>(a));
}
constexpr SwipeDirection& operator|=(SwipeDirection& a, SwipeDirection b) { return a = a | b; }
constexpr SwipeDirection& operator&=(SwipeDirection& a, SwipeDirection b) { return a = a & b; }

struct SwipeData {
    uint32_t fingerCount = 0;
    SwipeDirection direction = eSwipeNone;

    SwipeData() = default;
    SwipeData(uint32_t count, SwipeDirection dir) : fingerCount(count), direction(dir) {}
};

struct PinchData {
    uint32_t fingerCount = 0;
    double amount = 0.0;

    PinchData() = default;
    PinchData(uint32_t count, double amount_) : fingerCount(count), amount(amount_) {}
};

enum MouseButton : int32_t {
    eMouseButtonLeft = 0,
    eMouseButtonRight = 1,
};

enum MouseAction : int32_t {
    eMouseActionDown = 1,
    eMouseActionUp = 2,
    eMouseActionDoubleClick = 3,
};

struct MouseButtonData {
    MouseButton button = eMouseButtonLeft;
    MouseAction action = eMouseActionDown;

    MouseButtonData() = default;
    MouseButtonData(MouseButton button_, MouseAction action_) : button(button_), action(action_) {}
    bool operator==(const MouseButtonData&) const = default;
};

// Names a device timer: the state machine that started it and its number.
struct TimerData {
    void* owner = nullptr;
    unsigned long id = 0;

    TimerData() = default;
    TimerData(void* owner_, unsigned long id_) : owner(owner_), id(id_) {}
    bool operator==(const TimerData&) const = default;
    bool operator<(const TimerData& o) const;
};

// Which click an added finger asks for; the side depends on handedness.
enum AddedFingerPosition : int32_t {
    eAddedFingerLeftClick = 0,
    eAddedFingerRightClick = 1,
};

enum JumpDirection : int32_t {
    eJumpDown = 0,
    eJumpUp = 1,
};

} // namespace TouchEvents

// A movement with the time it took.
struct SSpaceTime {
    SDoublePoint movement;
    double duration = 0.0; // seconds

    SSpaceTime() = default;
    SSpaceTime(double dx, double dy, double dt) : movement(dx, dy), duration(dt) {}
    SSpaceTime(const SDoublePoint& move, double dt) : movement(move), duration(dt) {}

    SSpaceTime& operator+=(const SSpaceTime& o);
    // Length of the movement per second; 0 for an (almost) zero duration.
    double Speed() const;
};

namespace TouchEvents {

struct PanData {
    uint32_t fingerCount = 0;
    SSpaceTime movement;

    PanData() = default;
    PanData(uint32_t count, const SSpaceTime& move) : fingerCount(count), movement(move) {}
};

} // namespace TouchEvents


// A running sum from which whole steps are taken.
struct SAccumulator {
    double value = 0.0;
    bool crossed = false;

    SAccumulator() = default;
    SAccumulator& operator=(double x) { value = x; crossed = false; return *this; }
    SAccumulator& operator+=(double x) { value += x; return *this; }
    SAccumulator& operator-=(double x) { value -= x; return *this; }
    operator double() const { return value; }

    bool isZero() const { return value == 0.0; }
    bool isPositive() const { return value >= 0.0; }
    bool boundaryCrossed() const { return crossed; }

    // Takes the whole steps out of the value (the remainder keeps its sign)
    // and returns how many there were. An (almost) zero step removes nothing.
    int removeSteps(double step);
    // Steps of the threshold's size when the threshold is set and smaller
    // than the step.
    int removeStepsUsingThreshold(double step, double threshold);
    // Takes whole blocks out of the value and returns the signed amount
    // removed. An (almost) zero block removes nothing.
    double removeBlocks(double block);
};

// A translated touch event as message-port clients receive it: 18 bytes,
// packed, host byte order. The event-queue filter gives the codes meaning.
#pragma pack(push, 1)
struct XtraTouchEventData {
    uint16_t code;
    double x;
    double y;

    XtraTouchEventData() : code(0), x(0.0), y(0.0) {}
};
#pragma pack(pop)

static_assert(sizeof(XtraTouchEventData) == 18);
static_assert(std::is_standard_layout_v<XtraTouchEventData> &&
              std::is_trivially_copyable_v<XtraTouchEventData>);
static_assert(offsetof(XtraTouchEventData, code) == 0);
static_assert(offsetof(XtraTouchEventData, x) == 2);
static_assert(offsetof(XtraTouchEventData, y) == 10);

namespace TouchEvents {

// The payload type of each event type. Types that are never added carry
// nothing, like the payload-less ones.
template <EventType E>
struct traits {
    using type = NullType;
};

#define ORV_TOUCHEVENT_PAYLOAD(E, T) \
    template <>                      \
    struct traits<E> {               \
        using type = T;              \
    }

ORV_TOUCHEVENT_PAYLOAD(up, FingerIdxMask);
ORV_TOUCHEVENT_PAYLOAD(down, FingerIdxMask);
ORV_TOUCHEVENT_PAYLOAD(stdMove, MoveData);
ORV_TOUCHEVENT_PAYLOAD(rawMove, MoveData);
ORV_TOUCHEVENT_PAYLOAD(cogStdMove, SDoublePoint);
ORV_TOUCHEVENT_PAYLOAD(cogRawMove, SDoublePoint);
ORV_TOUCHEVENT_PAYLOAD(timer, TimerData);
ORV_TOUCHEVENT_PAYLOAD(tap, uint32_t);
ORV_TOUCHEVENT_PAYLOAD(addFinger, AddedFingerPosition);
ORV_TOUCHEVENT_PAYLOAD(track, TrackData);
ORV_TOUCHEVENT_PAYLOAD(pan, PanData);
ORV_TOUCHEVENT_PAYLOAD(zoom, double);
ORV_TOUCHEVENT_PAYLOAD(rotate, double);
ORV_TOUCHEVENT_PAYLOAD(swipe, SwipeData);
ORV_TOUCHEVENT_PAYLOAD(edgeSwipe, SwipeData);
ORV_TOUCHEVENT_PAYLOAD(edgeLongSwipe, SwipeData);
ORV_TOUCHEVENT_PAYLOAD(swipePanEnd, uint32_t);
ORV_TOUCHEVENT_PAYLOAD(throwStart, SSpaceTime);
ORV_TOUCHEVENT_PAYLOAD(fingerFellOff, uint32_t);
ORV_TOUCHEVENT_PAYLOAD(tapAndHold, uint32_t);
ORV_TOUCHEVENT_PAYLOAD(pinch, PinchData);
ORV_TOUCHEVENT_PAYLOAD(sidebuttonDown_publish, CCommand);
ORV_TOUCHEVENT_PAYLOAD(sidebuttonUp_publish, CCommand);
ORV_TOUCHEVENT_PAYLOAD(mousebutton_publish, MouseButtonData);
ORV_TOUCHEVENT_PAYLOAD(cursormove_publish, SSpaceTime);
ORV_TOUCHEVENT_PAYLOAD(pan_publish, SSpaceTime);
ORV_TOUCHEVENT_PAYLOAD(zoom_publish, int32_t);
ORV_TOUCHEVENT_PAYLOAD(rotate_publish, double);
ORV_TOUCHEVENT_PAYLOAD(throw_publish, std::shared_ptr<CThrowData>);
ORV_TOUCHEVENT_PAYLOAD(navigationcommand_publish, ECommandType);
ORV_TOUCHEVENT_PAYLOAD(swipe_publish, SwipeData);
ORV_TOUCHEVENT_PAYLOAD(swipePan_publish, PanData);
ORV_TOUCHEVENT_PAYLOAD(swipePanEnd_publish, uint32_t);
ORV_TOUCHEVENT_PAYLOAD(tap_publish, TapData);
ORV_TOUCHEVENT_PAYLOAD(doubletap_publish, uint32_t);
ORV_TOUCHEVENT_PAYLOAD(pinch_publish, PinchData);
ORV_TOUCHEVENT_PAYLOAD(edgeSwipe_publish, SwipeData);
ORV_TOUCHEVENT_PAYLOAD(edgeLongSwipe_publish, SwipeData);
ORV_TOUCHEVENT_PAYLOAD(phrc_start, double);
ORV_TOUCHEVENT_PAYLOAD(jump, JumpDirection);
ORV_TOUCHEVENT_PAYLOAD(navigate, SwipeDirection);
ORV_TOUCHEVENT_PAYLOAD(hvx_app_switch, int32_t);

#undef ORV_TOUCHEVENT_PAYLOAD

template <EventType E>
using payload_t = typename traits<E>::type;

template <EventType E>
inline constexpr bool has_payload_v = !std::is_same_v<payload_t<E>, NullType>;

// A payload whose type this header only names, kept out of line so that the
// payload variant needs no definition of it. Copies are deep, like those of
// the other payloads; only code that sees the definition makes or reads one.
template <typename T>
class OutOfLine {
public:
    explicit OutOfLine(const T& value) : mValue(value) {}
    T& get() { return *std::any_cast<T>(&mValue); }
    const T& get() const { return *std::any_cast<T>(&mValue); }

private:
    std::any mValue;
};

// How a payload type is held in a frame's event list.
template <typename T>
struct stored {
    using type = T;
};
template <>
struct stored<CCommand> {
    using type = OutOfLine<CCommand>;
};
template <typename T>
using stored_t = typename stored<T>::type;

template <typename T>
T& unwrap(T& held)
{
    return held;
}
template <typename T>
const T& unwrap(const T& held)
{
    return held;
}
template <typename T>
T& unwrap(OutOfLine<T>& held)
{
    return held.get();
}
template <typename T>
const T& unwrap(const OutOfLine<T>& held)
{
    return held.get();
}

namespace detail {

template <typename Variant, typename T>
struct add_unique;
template <typename... Ts, typename T>
struct add_unique<std::variant<Ts...>, T> {
    using type = std::conditional_t<(std::is_same_v<T, Ts> || ...), std::variant<Ts...>, std::variant<Ts..., T>>;
};

// The held payload types of the first N event types, each once.
template <int N>
struct payload_types {
    using type = typename add_unique<typename payload_types<N - 1>::type,
                                     stored_t<payload_t<static_cast<EventType>(N - 1)>>>::type;
};
template <>
struct payload_types<0> {
    using type = std::variant<NullType>;
};

} // namespace detail

// Any event's payload, held in place: adding an event allocates nothing for
// it (except for a payload held out of line). Built from the table above, so
// a new payload type needs nothing here.
using Payload = detail::payload_types<noEvent>::type;

} // namespace TouchEvents
