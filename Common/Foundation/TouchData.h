#pragma once

// One frame of touch input as it travels through a touch device's filter
// chain: the contacts, side buttons, events the stages attach, the centre of
// gravity, the sensor's extents and resolution and an optional raw image.
// A frame holds containers and pointers: its bytes mean nothing outside this
// process.

#include <any>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Common/Foundation/FrameStorage.h"
#include "Common/Foundation/Geometry.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/RegionType.h"
#include "Common/Foundation/TabletOrientation.h"
#include "Common/Foundation/TouchEvents.h"
#include "Common/Foundation/TouchState.h"
#include "Platform/Shortcuts.h"

// Measured data of one contact.
class FingerData {
public:
    FingerData() = default;
    virtual ~FingerData() = default;
    FingerData(const FingerData&) = default;
    FingerData& operator=(const FingerData&) = default;

    // Zeroes position, size, angle, pressure and volume; region, region type
    // and confidence stay.
    virtual void Clear();
    // Turns the position into the tablet's orientation; extents are the
    // sensor's logical size.
    virtual void Rotate(ETabletOrientation orientation, const SPoint& extents);

    // Position, size and pressure only.
    bool operator==(const FingerData& o) const;

    const SPoint& Position() const { return mValues.position; }
    void SetPosition(const SPoint& p) { mValues.position = p; }
    void SetPosition(int x, int y) { mValues.position = SPoint(x, y); }
    const SPoint& Size() const { return mValues.size; }
    void SetSize(const SPoint& s) { mValues.size = s; }
    void SetSize(int w, int h) { mValues.size = SPoint(w, h); }
    int32_t Angle() const { return mValues.angle; }
    void SetAngle(int32_t angle) { mValues.angle = angle; }
    int32_t Pressure() const { return mValues.pressure; }
    void SetPressure(int32_t pressure) { mValues.pressure = pressure; }
    int32_t Volume() const { return mValues.volume; }
    const SRect& Region() const { return mValues.region; }
    void SetRegion(SRect region) { mValues.region = region; }
    ERegionType RegionType() const { return mValues.regionType; }
    void SetRegionType(ERegionType type) { mValues.regionType = type; }
    // The sensor's own confidence in the contact.
    void SetConfidence(bool confident) { mValues.sensorConfidence = confident; }
    bool SensorConfidence() const { return mValues.sensorConfidence; }

private:
    // Plain values in one block: a frame copies several fingers per stage,
    // and a block copies in a few moves.
    struct SValues {
        SPoint position;
        SPoint size;
        int32_t angle = 0;
        int32_t pressure = 0;
        int32_t volume = 0;
        SRect region{0};
        ERegionType regionType = eRegionTypeUndefined;
        bool sensorConfidence = false;
    };
    static_assert(std::is_trivially_copyable_v<SValues>);

    SValues mValues;
};

// A contact's state. Every change of any finger's state is counted, process
// wide, so that an answer a frame keeps about its fingers' states can tell
// whether it still holds, however the finger was reached.
class FingerState {
public:
    FingerState() = default;
    FingerState(const FingerState& o) : mValue(o.mValue) {}
    FingerState& operator=(const FingerState& o)
    {
        Set(o.mValue);
        return *this;
    }
    operator ETouchState() const { return mValue; }
    // Writing the state it holds changes nothing and is not counted.
    void Set(ETouchState value)
    {
        if (value != mValue) {
            mValue = value;
            sWrites.fetch_add(1, std::memory_order_relaxed);
        }
    }
    static uint64_t Writes() { return sWrites.load(std::memory_order_relaxed); }

private:
    ETouchState mValue = eNone;
    static inline std::atomic<uint64_t> sWrites{0};
};

// One contact: its filtered data (the base), an unfiltered copy, identity,
// state and whether palm rejection accepted it.
class Finger final : public FingerData {
public:
    // ID of the centre-of-gravity fingers and of the null finger.
    static constexpr uint32_t kNoID = 0xFFFFFFFFu;

    Finger() = default;
    Finger(const Finger&) = default;
    Finger& operator=(const Finger&) = default;

    // Clears both data parts, identity, state and both acceptance flags;
    // the forced state stays.
    void Clear() override;
    void Rotate(ETabletOrientation orientation, const SPoint& extents) override;

    bool operator==(const Finger& o) const;

    uint32_t FirmwareIndex() const { return mOwn.firmwareIndex; }
    void SetFirmwareIndex(uint32_t index) { mOwn.firmwareIndex = index; }
    uint32_t ID() const { return mOwn.id; }
    void SetID(uint32_t id) { mOwn.id = id; }

    ETouchState State() const { return mState; }
    void SetState(uint32_t state) { mState.Set(static_cast<ETouchState>(state)); }
    void AddState(uint32_t bits) { mState.Set(static_cast<ETouchState>(mState | bits)); }
    void RemoveState(uint32_t bits) { mState.Set(static_cast<ETouchState>(mState & ~bits)); }
    bool HasState(uint32_t bits) const { return (mState & bits) != 0; }
    bool IsState(uint32_t state) const { return mState == state; }
    bool HasAnyState() const { return mState != 0; }
    bool HasNoState() const { return mState == 0; }

    // Accepted by palm rejection (the sensor's own flag is SetConfidence(bool)).
    bool Confidence() const { return mOwn.confidence; }
    using FingerData::SetConfidence;
    void SetConfidence() { mOwn.confidence = true; }
    void SetNoConfidence() { mOwn.confidence = false; }
    bool ConfidenceLite() const { return mOwn.confidenceLite; }
    void SetConfidenceLite() { mOwn.confidenceLite = true; }
    void SetNoConfidenceLite() { mOwn.confidenceLite = false; }

    FingerData& RawData() { return mRawData; }
    const FingerData& RawData() const { return mRawData; }

    void SetForcedState(uint32_t state)
    {
        mOwn.forcedState = static_cast<ETouchState>(state);
        mOwn.useForcedState = true;
    }
    bool UseForcedState() const { return mOwn.useForcedState; }
    // True for 0, else when the forced state shares a bit with the argument.
    bool HasForcedState(uint32_t bits) const { return bits == 0 || (mOwn.forcedState & bits) != 0; }

private:
    // The plain values in one block, as FingerData keeps its own; the state
    // stands apart, as writing it is counted.
    struct SOwn {
        uint32_t firmwareIndex = 0;
        uint32_t id = 0;
        ETouchState forcedState = eNone;
        bool confidence = false;
        bool confidenceLite = false;
        bool useForcedState = false;
    };
    static_assert(std::is_trivially_copyable_v<SOwn>);

    SOwn mOwn;
    FingerState mState;
    FingerData mRawData;
};

// One side-button record of a report.
class Sidebutton final {
public:
    explicit Sidebutton(uint32_t id = 0, uint32_t state = 0) : mId(id), mState(state) {}
    virtual ~Sidebutton() = default;
    Sidebutton(const Sidebutton&) = default;
    Sidebutton& operator=(const Sidebutton&) = default;

    virtual void Clear();
    virtual bool operator==(const Sidebutton& o) const;
    // Flipped landscape numbers the keys from the other end.
    virtual void Rotate(ETabletOrientation orientation, unsigned int keyCount);

    uint32_t ID() const { return mId; }
    // 1 pressed, 0 released.
    uint32_t State() const { return mState; }

private:
    uint32_t mId;
    uint32_t mState;
};

// Simulated fingers of a touch device, oldest first, one per ID.
class FingerCache {
public:
    FingerCache() = default;
    virtual ~FingerCache() = default;
    FingerCache(const FingerCache&) = default;
    FingerCache& operator=(const FingerCache&) = default;

    // Ignored when a finger with the same ID is cached.
    void InsertFinger(const Finger& finger);
    bool Contains(uint32_t id) const;
    // Copies the oldest finger out and keeps it; false when empty.
    bool GetNextFinger(Finger& out) const;
    // Copies the oldest finger out and drops it; false when empty.
    bool PopNextFinger(Finger& out);
    void Remove(uint32_t id);
    void Clear() { mFingers.clear(); }
    bool Empty() const { return mFingers.empty(); }
    size_t Size() const { return mFingers.size(); }

private:
    std::vector<Finger> mFingers;
};

// The pen-tablet driver's raw pen record, as it arrives in packet data:
// 56 bytes, host byte order. Only the pen position is interpreted here; the
// other values belong to the pen-tablet driver.
struct tagRawTabletData {
    uint32_t presenceMask;     // 0x00: which optional values are present
    uint8_t unread04[2];       // 0x04
    uint16_t bInProx;          // 0x06: non-zero while the pen is in proximity
    uint16_t value08;          // 0x08: always present
    uint8_t pad0A[2];          // 0x0A
    uint32_t status;           // 0x0C: bit 3 set for the eraser end
    uint8_t unread10[4];       // 0x10
    int32_t penX;              // 0x14: millimetres
    int32_t penY;              // 0x18: millimetres
    uint32_t value1C;          // 0x1C: present with 0x8000
    uint8_t unread20[4];       // 0x20
    uint16_t value24;          // 0x24: present with 0x20
    int16_t value26;           // 0x26: present with 0x40
    int16_t value28;           // 0x28: present with 0x40
    int16_t value2A;           // 0x2A: present with 0x80
    uint16_t value2C;          // 0x2C: present with 0x100
    uint8_t unread2E[6];       // 0x2E
    uint8_t value34;           // 0x34: present with 0x400
    uint8_t pad35[3];          // 0x35

    tagRawTabletData();

    bool IsPresent(uint32_t bits) const { return (presenceMask & bits) != 0; }

    // The record in packet data; the zeroed record when the data is missing
    // or of another size.
    static tagRawTabletData FromBytes(const void* data, size_t size);
};

static_assert(sizeof(tagRawTabletData) == 56);
static_assert(std::is_standard_layout_v<tagRawTabletData> && std::is_trivially_copyable_v<tagRawTabletData>);
static_assert(offsetof(tagRawTabletData, presenceMask) == 0x00);
static_assert(offsetof(tagRawTabletData, bInProx) == 0x06);
static_assert(offsetof(tagRawTabletData, value08) == 0x08);
static_assert(offsetof(tagRawTabletData, status) == 0x0C);
static_assert(offsetof(tagRawTabletData, penX) == 0x14);
static_assert(offsetof(tagRawTabletData, penY) == 0x18);
static_assert(offsetof(tagRawTabletData, value1C) == 0x1C);
static_assert(offsetof(tagRawTabletData, value24) == 0x24);
static_assert(offsetof(tagRawTabletData, value26) == 0x26);
static_assert(offsetof(tagRawTabletData, value28) == 0x28);
static_assert(offsetof(tagRawTabletData, value2A) == 0x2A);
static_assert(offsetof(tagRawTabletData, value2C) == 0x2C);
static_assert(offsetof(tagRawTabletData, value34) == 0x34);

class TouchData {
public:
    // An event's type is fixed when it is added: events are added and taken
    // out, never rewritten as another type.
    using EventEntry = std::pair<const TouchEvents::EventType, TouchEvents::Payload>;
    // Positions stay valid while events are added and other events removed.
    // The nodes come from the frame's own pool: a frame cleared and refilled
    // report after report stops allocating for its events.
    class EventList : public std::list<EventEntry, NodePoolAllocator<EventEntry>> {
        using Base = std::list<EventEntry, NodePoolAllocator<EventEntry>>;

    public:
        EventList() = default;
        EventList(const EventList&) = default;
        EventList(EventList&&) = default;
        EventList& operator=(EventList&&) = default;
        // As a list's copy, which assigns over the entries it has; an entry's
        // type cannot be assigned, so each is made anew where it stands.
        EventList& operator=(const EventList& other)
        {
            if (this == &other) {
                return *this;
            }
            auto to = begin();
            auto from = other.begin();
            static_assert(std::is_nothrow_default_constructible_v<TouchEvents::Payload>);
            for (; to != end() && from != other.end(); ++to, ++from) {
                std::destroy_at(&*to);
                try {
                    std::construct_at(&*to, *from);
                } catch (...) {
                    // A payload that failed to copy leaves no entry half
                    // made: it and those after it go.
                    std::construct_at(&*to);
                    erase(to, end());
                    throw;
                }
            }
            if (from == other.end()) {
                erase(to, end());
            } else {
                insert(end(), from, other.end());
            }
            return *this;
        }
    };
    using EventPos = EventList::iterator;
    using ConstEventPos = EventList::const_iterator;
    // A snapshot of positions; typical frames need no heap for it.
    static constexpr size_t kInlinePositions = 32;
    using EventPositions = InlineVector<EventPos, kInlinePositions>;
    using ConstEventPositions = InlineVector<ConstEventPos, kInlinePositions>;
    // Lists of references to fingers; a hand's worth needs no heap.
    static constexpr size_t kInlineFingers = 16;
    using FingerRefs = InlineRefs<Finger, kInlineFingers>;
    using ConstFingerRefs = InlineRefs<const Finger, kInlineFingers>;

    // Matches an event by type.
    struct first_equal_to {
        TouchEvents::EventType type;
        bool operator()(const EventEntry& e) const { return e.first == type; }
    };
    // Matches an event of type E whose payload equals a value.
    template <TouchEvents::EventType E>
    struct pair_equal_to {
        const TouchEvents::payload_t<E>& value;
        bool operator()(const EventEntry& e) const
        {
            if (e.first != E) {
                return false;
            }
            const auto* stored = std::get_if<TouchEvents::stored_t<TouchEvents::payload_t<E>>>(&e.second);
            return stored != nullptr && TouchEvents::unwrap(*stored) == value;
        }
    };

    TouchData();
    // Copies share the image cells; their confident views refer to their own
    // fingers.
    TouchData(const TouchData&) = default;
    TouchData& operator=(const TouchData&) = default;
    TouchData(TouchData&&) = default;
    TouchData& operator=(TouchData&&) = default;
    ~TouchData() = default;

    // Ready for the next report: fingers, side buttons, events, time stamp,
    // frame count, letting go, centre of gravity and confidence go; durations, image,
    // extents, resolution and the confident centre of gravity stay.
    void clear();
    // As a newly made frame, but keeping the storage it holds, so that a
    // decoder writing into a reused frame sees what it would in a new one.
    void reset();
    // Room for this many fingers, side buttons and events, so that the
    // first frames of that size do not allocate.
    void reserve(size_t fingers, size_t sidebuttons, size_t events);
    // Becomes what other holds, as an assignment would, by trading
    // containers rather than copying them: other is left with this frame's
    // former fingers, side buttons, events and confident view, and its other
    // parts as they were (so cleared, it is what clear makes of it). For a
    // frame that is done with, in place of a copy.
    void TakeOver(TouchData& other) noexcept;

    // --- time, extents, image
    double timestamp() const { return mTimestamp; }
    void setTimestamp(double t) { mTimestamp = t; }
    double duration() const { return mDuration; }
    void setDuration(double d) { mDuration = d; }
    double rawDuration() const { return mRawDuration; }
    // Sets both durations.
    void setRawDuration(double d) { mRawDuration = d; mDuration = d; }
    const SPoint& LogicalExtents() const { return mLogicalExtents; }
    void SetLogicalExtents(const SPoint& e) { mLogicalExtents = e; }
    const SPoint& PhysicalExtents() const { return mPhysicalExtents; }
    void SetPhysicalExtents(const SPoint& e) { mPhysicalExtents = e; }
    uint32_t frameCount() const { return mFrameCount; }
    void setFrameCount(uint32_t n) { mFrameCount = n; }
    const SDoublePoint& CountsPerMM() const { return mCountsPerMM; }
    void SetCountsPerMM(const SDoublePoint& c) { mCountsPerMM = c; }
    // The device is letting go (unplugged, paused, disabled, quitting, or a
    // stream gone quiet): every stage ends what it holds or began for it,
    // and the frame reaches every stage.
    bool LettingGo() const { return mLettingGo; }
    void SetLettingGo(bool on) { mLettingGo = on; }

    // The cells are not copied: whoever attaches them keeps them alive
    // while the frame is in use.
    void SetBitmapData(uint16_t rows, uint16_t columns, uint16_t pitch, uint16_t* cells);
    uint16_t* GetBitmap() const { return mBitmap; }
    uint16_t GetBitmapRows() const { return mBitmapRows; }
    uint16_t GetBitmapColumns() const { return mBitmapColumns; }
    uint16_t GetPitch() const { return mPitch; }

    // --- fingers
    uint32_t numFingers() const { return static_cast<uint32_t>(mFingers.size()); }
    // Out of range: the null finger (ID 0xFFFFFFFF).
    Finger& finger(size_t index) { return index < mFingers.size() ? mFingers[index] : mNullFinger; }
    const Finger& finger(size_t index) const;
    Finger* GetFingerByFirmwareIndex(uint32_t firmwareIndex);
    const Finger* GetFingerByFirmwareIndex(uint32_t firmwareIndex) const;
    Finger* GetFingerByID(uint32_t id);
    const Finger* GetFingerByID(uint32_t id) const;
    void addFinger(const Finger& f);
    // A copy of the centre of gravity with this identity.
    void addFakeFinger(uint32_t firmwareIndex, uint32_t id);
    // Also removes every other finger equal to the one at the index.
    void removeFinger(size_t index);
    void removeAllFingers()
    {
        mFingers.clear();
        DropKeptCount();
    }
    FingerRefs allFingers();
    ConstFingerRefs allFingers() const;
    // Fingers not yet up become exactly up; true when any changed.
    bool setAllFingersUp();
    uint32_t fingerDownCount() const;
    uint32_t fingerUpCount() const;
    // Fingers still on the surface.
    uint32_t adjustedFingerCount() const { return numFingers() - fingerUpCount(); }

    // --- side buttons (indexes below numSidebuttons())
    uint32_t numSidebuttons() const { return static_cast<uint32_t>(mSidebuttons.size()); }
    Sidebutton& sidebutton(size_t index) { return mSidebuttons.at(index); }
    const Sidebutton& sidebutton(size_t index) const { return mSidebuttons.at(index); }
    void addSidebutton(const Sidebutton& button) { mSidebuttons.push_back(button); }
    // Also removes every other record equal to the one at the index.
    void removeSidebutton(size_t index);
    void removeAllSidebuttons() { mSidebuttons.clear(); }

    // --- centre of gravity
    SRect boundingBox() const;
    // The provided centre of gravity, or one computed from the bounding box.
    const Finger& centerOfGravity();
    bool centerOfGravityProvided() const { return mCenterOfGravityProvided; }
    void addCenterOfGravity(const Finger& cog);
    void removeCenterOfGravity();

    // --- confidence mode: with it off every confident accessor is its
    // plain twin.
    void UseConfidence(bool use)
    {
        mUseConfidence = use;
        DropKeptCount();
    }
    bool UsesConfidence() const { return mUseConfidence; }
    // Rebuilds the confident view from the fingers' acceptance flags.
    void CreateAllConfidentFingersRange(bool lite);
    uint32_t NumConfidentFingers() const
    {
        return static_cast<uint32_t>(mUseConfidence ? mConfidentFingers.size() : mFingers.size());
    }
    Finger& ConfidentFingerAt(size_t n) { return const_cast<Finger&>(std::as_const(*this).ConfidentFingerAt(n)); }
    // The null finger for n not below NumConfidentFingers(), in either
    // mode: recognisers read fingers 0 and 1 of frames that hold fewer.
    const Finger& ConfidentFingerAt(size_t n) const
    {
        if (!mUseConfidence) {
            return n < mFingers.size() ? mFingers[n] : mNullFinger;
        }
        const Finger* f = confidentFinger(n);
        return f != nullptr ? *f : mNullFinger;
    }
    FingerRefs AllConfidentFingers();
    ConstFingerRefs AllConfidentFingers() const;
    Finger* GetConfidentFingerByID(uint32_t id);
    uint32_t ConfidentFingerUpCount() const;
    uint32_t ConfidentFingerDownCount() const;
    // The confident fingers still on the surface.
    uint32_t ConfidentAdjustedFingerCount() const;
    // The same, kept by the frame until a finger's state, the fingers or the
    // confident view change: every gesture guard of every stage asks, so the
    // kept answer is read in line.
    uint32_t ConfidentAdjustedFingerCount()
    {
        return mKeptAdjustedCount.Get([this] { return std::as_const(*this).ConfidentAdjustedFingerCount(); });
    }
    SRect ConfidentBoundingBox() const;
    const Finger& ConfidentCenterOfGravity();
    // The state of the centre ConfidentCenterOfGravity() returns, without
    // the bounding-box pass that places it.
    ETouchState ConfidentCenterOfGravityState() const
    {
        return mUseConfidence ? mConfidentCenterOfGravity.State() : mCenterOfGravity.State();
    }
    void AddConfidentCenterOfGravity(const Finger& cog);
    void RemoveConfidentCenterOfGravity();

    // --- events, in the order the stages added them. An event's type is
    // written when it is added and never again: events are added and taken
    // out, never rewritten as another type.
    uint32_t eventCount() const { return static_cast<uint32_t>(mEvents.size()); }
    // The types the frame's events may have, as bits 1 << type: every type
    // added since the events were last cleared. The stages ask about types
    // a frame mostly lacks, and a type outside this set needs no search.
    uint64_t eventTypes() const { return mEventTypes; }
    bool mayHoldEvent(TouchEvents::EventType type) const { return (mEventTypes & TypeBit(type)) != 0; }
    uint32_t eventCount(TouchEvents::EventType type) const
    {
        uint32_t n = 0;
        if (mayHoldEvent(type)) {
            for (const EventEntry& e : mEvents) {
                n += e.first == type ? 1 : 0;
            }
        }
        return n;
    }
    bool hasEvent(TouchEvents::EventType type) const
    {
        if (mayHoldEvent(type)) {
            for (const EventEntry& e : mEvents) {
                if (e.first == type) {
                    return true;
                }
            }
        }
        return false;
    }
    // Snapshots: events added afterwards are not in them.
    EventPositions allEvents();
    ConstEventPositions allEvents() const;
    EventPositions allEventsOfType(TouchEvents::EventType type);
    ConstEventPositions allEventsOfType(TouchEvents::EventType type) const;

    // The events of one type where they stand, in order, with no snapshot:
    // for a loop that adds and removes no event while it runs.
    class EventsOfType {
    public:
        class Iterator {
        public:
            Iterator(EventPos at, EventPos end, TouchEvents::EventType type) : mAt(at), mEnd(end), mType(type)
            {
                Skip();
            }
            EventPos operator*() const { return mAt; }
            Iterator& operator++()
            {
                ++mAt;
                Skip();
                return *this;
            }
            bool operator==(const Iterator& o) const { return mAt == o.mAt; }
            bool operator!=(const Iterator& o) const { return mAt != o.mAt; }

        private:
            void Skip()
            {
                while (mAt != mEnd && mAt->first != mType) {
                    ++mAt;
                }
            }
            EventPos mAt;
            EventPos mEnd;
            TouchEvents::EventType mType;
        };
        EventsOfType(EventList& events, TouchEvents::EventType type, bool any)
            : mEvents(events), mType(type), mAny(any)
        {
        }
        Iterator begin() const { return Iterator(mAny ? mEvents.begin() : mEvents.end(), mEvents.end(), mType); }
        Iterator end() const { return Iterator(mEvents.end(), mEvents.end(), mType); }

    private:
        EventList& mEvents;
        TouchEvents::EventType mType;
        bool mAny;
    };
    EventsOfType eventsOfType(TouchEvents::EventType type) { return EventsOfType(mEvents, type, mayHoldEvent(type)); }
    // The end position (after an assertion line) when there is none.
    EventPos firstEvent();
    EventPos firstEvent(TouchEvents::EventType type);
    EventPos eventsBegin() { return mEvents.begin(); }
    EventPos eventsEnd() { return mEvents.end(); }
    ConstEventPos eventsEnd() const { return mEvents.end(); }
    void removeAllEvents()
    {
        mEvents.clear();
        mEventTypes = 0;
    }

    template <TouchEvents::EventType E>
        requires TouchEvents::has_payload_v<E>
    void addEvent(const TouchEvents::payload_t<E>& payload)
    {
        using Held = TouchEvents::stored_t<TouchEvents::payload_t<E>>;
        mEvents.emplace_back(std::piecewise_construct, std::forward_as_tuple(E),
                             std::forward_as_tuple(std::in_place_type<Held>, payload));
        mEventTypes |= TypeBit(E);
    }

    template <TouchEvents::EventType E>
        requires(!TouchEvents::has_payload_v<E>)
    void addEvent()
    {
        mEvents.emplace_back(E, TouchEvents::Payload());
        mEventTypes |= TypeBit(E);
    }

    // Takes the first event of type E out and returns its payload. Callers
    // check for one first; without one the list stays as it is and a
    // default payload comes back.
    template <TouchEvents::EventType E>
    auto popEvent()
    {
        using T = TouchEvents::payload_t<E>;
        auto itr = findFirst(E);
        if constexpr (TouchEvents::has_payload_v<E>) {
            if (itr == mEvents.end()) {
                return T{};
            }
            T payload = std::move(Extract<E>(itr));
            mEvents.erase(itr);
            return payload;
        } else {
            if (itr != mEvents.end()) {
                mEvents.erase(itr);
            }
        }
    }

    template <TouchEvents::EventType E>
        requires TouchEvents::has_payload_v<E>
    TouchEvents::payload_t<E> peekEvent() const
    {
        using T = TouchEvents::payload_t<E>;
        auto itr = findFirst(E);
        if (itr == mEvents.end()) {
            return T{};
        }
        return Extract<E>(itr);
    }

    // The payload at a position as E's payload type; a payload of another
    // type throws std::bad_any_cast. Through a writable position the payload
    // may be rewritten in place.
    template <TouchEvents::EventType E>
    static TouchEvents::payload_t<E>& Extract(EventPos pos)
    {
        auto* held = std::get_if<TouchEvents::stored_t<TouchEvents::payload_t<E>>>(&pos->second);
        if (held == nullptr) {
            throw std::bad_any_cast();
        }
        return TouchEvents::unwrap(*held);
    }

    template <TouchEvents::EventType E>
    static const TouchEvents::payload_t<E>& Extract(ConstEventPos pos)
    {
        const auto* held = std::get_if<TouchEvents::stored_t<TouchEvents::payload_t<E>>>(&pos->second);
        if (held == nullptr) {
            throw std::bad_any_cast();
        }
        return TouchEvents::unwrap(*held);
    }

    template <TouchEvents::EventType E>
    bool hasEvent(const TouchEvents::payload_t<E>& value) const
    {
        if (!mayHoldEvent(E)) {
            return false;
        }
        for (const EventEntry& e : mEvents) {
            if (pair_equal_to<E>{value}(e)) {
                return true;
            }
        }
        return false;
    }

    template <TouchEvents::EventType E>
    EventPos exactEvent(const TouchEvents::payload_t<E>& value)
    {
        for (auto itr = mEvents.begin(); itr != mEvents.end(); ++itr) {
            if (pair_equal_to<E>{value}(*itr)) {
                return itr;
            }
        }
        reportNoEvent();
        return mEvents.end();
    }

    template <TouchEvents::EventType E>
    uint32_t eventCount(const TouchEvents::payload_t<E>& value) const
    {
        uint32_t n = 0;
        if (!mayHoldEvent(E)) {
            return n;
        }
        for (const EventEntry& e : mEvents) {
            if (pair_equal_to<E>{value}(e)) {
                ++n;
            }
        }
        return n;
    }

private:
    // First event of the type; the end position after an assertion line.
    EventPos findFirst(TouchEvents::EventType type);
    ConstEventPos findFirst(TouchEvents::EventType type) const;
    static void reportNoEvent();
    // Types past the set's bits count as always present.
    static constexpr uint64_t TypeBit(TouchEvents::EventType type)
    {
        return static_cast<uint32_t>(type) < 64 ? uint64_t{1} << static_cast<uint32_t>(type) : ~uint64_t{0};
    }

    // The n-th confident finger, or null when n or its stored position is
    // out of range (a view built before the fingers changed may point past
    // them).
    const Finger* confidentFinger(size_t n) const
    {
        if (n >= mConfidentFingers.size()) {
            return nullptr;
        }
        const size_t pos = mConfidentFingers[n];
        return pos < mFingers.size() ? &mFingers[pos] : nullptr;
    }
    template <typename Pred>
    const Finger* findFinger(Pred pred) const;
    // Every finger, or with confident set the confident view, in place.
    template <typename Fn>
    void forEachFinger(bool confident, Fn fn) const;
    uint32_t upCount(bool confident) const;
    void DropKeptCount()
    {
        mKeptAdjustedCount.valid = false;
    }
    uint32_t downCount(bool confident) const;
    SRect boundingBoxOf(bool confident) const;
    static void makeCenterOfGravity(Finger& cog, bool provided, const SRect& box);

    // A member added here is added to TakeOver as well, which names each.
    double mTimestamp = 0.0;
    double mDuration = 0.0;
    double mRawDuration = 0.0;
    std::vector<Finger> mFingers;
    std::vector<Sidebutton> mSidebuttons;
    EventList mEvents;
    // Bits of the types added since the list was last emptied; a superset
    // of the types it holds, as taking an event out leaves its bit.
    uint64_t mEventTypes = 0;
    Finger mCenterOfGravity;
    Finger mConfidentCenterOfGravity;
    bool mCenterOfGravityProvided = false;
    bool mConfidentCenterOfGravityProvided = false;
    uint16_t* mBitmap = nullptr;
    uint16_t mBitmapRows = 0;
    uint16_t mBitmapColumns = 0;
    uint16_t mPitch = 0;
    bool mUseConfidence = false;
    SPoint mLogicalExtents;
    SPoint mPhysicalExtents;
    uint32_t mFrameCount = 0;
    bool mLettingGo = false;
    SDoublePoint mCountsPerMM;
    // Positions in mFingers: indexes, so a copied frame's view refers to
    // the copy's own fingers.
    std::vector<size_t> mConfidentFingers;
    Finger mNullFinger;
    // A count's answer, valid while no finger state has changed since
    // FingerState::Writes() read writes, and the fingers and the confident
    // view have not changed (they drop it). Copied with the frame, as it
    // describes what is copied.
    struct SKeptCount {
        uint32_t value = 0;
        uint64_t writes = 0;
        bool valid = false;

        template <typename Count>
        uint32_t Get(Count count)
        {
            const uint64_t now = FingerState::Writes();
            if (!valid || writes != now || !::plat::ShortcutsOn()) {
                value = count();
                writes = now;
                valid = true;
            }
            return value;
        }
    };
    // ConfidentAdjustedFingerCount's.
    SKeptCount mKeptAdjustedCount;
};
