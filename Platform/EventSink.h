#pragma once

#include "Platform/RunLoop.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace plat {

// The window server's side of posted input events. Linux gives a background
// program no way to hand the desktop click counts, tablet fields or gesture
// events, so this is a stand-in that keeps them: every post goes to an
// in-memory recorder, in the order of the post calls from any thread, and,
// when a log is set, to one JSON line per event. It also keeps the pointer
// position that the posted moves change. Thread-safe.

// Event types (the window server's numbering).
enum EventType : uint32_t {
    kEventNull = 0,
    kEventLeftMouseDown = 1,
    kEventLeftMouseUp = 2,
    kEventRightMouseDown = 3,
    kEventRightMouseUp = 4,
    kEventMouseMoved = 5,
    kEventLeftMouseDragged = 6,
    kEventRightMouseDragged = 7,
    kEventKeyDown = 10,
    kEventKeyUp = 11,
    kEventFlagsChanged = 12,
    kEventSystemDefined = 14,
    kEventScrollWheel = 22,
    kEventTabletPointer = 23,
    kEventTabletProximity = 24,
    kEventOtherMouseDown = 25,
    kEventOtherMouseUp = 26,
    kEventOtherMouseDragged = 27,
    kEventGesture = 29,
};

constexpr uint64_t EventMaskBit(uint32_t type)
{
    return type < 64 ? (uint64_t{1} << type) : 0;
}

// Field numbers of an event's integer and double fields.
enum EventField : uint32_t {
    kFieldMouseEventNumber = 0,
    kFieldMouseClickState = 1,
    kFieldMousePressure = 2,
    kFieldMouseButtonNumber = 3,
    kFieldMouseDeltaX = 4,
    kFieldMouseDeltaY = 5,
    kFieldMouseSubtype = 7,
    kFieldKeyboardKeycode = 9,
    kFieldTabletPointX = 15,            // 15 to 27: tablet point fields
    kFieldTabletProximityVendorID = 28, // 28 to 38: tablet proximity fields
    kFieldTabletProximityEnterProximity = 38,
    kFieldEventSourceState = 45,
    kFieldGestureSubtype = 110,
    kFieldGestureSwipeMask = 115,
    kFieldGestureData = 120,
};
constexpr uint32_t kEventFieldCount = 128;
// Double fields are kept for the first field numbers only (pressure and the
// like).
constexpr uint32_t kEventDoubleFieldCount = 8;

// Event sources: the state they post for.
enum class EventSourceState : int32_t { Private = -1, CombinedSession = 0, HidSystem = 1 };

class EventSource {
public:
    // None when the stand-in is scripted to refuse sources.
    static std::shared_ptr<EventSource> Create(EventSourceState state);
    EventSourceState State() const { return mState; }
    void SetLocalEventsFilterDuringSuppressionState(uint32_t filter, uint32_t suppressionState);
    uint32_t LocalEventsFilter() const { return mFilter; }

private:
    explicit EventSource(EventSourceState state) : mState(state) {}
    EventSourceState mState;
    uint32_t mFilter = 0;
    uint32_t mSuppressionState = 0;
};

// The size of the in-memory record behind a blank gesture event, whose
// fields posters write byte by byte.
constexpr size_t kEventRecordSize = 256;

// One event. A blank event stands at the pointer position and carries the
// time of its creation; an event made from serialized bytes keeps them.
class SystemEvent {
public:
    SystemEvent();
    SystemEvent(const SystemEvent& other);
    SystemEvent(SystemEvent&& other) noexcept;
    SystemEvent& operator=(const SystemEvent& other);
    SystemEvent& operator=(SystemEvent&& other) noexcept;
    ~SystemEvent() = default;

    // Blank, at the pointer; `source` may be null.
    static SystemEvent Create(const EventSource* source);
    // An event from its serialized form: big-endian entries of a 16-bit
    // count, a 16-bit tag (value kind in the top four bits: 1, 2, 4 or 8
    // bytes per value, 0xD a double; the field number below) and the values.
    // Field 1 is the type, 2 the location, 3 the time stamp, 4 the flags; the
    // others are kept by number. None for bytes that are not of this form.
    static std::optional<SystemEvent> CreateFromData(std::span<const uint8_t> bytes);

    uint32_t Type() const { return mPlain.type; }
    void SetType(uint32_t type) { mPlain.type = type; }
    uint64_t Timestamp() const { return mPlain.timestamp; }   // microseconds of the platform clock
    void SetTimestamp(uint64_t microseconds) { mPlain.timestamp = microseconds; }
    double X() const { return mPlain.x; }
    double Y() const { return mPlain.y; }
    void SetLocation(double x, double y);
    bool LocationWasSet() const { return mPlain.locationSet; }
    uint64_t Flags() const { return mPlain.flags; }
    void SetFlags(uint64_t flags) { mPlain.flags = flags; }
    int32_t SourceState() const { return mPlain.sourceState; }

    // Fields beyond kEventFieldCount (kEventDoubleFieldCount for doubles)
    // are ignored; unset fields read 0.
    void SetIntegerField(uint32_t field, int64_t value);
    int64_t IntegerField(uint32_t field) const { return HasIntegerField(field) ? mIntegers[field] : 0; }
    bool HasIntegerField(uint32_t field) const
    {
        return field < kEventFieldCount && (mPlain.integerSet[field / 64] >> (field % 64) & 1) != 0;
    }
    void SetDoubleField(uint32_t field, double value);
    double DoubleField(uint32_t field) const { return HasDoubleField(field) ? mDoubles[field] : 0.0; }
    bool HasDoubleField(uint32_t field) const
    {
        return field < kEventDoubleFieldCount && (mPlain.doubleSet >> field & 1) != 0;
    }
    // How many fields are set.
    uint32_t IntegerFieldCount() const;
    uint32_t DoubleFieldCount() const;

    // The record of a blank event (kEventRecordSize bytes, zeroed on first
    // use and kept inline: posting a gesture allocates nothing), or the
    // serialized bytes an event was made from.
    uint8_t* MutableRecord();
    std::span<const uint8_t> Raw() const
    {
        return mPlain.hasRecord ? std::span<const uint8_t>(mRecord) : std::span<const uint8_t>(mData);
    }
    bool FromData() const { return mPlain.fromData; }

    bool operator==(const SystemEvent& other) const;

private:
    // Everything but the tables and the serialized bytes.
    struct Plain {
        uint32_t type = kEventNull;
        uint64_t timestamp = 0;
        double x = 0;
        double y = 0;
        bool locationSet = false;
        uint64_t flags = 0;
        int32_t sourceState = -2;   // no source
        std::array<uint64_t, kEventFieldCount / 64> integerSet{};
        uint8_t doubleSet = 0;
        bool hasRecord = false;
        bool fromData = false;
        bool operator==(const Plain&) const = default;
    };
    static_assert(kEventFieldCount % 64 == 0 && kEventDoubleFieldCount <= 8);
    // Copies what `other` holds: the values of set fields only, the record
    // only when there is one. An event is made and copied for every post
    // and its tables are large; what is not set is never read.
    void CopyTablesFrom(const SystemEvent& other);

    Plain mPlain;
    std::array<int64_t, kEventFieldCount> mIntegers;        // set fields only
    std::array<double, kEventDoubleFieldCount> mDoubles;    // set fields only
    std::array<uint8_t, kEventRecordSize> mRecord;          // with hasRecord only
    std::vector<uint8_t> mData;
};

// The size of the legacy HID-system event record.
constexpr size_t kLegacyEventRecordSize = 48;

// Options of a legacy post.
constexpr uint32_t kLegacyKeepCursor = 0;
constexpr uint32_t kLegacySetCursorPosition = 2;
constexpr uint32_t kLegacySetRelativeCursorPosition = 4;

enum class PostKind { Tap, Legacy, Keyboard };

enum class ScrollPhase : uint8_t { None, Change, Momentum };

// +1 for the begin event of a native scroll gesture, -1 for its end, 0 for
// any other event.
int ScrollGestureBoundary(const SystemEvent& event);

// One post, as the recorder keeps it. (The recorder reuses its slots: a
// field added here is also cleared where a slot is taken.)
struct PostedEvent {
    // Made for every new slot of the recorder: the event's tables are left
    // unwritten, not zeroed (see SystemEvent).
    PostedEvent();

    uint64_t sequence = 0;   // 1, 2, ... in post order
    uint64_t postedAt = 0;   // microseconds of the platform clock
    PostKind kind = PostKind::Tap;
    SystemEvent event;       // Tap
    // Legacy: type, location (16-bit), the record, its version, flags and
    // options.
    uint32_t legacyType = 0;
    int16_t legacyX = 0;
    int16_t legacyY = 0;
    std::array<uint8_t, kLegacyEventRecordSize> legacyRecord{};
    uint32_t legacyVersion = 0;
    uint32_t legacyFlags = 0;
    uint32_t legacyOptions = 0;
    // Keyboard.
    uint16_t character = 0;
    uint16_t keyCode = 0;
    bool keyDown = false;
    uint64_t modifierFlags = 0;   // the modifier keys held (event flags) when the key was posted
    // Scrolls: where the event stands in a native scroll gesture (between
    // its begin and end events, or after its end: the throw's momentum).
    ScrollPhase scrollPhase = ScrollPhase::None;

    bool operator==(const PostedEvent&) const = default;
};

// Posting at the HID tap. Mouse events (types 1 to 7, 25 to 27) move the
// pointer to their location; listen-only taps see the event.
void PostEvent(const SystemEvent& event);

// The legacy HID-system connection. Opening fails while the stand-in says
// there is no HID system.
class HidSystemConnection {
public:
    static std::unique_ptr<HidSystemConnection> Open();
    // 0 or the scripted error. Options 2 put the pointer at the location,
    // 4 move it by the mouse-move record's deltas (types 5 to 7, else to the
    // location), 0 leave it.
    int Post(uint32_t type, int16_t x, int16_t y, const uint8_t* record, uint32_t version, uint32_t flags,
             uint32_t options);

private:
    HidSystemConnection() = default;
};

// A key event of the keyboard; 0 or the scripted error.
int PostKeyboardEvent(uint16_t character, uint16_t keyCode, bool keyDown);

// Listen-only taps: each event posted at the tap whose type is in the mask
// is handed to the callback, on the loop the tap's source was added to, in
// post order. A disabled tap drops what is posted meanwhile.
class EventTap {
public:
    using Callback = std::function<void(const SystemEvent&)>;
    static std::shared_ptr<EventTap> CreateListenOnly(uint64_t eventMask, Callback callback);
    ~EventTap();
    const std::shared_ptr<RunLoopSource>& Source() const { return mSource; }
    void SetEnabled(bool enabled);
    bool IsEnabled() const;
    void Invalidate();

    // The sink's half: queue and signal.
    void Deliver(const SystemEvent& event);

private:
    EventTap(uint64_t mask, Callback callback);
    void Drain();

    const uint64_t mMask;
    const Callback mCallback;
    std::shared_ptr<RunLoopSource> mSource;
    mutable std::mutex mLock;
    bool mEnabled = true;
    std::vector<SystemEvent> mPending;
    std::vector<SystemEvent> mSpare;   // emptied, kept for its capacity
};

// The pointer, in global top-left coordinates of the main display, and the
// same place with the origin at the bottom left of the main display.
struct PointerLocation {
    double x = 0;
    double y = 0;
};
PointerLocation MouseLocation();
PointerLocation MouseLocationBottomLeft();
void SetMouseLocation(double x, double y);

// The recorder keeps the latest kRecorderLimit posts (a driver that runs for
// days must not keep them all); sequence numbers go on counting. A post
// takes 1.5 KB: the latest thousand are plenty for a test or the log.
constexpr size_t kRecorderLimit = 1024;
std::vector<PostedEvent> PostedEvents();
size_t PostedEventCount();
void ClearPostedEvents();

// Scripting the stand-in.
void SetHidSystemAvailable(bool available);
void SetEventSourceCreationFails(bool fails);
void SetLegacyPostResult(int result);
void SetKeyboardPostResult(int result);
// Recorder emptied, pointer at the middle of the main display, everything
// scripted back to its default; the log is left as it is.
void ResetEventSink();

// The JSON-lines log. `path` "-" is standard output, "" turns the log off.
// A file is created with mode 0600 and appended to; a path that is a
// symbolic link, or a named pipe nobody reads, is refused. A descriptor
// that cannot take more now is waited for (also one opened non-blocking).
// The first write that fails turns the log off with one diagnostic; a
// regular file keeps only the whole lines it took. Without a call,
// ORVEL_EVENT_LOG decides at the first post. False when the file cannot be
// opened (the log is then off). Lines still waiting go to the log that was
// set before.
bool SetEventLogPath(const std::string& path);
std::string EventLogPath();
// The place ORVEL_EVENT_LOG names ("" when unset): where the log goes
// without a call of SetEventLogPath.
std::string EventLogPathFromEnvironment();

// Off the frame path: with this on, a post only keeps its record in the
// recorder, and the lines of the posts that wait are formatted together
// when a run loop is about to wait, at FlushEventLog, before the log or the
// recorder is changed, and at exit; a post that finds kEventLogBacklog
// posts waiting formats them at once. Under a clock that runs by itself
// (the recording's own pace) the lines then go to a ring that a writer
// thread empties, and nothing on the frame path waits for the log's
// reader: lines that find the ring full are dropped whole and counted, and
// the count is said through Syslog. Under a manual or virtual clock they
// are written there and then, waiting for the reader: the log loses no
// line, until a stop signal comes (see StopSignalCame): a reader that is
// behind is then waited for kEventLogStopGrace at most, after which the
// lines it did not take and every later one are dropped and counted, the
// count said at FlushEventLog or when the log is left. Either way it keeps
// post order. Off (the default), each post writes
// its own line.
constexpr size_t kEventLogBacklog = 512;
constexpr int64_t kEventLogStopGrace = 5'000'000'000;   // real nanoseconds
void WriteEventLogWhenIdle(bool whenIdle);
// Formats the lines that wait now and waits until the writer thread has
// written its ring, 5 s at most (then what is left is dropped, counted).
// Any thread.
void FlushEventLog();
// For tests: while held, the log's writer thread starts no batch and goes
// no further in the one under way, as a thread that is not scheduled for a
// while.
void HoldEventLogWriter(bool hold);
// The line the log gets for a post (without its newline): how it was posted
// and its type, the event decoded into plainly named fields, then the rest of
// the post as it was handed over, its raw record or serialized data last
// (README, "Posted events").
std::string EventLogLine(const PostedEvent& posted);
// The same, appended to `out`; a caller that reuses `out` formats without
// allocating once it has grown.
void AppendEventLogLine(std::string& out, const PostedEvent& posted);

} // namespace plat
