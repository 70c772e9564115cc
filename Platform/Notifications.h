#pragma once

#include "Platform/Files.h"
#include "Platform/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <variant>
#include <vector>

namespace plat {

class FdSource;

using NotificationValue = std::variant<int64_t, double, bool, std::string>;
using NotificationInfo = std::map<std::string, NotificationValue>;

struct Notification {
    std::string name;
    std::optional<std::string> object;
    NotificationInfo userInfo;

    bool operator==(const Notification&) const = default;
};

using NotificationCallback = std::function<void(const Notification&)>;

// Registrations by observer, name (none: every name) and object (none: every
// object). Delivery calls a snapshot of the matching registrations and skips
// any removed meanwhile, so a callback may add or remove observers.
class NotificationObservers {
public:
    void Add(const void* observer, std::optional<std::string> name, std::optional<std::string> object,
             NotificationCallback callback);
    // Removes the observer's registrations whose name and object equal the
    // given ones; a none argument matches every registration.
    void Remove(const void* observer, const std::optional<std::string>& name,
                const std::optional<std::string>& object);
    size_t Deliver(const Notification& notification);
    bool Empty() const;

private:
    struct Registration {
        uint64_t id;
        const void* observer;
        std::optional<std::string> name;
        std::optional<std::string> object;
        std::shared_ptr<NotificationCallback> callback;
    };
    mutable std::mutex mMutex;
    std::vector<Registration> mRegistrations;
    uint64_t mNextId = 1;
};

// In-process notices, delivered at once on the posting thread.
class LocalNotificationCenter {
public:
    static LocalNotificationCenter& Default();

    void AddObserver(const void* observer, std::optional<std::string> name, NotificationCallback callback,
                     std::optional<std::string> object = std::nullopt);
    void RemoveObserver(const void* observer, const std::optional<std::string>& name = std::nullopt,
                        const std::optional<std::string>& object = std::nullopt);
    void Post(const Notification& notification);

private:
    NotificationObservers mObservers;
};

// Who sent a datagram, as the kernel reports it.
struct SenderCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Notices between the processes of one user. Every process that observes
// binds a datagram socket in the runtime folder's "notifications" folder; a
// post sends one datagram to every socket there (this process's own too), so
// observers always hear a notice later, from their main loop, never inside
// the post. Receivers drop datagrams that carry no credentials or come from
// another user. Best effort: a full receiver loses the notice.
//
// The runtime folder may be cleaned away under a process that observes,
// taking its socket with it: posts no longer find it until it is bound
// again (HoldsItsName, Rebind).
class DistributedNotificationCenter {
public:
    static constexpr size_t kMaxNotificationSize = 16 * 1024;

    static DistributedNotificationCenter& Default();

    // `folder` "" uses the runtime folder's "notifications" folder.
    explicit DistributedNotificationCenter(std::string folder = {});
    ~DistributedNotificationCenter();
    DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
    DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;

    // Opens this process's socket on first use. False when it cannot be
    // opened (the registration is kept and takes effect once it can).
    bool AddObserver(const void* observer, std::optional<std::string> name, std::optional<std::string> object,
                     NotificationCallback callback);
    void RemoveObserver(const void* observer, const std::optional<std::string>& name = std::nullopt,
                        const std::optional<std::string>& object = std::nullopt);

    // False when the notice is too large or the folder cannot be used.
    // Notices are always sent at once; the flag is kept for callers.
    bool Post(const Notification& notification, bool deliverImmediately = true);
    // The same, to this process's observers only.
    bool PostToThisProcess(const Notification& notification);

    // Whether posts still find this process's socket: false when its name
    // went (the folder removed, the socket removed or replaced), or when
    // observers wait for a socket that could not be opened; true with no
    // socket and no observer. Allocates nothing.
    bool HoldsItsName() const;
    // Binds the socket anew at its name when it does not hold it (true at
    // once when it does), making the folder again as the first open does and
    // refusing one it would refuse; what the old socket had received is
    // delivered first. False when it cannot be bound, `problem_O`, when
    // given, saying why. On the main thread.
    bool Rebind(std::string* problem_O = nullptr);

    // Reads and delivers what has arrived; the number of notices delivered.
    // The main loop calls this when the socket is readable.
    size_t ProcessPending();
    // This process's socket, -1 while none is open.
    int Fd() const;
    const std::string& SocketPath() const { return mSocketPath; }

    // Only notices from this user count.
    static bool AcceptSender(const std::optional<SenderCredentials>& sender, uid_t self);

    // The datagram: "ODN1", then u16 name length and name, u8 object flag
    // (and u16 length and object), u16 entry count, and per entry u16 key
    // length, key, u8 type (1 int64, 2 double, 3 bool, 4 text) and the
    // value (8 bytes little-endian, 8 bytes IEEE little-endian, 1 byte, or
    // u32 length and text). None when it would not fit in one datagram.
    static std::optional<std::vector<uint8_t>> Encode(const Notification& notification);
    static std::optional<Notification> Decode(const uint8_t* data, size_t size);

private:
    // The folder the sockets are in, made (again) when missing; "" with
    // `problem` said when it cannot be used.
    std::string UsableFolder(std::string& problem);
    bool EnsureSocket();
    // Binds this process's socket, at its name when it had one; the old
    // one, if any, leaves the main loop and closes. Main thread or first use.
    bool OpenSocket(std::string& problem);
    bool SendTo(const std::string& path, const std::vector<uint8_t>& datagram);
    void AttachToMainLoop();

    const bool mInRuntimeFolder;   // the runtime folder's "notifications"
    std::string mFolder;           // set at the first use when in the runtime folder
    std::string mSocketPath;       // set once, by the first open
    UniqueFd mFd;
    FileIdentity mIdentity;   // of the socket file at mSocketPath that is mFd's
    // Guards mFd, mIdentity, mLoopSource and the first sets of mFolder and
    // mSocketPath.
    mutable std::mutex mSocketMutex;
    std::mutex mOpenMutex;             // one open at a time; taken before mSocketMutex
    NotificationObservers mObservers;
    std::shared_ptr<FdSource> mLoopSource;   // the socket's source on the main loop
};

} // namespace plat
