#include "Platform/EventSink.h"

#include "Platform/Clock.h"
#include "Platform/Diagnostics.h"
#include "Platform/Displays.h"
#include "Platform/UniqueFd.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace plat {

namespace {

struct LogState {
    bool decided = false;      // ORVEL_EVENT_LOG read or a path set
    std::string path;          // "" off, "-" standard output
    UniqueFd fd;
    bool whenIdle = false;     // lines wait for a drain instead of their post
    // The newest `backlog` posts of the recorder have no line yet.
    size_t backlog = 0;
    std::string text;          // lines on their way out: no allocation once grown
};

// Lines go out in writes of about this size.
constexpr size_t kLogChunk = 64 * 1024;

// Whether lines wait, read without the sink's lock by the run loops' hook.
std::atomic<bool> gBacklog{false};

// The pointer, written under the sink's lock and read without it: every
// post and every cue asks where it is, from any thread. A reader retries
// while a write is under way, so that it never sees half of one.
class SharedPointer {
public:
    explicit SharedPointer(PointerLocation at) : mX(at.x), mY(at.y) {}

    // Callers hold the sink's lock.
    void Set(PointerLocation at)
    {
        const uint64_t version = mVersion.load(std::memory_order_relaxed);
        mVersion.store(version + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        mX.store(at.x, std::memory_order_relaxed);
        mY.store(at.y, std::memory_order_relaxed);
        mVersion.store(version + 2, std::memory_order_release);
    }
    PointerLocation Get() const
    {
        for (;;) {
            const uint64_t before = mVersion.load(std::memory_order_acquire);
            const PointerLocation at{mX.load(std::memory_order_relaxed), mY.load(std::memory_order_relaxed)};
            std::atomic_thread_fence(std::memory_order_acquire);
            if (before % 2 == 0 && mVersion.load(std::memory_order_relaxed) == before) {
                return at;
            }
        }
    }

private:
    std::atomic<uint64_t> mVersion{0};   // odd while a write is under way
    std::atomic<double> mX;
    std::atomic<double> mY;
};

// The recorder's ring lies in 2 MB pages where the system offers them: the
// whole ring is then made with one page fault instead of one per 4 KB.
template <typename T>
struct RingAllocator {
    using value_type = T;
    static constexpr size_t kHugePage = size_t{2} << 20;

    RingAllocator() = default;
    template <typename U>
    explicit RingAllocator(const RingAllocator<U>&)
    {
    }
    T* allocate(size_t n)
    {
        const size_t bytes = (n * sizeof(T) + kHugePage - 1) / kHugePage * kHugePage;
        void* const at = std::aligned_alloc(kHugePage, bytes);
        if (at == nullptr) {
            throw std::bad_alloc();
        }
        (void)::madvise(at, bytes, MADV_HUGEPAGE);
        return static_cast<T*>(at);
    }
    void deallocate(T* at, size_t) { std::free(at); }
    bool operator==(const RingAllocator&) const = default;
};

struct SinkState {
    std::mutex lock;   // guards everything below; taken for each whole post
    // The recorder: a ring of kRecorderLimit slots holding the latest
    // `filled` posts, oldest at `oldest` once full, so that a long run's
    // posts reuse their slots instead of allocating. The log's waiting
    // posts are its newest. Its slots are made with the sink, so that the
    // first touch of their pages does not fall on the first gestures.
    std::vector<PostedEvent, RingAllocator<PostedEvent>> posted =
        std::vector<PostedEvent, RingAllocator<PostedEvent>>(kRecorderLimit);
    size_t filled = 0;
    size_t oldest = 0;
    uint64_t nextSequence = 1;
    SharedPointer pointer{{960, 540}};
    bool hidAvailable = true;
    bool sourceFails = false;
    int legacyResult = 0;
    int keyboardResult = 0;
    std::vector<std::weak_ptr<EventTap>> taps;
    // The modifier keys held, as the last flags-changed event said.
    uint64_t modifierFlags = 0;
    ScrollPhase scrollPhase = ScrollPhase::None;
    LogState log;
};
static_assert(kEventLogBacklog < kRecorderLimit, "the posts waiting for the log stay in the recorder");

SinkState& Sink()
{
    static SinkState* const state = new SinkState;
    return *state;
}

PointerLocation MainDisplayMiddle()
{
    const std::vector<DisplayDescription> displays = Displays();
    if (displays.empty()) {
        return {};
    }
    const DisplayBounds& b = displays.front().bounds;
    return {b.x + b.width / 2.0, b.y + b.height / 2.0};
}

bool IsMouseType(uint32_t type)
{
    return (type >= kEventLeftMouseDown && type <= kEventRightMouseDragged) ||
           (type >= kEventOtherMouseDown && type <= kEventOtherMouseDragged);
}

// Callers hold the sink's lock.
bool OpenLogLocked(LogState& log, const std::string& path)
{
    log.fd.Reset();
    log.path.clear();
    log.decided = true;
    if (path.empty()) {
        return true;
    }
    if (path == "-") {
        log.path = path;
        return true;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        Syslog(LogLevel::Error, "The event log " + path + " cannot be opened (" + std::strerror(errno) +
                                    "); events are not logged.");
        return false;
    }
    log.fd.Reset(fd);
    log.path = path;
    return true;
}

void DecideLogLocked(LogState& log)
{
    if (log.decided) {
        return;
    }
    const char* env = std::getenv("ORVEL_EVENT_LOG");
    OpenLogLocked(log, env ? env : "");
}

// False when the write failed: the log is then off, with one diagnostic.
bool WriteLogTextLocked(LogState& log)
{
    const std::string& text = log.text;
    const int fd = log.path == "-" ? STDOUT_FILENO : log.fd.Get();
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const std::string reason = n < 0 ? std::strerror(errno) : "nothing written";
            Syslog(LogLevel::Error, "Writing the event log " + log.path + " failed (" + reason +
                                        "); events are no longer logged.");
            log.fd.Reset();
            log.path.clear();
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Formats and writes the lines of the posts that wait, oldest first.
void DrainLogLocked(SinkState& sink)
{
    LogState& log = sink.log;
    const size_t waiting = log.backlog;
    log.backlog = 0;
    gBacklog.store(false, std::memory_order_relaxed);
    const size_t size = sink.filled;
    log.text.clear();
    for (size_t i = size - std::min(waiting, size); i < size && !log.path.empty(); ++i) {
        AppendEventLogLine(log.text, sink.posted[(sink.oldest + i) % size]);
        log.text.push_back('\n');
        if ((log.text.size() >= kLogChunk || i + 1 == size) && WriteLogTextLocked(log)) {
            log.text.clear();
        }
    }
}

// The post just recorded gets its line now or joins those that wait.
void LogLocked(SinkState& sink)
{
    LogState& log = sink.log;
    DecideLogLocked(log);
    if (log.path.empty()) {
        return;
    }
    ++log.backlog;
    if (!log.whenIdle || log.backlog >= kEventLogBacklog) {
        DrainLogLocked(sink);
    } else {
        gBacklog.store(true, std::memory_order_relaxed);
    }
}

// A used slot as a new post of `kind` starts: every field of another
// kind back to its default (tests compare whole posts). The event is
// copied over, not built anew, and only where the slot held a tap post's:
// another post's is blank already.
void ClearPostLocked(PostedEvent& posted, PostKind kind)
{
    static const SystemEvent kBlank;
    if (kind != PostKind::Tap && posted.kind == PostKind::Tap) {
        posted.event = kBlank;
    }
    posted.kind = kind;
    posted.legacyType = 0;
    posted.legacyX = 0;
    posted.legacyY = 0;
    posted.legacyRecord.fill(0);
    posted.legacyVersion = 0;
    posted.legacyFlags = 0;
    posted.legacyOptions = 0;
    posted.character = 0;
    posted.keyCode = 0;
    posted.keyDown = false;
}

// Asks for the lines of a slot that every post writes: its head, the start
// of its event and the fields after the event.
void PrefetchSlot(const PostedEvent& slot)
{
    const char* const head = reinterpret_cast<const char*>(&slot);
    __builtin_prefetch(head, 1);
    __builtin_prefetch(head + 64, 1);
    __builtin_prefetch(&slot.legacyType, 1);
    __builtin_prefetch(&slot.scrollPhase, 1);
}

// The next slot of the recorder, ready for a post of `kind`. The caller
// fills it in place: a post copies its event once and allocates nothing.
PostedEvent& NextSlotLocked(SinkState& sink, PostKind kind)
{
    PostedEvent* slot = nullptr;
    if (sink.filled == kRecorderLimit) {
        slot = &sink.posted[sink.oldest];
        sink.oldest = (sink.oldest + 1) % kRecorderLimit;
    } else {
        slot = &sink.posted[sink.filled++];
    }
    // The ring is larger than the processor's nearer caches: the slot two
    // posts on is fetched now, well before a post writes it.
    const size_t next = sink.filled == kRecorderLimit ? sink.oldest : sink.filled;
    PrefetchSlot(sink.posted[(next + 1) % kRecorderLimit]);
    // A slot never used holds every default already.
    if (slot->sequence == 0) {
        slot->kind = kind;
    } else {
        ClearPostLocked(*slot, kind);
    }
    return *slot;
}

// Callers hold the sink's lock and have filled the post's own fields.
void RecordLocked(SinkState& sink, PostedEvent& posted)
{
    posted.sequence = sink.nextSequence++;
    posted.postedAt = static_cast<uint64_t>(NowNanos() / 1000);
    posted.modifierFlags = 0;
    posted.scrollPhase = ScrollPhase::None;
    if (posted.kind == PostKind::Tap && posted.event.Type() == kEventFlagsChanged) {
        sink.modifierFlags = posted.event.Flags();
    } else if (posted.kind == PostKind::Keyboard) {
        posted.modifierFlags = sink.modifierFlags;
    }
    // Scrolls inside a native scroll gesture are the fingers'; those right
    // after its end, before anything else, are its momentum.
    const bool scroll = (posted.kind == PostKind::Legacy ? posted.legacyType : posted.event.Type()) ==
                        kEventScrollWheel;
    if (scroll) {
        posted.scrollPhase = sink.scrollPhase;
    } else if (const int boundary = posted.kind == PostKind::Tap ? ScrollGestureBoundary(posted.event) : 0) {
        sink.scrollPhase = boundary > 0 ? ScrollPhase::Change : ScrollPhase::Momentum;
    } else if (sink.scrollPhase == ScrollPhase::Momentum) {
        sink.scrollPhase = ScrollPhase::None;
    }
    LogLocked(sink);
}

uint64_t ReadBE(const uint8_t* p, size_t width)
{
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        value = (value << 8) | p[i];
    }
    return value;
}

int64_t SignExtend(uint64_t value, size_t width)
{
    if (width >= 8) {
        return static_cast<int64_t>(value);
    }
    const unsigned bits = static_cast<unsigned>(width * 8);
    const uint64_t sign = uint64_t{1} << (bits - 1);
    return static_cast<int64_t>((value ^ sign) - sign);
}

double DoubleFromBits(uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Bytes per value of a tag's value kind; 0 for an unknown kind.
size_t KindWidth(unsigned kind)
{
    switch (kind) {
    case 0x1:
        return 1;
    case 0x2:
        return 2;
    case 0x4:
        return 4;
    case 0x8:
    case 0xD:
        return 8;
    default:
        return 0;
    }
}

constexpr unsigned kKindDouble = 0xD;

} // namespace

// ---------------------------------------------------------------------------
std::shared_ptr<EventSource> EventSource::Create(EventSourceState state)
{
    {
        std::lock_guard<std::mutex> hold(Sink().lock);
        if (Sink().sourceFails) {
            return nullptr;
        }
    }
    return std::shared_ptr<EventSource>(new EventSource(state));
}

void EventSource::SetLocalEventsFilterDuringSuppressionState(uint32_t filter, uint32_t suppressionState)
{
    mFilter = filter;
    mSuppressionState = suppressionState;
}

// ---------------------------------------------------------------------------
SystemEvent::SystemEvent() = default;

SystemEvent::SystemEvent(const SystemEvent& other) : mPlain(other.mPlain), mData(other.mData)
{
    CopyTablesFrom(other);
}

SystemEvent::SystemEvent(SystemEvent&& other) noexcept : mPlain(other.mPlain), mData(std::move(other.mData))
{
    CopyTablesFrom(other);
}

SystemEvent& SystemEvent::operator=(const SystemEvent& other)
{
    if (this != &other) {
        mPlain = other.mPlain;
        CopyTablesFrom(other);
        mData = other.mData;
    }
    return *this;
}

SystemEvent& SystemEvent::operator=(SystemEvent&& other) noexcept
{
    if (this != &other) {
        mPlain = other.mPlain;
        CopyTablesFrom(other);
        mData = std::move(other.mData);
    }
    return *this;
}

namespace {

// Calls `fn` with the number of every set bit.
template <size_t N, typename Fn>
void ForEachSetBit(const std::array<uint64_t, N>& words, Fn fn)
{
    for (size_t w = 0; w < N; ++w) {
        for (uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
            fn(w * 64 + static_cast<size_t>(std::countr_zero(bits)));
        }
    }
}

} // namespace

void SystemEvent::CopyTablesFrom(const SystemEvent& other)
{
    ForEachSetBit(other.mPlain.integerSet, [&](size_t field) { mIntegers[field] = other.mIntegers[field]; });
    ForEachSetBit(std::array<uint64_t, 1>{other.mPlain.doubleSet},
                  [&](size_t field) { mDoubles[field] = other.mDoubles[field]; });
    if (other.mPlain.hasRecord) {
        mRecord = other.mRecord;
    }
}

bool SystemEvent::operator==(const SystemEvent& other) const
{
    if (!(mPlain == other.mPlain) || mData != other.mData) {
        return false;
    }
    bool same = !mPlain.hasRecord || mRecord == other.mRecord;
    ForEachSetBit(mPlain.integerSet, [&](size_t field) { same = same && mIntegers[field] == other.mIntegers[field]; });
    ForEachSetBit(std::array<uint64_t, 1>{mPlain.doubleSet},
                  [&](size_t field) { same = same && mDoubles[field] == other.mDoubles[field]; });
    return same;
}

uint32_t SystemEvent::IntegerFieldCount() const
{
    uint32_t count = 0;
    for (const uint64_t word : mPlain.integerSet) {
        count += static_cast<uint32_t>(std::popcount(word));
    }
    return count;
}

uint32_t SystemEvent::DoubleFieldCount() const
{
    return static_cast<uint32_t>(std::popcount(mPlain.doubleSet));
}

SystemEvent SystemEvent::Create(const EventSource* source)
{
    SystemEvent event;
    const PointerLocation at = MouseLocation();
    event.mPlain.x = at.x;
    event.mPlain.y = at.y;
    event.mPlain.timestamp = static_cast<uint64_t>(NowNanos() / 1000);
    if (source) {
        event.mPlain.sourceState = static_cast<int32_t>(source->State());
    }
    return event;
}

std::optional<SystemEvent> SystemEvent::CreateFromData(std::span<const uint8_t> bytes)
{
    SystemEvent event;
    bool typeSeen = false;
    size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4) {
            return std::nullopt;
        }
        const size_t count = ReadBE(bytes.data() + at, 2);
        const uint16_t tag = static_cast<uint16_t>(ReadBE(bytes.data() + at + 2, 2));
        const unsigned kind = tag >> 12;
        const uint32_t field = tag & 0x0FFF;
        const size_t width = KindWidth(kind);
        if (width == 0 || count == 0) {
            return std::nullopt;
        }
        at += 4;
        if ((bytes.size() - at) / width < count) {
            return std::nullopt;
        }
        const uint8_t* values = bytes.data() + at;
        at += count * width;

        switch (field) {
        case 1:
            if (kind != 0x4 || count != 1) {
                return std::nullopt;
            }
            event.mPlain.type = static_cast<uint32_t>(ReadBE(values, 4));
            typeSeen = true;
            continue;
        case 2:
            if (kind != kKindDouble || count != 2) {
                return std::nullopt;
            }
            event.mPlain.x = DoubleFromBits(ReadBE(values, 8));
            event.mPlain.y = DoubleFromBits(ReadBE(values + 8, 8));
            continue;
        case 3:
        case 4:
            if (kind != 0x8 || count != 1) {
                return std::nullopt;
            }
            (field == 3 ? event.mPlain.timestamp : event.mPlain.flags) = ReadBE(values, 8);
            continue;
        default:
            break;
        }
        if (count == 1) {
            if (kind == kKindDouble) {
                event.SetDoubleField(field, DoubleFromBits(ReadBE(values, 8)));
            } else {
                event.SetIntegerField(field, SignExtend(ReadBE(values, width), width));
            }
        }
    }
    if (!typeSeen) {
        return std::nullopt;
    }
    event.mData.assign(bytes.begin(), bytes.end());
    event.mPlain.fromData = true;
    return event;
}

void SystemEvent::SetLocation(double x, double y)
{
    mPlain.x = x;
    mPlain.y = y;
    mPlain.locationSet = true;
}

void SystemEvent::SetIntegerField(uint32_t field, int64_t value)
{
    if (field < kEventFieldCount) {
        mIntegers[field] = value;
        mPlain.integerSet[field / 64] |= uint64_t{1} << (field % 64);
    }
}

void SystemEvent::SetDoubleField(uint32_t field, double value)
{
    if (field < kEventDoubleFieldCount) {
        mDoubles[field] = value;
        mPlain.doubleSet = static_cast<uint8_t>(mPlain.doubleSet | 1u << field);
    }
}

uint8_t* SystemEvent::MutableRecord()
{
    // Serialized bytes stay what is written to, as they always were.
    if (!mData.empty()) {
        return mData.data();
    }
    if (!mPlain.hasRecord) {
        mRecord.fill(0);
        mPlain.hasRecord = true;
    }
    return mRecord.data();
}

PostedEvent::PostedEvent() = default;

// ---------------------------------------------------------------------------
void PostEvent(const SystemEvent& event)
{
    SinkState& sink = Sink();
    std::lock_guard<std::mutex> hold(sink.lock);
    if (IsMouseType(event.Type())) {
        sink.pointer.Set({event.X(), event.Y()});
    }
    PostedEvent& posted = NextSlotLocked(sink, PostKind::Tap);
    posted.event = event;
    RecordLocked(sink, posted);
    for (auto it = sink.taps.begin(); it != sink.taps.end();) {
        if (auto tap = it->lock()) {
            tap->Deliver(event);
            ++it;
        } else {
            it = sink.taps.erase(it);
        }
    }
}

std::unique_ptr<HidSystemConnection> HidSystemConnection::Open()
{
    std::lock_guard<std::mutex> hold(Sink().lock);
    if (!Sink().hidAvailable) {
        return nullptr;
    }
    return std::unique_ptr<HidSystemConnection>(new HidSystemConnection);
}

int HidSystemConnection::Post(uint32_t type, int16_t x, int16_t y, const uint8_t* record, uint32_t version,
                              uint32_t flags, uint32_t options)
{
    SinkState& sink = Sink();
    std::lock_guard<std::mutex> hold(sink.lock);
    if (sink.legacyResult != 0) {
        return sink.legacyResult;
    }
    // The HID system keeps the cursor on the displays, whatever it is told.
    // (The display lock is only ever taken inside the sink's, never around it.)
    auto moveTo = [&sink](double toX, double toY, double dx, double dy) {
        const DisplayClamp at = ClampToDisplays(toX, toY, dx, dy);
        sink.pointer.Set({at.x, at.y});
    };
    if (options & kLegacySetRelativeCursorPosition) {
        if (type >= kEventMouseMoved && type <= kEventRightMouseDragged) {
            int32_t dx = 0;
            int32_t dy = 0;
            if (record) {
                std::memcpy(&dx, record, 4);
                std::memcpy(&dy, record + 4, 4);
            }
            const PointerLocation from = sink.pointer.Get();
            moveTo(from.x + dx, from.y + dy, dx, dy);
        } else {
            moveTo(x, y, 0, 0);
        }
    } else if (options & kLegacySetCursorPosition) {
        moveTo(x, y, 0, 0);
    }
    PostedEvent& posted = NextSlotLocked(sink, PostKind::Legacy);
    posted.legacyType = type;
    posted.legacyX = x;
    posted.legacyY = y;
    if (record) {
        std::memcpy(posted.legacyRecord.data(), record, kLegacyEventRecordSize);
    }
    posted.legacyVersion = version;
    posted.legacyFlags = flags;
    posted.legacyOptions = options;
    RecordLocked(sink, posted);
    return 0;
}

int PostKeyboardEvent(uint16_t character, uint16_t keyCode, bool keyDown)
{
    SinkState& sink = Sink();
    std::lock_guard<std::mutex> hold(sink.lock);
    if (sink.keyboardResult != 0) {
        return sink.keyboardResult;
    }
    PostedEvent& posted = NextSlotLocked(sink, PostKind::Keyboard);
    posted.character = character;
    posted.keyCode = keyCode;
    posted.keyDown = keyDown;
    RecordLocked(sink, posted);
    return 0;
}

// ---------------------------------------------------------------------------
EventTap::EventTap(uint64_t mask, Callback callback) : mMask(mask), mCallback(std::move(callback)) {}

std::shared_ptr<EventTap> EventTap::CreateListenOnly(uint64_t eventMask, Callback callback)
{
    std::shared_ptr<EventTap> tap(new EventTap(eventMask, std::move(callback)));
    std::weak_ptr<EventTap> weak = tap;
    tap->mSource = RunLoopSource::Create([weak] {
        if (auto self = weak.lock()) {
            self->Drain();
        }
    });
    std::lock_guard<std::mutex> hold(Sink().lock);
    Sink().taps.push_back(tap);
    return tap;
}

EventTap::~EventTap()
{
    if (mSource) {
        mSource->Invalidate();
    }
}

void EventTap::SetEnabled(bool enabled)
{
    std::lock_guard<std::mutex> hold(mLock);
    mEnabled = enabled;
}

bool EventTap::IsEnabled() const
{
    std::lock_guard<std::mutex> hold(mLock);
    return mEnabled;
}

void EventTap::Invalidate()
{
    {
        std::lock_guard<std::mutex> hold(mLock);
        mEnabled = false;
        mPending.clear();
    }
    mSource->Invalidate();
}

void EventTap::Deliver(const SystemEvent& event)
{
    if ((EventMaskBit(event.Type()) & mMask) == 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(mLock);
        if (!mEnabled) {
            return;
        }
        mPending.push_back(event);
    }
    mSource->Signal();
}

void EventTap::Drain()
{
    // Two buffers take turns, so that a steady flow of events allocates
    // nothing once both have grown.
    std::vector<SystemEvent> pending;
    {
        std::lock_guard<std::mutex> hold(mLock);
        pending.swap(mPending);
        mPending.swap(mSpare);
    }
    for (const SystemEvent& event : pending) {
        mCallback(event);
    }
    pending.clear();
    std::lock_guard<std::mutex> hold(mLock);
    if (mSpare.capacity() < pending.capacity()) {
        mSpare.swap(pending);
    }
}

// ---------------------------------------------------------------------------
PointerLocation MouseLocation()
{
    return Sink().pointer.Get();
}

PointerLocation MouseLocationBottomLeft()
{
    const PointerLocation at = MouseLocation();
    // The main display's bounds only: no copy of the arrangement.
    const DisplayID main = MainDisplay();
    const double mainHeight = main == 0 ? 0.0 : GetDisplayBounds(main).height;
    return {at.x, mainHeight - at.y};
}

void SetMouseLocation(double x, double y)
{
    std::lock_guard<std::mutex> hold(Sink().lock);
    Sink().pointer.Set({x, y});
}

std::vector<PostedEvent> PostedEvents()
{
    std::lock_guard<std::mutex> hold(Sink().lock);
    const SinkState& sink = Sink();
    const auto begin = sink.posted.begin();
    const auto oldest = begin + static_cast<std::ptrdiff_t>(sink.oldest);
    std::vector<PostedEvent> inOrder(oldest, begin + static_cast<std::ptrdiff_t>(sink.filled));
    inOrder.insert(inOrder.end(), begin, oldest);
    return inOrder;
}

size_t PostedEventCount()
{
    std::lock_guard<std::mutex> hold(Sink().lock);
    return Sink().filled;
}

void ClearPostedEvents()
{
    std::lock_guard<std::mutex> hold(Sink().lock);
    DrainLogLocked(Sink());
    Sink().filled = 0;
    Sink().oldest = 0;
}

void SetHidSystemAvailable(bool available)
{
    std::lock_guard<std::mutex> hold(Sink().lock);
    Sink().hidAvailable = available;
}

void SetEventSourceCreationFails(bool fails)
{
    std::lock_guard<std::mutex> hold(Sink().lock);
    Sink().sourceFails = fails;
}

void SetLegacyPostResult(int result)
{
    std::lock_guard<std::mutex> hold(Sink().lock);
    Sink().legacyResult = result;
}

void SetKeyboardPostResult(int result)
{
    std::lock_guard<std::mutex> hold(Sink().lock);
    Sink().keyboardResult = result;
}

void ResetEventSink()
{
    const PointerLocation middle = MainDisplayMiddle();
    std::lock_guard<std::mutex> hold(Sink().lock);
    SinkState& sink = Sink();
    DrainLogLocked(sink);
    sink.filled = 0;
    sink.oldest = 0;
    sink.nextSequence = 1;
    sink.pointer.Set(middle);
    sink.hidAvailable = true;
    sink.sourceFails = false;
    sink.legacyResult = 0;
    sink.keyboardResult = 0;
    sink.modifierFlags = 0;
    sink.scrollPhase = ScrollPhase::None;
}

bool SetEventLogPath(const std::string& path)
{
    std::lock_guard<std::mutex> hold(Sink().lock);
    DrainLogLocked(Sink());
    return OpenLogLocked(Sink().log, path);
}

std::string EventLogPath()
{
    std::lock_guard<std::mutex> hold(Sink().lock);
    DecideLogLocked(Sink().log);
    return Sink().log.path;
}

namespace {

// A loop about to wait: a look at one flag when no line waits.
void DrainBeforeWait()
{
    if (gBacklog.load(std::memory_order_relaxed)) {
        FlushEventLog();
    }
}

} // namespace

void FlushEventLog()
{
    std::lock_guard<std::mutex> hold(Sink().lock);
    DrainLogLocked(Sink());
}

void WriteEventLogWhenIdle(bool whenIdle)
{
    {
        std::lock_guard<std::mutex> hold(Sink().lock);
        DrainLogLocked(Sink());
        Sink().log.whenIdle = whenIdle;
    }
    if (whenIdle) {
        // Whatever way the program ends, short of a crash, the lines that
        // wait are written.
        static const bool atExit = std::atexit(FlushEventLog) == 0;
        (void)atExit;
    }
    RunLoop::SetBeforeWaitHook(whenIdle ? DrainBeforeWait : nullptr);
}

} // namespace plat
