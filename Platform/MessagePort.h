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
#include <vector>

namespace plat {

class RunLoop;
class FdSource;
class RunLoopTimer;

// Named local message ports between processes of one user. A server port is
// a Unix-domain stream socket named after the port in the runtime folder.
// Frames (numbers little-endian):
//   request  [u32 message id][u32 length][length bytes]
//   reply    [u8 has reply][u32 length][length bytes]
// so that "no reply" and "an empty reply" differ. A connection carries any
// number of request-reply pairs in turn.

// Frames above this size are refused by both ends.
constexpr uint32_t kMessagePortMaxFrame = 16u * 1024u * 1024u;
constexpr size_t kMessagePortRequestHeaderSize = 8;
// What a server holds of all its connections' requests at once, counting
// the bytes that came; past it the connection holding the most is closed.
constexpr size_t kMessagePortMaxBuffered = 2u * kMessagePortMaxFrame;
// A connection that sends nothing and reads nothing for this long is closed,
// and so is one whose request (or reply) is not through within it.
constexpr int64_t kMessagePortIdleTimeoutNanos = 30'000'000'000;
constexpr size_t kMessagePortReplyHeaderSize = 5;
// Descriptors a server port leaves to the rest of its process: it takes a
// connection only while so many more stay free (a save, a device, a
// notice).
constexpr int kMessagePortDescriptorReserve = 4;

using MessagePortBytes = std::vector<uint8_t>;
// None: the server sends no reply.
using MessagePortReply = std::optional<MessagePortBytes>;

enum class MessagePortResult {
    Success,
    SendTimeout,
    ReceiveTimeout,
    NoRoom,           // a send only if there is room: there was none, nothing was written
    Invalid,          // no live port, or the peer went away
    TransportError,   // anything else (refused frame, broken stream)
};

// Only processes of the same user, or root, may talk to a port.
bool MessagePortPeerAllowed(uid_t peer, uid_t self);

// The socket path of a port name; "" when the name cannot name a port (empty,
// a path, "." or "..", too long) or the runtime folder is unusable.
std::string MessagePortPath(const std::string& name);

// Why `name` cannot name a port in the runtime folder, in words for the
// user: empty, a path, "." or "..", or too long a path for a socket there;
// "" when it can. The folder is neither made nor checked.
std::string MessagePortNameProblem(const std::string& name);

// Why no port can be made at `name` while a live port answers it, in words
// for the user: the process that serves it, where it can be told, and the
// path.
std::string MessagePortTakenProblem(const std::string& name);

// The process that serves the named port, as the system tells it of a new
// connection (which is closed at once); none when no live port answers. A
// server that is stopped still answers this.
std::optional<pid_t> MessagePortServerProcess(const std::string& name);

// The receiving end. Served by one run loop, in the modes it was added to;
// the callout runs on that loop's thread and may run the loop again (in any
// mode) while it works, so a request may arrive on another connection while
// an earlier one is still being answered.
class LocalMessagePort : public std::enable_shared_from_this<LocalMessagePort> {
public:
    using Callout = std::function<MessagePortReply(int32_t messageId, const MessagePortBytes& data)>;
    // The same, answering into a buffer the port keeps from one request to
    // the next (empty on entry): true to send it, false for no reply.
    using ReplyInto = std::function<bool(int32_t messageId, const MessagePortBytes& data, MessagePortBytes& reply)>;

    // None when a live port already answers the name, the name is unusable or
    // the socket cannot be made. A stale socket of a dead port is replaced.
    // `problem_O`, when given, says what was wrong and with which path; it
    // stays empty when a live port answers the name.
    static std::shared_ptr<LocalMessagePort> Create(const std::string& name, Callout callout,
                                                    std::string* problem_O = nullptr);
    static std::shared_ptr<LocalMessagePort> Create(const std::string& name, ReplyInto callout,
                                                    std::string* problem_O = nullptr);

    ~LocalMessagePort();
    LocalMessagePort(const LocalMessagePort&) = delete;
    LocalMessagePort& operator=(const LocalMessagePort&) = delete;

    const std::string& Name() const { return mName; }
    bool IsValid() const;
    // Closes the socket and every connection and removes the name. Any thread.
    void Invalidate();

    // Whether the port's name still leads to this port's socket: a runtime
    // folder removed, or the socket removed or replaced, leaves the port
    // unreachable for new clients. Allocates nothing.
    bool HoldsItsName() const;
    // Binds a new listening socket at the port's name when the name no
    // longer leads here (true at once when it does), making the runtime
    // folder again as Create does and refusing one Create would refuse. The
    // connections open stay and are served as before. False when the port
    // is closed, or the name cannot be bound or a live port answers it;
    // `problem_O`, when given, says which. On the thread of the port's loop.
    bool Rebind(std::string* problem_O = nullptr);

    // A port is served by one loop; adding it to a second loop fails.
    bool AddToRunLoop(RunLoop& loop, const std::string& mode);
    void RemoveFromRunLoop(RunLoop& loop, const std::string& mode);

    // Connections refused because their peer belongs to another user.
    unsigned RefusedPeers() const;
    // Connections open now.
    size_t ConnectionCount() const;

    // Lower bounds for tests; a zero keeps the default.
    void SetLimits(size_t maxBuffered, int64_t idleTimeoutNanos);

    // For a port whose peers send one-way: a peer that closes its
    // connection (or stops reading its replies) still has the requests it
    // sent served, their replies dropped, and `callout` is then called on
    // the port's loop. Without one, such requests are dropped unserved.
    void SetHangUpCallout(std::function<void()> callout);

    struct Token {};
    LocalMessagePort(Token, std::string name, std::string path, UniqueFd fd, FileIdentity identity, ReplyInto callout);

private:
    struct Connection;
    struct Bound {
        std::string path;
        UniqueFd fd;
        FileIdentity identity;
    };
    static std::optional<Bound> Bind(const std::string& name, std::string& problem);
    // Callers hold mLock.
    void MakeListenSource();
    static std::shared_ptr<LocalMessagePort> MakePort(const std::string& name, ReplyInto callout,
                                                      std::string& problem);
    void OnListenReady();
    void OnConnectionReady(const std::shared_ptr<Connection>& connection, unsigned events);
    void ServeFrames(const std::shared_ptr<Connection>& connection);
    bool FlushOutput(const std::shared_ptr<Connection>& connection);
    void CloseConnection(const std::shared_ptr<Connection>& connection);
    // With a hang-up callout: replies to the connection are dropped from
    // now on, and true; false without one.
    bool KeepsServingAfterHangUp(const std::shared_ptr<Connection>& connection);
    void Schedule(const std::shared_ptr<FdSource>& source);
    void ScheduleTimer(const std::shared_ptr<RunLoopTimer>& timer);
    void PauseAccepting();
    void ResumeAccepting();
    bool AccountHeld(const std::shared_ptr<Connection>& connection, bool serving);
    size_t ReadAllowance() const;
    void MakeIdleTimer();
    void DropIdleConnections();

    const std::string mName;
    const std::string mPath;
    const ReplyInto mCallout;

    mutable std::mutex mLock;   // guards everything below
    FileIdentity mIdentity;   // of the socket file at mPath that is this port's
    UniqueFd mListenFd;
    bool mValid = true;
    std::shared_ptr<RunLoop> mLoop;
    std::vector<std::string> mModes;
    std::shared_ptr<FdSource> mListenSource;
    std::map<int, std::shared_ptr<Connection>> mConnections;
    unsigned mRefusedPeers = 0;
    size_t mHeldTotal = 0;   // request bytes held by every connection
    size_t mMaxBuffered = kMessagePortMaxBuffered;
    int64_t mIdleTimeout = kMessagePortIdleTimeoutNanos;
    std::shared_ptr<RunLoopTimer> mIdleTimer;
    std::shared_ptr<RunLoopTimer> mResumeTimer;   // set while accepting waits for descriptors
    bool mOutOfDescriptorsSaid = false;
    std::function<void()> mHangUpCallout;   // called on the loop's thread
};

// Wakes a client that waits for a port to appear, in place of looking for
// it often: `callout` runs on the loop the watch was added to when an entry
// of the port's name is made, changed or moved into the runtime folder, or
// when the folder itself goes (removed or moved; Follow then takes up the
// folder made again). A port that has just appeared may not listen yet: a
// look soon after is the waiter's. None when no watch can be made (out of
// descriptors): the waiter looks now and then instead. On the thread of the
// loop it was added to.
class MessagePortWatch {
public:
    static std::unique_ptr<MessagePortWatch> Create(const std::string& name, std::function<void()> callout);
    ~MessagePortWatch();
    MessagePortWatch(const MessagePortWatch&) = delete;
    MessagePortWatch& operator=(const MessagePortWatch&) = delete;

    bool AddToRunLoop(RunLoop& loop, const std::string& mode);
    // Watches the runtime folder now at its path, unless it watches one
    // already; true while it watches one (false while there is none).
    bool Follow();

    struct Token {};
    MessagePortWatch(Token, std::string name, UniqueFd fd, std::function<void()> callout);

private:
    void OnReadable();

    const std::string mName;
    const UniqueFd mFd;
    const std::function<void()> mCallout;
    int mWatch = -1;   // the folder's watch; none while -1
    std::shared_ptr<FdSource> mSource;
};

// The sending end: a connection to a live port. Any thread; a request made
// while another is outstanding (from another thread, or re-entrantly from a
// run of the loop) goes over a connection of its own.
class RemoteMessagePort {
public:
    // None when no live port of a permitted user answers the name.
    static std::shared_ptr<RemoteMessagePort> Lookup(const std::string& name);

    ~RemoteMessagePort();
    RemoteMessagePort(const RemoteMessagePort&) = delete;
    RemoteMessagePort& operator=(const RemoteMessagePort&) = delete;

    const std::string& Name() const { return mName; }
    // False once invalidated or once the peer is seen to be gone.
    bool IsValid();
    void Invalidate();

    // Sends one request and waits for its reply. While it waits, the calling
    // thread's run loop runs in `replyMode` (an empty mode only waits). A
    // reply of "none" means the server answered without data. Both timeouts
    // are seconds of the platform clock; without a reply mode they are
    // seconds of real time too, whichever pass first, so that the wait ends
    // also while a virtual clock stands still.
    MessagePortResult SendRequest(int32_t messageId, const MessagePortBytes& data, double sendTimeout,
                                  double receiveTimeout, const std::string& replyMode,
                                  MessagePortReply* reply);

    // Sends one request without waiting for its reply: done once the bytes
    // are written within `sendTimeout`, seconds of real time whatever the
    // platform clock (the peer reads at its own speed). It goes over a
    // connection of its own whose replies are read and thrown away before
    // and after each write, so neither end piles them up. Invalid once the
    // peer is seen to be gone; after a timeout too (the stream may be out
    // of step).
    MessagePortResult SendOneWay(int32_t messageId, const MessagePortBytes& data, double sendTimeout);
    // The same, but it never waits for room: when the connection takes
    // none of the request at once, NoRoom, nothing written and the port as
    // it was. A request begun is written whole within `sendTimeout`.
    MessagePortResult SendOneWayIfRoom(int32_t messageId, const MessagePortBytes& data, double sendTimeout);

    // For a peer that is only ever sent to one way, from one thread: a port
    // that holds no connection until it is reached or sent to, and then the
    // one-way connection alone. None when the name cannot name a port.
    static std::shared_ptr<RemoteMessagePort> OneWay(const std::string& name);
    // How the peer stands, its one-way connection made (again) when there
    // is none or the peer closed it (as a port closes one left idle):
    // Open, Busy (its port lives but takes no connection now, its backlog
    // full: a look later may find it), or Gone (no port answers the name;
    // the port is invalid from then on).
    enum class Reach { Open, Busy, Gone };
    Reach ReachOneWay();
    // Requests framed already (each [u32 message id][u32 length][bytes],
    // one after the other), sent one way in one write as SendOneWayIfRoom
    // sends one: NoRoom too while the peer's port takes no connection.
    MessagePortResult SendFramedOneWayIfRoom(const MessagePortBytes& framed, double sendTimeout);
    // The one-way connection's descriptor, -1 while there is none: for a
    // watch of its hang-up, by the thread that sends, until its next send
    // or reach.
    int OneWayConnection();
    // Any thread: the peer sees this port's connections end at once (a send
    // under way fails), and nothing more is sent; their descriptors close
    // with the port.
    void HangUp();

    struct Token {};
    RemoteMessagePort(Token, std::string name, std::string path, UniqueFd fd);

private:
    MessagePortResult SendOneWay(int32_t messageId, const MessagePortBytes& data, double sendTimeout, bool ifRoom);
    // Writes `head` then `body` over the one-way connection (made when
    // there is none), the caller holding mOneWayLock.
    MessagePortResult SendOneWayLocked(const uint8_t* head, size_t headSize, const MessagePortBytes& body,
                                       double sendTimeout, bool ifRoom);
    // The one-way connection, made when there is none; the caller holds
    // mOneWayLock. Gone invalidates the port.
    Reach ConnectOneWayLocked();
    // Sets the one-way connection, the caller holding mOneWayLock.
    void SetOneWayLocked(UniqueFd fd);

    const std::string mName;
    const std::string mPath;
    std::mutex mLock;   // guards the fields below
    UniqueFd mFd;       // the shared connection; none after it was dropped
    int64_t mReadTimeout = 0;   // the shared connection's receive timeout (ns)
    bool mBusy = false;
    bool mValid = true;
    UniqueFd mOneWayFd;   // the one-way connection, made by its first send; guarded by both locks
    int mOneWayNumber = -1;   // its descriptor, read under mLock alone (HangUp)
    bool mHungUp = false;
    std::mutex mOneWayLock;   // one one-way send at a time; taken before mLock
};

} // namespace plat
