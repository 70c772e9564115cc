// Round trips over a local message port: raw frames of several sizes, and a
// packet get answered by a messaging server, as a control panel sends them.
// A 64-byte round trip with both ends on one core is paired with a bare
// blocking Unix-socket echo, and a run prints the ratio between them. Every
// benchmark prints the heap allocations per round trip of the whole
// process: each server runs on a thread of this process, so both ends are
// in the count.

#include "Common/Foundation/EventPacket.h"
#include "Mac/Common/Communication/MacDriverMessageSendPort.h"
#include "Mac/Common/Communication/MacMessagingServer.h"
#include "Mac/Common/Communication/TransitRecord.h"
#include "Platform/MessagePort.h"
#include "Platform/RunLoop.h"
#include "bench/RatioMain.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

char gFolder[] = "/tmp/orvel-bench-XXXXXX";

// A traced child ends through _Exit and leaves its ports' sockets behind, so
// the folder goes with whatever is in it.
void RemoveRuntimeFolder()
{
    std::error_code ec;
    std::filesystem::remove_all(gFolder, ec);
}

// A private runtime folder for the ports of this program, removed when it
// ends.
void UsePrivateRuntimeFolder()
{
    static const bool done = [] {
        if (::mkdtemp(gFolder)) {
            ::setenv("ORVEL_RUNTIME_DIR", gFolder, 1);
            std::atexit(RemoveRuntimeFolder);
        }
        return true;
    }();
    (void)done;
}

// Packets are answered with a value, raw frames echoed.
class CAnswer final : public CMessagingServerHandler {
public:
    uint16_t HandleEventPacket(CEventPacket& packet) override
    {
        packet.PackData_<uint32_t>(42);
        return 0;
    }
    MessagePortReply HandleOtherMessage(int32_t, const MessagePortData& data) override { return data; }
};

// A messaging server on a thread of its own.
class ServerThread {
public:
    explicit ServerThread(const std::string& name)
    {
        std::promise<void> ready;
        mThread = std::thread([&] {
            mLoop = plat::RunLoop::Current().shared_from_this();
            CMacMessagingServer::AllocateAndInitInstance(name, mAnswer, mServer);
            ready.set_value();
            while (!mQuit.load()) {
                mLoop->Run();
            }
            delete mServer;
        });
        ready.get_future().wait();
    }
    ~ServerThread()
    {
        mLoop->Perform([this] {
            mQuit.store(true);
            mLoop->Stop();
        });
        mThread.join();
    }

private:
    std::atomic<bool> mQuit{false};
    std::shared_ptr<plat::RunLoop> mLoop;   // outlives the thread
    CAnswer mAnswer;
    CMacMessagingServer* mServer = nullptr;
    std::thread mThread;
};

// Keeps the calling thread, and every thread it starts meanwhile, on the
// core it runs on now.
class OneCore {
public:
    OneCore()
    {
        ::sched_getaffinity(0, sizeof(mBefore), &mBefore);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(::sched_getcpu(), &one);
        ::sched_setaffinity(0, sizeof(one), &one);
    }
    ~OneCore() { ::sched_setaffinity(0, sizeof(mBefore), &mBefore); }
    OneCore(const OneCore&) = delete;
    OneCore& operator=(const OneCore&) = delete;

private:
    cpu_set_t mBefore{};
};

// A bare port echoing every request, served by a run loop on its own thread.
class EchoPortThread {
public:
    explicit EchoPortThread(const std::string& name)
    {
        std::promise<void> ready;
        mThread = std::thread([&] {
            mLoop = plat::RunLoop::Current().shared_from_this();
            // Answers into the buffer the port keeps, as a server that
            // minds its allocations does.
            auto port = plat::LocalMessagePort::Create(
                name, [](int32_t, const plat::MessagePortBytes& data, plat::MessagePortBytes& reply) {
                    reply.assign(data.begin(), data.end());
                    return true;
                });
            port->AddToRunLoop(*mLoop, plat::kDefaultRunLoopMode);
            ready.set_value();
            while (!mQuit.load()) {
                mLoop->Run();
            }
            port->Invalidate();
        });
        ready.get_future().wait();
    }
    ~EchoPortThread()
    {
        mLoop->Perform([this] {
            mQuit.store(true);
            mLoop->Stop();
        });
        mThread.join();
    }

private:
    std::atomic<bool> mQuit{false};
    std::shared_ptr<plat::RunLoop> mLoop;
    std::thread mThread;
};

constexpr size_t kEchoSize = 64;

// One request, its reply into `reply`. Both ends keep their buffers from
// one round trip to the next: the server answers into the one its port
// keeps, the client reads into the one `reply` held.
bool RoundTrip(plat::RemoteMessagePort* remote, const plat::MessagePortBytes& data, plat::MessagePortReply& reply)
{
    const bool answered =
        remote != nullptr && remote->SendRequest(7, data, 5, 5, "", &reply) == plat::MessagePortResult::Success;
    benchmark::DoNotOptimize(reply);
    return answered;
}

void BM_PortRoundTrip64(benchmark::State& state)
{
    UsePrivateRuntimeFolder();
    OneCore pin;
    EchoPortThread server("com.orvel.bench.Echo");
    auto remote = plat::RemoteMessagePort::Lookup("com.orvel.bench.Echo");
    const plat::MessagePortBytes data(kEchoSize, 0x5A);
    plat::MessagePortReply reply;
    orvelbench::WarmThenCount(state, [&] { return RoundTrip(remote.get(), data, reply); }, "send failed");
}
BENCHMARK(BM_PortRoundTrip64)->UseRealTime();

// The floor: what any round trip between two threads needs, 64 bytes each
// way over a blocking stream socket pair, one thread echoing what it reads,
// on the same core. No framing, no run loop, no allocation. With
// `waitFirst` the echoing thread first waits for its socket in poll, as any
// server must that waits on more than one thing (its listening socket, a
// wake-up, timers): one system call and one sleep more a trip, and nothing
// else of a run loop.
void SocketEcho64(benchmark::State& state, bool waitFirst)
{
    OneCore pin;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    std::thread echo([fd = fds[1], waitFirst] {
        uint8_t buffer[kEchoSize];
        pollfd ready{fd, POLLIN, 0};
        while ((!waitFirst || ::poll(&ready, 1, -1) == 1) &&
               ::recv(fd, buffer, sizeof buffer, MSG_WAITALL) == static_cast<ssize_t>(sizeof buffer)) {
            if (::send(fd, buffer, sizeof buffer, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof buffer)) {
                break;
            }
        }
    });
    uint8_t out[kEchoSize];
    uint8_t in[kEchoSize];
    std::memset(out, 0x5A, sizeof out);
    orvelbench::WarmThenCount(
        state,
        [&] {
            const bool echoed = ::send(fds[0], out, sizeof out, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof out) &&
                                ::recv(fds[0], in, sizeof in, MSG_WAITALL) == static_cast<ssize_t>(sizeof in);
            benchmark::DoNotOptimize(in);
            return echoed;
        },
        "echo failed");
    ::shutdown(fds[0], SHUT_RDWR);
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
}
void BM_SocketEcho64(benchmark::State& state) { SocketEcho64(state, false); }
BENCHMARK(BM_SocketEcho64)->UseRealTime();
void BM_WaitingSocketEcho64(benchmark::State& state) { SocketEcho64(state, true); }
BENCHMARK(BM_WaitingSocketEcho64)->UseRealTime();

// System calls per round trip, of every thread: a child makes the round
// trips (after a warm-up) between two marker calls while this process
// traces it. -1 when it cannot be traced.
double SystemCallsPerRoundTrip(const std::function<void(int rounds)>& roundTrips, int rounds)
{
#if defined(__x86_64__)
    const pid_t child = ::fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::raise(SIGSTOP);
        roundTrips(rounds);
        std::_Exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status) ||
        ::ptrace(PTRACE_SETOPTIONS, child, nullptr,
                 PTRACE_O_TRACECLONE | PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return -1;
    }
    std::map<pid_t, bool> inCall;
    long calls = 0;
    int markers = 0;
    ::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
    for (;;) {
        const pid_t tid = ::waitpid(-1, &status, __WALL);
        if (tid < 0) {
            break;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (tid == child) {
                break;
            }
            continue;
        }
        int signal = 0;
        if (WIFSTOPPED(status) && WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            bool& inside = inCall[tid];
            inside = !inside;
            if (inside) {
                user_regs_struct regs{};
                ::ptrace(PTRACE_GETREGS, tid, nullptr, &regs);
                if (regs.orig_rax == SYS_getppid) {
                    ++markers;
                } else if (markers == 1) {
                    ++calls;
                }
            }
        } else if (WIFSTOPPED(status) && WSTOPSIG(status) != SIGTRAP && WSTOPSIG(status) != SIGSTOP) {
            signal = WSTOPSIG(status);
        }
        ::ptrace(PTRACE_SYSCALL, tid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(signal)));
    }
    return markers >= 2 ? static_cast<double>(calls) / rounds : -1;
#else
    (void)roundTrips;
    (void)rounds;
    return -1;
#endif
}

void PortRoundTrips(int rounds)
{
    UsePrivateRuntimeFolder();
    OneCore pin;
    EchoPortThread server("com.orvel.bench.EchoCount");
    auto remote = plat::RemoteMessagePort::Lookup("com.orvel.bench.EchoCount");
    const plat::MessagePortBytes data(kEchoSize, 0x5A);
    plat::MessagePortReply reply;
    for (int i = 0; i < 100; ++i) {
        remote->SendRequest(7, data, 5, 5, "", &reply);
    }
    ::syscall(SYS_getppid);
    for (int i = 0; i < rounds; ++i) {
        remote->SendRequest(7, data, 5, 5, "", &reply);
    }
    ::syscall(SYS_getppid);
}

void SocketEchoRoundTrips(int rounds)
{
    OneCore pin;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return;
    }
    std::thread echo([fd = fds[1]] {
        uint8_t buffer[kEchoSize];
        while (::recv(fd, buffer, sizeof buffer, MSG_WAITALL) == static_cast<ssize_t>(sizeof buffer)) {
            ::send(fd, buffer, sizeof buffer, MSG_NOSIGNAL);
        }
    });
    uint8_t bytes[kEchoSize] = {};
    for (int i = 0; i < 100 + rounds; ++i) {
        if (i == 100) {
            ::syscall(SYS_getppid);
        }
        ::send(fds[0], bytes, sizeof bytes, MSG_NOSIGNAL);
        ::recv(fds[0], bytes, sizeof bytes, MSG_WAITALL);
    }
    ::syscall(SYS_getppid);
    ::shutdown(fds[0], SHUT_RDWR);
    echo.join();
}

void BM_RawFrameRoundTrip(benchmark::State& state)
{
    UsePrivateRuntimeFolder();
    ServerThread server("com.orvel.bench.Raw");
    auto remote = plat::RemoteMessagePort::Lookup("com.orvel.bench.Raw");
    const plat::MessagePortBytes data(static_cast<size_t>(state.range(0)), 0x5A);
    plat::MessagePortReply reply;
    orvelbench::WarmThenCount(state, [&] { return RoundTrip(remote.get(), data, reply); }, "send failed");
    state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_RawFrameRoundTrip)->Arg(64)->Arg(64 * 1024)->Arg(1024 * 1024)->UseRealTime();

void BM_PacketGet(benchmark::State& state)
{
    UsePrivateRuntimeFolder();
    ServerThread server("com.orvel.bench.Packets");
    CMacDriverMessageSendPort port;
    port.Init("com.orvel.bench.Packets", true);
    // A new packet per get, as a control panel makes one per request.
    orvelbench::WarmThenCount(
        state,
        [&] {
            CEventPacket packet;
            packet.SetCommand(ECommandGet).AddKey(EObjectIDDriver).AddKey(EParameterIDSaveAllPrefs);
            const bool sent = port.SendOrvelEvent(&packet) == 0;
            benchmark::DoNotOptimize(packet.Status());
            return sent;
        },
        "send failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PacketGet)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Counted before anything runs: the tracer forks this process. The
    // folder is made here first, so that this process, not the child,
    // removes it at exit.
    UsePrivateRuntimeFolder();
    const double portCalls = SystemCallsPerRoundTrip(PortRoundTrips, 2000);
    const double echoCalls = SystemCallsPerRoundTrip(SocketEchoRoundTrips, 2000);
    std::printf("system calls per round trip: port %.2f, socket echo %.2f\n", portCalls, echoCalls);
    return orvelbench::RunWithRatios(
        argc, argv,
        {orvelbench::RatioPair{"BM_PortRoundTrip64/real_time", "BM_SocketEcho64/real_time",
                               "port round trip of 64 bytes on one core / blocking socket echo"},
         orvelbench::RatioPair{"BM_PortRoundTrip64/real_time", "BM_WaitingSocketEcho64/real_time",
                               "the same / socket echo whose server waits in poll first"}});
}
