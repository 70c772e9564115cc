#include "Platform/MessagePort.h"

#include "Platform/Clock.h"
#include "Platform/Folders.h"
#include "Platform/MessagePortFraming.h"
#include "Platform/RunLoop.h"
#include "tests/Platform/ScopedEnv.h"
#include "tests/Platform/ServedPort.h"
#include "tests/Support/ChildErrors.h"
#include "tests/Support/DescriptorLimit.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Support/TestEnvironment.h"
#include "tests/Support/UnixSockets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using plat::LocalMessagePort;
using plat::MessagePortBytes;
using plat::MessagePortReply;
using plat::MessagePortResult;
using plat::RemoteMessagePort;

std::string UniqueName(const char* stem)
{
    static int counter = 0;
    return std::string("com.orvel.test.") + stem + "." + std::to_string(::getpid()) + "." +
           std::to_string(++counter);
}

using orveltest::ServedPort;

int RawConnect(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until `count` bytes arrived or the peer closed.
MessagePortBytes ReadBytes(int fd, size_t count)
{
    MessagePortBytes bytes;
    uint8_t chunk[256];
    while (bytes.size() < count) {
        const ssize_t n = ::recv(fd, chunk, std::min(sizeof(chunk), count - bytes.size()), 0);
        if (n <= 0) {
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

MessagePortReply Echo(int32_t id, const MessagePortBytes& data)
{
    if (id == 1) {
        return std::nullopt;
    }
    if (id == 2) {
        return MessagePortBytes{};
    }
    MessagePortBytes reply = data;
    reply.push_back(static_cast<uint8_t>(id));
    return reply;
}

TEST(MessagePort, PeerCheckAllowsOnlyTheSameUserOrRoot)
{
    struct Case {
        uid_t peer;
        uid_t self;
        bool allowed;
    };
    const Case cases[] = {
        {1000, 1000, true}, {0, 1000, true}, {1001, 1000, false}, {1000, 0, false}, {0, 0, true}, {65534, 1000, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::MessagePortPeerAllowed(c.peer, c.self), c.allowed) << c.peer << " to " << c.self;
    }
}

TEST(MessagePort, NamesThatAreNoPortName)
{
    const std::string folder = plat::RuntimeFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(plat::MessagePortPath("com.orvel.GlidewellMessageServer"), folder + "/com.orvel.GlidewellMessageServer");
    EXPECT_EQ(plat::MessagePortNameProblem("com.orvel.GlidewellMessageServer"), "");
    const std::string tooLong(107 - folder.size(), 'x');
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../escape", "a/b", tooLong}) {
        EXPECT_EQ(plat::MessagePortPath(bad), "") << bad;
        EXPECT_EQ(LocalMessagePort::Create(bad, Echo), nullptr) << bad;
        EXPECT_EQ(RemoteMessagePort::Lookup(bad), nullptr) << bad;
        // Said as the port's making says it.
        std::string problem;
        EXPECT_EQ(LocalMessagePort::Create(bad, Echo, &problem), nullptr);
        EXPECT_EQ(plat::MessagePortNameProblem(bad), problem);
    }
    EXPECT_EQ(plat::MessagePortNameProblem(""), "\"\" cannot name a message port");
    EXPECT_EQ(plat::MessagePortNameProblem(tooLong), "the message port " + folder + "/" + tooLong +
                                                         " is too long a path for a socket (108 bytes, at most 107)");
    EXPECT_EQ(plat::MessagePortNameProblem(tooLong.substr(1)), "") << "the longest that fits";
}

TEST(MessagePort, NoReplyEmptyReplyAndDataDiffer)
{
    const std::string name = UniqueName("echo");
    ServedPort served(name, Echo);
    ASSERT_NE(served.Port(), nullptr);
    auto remote = RemoteMessagePort::Lookup(name);
    ASSERT_NE(remote, nullptr);

    MessagePortReply reply = MessagePortBytes{9};
    EXPECT_EQ(remote->SendRequest(1, {1, 2}, 1, 1, "", &reply), MessagePortResult::Success);
    EXPECT_FALSE(reply.has_value());

    EXPECT_EQ(remote->SendRequest(2, {1, 2}, 1, 1, "", &reply), MessagePortResult::Success);
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->empty());

    EXPECT_EQ(remote->SendRequest(7, {1, 2}, 1, 1, "", &reply), MessagePortResult::Success);
    EXPECT_EQ(reply, (MessagePortBytes{1, 2, 7}));

    // A large block in both directions on the same connection.
    MessagePortBytes big(3 * 1024 * 1024);
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<uint8_t>(i * 7);
    }
    // Real sockets and a real clock: the bound only stops a hang, and holds
    // under ThreadSanitizer on a loaded machine.
    EXPECT_EQ(remote->SendRequest(5, big, 120, 120, "", &reply), MessagePortResult::Success);
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(reply->size(), big.size() + 1);
    EXPECT_TRUE(std::equal(big.begin(), big.end(), reply->begin()));
    EXPECT_TRUE(remote->IsValid());
}

TEST(MessagePort, WireFramesByteForByte)
{
    const std::string name = UniqueName("wire");
    ServedPort served(name, Echo);
    const int fd = RawConnect(plat::MessagePortPath(name));
    ASSERT_GE(fd, 0);
    const uint8_t request[] = {0x07, 0, 0, 0, 0x02, 0, 0, 0, 0xAA, 0xBB};
    ASSERT_EQ(::send(fd, request, sizeof(request), 0), static_cast<ssize_t>(sizeof(request)));
    EXPECT_EQ(ReadBytes(fd, 8), (MessagePortBytes{0x01, 0x03, 0, 0, 0, 0xAA, 0xBB, 0x07}));
    const uint8_t noReply[] = {0x01, 0, 0, 0, 0x01, 0, 0, 0, 0xAA};
    ASSERT_EQ(::send(fd, noReply, sizeof(noReply), 0), static_cast<ssize_t>(sizeof(noReply)));
    EXPECT_EQ(ReadBytes(fd, 5), (MessagePortBytes{0x00, 0, 0, 0, 0}));
    ::close(fd);
}

TEST(MessagePort, FrameOverTheCapIsRefused)
{
    orveltest::DiagCapture diag;
    const std::string name = UniqueName("cap");
    int calls = 0;
    ServedPort served(name, [&](int32_t, const MessagePortBytes&) -> MessagePortReply {
        ++calls;
        return MessagePortBytes{};
    });
    const int fd = RawConnect(plat::MessagePortPath(name));
    ASSERT_GE(fd, 0);
    uint8_t header[8] = {0x07, 0, 0, 0};
    const uint32_t length = plat::kMessagePortMaxFrame + 1;
    std::memcpy(header + 4, &length, 4);
    ASSERT_EQ(::send(fd, header, sizeof(header), 0), 8);
    EXPECT_TRUE(ReadBytes(fd, 1).empty());   // closed without an answer
    ::close(fd);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(diag.HasSyslog("message port frame over the size limit refused"));
}

TEST(MessagePort, LiveNameIsRefusedStaleSocketReplaced)
{
    const std::string name = UniqueName("live");
    ServedPort served(name, Echo);
    EXPECT_EQ(LocalMessagePort::Create(name, Echo), nullptr);

    // A socket file nobody listens on any more.
    const std::string stale = UniqueName("stale");
    const std::string path = plat::MessagePortPath(stale);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    EXPECT_EQ(RemoteMessagePort::Lookup(stale), nullptr);
    auto port = LocalMessagePort::Create(stale, Echo);
    EXPECT_NE(port, nullptr);
    port.reset();
    EXPECT_NE(::access(path.c_str(), F_OK), 0);   // the name goes with the port
}

// A port whose name went (its runtime folder removed, its socket removed
// or a dead one put in its place) is bound anew there, the folder made
// again private, and the connections it had are still served. A folder
// made again open to others, or a name another live port answers, is not
// taken.
TEST(MessagePort, APortWhoseNameWentIsBoundAnewAndKeepsItsConnections)
{
    namespace fs = std::filesystem;
    const orveltest::TempDir dir;
    const fs::path runtime = dir.Path() / "run";
    orveltest::ScopedEnv env("ORVEL_RUNTIME_DIR", runtime.string());
    const std::string name = "com.orvel.test.rebind";
    ServedPort served(name, Echo);
    ASSERT_NE(served.Port(), nullptr);
    const std::string path = plat::MessagePortPath(name);
    const auto answers = [](RemoteMessagePort& remote) {
        MessagePortReply reply;
        return remote.SendRequest(3, {7}, 5, 5, "", &reply) == MessagePortResult::Success &&
               reply == MessagePortBytes{7, 3};
    };
    const auto rebind = [&served](std::string* problem) {
        return served.Call([&] { return served.Port()->Rebind(problem); });
    };
    auto before = RemoteMessagePort::Lookup(name);
    ASSERT_NE(before, nullptr);
    ASSERT_TRUE(answers(*before));
    EXPECT_TRUE(served.Port()->HoldsItsName());
    std::string problem = "unset";
    EXPECT_TRUE(rebind(&problem)) << "nothing to do";
    EXPECT_EQ(problem, "");

    for (const orveltest::SNameSpoil& c : orveltest::WaysANameGoes(runtime, path, SOCK_STREAM)) {
        SCOPED_TRACE(c.what);
        c.spoil();
        EXPECT_FALSE(served.Port()->HoldsItsName());
        EXPECT_EQ(RemoteMessagePort::Lookup(name), nullptr);
        problem = "unset";
        EXPECT_TRUE(rebind(&problem));
        EXPECT_EQ(problem, "");
        EXPECT_TRUE(served.Port()->HoldsItsName());
        EXPECT_EQ(fs::status(runtime).permissions(), fs::perms::owner_all);
        auto after = RemoteMessagePort::Lookup(name);
        ASSERT_NE(after, nullptr);
        EXPECT_TRUE(answers(*after));
        EXPECT_TRUE(answers(*before)) << "a connection made before the name went";
    }

    fs::remove_all(runtime);
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    EXPECT_FALSE(rebind(&problem));
    EXPECT_EQ(problem, "the runtime folder " + runtime.string() +
                           " is open to others (mode 0755); it must be private (mode 0700)");
    EXPECT_TRUE(fs::is_empty(runtime));

    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    ServedPort other(name, Echo);
    ASSERT_NE(other.Port(), nullptr);
    EXPECT_FALSE(rebind(&problem));
    EXPECT_EQ(problem, "another process (" + std::to_string(::getpid()) + ") serves the message port " + path);
    EXPECT_TRUE(other.Port()->HoldsItsName()) << "left to the port that answers there";
    EXPECT_TRUE(answers(*before));
}

// A watch for a port's name wakes its waiter when that port is made in the
// runtime folder, and when the folder goes; once the folder is made again,
// Follow watches it, and the port made there wakes the waiter too.
TEST(MessagePort, AWatchWakesItsWaiterWhenThePortIsMadeOrItsFolderGoes)
{
    namespace fs = std::filesystem;
    const orveltest::TempDir dir;
    const fs::path runtime = dir.Path() / "run";
    orveltest::ScopedEnv env("ORVEL_RUNTIME_DIR", runtime.string());
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const std::string name = "com.orvel.test.watched";
    int calls = 0;
    const auto watch = plat::MessagePortWatch::Create(name, [&calls] { ++calls; });
    ASSERT_NE(watch, nullptr);
    ASSERT_TRUE(watch->AddToRunLoop(plat::RunLoop::Current(), plat::kDefaultRunLoopMode));
    // Served until the callout has run `count` times (a hang guard only).
    const auto calledTimes = [&calls](int count) {
        const int64_t guard = plat::AddNanos(plat::NowNanos(), 60'000'000'000);
        while (calls < count && plat::NowNanos() < guard) {
            plat::RunLoop::Current().RunInMode(plat::kDefaultRunLoopMode, 0.05, true);
        }
        return calls == count;
    };

    auto port = std::make_unique<ServedPort>(name, Echo);
    ASSERT_NE(port->Port(), nullptr);
    EXPECT_TRUE(calledTimes(1));
    port.reset();
    fs::remove_all(runtime);
    EXPECT_TRUE(calledTimes(2));
    EXPECT_FALSE(watch->Follow()) << "no folder to watch";

    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    EXPECT_TRUE(watch->Follow());
    port = std::make_unique<ServedPort>(name, Echo);
    ASSERT_NE(port->Port(), nullptr);
    EXPECT_TRUE(calledTimes(3));
}

TEST(MessagePort, PeerGoneMakesTheRemoteInvalid)
{
    const std::string name = UniqueName("gone");
    auto served = std::make_unique<ServedPort>(name, Echo);
    auto remote = RemoteMessagePort::Lookup(name);
    ASSERT_NE(remote, nullptr);
    EXPECT_TRUE(remote->IsValid());
    served.reset();
    EXPECT_FALSE(remote->IsValid());
    MessagePortReply reply;
    EXPECT_EQ(remote->SendRequest(3, {}, 1, 1, "", &reply), MessagePortResult::Invalid);
    EXPECT_EQ(RemoteMessagePort::Lookup(name), nullptr);
}

TEST(MessagePort, ReceiveTimeoutOnVirtualTimeThenTheNextRequestIsNotConfused)
{
    plat::ScopedManualClock clock;
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    const std::string name = UniqueName("slow");
    ServedPort served(name, [&](int32_t id, const MessagePortBytes&) -> MessagePortReply {
        if (id == 1) {
            clock.AdvanceSeconds(10.0);   // longer than the caller waits
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return released; });
            return MessagePortBytes{0xEE};   // too late
        }
        return MessagePortBytes{static_cast<uint8_t>(id)};
    });
    auto remote = RemoteMessagePort::Lookup(name);
    ASSERT_NE(remote, nullptr);
    MessagePortReply reply;
    EXPECT_EQ(remote->SendRequest(1, {}, 5, 5, "", &reply), MessagePortResult::ReceiveTimeout);
    EXPECT_FALSE(reply.has_value());
    {
        std::lock_guard<std::mutex> hold(lock);
        released = true;
    }
    changed.notify_all();
    // The late answer must not be taken for this one.
    EXPECT_EQ(remote->SendRequest(4, {}, 5, 5, "", &reply), MessagePortResult::Success);
    EXPECT_EQ(reply, (MessagePortBytes{4}));
}

// Under a clock that stands still (a run at virtual time whose main thread
// waits), a request's waits end within their seconds of real time: the
// reply of a peer that does not answer, and a request too large for the
// room of a peer that reads nothing meanwhile.
TEST(MessagePort, UnderAClockThatStandsStillARequestsWaitsEndInRealTime)
{
    plat::ScopedManualClock clock;
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    auto release = [&] {
        {
            std::lock_guard<std::mutex> hold(lock);
            released = true;
        }
        changed.notify_all();
    };
    const std::string name = UniqueName("still");
    ServedPort served(name, [&](int32_t, const MessagePortBytes&) -> MessagePortReply {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return released; });
        return MessagePortBytes{1};
    });
    auto remote = RemoteMessagePort::Lookup(name);
    ASSERT_NE(remote, nullptr);
    std::vector<MessagePortResult> results;
    std::atomic<bool> done{false};
    std::thread requests([&] {
        MessagePortReply reply;
        results.push_back(remote->SendRequest(1, {}, 0.2, 0.2, "", &reply));
        results.push_back(remote->SendRequest(2, MessagePortBytes(8 * 1024 * 1024, 2), 0.2, 0.2, "", &reply));
        done = true;
    });
    // A hang guard: waits that never end are let go by the peer.
    for (int i = 0; i < 3000 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool ended = done;
    release();
    requests.join();
    ASSERT_TRUE(ended) << "a wait never ended";
    EXPECT_EQ(results, (std::vector<MessagePortResult>{MessagePortResult::ReceiveTimeout, MessagePortResult::SendTimeout}));
}

TEST(MessagePort, WaitRunsTheCallersLoopInTheReplyModeOnly)
{
    std::mutex lock;
    std::condition_variable changed;
    bool servedMeanwhile = false;
    const std::string name = UniqueName("mode");
    // The answer waits until the caller's loop has served its reply-mode
    // source, so the test shows that the loop ran while waiting.
    ServedPort served(name, [&](int32_t id, const MessagePortBytes&) -> MessagePortReply {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait_for(hold, std::chrono::seconds(20), [&] { return servedMeanwhile; });
        return MessagePortBytes{static_cast<uint8_t>(id)};
    });
    auto remote = RemoteMessagePort::Lookup(name);
    ASSERT_NE(remote, nullptr);

    plat::RunLoop& loop = plat::RunLoop::Current();
    int inReplyMode = 0;
    int inDefault = 0;
    auto replySource = plat::RunLoopSource::Create([&] {
        ++inReplyMode;
        std::lock_guard<std::mutex> hold(lock);
        servedMeanwhile = true;
        changed.notify_all();
    });
    auto defaultSource = plat::RunLoopSource::Create([&] { ++inDefault; });
    loop.AddSource(replySource, "TestReplyMode");
    loop.AddSource(defaultSource, plat::kCommonRunLoopModes);
    replySource->Signal();
    defaultSource->Signal();

    MessagePortReply reply;
    EXPECT_EQ(remote->SendRequest(9, {}, 5, 5, "TestReplyMode", &reply), MessagePortResult::Success);
    EXPECT_EQ(reply, (MessagePortBytes{9}));
    EXPECT_EQ(inReplyMode, 1);
    EXPECT_EQ(inDefault, 0);
    loop.RunInMode(plat::kDefaultRunLoopMode, 0, false);
    EXPECT_EQ(inDefault, 1);
    replySource->Invalidate();
    defaultSource->Invalidate();
}

} // namespace

namespace {

// A request made while another to the same port is outstanding (here from
// the caller's loop, run while it waits) goes over a connection of its own,
// and the server answers it while its first callout is still running.
TEST(MessagePort, NestedRequestsOnBothSides)
{
    const std::string name = UniqueName("nested");
    bool secondServed = false;
    std::vector<int32_t> order;
    ServedPort served(name, [&](int32_t id, const MessagePortBytes&) -> MessagePortReply {
        order.push_back(id);
        if (id == 1) {
            plat::RunLoop& loop = plat::RunLoop::Current();
            for (int i = 0; i < 2000 && !secondServed; ++i) {
                loop.RunInMode(plat::kDefaultRunLoopMode, 0.01, true);
            }
        } else {
            secondServed = true;
        }
        order.push_back(-id);
        return MessagePortBytes{static_cast<uint8_t>(id)};
    });
    auto remote = RemoteMessagePort::Lookup(name);
    ASSERT_NE(remote, nullptr);

    MessagePortReply inner;
    MessagePortResult innerResult = MessagePortResult::TransportError;
    auto source = plat::RunLoopSource::Create(
        [&] { innerResult = remote->SendRequest(2, {}, 5, 5, "", &inner); });
    plat::RunLoop::Current().AddSource(source, "NestedMode");
    source->Signal();

    MessagePortReply outer;
    EXPECT_EQ(remote->SendRequest(1, {}, 5, 5, "NestedMode", &outer), MessagePortResult::Success);
    EXPECT_EQ(outer, (MessagePortBytes{1}));
    EXPECT_EQ(innerResult, MessagePortResult::Success);
    EXPECT_EQ(inner, (MessagePortBytes{2}));
    EXPECT_EQ(order, (std::vector<int32_t>{1, 2, -2, -1}));
    EXPECT_TRUE(remote->IsValid());
    source->Invalidate();
}

} // namespace

namespace {

// Needs root: a child process turns into another user and knocks. The
// private folder keeps such a user out in the first place; here it is opened
// on purpose so that the connection itself has to be refused.
TEST(MessagePort, PeerOfAnotherUserIsRefused)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    orveltest::DiagCapture diag;
    const std::string name = UniqueName("others");
    int calls = 0;
    ServedPort served(name, [&](int32_t, const MessagePortBytes&) -> MessagePortReply {
        ++calls;
        return MessagePortBytes{1};
    });
    const std::string path = plat::MessagePortPath(name);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    // Let others through this test run's own folders on the way to the
    // socket, and through nothing else.
    std::vector<std::pair<std::string, mode_t>> opened;
    bool reachedTestRoot = false;
    for (std::string dir = plat::RuntimeFolder(); !reachedTestRoot && dir.size() > 1;
         dir = dir.substr(0, dir.rfind('/'))) {
        reachedTestRoot = dir.substr(dir.rfind('/') + 1).rfind("orveltest-", 0) == 0;
        struct stat st{};
        if (::stat(dir.c_str(), &st) == 0 && !(st.st_mode & S_IXOTH)) {
            opened.emplace_back(dir, st.st_mode & 07777);
            ::chmod(dir.c_str(), (st.st_mode & 07777) | S_IXOTH);
        }
    }
    if (!reachedTestRoot) {
        for (const auto& [dir, mode] : opened) {
            ::chmod(dir.c_str(), mode);
        }
        GTEST_SKIP() << "runtime folder is not inside a test folder";
    }

    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(2);
        }
        const int fd = RawConnect(path);
        if (fd < 0) {
            ::_exit(3);
        }
        const uint8_t request[] = {0x07, 0, 0, 0, 0, 0, 0, 0};
        ::send(fd, request, sizeof(request), MSG_NOSIGNAL);
        uint8_t byte = 0;
        const ssize_t n = ::recv(fd, &byte, 1, 0);
        ::_exit(n > 0 ? 1 : 0);   // 0: closed without an answer
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (const auto& [dir, mode] : opened) {
        ::chmod(dir.c_str(), mode);
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(served.Port()->RefusedPeers(), 1u);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(diag.HasSyslog("message port request from another user refused"));

    // The owner is still served.
    auto remote = RemoteMessagePort::Lookup(name);
    ASSERT_NE(remote, nullptr);
    MessagePortReply reply;
    EXPECT_EQ(remote->SendRequest(3, {}, 5, 5, "", &reply), MessagePortResult::Success);
    EXPECT_EQ(calls, 1);
}

// A port served by this thread's loop, run only when the test says so: with
// a manual clock every timeout is virtual.
class PortHere {
public:
    explicit PortHere(const std::string& name, LocalMessagePort::Callout callout = Echo)
        : mPort(LocalMessagePort::Create(name, std::move(callout))), mPath(plat::MessagePortPath(name))
    {
        if (mPort) {
            mPort->AddToRunLoop(plat::RunLoop::Current(), plat::kCommonRunLoopModes);
        }
    }
    ~PortHere() { mPort.reset(); }

    LocalMessagePort* operator->() { return mPort.get(); }
    explicit operator bool() const { return mPort != nullptr; }
    const std::string& Path() const { return mPath; }

    // Serves what is waiting and fires the timers that are due.
    void RunNow()
    {
        for (int i = 0; i < 8; ++i) {
            plat::RunLoop::Current().RunInMode(plat::kDefaultRunLoopMode, 0, false);
        }
    }

    // Runs the loop until `fd` has something to read or the peer closed it.
    bool RunUntilReadable(int fd)
    {
        for (int i = 0; i < 200; ++i) {
            RunNow();
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 0) > 0) {
                return true;
            }
        }
        return false;
    }

private:
    std::shared_ptr<LocalMessagePort> mPort;
    std::string mPath;
};

void SendHeader(int fd, uint32_t id, uint32_t length)
{
    uint8_t header[8];
    std::memcpy(header, &id, 4);
    std::memcpy(header + 4, &length, 4);
    ASSERT_EQ(::send(fd, header, sizeof header, MSG_NOSIGNAL), 8);
}

bool PeerClosed(int fd)
{
    uint8_t byte = 0;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

TEST(MessagePortLimits, IdleConnectionsAreDroppedAfterTheTimeoutOnTheClockATestMoves)
{
    plat::ScopedManualClock clock;
    PortHere port(UniqueName("idle"));
    ASSERT_TRUE(port);
    port->SetLimits(0, 10'000'000'000);
    const int silent = RawConnect(port.Path());
    const int talker = RawConnect(port.Path());
    ASSERT_GE(silent, 0);
    ASSERT_GE(talker, 0);
    port.RunNow();
    EXPECT_EQ(port->ConnectionCount(), 2u);

    clock.AdvanceSeconds(6);
    SendHeader(talker, 7, 1);
    const uint8_t body = 0x42;
    ASSERT_EQ(::send(talker, &body, 1, 0), 1);
    ASSERT_TRUE(port.RunUntilReadable(talker));
    EXPECT_EQ(ReadBytes(talker, 7), (MessagePortBytes{1, 2, 0, 0, 0, 0x42, 7}));

    // The silent one has said nothing for 12 s, the talker for 6 s.
    clock.AdvanceSeconds(6);
    port.RunNow();
    EXPECT_EQ(port->ConnectionCount(), 1u);
    EXPECT_TRUE(PeerClosed(silent));
    EXPECT_FALSE(PeerClosed(talker));

    // A request that arrives as the time runs out is served, not dropped.
    clock.AdvanceSeconds(10);
    SendHeader(talker, 7, 0);
    ASSERT_TRUE(port.RunUntilReadable(talker));
    EXPECT_EQ(ReadBytes(talker, 6), (MessagePortBytes{1, 1, 0, 0, 0, 7}));
    EXPECT_EQ(port->ConnectionCount(), 1u);

    clock.AdvanceSeconds(10);
    port.RunNow();
    EXPECT_EQ(port->ConnectionCount(), 0u);
    EXPECT_TRUE(PeerClosed(talker));
    ::close(silent);
    ::close(talker);
}

// At virtual time the clock jumps to the loop's next timer whenever the
// loop would wait, the port's own idle sweep among them: a peer is still
// given the idle time in real time, not dropped as soon as it connects.
TEST(MessagePortLimits, AtVirtualTimeAPeerIsGivenTheIdleTimeInRealTime)
{
    plat::ScopedVirtualClock clock(plat::NowNanos());
    plat::RunLoop& loop = plat::RunLoop::Main();
    PortHere port(UniqueName("virtual-idle"));
    ASSERT_TRUE(port);
    port->SetLimits(0, 2'000'000'000);
    const int silent = RawConnect(port.Path());
    ASSERT_GE(silent, 0);
    // A run's own time is on the virtual clock too: the loop is run again
    // until the real time is up.
    const auto runFor = [&loop](int64_t realNanos) {
        const int64_t end = plat::RealNowNanos() + realNanos;
        while (plat::RealNowNanos() < end) {
            loop.RunInMode(plat::kDefaultRunLoopMode, 3600, false);
        }
    };
    const int64_t start = plat::NowNanos();
    runFor(300'000'000);
    ASSERT_GT(plat::NowNanos() - start, 2'000'000'000) << "the clock did not jump past the idle time";
    EXPECT_EQ(port->ConnectionCount(), 1u);
    EXPECT_FALSE(PeerClosed(silent));

    // Its real idle time past, it is dropped as ever.
    port->SetLimits(0, 100'000'000);
    runFor(400'000'000);
    EXPECT_EQ(port->ConnectionCount(), 0u);
    EXPECT_TRUE(PeerClosed(silent));
    ::close(silent);
}

// A one-way message is sent when the peer took it whole, also when the peer
// ends at once on it (a client that quits on the driver's closing notice),
// before the sender has looked at its connection again; so that the race
// comes up, the peer runs on the sender's processor. A peer that closes
// with the message unread did not take it.
TEST(MessagePortOneWay, AMessageThePeerTookWholeIsSentHoweverSoonItClosesAfter)
{
    const std::string name = UniqueName("taken");
    const std::string path = plat::MessagePortPath(name);
    const int listener = orveltest::BoundUnixSocket(SOCK_STREAM, path);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    cpu_set_t before;
    ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(::sched_getcpu(), &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    constexpr int kMessages = 300;
    const MessagePortBytes body(64, 0x5a);
    const size_t frame = plat::kMessagePortRequestHeaderSize + body.size();
    std::atomic<bool> unread{false};
    std::atomic<int> taken{0};   // messages read whole, their connection closed
    std::thread peer([&] {
        std::vector<pollfd> open{pollfd{listener, POLLIN, 0}};
        while (!unread || open.size() > 1) {
            if (::poll(open.data(), open.size(), 10000) <= 0) {
                break;
            }
            if (open[0].revents != 0) {
                open.push_back(pollfd{::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC), POLLIN, 0});
            }
            for (size_t i = 1; i < open.size(); ++i) {
                if (open[i].revents == 0) {
                    continue;
                }
                // A frame whole, then the end of its connection at once; at
                // the last, the end with nothing read.
                const bool reads = !unread;
                std::vector<uint8_t> in(frame);
                size_t got = 0;
                while (reads && got < frame) {
                    const ssize_t n = ::recv(open[i].fd, in.data() + got, frame - got, 0);
                    if (n <= 0) {
                        break;
                    }
                    got += static_cast<size_t>(n);
                }
                ::close(open[i].fd);
                open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
                if (got == frame) {
                    taken.fetch_add(1);
                    taken.notify_all();
                }
                if (!reads) {
                    return;
                }
                break;
            }
        }
    });
    auto remote = RemoteMessagePort::Lookup(name);
    ASSERT_NE(remote, nullptr);
    int sent = 0;
    for (int i = 0; i < kMessages; ++i) {
        const MessagePortResult result = remote->SendOneWay(7, body, 5);
        EXPECT_EQ(result, MessagePortResult::Success) << "message " << i;
        if (result != MessagePortResult::Success) {
            break;
        }
        ++sent;
        taken.wait(i);
    }
    EXPECT_EQ(sent, kMessages);
    EXPECT_EQ(taken.load(), sent);
    ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
    unread = true;
    EXPECT_EQ(remote->SendOneWay(7, MessagePortBytes(1 << 20, 0x5a), 5), MessagePortResult::Invalid);
    peer.join();
    ::close(listener);
    ::unlink(path.c_str());
}

TEST(MessagePortLimits, AClientWhoseIdleConnectionWasDroppedIsServedAgain)
{
    const std::string name = UniqueName("redial");
    ServedPort served(name, Echo);
    ASSERT_NE(served.Port(), nullptr);
    auto remote = RemoteMessagePort::Lookup(name);
    ASSERT_NE(remote, nullptr);
    MessagePortReply reply;
    ASSERT_EQ(remote->SendRequest(3, {}, 5, 5, "", &reply), MessagePortResult::Success);
    served.Port()->SetLimits(0, 20'000'000);
    for (int i = 0; i < 500 && served.Port()->ConnectionCount() != 0; ++i) {
        ::usleep(2000);
    }
    ASSERT_EQ(served.Port()->ConnectionCount(), 0u);
    // The connection made again must not itself fall to the short limit
    // on a slow machine before the request goes out.
    served.Port()->SetLimits(0, 0);
    EXPECT_TRUE(remote->IsValid());
    EXPECT_EQ(remote->SendRequest(4, {}, 5, 5, "", &reply), MessagePortResult::Success);
    EXPECT_EQ(reply, (MessagePortBytes{4}));
    EXPECT_EQ(remote->SendOneWay(5, {}, 5), MessagePortResult::Success);
}

TEST(MessagePortLimits, AHeaderPromisesNothingAndTheLargestHolderMakesRoomForANewcomer)
{
    orveltest::DiagCapture diag;
    PortHere port(UniqueName("bound"));
    ASSERT_TRUE(port);

    // Two headers that each declare the largest frame hold 16 bytes between
    // them: a third client is served, and they are not turned away either.
    const int promiser1 = RawConnect(port.Path());
    const int promiser2 = RawConnect(port.Path());
    SendHeader(promiser1, 7, plat::kMessagePortMaxFrame - 8);
    SendHeader(promiser2, 7, plat::kMessagePortMaxFrame - 8);
    port.RunNow();
    const int asker = RawConnect(port.Path());
    SendHeader(asker, 7, 0);
    ASSERT_TRUE(port.RunUntilReadable(asker));
    EXPECT_EQ(ReadBytes(asker, 6), (MessagePortBytes{1, 1, 0, 0, 0, 7}));
    EXPECT_FALSE(PeerClosed(promiser1));
    EXPECT_FALSE(PeerClosed(promiser2));
    for (int fd : {promiser1, promiser2, asker}) {
        ::close(fd);
    }
    port.RunNow();

    // Bytes that came count: past the limit, the one holding the most goes,
    // and the newcomer that crossed it is served.
    port->SetLimits(1000, 0);
    const int largest = RawConnect(port.Path());
    SendHeader(largest, 7, 600);
    ASSERT_EQ(::send(largest, MessagePortBytes(500, 0x11).data(), 500, 0), 500);
    const int second = RawConnect(port.Path());
    SendHeader(second, 7, 600);
    ASSERT_EQ(::send(second, MessagePortBytes(400, 0x22).data(), 400, 0), 400);
    port.RunNow();   // 508 and 408 bytes held
    const int newcomer = RawConnect(port.Path());
    SendHeader(newcomer, 7, 100);
    ASSERT_EQ(::send(newcomer, MessagePortBytes(100, 0x33).data(), 100, 0), 100);
    ASSERT_TRUE(port.RunUntilReadable(newcomer));
    EXPECT_EQ(ReadBytes(newcomer, 5 + 101).size(), 106u);
    EXPECT_TRUE(PeerClosed(largest));
    EXPECT_TRUE(diag.HasSyslog("message port " + port->Name() +
                               ": over the limit of buffered bytes; the connection holding the most closed"));

    // The other holder finishes its frame and is served whole.
    ASSERT_EQ(::send(second, MessagePortBytes(200, 0x22).data(), 200, 0), 200);
    ASSERT_TRUE(port.RunUntilReadable(second));
    EXPECT_EQ(ReadBytes(second, 5 + 601).size(), 606u);
    EXPECT_EQ(port->ConnectionCount(), 2u);
    for (int fd : {largest, second, newcomer}) {
        ::close(fd);
    }
}

// Requests being served may hold more than the limit (here it is lowered
// under them): closing connections that hold nothing frees nothing, so none
// is closed, and the one whose answer was just made still gets it.
TEST(MessagePortLimits, ConnectionsThatHoldNothingAreNotClosedToMakeRoom)
{
    PortHere* self = nullptr;
    int inner = -1;
    bool innerAnswered = false;
    MessagePortBytes innerReply;
    PortHere port(UniqueName("nothing"), [&](int32_t id, const MessagePortBytes& data) -> MessagePortReply {
        if (id == 8) {
            // The outer request, 500 bytes, is served while this runs.
            SendHeader(inner, 9, 0);
            innerAnswered = self->RunUntilReadable(inner);
            innerReply = ReadBytes(inner, 6);
        } else if (id == 9) {
            (*self)->SetLimits(100, 0);
        }
        return Echo(id, id == 8 ? MessagePortBytes{} : data);
    });
    ASSERT_TRUE(port);
    self = &port;
    const int idle = RawConnect(port.Path());
    inner = RawConnect(port.Path());
    const int outer = RawConnect(port.Path());
    port.RunNow();
    ASSERT_EQ(port->ConnectionCount(), 3u);

    SendHeader(outer, 8, 500);
    ASSERT_EQ(::send(outer, MessagePortBytes(500, 0x44).data(), 500, 0), 500);
    ASSERT_TRUE(port.RunUntilReadable(outer));
    EXPECT_TRUE(innerAnswered);
    EXPECT_EQ(innerReply, (MessagePortBytes{1, 1, 0, 0, 0, 9}));
    EXPECT_EQ(ReadBytes(outer, 6), (MessagePortBytes{1, 1, 0, 0, 0, 8}));
    EXPECT_FALSE(PeerClosed(idle));
    EXPECT_EQ(port->ConnectionCount(), 3u);
    for (int fd : {idle, inner, outer}) {
        ::close(fd);
    }
}

TEST(MessagePortLimits, ARequestTrickledSlowerThanTheTimeoutIsClosedAnHonestSlowOneServed)
{
    plat::ScopedManualClock clock;
    PortHere port(UniqueName("trickle"));
    ASSERT_TRUE(port);
    port->SetLimits(0, 10'000'000'000);
    const int trickler = RawConnect(port.Path());
    const int slow = RawConnect(port.Path());
    SendHeader(trickler, 7, 8);
    SendHeader(slow, 7, 2);
    port.RunNow();

    // A byte every 3 s keeps each connection talking, but only the slow
    // one's request is whole within the 10 s.
    const uint8_t byte = 0x42;
    for (int second = 3; second <= 9; second += 3) {
        clock.AdvanceSeconds(3);
        ASSERT_EQ(::send(trickler, &byte, 1, 0), 1);
        if (second <= 6) {
            ASSERT_EQ(::send(slow, &byte, 1, 0), 1);
        }
        port.RunNow();
    }
    EXPECT_EQ(ReadBytes(slow, 8), (MessagePortBytes{1, 3, 0, 0, 0, 0x42, 0x42, 7}));
    EXPECT_EQ(port->ConnectionCount(), 2u);

    clock.AdvanceSeconds(3);   // 12 s since the trickler's frame began, 3 s since its last byte
    port.RunNow();
    EXPECT_TRUE(PeerClosed(trickler));
    EXPECT_FALSE(PeerClosed(slow));
    EXPECT_EQ(port->ConnectionCount(), 1u);
    ::close(trickler);
    ::close(slow);
}

// Run in a child process with a descriptor limit, so that the clients fill
// it. While they do, the child counts the passes of its loop that served
// something: a port that waits wakes a few times a second, one that spins
// thousands of times, however slow the machine.
TEST(MessagePortLimits, OutOfDescriptorsThePortWaitsWithoutSpinningAndServesOnceOthersClose)
{
    const std::string name = UniqueName("fds");
    const std::string path = plat::MessagePortPath(name);
    int ready[2];
    int control[2];
    int report[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(control), 0);
    ASSERT_EQ(::pipe(report), 0);
    const orveltest::ChildErrors errors;
    const pid_t child = ::fork();
    if (child == 0) {
        // The port's lines about descriptors running short are due here; an
        // assertion line is not, and goes where the test reads it.
        errors.IntoFile();
        plat::SetDiagHook([](const plat::DiagRecord& record) {
            if (record.kind == plat::DiagKind::Assertion) {
                plat::DeliverByDefault(record);
            }
        });
        ::close(control[1]);
        std::thread server([&] {
            auto port = LocalMessagePort::Create(name, Echo);
            if (!port) {
                ::_exit(2);
            }
            plat::RunLoop& loop = plat::RunLoop::Current();
            port->AddToRunLoop(loop, plat::kCommonRunLoopModes);
            // Each byte from the test starts or ends the count; its end of
            // the pipe closing ends the run.
            bool counting = false;
            bool quit = false;
            auto steer = plat::FdSource::Create(control[0], plat::kFdReadable, [&](plat::FdSource& self, unsigned) {
                char byte = 0;
                if (::read(control[0], &byte, 1) == 1) {
                    counting = !counting;
                } else {
                    quit = true;
                    self.SetEvents(0);
                }
            });
            loop.AddFd(steer, plat::kDefaultRunLoopMode);
            // Room for the descriptors the port keeps free and two clients.
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = orveltest::LimitLeaving(::getpid(), 7);
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                ::_exit(3);
            }
            const char byte = 1;
            if (::write(ready[1], &byte, 1) != 1) {
                ::_exit(4);
            }
            int passes = 0;
            const int64_t guard = plat::AddNanos(plat::NowNanos(), 120'000'000'000);   // a hang guard only
            while (!quit && plat::NowNanos() < guard) {
                if (loop.RunInModeUntil(plat::kDefaultRunLoopMode, guard, true) == plat::RunResult::HandledSource &&
                    counting) {
                    ++passes;
                }
            }
            steer->Invalidate();
            if (::write(report[1], &passes, sizeof passes) != sizeof passes) {
                ::_exit(6);
            }
            ::_exit(0);
        });
        server.join();
        ::_exit(5);
    }
    ::close(ready[1]);
    ::close(control[0]);
    ::close(report[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    std::vector<int> idle;
    for (int i = 0; i < 12; ++i) {
        idle.push_back(RawConnect(path));
        ASSERT_GE(idle.back(), 0);
    }
    const int client = RawConnect(path);
    ASSERT_GE(client, 0);
    SendHeader(client, 7, 0);
    ASSERT_EQ(::write(control[1], "a", 1), 1);
    pollfd pfd{client, POLLIN, 0};
    EXPECT_EQ(::poll(&pfd, 1, 800), 0) << "served with every descriptor taken";
    ASSERT_EQ(::write(control[1], "b", 1), 1);
    for (int fd : idle) {
        ::close(fd);
    }
    EXPECT_EQ(::poll(&pfd, 1, 60'000), 1) << "not served once the others closed";
    EXPECT_EQ(ReadBytes(client, 6), (MessagePortBytes{1, 1, 0, 0, 0, 7}));
    ::close(client);
    ::close(control[1]);

    int passes = -1;
    EXPECT_EQ(::read(report[0], &passes, sizeof passes), static_cast<ssize_t>(sizeof passes));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    errors.Expect("the port's process");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // About eight retries in 0.8 s; a spinning loop makes thousands.
    EXPECT_GE(passes, 0);
    EXPECT_LT(passes, 100) << "the port spun while out of descriptors";
}

TEST(MessagePortLimits, AnUnusableRuntimeFolderIsNamedWithWhatIsWrong)
{
    const orveltest::TempDir dir;
    const std::string file = (dir.Path() / "plain").string();
    std::ofstream(file) << "x";
    struct Case {
        const char* what;
        std::string runtime;
        std::function<void(const std::string&)> prepare;
        std::string expected;
    };
    const std::string open = (dir.Path() / "open").string();
    const std::string blocked = (dir.Path() / "blocked").string();
    const std::string longer = (dir.Path() / std::string(100, 'l')).string();
    const Case cases[] = {
        {"open to others", open, [](const std::string& p) { ::mkdir(p.c_str(), 0755); ::chmod(p.c_str(), 0755); },
         "the runtime folder " + open + " is open to others (mode 0755)"},
        {"not a folder", file, [](const std::string&) {}, "the runtime folder " + file + " is not a folder"},
        {"cannot be made", file + "/run", [](const std::string&) {},
         "the runtime folder " + file + "/run cannot be made in " + file + ": Not a directory"},
        {"a file where the socket goes", blocked,
         [](const std::string& p) {
             ::mkdir(p.c_str(), 0700);
             std::ofstream(p + "/com.orvel.test.blocked") << "x";
         },
         blocked + "/com.orvel.test.blocked is in the way of the message port: it is not a socket"},
        {"too long a path for a socket", longer, [](const std::string& p) { ::mkdir(p.c_str(), 0700); },
         "the message port " + longer + "/com.orvel.test.blocked is too long a path for a socket (" +
             std::to_string(longer.size() + 23) + " bytes, at most 107)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        orveltest::ScopedEnv env("ORVEL_RUNTIME_DIR", c.runtime);
        c.prepare(c.runtime);
        std::string problem;
        EXPECT_EQ(LocalMessagePort::Create("com.orvel.test.blocked", Echo, &problem), nullptr);
        EXPECT_EQ(problem.rfind(c.expected, 0), 0u) << problem;
    }
    // A name that a live port answers is no problem of the folder's; why
    // it is taken is said apart.
    const std::string name = UniqueName("taken");
    ServedPort served(name, Echo);
    std::string problem = "unset";
    EXPECT_EQ(LocalMessagePort::Create(name, Echo, &problem), nullptr);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(plat::MessagePortTakenProblem(name), "another process (" + std::to_string(::getpid()) +
                                                       ") serves the message port " + plat::MessagePortPath(name));
    // So is one whose queue of connections is full: a program that listens
    // there and does not accept.
    const std::string full = UniqueName("full");
    const int listener = orveltest::BoundUnixSocket(SOCK_STREAM, plat::MessagePortPath(full));
    ASSERT_GE(listener, 0);
    const int queued = orveltest::ConnectUnixStream(plat::MessagePortPath(full), false);
    ASSERT_GE(queued, 0);
    ASSERT_LT(orveltest::ConnectUnixStream(plat::MessagePortPath(full), false), 0) << "the queue is full";
    problem = "unset";
    EXPECT_EQ(LocalMessagePort::Create(full, Echo, &problem), nullptr);
    EXPECT_EQ(problem, "");
    ::close(queued);
    ::close(listener);
}

} // namespace

// A port sent to one way only holds no connection until it is reached, and
// then one: a port not there is gone, one whose queue of connections is full
// busy (it lives), and framed requests go in one write. The peer's end of
// that connection is heard by a watch of its hang-up, never its replies;
// and a hang-up from any thread ends the connection for the peer at once,
// and every send after it.
TEST(MessagePortOneWay, AOneWayPortsConnectionIsReachedWatchedForItsEndAndHungUp)
{
    using Reach = RemoteMessagePort::Reach;
    const std::string name = UniqueName("oneway");
    const std::string path = plat::MessagePortPath(name);
    EXPECT_EQ(RemoteMessagePort::OneWay(name)->ReachOneWay(), Reach::Gone);
    const int listener = orveltest::BoundUnixSocket(SOCK_STREAM, path);
    ASSERT_GE(listener, 0);
    const auto port = RemoteMessagePort::OneWay(name);
    EXPECT_EQ(port->OneWayConnection(), -1);
    ASSERT_EQ(port->ReachOneWay(), Reach::Open);
    const int connection = port->OneWayConnection();
    ASSERT_GE(connection, 0);
    std::vector<int> fillers;
    for (int fd; fillers.size() < 64 && (fd = orveltest::ConnectUnixStream(path, false)) >= 0;) {
        fillers.push_back(fd);
    }
    const auto busy = RemoteMessagePort::OneWay(name);
    EXPECT_EQ(busy->ReachOneWay(), Reach::Busy);
    MessagePortBytes framed;
    const uint8_t body[3] = {1, 2, 3};
    plat::AppendRequestFrame(framed, 7, body, sizeof body);
    plat::AppendRequestFrame(framed, 8, body, 1);
    EXPECT_EQ(busy->SendFramedOneWayIfRoom(framed, 1.0), MessagePortResult::NoRoom);
    EXPECT_EQ(port->SendFramedOneWayIfRoom(framed, 1.0), MessagePortResult::Success);
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);   // the first queued: the port's
    ASSERT_GE(peer, 0);
    std::vector<uint8_t> got(framed.size());
    ASSERT_EQ(::recv(peer, got.data(), got.size(), MSG_WAITALL), static_cast<ssize_t>(got.size()));
    EXPECT_EQ(got, framed);

    int heard = 0;
    const auto watch = plat::FdSource::Create(connection, plat::kFdHangUp, [&heard](plat::FdSource&, unsigned events) {
        heard += (events & plat::kFdError) != 0 ? 1 : 100;
    });
    plat::RunLoop::Current().AddFd(watch, plat::kDefaultRunLoopMode);
    const uint8_t reply[5] = {0, 0, 0, 0, 0};
    ASSERT_EQ(::send(peer, reply, sizeof reply, MSG_NOSIGNAL), 5);
    plat::RunLoop::Current().RunInMode(plat::kDefaultRunLoopMode, 0.05, false);
    EXPECT_EQ(heard, 0) << "a reply was taken for the end";

    // The peer's end (a port closes a connection left idle): heard once,
    // and the port reached again over a new one.
    ::close(peer);
    plat::RunLoop::Current().RunInMode(plat::kDefaultRunLoopMode, 0.05, true);
    EXPECT_EQ(heard, 1);
    watch->Invalidate();
    for (const int fd : fillers) {
        ::close(fd);
    }
    // The fillers' queued connections, ended, are taken out of the queue.
    for (pollfd queued{listener, POLLIN, 0}; ::poll(&queued, 1, 0) == 1; queued.revents = 0) {
        ::close(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    }
    ASSERT_EQ(port->ReachOneWay(), Reach::Open);
    const int again = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(again, 0);

    // Hung up from this thread as from any: the peer sees the end at once.
    port->HangUp();
    pollfd ended{again, POLLIN, 0};
    ASSERT_EQ(::poll(&ended, 1, 5000), 1);
    uint8_t byte = 0;
    EXPECT_EQ(::recv(again, &byte, 1, MSG_DONTWAIT), 0) << "the peer did not see the end";
    EXPECT_EQ(port->SendFramedOneWayIfRoom(framed, 1.0), MessagePortResult::Invalid);
    EXPECT_EQ(port->ReachOneWay(), Reach::Gone);
    ::close(again);
    ::close(listener);
    ::unlink(path.c_str());
}
