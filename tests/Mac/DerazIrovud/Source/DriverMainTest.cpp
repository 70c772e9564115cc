// The driver controller and application in this process, on stand-in
// sensors, console user and session: who opens what when, the hot plug,
// the connection guards and the termination.

#include "Common/DerazIrovud/DerazIrovud.h"
#include "Common/Devices/ClassFactory.h"
#include "Common/Devices/TDManager.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Settings/SettingsMap.h"
#include "Mac/Common/Communication/TransitRecord.h"
#include "Mac/Common/IOUtils.h"
#include "Mac/DerazIrovud/Source/DerazIrovudApplication.h"
#include "Mac/DerazIrovud/Source/DriverMain.h"
#include "Mac/DerazIrovud/Source/MacHIDInterface.h"
#include "Platform/Clock.h"
#include "Platform/DeviceRegistry.h"
#include "Platform/HidDevice.h"
#include "Platform/Notifications.h"
#include "Platform/RunLoop.h"
#include "Platform/Session.h"
#include "Platform/Users.h"
#include "tests/Common/Devices/TouchDeviceFixture.h"
#include "tests/Platform/ScopedEnv.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace tdtest;

namespace {

constexpr uint32_t kTestTouchType = 1;
constexpr uint32_t kLocation = 0x14100000;

class DriverMainTest : public ::testing::Test {
protected:
    DriverMainTest()
        : mUser("ORVEL_USER_LIBRARY", (mFolders.Path() / "user").string()),
          mLocal("ORVEL_LOCAL_LIBRARY", (mFolders.Path() / "local").string()),
          mRuntime("ORVEL_RUNTIME_DIR", (mFolders.Path() / "runtime").string())
    {
        CClassFactory::InstallModel(kTestTouchType, &MakeTestTD);
    }
    ~DriverMainTest() override
    {
        mDriver.reset();
        CClassFactory::InstallModel(kTestTouchType, nullptr);
        plat::ResetConsoleUser();
        plat::ResetSession();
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
    CEventPacket ToManager(ECommand command_I, EEventIdentifier key_I, std::shared_ptr<CSettingsMap> info_I)
    {
        CEventPacket packet;
        packet.SetCommand(command_I);
        packet.AddKey(EObjectIDDriver).AddKey(EObjectIDTDMgr).AddKey(key_I);
        packet.PackData_(info_I);
        mDriver->ProcessEvent(packet);
        return packet;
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
    ASSERT_EQ(TDList()->GetChildCount(), 1);
    EXPECT_TRUE(Device(0)->IsConnected());
    EXPECT_EQ(sensor->OpenClients(), 1);
    EXPECT_EQ(penOnly->OpenClients(), 0);
    EXPECT_EQ(never->OpenClients(), 0);

    plat::DeviceRegistry::Current().Terminate(entry);
    RunLoop();
    EXPECT_FALSE(Device(0)->IsConnected());
    EXPECT_TRUE(CMacHIDInterface::GetHIDInterfaces().empty());
}

TEST_F(DriverMainTest, WirelessAndOverrideConnectsOpenOnlyTheMakersTouchSensors)
{
    StartDriver();
    const std::shared_ptr<plat::HidDevice> other = AddSensor(0x1234, 0x0001, 0x14500000);
    const std::shared_ptr<plat::HidDevice> sensor = AddSensor(ORVEL_VENDOR_ID, 0xD0, kLocation);
    RunLoop();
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
}

TEST_F(DriverMainTest, ThePortCalloutAnswersTheByteOrderAndRoutesOnlyTheDriverKey)
{
    StartDriver();
    const MessagePortReply byteOrder =
        CDriverMain::DriverMessageServerHandler(nullptr, kMessageIDEndianness, {}, mDriver.get());
    EXPECT_EQ(byteOrder, MessagePortReply(MessagePortData{1}));
    EXPECT_FALSE(CDriverMain::DriverMessageServerHandler(nullptr, 0x41424344, {}, mDriver.get()).has_value());

    CEventPacket save;
    save.SetCommand(ECommandGet);
    save.AddKey(EObjectIDDriver).AddKey(EParameterIDSaveAllPrefs);
    EXPECT_EQ(CDriverMain::ProcessEventHandler(&save, mDriver.get()), ORVSTATUS_SUCCESS);

    CEventPacket elsewhere;
    elsewhere.SetCommand(ECommandGet);
    elsewhere.AddKey(EObjectIDTDMgr);
    EXPECT_EQ(CDriverMain::ProcessEventHandler(&elsewhere, mDriver.get()), ORVSTATUS_METHOD_NOT_IMPLEMENTED);
    EXPECT_TRUE(mDiag.HasAssertion("\"Received top-level event not directed to driver\""));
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
    RunLoop();   // takes the stop the termination asked for
    RunLoop();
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
