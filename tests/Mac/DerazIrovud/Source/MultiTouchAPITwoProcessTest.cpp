// The multi-touch API between two processes: this test is the driver (its
// root, a port served as the driver's, a touch device whose chain is
// [multi-touch API stage, recorder]); a client program in a process of its
// own registers, receives frames, and goes away in the ways clients do.

#include "tests/Common/Devices/TouchDeviceFixture.h"

#include "Common/DerazIrovud/DerazIrovud.h"
#include "Common/DerazIrovud/MultiTouchAPIFilter.h"
#include "Common/Devices/APIStages.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/SettingsArray.h"
#include "Common/Settings/SettingsMap.h"
#include "Mac/Common/Communication/MacMessagingClient.h"
#include "Mac/Common/Communication/MacMessagingServer.h"
#include "Mac/Common/Communication/TransitRecord.h"
#include "Mac/Common/MacMultiTouchAPIClientManager.h"
#include "Platform/Applications.h"
#include "Platform/Clock.h"
#include "Platform/Folders.h"
#include "Platform/MessagePort.h"
#include "Platform/MessagePortFraming.h"
#include "Platform/RunLoop.h"
#include "tests/Support/ChildErrors.h"
#include "tests/Support/KeptUpProbe.h"
#include "tests/Support/UnixSockets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <poll.h>
#include <mutex>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace tdtest;

namespace {

constexpr int32_t kMessageIDControl = 0x4354524C;   // 'CTRL'
constexpr pid_t kFrontPid = 4402;
const std::string kFront = "com.example.Painter.4402";
// Applications that are not in front.
const std::string kOther = "com.example.Sketcher.4403";
const std::string kSlow = "com.example.Tracer.4404";
const std::string kDeaf = "com.example.Deaf.4405";

std::string Unique(const char* stem)
{
    static int counter = 0;
    return std::string("com.orvel.test.") + stem + "." + std::to_string(::getpid()) + "." + std::to_string(++counter);
}

// The threads of this process, the driver here.
size_t ThreadsNow()
{
    size_t count = 0;
    std::error_code error;
    for (auto entry = std::filesystem::directory_iterator("/proc/self/task", error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        ++count;
    }
    return count;
}

// Real time: another process is at work.
template <class Condition>
bool WaitFor(Condition condition, double seconds = 20.0)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class ClientProcess {
public:
    ClientProcess(const std::string& driverPort, const std::string& ownPort, const std::string& app)
        : mPort(ownPort)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "GTEST_SHARD_INDEX=", 18) != 0 && std::strncmp(*e, "GTEST_TOTAL_SHARDS=", 19) != 0 &&
                std::strncmp(*e, "ORVEL_RUNTIME_DIR=", 18) != 0) {
                env.emplace_back(*e);
            }
        }
        env.push_back("ORVEL_RUNTIME_DIR=" + plat::RuntimeFolder());
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        std::string program = ORVEL_MT_API_CLIENT;
        std::string a1 = driverPort;
        std::string a2 = ownPort;
        std::string a3 = app;
        char* argv[] = {program.data(), a1.data(), a2.data(), a3.data(), nullptr};
        if (::posix_spawn(&mPid, program.c_str(), mErrors.Actions(), nullptr, argv, envp.data()) != 0) {
            mPid = -1;
        }
    }
    ~ClientProcess()
    {
        if (mPid > 0) {
            ::kill(mPid, SIGCONT);
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
            mErrors.Expect("the multi-touch client");
        }
    }

    bool Start()
    {
        return mPid > 0 && WaitFor([this] { return plat::RemoteMessagePort::Lookup(mPort) != nullptr; });
    }
    pid_t Pid() const { return mPid; }
    void Signal(int signal)
    {
        if (mPid > 0) {
            ::kill(mPid, signal);
        }
    }
    void Kill()
    {
        ::kill(mPid, SIGKILL);
        ::waitpid(mPid, nullptr, 0);
        mPid = -1;
        mErrors.Expect("the multi-touch client");
    }
    int Quit()
    {
        Control("quit");
        int status = 0;
        ::waitpid(mPid, &status, 0);
        mPid = -1;
        mErrors.Expect("the multi-touch client");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Waits for the answer: while the driver's port is served for a
    // command that registers (its waits on the platform clock), only in
    // real time for the others, so that they are answered at virtual time
    // too.
    plat::MessagePortReply Control(const std::string& command)
    {
        plat::MessagePortReply reply;
        const plat::MessagePortBytes data(command.begin(), command.end());
        const bool registers = command.rfind("create", 0) == 0 || command.rfind("set", 0) == 0 ||
                               command.rfind("destroy", 0) == 0;
        if (!registers) {
            if (!mAsk) {
                mAsk = plat::RemoteMessagePort::Lookup(mPort);
            }
            EXPECT_TRUE(mAsk && mAsk->SendRequest(kMessageIDControl, data, 20.0, 20.0, std::string(), &reply) ==
                                    plat::MessagePortResult::Success)
                << command;
            return reply;
        }
        if (!mControl) {
            mControl = std::make_unique<CMacMessagingClient>();
            mControl->Init(mPort, 20.0, 20.0);
            mControl->Connect();
        }
        EXPECT_EQ(mControl->SendRawRequest(kMessageIDControl, data, &reply), ORVSTATUS_SUCCESS) << command;
        return reply;
    }
    // How many frames came so far.
    size_t Count()
    {
        const plat::MessagePortReply reply = Control("count");
        return reply ? std::stoull(std::string(reply->begin(), reply->end())) : 0;
    }
    // The counts of the closing notices received so far, as text ("3 0").
    std::string Notices()
    {
        const plat::MessagePortReply reply = Control("notices");
        return reply ? std::string(reply->begin(), reply->end()) : "(no answer)";
    }
    uint16_t Register(const std::string& command)
    {
        const plat::MessagePortReply reply = Control(command);
        return reply && reply->size() == 2 ? static_cast<uint16_t>((*reply)[0] | ((*reply)[1] << 8)) : 0xEEEE;
    }
    // The frame maps received so far, in order.
    std::vector<std::shared_ptr<CSettingsMap>> Frames()
    {
        std::vector<std::shared_ptr<CSettingsMap>> frames;
        const plat::MessagePortReply reply = Control("frames");
        if (!reply) {
            return frames;
        }
        size_t at = 0;
        while (at + 4 <= reply->size()) {
            const uint32_t size = static_cast<uint32_t>((*reply)[at]) | (static_cast<uint32_t>((*reply)[at + 1]) << 8) |
                                  (static_cast<uint32_t>((*reply)[at + 2]) << 16) |
                                  (static_cast<uint32_t>((*reply)[at + 3]) << 24);
            at += 4;
            std::vector<uint8_t> bytes(reply->begin() + static_cast<ptrdiff_t>(at),
                                       reply->begin() + static_cast<ptrdiff_t>(at + size));
            at += size;
            CEventPacket packet;
            EXPECT_EQ(packet.DeserializeFromBuffer(bytes.data(), bytes.size()), ORVSTATUS_SUCCESS);
            EXPECT_EQ(packet.Command(), ECommandSet);
            EXPECT_EQ(packet.ObjectKey(0)->Identifier(), EObjectIDMultiTouchAPI);
            EXPECT_EQ(packet.ObjectKey(1)->Identifier(), EParameterIDMultiTouchEvent);
            std::shared_ptr<CSettingsMap> map;
            EXPECT_TRUE(packet.TryUnPackData_(map));
            frames.push_back(map);
        }
        return frames;
    }

private:
    // What it printed: read once it ended.
    orveltest::ChildErrors mErrors;
    std::string mPort;
    pid_t mPid = -1;
    std::unique_ptr<CMacMessagingClient> mControl;
    std::shared_ptr<plat::RemoteMessagePort> mAsk;
};

// Routes the driver port's packets as the driver's main object does.
class CTopRouter : public CEventPacketRouter {
public:
    CEventPacketRouter* GetChild(const OBJECT_KEY& key_I) override
    {
        return key_I.Identifier() == EObjectIDDriver ? CDerazIrovud::PeekInstance() : nullptr;
    }
    void PerformEventCommand(CEventPacket& event_IO) override { event_IO.SetStatus(ORVSTATUS_METHOD_NOT_IMPLEMENTED); }
};

// The driver port's handler: packets go through the tree's top.
class CTopHandler final : public CMessagingServerHandler {
public:
    uint16_t HandleEventPacket(CEventPacket& packet) override
    {
        mRouter.ProcessEvent(packet);
        return packet.Status();
    }

private:
    CTopRouter mRouter;
};

class CApiTD : public CTestTD {
public:
    using CTestTD::CTestTD;
    void SetOutputRect(const SDoubleRect& rect_I) { mOutputRect = rect_I; }
};

class MultiTouchAPITwoProcessTest : public ::testing::Test {
protected:
    MultiTouchAPITwoProcessTest()
    {
        plat::AddScriptedApplication({kFrontPid, "com.example.Painter", "/Applications/Painter.app", ""});
        plat::SetFrontmostApplication(kFrontPid, true);
        mRoot = CDerazIrovud::SharedInstance();
        mManager = dynamic_cast<CMacMultiTouchAPIClientManager*>(mRoot->GetMultiTouchAPIClientManager());

        CMacMessagingServer* raw = nullptr;
        mDriverPort = Unique("mtdriver");
        CMacMessagingServer::AllocateAndInitInstance(mDriverPort, mHandler, raw);
        mServer.reset(raw);

        mDevice = AddDevice(7, &mStage, &mRecorder);
    }
    // A device of tablet id `id_I`: 200 x 100 counts onto (100, 50) 1000 x
    // 500, so that logical = (100 + 5 x, 50 + 5 y); its chain [multi-touch
    // API stage, recorder].
    CApiTD* AddDevice(int16_t id_I, CMultiTouchAPIFilter** stage_O = nullptr, CRecordingStage** recorder_O = nullptr)
    {
        auto made = CTouchDevice::Create<CApiTD>(mTree.List(), Sid(0xD0), "TD_" + std::to_string(id_I), EObjectIDTD);
        CApiTD* device = made.get();
        mTree.List()->AddChild(made.release());
        device->Init();
        device->Set<int16_t>("TabletSystemID", id_I);
        device->FindChildT<COrvVariant<SPoint, ThreadPolicySemaphore>>(EParameterIDLogicalExtents)
            ->SetVal(SPoint(200, 100));
        // 20 x 10 mm, as a connected sensor says.
        device->FindChildT<COrvVariant<SPoint, ThreadPolicySemaphore>>(EParameterIDPhysicalExtents)
            ->SetVal(SPoint(2000, 1000));
        device->SetOutputRect(SDoubleRect(SDoublePoint(100, 50), 1000, 500, 0));
        auto* stage = static_cast<CMultiTouchAPIFilter*>(device->AppendFilter(NewMultiTouchAPIStage(device->GetFilterList())));
        if (stage != nullptr) {
            stage->Init();
        }
        auto* recorder = static_cast<CRecordingStage*>(
            device->AppendFilter(std::make_unique<CRecordingStage>(device->GetFilterList())));
        if (stage_O != nullptr) {
            *stage_O = stage;
        }
        if (recorder_O != nullptr) {
            *recorder_O = recorder;
        }
        return device;
    }
    ~MultiTouchAPITwoProcessTest() override
    {
        mServer.reset();
        mTree.DeleteDevices();
        delete CDerazIrovud::PeekInstance();
        plat::SetFrontmostApplication(0, false);
        plat::RemoveScriptedApplication(kFrontPid);
    }

    // One report through the whole chain, a moment of its own (a pass of
    // the driver's loop, as reports come at a recording's pace); the
    // fingers at (x, y) counts.
    void Report(uint8_t state, std::vector<std::pair<uint8_t, uint8_t>> fingers, CApiTD* device = nullptr)
    {
        std::vector<uint8_t> bytes{state};
        for (const auto& [x, y] : fingers) {
            bytes.push_back(x);
            bytes.push_back(y);
        }
        (device != nullptr ? device : mDevice)->ProcessData(bytes);
        if (mManager != nullptr) {
            mManager->EndMoment();
        }
    }
    size_t Clients(const std::string& app)
    {
        const auto reg = mManager->Snapshot();
        size_t count = reg.fingerObservers.size();
        for (const auto* map : {&reg.fingerConsumers, &reg.passThroughClients}) {
            count += map->count(app) ? map->at(app).size() : 0;
        }
        return count;
    }

    // Observer clients of the device, one for each application, started and
    // registered (user data 1, 2...); none when one did not.
    std::vector<std::unique_ptr<ClientProcess>> Observers(const std::vector<std::string>& apps)
    {
        std::vector<std::unique_ptr<ClientProcess>> clients;
        for (const std::string& app : apps) {
            clients.push_back(std::make_unique<ClientProcess>(mDriverPort, Unique("mtclient"), app));
            if (!clients.back()->Start() ||
                clients.back()->Register("create 2 1 7 0 0 0 0 " + std::to_string(clients.size())) !=
                    ORVSTATUS_SUCCESS) {
                ADD_FAILURE() << app << " did not register";
                return {};
            }
        }
        return clients;
    }
    // `frames` more frames with the finger down, the prompt client waited
    // for until it has every frame reported so far; false when it does not.
    bool ReportTo(ClientProcess& prompt, size_t frames, size_t& reported)
    {
        for (size_t i = 0; i < frames; ++i) {
            Report(eDown, {{static_cast<uint8_t>(reported % 200), 50}});
            ++reported;
        }
        if (WaitFor([&] { return prompt.Count() == reported; })) {
            return true;
        }
        ADD_FAILURE() << "the prompt client got " << prompt.Count() << " of " << reported << " frames";
        return false;
    }

    // Registers, in the process, a finger observer of the device 7 for `app`,
    // sent to the port `port`.
    uint16_t AddObserver(const std::string& port, const std::string& app)
    {
        CMultiTouchAPIClientManager::APIClient client;
        client.deviceID = 7;
        client.processingMode = 1;
        client.registrationType = 2;
        client.appIdentifier = app;
        return mManager->AddClient(port, client);
    }

    // The application has a port: it is registered, not dropped.
    bool Registered(const std::string& app)
    {
        const std::vector<std::string> apps = mManager->Snapshot().sendPortApps;
        return std::find(apps.begin(), apps.end(), app) != apps.end();
    }

    static double Get(const std::shared_ptr<CSettingsMap>& map, const char* key)
    {
        return map->DoubleForKeyWithDefault(key, -1.0);
    }
    static int64_t GetInt(const std::shared_ptr<CSettingsMap>& map, const char* key)
    {
        return map->IntegerForKeyWithDefault(key, int64_t{-1});
    }
    static std::shared_ptr<CSettingsMap> Finger0(const std::shared_ptr<CSettingsMap>& frame)
    {
        return frame->ObjectForKey<CSettingsArray>("MultiTouchFingers")->ObjectForIndex<CSettingsMap>(0);
    }

    ScopedOSType mOS{eOSX1012};
    CDerazIrovud* mRoot = nullptr;
    CMacMultiTouchAPIClientManager* mManager = nullptr;
    CTopHandler mHandler;
    std::string mDriverPort;
    std::unique_ptr<CMacMessagingServer> mServer;
    CTreeStandIn mTree;
    CApiTD* mDevice = nullptr;
    CMultiTouchAPIFilter* mStage = nullptr;
    CRecordingStage* mRecorder = nullptr;
};

TEST_F(MultiTouchAPITwoProcessTest, AClientRegistersReceivesFollowsItsRectangleAndUnregisters)
{
    ASSERT_NE(mManager, nullptr);
    ASSERT_NE(mServer, nullptr);
    ASSERT_NE(mStage, nullptr);
    const std::string port = Unique("mtclient");
    ClientProcess client(mDriverPort, port, kFront);
    ASSERT_TRUE(client.Start());

    // A consumer of the front application over the whole device.
    ASSERT_EQ(client.Register("create 2 0 7 0 0 0 0 42"), ORVSTATUS_SUCCESS);
    ASSERT_EQ(Clients(kFront), 1u);

    // Consumed frames end the chain; the client gets them in order.
    Report(eDown, {{20, 20}});
    Report(eDown, {{40, 30}});
    Report(eDown, {{60, 40}});
    Report(eUp, {{60, 40}});
    EXPECT_TRUE(mRecorder->frames.empty());
    std::vector<std::shared_ptr<CSettingsMap>> frames;
    ASSERT_TRUE(WaitFor([&] { return (frames = client.Frames()).size() >= 4; }));
    ASSERT_EQ(frames.size(), 4u);
    const double xs[] = {200, 300, 400, 400};
    const int64_t states[] = {1, 1, 1, 3};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(GetInt(frames[i], "MultiTouchAPIClientRegistrationType"), 2);
        EXPECT_EQ(GetInt(frames[i], "MultiTouchDeviceID"), 7);
        EXPECT_EQ(GetInt(frames[i], "MultiTouchUserData"), 42);
        EXPECT_EQ(GetInt(frames[i], "MultiTouchAPIClientMode"), 0);
        EXPECT_TRUE(frames[i]->ObjectForKey<CSettingsMap>("MultiTouchHitRect") != nullptr);
        EXPECT_DOUBLE_EQ(Get(Finger0(frames[i]), "FingerPositionX"), xs[i]) << i;
        EXPECT_EQ(GetInt(Finger0(frames[i]), "FingerTouchState"), states[i]) << i;
    }
    EXPECT_DOUBLE_EQ(Get(Finger0(frames[0]), "FingerPositionY"), 150.0);

    // Pressures straight into the stage: 1023 and 1024 counts of pressure.
    for (int32_t pressure : {1023, 1024}) {
        TouchData frame;
        frame.setFrameCount(static_cast<uint32_t>(pressure));
        Finger finger;
        finger.SetID(9);
        finger.SetState(eDown);
        finger.SetPosition(10, 10);
        finger.SetSize(4, 2);
        finger.SetPressure(pressure);
        finger.SetConfidence();
        frame.addFinger(finger);
        EXPECT_FALSE(mStage->ProcessData(frame));
        finger.SetState(eUp);
        frame.removeAllFingers();
        frame.addFinger(finger);
        EXPECT_FALSE(mStage->ProcessData(frame));
    }
    ASSERT_TRUE(WaitFor([&] { return (frames = client.Frames()).size() >= 8; }));
    EXPECT_EQ(GetInt(frames[4], "MultiTouchFrameNumber"), 1023);
    EXPECT_EQ(GetInt(Finger0(frames[4]), "FingerSensitivity"), 0);
    EXPECT_EQ(GetInt(frames[6], "MultiTouchFrameNumber"), 1024);
    EXPECT_EQ(GetInt(Finger0(frames[6]), "FingerSensitivity"), 65535);
    EXPECT_DOUBLE_EQ(Get(Finger0(frames[6]), "FingerWidth"), 20.0);   // no origin
    EXPECT_DOUBLE_EQ(Get(Finger0(frames[6]), "FingerHeight"), 10.0);

    // Its rectangle moves to the left quarter: logical 100..350.
    ASSERT_EQ(client.Register("set 100 50 250 500"), ORVSTATUS_SUCCESS);
    mRecorder->frames.clear();
    Report(eDown, {{150, 20}});   // logical 850: not the client's
    Report(eUp, {{150, 20}});
    EXPECT_EQ(mRecorder->frames.size(), 2u);
    Report(eDown, {{10, 20}});    // logical 150: the client's
    Report(eUp, {{10, 20}});
    EXPECT_EQ(mRecorder->frames.size(), 2u);
    ASSERT_TRUE(WaitFor([&] { return (frames = client.Frames()).size() >= 10; }));
    EXPECT_DOUBLE_EQ(Get(frames[8]->ObjectForKey<CSettingsMap>("MultiTouchHitRect"), "Width"), 250.0);
    EXPECT_DOUBLE_EQ(Get(Finger0(frames[8]), "FingerPositionX"), 150.0);

    // A frame without fingers, and any frame while the device is switched
    // off, passes the stage without reaching the client.
    mRecorder->frames.clear();
    TouchData fingerless;
    EXPECT_TRUE(mStage->ProcessData(fingerless));
    mDevice->Set<bool>("Enabled", false);
    EXPECT_FALSE(mStage->IsEnabled());
    TouchData inside;
    Finger touch;
    touch.SetID(3);
    touch.SetState(eDown);
    touch.SetPosition(10, 20);
    inside.addFinger(touch);
    EXPECT_TRUE(mStage->ProcessData(inside));
    mDevice->Set<bool>("Enabled", true);
    EXPECT_TRUE(mStage->IsEnabled());

    // Unregistered: nothing more, and the chain goes on.
    ASSERT_EQ(client.Register("destroy"), ORVSTATUS_SUCCESS);
    EXPECT_EQ(Clients(kFront), 0u);
    EXPECT_TRUE(mManager->Snapshot().sendPortApps.empty());
    mRecorder->frames.clear();
    Report(eDown, {{10, 20}});
    Report(eUp, {{10, 20}});
    EXPECT_EQ(mRecorder->frames.size(), 2u);
    ASSERT_TRUE(WaitFor([&] { return mManager->IsIdle(); }));
    EXPECT_EQ(client.Frames().size(), 10u);
    EXPECT_EQ(client.Quit(), 0);
}

TEST_F(MultiTouchAPITwoProcessTest, AKilledClientLosesItsRegistrationsAtTheNextSend)
{
    ASSERT_NE(mManager, nullptr);
    const std::string port = Unique("mtclient");
    ClientProcess client(mDriverPort, port, kFront);
    ASSERT_TRUE(client.Start());
    // Two observers of the same application; a consumer of another device.
    ASSERT_EQ(client.Register("create 2 1 7 0 0 0 0 1"), ORVSTATUS_SUCCESS);
    ASSERT_EQ(client.Register("create 2 1 7 100 50 10 10 2"), ORVSTATUS_SUCCESS);
    ASSERT_EQ(client.Register("create 2 0 8 0 0 0 0 3"), ORVSTATUS_SUCCESS);
    ASSERT_EQ(Clients(kFront), 3u);
    client.Kill();

    // Observed only: every frame goes on through the chain.
    for (uint8_t x = 20; x < 30; ++x) {
        Report(eDown, {{x, 50}});
    }
    Report(eUp, {{30, 50}});
    EXPECT_EQ(mRecorder->frames.size(), 11u);
    EXPECT_TRUE(WaitFor([&] { return Clients(kFront) == 0 && mManager->IsIdle(); }));
    EXPECT_TRUE(mManager->Snapshot().sendPortApps.empty());
}

// A client that goes without a word (killed) is dropped, its thread ending,
// within about a second: whether it had been sent frames or none, and
// whether its pad stays quiet or is gone, no frame need come for it.
TEST_F(MultiTouchAPITwoProcessTest, ClientsThatGoWithoutAWordAreDroppedWithTheirThreads)
{
    ASSERT_NE(mManager, nullptr);
    struct SCase {
        const char* what;
        bool framesFirst;
        bool padPlays;
        bool padGoes;
    };
    const SCase cases[] = {
        {"killed before any frame", false, false, false},
        {"killed after their first frames, their pad quiet", true, false, false},
        {"killed while their pad plays", true, true, false},
        // Last: the pad goes for good.
        {"killed after their first frames, their pad gone", true, false, true},
    };
    orveltest::CKeptUpProbe probe;
    const size_t threads = ThreadsNow();
    std::vector<double> took;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto clients = Observers({kFront, kOther, kSlow, kDeaf});
        ASSERT_EQ(clients.size(), 4u);
        EXPECT_EQ(ThreadsNow(), threads + clients.size()) << "a thread for each application";
        if (c.framesFirst) {
            Report(eDown, {{20, 20}});
            Report(eDown, {{30, 20}});
            Report(eUp, {{30, 20}});
            for (const auto& client : clients) {
                ASSERT_TRUE(WaitFor([&] { return client->Count() == 3; }));
            }
        }
        if (c.padGoes) {
            mTree.DeleteDevices();
        }
        for (const auto& client : clients) {
            client->Kill();
        }
        const auto from = std::chrono::steady_clock::now();
        size_t played = 0;
        EXPECT_TRUE(WaitFor([&] {
            if (c.padPlays) {
                Report(eDown, {{static_cast<uint8_t>(40 + played++ % 100), 20}});
            }
            return ThreadsNow() == threads && mManager->Snapshot().sendPortApps.empty();
        })) << ThreadsNow() << " threads where " << threads << " were";
        if (c.padPlays) {
            Report(eUp, {{40, 20}});
        }
        took.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count());
    }
    // How soon, where the machine kept up.
    if (orveltest::CKeptUpProbe::KeptUp(probe.Stop())) {
        for (const double seconds : took) {
            EXPECT_LT(seconds, 2.0);
        }
    }
}

// A client that removes its registration and registers again, over and
// over while frames flow, is sent each frame once at most, and only with
// the registration (its user data) held when the frame was reported: no
// copy of an earlier registration goes on beside a later one. Under
// ThreadSanitizer too: the thread of an earlier registration shares
// nothing with a later one's.
TEST_F(MultiTouchAPITwoProcessTest, AClientRegisteringAgainAndAgainGetsEachFrameOnceAtMost)
{
    ASSERT_NE(mManager, nullptr);
    ClientProcess client(mDriverPort, Unique("mtclient"), kFront);
    ASSERT_TRUE(client.Start());
    // Frames wait for it, so that threads are at work as it goes and comes.
    client.Control("slow 1");
    constexpr int64_t kRounds = 40;
    constexpr size_t kPerRound = 6;
    // Each frame's finger position, and the registration held then.
    std::map<std::pair<double, double>, int64_t> heldAt;
    size_t reported = 0;
    for (int64_t round = 1; round <= kRounds; ++round) {
        ASSERT_EQ(client.Register("create 2 1 7 0 0 0 0 " + std::to_string(round)), ORVSTATUS_SUCCESS);
        // One touch all along.
        for (size_t i = 0; i < kPerRound; ++i, ++reported) {
            const auto x = static_cast<uint8_t>(reported % 200);
            const auto y = static_cast<uint8_t>(10 + reported / 200);
            Report(eDown, {{x, y}});
            heldAt[{100.0 + 5.0 * x, 50.0 + 5.0 * y}] = round;
        }
        ASSERT_EQ(client.Register("destroy"), ORVSTATUS_SUCCESS);
    }
    Report(eUp, {{0, 0}});
    ASSERT_TRUE(WaitFor([&] { return mManager->IsIdle(); }));
    std::set<std::pair<double, double>> seen;
    const auto frames = client.Frames();
    EXPECT_FALSE(frames.empty());
    for (const auto& frame : frames) {
        const std::pair<double, double> at{Get(Finger0(frame), "FingerPositionX"), Get(Finger0(frame), "FingerPositionY")};
        const auto held = heldAt.find(at);
        ASSERT_NE(held, heldAt.end()) << at.first << " " << at.second;
        EXPECT_EQ(GetInt(frame, "MultiTouchUserData"), held->second) << "a frame of another registration";
        EXPECT_TRUE(seen.insert(at).second) << "sent twice: " << at.first << " " << at.second;
    }
    EXPECT_EQ(client.Quit(), 0);
}

// Holds the threads' sends, each at the moment it has taken its batch as
// its registration's and not yet sent it, until the test lets it go.
class CHeldSends {
public:
    CHeldSends()
    {
        CMultiTouchAPIOutbox::SetBeforeSendForTests([this](const std::string& app) {
            std::unique_lock<std::mutex> lock(mLock);
            if (app != mApp || mHeld) {
                return;
            }
            mHeld = true;
            mChanged.notify_all();
            mChanged.wait(lock, [this] { return !mHeld; });
        });
    }
    ~CHeldSends()
    {
        Hold("");
        CMultiTouchAPIOutbox::SetBeforeSendForTests(nullptr);
    }
    // The next send for `app_I` is held; any held now goes on.
    void Hold(const std::string& app_I)
    {
        std::lock_guard<std::mutex> hold(mLock);
        mApp = app_I;
        mHeld = false;
        mChanged.notify_all();
    }
    bool WaitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::seconds(60), [this] { return mHeld; });
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::string mApp;
    bool mHeld = false;
};

// A thread held where it has taken a frame as its registration's and not
// sent it yet, its application meanwhile removed and registered again by
// its client: let go, its send goes through the connection of its own
// registration, hung up with it, so the frame reaches nobody, and its
// failure drops nothing of the later registration. Every registration
// answered 0 is held: its client gets the frames reported after it, and
// its removal is answered 0.
TEST_F(MultiTouchAPITwoProcessTest, ARetiredThreadsFailedSendLeavesTheNextRegistrationHeld)
{
    ASSERT_NE(mManager, nullptr);
    ClientProcess client(mDriverPort, Unique("mtclient"), kFront);
    ASSERT_TRUE(client.Start());
    CHeldSends held;
    size_t reported = 0;
    size_t ofLater = 0;
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string earlier = std::to_string(2 * round - 1);
        ASSERT_EQ(client.Register("create 2 1 7 0 0 0 0 " + earlier), ORVSTATUS_SUCCESS);
        held.Hold(kFront);
        Report(eDown, {{static_cast<uint8_t>(reported++ % 200), 50}});
        ASSERT_TRUE(held.WaitUntilHeld());
        ASSERT_EQ(client.Register("destroy"), ORVSTATUS_SUCCESS);
        ASSERT_EQ(client.Register("create 2 1 7 0 0 0 0 " + std::to_string(2 * round)), ORVSTATUS_SUCCESS);
        held.Hold("");
        for (int i = 0; i < 3; ++i, ++ofLater) {
            Report(eDown, {{static_cast<uint8_t>(reported++ % 200), 50}});
        }
        EXPECT_TRUE(WaitFor([&] { return client.Count() == ofLater || !Registered(kFront); }));
        EXPECT_TRUE(Registered(kFront)) << "a registration answered 0 was dropped";
        EXPECT_EQ(client.Register("destroy"), ORVSTATUS_SUCCESS);
    }
    ASSERT_TRUE(WaitFor([&] { return mManager->IsIdle(); }));
    const auto frames = client.Frames();
    EXPECT_EQ(frames.size(), ofLater);
    for (const auto& frame : frames) {
        EXPECT_EQ(GetInt(frame, "MultiTouchUserData") % 2, 0) << "a frame of a registration removed";
    }
    EXPECT_EQ(client.Quit(), 0);
}

// A client whose port takes no connection for a while (its queue of
// connections full: busy, not gone) keeps its registration: its thread
// tries again, and the frame goes once the port takes connections again.
TEST_F(MultiTouchAPITwoProcessTest, AClientWhosePortTakesNoConnectionForAWhileKeepsItsRegistration)
{
    ASSERT_NE(mManager, nullptr);
    const std::string name = Unique("mtbusy");
    const std::string path = plat::MessagePortPath(name);
    const int listener = orveltest::BoundUnixSocket(SOCK_STREAM, path);
    ASSERT_GE(listener, 0);
    std::vector<int> fillers;
    for (int fd; fillers.size() < 64 && (fd = orveltest::ConnectUnixStream(path, false)) >= 0;) {
        fillers.push_back(fd);
    }
    ASSERT_FALSE(fillers.empty());
    ASSERT_LT(fillers.size(), 64u) << "its queue never filled";
    std::atomic<int> tries{0};
    struct SCounted {
        explicit SCounted(std::atomic<int>& tries_I)
        {
            CMultiTouchAPIOutbox::SetBeforeSendForTests([&tries_I](const std::string& app) {
                if (app == kDeaf) {
                    ++tries_I;
                }
            });
        }
        ~SCounted() { CMultiTouchAPIOutbox::SetBeforeSendForTests(nullptr); }
    } counted(tries);
    ASSERT_EQ(AddObserver(name, kDeaf), ORVSTATUS_SUCCESS);
    Report(eDown, {{20, 20}});
    ASSERT_TRUE(WaitFor([&] { return tries >= 3 || !Registered(kDeaf); }));
    EXPECT_TRUE(Registered(kDeaf)) << "dropped while its port was busy";

    for (const int fd : fillers) {
        ::close(fd);
    }
    // The connections queued, the fillers' ended, until the driver's, which
    // brings the frame.
    bool framed = false;
    for (int accepted = 0; accepted < 100 && !framed; ++accepted) {
        pollfd ready{listener, POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 20000), 1) << "the driver never connected";
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(connection, 0);
        uint8_t header[plat::kMessagePortRequestHeaderSize];
        pollfd readable{connection, POLLIN, 0};
        framed = ::poll(&readable, 1, 20000) == 1 && ::recv(connection, header, sizeof header, MSG_WAITALL) ==
                                                          static_cast<ssize_t>(sizeof header) &&
                 plat::GetPortLE32(header) == static_cast<uint32_t>(kMessageIDEventPacket);
        ::close(connection);
    }
    EXPECT_TRUE(framed) << "no frame came";
    ::close(listener);
    ::unlink(path.c_str());
}

// A client may make its port after it registers: its thread, finding no
// port to connect to, holds the registration, and its frames come once the
// port is there. One whose port never comes is dropped by the first frame
// its thread cannot send.
TEST_F(MultiTouchAPITwoProcessTest, AClientWhosePortComesAfterItsRegistrationGetsItsFrames)
{
    ASSERT_NE(mManager, nullptr);
    std::mutex lock;
    std::set<std::string> looked;
    struct SLooks {
        SLooks(std::mutex& lock_I, std::set<std::string>& looked_I)
        {
            CMultiTouchAPIOutbox::SetAfterLookForTests([&](const std::string& app) {
                std::lock_guard<std::mutex> hold(lock_I);
                looked_I.insert(app);
            });
        }
        ~SLooks() { CMultiTouchAPIOutbox::SetAfterLookForTests(nullptr); }
    } looks(lock, looked);
    const auto lookedAt = [&](const std::string& app) {
        std::lock_guard<std::mutex> hold(lock);
        return looked.count(app) > 0;
    };
    const std::string late = Unique("mtlate");
    const std::string never = Unique("mtnever");
    ASSERT_EQ(AddObserver(late, kDeaf), ORVSTATUS_SUCCESS);
    ASSERT_EQ(AddObserver(never, kSlow), ORVSTATUS_SUCCESS);
    ASSERT_TRUE(WaitFor([&] { return lookedAt(kDeaf) && lookedAt(kSlow); }));
    EXPECT_TRUE(Registered(kDeaf)) << "dropped before its port was made";
    EXPECT_TRUE(Registered(kSlow)) << "dropped before a frame was sent";

    const std::string path = plat::MessagePortPath(late);
    const int listener = orveltest::BoundUnixSocket(SOCK_STREAM, path);
    ASSERT_GE(listener, 0);
    Report(eDown, {{20, 20}});
    pollfd ready{listener, POLLIN, 0};
    ASSERT_TRUE(WaitFor([&] { return ::poll(&ready, 1, 0) == 1; })) << "the driver never connected";
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(connection, 0);
    uint8_t header[plat::kMessagePortRequestHeaderSize];
    pollfd readable{connection, POLLIN, 0};
    EXPECT_TRUE(::poll(&readable, 1, 20000) == 1 &&
                ::recv(connection, header, sizeof header, MSG_WAITALL) == static_cast<ssize_t>(sizeof header) &&
                plat::GetPortLE32(header) == static_cast<uint32_t>(kMessageIDEventPacket))
        << "no frame came";
    EXPECT_TRUE(Registered(kDeaf));
    EXPECT_TRUE(WaitFor([&] { return !Registered(kSlow); })) << "a client whose port never came was kept";
    // One whose port never comes and that no frame is for (no pad of its
    // device) is dropped once its port has not come within the send time.
    CMultiTouchAPIClientManager::APIClient other;
    other.deviceID = 9;
    other.processingMode = 1;
    other.registrationType = 2;
    other.appIdentifier = kOther;
    ASSERT_EQ(mManager->AddClient(Unique("mtnever"), other), ORVSTATUS_SUCCESS);
    EXPECT_TRUE(Registered(kOther));
    EXPECT_TRUE(WaitFor([&] { return !Registered(kOther); })) << "a client whose port never came was kept";
    ::close(connection);
    ::close(listener);
    ::unlink(path.c_str());
}

// Clients whose ports come only after they registered, and no frame for
// them: the driver connects to each port once it is there, with no frame
// to send, so that each client's end is heard at once, its pad quiet. All
// the room of applications taken by such clients, all of them gone: every
// one is dropped within about a second, and a live application registers
// again with 0, not refused for the room the dead ones held.
TEST_F(MultiTouchAPITwoProcessTest, ClientsWhosePortsCameLateAreHeardGoingWithTheirPadQuiet)
{
    ASSERT_NE(mManager, nullptr);
    constexpr size_t kBound = CMultiTouchAPIClientManager::kMaxApplications;
    struct SLate {
        std::string app;
        std::string path;
        int listener = -1;
    };
    std::vector<SLate> late(kBound);
    for (size_t i = 0; i < kBound; ++i) {
        const std::string name = Unique("mtlater");
        late[i].app = "com.example.Late." + std::to_string(i);
        late[i].path = plat::MessagePortPath(name);
        ASSERT_EQ(AddObserver(name, late[i].app), ORVSTATUS_SUCCESS) << i;
    }
    EXPECT_EQ(AddObserver(Unique("mtlater"), kFront), ORVSTATUS_RESOURCE_FULL);
    for (SLate& each : late) {
        each.listener = orveltest::BoundUnixSocket(SOCK_STREAM, each.path);
        ASSERT_GE(each.listener, 0);
    }
    // Each port is connected to, though no frame comes.
    for (const SLate& each : late) {
        pollfd ready{each.listener, POLLIN, 0};
        ASSERT_TRUE(WaitFor([&] { return ::poll(&ready, 1, 0) == 1; })) << each.app << ": never connected";
    }
    EXPECT_EQ(mManager->Snapshot().sendPortApps.size(), kBound);
    // The clients go, as a process killed: their ports close.
    for (SLate& each : late) {
        ::close(each.listener);
        ::unlink(each.path.c_str());
    }
    EXPECT_TRUE(WaitFor([&] { return mManager->Snapshot().sendPortApps.empty(); }))
        << mManager->Snapshot().sendPortApps.size() << " dead applications still registered";
    ClientProcess live(mDriverPort, Unique("mtclient"), kFront);
    ASSERT_TRUE(live.Start());
    EXPECT_EQ(live.Register("create 2 1 7 0 0 0 0 1"), ORVSTATUS_SUCCESS);
    Report(eDown, {{20, 20}});
    EXPECT_TRUE(WaitFor([&] { return live.Count() == 1; }));
    EXPECT_EQ(live.Quit(), 0);
}

// An application that moves to another client's port, no frame coming:
// the new port is connected to at once, so that when that client is killed
// (its pad quiet) the application is dropped, the first client alive.
TEST_F(MultiTouchAPITwoProcessTest, AnApplicationMovedToAClientKilledWithItsPadQuietIsDropped)
{
    ASSERT_NE(mManager, nullptr);
    ClientProcess first(mDriverPort, Unique("mtclient"), kFront);
    ASSERT_TRUE(first.Start());
    ASSERT_EQ(first.Register("create 2 1 7 0 0 0 0 1"), ORVSTATUS_SUCCESS);
    const std::string moved = Unique("mtclient");
    ClientProcess second(mDriverPort, moved, kFront);
    ASSERT_TRUE(second.Start());
    ASSERT_EQ(AddObserver(moved, kFront), ORVSTATUS_SUCCESS);
    second.Kill();
    EXPECT_TRUE(WaitFor([&] { return !Registered(kFront); })) << "an application whose client was killed was kept";
    EXPECT_EQ(first.Quit(), 0);
}

// A send that took nothing within the send time (its client stopped) drops
// the registration it was sent for, not the application's registration
// made meanwhile under another port: that one keeps its registration and
// is sent the frames that waited.
TEST_F(MultiTouchAPITwoProcessTest, ASendThatTimedOutDropsOnlyThePortItWentThrough)
{
    ASSERT_NE(mManager, nullptr);
    ClientProcess stopped(mDriverPort, Unique("mtclient"), kFront);
    ASSERT_TRUE(stopped.Start());
    ASSERT_EQ(stopped.Register("create 2 1 7 0 0 0 0 1"), ORVSTATUS_SUCCESS);
    stopped.Signal(SIGSTOP);
    std::mutex lock;
    std::condition_variable changed;
    bool timedOut = false;
    bool letGo = false;
    struct SHeld {
        SHeld(std::mutex& lock_I, std::condition_variable& changed_I, bool& timedOut_I, bool& letGo_I)
        {
            CMultiTouchAPIOutbox::SetTimedOutForTests([&](const std::string& app) {
                std::unique_lock<std::mutex> hold(lock_I);
                if (app != kFront || timedOut_I) {
                    return;
                }
                timedOut_I = true;
                changed_I.notify_all();
                changed_I.wait(hold, [&] { return letGo_I; });
            });
        }
        ~SHeld() { CMultiTouchAPIOutbox::SetTimedOutForTests(nullptr); }
    } held(lock, changed, timedOut, letGo);
    const auto release = [&] {
        std::lock_guard<std::mutex> hold(lock);
        letGo = true;
        changed.notify_all();
    };
    // A frame at a time, each taken by the thread before the next (a write
    // of one frame is taken whole or not at all), until the client's
    // connection is full and a send has timed out.
    const auto seen = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return timedOut;
    };
    size_t reported = 0;
    for (bool full = false; !full;) {
        Report(eDown, {{static_cast<uint8_t>(reported++ % 200), 50}});
        full = !WaitFor([&] { return mManager->QueuedFrames(kFront) == 0 || seen(); }, 60.0) || seen();
    }
    if (!WaitFor(seen, 60.0)) {
        release();
        FAIL() << "no send timed out";
    }
    // The application moves to a client that reads, while the thread that
    // timed out has not yet dropped anything.
    const std::string moved = Unique("mtclient");
    ClientProcess reader(mDriverPort, moved, kFront);
    const bool started = reader.Start();
    const uint16_t status = started ? AddObserver(moved, kFront) : 0xEEEE;
    release();
    ASSERT_TRUE(started);
    ASSERT_EQ(status, ORVSTATUS_SUCCESS);
    Report(eUp, {{0, 50}});
    EXPECT_TRUE(WaitFor([&] { return mManager->IsIdle(); }));
    EXPECT_TRUE(Registered(kFront)) << "the registration made meanwhile was dropped";
    EXPECT_GT(reader.Count(), 1u) << "the frames that waited went nowhere";
    stopped.Signal(SIGCONT);
    EXPECT_EQ(reader.Quit(), 0);
}

// The frames two pads report in one moment (one pass of the driver's loop)
// wake the client's thread once and go to the client in one write.
TEST_F(MultiTouchAPITwoProcessTest, TwoPadsReportingInOneMomentCostOneWakeAndOneWrite)
{
    ASSERT_NE(mManager, nullptr);
    CApiTD* second = AddDevice(8);
    ClientProcess client(mDriverPort, Unique("mtclient"), kFront);
    ASSERT_TRUE(client.Start());
    ASSERT_EQ(client.Register("create 2 1 7 0 0 0 0 1"), ORVSTATUS_SUCCESS);
    ASSERT_EQ(client.Register("create 2 1 8 0 0 0 0 2"), ORVSTATUS_SUCCESS);
    std::atomic<int> wakes{0};
    std::atomic<int> writes{0};
    struct SCounted {
        SCounted(std::atomic<int>& wakes_I, std::atomic<int>& writes_I)
        {
            CMultiTouchAPIOutbox::SetWokenForTests([&wakes_I](const std::string& app) {
                if (app == kFront) {
                    ++wakes_I;
                }
            });
            CMultiTouchAPIOutbox::SetBeforeSendForTests([&writes_I](const std::string& app) {
                if (app == kFront) {
                    ++writes_I;
                }
            });
        }
        ~SCounted()
        {
            CMultiTouchAPIOutbox::SetWokenForTests(nullptr);
            CMultiTouchAPIOutbox::SetBeforeSendForTests(nullptr);
        }
    } counted(wakes, writes);
    constexpr int kMoments = 5;
    for (int moment = 1; moment <= kMoments; ++moment) {
        SCOPED_TRACE("moment " + std::to_string(moment));
        const auto x = static_cast<uint8_t>(20 + moment);
        mDevice->ProcessData(std::vector<uint8_t>{static_cast<uint8_t>(eDown), x, 20});
        second->ProcessData(std::vector<uint8_t>{static_cast<uint8_t>(eDown), x, 30});
        mManager->EndMoment();
        ASSERT_TRUE(WaitFor([&] { return client.Count() == static_cast<size_t>(2 * moment); })) << client.Count();
        EXPECT_EQ(wakes.load(), moment);
        EXPECT_EQ(writes.load(), moment);
    }
    EXPECT_EQ(client.Quit(), 0);
}

// A peer that registers one application more than the bound is refused
// with a status, no thread made for it and nothing said; each application
// it registered has its thread and its frames. The applications' threads
// are counted as those that go with the peer: a runtime may start threads
// of its own in this process meanwhile (ThreadSanitizer does at the first
// thread made), which stay.
TEST_F(MultiTouchAPITwoProcessTest, APeerPastTheBoundOfApplicationsIsRefusedWithAStatus)
{
    ASSERT_NE(mManager, nullptr);
    constexpr size_t kBound = CMultiTouchAPIClientManager::kMaxApplications;
    ClientProcess peer(mDriverPort, Unique("mtclient"), kFront);
    ASSERT_TRUE(peer.Start());
    for (size_t i = 0; i < kBound; ++i) {
        peer.Control("app com.example.Many." + std::to_string(i));
        ASSERT_EQ(peer.Register("create 2 1 7 0 0 0 0 1"), ORVSTATUS_SUCCESS) << i;
    }
    const size_t threads = ThreadsNow();
    peer.Control("app com.example.OneMore.1");
    EXPECT_EQ(peer.Register("create 2 1 7 0 0 0 0 1"), ORVSTATUS_RESOURCE_FULL);
    EXPECT_EQ(mManager->Snapshot().sendPortApps.size(), kBound);
    EXPECT_EQ(ThreadsNow(), threads) << "a thread made for the one refused";
    Report(eDown, {{20, 20}});
    EXPECT_TRUE(WaitFor([&] { return peer.Count() == kBound; })) << peer.Count();
    EXPECT_EQ(peer.Quit(), 0);
    EXPECT_TRUE(WaitFor([&] { return mManager->Snapshot().sendPortApps.empty() && ThreadsNow() + kBound <= threads; }))
        << ThreadsNow() << " threads where " << threads << " were with the peer's applications";
    EXPECT_EQ(threads - ThreadsNow(), kBound) << "the peer's applications' threads";
}

// One application cannot take the room of others: a peer holding its whole
// share of clients is refused one more (for a pad plugged later too) with a
// status and nothing said, while a prompt client of another application
// registers for that pad and is sent every frame of it.
TEST_F(MultiTouchAPITwoProcessTest, AnApplicationAtItsShareLeavesAnotherRoomForALaterPad)
{
    ASSERT_NE(mManager, nullptr);
    constexpr size_t kShare = CMultiTouchAPIClientManager::kMaxClientsPerApplication;
    ClientProcess peer(mDriverPort, Unique("mtclient"), kOther);
    ASSERT_TRUE(peer.Start());
    for (size_t i = 0; i < kShare; ++i) {
        ASSERT_EQ(peer.Register("create 2 1 7 0 0 0 0 " + std::to_string(i + 1)), ORVSTATUS_SUCCESS) << i;
    }
    EXPECT_EQ(peer.Register("create 2 1 8 0 0 0 0 " + std::to_string(kShare + 1)), ORVSTATUS_RESOURCE_FULL);

    CApiTD* later = AddDevice(8);
    ClientProcess prompt(mDriverPort, Unique("mtclient"), kFront);
    ASSERT_TRUE(prompt.Start());
    ASSERT_EQ(prompt.Register("create 2 1 8 0 0 0 0 1"), ORVSTATUS_SUCCESS);
    constexpr size_t kFrames = 40;
    for (size_t i = 0; i + 1 < kFrames; ++i) {
        Report(eDown, {{static_cast<uint8_t>(20 + i), 20}}, later);
    }
    Report(eUp, {{60, 20}}, later);
    EXPECT_TRUE(WaitFor([&] { return prompt.Count() == kFrames; })) << prompt.Count();
    EXPECT_EQ(peer.Count(), 0u);
    EXPECT_EQ(prompt.Quit(), 0);
    EXPECT_EQ(peer.Quit(), 0);
}

TEST_F(MultiTouchAPITwoProcessTest, AClientThatStopsReadingIsDroppedAndItsQueueStaysBounded)
{
    ASSERT_NE(mManager, nullptr);
    const std::string port = Unique("mtclient");
    ClientProcess client(mDriverPort, port, kFront);
    ASSERT_TRUE(client.Start());
    ASSERT_EQ(client.Register("create 2 1 7 0 0 0 0 1"), ORVSTATUS_SUCCESS);
    client.Signal(SIGSTOP);

    size_t most = 0;
    constexpr size_t kFrames = 4000;
    for (size_t i = 0; i < kFrames; ++i) {
        Report(eDown, {{static_cast<uint8_t>(i % 200), 50}});
        most = std::max(most, mManager->QueuedFrames(kFront));
    }
    // The main thread never waited: every frame went on.
    EXPECT_EQ(mRecorder->frames.size(), kFrames);
    EXPECT_LE(most, CMacMultiTouchAPIClientManager::kMaxQueuedPerApplication);
    EXPECT_GT(mManager->DroppedFrames(), 0u);
    // Held for the send timeout, then gone.
    EXPECT_TRUE(WaitFor([&] { return Clients(kFront) == 0 && mManager->IsIdle(); }));
    EXPECT_TRUE(mManager->Snapshot().sendPortApps.empty());
    client.Signal(SIGCONT);
}

// The driver (this process) stopped as a whole, by a helper, past the send
// timeout while its client's connection was full, the client going on
// meanwhile: at its end the frame that waited has its look at the room the
// client made, so the client keeps its registration and every frame, as if
// the driver had never stood still.
TEST_F(MultiTouchAPITwoProcessTest, ADriverThatStoodStillPastTheSendTimeKeepsAClientThatReadMeanwhile)
{
    ASSERT_NE(mManager, nullptr);
    ClientProcess client(mDriverPort, Unique("mtclient"), kFront);
    ASSERT_TRUE(client.Start());
    ASSERT_EQ(client.Register("create 2 1 7 0 0 0 0 1"), ORVSTATUS_SUCCESS);
    client.Signal(SIGSTOP);
    // Until ten frames wait a while, none taken: the connection is full.
    size_t reported = 0;
    bool full = false;
    for (int look = 0; look < 100 && !full; ++look) {
        while (mManager->QueuedFrames(kFront) < 10 && reported < 100000) {
            Report(eDown, {{static_cast<uint8_t>(reported % 200), 50}});
            ++reported;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        full = mManager->QueuedFrames(kFront) == 10;
    }
    ASSERT_TRUE(full) << "the client's connection never filled";
    // Well within the send timeout of the first frame that found no room.
    const std::string stall = "kill -STOP $1; kill -CONT $2; sleep " +
                              std::to_string(static_cast<int>(CMacMultiTouchAPIClientManager::kSendTimeout) + 1) +
                              "; kill -CONT $1";
    const std::string self = std::to_string(::getpid());
    const std::string clientPid = std::to_string(client.Pid());
    const char* argv[] = {"/bin/sh", "-c", stall.c_str(), "stall", self.c_str(), clientPid.c_str(), nullptr};
    pid_t helper = -1;
    ASSERT_EQ(::posix_spawn(&helper, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    int status = -1;
    pid_t waited = -1;
    do {
        waited = ::waitpid(helper, &status, 0);
    } while (waited < 0 && errno == EINTR);
    ASSERT_EQ(waited, helper);
    ASSERT_EQ(status, 0);

    EXPECT_TRUE(WaitFor([&] { return client.Count() == reported; })) << client.Count() << " of " << reported;
    EXPECT_TRUE(Registered(kFront));
    EXPECT_EQ(mManager->DroppedFrames(), 0u);
}

TEST_F(MultiTouchAPITwoProcessTest, DestroyingTheManagerWhileASendBlocksJoinsItsThread)
{
    ASSERT_NE(mManager, nullptr);
    const std::string port = Unique("mtclient");
    ClientProcess client(mDriverPort, port, kFront);
    ASSERT_TRUE(client.Start());
    ASSERT_EQ(client.Register("create 2 1 7 0 0 0 0 1"), ORVSTATUS_SUCCESS);
    client.Signal(SIGSTOP);
    for (size_t i = 0; i < 3000; ++i) {
        Report(eDown, {{static_cast<uint8_t>(i % 200), 50}});
    }
    // The thread is in a send that cannot complete; the root goes now.
    mServer.reset();
    mTree.DeleteDevices();
    delete CDerazIrovud::PeekInstance();
    EXPECT_EQ(CDerazIrovud::PeekInstance(), nullptr);
    client.Signal(SIGCONT);
}

// Lets stopped clients go on (SIGCONT), and keeps them going, once the
// test has not said it is done within its time: a wait that never ends
// (one on a virtual clock that stands still) fails the test rather than
// hang it.
class CStoppedClientsGuard {
public:
    CStoppedClientsGuard(std::vector<ClientProcess*> clients_I, std::chrono::seconds bound_I)
        : mThread([this, clients = std::move(clients_I), bound_I] {
              std::unique_lock<std::mutex> lock(mLock);
              if (mDone.wait_for(lock, bound_I, [this] { return mFinished; })) {
                  return;
              }
              mFired = true;
              do {
                  for (ClientProcess* client : clients) {
                      client->Signal(SIGCONT);
                  }
              } while (!mDone.wait_for(lock, std::chrono::milliseconds(100), [this] { return mFinished; }));
          })
    {
    }
    ~CStoppedClientsGuard() { Done(); }
    // False when it had to let them go.
    bool Done()
    {
        {
            std::lock_guard<std::mutex> hold(mLock);
            mFinished = true;
        }
        mDone.notify_all();
        if (mThread.joinable()) {
            mThread.join();
        }
        return !mFired;
    }

private:
    std::mutex mLock;
    std::condition_variable mDone;
    bool mFinished = false;
    bool mFired = false;
    std::thread mThread;
};

// At virtual time the clock stands still while the main thread waits for a
// client, so every wait on one is in real time: a client held stopped holds
// the run, which waits for its clients, up for its send time and is then
// dropped, the prompt client beside it sent every frame; one stopped with
// frames waiting for it at the quit holds the quit up for the quit's time
// only.
TEST_F(MultiTouchAPITwoProcessTest, AtVirtualTimeAStoppedClientHoldsTheRunAndTheQuitUpForTheirTimesOnly)
{
    ASSERT_NE(mManager, nullptr);
    const auto clients = Observers({kFront, kOther, kSlow});
    ASSERT_EQ(clients.size(), 3u);
    ClientProcess& prompt = *clients[0];
    ClientProcess& early = *clients[1];
    ClientProcess& late = *clients[2];
    plat::ScopedVirtualClock clock(plat::NowNanos());
    CStoppedClientsGuard guard({&early, &late}, std::chrono::seconds(40));
    early.Signal(SIGSTOP);

    // Batches the prompt client has whole before the next, until the
    // stopped one is dropped.
    size_t reported = 0;
    while (Registered(kOther) && reported < 20000) {
        ASSERT_TRUE(ReportTo(prompt, 50, reported));
    }
    EXPECT_FALSE(Registered(kOther)) << "never dropped";
    // The late one stops; frames wait for it.
    late.Signal(SIGSTOP);
    while (mManager->QueuedFrames(kSlow) < 10 && reported < 40000) {
        ASSERT_TRUE(ReportTo(prompt, 10, reported));
    }
    Report(eUp, {{static_cast<uint8_t>(reported % 200), 50}});
    ++reported;

    const int64_t quitAt = plat::RealNowNanos();
    mManager->BeginQuit();
    mServer.reset();
    mTree.DeleteDevices();
    delete CDerazIrovud::PeekInstance();
    const double quitSeconds = static_cast<double>(plat::RealNowNanos() - quitAt) / 1e9;
    EXPECT_TRUE(guard.Done()) << "a stopped client held the run or the quit up for good";
    // The quit's time and the machine's slack, a guard against a hang only.
    EXPECT_LT(quitSeconds, CMacMultiTouchAPIClientManager::kQuitFramesSeconds +
                               CMacMultiTouchAPIClientManager::kQuitNoticesSeconds + 10);
    std::string notices;
    EXPECT_TRUE(WaitFor([&] { return !(notices = prompt.Notices()).empty(); })) << "no closing notice";
    EXPECT_EQ(notices, "0");
    EXPECT_EQ(prompt.Count(), reported);
    late.Signal(SIGCONT);
}

// The root's manager with the quit's times a test sets, made through the
// platform seam while the fixture lives; the seam's own function again
// afterwards.
template <int kQuitFramesSeconds>
class CQuitTimesSeam {
protected:
    CQuitTimesSeam() : mBefore(CMultiTouchAPIClientManager::PlatformSeam::Get())
    {
        CMultiTouchAPIClientManager::PlatformSeam::Install([]() -> std::unique_ptr<CMultiTouchAPIClientManager> {
            // Long sends and notices: bounds against a hang only.
            CMacMultiTouchAPIClientManager::STimes times;
            times.send = 60;
            times.quitFrames = kQuitFramesSeconds;
            times.quitNotices = 60;
            return std::make_unique<CMacMultiTouchAPIClientManager>(times);
        });
    }
    ~CQuitTimesSeam() { CMultiTouchAPIClientManager::PlatformSeam::Install(mBefore); }

private:
    const decltype(CMultiTouchAPIClientManager::PlatformSeam::Get()) mBefore;
};

template <int kQuitFramesSeconds>
class CQuitFixture : private CQuitTimesSeam<kQuitFramesSeconds>, public MultiTouchAPITwoProcessTest {
protected:
    struct SQuitSeen {
        size_t reported = 0;
        std::string notices;   // their counts, as the client tells them
        std::vector<std::shared_ptr<CSettingsMap>> frames;
    };
    // An observer client held stopped while frames are reported until ten
    // wait for it (its connection full), and the finger lifts (so that no
    // frame comes after the quit's start, none from the device's removal);
    // then the quit begins, the client goes on and the root goes; what the
    // client got, once its closing notice has come (its last packet).
    SQuitSeen QuitWithTenWaiting()
    {
        SQuitSeen seen;
        ClientProcess client(mDriverPort, Unique("mtclient"), kFront);
        if (!client.Start()) {
            ADD_FAILURE() << "the client did not start";
            return seen;
        }
        EXPECT_EQ(client.Register("create 2 1 7 0 0 0 0 1"), ORVSTATUS_SUCCESS);
        client.Signal(SIGSTOP);
        while (mManager->QueuedFrames(kFront) < 10 && seen.reported < 100000) {
            Report(eDown, {{static_cast<uint8_t>(seen.reported % 200), 50}});
            ++seen.reported;
        }
        Report(eUp, {{static_cast<uint8_t>(seen.reported % 200), 50}});
        ++seen.reported;
        mManager->BeginQuit();
        client.Signal(SIGCONT);
        mServer.reset();
        mTree.DeleteDevices();
        delete CDerazIrovud::PeekInstance();
        EXPECT_TRUE(WaitFor([&] { return !(seen.notices = client.Notices()).empty(); }, 60)) << "no closing notice";
        seen.frames = client.Frames();
        EXPECT_EQ(client.Quit(), 0);
        return seen;
    }
};

class MultiTouchAPIQuitTest : public CQuitFixture<60> {};
class MultiTouchAPIQuitWithoutTimeTest : public CQuitFixture<0> {};

// At quit the frames queued for a client that reads (here held stopped
// until the quit has begun) are all sent, in order, and then its closing
// notice, which says none was left unsent.
TEST_F(MultiTouchAPIQuitTest, AClientThatReadsGetsEveryQueuedFrameAndANoticeThatNoneWasLost)
{
    ASSERT_NE(mManager, nullptr);
    const SQuitSeen seen = QuitWithTenWaiting();
    EXPECT_EQ(seen.notices, "0");
    ASSERT_EQ(seen.frames.size(), seen.reported);
    for (size_t i = 0; i < seen.frames.size(); ++i) {
        EXPECT_DOUBLE_EQ(Get(Finger0(seen.frames[i]), "FingerPositionX"), 100.0 + 5.0 * static_cast<double>(i % 200))
            << i;
    }
}

// A port that never reads: it listens, and nobody ever takes a connection
// from it; gone with the object.
class CDeafPort {
public:
    explicit CDeafPort(const std::string& name_I) : mPath(plat::MessagePortPath(name_I))
    {
        mFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, mPath.c_str(), sizeof(address.sun_path) - 1);
        // Room for the driver's connections, none of them ever read.
        if (mFd >= 0 && (::bind(mFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
                         ::listen(mFd, 8) != 0)) {
            Close();
        }
    }
    ~CDeafPort() { Close(); }
    bool Listens() const { return mFd >= 0; }
    // Its connections are reset, as a peer that went with frames unread.
    void Close()
    {
        if (mFd >= 0) {
            ::close(mFd);
            ::unlink(mPath.c_str());
            mFd = -1;
        }
    }

private:
    std::string mPath;
    int mFd = -1;
};

// Each client is sent its frames at its own pace all the run long: a
// prompt client gets every frame in turn while beside it one client is
// held stopped and another never reads its connection, frames waiting for
// both all along, and a third takes its frames slowly. At the quit each
// still registered is told what it was not sent: every frame is received
// or counted, none lost for the prompt one.
TEST_F(MultiTouchAPIQuitTest, AStalledClientCostsTheOthersNoFrameAllTheRunLong)
{
    ASSERT_NE(mManager, nullptr);
    const auto clients = Observers({kFront, kOther, kSlow});
    ASSERT_EQ(clients.size(), 3u);
    ClientProcess& prompt = *clients[0];
    ClientProcess& stopped = *clients[1];
    ClientProcess& slow = *clients[2];
    const std::string deafName = Unique("mtdeaf");
    CDeafPort deaf(deafName);
    ASSERT_TRUE(deaf.Listens());
    CMultiTouchAPIClientManager::APIClient deafClient;
    deafClient.deviceID = 7;
    deafClient.processingMode = 1;
    deafClient.registrationType = 2;
    deafClient.appIdentifier = kDeaf;
    ASSERT_EQ(mManager->AddClient(deafName, deafClient), ORVSTATUS_SUCCESS);
    slow.Control("slow 5");
    stopped.Signal(SIGSTOP);

    // Batches that the prompt client has whole before the next, until the
    // queues of the stopped and the deaf clients are full (their
    // connections too, neither to take a frame until the quit: so they stay),
    // and one batch more then.
    const auto othersWait = [&] {
        return mManager->QueuedFrames(kOther) == CMacMultiTouchAPIClientManager::kMaxQueuedPerApplication &&
               mManager->QueuedFrames(kDeaf) == CMacMultiTouchAPIClientManager::kMaxQueuedPerApplication;
    };
    size_t reported = 0;
    for (bool last = false; !last;) {
        last = othersWait();
        ASSERT_TRUE(ReportTo(prompt, 50, reported));
        ASSERT_LT(reported, 20000u) << "no frame ever waited for the others";
    }
    EXPECT_TRUE(othersWait()) << "a stalled client took frames";
    EXPECT_EQ(mManager->Snapshot().sendPortApps.size(), 4u) << "one was dropped";
    Report(eUp, {{static_cast<uint8_t>(reported % 200), 50}});
    ++reported;

    // The quit: the slow one now reads at once and the stopped one goes on;
    // the deaf one goes, dropped without a notice.
    slow.Control("slow 0");
    deaf.Close();
    mManager->BeginQuit();
    stopped.Signal(SIGCONT);
    mServer.reset();
    mTree.DeleteDevices();
    delete CDerazIrovud::PeekInstance();
    for (ClientProcess* client : {&prompt, &stopped, &slow}) {
        std::string notices;
        ASSERT_TRUE(WaitFor([&] { return !(notices = client->Notices()).empty(); }, 60)) << "no closing notice";
        ASSERT_EQ(notices.find(' '), std::string::npos) << "more than one notice: " << notices;
        EXPECT_EQ(client->Count() + std::stoull(notices), reported) << notices;
        if (client == &prompt) {
            EXPECT_EQ(notices, "0");
        }
    }
    EXPECT_EQ(prompt.Quit(), 0);
    EXPECT_EQ(stopped.Quit(), 0);
    EXPECT_EQ(slow.Quit(), 0);
}

// At virtual time the run waits for its clients: a client that reads,
// however slowly, is sent every frame of a run that outruns it, none
// dropped; at the quit it gets what was left within the quit's time, real
// time though the clock jumps meanwhile (as the main loop moves it), and a
// notice that none was lost.
TEST_F(MultiTouchAPIQuitTest, AtVirtualTimeASlowReaderIsSentEveryFrameDuringTheRunAndAtTheQuit)
{
    ASSERT_NE(mManager, nullptr);
    ClientProcess slow(mDriverPort, Unique("mtclient"), kFront);
    ASSERT_TRUE(slow.Start());
    ASSERT_EQ(slow.Register("create 2 1 7 0 0 0 0 1"), ORVSTATUS_SUCCESS);
    plat::ScopedVirtualClock clock(plat::NowNanos());
    slow.Control("slow 2");
    // Three queues' worth, as fast as the test goes.
    const size_t reported = 3 * CMacMultiTouchAPIClientManager::kMaxQueuedPerApplication;
    for (size_t i = 0; i + 1 < reported; ++i) {
        Report(eDown, {{static_cast<uint8_t>(i % 200), 50}});
    }
    Report(eUp, {{static_cast<uint8_t>(reported % 200), 50}});
    EXPECT_EQ(mManager->DroppedFrames(), 0u);
    mManager->BeginQuit();
    clock.Clock().AdvanceWhenIdle(plat::AddNanos(clock.Clock().Now(), plat::SecondsToNanos(3600)));
    mServer.reset();
    mTree.DeleteDevices();
    delete CDerazIrovud::PeekInstance();
    std::string notices;
    EXPECT_TRUE(WaitFor([&] { return !(notices = slow.Notices()).empty(); }, 60)) << "no closing notice";
    EXPECT_EQ(notices, "0");
    EXPECT_EQ(slow.Count(), reported);
    EXPECT_EQ(slow.Quit(), 0);
}

// A quit whose time for frames is up (here none at all) sends a client
// that reads its closing notice, which counts the frames it had for the
// client and did not send: every frame is either received or counted.
TEST_F(MultiTouchAPIQuitWithoutTimeTest, TheFramesLeftWhenTheTimeIsUpAreCountedInTheNotice)
{
    ASSERT_NE(mManager, nullptr);
    const SQuitSeen seen = QuitWithTenWaiting();
    ASSERT_FALSE(seen.notices.empty());
    ASSERT_EQ(seen.notices.find(' '), std::string::npos) << "more than one notice: " << seen.notices;
    EXPECT_EQ(seen.frames.size() + std::stoull(seen.notices), seen.reported) << seen.notices;
}

} // namespace
