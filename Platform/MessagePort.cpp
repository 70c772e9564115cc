#include "Platform/MessagePort.h"

#include "Platform/Clock.h"
#include "Platform/Diagnostics.h"
#include "Platform/Folders.h"
#include "Platform/MessagePortFraming.h"
#include "Platform/RunLoop.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

namespace plat {

namespace {

bool MakeAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A stream socket connected to `path`, blocking once connected (every
// read or write that must not block says so); none with errno set. The
// connect itself never blocks on a port that does not accept.
UniqueFd ConnectRaw(const std::string& path)
{
    sockaddr_un address;
    if (!MakeAddress(path, address)) {
        errno = ENAMETOOLONG;
        return UniqueFd();
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        return fd;
    }
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const int error = errno;
        fd.Reset();
        errno = error;
        return fd;
    }
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        fd.Reset();
    }
    return fd;
}

bool PeerOf(int fd, uid_t& uid, pid_t* pid_O = nullptr)
{
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof(credentials)) {
        return false;
    }
    uid = credentials.uid;
    if (pid_O) {
        *pid_O = credentials.pid;
    }
    return true;
}

bool PeerIsPermitted(int fd)
{
    uid_t uid = 0;
    return PeerOf(fd, uid) && MessagePortPeerAllowed(uid, ::geteuid());
}

// A connection to a live port whose owner may be talked to; none otherwise.
UniqueFd ConnectChecked(const std::string& path)
{
    UniqueFd fd = ConnectRaw(path);
    if (fd && !PeerIsPermitted(fd.Get())) {
        Syslog(LogLevel::Error, "message port owned by another user refused");
        fd.Reset();
    }
    return fd;
}

// The end of a wait on a peer: in real time always, so that it comes at
// every pace (a virtual clock stands still while its main thread waits),
// and for a request and its reply also on the platform clock, whichever
// comes first, so that a peer that spends virtual time is timed by it.
struct WaitEnd {
    static constexpr int64_t kNone = std::numeric_limits<int64_t>::max();

    // Both `seconds` from now (from `start` on the platform clock).
    static WaitEnd Both(int64_t start, int64_t realStart, double seconds)
    {
        const int64_t nanos = SecondsToNanos(seconds);
        return WaitEnd{AddNanos(start, nanos), AddNanos(realStart, nanos)};
    }
    static WaitEnd RealOnly(double seconds)
    {
        return WaitEnd{kNone, AddNanos(RealNowNanos(), SecondsToNanos(seconds))};
    }

    // How long a blocking call may wait before the end is looked at again:
    // the real time left, a slice of it under a manual platform clock; 0
    // once the end has come.
    int64_t WaitNanos() const
    {
        const int64_t real = std::max<int64_t>(0, this->real - RealNowNanos());
        if (platform == kNone) {
            return real;
        }
        const int64_t onClock = RealWaitNanos(std::max<int64_t>(0, platform - NowNanos()));
        return std::min(real, onClock);
    }
    bool Passed() const { return RealNowNanos() >= real || (platform != kNone && NowNanos() >= platform); }

    int64_t platform;
    int64_t real;
};

int PollMillis(const WaitEnd& end)
{
    const int64_t ms = (end.WaitNanos() + 999'999) / 1'000'000;
    return static_cast<int>(std::min<int64_t>(ms, std::numeric_limits<int>::max()));
}

enum class IoResult { Done, TimedOut, NoRoom, PeerGone, Broken };

// Between requests nothing may arrive: readable means the peer closed.
bool ClosedByPeer(int fd)
{
    pollfd pfd{fd, POLLIN | POLLRDHUP, 0};
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

// How a one-way connection's peer stands: still there; gone, having read
// all that was sent to it (the end of the stream); or gone with some of it
// unread (the system resets the connection then).
enum class PeerEnd { Open, Closed, Reset };

// Reads whatever replies have come on a one-way connection and drops them.
PeerEnd DrainReplies(int fd)
{
    uint8_t sink[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0) {
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {
            return PeerEnd::Closed;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK ? PeerEnd::Open : PeerEnd::Reset;
    }
}

// Writes the header and then the body, in one call while the socket takes
// them whole. With `drain`, replies that come while the write waits are
// read and dropped, so that a server blocked on writing them goes on reading.
// With `ifRoom`, a socket that takes none of it at once is NoRoom, nothing
// written; one begun is written whole as any other.
IoResult SendAll(int fd, const uint8_t* head, size_t headSize, const uint8_t* body, size_t bodySize,
                  const WaitEnd& end, bool drain = false, bool ifRoom = false)
{
    size_t done = 0;
    const size_t size = headSize + bodySize;
    while (done < size) {
        iovec parts[2];
        size_t count = 0;
        if (done < headSize) {
            parts[count++] = iovec{const_cast<uint8_t*>(head) + done, headSize - done};
        }
        const size_t bodyDone = done > headSize ? done - headSize : 0;
        if (bodyDone < bodySize) {
            parts[count++] = iovec{const_cast<uint8_t*>(body) + bodyDone, bodySize - bodyDone};
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = count;
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (ifRoom && done == 0) {
                return IoResult::NoRoom;
            }
            if (end.Passed()) {
                return IoResult::TimedOut;
            }
            pollfd pfd{fd, static_cast<short>(drain ? (POLLOUT | POLLIN) : POLLOUT), 0};
            if (::poll(&pfd, 1, PollMillis(end)) > 0 && drain && (pfd.revents & (POLLIN | POLLHUP)) != 0 &&
                DrainReplies(fd) != PeerEnd::Open) {
                return IoResult::PeerGone;
            }
            continue;
        }
        return (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) ? IoResult::PeerGone
                                                                             : IoResult::Broken;
    }
    return IoResult::Done;
}

MessagePortResult ResultOf(IoResult io)
{
    switch (io) {
    case IoResult::Done: return MessagePortResult::Success;
    case IoResult::TimedOut: return MessagePortResult::SendTimeout;
    case IoResult::NoRoom: return MessagePortResult::NoRoom;
    case IoResult::PeerGone: return MessagePortResult::Invalid;
    case IoResult::Broken: break;
    }
    return MessagePortResult::TransportError;
}

MessagePortResult ResultOf(ReplyStream::State state)
{
    switch (state) {
    case ReplyStream::State::Done: return MessagePortResult::Success;
    case ReplyStream::State::More: return MessagePortResult::ReceiveTimeout;
    case ReplyStream::State::PeerGone: return MessagePortResult::Invalid;
    case ReplyStream::State::Broken: break;
    }
    return MessagePortResult::TransportError;
}

// The longest a blocking read of a reply waits before the deadline is
// looked at again.
constexpr int64_t kReplyReadSliceNanos = 50'000'000;

// Waits for the reply until `end`, running the caller's
// loop in the reply mode so that what was added to that mode is served
// meanwhile. Without a mode the reply is read blocking, a slice at a time:
// no poll before the read. `readTimeout` is the receive timeout the socket
// holds (0: none set yet), kept so it is set only when it changes.
ReplyStream::State AwaitReply(int fd, ReplyStream& reader, const WaitEnd& end, const std::string& replyMode,
                              int64_t& readTimeout)
{
    auto read = [fd](uint8_t* into, size_t room) { return ::recv(fd, into, room, MSG_DONTWAIT); };
    ReplyStream::State state = ReplyStream::State::More;
    if (replyMode.empty()) {
        auto readBlocking = [fd](uint8_t* into, size_t room) { return ::recv(fd, into, room, 0); };
        for (;;) {
            const int64_t wait = std::min(end.WaitNanos(), kReplyReadSliceNanos);
            // Whole microseconds: a zero timeout would mean "forever".
            const int64_t micros = wait / 1000;
            if (micros <= 0) {
                return reader.Receive(read);   // what has come is still taken
            }
            if (micros * 1000 != readTimeout) {
                const timeval timeout{static_cast<time_t>(micros / 1'000'000),
                                      static_cast<suseconds_t>(micros % 1'000'000)};
                if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
                    return ReplyStream::State::Broken;
                }
                readTimeout = micros * 1000;
            }
            state = reader.Receive(readBlocking);
            if (state != ReplyStream::State::More) {
                return state;
            }
        }
    }
    RunLoop& loop = RunLoop::Current();
    auto source = FdSource::Create(fd, kFdReadable, [&reader, &state, &read](FdSource& self, unsigned) {
        if (state == ReplyStream::State::More) {
            state = reader.Receive(read);
        }
        if (state != ReplyStream::State::More) {
            self.SetEvents(0);
        }
    });
    loop.AddFd(source, replyMode);
    bool stopSeen = false;
    while (state == ReplyStream::State::More && !end.Passed()) {
        if (loop.RunInModeUntil(replyMode, end.platform, true) == RunResult::Stopped) {
            stopSeen = true;
        }
    }
    source->Invalidate();
    // A stop meant for an outer run must not be lost in this one.
    if (stopSeen) {
        loop.Stop();
    }
    return state;
}

} // namespace

bool MessagePortPeerAllowed(uid_t peer, uid_t self)
{
    return peer == self || peer == 0;
}

namespace {

// A name a port's socket can have in a folder: one entry of it.
bool EntryName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

} // namespace

std::string MessagePortNameProblem(const std::string& name)
{
    if (!EntryName(name)) {
        return "\"" + name + "\" cannot name a message port";
    }
    const std::string wanted = RuntimeFolderPath() + "/" + name;
    sockaddr_un address;
    if (wanted.size() >= sizeof(address.sun_path)) {
        return "the message port " + wanted + " is too long a path for a socket (" + std::to_string(wanted.size()) +
               " bytes, at most " + std::to_string(sizeof(address.sun_path) - 1) + ")";
    }
    return {};
}

std::string MessagePortTakenProblem(const std::string& name)
{
    const std::optional<pid_t> server = MessagePortServerProcess(name);
    // From another pid namespace the server's process cannot be told.
    return "another process" + (server ? " (" + std::to_string(*server) + ")" : std::string()) +
           " serves the message port " + RuntimeFolderPath() + "/" + name;
}

std::string MessagePortPath(const std::string& name)
{
    if (!EntryName(name)) {
        return {};
    }
    const std::string folder = RuntimeFolder();
    if (folder.empty()) {
        return {};
    }
    std::string path = folder + "/" + name;
    sockaddr_un address;
    return MakeAddress(path, address) ? path : std::string();
}

// ---- server ------------------------------------------------------------------

namespace {

// How long accepting rests when the process is out of descriptors.
constexpr int64_t kAcceptPauseNanos = 100'000'000;

// Descriptors that clients may not take: the rest of the process needs a
// few to save its preferences, open a device or post a notice.
constexpr int kDescriptorReserve = kMessagePortDescriptorReserve;

// Whether `count` more descriptors can be opened now.
bool DescriptorsToSpare(int anyFd, int count)
{
    int taken[kDescriptorReserve + 1];
    int n = 0;
    while (n < count && n < kDescriptorReserve + 1) {
        const int fd = ::fcntl(anyFd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            break;
        }
        taken[n++] = fd;
    }
    const bool spare = n == count;
    while (n > 0) {
        ::close(taken[--n]);
    }
    return spare;
}

// Idle connections are looked for four times per timeout, and no more
// often than this.
constexpr int64_t kMinIdleSweepNanos = 1'000'000;

int64_t IdleSweepInterval(int64_t idleTimeoutNanos)
{
    return std::max<int64_t>(idleTimeoutNanos / 4, kMinIdleSweepNanos);
}

// The time a connection's peer is judged idle by: a clock that jumps
// whenever this process's loop waits (virtual time) gives a peer no time to
// speak, so there it is real time; otherwise the platform clock (real, or a
// test's, which it moves as time passing).
int64_t PeerNowNanos()
{
    return ClockAdvancesWhenIdle() ? RealNowNanos() : NowNanos();
}

} // namespace

struct LocalMessagePort::Connection {
    UniqueFd fd;
    std::shared_ptr<FdSource> source;
    RequestStream in;
    MessagePortBytes request;   // the one being served; its buffer is kept
    MessagePortBytes reply;     // the answer's body; its buffer is kept too
    uint8_t replyHead[kMessagePortReplyHeaderSize] = {};
    size_t outPos = 0;          // of the header and body being written
    bool writing = false;
    size_t held = 0;          // this connection's part of mHeldTotal
    int64_t lastActive = 0;   // the last time bytes came or went
    int64_t frameStart = 0;   // when the first byte of the frame being received came
    int64_t outStart = 0;     // when the reply being written was made
    bool busy = false;
    bool closed = false;
    // With a hang-up callout: the peer reads no more replies (none is
    // written), and once it has closed (eof) the connection closes when
    // what came is served.
    bool peerGone = false;
    bool eof = false;
};

std::shared_ptr<LocalMessagePort> LocalMessagePort::Create(const std::string& name, Callout callout,
                                                           std::string* problem_O)
{
    ReplyInto into;
    if (callout) {
        into = [callout = std::move(callout)](int32_t messageId, const MessagePortBytes& data,
                                              MessagePortBytes& reply) {
            MessagePortReply answer = callout(messageId, data);
            if (!answer) {
                return false;
            }
            reply.swap(*answer);
            return true;
        };
    }
    return Create(name, std::move(into), problem_O);
}

std::shared_ptr<LocalMessagePort> LocalMessagePort::Create(const std::string& name, ReplyInto callout,
                                                           std::string* problem_O)
{
    std::string problem;
    auto port = MakePort(name, std::move(callout), problem);
    if (problem_O) {
        *problem_O = port ? std::string() : problem;
    }
    return port;
}

// A listening socket at the port's name. None with `problem` empty when a
// live port already answers the name.
std::optional<LocalMessagePort::Bound> LocalMessagePort::Bind(const std::string& name, std::string& problem)
{
    auto failed = [&problem](std::string what) {
        problem = std::move(what);
        return std::nullopt;
    };
    problem.clear();
    const std::string path = MessagePortPath(name);
    sockaddr_un address;
    if (path.empty() || !MakeAddress(path, address)) {
        if (const std::string folder = RuntimeFolderProblem(); !folder.empty()) {
            return failed(folder);
        }
        const std::string named = MessagePortNameProblem(name);
        return failed(named.empty() ? "\"" + name + "\" cannot name a message port" : named);
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        return failed(std::string("no socket for the message port ") + path + ": " + std::strerror(errno));
    }
    auto bindIt = [&] {
        return ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    };
    bool bound = bindIt();
    int error = bound ? 0 : errno;
    if (!bound && error == EADDRINUSE) {
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
            return failed(path + " is in the way of the message port: it is not a socket");
        }
        // A live port answers the name when the probe connects, or has
        // its queue full (a program that does not accept, or not yet).
        if (ConnectRaw(path) || errno == EAGAIN) {
            return std::nullopt;   // no problem of ours: the name is taken
        }
        if (errno != ECONNREFUSED) {
            return failed(std::string("the message port ") + path + " cannot be checked: " + std::strerror(errno));
        }
        ::unlink(path.c_str());   // left behind by a port that died
        bound = bindIt();
        error = bound ? 0 : errno;
    }
    if (!bound) {
        return failed(std::string("the message port ") + path + " cannot be made: " + std::strerror(error));
    }
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd.Get(), SOMAXCONN) != 0) {
        error = errno;
        ::unlink(path.c_str());
        return failed(std::string("the message port ") + path + " cannot listen: " + std::strerror(error));
    }
    const std::optional<FileIdentity> identity = IdentityAt(path);
    if (!identity) {
        return failed(std::string("the message port ") + path + " vanished: " + std::strerror(errno));
    }
    return Bound{path, std::move(fd), *identity};
}

std::shared_ptr<LocalMessagePort> LocalMessagePort::MakePort(const std::string& name, ReplyInto callout,
                                                             std::string& problem)
{
    if (!callout) {
        problem = "a message port without a handler";
        return nullptr;
    }
    std::optional<Bound> bound = Bind(name, problem);
    if (!bound) {
        return nullptr;
    }
    return std::make_shared<LocalMessagePort>(Token{}, name, std::move(bound->path), std::move(bound->fd),
                                              bound->identity, std::move(callout));
}

bool LocalMessagePort::HoldsItsName() const
{
    FileIdentity identity;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (!mValid) {
            return false;
        }
        identity = mIdentity;
    }
    return StillNames(mPath, identity);
}

bool LocalMessagePort::Rebind(std::string* problem_O)
{
    std::string problem;
    const bool done = [&] {
        if (!IsValid()) {
            problem = "the message port " + mPath + " is closed";
            return false;
        }
        if (HoldsItsName()) {
            return true;
        }
        std::optional<Bound> bound = Bind(mName, problem);
        if (!bound) {
            if (problem.empty()) {
                problem = MessagePortTakenProblem(mName);
            }
            return false;
        }
        if (bound->path != mPath) {
            ::unlink(bound->path.c_str());
            problem = "the message port moved from " + mPath + " to " + bound->path;
            return false;
        }
        std::shared_ptr<FdSource> oldSource;
        UniqueFd oldFd;
        {
            std::lock_guard<std::mutex> lock(mLock);
            if (!mValid) {
                ::unlink(mPath.c_str());
                problem = "the message port " + mPath + " is closed";
                return false;
            }
            oldFd = std::move(mListenFd);
            mListenFd = std::move(bound->fd);
            mIdentity = bound->identity;
            oldSource = std::move(mListenSource);
            if (mLoop) {
                MakeListenSource();
                // Accepting stays paused while descriptors are short.
                mListenSource->SetEvents(mResumeTimer ? 0u : unsigned{kFdReadable});
                for (const auto& mode : mModes) {
                    mLoop->AddFd(mListenSource, mode);
                }
            }
        }
        // Out of the loop before its descriptor closes (oldFd, as it goes).
        if (oldSource) {
            oldSource->Invalidate();
        }
        return true;
    }();
    if (problem_O) {
        *problem_O = done ? std::string() : problem;
    }
    return done;
}

void LocalMessagePort::MakeListenSource()
{
    std::weak_ptr<LocalMessagePort> weak = weak_from_this();
    mListenSource = FdSource::Create(mListenFd.Get(), kFdReadable, [weak](FdSource&, unsigned) {
        if (auto self = weak.lock()) {
            self->OnListenReady();
        }
    });
}

LocalMessagePort::LocalMessagePort(Token, std::string name, std::string path, UniqueFd fd, FileIdentity identity,
                                   ReplyInto callout)
    : mName(std::move(name)), mPath(std::move(path)), mCallout(std::move(callout)), mIdentity(identity),
      mListenFd(std::move(fd))
{
}

LocalMessagePort::~LocalMessagePort()
{
    Invalidate();
}

bool LocalMessagePort::IsValid() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mValid;
}

unsigned LocalMessagePort::RefusedPeers() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mRefusedPeers;
}

void LocalMessagePort::Invalidate()
{
    std::shared_ptr<FdSource> listenSource;
    std::map<int, std::shared_ptr<Connection>> connections;
    std::shared_ptr<RunLoopTimer> timers[2];
    UniqueFd listenFd;
    FileIdentity identity;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (!mValid) {
            return;
        }
        mValid = false;
        identity = mIdentity;
        listenSource = std::move(mListenSource);
        connections = std::move(mConnections);
        timers[0] = std::move(mIdleTimer);
        timers[1] = std::move(mResumeTimer);
        mHeldTotal = 0;
        listenFd = std::move(mListenFd);
        mLoop.reset();
        mModes.clear();
    }
    // Out of every loop before the descriptors close, so none is polled
    // after its number may have been reused.
    if (listenSource) {
        listenSource->Invalidate();
    }
    for (auto& timer : timers) {
        if (timer) {
            timer->Invalidate();
        }
    }
    for (auto& [fd, connection] : connections) {
        connection->closed = true;
        if (connection->source) {
            connection->source->Invalidate();
        }
    }
    for (auto& [fd, connection] : connections) {
        connection->fd.Reset();
    }
    // Only remove the name if it is still ours.
    if (StillNames(mPath, identity)) {
        ::unlink(mPath.c_str());
    }
}

void LocalMessagePort::Schedule(const std::shared_ptr<FdSource>& source)
{
    // Callers hold mLock.
    if (!mLoop) {
        return;
    }
    for (const auto& mode : mModes) {
        mLoop->AddFd(source, mode);
    }
}

bool LocalMessagePort::AddToRunLoop(RunLoop& loop, const std::string& mode)
{
    std::lock_guard<std::mutex> lock(mLock);
    if (!mValid) {
        return false;
    }
    if (mLoop && mLoop.get() != &loop) {
        return false;
    }
    if (!mLoop) {
        mLoop = loop.shared_from_this();
    }
    if (!mListenSource) {
        MakeListenSource();
    }
    if (std::find(mModes.begin(), mModes.end(), mode) != mModes.end()) {
        return true;
    }
    mModes.push_back(mode);
    mLoop->AddFd(mListenSource, mode);
    if (!mIdleTimer) {
        MakeIdleTimer();   // scheduled in every mode so far
    } else {
        mLoop->AddTimer(mIdleTimer, mode);
    }
    if (mResumeTimer) {
        mLoop->AddTimer(mResumeTimer, mode);
    }
    for (auto& [fd, connection] : mConnections) {
        mLoop->AddFd(connection->source, mode);
    }
    return true;
}

void LocalMessagePort::RemoveFromRunLoop(RunLoop& loop, const std::string& mode)
{
    std::lock_guard<std::mutex> lock(mLock);
    if (!mLoop || mLoop.get() != &loop) {
        return;
    }
    const auto it = std::find(mModes.begin(), mModes.end(), mode);
    if (it == mModes.end()) {
        return;
    }
    mModes.erase(it);
    if (mListenSource) {
        mLoop->RemoveFd(mListenSource, mode);
    }
    if (mIdleTimer) {
        mLoop->RemoveTimer(mIdleTimer, mode);
    }
    if (mResumeTimer) {
        mLoop->RemoveTimer(mResumeTimer, mode);
    }
    for (auto& [fd, connection] : mConnections) {
        mLoop->RemoveFd(connection->source, mode);
    }
}

void LocalMessagePort::OnListenReady()
{
    for (;;) {
        int listenFd;
        {
            std::lock_guard<std::mutex> lock(mLock);
            if (!mValid) {
                return;
            }
            listenFd = mListenFd.Get();
        }
        if (!DescriptorsToSpare(listenFd, kDescriptorReserve + 1)) {
            PauseAccepting();
            return;
        }
        UniqueFd fd(::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            const int error = errno;
            if (error == EINTR || error == ECONNABORTED) {
                continue;
            }
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                // The waiting peer stays queued and the socket stays readable:
                // without a pause the loop would come straight back here.
                PauseAccepting();
            }
            return;
        }
        if (!PeerIsPermitted(fd.Get())) {
            {
                std::lock_guard<std::mutex> lock(mLock);
                ++mRefusedPeers;
            }
            Syslog(LogLevel::Error, "message port request from another user refused");
            continue;
        }
        auto connection = std::make_shared<Connection>();
        const int number = fd.Get();
        connection->fd = std::move(fd);
        connection->lastActive = PeerNowNanos();
        std::weak_ptr<LocalMessagePort> weakPort = weak_from_this();
        std::weak_ptr<Connection> weakConnection = connection;
        connection->source =
            FdSource::Create(number, kFdReadable, [weakPort, weakConnection](FdSource&, unsigned events) {
                auto port = weakPort.lock();
                auto conn = weakConnection.lock();
                if (port && conn) {
                    port->OnConnectionReady(conn, events);
                }
            });
        std::lock_guard<std::mutex> lock(mLock);
        if (!mValid) {
            return;
        }
        mConnections[number] = connection;
        Schedule(connection->source);
    }
}

void LocalMessagePort::CloseConnection(const std::shared_ptr<Connection>& connection)
{
    if (connection->closed) {
        return;
    }
    connection->closed = true;
    connection->source->Invalidate();
    {
        // Closed as it leaves the count: whoever sees the count drop finds
        // the connection closed too.
        std::lock_guard<std::mutex> lock(mLock);
        mConnections.erase(connection->fd.Get());
        mHeldTotal -= std::min(mHeldTotal, connection->held);
        connection->held = 0;
        connection->fd.Reset();
    }
    if (!connection->busy) {
        connection->request = MessagePortBytes();   // a callout may still read the one it serves
    }
    // A descriptor is free again: a peer waiting to be accepted may come in.
    ResumeAccepting();
}

void LocalMessagePort::ScheduleTimer(const std::shared_ptr<RunLoopTimer>& timer)
{
    // Callers hold mLock.
    if (!mLoop) {
        return;
    }
    for (const auto& mode : mModes) {
        mLoop->AddTimer(timer, mode);
    }
}

void LocalMessagePort::PauseAccepting()
{
    bool say = false;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (!mValid || !mListenSource || mResumeTimer) {
            return;
        }
        mListenSource->SetEvents(0);
        std::weak_ptr<LocalMessagePort> weak = weak_from_this();
        mResumeTimer = RunLoopTimer::Create(AddNanos(NowNanos(), kAcceptPauseNanos), 0, 0, [weak](RunLoopTimer&) {
            if (auto self = weak.lock()) {
                self->ResumeAccepting();
            }
        });
        ScheduleTimer(mResumeTimer);
        say = !mOutOfDescriptorsSaid;
        mOutOfDescriptorsSaid = true;
    }
    if (say) {
        Syslog(LogLevel::Error, "message port " + mName + ": running out of file descriptors; new connections wait");
    }
}

void LocalMessagePort::ResumeAccepting()
{
    std::shared_ptr<RunLoopTimer> timer;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (!mResumeTimer) {
            return;
        }
        timer = std::move(mResumeTimer);
        if (mValid && mListenSource) {
            mListenSource->SetEvents(kFdReadable);
        }
    }
    timer->Invalidate();
}

bool LocalMessagePort::AccountHeld(const std::shared_ptr<Connection>& connection, bool serving)
{
    // What has come counts, never what a header promises. A request being
    // served counts until its answer is made; a small buffer kept for the
    // next one does not.
    const size_t held = connection->in.Size() + (serving ? connection->request.capacity() : 0);
    for (;;) {
        std::shared_ptr<Connection> largest;
        {
            std::lock_guard<std::mutex> lock(mLock);
            if (!connection->closed) {
                mHeldTotal = mHeldTotal - std::min(mHeldTotal, connection->held) + held;
                connection->held = held;
            }
            if (mHeldTotal <= mMaxBuffered) {
                break;
            }
            // The one holding the most goes, not whoever came last: a
            // client that sends little is always served. A request being
            // answered is not taken from under its callout.
            for (const auto& [fd, other] : mConnections) {
                if (!other->busy && other->held != 0 && (!largest || other->held > largest->held)) {
                    largest = other;
                }
            }
        }
        if (!largest) {
            break;
        }
        Syslog(LogLevel::Error, "message port " + mName +
                                    ": over the limit of buffered bytes; the connection holding the most closed");
        CloseConnection(largest);
    }
    return !connection->closed;
}

size_t LocalMessagePort::ReadAllowance() const
{
    // Room left under the limit, but always a read's worth, so that a
    // newcomer is heard and the largest holder makes room for it.
    std::lock_guard<std::mutex> lock(mLock);
    const size_t left = mMaxBuffered - std::min(mMaxBuffered, mHeldTotal);
    return std::max<size_t>(left, 16384);
}

void LocalMessagePort::DropIdleConnections()
{
    std::vector<std::shared_ptr<Connection>> idle;
    {
        std::lock_guard<std::mutex> lock(mLock);
        const int64_t now = PeerNowNanos();
        for (auto& [fd, connection] : mConnections) {
            if (connection->busy) {
                continue;
            }
            // A reply must be taken whole within the time, however slowly
            // the peer reads it.
            if (connection->writing && now - connection->outStart >= mIdleTimeout) {
                idle.push_back(connection);
                continue;
            }
            // So must a request: a byte now and then is no progress.
            const bool stalled = connection->in.Size() != 0 && now - connection->frameStart >= mIdleTimeout;
            if (!stalled && now - connection->lastActive < mIdleTimeout) {
                continue;
            }
            // Bytes that came since the loop last looked are the loop's
            // delay, not the peer's.
            uint8_t byte = 0;
            if (!connection->writing && ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0) {
                connection->lastActive = now;
                continue;
            }
            idle.push_back(connection);
        }
    }
    for (auto& connection : idle) {
        CloseConnection(connection);
    }
}

size_t LocalMessagePort::ConnectionCount() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mConnections.size();
}

void LocalMessagePort::SetLimits(size_t maxBuffered, int64_t idleTimeoutNanos)
{
    std::lock_guard<std::mutex> lock(mLock);
    mMaxBuffered = maxBuffered ? maxBuffered : kMessagePortMaxBuffered;
    mIdleTimeout = idleTimeoutNanos > 0 ? idleTimeoutNanos : kMessagePortIdleTimeoutNanos;
    if (mIdleTimer) {
        mIdleTimer->Invalidate();
        mIdleTimer.reset();
        MakeIdleTimer();
    }
}

void LocalMessagePort::SetHangUpCallout(std::function<void()> callout)
{
    std::lock_guard<std::mutex> lock(mLock);
    mHangUpCallout = std::move(callout);
}

void LocalMessagePort::MakeIdleTimer()
{
    // Callers hold mLock.
    std::weak_ptr<LocalMessagePort> weak = weak_from_this();
    const int64_t every = IdleSweepInterval(mIdleTimeout);
    mIdleTimer = RunLoopTimer::Create(AddNanos(NowNanos(), every), every, 0, [weak](RunLoopTimer&) {
        if (auto self = weak.lock()) {
            self->DropIdleConnections();
        }
    });
    ScheduleTimer(mIdleTimer);
}

bool LocalMessagePort::FlushOutput(const std::shared_ptr<Connection>& connection)
{
    // Header and body in one call, straight from where they are.
    const size_t headSize = kMessagePortReplyHeaderSize;
    const size_t size = headSize + connection->reply.size();
    while (connection->outPos < size) {
        iovec parts[2];
        size_t count = 0;
        const size_t done = connection->outPos;
        if (done < headSize) {
            parts[count++] = iovec{connection->replyHead + done, headSize - done};
        }
        const size_t bodyDone = done > headSize ? done - headSize : 0;
        if (bodyDone < connection->reply.size()) {
            parts[count++] = iovec{connection->reply.data() + bodyDone, connection->reply.size() - bodyDone};
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = count;
        const ssize_t n = ::sendmsg(connection->fd.Get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            connection->outPos += static_cast<size_t>(n);
            connection->lastActive = PeerNowNanos();
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    connection->writing = false;
    connection->outPos = 0;
    if (connection->reply.capacity() > RequestStream::kKeptCapacity) {
        MessagePortBytes().swap(connection->reply);   // a large answer's room goes back
    }
    return true;
}

void LocalMessagePort::OnConnectionReady(const std::shared_ptr<Connection>& connection, unsigned events)
{
    if (connection->closed || connection->busy) {
        return;
    }
    if (connection->writing) {
        // Still writing the last reply; nothing is read meanwhile.
        if (!FlushOutput(connection) && !KeepsServingAfterHangUp(connection)) {
            CloseConnection(connection);
            return;
        }
        if (connection->writing) {
            return;
        }
        connection->source->SetEvents(kFdReadable);
        ServeFrames(connection);
        return;
    }
    if (events & (kFdReadable | kFdError)) {
        // One read per readiness: what is left is seen by the next poll.
        const int fd = connection->fd.Get();
        const bool fresh = connection->in.Size() == 0;
        const auto status = connection->in.Receive(
            [fd](uint8_t* into, size_t room) { return ::recv(fd, into, room, MSG_DONTWAIT); }, ReadAllowance());
        if (status == RequestStream::Status::Closed) {
            if (!KeepsServingAfterHangUp(connection)) {
                CloseConnection(connection);   // the peer went away
                return;
            }
            connection->eof = true;
        }
        connection->lastActive = PeerNowNanos();
        if (fresh) {
            connection->frameStart = connection->lastActive;
        }
        if (!AccountHeld(connection, false)) {
            return;
        }
    }
    ServeFrames(connection);
}

void LocalMessagePort::ServeFrames(const std::shared_ptr<Connection>& connection)
{
    int32_t messageId = 0;
    MessagePortBytes& data = connection->request;
    while (!connection->closed && !connection->writing) {
        const auto status = connection->in.Check();
        if (status == RequestStream::Status::Refused) {
            Syslog(LogLevel::Error, "message port frame over the size limit refused");
            CloseConnection(connection);
            return;
        }
        if (!connection->in.TakeFrame(messageId, data)) {
            break;
        }
        // What is left of the read starts the next frame.
        connection->frameStart = connection->lastActive;
        if (!AccountHeld(connection, true)) {
            return;
        }

        // Nothing more is read from this connection while its request is
        // served; the callout may run the loop again.
        connection->busy = true;
        connection->source->SetEvents(0);
        MessagePortBytes& reply = connection->reply;
        reply.clear();
        bool answered = false;
        try {
            answered = mCallout(messageId, data, reply);
        } catch (const std::exception& e) {
            Syslog(LogLevel::Error, std::string("message port handler failed: ") + e.what());
            answered = false;
        } catch (...) {
            Syslog(LogLevel::Error, "message port handler failed");
            answered = false;
        }
        connection->busy = false;
        connection->lastActive = PeerNowNanos();
        if (data.capacity() > RequestStream::kKeptCapacity) {
            MessagePortBytes().swap(data);   // a large request's room goes back
        }
        if (connection->closed || !AccountHeld(connection, false)) {
            return;
        }
        if (answered && reply.size() > kMessagePortMaxFrame) {
            ReportAssertion("reply->size() <= kMessagePortMaxFrame", __FILE__, __LINE__);
            answered = false;
        }
        if (!answered) {
            reply.clear();
        }
        if (connection->peerGone) {
            continue;   // nobody reads it
        }
        connection->replyHead[0] = answered ? 1 : 0;
        PutPortLE32(connection->replyHead + 1, static_cast<uint32_t>(reply.size()));
        connection->outPos = 0;
        connection->outStart = connection->lastActive;
        connection->writing = true;
        if (!FlushOutput(connection) && !KeepsServingAfterHangUp(connection)) {
            CloseConnection(connection);
            return;
        }
        if (connection->writing) {
            connection->source->SetEvents(kFdWritable);
            return;
        }
    }
    if (connection->closed) {
        return;
    }
    if (connection->eof) {
        std::function<void()> hungUp;
        {
            std::lock_guard<std::mutex> lock(mLock);
            hungUp = mHangUpCallout;
        }
        CloseConnection(connection);
        if (hungUp) {
            hungUp();
        }
        return;
    }
    connection->source->SetEvents(kFdReadable);
}

bool LocalMessagePort::KeepsServingAfterHangUp(const std::shared_ptr<Connection>& connection)
{
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (!mHangUpCallout) {
            return false;
        }
    }
    connection->peerGone = true;
    connection->writing = false;
    connection->outPos = 0;
    return true;
}

// ---- watch for a port ------------------------------------------------------------

namespace {

constexpr uint32_t kFolderEvents = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

std::unique_ptr<MessagePortWatch> MessagePortWatch::Create(const std::string& name, std::function<void()> callout)
{
    UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd || !callout) {
        return nullptr;
    }
    auto watch = std::make_unique<MessagePortWatch>(Token{}, name, std::move(fd), std::move(callout));
    watch->Follow();
    return watch;
}

MessagePortWatch::MessagePortWatch(Token, std::string name, UniqueFd fd, std::function<void()> callout)
    : mName(std::move(name)), mFd(std::move(fd)), mCallout(std::move(callout))
{
}

MessagePortWatch::~MessagePortWatch()
{
    if (mSource) {
        mSource->Invalidate();
    }
}

bool MessagePortWatch::AddToRunLoop(RunLoop& loop, const std::string& mode)
{
    if (!mSource) {
        mSource = FdSource::Create(mFd.Get(), kFdReadable, [this](FdSource&, unsigned) { OnReadable(); });
    }
    return loop.AddFd(mSource, mode);
}

bool MessagePortWatch::Follow()
{
    if (mWatch < 0) {
        mWatch = ::inotify_add_watch(mFd.Get(), RuntimeFolderPath().c_str(), kFolderEvents);
    }
    return mWatch >= 0;
}

void MessagePortWatch::OnReadable()
{
    alignas(inotify_event) char buffer[4096];
    bool wanted = false;
    for (;;) {
        const ssize_t n = ::read(mFd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* entry = buffer + at + sizeof(inotify_event);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            if (event.mask & IN_Q_OVERFLOW) {
                wanted = true;   // what came is not known
            } else if (event.wd != mWatch) {
                continue;   // of a folder given up
            } else if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                // A folder moved away is no longer the runtime folder.
                ::inotify_rm_watch(mFd.Get(), mWatch);
                mWatch = -1;
                wanted = true;
            } else if (event.len > 0 && mName == std::string(entry, ::strnlen(entry, event.len))) {
                wanted = true;
            }
        }
    }
    if (wanted) {
        mCallout();
    }
}

// ---- client ------------------------------------------------------------------

std::optional<pid_t> MessagePortServerProcess(const std::string& name)
{
    const std::string path = MessagePortPath(name);
    const UniqueFd fd = path.empty() ? UniqueFd() : ConnectRaw(path);
    uid_t uid = 0;
    pid_t pid = 0;
    if (!fd || !PeerOf(fd.Get(), uid, &pid) || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

std::shared_ptr<RemoteMessagePort> RemoteMessagePort::Lookup(const std::string& name)
{
    const std::string path = MessagePortPath(name);
    if (path.empty()) {
        return nullptr;
    }
    UniqueFd fd = ConnectChecked(path);
    if (!fd) {
        return nullptr;
    }
    return std::make_shared<RemoteMessagePort>(Token{}, name, path, std::move(fd));
}

RemoteMessagePort::RemoteMessagePort(Token, std::string name, std::string path, UniqueFd fd)
    : mName(std::move(name)), mPath(std::move(path)), mFd(std::move(fd))
{
}

RemoteMessagePort::~RemoteMessagePort() = default;

bool RemoteMessagePort::IsValid()
{
    std::lock_guard<std::mutex> lock(mLock);
    if (!mValid) {
        return false;
    }
    if (mBusy || !mFd) {
        return true;
    }
    if (ClosedByPeer(mFd.Get())) {
        // The server drops connections that stay idle; the port is gone only
        // when it cannot be reached again.
        mFd = ConnectChecked(mPath);
        mReadTimeout = 0;
        mValid = static_cast<bool>(mFd);
    }
    return mValid;
}

void RemoteMessagePort::Invalidate()
{
    std::lock_guard<std::mutex> lock(mLock);
    mValid = false;
    if (!mBusy) {
        mFd.Reset();
    }
}

MessagePortResult RemoteMessagePort::SendRequest(int32_t messageId, const MessagePortBytes& data, double sendTimeout,
                                                 double receiveTimeout, const std::string& replyMode,
                                                 MessagePortReply* reply)
{
    // The caller's last reply lends its buffer to this one.
    MessagePortBytes spare;
    if (reply) {
        if (*reply) {
            spare.swap(**reply);
        }
        reply->reset();
    }
    if (data.size() > kMessagePortMaxFrame) {
        return MessagePortResult::TransportError;
    }
    int fd = -1;
    UniqueFd own;   // a connection of this request's own
    bool reused = false;   // the shared connection served earlier requests
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (!mValid) {
            return MessagePortResult::Invalid;
        }
        if (!mBusy) {
            // A connection the server dropped while idle is found by the
            // write below (the peer is gone: nothing of the request went
            // out), so no look before it.
            reused = static_cast<bool>(mFd);
            if (!mFd) {
                mFd = ConnectChecked(mPath);
                mReadTimeout = 0;
                if (!mFd) {
                    mValid = false;
                    return MessagePortResult::Invalid;
                }
            }
            mBusy = true;
            fd = mFd.Get();
        }
    }
    const bool shared = fd >= 0;
    if (!shared) {
        // The shared connection is waiting for another reply.
        own = ConnectChecked(mPath);
        if (!own) {
            return MessagePortResult::Invalid;
        }
        fd = own.Get();
    }

    uint8_t header[kMessagePortRequestHeaderSize];
    PutPortLE32(header, static_cast<uint32_t>(messageId));
    PutPortLE32(header + 4, static_cast<uint32_t>(data.size()));
    // Both ends are absolute and count from the request's start: once the
    // request is written the peer may already be answering (and, under a
    // test clock, moving time), so no later reading of the clock may push
    // the reply's end past time the peer has already spent.
    const int64_t start = NowNanos();
    const int64_t realStart = RealNowNanos();
    const WaitEnd sendEnd = WaitEnd::Both(start, realStart, sendTimeout);
    MessagePortResult result = ResultOf(SendAll(fd, header, sizeof header, data.data(), data.size(), sendEnd));
    if (result == MessagePortResult::Invalid && reused) {
        // The server dropped the idle connection just now: nothing of the
        // request reached it, so it goes once more over a new one.
        UniqueFd fresh = ConnectChecked(mPath);
        if (fresh) {
            {
                std::lock_guard<std::mutex> lock(mLock);
                mFd = std::move(fresh);
                mReadTimeout = 0;
                fd = mFd.Get();
            }
            result = ResultOf(SendAll(fd, header, sizeof header, data.data(), data.size(), sendEnd));
        }
    }
    if (result == MessagePortResult::Success) {
        ReplyStream reader(std::move(spare));
        int64_t ownTimeout = 0;
        result = ResultOf(AwaitReply(fd, reader, WaitEnd::Both(start, realStart, receiveTimeout), replyMode,
                                     shared ? mReadTimeout : ownTimeout));
        if (result == MessagePortResult::Success && reply) {
            *reply = reader.TakeReply();
        }
    }

    if (!shared) {
        return result;
    }
    std::lock_guard<std::mutex> lock(mLock);
    mBusy = false;
    if (result == MessagePortResult::Invalid) {
        mValid = false;
    }
    // After anything but a whole exchange the stream is out of step: a late
    // reply must not be taken for the next one.
    if (result != MessagePortResult::Success || !mValid) {
        mFd.Reset();
        mReadTimeout = 0;
    }
    return result;
}

MessagePortResult RemoteMessagePort::SendOneWay(int32_t messageId, const MessagePortBytes& data, double sendTimeout)
{
    return SendOneWay(messageId, data, sendTimeout, false);
}

MessagePortResult RemoteMessagePort::SendOneWayIfRoom(int32_t messageId, const MessagePortBytes& data,
                                                      double sendTimeout)
{
    return SendOneWay(messageId, data, sendTimeout, true);
}

MessagePortResult RemoteMessagePort::SendOneWay(int32_t messageId, const MessagePortBytes& data, double sendTimeout,
                                                bool ifRoom)
{
    if (data.size() > kMessagePortMaxFrame) {
        return MessagePortResult::TransportError;
    }
    uint8_t header[kMessagePortRequestHeaderSize];
    PutPortLE32(header, static_cast<uint32_t>(messageId));
    PutPortLE32(header + 4, static_cast<uint32_t>(data.size()));
    std::lock_guard<std::mutex> oneWay(mOneWayLock);
    return SendOneWayLocked(header, sizeof header, data, sendTimeout, ifRoom);
}

std::shared_ptr<RemoteMessagePort> RemoteMessagePort::OneWay(const std::string& name)
{
    const std::string path = MessagePortPath(name);
    if (path.empty()) {
        return nullptr;
    }
    return std::make_shared<RemoteMessagePort>(Token{}, name, path, UniqueFd());
}

RemoteMessagePort::Reach RemoteMessagePort::ReachOneWay()
{
    std::lock_guard<std::mutex> oneWay(mOneWayLock);
    return ConnectOneWayLocked();
}

MessagePortResult RemoteMessagePort::SendFramedOneWayIfRoom(const MessagePortBytes& framed, double sendTimeout)
{
    std::lock_guard<std::mutex> oneWay(mOneWayLock);
    return SendOneWayLocked(nullptr, 0, framed, sendTimeout, true);
}

int RemoteMessagePort::OneWayConnection()
{
    std::lock_guard<std::mutex> oneWay(mOneWayLock);
    return mOneWayFd ? mOneWayFd.Get() : -1;
}

void RemoteMessagePort::HangUp()
{
    // Shut down, not closed: another thread may be writing to them, and a
    // number closed under it could be another file's by its next call.
    std::lock_guard<std::mutex> lock(mLock);
    mValid = false;
    mHungUp = true;
    if (mOneWayNumber >= 0) {
        ::shutdown(mOneWayNumber, SHUT_RDWR);
    }
    if (mFd) {
        ::shutdown(mFd.Get(), SHUT_RDWR);
    }
}

void RemoteMessagePort::SetOneWayLocked(UniqueFd fd)
{
    std::lock_guard<std::mutex> lock(mLock);
    mOneWayFd = std::move(fd);
    mOneWayNumber = mOneWayFd ? mOneWayFd.Get() : -1;
    if (mHungUp && mOneWayFd) {
        ::shutdown(mOneWayNumber, SHUT_RDWR);
    }
}

RemoteMessagePort::Reach RemoteMessagePort::ConnectOneWayLocked()
{
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (!mValid) {
            return Reach::Gone;
        }
    }
    if (mOneWayFd && DrainReplies(mOneWayFd.Get()) == PeerEnd::Open) {
        return Reach::Open;
    }
    // None yet, or dropped by the server while idle.
    SetOneWayLocked(UniqueFd());
    UniqueFd fd = ConnectRaw(mPath);
    const int error = errno;
    if (!fd && (error == EAGAIN || error == EWOULDBLOCK)) {
        // Its backlog is full: the port lives, and takes the connection
        // once it accepts again.
        return Reach::Busy;
    }
    if (fd && !PeerIsPermitted(fd.Get())) {
        Syslog(LogLevel::Error, "message port owned by another user refused");
        fd.Reset();
    }
    if (!fd) {
        std::lock_guard<std::mutex> lock(mLock);
        mValid = false;
        return Reach::Gone;
    }
    SetOneWayLocked(std::move(fd));
    return Reach::Open;
}

MessagePortResult RemoteMessagePort::SendOneWayLocked(const uint8_t* head, size_t headSize, const MessagePortBytes& body,
                                                      double sendTimeout, bool ifRoom)
{
    const Reach reach = ConnectOneWayLocked();
    if (reach == Reach::Busy) {
        if (ifRoom) {
            return MessagePortResult::NoRoom;
        }
        std::lock_guard<std::mutex> lock(mLock);
        mValid = false;
        return MessagePortResult::Invalid;
    }
    if (reach == Reach::Gone) {
        return MessagePortResult::Invalid;
    }
    const int fd = mOneWayFd.Get();
    MessagePortResult result =
        ResultOf(SendAll(fd, head, headSize, body.data(), body.size(), WaitEnd::RealOnly(sendTimeout), true, ifRoom));
    if (result == MessagePortResult::Success) {
        // A peer that read the message whole and has closed since (a
        // client ending on the driver's closing notice) took it; one that
        // closed on it unread did not.
        const PeerEnd after = DrainReplies(fd);
        if (after == PeerEnd::Reset) {
            result = MessagePortResult::Invalid;
        } else if (after == PeerEnd::Closed) {
            SetOneWayLocked(UniqueFd());
        }
    }
    if (result != MessagePortResult::Success && result != MessagePortResult::NoRoom) {
        // A part-written request leaves the stream out of step; a peer that
        // is gone or stopped reading is not written to again.
        SetOneWayLocked(UniqueFd());
        std::lock_guard<std::mutex> lock(mLock);
        mValid = false;
    }
    return result;
}

} // namespace plat
