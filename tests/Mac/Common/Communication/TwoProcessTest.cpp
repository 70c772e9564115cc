// A driver port in another process: this test binary started again, serving
// the port from its TwoProcessPeer.Serve test.

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvStatus.h"
#include "Mac/Common/Communication/MacDriverMessageSendPort.h"
#include "Mac/Common/Communication/MacMessagingClient.h"
#include "Platform/Folders.h"
#include "Platform/MessagePort.h"
#include "Platform/RunLoop.h"
#include "tests/Mac/Common/Communication/CommunicationTestSupport.h"
#include "tests/Support/ChildEnvironment.h"
#include "tests/Support/ChildErrors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int32_t kMessageIDQuit = 0x51554954;   // 'QUIT', only understood by the peer
constexpr const char* kPeerPortVariable = "ORVEL_TEST_PEER_PORT";
constexpr const char* kPeerRuntimeVariable = "ORVEL_TEST_PEER_RUNTIME";

// The driver's stand-in tree, which also stops serving when asked.
struct PeerTree : orveltest::FakeTree {
    MessagePortReply HandleOtherMessage(int32_t messageId, const MessagePortData& data) override
    {
        if (messageId == kMessageIDQuit) {
            plat::RunLoop::Current().Stop();
            return MessagePortData{};
        }
        return FakeTree::HandleOtherMessage(messageId, data);
    }
};

// Does nothing unless started as the peer of the test below.
TEST(TwoProcessPeer, Serve)
{
    const char* name = std::getenv(kPeerPortVariable);
    const char* runtime = std::getenv(kPeerRuntimeVariable);
    if (!name || !runtime) {
        return;
    }
    ::setenv("ORVEL_RUNTIME_DIR", runtime, 1);
    PeerTree tree;
    CMacMessagingServer* raw = nullptr;
    ASSERT_EQ(CMacMessagingServer::AllocateAndInitInstance(name, tree, raw), ORVSTATUS_SUCCESS);
    std::unique_ptr<CMacMessagingServer> server(raw);
    plat::RunLoop::Current().Run();
}

std::string Entry(const char* variable, const std::string& value)
{
    std::string entry(variable);
    entry.append(1, '=').append(value);
    return entry;
}

class PeerProcess {
public:
    explicit PeerProcess(const std::string& name)
    {
        const std::string exe = "/proc/self/exe";
        // The peer runs its one test whatever slice of the suite this is.
        orveltest::ChildEnvironment env({"GTEST_SHARD_INDEX=", "GTEST_TOTAL_SHARDS="});
        env.Add(Entry(kPeerPortVariable, name));
        env.Add(Entry(kPeerRuntimeVariable, plat::RuntimeFolder()));
        std::string filter = "--gtest_filter=TwoProcessPeer.Serve";
        std::string program = exe;
        char* argv[] = {program.data(), filter.data(), nullptr};
        if (::posix_spawn(&mPid, exe.c_str(), mErrors.Actions(), nullptr, argv, env.Pointers()) != 0) {
            mPid = -1;
        }
    }
    ~PeerProcess()
    {
        if (mPid > 0) {
            ::kill(mPid, SIGTERM);
            Wait();
        }
    }

    bool Started() const { return mPid > 0; }
    // The peer's exit status, or -1; an assertion line it printed fails
    // the test.
    int Wait()
    {
        int status = 0;
        if (mPid <= 0 || ::waitpid(mPid, &status, 0) != mPid) {
            return -1;
        }
        mPid = -1;
        mErrors.Expect("the peer");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    orveltest::ChildErrors mErrors;
    pid_t mPid = -1;
};

// Starting a process is real time; nothing else in these tests is.
bool WaitForPort(const std::string& name)
{
    for (int i = 0; i < 1000; ++i) {
        if (plat::RemoteMessagePort::Lookup(name)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

CEventPacket Packet(ECommand command)
{
    CEventPacket packet;
    packet.SetCommand(command).AddKey(EObjectIDDriver).AddKey(EParameterIDSaveAllPrefs);
    return packet;
}

TEST(TwoProcesses, PacketsTransitRecordsAndTheByteOrderQuery)
{
    const std::string name = "com.orvel.test.Peer";
    PeerProcess peer(name);
    ASSERT_TRUE(peer.Started());
    ASSERT_TRUE(WaitForPort(name));

    CMacDriverMessageSendPort port;
    ASSERT_EQ(port.Init(name, true), ORVSTATUS_SUCCESS);
    EXPECT_EQ(port.GetRemoteEndianness(), 1);

    CEventPacket get = Packet(ECommandGet);
    EXPECT_EQ(port.SendOrvelEvent(&get), ORVSTATUS_SUCCESS);
    EXPECT_EQ(get.UnPackData_<uint32_t>(0), 0x11223344u);

    CEventPacket set = Packet(ECommandSet);
    set.PackData_<uint32_t>(0x55667788);
    EXPECT_EQ(port.SendOrvelEvent(&set), ORVSTATUS_SUCCESS);
    EXPECT_EQ(set.Status(), ORVSTATUS_SUCCESS);

    // The same value through the legacy form.
    CEventPacket legacy = Packet(ECommandGet);
    legacy.PackData_<uint32_t>(0);
    TransitRecordReturn receipt{};
    EXPECT_EQ(port.SendLegacyOrvelEvent(&legacy, &receipt), ORVSTATUS_SUCCESS);
    EXPECT_EQ(receipt.wStatus, 0u);
    EXPECT_EQ(receipt.returnDataSize, 4u);
    EXPECT_EQ(legacy.UnPackData_<uint32_t>(0), 0x55667788u);

    // A malformed record is not answered, and the peer lives on.
    CMacMessagingClient* client = port.GetMessagingClient();
    TransitRecord tenKeys{};
    for (auto& key : tenKeys.objectKey) {
        key.identifier = EObjectIDDriver;
    }
    tenKeys.command = ECommandGet;
    MessagePortData bytes(kTransitRecordSize);
    std::memcpy(bytes.data(), &tenKeys, kTransitRecordSize);
    MessagePortReply reply = MessagePortData{9};
    EXPECT_EQ(client->SendRawRequest(kMessageIDTransitRecord, bytes, &reply), ORVSTATUS_SUCCESS);
    EXPECT_FALSE(reply.has_value());
    EXPECT_EQ(port.GetRemoteEndianness(), 1);

    EXPECT_EQ(client->SendRawRequest(kMessageIDQuit, {}, &reply), ORVSTATUS_SUCCESS);
    EXPECT_EQ(peer.Wait(), 0);

    // Its port went with it.
    CEventPacket after = Packet(ECommandGet);
    EXPECT_EQ(port.SendOrvelEvent(&after), ORVSTATUS_FAILURE);
    EXPECT_EQ(after.Status(), ORVSTATUS_FAILURE);
}

} // namespace
