// The driver controller and application in this process, on stand-in
// sensors, console user and session: who opens what when, the hot plug,
// the connection guards and the termination.

#include "Common/Commands/ApplicationGestures.h"
#include "Common/DerazIrovud/DerazIrovud.h"
#include "Common/Devices/ClassFactory.h"
#include "Common/Devices/TDManager.h"
#include "Common/Driver/TabletDriverInterface.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/ReplyWait.h"
#include "Common/Settings/SettingsMap.h"
#include "Mac/Common/Communication/MacDriverMessageSendPort.h"
#include "Mac/Common/Communication/MessagePortNames.h"
#include "Mac/Common/Communication/TransitRecord.h"
#include "Mac/Common/IOUtils.h"
#include "Mac/DerazIrovud/Source/DerazIrovudApplication.h"
#include "Mac/DerazIrovud/Source/DriverMain.h"
#include "Mac/DerazIrovud/Source/MacHIDInterface.h"
#include "Platform/Clock.h"
#include "Platform/DeviceRegistry.h"
#include "Platform/Files.h"
#include "Platform/HidDevice.h"
#include "Platform/Notifications.h"
#include "Platform/RunLoop.h"
#include "Platform/Session.h"
#include "Platform/Users.h"
#include "tests/Common/Devices/TouchDeviceFixture.h"
#include "tests/Platform/ScopedEnv.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Mac/Common/Communication/PenDriverStandIn.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

using namespace tdtest;

namespace {

constexpr uint32_t kTestTouchType = 1;
constexpr uint32_t kLocation = 0x14100000;

// The test model with the sensor's size from the sensor table, as every
// model of the driver takes it: what a device connected without a sensor
// to describe itself (a connection override) has.
std::unique_ptr<CTouchDevice> MakeSizedTestTD(COrvObservable* parent_I, SENSOR_ID_ sid_I, std::string name_I,
                                              EEventIdentifier id_I)
{
    std::unique_ptr<CTouchDevice> device = MakeTestTD(parent_I, sid_I, std::move(name_I), id_I);
    if (device) {
        device->SetTabletAttributesBasedOnSID(sid_I);
    }
    return device;
}

class DriverMainTest : public ::testing::Test {
protected:
    // One runtime folder for the whole program, as a real process has: the
    // distributed notification centre learns it once.
    static std::string SharedRuntimeFolder()
    {
        static const orveltest::TempDir folder;
        return (folder.Path() / "runtime").string();
    }

    DriverMainTest()
        : mUser("ORVEL_USER_LIBRARY", (mFolders.Path() / "user").string()),
          mLocal("ORVEL_LOCAL_LIBRARY", (mFolders.Path() / "local").string()),
          mRuntime("ORVEL_RUNTIME_DIR", SharedRuntimeFolder())
    {
        CClassFactory::InstallModel(kTestTouchType, &MakeTestTD);
    }
    ~DriverMainTest() override
    {
        mDriver.reset();
        CClassFactory::InstallModel(kTestTouchType, nullptr);
        plat::ResetConsoleUser();
        plat::ResetSession();
        // Read without a bundle, the gesture table is empty: not for later tests.
        CApplicationGestures::DisposeInstance();
        // Deleting the port's server asked the main loop to stop: take that
        // request here, not in a later test.
        plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
    }

    // A touch sensor of the maker (0xD0), or any other HID device.
    std::shared_ptr<plat::HidDevice> AddSensor(uint16_t vendor_I, uint16_t product_I, uint32_t location_I,
                                               plat::RegistryEntryRef* entry_O = nullptr)
    {
        plat::HidDeviceDescription d;
        d.vendorID = vendor_I;
        d.productID = product_I;
        d.locationID = location_I;
        d.usagePairs = {{0xFF00, 0x0001}};
        d.maxInputReportSize = 16;
        // Its size, as a sensor describes it: 216 x 135 mm.
        d.elements = {plat::HidElement(1, 0x30, 4095, 2160, 0x11, 0xE), plat::HidElement(1, 0x31, 2559, 1350, 0x11, 0xE)};
        std::shared_ptr<plat::HidDevice> sensor;
        plat::RegistryEntryRef entry = plat::AddHidDevice(d, &sensor);
        if (entry_O != nullptr) {
            *entry_O = entry;
        }
        return sensor;
    }
    void StartDriver()
    {
        mDriver = std::make_unique<CDriverMain>();
        mDriver->Start();
    }
    COrvContainer* TDList() const
    {
        return mDriver->GetDriver()->GetTDManager()->GetTDList();
    }
    CTestTD* Device(unsigned index_I) const { return TDList()->GetChildT<CTestTD>(index_I); }
    void RunLoop() { plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false); }
    // Serves the hot-plug notices, then lets them settle.
    void SettleHotPlug()
    {
        RunLoop();
        mClock.AdvanceSeconds(CDriverMain::kHotPlugSettleSeconds);
        RunLoop();
    }
    CTestTD* DeviceAt(uint32_t location_I) const
    {
        const std::string path = IOUtils::DevicePathFromInfo(DeviceInfo{ORVEL_VENDOR_ID, 0xD0, location_I, 1, 0xFF00});
        for (int i = 0; i < TDList()->GetChildCount(); ++i) {
            if (Device(static_cast<unsigned>(i))->GetDevicePath() == path) {
                return Device(static_cast<unsigned>(i));
            }
        }
        return nullptr;
    }
    CEventPacket ToManager(ECommand command_I, EEventIdentifier key_I, std::shared_ptr<CSettingsMap> info_I)
    {
        CEventPacket packet;
        packet.SetCommand(command_I);
        packet.AddKey(EObjectIDDriver).AddKey(EObjectIDTDMgr).AddKey(key_I);
        packet.PackData_(info_I);
        mDriver->ProcessEvent(packet);
        return packet;
    }

    // Hot-plugs the maker's sensor and ends the chain of its device with the
    // relative publisher and a stage that records, per frame, whether the
    // device was still connected when the frame got past the publisher.
    // Each report's frame carries a swipe, which the publisher sends to the
    // pen-tablet driver and waits for.
    CTestTD* DeviceWithPublisher(std::shared_ptr<plat::HidDevice>& sensor_O, std::vector<bool>& connected_O)
    {
        sensor_O = AddSensor(ORVEL_VENDOR_ID, 0xD0, kLocation);
        SettleHotPlug();
        if (TDList()->GetChildCount() != 1) {
            return nullptr;
        }
        CTestTD* device = Device(0);
        // Its tablet id, as the pen-tablet driver gives each touch device one.
        device->Set<int16_t>("TabletSystemID", 1);
        CDataFilter* publisher = device->AppendFilter(
            CClassFactory::GetPublisher(device->GetFilterList(), CClassFactory::ePublisherRelative));
        if (publisher == nullptr) {
            return nullptr;
        }
        publisher->Init();
        auto* after = static_cast<CRecordingStage*>(
            device->AppendFilter(std::make_unique<CRecordingStage>(device->GetFilterList())));
        after->onFrame = [device, &connected_O](TouchData&) { connected_O.push_back(device->IsConnected()); };
        device->onDecode = [](TouchData& frame) {
            frame.addEvent<TouchEvents::swipe_publish>({3, TouchEvents::eSwipeUp});
        };
        return device;
    }
    // Sends the report and serves the main loop until its frame is through.
    void Touch(plat::HidDevice& sensor_I, const std::vector<bool>& connected_I)
    {
        const size_t before = connected_I.size();
        sensor_I.SendInputReport({static_cast<uint8_t>(eDown), 10, 20});
        for (int pass = 0; pass < 100 && connected_I.size() == before; ++pass) {
            plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0.01, true);
        }
    }
    // The pen-tablet driver's request to this driver, from its own thread.
    static uint16_t FromPenDriver(CEventPacket& packet_IO)
    {
        CMacDriverMessageSendPort port;
        if (port.Init(kGlidewellMessageServerName, true) != ORVSTATUS_SUCCESS) {
            return ORVSTATUS_FAILURE;
        }
        return port.SendOrvelEvent(&packet_IO);
    }
    // The driver goes before the pen-tablet driver's stand-in, and with it
    // the link to that stand-in, which later tests must not find.
    void StopDriverAndPenLink()
    {
        mDriver.reset();
        CTabletDriverInterface::DisposeInstance();
    }
    static CEventPacket ManagerRequest(ECommand command_I, EEventIdentifier key_I, std::shared_ptr<CSettingsMap> info_I)
    {
        CEventPacket packet;
        packet.SetCommand(command_I);
        packet.AddKey(EObjectIDDriver).AddKey(EObjectIDTDMgr).AddKey(key_I);
        packet.PackData_(info_I);
        return packet;
    }
    // The pen-tablet driver connects the maker's sensor through a port of
    // its own (a connection override); the status this driver answered.
    static uint16_t OverrideFromPenDriver()
    {
        auto info = CSettingsMap::New();
        info->SetKeyAndBool("ConnectionOverride", true);
        info->SetKeyAndInteger("SensorID", static_cast<int64_t>(Sid(0xD0)));
        info->SetKeyAndString("CommName", "override-port");
        CEventPacket connect = ManagerRequest(ECommandCreate, EParameterIDBase, info);
        return FromPenDriver(connect) == ORVSTATUS_SUCCESS ? connect.Status() : ORVSTATUS_FAILURE;
    }

    orveltest::TempDir mFolders;
    orveltest::ScopedEnv mUser;
    orveltest::ScopedEnv mLocal;
    orveltest::ScopedEnv mRuntime;
    plat::ScopedManualClock mClock;
    plat::ScopedDeviceRegistry mRegistry;
    orveltest::DiagCapture mDiag;
    ScopedOSType mOS{eOSX1012};
    std::unique_ptr<CDriverMain> mDriver;
};

} // namespace

TEST_F(DriverMainTest, AnotherConsoleUserOpensNothingUntilTheSessionIsActive)
{
    const std::shared_ptr<plat::HidDevice> sensor = AddSensor(ORVEL_VENDOR_ID, 0xD0, kLocation);
    plat::SetConsoleUser({"someone", plat::ProcessUser().uid + 1, 20});
    StartDriver();
    EXPECT_TRUE(CMacHIDInterface::GetHIDInterfaces().empty());
    EXPECT_EQ(sensor->OpenClients(), 0);
    EXPECT_EQ(TDList()->GetChildCount(), 0);

    plat::SetSessionActive(false);
    plat::SetSessionActive(true);
    ASSERT_EQ(CMacHIDInterface::GetHIDInterfaces().size(), 1u);
    ASSERT_EQ(TDList()->GetChildCount(), 1);
    EXPECT_TRUE(Device(0)->IsConnected());
    EXPECT_EQ(sensor->OpenClients(), 1);

    // Deactivation unplugs every interface; the device stays in the list.
    plat::SetSessionActive(false);
    EXPECT_TRUE(CMacHIDInterface::GetHIDInterfaces().empty());
    EXPECT_EQ(sensor->OpenClients(), 0);
    EXPECT_EQ(TDList()->GetChildCount(), 1);
    EXPECT_FALSE(Device(0)->IsConnected());

    // Back again: the same device takes the sensor.
    plat::SetSessionActive(true);
    EXPECT_EQ(TDList()->GetChildCount(), 1);
    EXPECT_TRUE(Device(0)->IsConnected());
}

TEST_F(DriverMainTest, HotPlugOpensSupportedSensorsAndUnplugDisconnects)
{
    StartDriver();
    EXPECT_EQ(TDList()->GetChildCount(), 0);

    plat::RegistryEntryRef entry;
    const std::shared_ptr<plat::HidDevice> sensor = AddSensor(ORVEL_VENDOR_ID, 0xD0, kLocation, &entry);
    const std::shared_ptr<plat::HidDevice> penOnly = AddSensor(ORVEL_VENDOR_ID, 0xD4, 0x14200000);
    const std::shared_ptr<plat::HidDevice> never = AddSensor(ORVEL_VENDOR_ID, 0x5D, 0x14300000);
    RunLoop();
    EXPECT_EQ(TDList()->GetChildCount(), 0) << "opened before the sensor settled";
    EXPECT_EQ(sensor->OpenClients(), 0);
    SettleHotPlug();
    ASSERT_EQ(TDList()->GetChildCount(), 1);
    EXPECT_TRUE(Device(0)->IsConnected());
    EXPECT_EQ(sensor->OpenClients(), 1);
    EXPECT_EQ(penOnly->OpenClients(), 0);
    EXPECT_EQ(never->OpenClients(), 0);

    plat::DeviceRegistry::Current().Terminate(entry);
    RunLoop();
    EXPECT_TRUE(Device(0)->IsConnected()) << "let go before the unplug settled";
    SettleHotPlug();
    EXPECT_FALSE(Device(0)->IsConnected());
    EXPECT_TRUE(CMacHIDInterface::GetHIDInterfaces().empty());
}

// The settling of one pad's unplug holds up no other pad: the second pad's
// reports are decoded at their own times while the first one's unplug
// waits, and the first one goes once its notice has settled.
TEST_F(DriverMainTest, AnotherPadsReportsGoOnWhileAnUnplugSettles)
{
    plat::RegistryEntryRef first;
    constexpr uint32_t kOther = 0x14200000;
    const std::shared_ptr<plat::HidDevice> sensor = AddSensor(ORVEL_VENDOR_ID, 0xD0, kLocation, &first);
    const std::shared_ptr<plat::HidDevice> other = AddSensor(ORVEL_VENDOR_ID, 0xD0, kOther);
    StartDriver();
    CTestTD* const leaving = DeviceAt(kLocation);
    CTestTD* const staying = DeviceAt(kOther);
    ASSERT_NE(leaving, nullptr);
    ASSERT_NE(staying, nullptr);
    std::vector<int64_t> decodedAt;
    staying->onDecode = [&decodedAt](TouchData&) { decodedAt.push_back(plat::NowNanos()); };

    const int64_t unplugged = mClock.Now();
    plat::DeviceRegistry::Current().Terminate(first);
    constexpr int64_t kStep = 10'000'000;
    const int64_t settle = plat::SecondsToNanos(CDriverMain::kHotPlugSettleSeconds);
    std::vector<int64_t> sentAt;
    for (int64_t waited = 0; waited < settle; waited += kStep) {
        sentAt.push_back(mClock.Now());
        other->SendInputReport({static_cast<uint8_t>(eDown), 10, 20});
        RunLoop();
        ASSERT_TRUE(leaving->IsConnected()) << "let go " << waited / 1'000'000 << " ms after the unplug";
        mClock.Advance(kStep);
    }
    EXPECT_EQ(decodedAt, sentAt);
    EXPECT_EQ(mClock.Now(), unplugged + settle);
    RunLoop();
    EXPECT_FALSE(leaving->IsConnected());
    EXPECT_EQ(sensor->OpenClients(), 0);
    EXPECT_TRUE(staying->IsConnected());
    EXPECT_EQ(mDriver->PendingHotPlugCount(), 0u);
}

// Hot-plug notices that are still settling when the session goes or the
// driver stops are dropped: both let go of every device themselves.
TEST_F(DriverMainTest, SettlingNoticesGoWithTheSessionAndTheDriver)
{
    plat::RegistryEntryRef entry;
    const std::shared_ptr<plat::HidDevice> sensor = AddSensor(ORVEL_VENDOR_ID, 0xD0, kLocation, &entry);
    StartDriver();
    const std::shared_ptr<plat::HidDevice> plugged = AddSensor(ORVEL_VENDOR_ID, 0xD0, 0x14200000);
    plat::DeviceRegistry::Current().Terminate(entry);
    RunLoop();
    EXPECT_EQ(mDriver->PendingHotPlugCount(), 2u);

    plat::SetSessionActive(false);
    EXPECT_EQ(mDriver->PendingHotPlugCount(), 0u);
    EXPECT_EQ(sensor->OpenClients(), 0);
    mClock.AdvanceSeconds(CDriverMain::kHotPlugSettleSeconds);
    RunLoop();
    EXPECT_EQ(plugged->OpenClients(), 0) << "opened while the session is away";
    plat::SetSessionActive(true);
    EXPECT_EQ(plugged->OpenClients(), 1);

    // Deleted with a notice pending: its timer never calls back.
    const std::shared_ptr<plat::HidDevice> late = AddSensor(ORVEL_VENDOR_ID, 0xD0, 0x14300000);
    RunLoop();
    EXPECT_EQ(mDriver->PendingHotPlugCount(), 1u);
    mDriver.reset();
    EXPECT_EQ(plugged->OpenClients(), 0);
    mClock.AdvanceSeconds(CDriverMain::kHotPlugSettleSeconds);
    RunLoop();
    EXPECT_EQ(late->OpenClients(), 0);
}

TEST_F(DriverMainTest, WirelessAndOverrideConnectsOpenOnlyTheMakersTouchSensors)
{
    StartDriver();
    const std::shared_ptr<plat::HidDevice> other = AddSensor(0x1234, 0x0001, 0x14500000);
    const std::shared_ptr<plat::HidDevice> sensor = AddSensor(ORVEL_VENDOR_ID, 0xD0, kLocation);
    SettleHotPlug();
    // The hot plug took the maker's sensor; let it go for the wireless path.
    ASSERT_EQ(TDList()->GetChildCount(), 1);
    Device(0)->Disconnect();

    auto request = [](const std::string& path, SENSOR_ID_ sid) {
        auto info = CSettingsMap::New();
        info->SetKeyAndString("CommName", path);
        info->SetKeyAndString("WLModuleID", "module-1");
        info->SetKeyAndInteger("SensorID", static_cast<int64_t>(sid));
        info->SetKeyAndBool("ConnectionOverride", true);
        return info;
    };
    const std::string otherPath = IOUtils::DevicePathFromInfo(DeviceInfo{0x1234, 0x0001, 0x14500000, 1, 0xFF00});
    CEventPacket refused = ToManager(ECommandCreate, EParameterIDWLConnection, request(otherPath, Sid(0xD0)));
    EXPECT_EQ(refused.Status(), ORVSTATUS_FAILURE);
    EXPECT_EQ(other->OpenClients(), 0);
    EXPECT_EQ(TDList()->GetChildCount(), 1);

    CEventPacket override = ToManager(ECommandCreate, EParameterIDBase, request(otherPath, SensorIDFromVendorProduct(0x1234, 1)));
    EXPECT_EQ(override.Status(), ORVSTATUS_FAILURE);
    EXPECT_EQ(TDList()->GetChildCount(), 1);

    const std::string path = IOUtils::DevicePathFromInfo(DeviceInfo{ORVEL_VENDOR_ID, 0xD0, kLocation, 1, 0xFF00});
    CEventPacket accepted = ToManager(ECommandCreate, EParameterIDWLConnection, request(path, Sid(0xD0)));
    EXPECT_EQ(accepted.Status(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(TDList()->GetChildCount(), 1);
    EXPECT_TRUE(Device(0)->IsConnected());
    EXPECT_EQ(sensor->OpenClients(), 1);

    ToManager(ECommandDestroy, EParameterIDWLConnection, request(Device(0)->GetDevicePath(), Sid(0xD0)));
    EXPECT_FALSE(Device(0)->IsConnected());

    // A sensor no model is made for connects nothing: the receiver itself as
    // an override, or, behind it, a sensor of no model. A peer's mistake,
    // told by the status alone.
    orveltest::DiagCapture diag;
    constexpr uint16_t kReceiver = 0x0084;
    const std::shared_ptr<plat::HidDevice> receiver = AddSensor(ORVEL_VENDOR_ID, kReceiver, 0x14600000);
    SettleHotPlug();
    const std::string receiverPath =
        IOUtils::DevicePathFromInfo(DeviceInfo{ORVEL_VENDOR_ID, kReceiver, 0x14600000, 1, 0xFF00});
    CEventPacket receiverOverride =
        ToManager(ECommandCreate, EParameterIDBase, request(receiverPath, SensorIDFromVendorProduct(ORVEL_VENDOR_ID, kReceiver)));
    EXPECT_EQ(receiverOverride.Status(), ORVSTATUS_FAILURE);
    CEventPacket noModel = ToManager(ECommandCreate, EParameterIDWLConnection,
                                     request(receiverPath, SensorIDFromVendorProduct(ORVEL_VENDOR_ID, 0x7777)));
    EXPECT_EQ(noModel.Status(), ORVSTATUS_API_BAD_PARAMETER);
    EXPECT_EQ(receiver->OpenClients(), 0);
    EXPECT_EQ(TDList()->GetChildCount(), 1);
    EXPECT_EQ(diag.Assertions(), std::vector<std::string>{});
}

TEST_F(DriverMainTest, ThePortAnswersTheByteOrderAndRoutesOnlyTheDriverKey)
{
    StartDriver();
    CMacMessagingServer* server = mDriver->GetServer();
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->ProcessRequest({}, kMessageIDEndianness), MessagePortReply(MessagePortData{1}));
    EXPECT_FALSE(server->ProcessRequest({1}, 0x41424344).has_value());

    // A packet's status as the port answers it.
    const auto answered = [server](CEventPacket& packet) {
        MessagePortData block(packet.GetSerializedSize());
        EXPECT_TRUE(packet.SerializeToBuffer(block.data(), static_cast<uint32_t>(block.size())));
        MessagePortReply reply = server->ProcessRequest(block, kMessageIDEventPacket);
        CEventPacket answer;
        if (!reply || answer.DeserializeFromBuffer(reply->data(), reply->size()) != ORVSTATUS_SUCCESS) {
            return static_cast<uint16_t>(ORVSTATUS_FAILURE);
        }
        return answer.Status();
    };
    CEventPacket save;
    save.SetCommand(ECommandGet);
    save.AddKey(EObjectIDDriver).AddKey(EParameterIDSaveAllPrefs);
    EXPECT_EQ(answered(save), ORVSTATUS_SUCCESS);

    CEventPacket elsewhere;
    elsewhere.SetCommand(ECommandGet);
    elsewhere.AddKey(EObjectIDTDMgr);
    // A peer's packet for anything but the driver: the status, nothing more.
    mDiag.Clear();
    EXPECT_EQ(answered(elsewhere), ORVSTATUS_METHOD_NOT_IMPLEMENTED);
    EXPECT_EQ(mDiag.Assertions(), std::vector<std::string>{});
}

// Every save is flushed to disk: a start writes the preference file only
// when it is not already in its current form.
TEST_F(DriverMainTest, AStartWritesThePreferenceFileOnlyWhenItIsNotCurrent)
{
    std::vector<std::pair<std::string, plat::FileWrite>> writes;
    const plat::FileWriteObserver previous =
        plat::SetFileWriteObserver([&writes](const std::string& path, plat::FileWrite kind) {
            if (std::filesystem::path(path).filename() == "com.orvel.touch.prefs") {
                writes.emplace_back(path, kind);
            }
        });
    const std::vector<plat::FileWrite> firstStart = {plat::FileWrite::CreatedEmpty, plat::FileWrite::Replaced};
    StartDriver();   // empty folders
    ASSERT_EQ(writes.size(), firstStart.size());
    EXPECT_EQ(writes[0].second, firstStart[0]);
    EXPECT_EQ(writes[1].second, firstStart[1]);
    const std::string path = writes[0].first;
    const std::optional<std::string> complete = plat::ReadFile(path);
    ASSERT_TRUE(complete);
    EXPECT_NE(complete->find("<TDManager type=\"map\">"), std::string::npos);
    EXPECT_NE(complete->find("<TouchPrefsVersion type=\"integer\">4</TouchPrefsVersion>"), std::string::npos);
    mDriver.reset();
    RunLoop();

    writes.clear();
    StartDriver();
    EXPECT_TRUE(writes.empty()) << "a current file was written again at start";
    EXPECT_EQ(plat::ReadFile(path), complete);
    mDriver.reset();
    RunLoop();

    // The same settings in another layout are written out in the current one.
    std::string unindented;
    bool lineStart = true;
    for (char c : *complete) {
        if (!(lineStart && c == ' ')) {
            unindented += c;
            lineStart = c == '\n';
        }
    }
    ASSERT_NE(unindented, *complete);
    ASSERT_TRUE(plat::WriteFileAtomically(path, unindented));
    writes.clear();
    StartDriver();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].second, plat::FileWrite::Replaced);
    EXPECT_EQ(plat::ReadFile(path), complete);
    plat::SetFileWriteObserver(previous);
}

TEST_F(DriverMainTest, TheRootIsUnreachableOnceItGoes)
{
    StartDriver();
    CDerazIrovud* root = mDriver->GetDriver();
    ASSERT_EQ(CDerazIrovud::PeekInstance(), root);
    mDriver.reset();
    EXPECT_EQ(CDerazIrovud::PeekInstance(), nullptr);
}

TEST_F(DriverMainTest, ASystemQuitEndsWithStatusOneAndAStopWithMinusOne)
{
    bool quitPosted = false;
    plat::DistributedNotificationCenter::Default().AddObserver(
        &quitPosted, std::string(ODerazIrovudApplication::kQuitNotification), std::nullopt,
        [&quitPosted](const plat::Notification&) { quitPosted = true; });
    // The centre learns its folder once, from the first test that used it in
    // this process, whose folder may be gone by now: its socket is made there
    // again, as a running driver's folder watch does.
    ASSERT_TRUE(plat::DistributedNotificationCenter::Default().Rebind());
    {
        ODerazIrovudApplication::setExitStatus(1);
        ODerazIrovudApplication application;
        EXPECT_EQ(application.runStatus(), eRunStatusStarting);
        application.applicationDidFinishLaunching();
        EXPECT_EQ(application.runStatus(), eRunStatusRunning);
        ASSERT_NE(application.driver(), nullptr);
        application.terminate();
        EXPECT_EQ(application.driver(), nullptr);
        EXPECT_EQ(ODerazIrovudApplication::exitStatus(), 1);
        EXPECT_TRUE(mDiag.HasAssertion("[self runStatus] == eRunStatusStopping"));
    }
    // The stop the termination asked for, then the quit notice, which comes
    // back over the notifications socket: waited for, not counted in turns
    // of the loop.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!quitPosted && std::chrono::steady_clock::now() < giveUp) {
        RunLoop();
        if (!quitPosted) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_TRUE(quitPosted);
    plat::DistributedNotificationCenter::Default().RemoveObserver(&quitPosted);

    ODerazIrovudApplication application;
    application.applicationDidFinishLaunching();
    application.stopApplicationWithStatus(-1);
    EXPECT_EQ(application.runStatus(), eRunStatusStopping);
    EXPECT_EQ(ODerazIrovudApplication::exitStatus(), -1);
    ODerazIrovudApplication::setExitStatus(1);
}

TEST(DriverApplication, TimeConstraintPolicyIsConvertedAndClamped)
{
    const STimeConstraintPolicy ns = ODerazIrovudApplication::TimeConstraintPolicy(1000.0, 1, 1);
    EXPECT_EQ(ns.period, 1000000u);
    EXPECT_EQ(ns.computation, 80000u);
    EXPECT_EQ(ns.constraint, 1000000u);
    EXPECT_TRUE(ns.preemptible);
    const STimeConstraintPolicy ticks = ODerazIrovudApplication::TimeConstraintPolicy(1000.0, 125, 3);
    EXPECT_EQ(ticks.period, 24000u);
    const STimeConstraintPolicy slow = ODerazIrovudApplication::TimeConstraintPolicy(0.01, 1, 1);
    EXPECT_EQ(slow.period, 4294967295u);
}

// The pen-tablet driver serves a gesture message of a frame by first asking
// this driver to disconnect the very device whose frame waits for the reply.
// The frame goes on with its device and interface intact; the disconnect
// follows from the main loop.
TEST_F(DriverMainTest, AWirelessDisconnectFromThePenDriverWaitsForTheFrameThatWaitsForIt)
{
    orveltest::PenDriverStandIn pen;
    ASSERT_TRUE(pen.Serving());
    StartDriver();
    std::shared_ptr<plat::HidDevice> sensor;
    std::vector<bool> connected;
    CTestTD* device = DeviceWithPublisher(sensor, connected);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->IsConnected());

    std::atomic<int> requests{0};
    std::atomic<uint16_t> status{0xAAAA};
    const std::string path = device->GetDevicePath();
    pen.beforeReply = [&](const orveltest::PenPacket& gesture) {
        if (gesture.keys.size() != 4 || gesture.keys[3].identifier != EParameterIDGestureData || requests++ != 0) {
            return;
        }
        auto info = CSettingsMap::New();
        info->SetKeyAndString("CommName", path);
        info->SetKeyAndString("WLModuleID", "module-1");
        CEventPacket destroy = ManagerRequest(ECommandDestroy, EParameterIDWLConnection, info);
        status = FromPenDriver(destroy) == ORVSTATUS_SUCCESS ? destroy.Status() : ORVSTATUS_FAILURE;
    };

    Touch(*sensor, connected);
    ASSERT_EQ(connected, std::vector<bool>{true}) << "the frame got through with its device connected";
    EXPECT_EQ(requests.load(), 1);
    EXPECT_EQ(status.load(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(pen.Packets().size(), 1u);

    RunLoop();
    EXPECT_FALSE(device->IsConnected());
    EXPECT_EQ(sensor->OpenClients(), 0);
    EXPECT_TRUE(CMacHIDInterface::GetHIDInterfaces().empty());
    // The disconnect lifted the finger through the chain and let go, after
    // the frame.
    EXPECT_EQ(connected, (std::vector<bool>{true, true, true}));
    StopDriverAndPenLink();
}

// A control-panel delete of the waiting device and a connection override,
// both asked for while the frame waits: the value changes at once, the
// disconnect and the new device come after the frame.
TEST_F(DriverMainTest, ARemovalAndAnOverrideFromThePenDriverWaitForTheFrameThatWaitsForThem)
{
    CClassFactory::InstallModel(kTestTouchType, &MakeSizedTestTD);
    orveltest::PenDriverStandIn pen;
    ASSERT_TRUE(pen.Serving());
    StartDriver();
    std::shared_ptr<plat::HidDevice> sensor;
    std::vector<bool> connected;
    CTestTD* device = DeviceWithPublisher(sensor, connected);
    ASSERT_NE(device, nullptr);

    std::atomic<int> requests{0};
    std::atomic<uint16_t> removed{0xAAAA};
    std::atomic<uint16_t> overridden{0xAAAA};
    std::vector<int> devicesDuringTheFrame;
    const std::string path = device->GetDevicePath();
    pen.beforeReply = [&](const orveltest::PenPacket& gesture) {
        if (gesture.keys.size() != 4 || gesture.keys[3].identifier != EParameterIDGestureData || requests++ != 0) {
            return;
        }
        CEventPacket remove;
        remove.SetCommand(ECommandSet);
        remove.AddKey(EObjectIDDriver).AddKey(EObjectIDTDMgr).AddKeyString(EObjectIDTD, path).AddKey(
            EParameterIDNeedToSave);
        remove.PackData_(false);
        removed = FromPenDriver(remove) == ORVSTATUS_SUCCESS ? remove.Status() : ORVSTATUS_FAILURE;
        overridden = OverrideFromPenDriver();
    };
    // Seen by the stage after the publisher: what the requests left of the
    // tree while the frame was still on its way.
    auto* after = device->FindFilter<CRecordingStage>(EFilterIDJitter);
    ASSERT_NE(after, nullptr);
    after->onFrame = [&](TouchData&) {
        connected.push_back(device->IsConnected());
        devicesDuringTheFrame.push_back(TDList()->GetChildCount());
    };

    Touch(*sensor, connected);
    EXPECT_EQ(removed.load(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(overridden.load(), ORVSTATUS_SUCCESS);
    ASSERT_EQ(connected, std::vector<bool>{true});
    EXPECT_EQ(devicesDuringTheFrame, std::vector<int>{1});
    EXPECT_FALSE(device->IsNotCPLDeleted()) << "a value change applies at once";

    RunLoop();
    EXPECT_FALSE(device->IsConnected());
    EXPECT_EQ(sensor->OpenClients(), 0);
    ASSERT_EQ(TDList()->GetChildCount(), 2);
    EXPECT_NE(Device(1)->GetDevIf(), nullptr) << "the override connected a new device";
    // The override's interface is never opened, so no unplug of a sensor's
    // path reaches it: the stop lets go of it all the same.
    ASSERT_EQ(CMacHIDInterface::GetHIDInterfaces().size(), 1u);
    StopDriverAndPenLink();
    EXPECT_TRUE(mDiag.AssertionsAre({}));
}

// A stop that comes before the main loop served what a request handed over
// during the frame's wait: that work is done first, then every interface,
// the override's among them, is let go at once.
TEST_F(DriverMainTest, AStopRightAfterAWaitingFrameDoesTheHandedOverWorkAndLetsEveryInterfaceGo)
{
    CClassFactory::InstallModel(kTestTouchType, &MakeSizedTestTD);
    orveltest::PenDriverStandIn pen;
    ASSERT_TRUE(pen.Serving());
    StartDriver();
    std::shared_ptr<plat::HidDevice> sensor;
    std::vector<bool> connected;
    ASSERT_NE(DeviceWithPublisher(sensor, connected), nullptr);
    std::atomic<uint16_t> overridden{0xAAAA};
    pen.beforeReply = [&](const orveltest::PenPacket& gesture) {
        if (gesture.keys.size() == 4 && gesture.keys[3].identifier == EParameterIDGestureData &&
            overridden == 0xAAAA) {
            overridden = OverrideFromPenDriver();
        }
    };

    Touch(*sensor, connected);
    EXPECT_EQ(overridden.load(), ORVSTATUS_SUCCESS);
    ASSERT_EQ(ReplyWait::Pending(), 1u) << "the override waits for the main loop";
    ASSERT_EQ(TDList()->GetChildCount(), 1);
    StopDriverAndPenLink();
    EXPECT_TRUE(mDiag.AssertionsAre({}));
    EXPECT_EQ(ReplyWait::Pending(), 0u);
    EXPECT_TRUE(CMacHIDInterface::GetHIDInterfaces().empty());
    EXPECT_EQ(sensor->OpenClients(), 0);
}
