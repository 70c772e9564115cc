#pragma once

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
    bool EnsureSocket();
    bool SendTo(const std::string& path, const std::vector<uint8_t>& datagram);
    void AttachToMainLoop();

    std::string mFolder;
    std::string mSocketPath;
    UniqueFd mFd;
    mutable std::mutex mSocketMutex;
    NotificationObservers mObservers;
    std::shared_ptr<FdSource> mLoopSource;   // the socket's source on the main loop
};

} // namespace plat
