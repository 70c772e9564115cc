#include "Platform/MessagePort.h"

#include "Platform/Clock.h"
#include "Platform/Diagnostics.h"
#include "Platform/Folders.h"
#include "Platform/RunLoop.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace plat {

namespace {

void PutLE32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetLE32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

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

// A non-blocking stream socket connected to `path`, or -1 with errno set.
int ConnectRaw(const std::string& path)
{
    sockaddr_un address;
    if (!MakeAddress(path, address)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool PeerOf(int fd, uid_t& uid)
{
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof(credentials)) {
        return false;
    }
    uid = credentials.uid;
    return true;
}

bool PeerIsPermitted(int fd)
{
    uid_t uid = 0;
    return PeerOf(fd, uid) && MessagePortPeerAllowed(uid, ::geteuid());
}

// A connection to a live port whose owner may be talked to; -1 otherwise.
int ConnectChecked(const std::string& path)
{
    const int fd = ConnectRaw(path);
    if (fd < 0) {
        return -1;
    }
    if (!PeerIsPermitted(fd)) {
        Syslog(LogLevel::Error, "message port owned by another user refused");
        ::close(fd);
        return -1;
    }
    return fd;
}

int PollMillis(int64_t deadline)
{
    const int64_t remaining = std::max<int64_t>(0, deadline - NowNanos());
    const int64_t wait = RealWaitNanos(remaining);
    if (wait < 0) {
        return -1;
    }
    const int64_t ms = (wait + 999'999) / 1'000'000;
    return static_cast<int>(std::min<int64_t>(ms, std::numeric_limits<int>::max()));
}

enum class IoResult { Done, TimedOut, PeerGone, Broken };

IoResult WriteAll(int fd, const uint8_t* bytes, size_t size, int64_t deadline)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::send(fd, bytes + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (NowNanos() >= deadline) {
                return IoResult::TimedOut;
            }
            pollfd pfd{fd, POLLOUT, 0};
            ::poll(&pfd, 1, PollMillis(deadline));
            continue;
        }
        return (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) ? IoResult::PeerGone
                                                                             : IoResult::Broken;
    }
    return IoResult::Done;
}

// Reads one reply frame in pieces as the socket has them.
class ReplyReader {
public:
    enum class State { More, Done, PeerGone, Broken };

    State Read(int fd)
    {
        for (;;) {
            const size_t want = Wanted();
            if (want == 0) {
                return State::Done;
            }
            const size_t old = mBytes.size();
            mBytes.resize(old + want);
            const ssize_t n = ::recv(fd, mBytes.data() + old, want, MSG_DONTWAIT);
            if (n < 0) {
                mBytes.resize(old);
                if (errno == EINTR) {
                    continue;
                }
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    return State::More;
                }
                return State::PeerGone;
            }
            mBytes.resize(old + static_cast<size_t>(n));
            if (n == 0) {
                return State::PeerGone;
            }
            if (mBytes.size() == kMessagePortReplyHeaderSize) {
                if (mBytes[0] > 1 || GetLE32(&mBytes[1]) > kMessagePortMaxFrame) {
                    return State::Broken;
                }
            }
        }
    }

    MessagePortReply Reply() const
    {
        if (mBytes.size() < kMessagePortReplyHeaderSize || mBytes[0] == 0) {
            return std::nullopt;
        }
        return MessagePortBytes(mBytes.begin() + kMessagePortReplyHeaderSize, mBytes.end());
    }

private:
    size_t Wanted() const
    {
        if (mBytes.size() < kMessagePortReplyHeaderSize) {
            return kMessagePortReplyHeaderSize - mBytes.size();
        }
        const size_t total = kMessagePortReplyHeaderSize + GetLE32(&mBytes[1]);
        return total - mBytes.size();
    }

    MessagePortBytes mBytes;
};

MessagePortResult ResultOf(IoResult io)
{
    switch (io) {
    case IoResult::Done: return MessagePortResult::Success;
    case IoResult::TimedOut: return MessagePortResult::SendTimeout;
    case IoResult::PeerGone: return MessagePortResult::Invalid;
    case IoResult::Broken: break;
    }
    return MessagePortResult::TransportError;
}

MessagePortResult ResultOf(ReplyReader::State state)
{
    switch (state) {
    case ReplyReader::State::Done: return MessagePortResult::Success;
    case ReplyReader::State::More: return MessagePortResult::ReceiveTimeout;
    case ReplyReader::State::PeerGone: return MessagePortResult::Invalid;
    case ReplyReader::State::Broken: break;
    }
    return MessagePortResult::TransportError;
}

// Waits for the reply, running the caller's loop in the reply mode so that
// what was added to that mode is served meanwhile.
ReplyReader::State AwaitReply(int fd, ReplyReader& reader, int64_t deadline, const std::string& replyMode)
{
    ReplyReader::State state = reader.Read(fd);
    if (state != ReplyReader::State::More) {
        return state;
    }
    if (replyMode.empty()) {
        while (state == ReplyReader::State::More && NowNanos() < deadline) {
            pollfd pfd{fd, POLLIN, 0};
            ::poll(&pfd, 1, PollMillis(deadline));
            state = reader.Read(fd);
        }
        return state;
    }
    RunLoop& loop = RunLoop::Current();
    auto source = FdSource::Create(fd, kFdReadable, [&reader, &state](FdSource& self, unsigned) {
        if (state == ReplyReader::State::More) {
            state = reader.Read(self.Fd());
        }
        if (state != ReplyReader::State::More) {
            self.SetEvents(0);
        }
    });
    loop.AddFd(source, replyMode);
    bool stopSeen = false;
    while (state == ReplyReader::State::More) {
        const int64_t remaining = deadline - NowNanos();
        if (remaining <= 0) {
            break;
        }
        if (loop.RunInMode(replyMode, static_cast<double>(remaining) / kNanosPerSecond, true) ==
            RunResult::Stopped) {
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

std::string MessagePortPath(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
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

struct LocalMessagePort::Connection {
    int fd = -1;
    std::shared_ptr<FdSource> source;
    MessagePortBytes in;
    MessagePortBytes out;
    size_t outPos = 0;
    bool busy = false;
    bool closed = false;
};

std::shared_ptr<LocalMessagePort> LocalMessagePort::Create(const std::string& name, Callout callout)
{
    if (!callout) {
        return nullptr;
    }
    const std::string path = MessagePortPath(name);
    sockaddr_un address;
    if (path.empty() || !MakeAddress(path, address)) {
        return nullptr;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return nullptr;
    }
    auto bindIt = [&] { return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0; };
    bool bound = bindIt();
    if (!bound && errno == EADDRINUSE) {
        struct stat st{};
        if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            const int probe = ConnectRaw(path);
            if (probe >= 0) {
                ::close(probe);   // a live port answers the name
            } else if (errno == ECONNREFUSED) {
                ::unlink(path.c_str());   // left behind by a port that died
                bound = bindIt();
            }
        }
    }
    if (!bound || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        ::close(fd);
        return nullptr;
    }
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_shared<LocalMessagePort>(Token{}, name, path, fd, st.st_dev, st.st_ino, std::move(callout));
}

LocalMessagePort::LocalMessagePort(Token, std::string name, std::string path, int fd, dev_t dev, ino_t ino,
                                   Callout callout)
    : mName(std::move(name)), mPath(std::move(path)), mDev(dev), mIno(ino), mCallout(std::move(callout)),
      mListenFd(fd)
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
    int listenFd = -1;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (!mValid) {
            return;
        }
        mValid = false;
        listenSource = std::move(mListenSource);
        connections = std::move(mConnections);
        listenFd = mListenFd;
        mListenFd = -1;
        mLoop.reset();
        mModes.clear();
    }
    // Out of every loop before the descriptors close, so none is polled
    // after its number may have been reused.
    if (listenSource) {
        listenSource->Invalidate();
    }
    for (auto& [fd, connection] : connections) {
        connection->closed = true;
        if (connection->source) {
            connection->source->Invalidate();
        }
    }
    for (auto& [fd, connection] : connections) {
        ::close(fd);
        connection->fd = -1;
    }
    // Only remove the name if it is still ours.
    struct stat st{};
    if (::lstat(mPath.c_str(), &st) == 0 && st.st_dev == mDev && st.st_ino == mIno) {
        ::unlink(mPath.c_str());
    }
    if (listenFd >= 0) {
        ::close(listenFd);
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
        std::weak_ptr<LocalMessagePort> weak = weak_from_this();
        mListenSource = FdSource::Create(mListenFd, kFdReadable, [weak](FdSource&, unsigned) {
            if (auto self = weak.lock()) {
                self->OnListenReady();
            }
        });
    }
    if (std::find(mModes.begin(), mModes.end(), mode) != mModes.end()) {
        return true;
    }
    mModes.push_back(mode);
    mLoop->AddFd(mListenSource, mode);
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
            listenFd = mListenFd;
        }
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return;
        }
        if (!PeerIsPermitted(fd)) {
            {
                std::lock_guard<std::mutex> lock(mLock);
                ++mRefusedPeers;
            }
            Syslog(LogLevel::Error, "message port request from another user refused");
            ::close(fd);
            continue;
        }
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        std::weak_ptr<LocalMessagePort> weakPort = weak_from_this();
        std::weak_ptr<Connection> weakConnection = connection;
        connection->source = FdSource::Create(fd, kFdReadable, [weakPort, weakConnection](FdSource&, unsigned events) {
            auto port = weakPort.lock();
            auto conn = weakConnection.lock();
            if (port && conn) {
                port->OnConnectionReady(conn, events);
            }
        });
        std::lock_guard<std::mutex> lock(mLock);
        if (!mValid) {
            ::close(fd);
            return;
        }
        mConnections[fd] = connection;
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
        std::lock_guard<std::mutex> lock(mLock);
        mConnections.erase(connection->fd);
    }
    ::close(connection->fd);
    connection->fd = -1;
}

bool LocalMessagePort::FlushOutput(const std::shared_ptr<Connection>& connection)
{
    while (connection->outPos < connection->out.size()) {
        const ssize_t n = ::send(connection->fd, connection->out.data() + connection->outPos,
                                 connection->out.size() - connection->outPos, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            connection->outPos += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    connection->out.clear();
    connection->outPos = 0;
    return true;
}

void LocalMessagePort::OnConnectionReady(const std::shared_ptr<Connection>& connection, unsigned events)
{
    if (connection->closed || connection->busy) {
        return;
    }
    if (!connection->out.empty()) {
        // Still writing the last reply; nothing is read meanwhile.
        if (!FlushOutput(connection)) {
            CloseConnection(connection);
            return;
        }
        if (!connection->out.empty()) {
            return;
        }
        connection->source->SetEvents(kFdReadable);
        ServeFrames(connection);
        return;
    }
    if (events & (kFdReadable | kFdError)) {
        uint8_t chunk[16384];
        for (;;) {
            const ssize_t n = ::recv(connection->fd, chunk, sizeof(chunk), MSG_DONTWAIT);
            if (n > 0) {
                connection->in.insert(connection->in.end(), chunk, chunk + n);
                if (connection->in.size() >= kMessagePortRequestHeaderSize &&
                    GetLE32(&connection->in[4]) > kMessagePortMaxFrame) {
                    Syslog(LogLevel::Error, "message port frame over the size limit refused");
                    CloseConnection(connection);
                    return;
                }
                // Never hold more than one frame and the next header.
                if (connection->in.size() >=
                    kMessagePortRequestHeaderSize + GetLE32(&connection->in[4]) + kMessagePortRequestHeaderSize) {
                    break;
                }
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            }
            CloseConnection(connection);   // the peer went away
            return;
        }
    }
    ServeFrames(connection);
}

void LocalMessagePort::ServeFrames(const std::shared_ptr<Connection>& connection)
{
    while (!connection->closed && connection->out.empty() &&
           connection->in.size() >= kMessagePortRequestHeaderSize) {
        const uint32_t length = GetLE32(&connection->in[4]);
        if (length > kMessagePortMaxFrame) {
            Syslog(LogLevel::Error, "message port frame over the size limit refused");
            CloseConnection(connection);
            return;
        }
        if (connection->in.size() < kMessagePortRequestHeaderSize + length) {
            break;
        }
        const auto messageId = static_cast<int32_t>(GetLE32(&connection->in[0]));
        const auto begin = connection->in.begin() + kMessagePortRequestHeaderSize;
        MessagePortBytes data(begin, begin + length);
        connection->in.erase(connection->in.begin(), begin + length);

        // Nothing more is read from this connection while its request is
        // served; the callout may run the loop again.
        connection->busy = true;
        connection->source->SetEvents(0);
        MessagePortReply reply;
        try {
            reply = mCallout(messageId, data);
        } catch (const std::exception& e) {
            Syslog(LogLevel::Error, std::string("message port handler failed: ") + e.what());
            reply.reset();
        } catch (...) {
            Syslog(LogLevel::Error, "message port handler failed");
            reply.reset();
        }
        connection->busy = false;
        if (connection->closed) {
            return;
        }
        if (reply && reply->size() > kMessagePortMaxFrame) {
            ReportAssertion("reply->size() <= kMessagePortMaxFrame", __FILE__, __LINE__);
            reply.reset();
        }
        const uint32_t size = reply ? static_cast<uint32_t>(reply->size()) : 0;
        connection->out.resize(kMessagePortReplyHeaderSize + size);
        connection->out[0] = reply ? 1 : 0;
        PutLE32(&connection->out[1], size);
        if (size) {
            std::memcpy(connection->out.data() + kMessagePortReplyHeaderSize, reply->data(), size);
        }
        connection->outPos = 0;
        if (!FlushOutput(connection)) {
            CloseConnection(connection);
            return;
        }
        if (!connection->out.empty()) {
            connection->source->SetEvents(kFdWritable);
            return;
        }
    }
    if (!connection->closed) {
        connection->source->SetEvents(kFdReadable);
    }
}

// ---- client ------------------------------------------------------------------

std::shared_ptr<RemoteMessagePort> RemoteMessagePort::Lookup(const std::string& name)
{
    const std::string path = MessagePortPath(name);
    if (path.empty()) {
        return nullptr;
    }
    const int fd = ConnectChecked(path);
    if (fd < 0) {
        return nullptr;
    }
    return std::make_shared<RemoteMessagePort>(Token{}, name, path, fd);
}

RemoteMessagePort::RemoteMessagePort(Token, std::string name, std::string path, int fd)
    : mName(std::move(name)), mPath(std::move(path)), mFd(fd)
{
}

RemoteMessagePort::~RemoteMessagePort()
{
    if (mFd >= 0) {
        ::close(mFd);
    }
}

bool RemoteMessagePort::IsValid()
{
    std::lock_guard<std::mutex> lock(mLock);
    if (!mValid) {
        return false;
    }
    if (mBusy || mFd < 0) {
        return true;
    }
    // Between requests nothing may arrive: readable means the peer closed.
    pollfd pfd{mFd, POLLIN | POLLRDHUP, 0};
    if (::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) {
        ::close(mFd);
        mFd = -1;
        mValid = false;
    }
    return mValid;
}

void RemoteMessagePort::Invalidate()
{
    std::lock_guard<std::mutex> lock(mLock);
    mValid = false;
    if (!mBusy && mFd >= 0) {
        ::close(mFd);
        mFd = -1;
    }
}

MessagePortResult RemoteMessagePort::SendRequest(int32_t messageId, const MessagePortBytes& data, double sendTimeout,
                                                 double receiveTimeout, const std::string& replyMode,
                                                 MessagePortReply* reply)
{
    if (reply) {
        reply->reset();
    }
    if (data.size() > kMessagePortMaxFrame) {
        return MessagePortResult::TransportError;
    }
    int fd = -1;
    bool shared = false;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (!mValid) {
            return MessagePortResult::Invalid;
        }
        if (!mBusy) {
            if (mFd < 0) {
                mFd = ConnectChecked(mPath);
                if (mFd < 0) {
                    mValid = false;
                    return MessagePortResult::Invalid;
                }
            }
            mBusy = true;
            shared = true;
            fd = mFd;
        }
    }
    if (!shared) {
        // The shared connection is waiting for another reply.
        fd = ConnectChecked(mPath);
        if (fd < 0) {
            return MessagePortResult::Invalid;
        }
    }

    MessagePortBytes frame(kMessagePortRequestHeaderSize + data.size());
    PutLE32(frame.data(), static_cast<uint32_t>(messageId));
    PutLE32(frame.data() + 4, static_cast<uint32_t>(data.size()));
    if (!data.empty()) {
        std::memcpy(frame.data() + kMessagePortRequestHeaderSize, data.data(), data.size());
    }
    // Both deadlines count from the request's start: once the request is
    // written the peer may already be answering (and, under a test clock,
    // moving time), so a later reading of the clock could push the reply
    // deadline past time the peer has already spent.
    const int64_t start = NowNanos();
    MessagePortResult result =
        ResultOf(WriteAll(fd, frame.data(), frame.size(), AddNanos(start, SecondsToNanos(sendTimeout))));
    if (result == MessagePortResult::Success) {
        ReplyReader reader;
        result = ResultOf(AwaitReply(fd, reader, AddNanos(start, SecondsToNanos(receiveTimeout)), replyMode));
        if (result == MessagePortResult::Success && reply) {
            *reply = reader.Reply();
        }
    }

    if (!shared) {
        ::close(fd);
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
        ::close(mFd);
        mFd = -1;
    }
    return result;
}

} // namespace plat
