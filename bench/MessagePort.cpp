// Round trips over a local message port: raw frames of several sizes, and a
// packet get answered by a messaging server, as a control panel sends them.

#include "Common/Foundation/EventPacket.h"
#include "Mac/Common/Communication/MacDriverMessageSendPort.h"
#include "Mac/Common/Communication/MacMessagingServer.h"
#include "Mac/Common/Communication/TransitRecord.h"
#include "Platform/MessagePort.h"
#include "Platform/RunLoop.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

char gFolder[] = "/tmp/orvel-bench-XXXXXX";

void RemoveRuntimeFolder()
{
    ::rmdir(gFolder);
}

// A private runtime folder for the ports of this program, empty again when
// it ends (each port removes its own socket).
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

uint16_t AnswerGet(CEventPacket* packet, void*)
{
    packet->PackData_<uint32_t>(42);
    return 0;
}

MessagePortReply Handler(plat::LocalMessagePort*, int32_t id, const MessagePortData& data, void* info)
{
    auto* server = *static_cast<CMacMessagingServer**>(info);
    if (id == kMessageIDEventPacket) {
        return server->ProcessRequest(data, id);
    }
    return data;   // raw frames are echoed
}

// A messaging server on a thread of its own.
class ServerThread {
public:
    explicit ServerThread(const std::string& name)
    {
        std::promise<void> ready;
        mThread = std::thread([&] {
            mLoop = plat::RunLoop::Current().shared_from_this();
            CMacMessagingServer::AllocateAndInitInstance(name, Handler, mServer, &mServer);
            mServer->SetProcessEventCallback(AnswerGet, nullptr);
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
    CMacMessagingServer* mServer = nullptr;
    std::thread mThread;
};

void BM_RawFrameRoundTrip(benchmark::State& state)
{
    UsePrivateRuntimeFolder();
    ServerThread server("com.orvel.bench.Raw");
    auto remote = plat::RemoteMessagePort::Lookup("com.orvel.bench.Raw");
    const plat::MessagePortBytes data(static_cast<size_t>(state.range(0)), 0x5A);
    plat::MessagePortReply reply;
    for (auto _ : state) {
        if (!remote || remote->SendRequest(7, data, 5, 5, "", &reply) != plat::MessagePortResult::Success) {
            state.SkipWithError("send failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_RawFrameRoundTrip)->Arg(64)->Arg(64 * 1024)->Arg(1024 * 1024)->UseRealTime();

void BM_PacketGet(benchmark::State& state)
{
    UsePrivateRuntimeFolder();
    ServerThread server("com.orvel.bench.Packets");
    CMacDriverMessageSendPort port;
    port.Init("com.orvel.bench.Packets", true);
    for (auto _ : state) {
        CEventPacket packet;
        packet.SetCommand(ECommandGet).AddKey(EObjectIDDriver).AddKey(EParameterIDSaveAllPrefs);
        if (port.SendOrvelEvent(&packet) != 0) {
            state.SkipWithError("send failed");
            break;
        }
        benchmark::DoNotOptimize(packet.Status());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PacketGet)->UseRealTime();

} // namespace
