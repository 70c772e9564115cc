#include "Platform/EventSink.h"

#include "Platform/Clock.h"
#include "Platform/Diagnostics.h"
#include "Platform/Displays.h"
#include "Platform/Signals.h"
#include "Platform/UniqueFd.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace plat {

namespace {

struct LogState {
    bool decided = false;      // ORVEL_EVENT_LOG read or a path set
    std::string path;          // "" off, "-" standard output
    UniqueFd fd;
    bool regular = false;      // a regular file: a line cut short can be taken back
    bool writer = false;       // the log writer's lines go to this log
    bool whenIdle = false;     // lines wait for a drain instead of their post
    // The newest `backlog` posts of the recorder have no line yet.
    size_t backlog = 0;
    std::string text;          // lines on their way out: no allocation once grown
    // After a stop signal a reader that is behind is waited for until this
    // real time at most; then the log is given up (`stuck`) and its lines
    // are dropped, counted, until the count is said.
    int64_t stopDeadline = 0;
    bool stuck = false;
    size_t dropped = 0;
    uint64_t firstDropped = 0;
    uint64_t lastDropped = 0;
};

// Lines go out in writes of about this size.
constexpr size_t kLogChunk = 64 * 1024;

// How long lines that are on their way out are waited for when the log is
// flushed, moved or left at exit, before those still waiting are dropped:
// a reader that stopped reading must not keep the driver from ending.
constexpr int64_t kLogSettleNanos = 5 * kNanosPerSecond;

// How a write of whole lines ended.
enum class WriteEnd { Done, Failed, GaveUp };

// Waits for room in `ready` for a writer that loses no line: for as long as
// it takes until a stop signal comes, then until `stopDeadline` (set by the
// first wait that sees the stop) at most. -2 once that has passed, else as
// poll. The grace runs in real time (RealNowNanos), also at virtual time,
// whose clock stands still while the log waits.
constexpr int kWaitGaveUp = -2;
int WaitForRoom(pollfd& ready, int64_t& stopDeadline)
{
    if (!StopSignalCame()) {
        const int polled = PollUnlessStopped(ready, -1);
        if (polled != 0 || !StopSignalCame()) {
            return polled;
        }
    }
    const int64_t now = RealNowNanos();
    if (stopDeadline == 0) {
        stopDeadline = now + kEventLogStopGrace;
    }
    const int64_t left = std::max<int64_t>(0, stopDeadline - now);
    const int polled = ::poll(&ready, 1, static_cast<int>((left + 999'999) / 1'000'000));
    return polled == 0 && RealNowNanos() >= stopDeadline ? kWaitGaveUp : polled;
}

// The log writer's leave to write the bytes [from, to) of its batch, asked
// before each write and while it waits: refused, at a line's start only,
// once the batch is given up on.
using WriteClaim = std::function<bool(size_t from, size_t to)>;

// Writes whole lines (`data` starts at a line's start), waiting for a
// descriptor that cannot take more now rather than failing: a standard
// output opened non-blocking is waited for like a full pipe. Pipes and the
// like take pieces of at most PIPE_BUF bytes ending at a line's end where a
// line is that short, so that a ready descriptor takes each piece whole and
// `claim` can stop the write between lines. Without `claim` the waits are
// WaitForRoom's, on `stopDeadline`. A regular file that took part of a line
// before failing has it taken back. `error` gets the failure's errno.
WriteEnd WriteWholeLines(int fd, bool regular, const char* data, size_t size, const WriteClaim* claim,
                         int64_t* stopDeadline, int& error, size_t* written = nullptr)
{
    size_t done = 0;
    const auto finish = [&](WriteEnd end) {
        if (written) {
            *written = done;
        }
        return end;
    };
    while (done < size) {
        size_t piece = size - done;
        if (!regular) {
            if (claim && !(*claim)(done, done)) {
                return finish(WriteEnd::GaveUp);
            }
            pollfd ready{fd, POLLOUT, 0};
            const int polled = claim ? ::poll(&ready, 1, 50) : WaitForRoom(ready, *stopDeadline);
            if (polled == kWaitGaveUp) {
                return finish(WriteEnd::GaveUp);
            }
            if (polled == 0 || (polled < 0 && errno == EINTR)) {
                continue;
            }
            if (piece > PIPE_BUF) {
                const void* end = ::memrchr(data + done, '\n', PIPE_BUF);
                piece = end ? static_cast<size_t>(static_cast<const char*>(end) - (data + done)) + 1 : PIPE_BUF;
            }
        }
        if (claim && !(*claim)(done, done + piece)) {
            return finish(WriteEnd::GaveUp);
        }
        const ssize_t n = ::write(fd, data + done, piece);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (errno != EINTR && regular) {
                pollfd ready{fd, POLLOUT, 0};
                (void)::poll(&ready, 1, 50);
            }
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            const void* lastEnd = done > 0 ? ::memrchr(data, '\n', done) : nullptr;
            const size_t cut = done - (lastEnd ? static_cast<size_t>(static_cast<const char*>(lastEnd) - data) + 1 : 0);
            if (regular && cut > 0) {
                const off_t at = ::lseek(fd, 0, SEEK_CUR);
                if (at >= static_cast<off_t>(cut)) {
                    (void)::ftruncate(fd, at - static_cast<off_t>(cut));
                }
            }
            return finish(WriteEnd::Failed);
        }
        done += static_cast<size_t>(n);
    }
    return finish(WriteEnd::Done);
}

bool IsRegularFile(int fd)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

size_t CountLines(const char* data, size_t size)
{
    return static_cast<size_t>(std::count(data, data + size, '\n'));
}

// The lines of `data` (whole lines) that start at `at` or later.
size_t LinesFrom(const char* data, size_t at, size_t size)
{
    const size_t lines = CountLines(data + at, size - at);
    return at > 0 && at < size && data[at - 1] != '\n' ? lines - 1 : lines;
}

// The log as its lines name it: "-" is no name a user would know.
std::string LogName(const std::string& path)
{
    return path == "-" ? std::string("on standard output") : path;
}

// The one line that says how many lines a log dropped, and which posts
// they were when that is known (`first` 0: not known).
std::string DroppedLine(const std::string& path, size_t dropped, uint64_t first, uint64_t last)
{
    std::string said = "The event log " + LogName(path) + " could not keep up: " + std::to_string(dropped) +
                       (dropped == 1 ? " line was" : " lines were") + " dropped";
    if (first > 0) {
        said += " (posts " + std::to_string(first) + " to " + std::to_string(last) + ")";
    }
    return said + ".";
}

// The one line that says a write failed and the log is off.
std::string WriteFailedLine(const std::string& path, int error)
{
    return "Writing the event log " + LogName(path) + " failed (" + std::strerror(error) +
           "); events are no longer logged.";
}

// The log's lines at the recording's own pace: the frame path puts them in
// a ring made once, and a thread of the log's own writes them out, so that
// a slow reader never holds up a frame. A ring that is full drops lines,
// counted, until its reader has caught up to half of it; the count is said
// then, or when the log is left.
class LogWriter {
public:
    static constexpr size_t kRingBytes = size_t{1} << 20;
    // The thread writes from a copy of whole lines of at most this size.
    static constexpr size_t kBatchBytes = kLogChunk;

    // Makes the ring and the thread on first use.
    static LogWriter& Get()
    {
        static LogWriter* const writer = new LogWriter;
        return *writer;
    }

    // The descriptor that lines go to from now on (a copy the writer owns),
    // "" for the path when none. Callers have settled the ring first. A copy
    // that cannot be made (no descriptor left) fails as a write does: said
    // once, rather than every line dropped without a word.
    void SetDestination(int fd, bool regular, const std::string& path)
    {
        std::unique_lock<std::mutex> hold(mLock);
        if (mFd >= 0 && mFd != mBatchFd) {
            ::close(mFd);   // else the thread closes it when it is done
        }
        mFd = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1;
        const int error = errno;
        mRegular = regular;
        mPath = path;
        mFailed = fd >= 0 && mFd < 0;
        mFailedNotice.store(mFailed, std::memory_order_relaxed);
        if (mFailed) {
            hold.unlock();
            Syslog(LogLevel::Error, "The event log " + LogName(path) + " cannot be written (" + std::strerror(error) +
                                        "); events are no longer logged.");
        }
    }

    // Whether a write has failed since the destination was set; the writer
    // said so already.
    bool Failed() const { return mFailedNotice.load(std::memory_order_relaxed); }

    // One whole line of the post `sequence`, or none when the ring has no
    // room for it. Never waits; Kick wakes the thread.
    void Append(const std::string& line, uint64_t sequence)
    {
        std::unique_lock<std::mutex> hold(mLock);
        if (mFd < 0 || mFailed) {
            return;
        }
        const size_t used = static_cast<size_t>(mHead - mTail);
        const bool fits = line.size() <= kBatchBytes && line.size() <= kRingBytes - used &&
                          !(mDropped > 0 && used > kRingBytes / 2);
        if (!fits) {
            if (mDropped++ == 0) {
                mFirstDropped = sequence;
            }
            mLastDropped = sequence;
            return;
        }
        const size_t at = static_cast<size_t>(mHead % kRingBytes);
        const size_t first = std::min(line.size(), kRingBytes - at);
        std::memcpy(mRing.get() + at, line.data(), first);
        std::memcpy(mRing.get(), line.data() + first, line.size() - first);
        mHead += line.size();
        mLastAppended = sequence;
        std::string said = mDropped > 0 ? DroppedLocked() : std::string();
        hold.unlock();
        if (!said.empty()) {
            Syslog(LogLevel::Error, said);
        }
    }

    // The lines appended are there to be written: one wake-up a drain.
    void Kick() { mMore.notify_one(); }

    void Hold(bool hold)
    {
        {
            std::lock_guard<std::mutex> held(mLock);
            mHeld = hold;
        }
        mMore.notify_one();
    }

    // Waits until the lines in the ring are written, for kLogSettleNanos at
    // most; then those still waiting are dropped and the count said.
    void Settle()
    {
        std::unique_lock<std::mutex> hold(mLock);
        auto waitUntil = [&](int64_t deadline, auto done) {
            while (!done()) {
                const int64_t left = deadline - NowNanos();
                if (left <= 0) {
                    return false;
                }
                const int64_t slice = std::min<int64_t>(RealWaitNanos(left), kNanosPerSecond / 10);
                mIdle.wait_for(hold, std::chrono::nanoseconds(slice));
            }
            return true;
        };
        const bool written = waitUntil(AddNanos(NowNanos(), kLogSettleNanos),
                                       [this] { return !mBusy && (mHead == mTail || mFailed); });
        if (!written) {
            // What the ring holds is dropped. The batch under way stops at
            // its next line's start, for good, and says how many of its
            // lines were left; the thread has nothing else to go on with.
            // The lines given up on are the newest appended, older than
            // any the ring had no room for, and posts have a line each: so
            // they are the posts that end where the dropped ones end.
            const uint64_t last = mDropped > 0 ? mLastDropped : mLastAppended;
            mDropped += RingLines(mRing.get(), mHead, mTail);
            mTail = mHead;
            ++mEpoch;
            const bool stopped = waitUntil(AddNanos(NowNanos(), kNanosPerSecond), [this] { return !mBusy; });
            const bool counting = !stopped && mCountedFrom == kNotCounted;
            if (stopped) {
                mDropped += mUnwritten;
            } else if (counting) {
                // Not back yet: the lines it may no longer start are counted
                // now, those of the piece it is writing by the thread, should
                // that write fail.
                mDropped += LinesFrom(mBatch.get(), mClaimed, mBatchSize);
                mCountedFrom = mClaimed;
                mCountedPath = mPath;
            }
            mUnwritten = 0;
            mLastDropped = last;
            mFirstDropped = last >= mDropped ? last - mDropped + 1 : 0;
            if (counting) {
                mCountedFirst = mFirstDropped;
            }
        }
        std::string said = mDropped > 0 ? DroppedLocked() : std::string();
        hold.unlock();
        if (!said.empty()) {
            Syslog(LogLevel::Error, said);
        }
    }

private:
    LogWriter() : mRing(new char[kRingBytes]), mBatch(new char[kBatchBytes])
    {
        std::thread([this] { Run(); }).detach();
    }

    // The lines dropped since the count was last said, said now.
    std::string DroppedLocked()
    {
        std::string said = DroppedLine(mPath, mDropped, mFirstDropped, mLastDropped);
        mDropped = 0;
        return said;
    }

    // Lines of the ring between two of its counters.
    static size_t RingLines(const char* ring, uint64_t head, uint64_t tail)
    {
        const size_t at = static_cast<size_t>(tail % kRingBytes);
        const size_t used = static_cast<size_t>(head - tail);
        const size_t first = std::min(used, kRingBytes - at);
        return plat::CountLines(ring + at, first) + plat::CountLines(ring, used - first);
    }

    // Copies the oldest whole lines, up to kBatchBytes, out of the ring.
    size_t TakeBatchLocked()
    {
        const size_t at = static_cast<size_t>(mTail % kRingBytes);
        size_t size = std::min<size_t>(static_cast<size_t>(mHead - mTail), kBatchBytes);
        const size_t first = std::min(size, kRingBytes - at);
        std::memcpy(mBatch.get(), mRing.get() + at, first);
        std::memcpy(mBatch.get() + first, mRing.get(), size - first);
        // Every line is put in whole: the ring ends at a line's end, and a
        // batch cut short ends at the last one it holds.
        if (static_cast<size_t>(mHead - mTail) > size) {
            const void* end = ::memrchr(mBatch.get(), '\n', size);
            size = end ? static_cast<size_t>(static_cast<const char*>(end) - mBatch.get()) + 1 : 0;
        }
        mTail += size;
        return size;
    }

    // Whether the batch may go on to write [from, to); what it may write is
    // claimed before it is, so that a flush that gives up knows which of
    // its lines can still come out.
    bool ClaimLocked(size_t from, size_t to)
    {
        if (mBatchEpoch != mEpoch && (from == 0 || mBatch[from - 1] == '\n')) {
            return false;
        }
        mClaimed = std::max(mClaimed, to);
        return true;
    }

    void Run()
    {
        const WriteClaim claim = [this](size_t from, size_t to) {
            std::unique_lock<std::mutex> held(mLock);
            const bool granted = ClaimLocked(from, to);
            mMore.wait(held, [this] { return !mHeld; });
            return granted;
        };
        std::unique_lock<std::mutex> hold(mLock);
        for (;;) {
            mMore.wait(hold, [this] { return mHead != mTail && mFd >= 0 && !mFailed && !mHeld; });
            const int fd = mFd;
            const bool regular = mRegular;
            const size_t size = TakeBatchLocked();
            const uint64_t epoch = mEpoch;
            mBatchSize = size;
            mBatchEpoch = epoch;
            mClaimed = 0;
            mCountedFrom = kNotCounted;
            mBatchFd = fd;
            mBusy = true;
            hold.unlock();
            int error = 0;
            size_t done = 0;
            const WriteEnd end = WriteWholeLines(fd, regular, mBatch.get(), size, &claim, nullptr, error, &done);
            hold.lock();
            // The lines of a batch given up on that it did not write are
            // counted once: by the flush that gave up, if it saw the thread
            // stop, else here those it could not count (those of a write
            // under way that failed).
            size_t late = 0;
            if (epoch != mEpoch) {
                const size_t unwritten = plat::CountLines(mBatch.get() + done, size - done);
                if (mCountedFrom == kNotCounted) {
                    mUnwritten = unwritten;
                } else {
                    late = unwritten - LinesFrom(mBatch.get(), mCountedFrom, size);
                }
            }
            if (late > 0) {
                // Still busy while it is said, as below.
                // They come right before those the flush counted.
                const uint64_t first = mCountedFirst > late ? mCountedFirst - late : 0;
                const std::string said = DroppedLine(mCountedPath, late, first, mCountedFirst - 1);
                hold.unlock();
                Syslog(LogLevel::Error, said);
                hold.lock();
            }
            if (fd != mFd) {
                ::close(fd);   // let go of while it was written to
            } else if (end == WriteEnd::Failed && epoch == mEpoch) {
                mFailed = true;
                mTail = mHead;
                ::close(mFd);
                mFd = -1;
                const std::string said = WriteFailedLine(mPath, error);
                mFailedNotice.store(true, std::memory_order_relaxed);
                // Still busy while it is said: a flush returns once it has been.
                hold.unlock();
                Syslog(LogLevel::Error, said);
                hold.lock();
            }
            mBatchFd = -1;
            mBusy = false;
            mIdle.notify_all();
        }
    }

    std::mutex mLock;
    std::condition_variable mMore;   // lines to write
    std::condition_variable mIdle;   // a batch written
    const std::unique_ptr<char[]> mRing;
    const std::unique_ptr<char[]> mBatch;
    uint64_t mHead = 0;   // bytes put in, ever
    uint64_t mTail = 0;   // bytes taken out to be written, ever
    int mFd = -1;
    bool mRegular = false;
    std::string mPath;
    bool mBusy = false;          // a batch is being written
    int mBatchFd = -1;           // to this descriptor
    size_t mBatchSize = 0;       // its bytes
    uint64_t mBatchEpoch = 0;    // the epoch it was taken in
    size_t mClaimed = 0;         // its bytes that may have been written
    // Where a flush that gave up on the batch without seeing it stop began
    // to count its lines, and the log it named.
    static constexpr size_t kNotCounted = SIZE_MAX;
    size_t mCountedFrom = kNotCounted;
    std::string mCountedPath;
    uint64_t mCountedFirst = 0;  // the first post it named, 0 none
    size_t mUnwritten = 0;       // lines of a batch given up on, for the flush to count
    uint64_t mEpoch = 0;         // moves on when waiting lines are given up on
    bool mFailed = false;
    bool mHeld = false;          // tests: the thread goes no further
    std::atomic<bool> mFailedNotice{false};
    size_t mDropped = 0;
    uint64_t mFirstDropped = 0;
    uint64_t mLastDropped = 0;
    uint64_t mLastAppended = 0;   // the post of the newest line put in
};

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

struct SinkState {
    std::mutex lock;   // guards everything below; taken for each whole post
    // The recorder: a ring of kRecorderLimit slots holding the latest
    // `filled` posts, oldest at `oldest` once full, so that a long run's
    // posts reuse their slots instead of allocating. The log's waiting
    // posts are its newest. Its slots are made with the sink, so that the
    // first touch of their pages does not fall on the first gestures.
    std::vector<PostedEvent> posted = std::vector<PostedEvent>(kRecorderLimit);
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

// The log writer's lines are written (or given up on) and it lets go of
// the log. Callers hold the sink's lock.
void LeaveWriterLocked(LogState& log)
{
    if (log.writer) {
        LogWriter::Get().Settle();
        LogWriter::Get().SetDestination(-1, false, {});
        log.writer = false;
    }
}

// The lines the log dropped since their count was last said, said now in
// one line. Callers hold the sink's lock.
void SayDroppedLocked(LogState& log)
{
    if (log.dropped > 0) {
        Syslog(LogLevel::Error, DroppedLine(log.path, log.dropped, log.firstDropped, log.lastDropped));
        log.dropped = 0;
        log.firstDropped = 0;
    }
}

// `count` lines up to that of the post `last` are dropped.
void DropLinesLocked(LogState& log, size_t count, uint64_t last)
{
    if (count == 0) {
        return;
    }
    if (log.dropped == 0) {
        log.firstDropped = last - count + 1;
    }
    log.dropped += count;
    log.lastDropped = last;
}

void TurnLogOffLocked(LogState& log)
{
    LeaveWriterLocked(log);
    SayDroppedLocked(log);
    log.fd.Reset();
    log.path.clear();
    log.stuck = false;
    log.stopDeadline = 0;
}

// Callers hold the sink's lock.
bool OpenLogLocked(LogState& log, const std::string& path)
{
    TurnLogOffLocked(log);
    log.decided = true;
    if (path.empty()) {
        return true;
    }
    if (path == "-") {
        log.path = path;
        log.regular = IsRegularFile(STDOUT_FILENO);
        return true;
    }
    // Without waiting: a named pipe that nobody reads is refused at once
    // rather than holding the driver up until someone does.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd >= 0) {
        (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    if (fd < 0) {
        Syslog(LogLevel::Error, "The event log " + path + " cannot be opened (" + std::strerror(errno) +
                                    "); events are not logged.");
        return false;
    }
    log.fd.Reset(fd);
    log.path = path;
    log.regular = IsRegularFile(fd);
    return true;
}

void DecideLogLocked(LogState& log)
{
    if (log.decided) {
        return;
    }
    OpenLogLocked(log, EventLogPathFromEnvironment());
}

int LogFdLocked(const LogState& log)
{
    return log.path == "-" ? STDOUT_FILENO : log.fd.Get();
}

// False when the write failed: the log is then off, with one diagnostic.
// The text's last line is that of the post `last`. A reader still behind
// when the wait after a stop signal ends has the lines it did not take
// dropped (one longer than PIPE_BUF may be left cut short), and gets no
// more.
bool WriteLogTextLocked(LogState& log, uint64_t last)
{
    int error = 0;
    size_t written = 0;
    const WriteEnd end = WriteWholeLines(LogFdLocked(log), log.regular, log.text.data(), log.text.size(), nullptr,
                                         &log.stopDeadline, error, &written);
    if (end == WriteEnd::Done) {
        return true;
    }
    if (end == WriteEnd::GaveUp) {
        DropLinesLocked(log, CountLines(log.text.data() + written, log.text.size() - written), last);
        log.stuck = true;
        return true;
    }
    Syslog(LogLevel::Error, WriteFailedLine(log.path, error));
    TurnLogOffLocked(log);
    return false;
}

// Whether lines go through the log writer: between frames at the
// recording's own pace. At virtual time the poster waits for the reader
// instead, and nothing is lost. A log given up after a stop keeps counting
// its lines as they come, whatever the clock is by then (the last ones come
// at exit).
bool ThroughWriterLocked(const LogState& log)
{
    return log.whenIdle && !log.stuck && !CurrentClock().IsManual();
}

// Formats and writes the lines of the posts that wait, oldest first.
void DrainLogLocked(SinkState& sink)
{
    LogState& log = sink.log;
    const size_t waiting = log.backlog;
    log.backlog = 0;
    gBacklog.store(false, std::memory_order_relaxed);
    if (log.writer && LogWriter::Get().Failed()) {
        TurnLogOffLocked(log);   // the writer said so
    }
    if (log.path.empty()) {
        return;
    }
    const size_t size = sink.filled;
    const size_t first = size - std::min(waiting, size);
    if (ThroughWriterLocked(log)) {
        LogWriter& writer = LogWriter::Get();
        if (!log.writer) {
            writer.SetDestination(LogFdLocked(log), log.regular, log.path);
            log.writer = true;
            if (writer.Failed()) {
                TurnLogOffLocked(log);   // the writer said so
                return;
            }
        }
        for (size_t i = first; i < size; ++i) {
            const PostedEvent& posted = sink.posted[(sink.oldest + i) % size];
            log.text.clear();
            AppendEventLogLine(log.text, posted);
            log.text.push_back('\n');
            writer.Append(log.text, posted.sequence);
        }
        writer.Kick();
        return;
    }
    // Lines the writer still holds come first.
    LeaveWriterLocked(log);
    log.text.clear();
    for (size_t i = first; i < size && !log.path.empty(); ++i) {
        const PostedEvent& posted = sink.posted[(sink.oldest + i) % size];
        if (log.stuck) {
            DropLinesLocked(log, 1, posted.sequence);
            continue;
        }
        AppendEventLogLine(log.text, posted);
        log.text.push_back('\n');
        if ((log.text.size() >= kLogChunk || i + 1 == size) && WriteLogTextLocked(log, posted.sequence)) {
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

std::string EventLogPathFromEnvironment()
{
    const char* env = std::getenv("ORVEL_EVENT_LOG");
    return env ? env : "";
}

std::string EventLogPath()
{
    std::lock_guard<std::mutex> hold(Sink().lock);
    LogState& log = Sink().log;
    DecideLogLocked(log);
    if (log.writer && LogWriter::Get().Failed()) {
        TurnLogOffLocked(log);
    }
    return log.path;
}

namespace {

// A loop about to wait: a look at one flag when no line waits. The lines
// are handed to the log writer, if that is their way, not waited for.
void DrainBeforeWait()
{
    if (gBacklog.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> hold(Sink().lock);
        DrainLogLocked(Sink());
    }
}

} // namespace

void FlushEventLog()
{
    std::lock_guard<std::mutex> hold(Sink().lock);
    DrainLogLocked(Sink());
    if (Sink().log.writer) {
        LogWriter::Get().Settle();
    }
    SayDroppedLocked(Sink().log);
}

void HoldEventLogWriter(bool hold)
{
    LogWriter::Get().Hold(hold);
}

void WriteEventLogWhenIdle(bool whenIdle)
{
    {
        std::lock_guard<std::mutex> hold(Sink().lock);
        DrainLogLocked(Sink());
        if (!whenIdle) {
            LeaveWriterLocked(Sink().log);
        }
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
