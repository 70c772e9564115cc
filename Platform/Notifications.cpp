#include "Platform/Notifications.h"

#include "Platform/Folders.h"
#include "Platform/RunLoop.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace plat {

// ---------------------------------------------------------------- observers

void NotificationObservers::Add(const void* observer, std::optional<std::string> name,
                                std::optional<std::string> object, NotificationCallback callback)
{
    if (!callback) {
        return;
    }
    std::lock_guard<std::mutex> lock(mMutex);
    mRegistrations.push_back(Registration{mNextId++, observer, std::move(name), std::move(object),
                                          std::make_shared<NotificationCallback>(std::move(callback))});
}

void NotificationObservers::Remove(const void* observer, const std::optional<std::string>& name,
                                   const std::optional<std::string>& object)
{
    std::lock_guard<std::mutex> lock(mMutex);
    std::erase_if(mRegistrations, [&](const Registration& r) {
        return r.observer == observer && (!name || r.name == name) && (!object || r.object == object);
    });
}

size_t NotificationObservers::Deliver(const Notification& notification)
{
    std::vector<std::pair<uint64_t, std::shared_ptr<NotificationCallback>>> matching;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        for (const Registration& r : mRegistrations) {
            if ((!r.name || *r.name == notification.name) && (!r.object || r.object == notification.object)) {
                matching.emplace_back(r.id, r.callback);
            }
        }
    }
    size_t called = 0;
    for (const auto& [id, callback] : matching) {
        bool stillThere = false;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            for (const Registration& r : mRegistrations) {
                if (r.id == id) {
                    stillThere = true;
                    break;
                }
            }
        }
        if (stillThere) {
            (*callback)(notification);
            ++called;
        }
    }
    return called;
}

bool NotificationObservers::Empty() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mRegistrations.empty();
}

// ------------------------------------------------------------- local centre

LocalNotificationCenter& LocalNotificationCenter::Default()
{
    static LocalNotificationCenter* const center = new LocalNotificationCenter;
    return *center;
}

void LocalNotificationCenter::AddObserver(const void* observer, std::optional<std::string> name,
                                          NotificationCallback callback, std::optional<std::string> object)
{
    mObservers.Add(observer, std::move(name), std::move(object), std::move(callback));
}

void LocalNotificationCenter::RemoveObserver(const void* observer, const std::optional<std::string>& name,
                                             const std::optional<std::string>& object)
{
    mObservers.Remove(observer, name, object);
}

void LocalNotificationCenter::Post(const Notification& notification)
{
    mObservers.Deliver(notification);
}

// ------------------------------------------------------------- wire format

namespace {

constexpr uint8_t kPayloadMagic[4] = {'O', 'D', 'N', '1'};
enum : uint8_t { kTypeInteger = 1, kTypeDouble = 2, kTypeBool = 3, kTypeText = 4 };

class PayloadWriter {
public:
    void Bytes(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        mOut.insert(mOut.end(), b, b + n);
    }
    void U8(uint8_t v) { mOut.push_back(v); }
    void U16(uint16_t v) { U8(static_cast<uint8_t>(v)); U8(static_cast<uint8_t>(v >> 8)); }
    void U32(uint32_t v) { U16(static_cast<uint16_t>(v)); U16(static_cast<uint16_t>(v >> 16)); }
    void U64(uint64_t v) { U32(static_cast<uint32_t>(v)); U32(static_cast<uint32_t>(v >> 32)); }
    bool ShortText(const std::string& s)
    {
        if (s.size() > 0xFFFF) {
            return false;
        }
        U16(static_cast<uint16_t>(s.size()));
        Bytes(s.data(), s.size());
        return true;
    }
    std::vector<uint8_t>& Out() { return mOut; }

private:
    std::vector<uint8_t> mOut;
};

class PayloadReader {
public:
    PayloadReader(const uint8_t* p, size_t n) : mP(p), mN(n) {}
    bool Has(size_t n) const { return n <= mN - mPos; }
    bool U8(uint8_t& v)
    {
        if (!Has(1)) return false;
        v = mP[mPos++];
        return true;
    }
    bool U16(uint16_t& v)
    {
        if (!Has(2)) return false;
        v = static_cast<uint16_t>(mP[mPos] | (mP[mPos + 1] << 8));
        mPos += 2;
        return true;
    }
    bool U32(uint32_t& v)
    {
        uint16_t lo, hi;
        if (!U16(lo) || !U16(hi)) return false;
        v = static_cast<uint32_t>(lo) | (static_cast<uint32_t>(hi) << 16);
        return true;
    }
    bool U64(uint64_t& v)
    {
        uint32_t lo, hi;
        if (!U32(lo) || !U32(hi)) return false;
        v = static_cast<uint64_t>(lo) | (static_cast<uint64_t>(hi) << 32);
        return true;
    }
    bool Text(size_t n, std::string& s)
    {
        if (!Has(n)) return false;
        s.assign(reinterpret_cast<const char*>(mP + mPos), n);
        mPos += n;
        return true;
    }
    bool ShortText(std::string& s)
    {
        uint16_t n;
        return U16(n) && Text(n, s);
    }
    bool Done() const { return mPos == mN; }

private:
    const uint8_t* mP;
    size_t mN;
    size_t mPos = 0;
};

std::atomic<unsigned> gSocketCounter{0};

bool FillAddress(const std::string& path, sockaddr_un& addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

std::optional<std::vector<uint8_t>> DistributedNotificationCenter::Encode(const Notification& notification)
{
    PayloadWriter w;
    w.Bytes(kPayloadMagic, sizeof kPayloadMagic);
    if (!w.ShortText(notification.name)) {
        return std::nullopt;
    }
    w.U8(notification.object ? 1 : 0);
    if (notification.object && !w.ShortText(*notification.object)) {
        return std::nullopt;
    }
    if (notification.userInfo.size() > 0xFFFF) {
        return std::nullopt;
    }
    w.U16(static_cast<uint16_t>(notification.userInfo.size()));
    for (const auto& [key, value] : notification.userInfo) {
        if (!w.ShortText(key)) {
            return std::nullopt;
        }
        if (const int64_t* i = std::get_if<int64_t>(&value)) {
            w.U8(kTypeInteger);
            w.U64(static_cast<uint64_t>(*i));
        } else if (const double* d = std::get_if<double>(&value)) {
            uint64_t bits;
            std::memcpy(&bits, d, sizeof bits);
            w.U8(kTypeDouble);
            w.U64(bits);
        } else if (const bool* b = std::get_if<bool>(&value)) {
            w.U8(kTypeBool);
            w.U8(*b ? 1 : 0);
        } else {
            const std::string& s = std::get<std::string>(value);
            if (s.size() > kMaxNotificationSize) {
                return std::nullopt;
            }
            w.U8(kTypeText);
            w.U32(static_cast<uint32_t>(s.size()));
            w.Bytes(s.data(), s.size());
        }
        if (w.Out().size() > kMaxNotificationSize) {
            return std::nullopt;
        }
    }
    if (w.Out().size() > kMaxNotificationSize) {
        return std::nullopt;
    }
    return std::move(w.Out());
}

std::optional<Notification> DistributedNotificationCenter::Decode(const uint8_t* data, size_t size)
{
    if (!data || size < sizeof kPayloadMagic || size > kMaxNotificationSize ||
        std::memcmp(data, kPayloadMagic, sizeof kPayloadMagic) != 0) {
        return std::nullopt;
    }
    PayloadReader r(data + sizeof kPayloadMagic, size - sizeof kPayloadMagic);
    Notification n;
    uint8_t hasObject;
    if (!r.ShortText(n.name) || !r.U8(hasObject) || hasObject > 1) {
        return std::nullopt;
    }
    if (hasObject) {
        std::string object;
        if (!r.ShortText(object)) {
            return std::nullopt;
        }
        n.object = std::move(object);
    }
    uint16_t count;
    if (!r.U16(count)) {
        return std::nullopt;
    }
    for (uint16_t i = 0; i < count; ++i) {
        std::string key;
        uint8_t type;
        if (!r.ShortText(key) || !r.U8(type)) {
            return std::nullopt;
        }
        NotificationValue value;
        switch (type) {
        case kTypeInteger: {
            uint64_t v;
            if (!r.U64(v)) return std::nullopt;
            value = static_cast<int64_t>(v);
            break;
        }
        case kTypeDouble: {
            uint64_t bits;
            if (!r.U64(bits)) return std::nullopt;
            double d;
            std::memcpy(&d, &bits, sizeof d);
            value = d;
            break;
        }
        case kTypeBool: {
            uint8_t b;
            if (!r.U8(b) || b > 1) return std::nullopt;
            value = b == 1;
            break;
        }
        case kTypeText: {
            uint32_t len;
            std::string s;
            if (!r.U32(len) || !r.Text(len, s)) return std::nullopt;
            value = std::move(s);
            break;
        }
        default:
            return std::nullopt;
        }
        if (!n.userInfo.emplace(std::move(key), std::move(value)).second) {
            return std::nullopt;   // one key twice
        }
    }
    if (!r.Done()) {
        return std::nullopt;
    }
    return n;
}

bool DistributedNotificationCenter::AcceptSender(const std::optional<SenderCredentials>& sender, uid_t self)
{
    return sender.has_value() && sender->uid == self;
}

// -------------------------------------------------------- distributed centre

DistributedNotificationCenter& DistributedNotificationCenter::Default()
{
    static DistributedNotificationCenter* center = new DistributedNotificationCenter();
    return *center;
}

DistributedNotificationCenter::DistributedNotificationCenter(std::string folder)
    : mInRuntimeFolder(folder.empty()), mFolder(std::move(folder))
{
}

DistributedNotificationCenter::~DistributedNotificationCenter()
{
    if (mLoopSource) {
        mLoopSource->Invalidate();
        mLoopSource.reset();
    }
    if (mFd) {
        // Only a name that is still ours, looked at while the socket holds it.
        const bool ours = StillNames(mSocketPath, mIdentity);
        mFd.Reset();
        if (ours) {
            ::unlink(mSocketPath.c_str());
        }
    }
}

int DistributedNotificationCenter::Fd() const
{
    std::lock_guard<std::mutex> lock(mSocketMutex);
    return mFd.Get();
}

std::string DistributedNotificationCenter::UsableFolder(std::string& problem)
{
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(mSocketMutex);
        if (mFolder.empty()) {
            mFolder = RuntimeFolderPath() + "/notifications";   // found at the first use, kept
        }
        folder = mFolder;
    }
    // The runtime folder's is made again, when it went, as the runtime
    // folder is: private, or not used.
    if (mInRuntimeFolder) {
        const std::string runtime = folder.substr(0, folder.rfind('/'));
        if (!EnsurePrivateFolder(runtime)) {
            problem = runtime == RuntimeFolderPath() ? RuntimeFolderProblem() : std::string();
            if (problem.empty()) {
                problem = "the runtime folder " + runtime + " is not a private folder of this user";
            }
            return {};
        }
    }
    if (!EnsurePrivateFolder(folder, mInRuntimeFolder)) {
        problem = "the notifications folder " + folder + " is not a private folder of this user";
        return {};
    }
    return folder;
}

bool DistributedNotificationCenter::EnsureSocket()
{
    if (Fd() >= 0) {
        return true;
    }
    std::lock_guard<std::mutex> open(mOpenMutex);
    std::string problem;
    return Fd() >= 0 || OpenSocket(problem);
}

bool DistributedNotificationCenter::OpenSocket(std::string& problem)
{
    const std::string folder = UsableFolder(problem);
    if (folder.empty()) {
        return false;
    }
    std::string path;
    {
        std::lock_guard<std::mutex> lock(mSocketMutex);
        path = mSocketPath;
    }
    if (path.empty()) {
        path = folder + "/" + std::to_string(::getpid()) + "-" + std::to_string(gSocketCounter.fetch_add(1));
    }
    sockaddr_un addr;
    if (!FillAddress(path, addr)) {
        problem = "the notifications socket " + path + " is too long a path for a socket";
        return false;
    }
    UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) {
        problem = std::string("no socket for notifications: ") + std::strerror(errno);
        return false;
    }
    const int fd = socket.Get();
    const int on = 1;
    const int buffer = 256 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    // Left by an earlier process with our pid, or put in place of ours.
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        problem = "the notifications socket " + path + " cannot be made: " + std::strerror(errno);
        return false;
    }
    const std::optional<FileIdentity> identity = IdentityAt(path);
    if (!identity) {
        problem = "the notifications socket " + path + " vanished: " + std::strerror(errno);
        return false;
    }
    UniqueFd oldFd;
    std::shared_ptr<FdSource> oldSource;
    {
        std::lock_guard<std::mutex> lock(mSocketMutex);
        oldFd = std::move(mFd);
        oldSource = std::move(mLoopSource);
        mFd = std::move(socket);
        mIdentity = *identity;
        if (mSocketPath.empty()) {
            mSocketPath = path;
        }
    }
    // Out of the loop before its descriptor closes (oldFd, as it goes).
    if (oldSource) {
        oldSource->Invalidate();
    }
    AttachToMainLoop();
    return true;
}

bool DistributedNotificationCenter::HoldsItsName() const
{
    FileIdentity identity;
    bool open = false;
    {
        std::lock_guard<std::mutex> lock(mSocketMutex);
        open = static_cast<bool>(mFd);
        identity = mIdentity;
    }
    if (!open) {
        return mObservers.Empty();   // nothing to hold, or observers waiting
    }
    // Set before the first socket, never changed after.
    return StillNames(mSocketPath, identity);
}

bool DistributedNotificationCenter::Rebind(std::string* problem_O)
{
    std::string problem;
    const bool done = [&] {
        if (HoldsItsName()) {
            return true;
        }
        // What reached the old socket before its name went.
        ProcessPending();
        std::lock_guard<std::mutex> open(mOpenMutex);
        return HoldsItsName() || OpenSocket(problem);
    }();
    if (problem_O) {
        *problem_O = done ? std::string() : problem;
    }
    return done;
}

bool DistributedNotificationCenter::AddObserver(const void* observer, std::optional<std::string> name,
                                                std::optional<std::string> object, NotificationCallback callback)
{
    mObservers.Add(observer, std::move(name), std::move(object), std::move(callback));
    return EnsureSocket();
}

void DistributedNotificationCenter::RemoveObserver(const void* observer, const std::optional<std::string>& name,
                                                   const std::optional<std::string>& object)
{
    mObservers.Remove(observer, name, object);
}

bool DistributedNotificationCenter::SendTo(const std::string& path, const std::vector<uint8_t>& datagram)
{
    sockaddr_un addr;
    if (!FillAddress(path, addr)) {
        return false;
    }
    ssize_t n = -1;
    int err = 0;
    {
        // Held while the socket is used: a rebind closes the one it replaces.
        std::lock_guard<std::mutex> lock(mSocketMutex);
        UniqueFd own;
        if (!mFd) {
            own.Reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            if (!own) {
                return false;
            }
        }
        n = ::sendto(own ? own.Get() : mFd.Get(), datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        err = errno;
    }
    if (n < 0 && err == ECONNREFUSED && path != mSocketPath) {
        ::unlink(path.c_str());   // nobody reads there any more
    }
    return n == static_cast<ssize_t>(datagram.size());
}

bool DistributedNotificationCenter::Post(const Notification& notification, bool /*deliverImmediately*/)
{
    const auto datagram = Encode(notification);
    if (!datagram) {
        return false;
    }
    std::string problem;
    const std::string folder = UsableFolder(problem);
    if (folder.empty()) {
        return false;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        return false;
    }
    std::vector<std::string> targets;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string path = folder + "/" + entry->d_name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid()) {
            targets.push_back(path);
        }
    }
    ::closedir(dir);
    for (const std::string& target : targets) {
        SendTo(target, *datagram);   // best effort
    }
    return true;
}

bool DistributedNotificationCenter::PostToThisProcess(const Notification& notification)
{
    const auto datagram = Encode(notification);
    if (!datagram || !EnsureSocket()) {
        return false;
    }
    return SendTo(mSocketPath, *datagram);
}

size_t DistributedNotificationCenter::ProcessPending()
{
    size_t delivered = 0;
    for (;;) {
        std::vector<uint8_t> buffer(kMaxNotificationSize + 1);
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        iovec iov{buffer.data(), buffer.size()};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n;
        {
            std::lock_guard<std::mutex> lock(mSocketMutex);
            if (!mFd) {
                return delivered;
            }
            n = ::recvmsg(mFd.Get(), &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return delivered;   // EAGAIN: nothing more
        }
        std::optional<SenderCredentials> sender;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
                c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
                ucred cred;
                std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
                sender = SenderCredentials{cred.pid, cred.uid, cred.gid};
            }
        }
        if (!AcceptSender(sender, ::getuid()) || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
            continue;
        }
        const auto notification = Decode(buffer.data(), static_cast<size_t>(n));
        if (!notification) {
            continue;
        }
        mObservers.Deliver(*notification);
        ++delivered;
    }
}

void DistributedNotificationCenter::AttachToMainLoop()
{
    int fd;
    {
        std::lock_guard<std::mutex> lock(mSocketMutex);
        if (mLoopSource || !mFd) {
            return;
        }
        fd = mFd.Get();
        mLoopSource = FdSource::Create(fd, kFdReadable, [this](FdSource&, unsigned) { ProcessPending(); });
    }
    // Observers hear notices on the main thread, in every common mode.
    RunLoop::Main().AddFd(mLoopSource, kCommonRunLoopModes);
}

} // namespace plat
