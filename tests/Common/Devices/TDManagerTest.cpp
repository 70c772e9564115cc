// The device manager: which device takes each interface at start, on hot
// plug and after the busy retry, how saved devices come back, and what the
// manager keeps of its settings.

#include "Common/Devices/ClassFactory.h"
#include "Common/Devices/TDManager.h"
#include "Common/Driver/DeviceInterfaceArray.h"
#include "Common/Driver/HIDInterface.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/NotificationManager.h"
#include "Common/Foundation/OrvNotice.h"
#include "Common/Foundation/ReplyWait.h"
#include "Common/Settings/PrefsManager.h"
#include "Common/Settings/SettingsMap.h"
#include "Platform/Clock.h"
#include "Platform/RunLoop.h"
#include "tests/Common/Devices/TouchDeviceFixture.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace tdtest;

namespace {

constexpr uint32_t kTestTouchType = 1;
constexpr const char* kPrefsFile = "/Users/me/Library/Preferences/com.orvel.touch.prefs";

// Hands out the manager of its preference file, as the driver's root does.
class CDriverRoot : public COrvContainer {
public:
    CDriverRoot() : COrvContainer(nullptr, "Driver", EObjectIDDriver) {}
    CEventPacketRouter* GetChild(const OBJECT_KEY& key_I) override
    {
        return key_I.Identifier() == EObjectIDPrefsMgr ? mPrefs.get() : COrvContainer::GetChild(key_I);
    }

private:
    std::unique_ptr<CPrefsManager> mPrefs = CPrefsManager::New(kPrefsFile);
};

class TDManagerTest : public ::testing::Test {
protected:
    TDManagerTest()
    {
        CClassFactory::InstallModel(kTestTouchType, &MakeTestTD);
        AddSystemInfo(mRoot);
        mManager = new CTDManager(&mRoot);
        mRoot.AddChild(mManager);
        mManager->Init();
    }
    ~TDManagerTest() override { CClassFactory::InstallModel(kTestTouchType, nullptr); }

    struct SInterface {
        CStandInInterface* raw;
        std::shared_ptr<CStandInInterface::SCalls> calls;
    };
    static std::unique_ptr<CStandInInterface> Interface(uint16_t product_I, const std::string& path_I,
                                                        std::shared_ptr<CStandInInterface::SCalls>* calls_O = nullptr)
    {
        auto calls = std::make_shared<CStandInInterface::SCalls>();
        if (calls_O != nullptr) {
            *calls_O = calls;
        }
        auto interface = std::make_unique<CStandInInterface>(calls);
        interface->product = product_I;
        interface->path = path_I;
        return interface;
    }
    CTestTD* Device(unsigned index_I) const { return mManager->GetTDList()->GetChildT<CTestTD>(index_I); }
    int DeviceCount() const { return mManager->GetTDList()->GetChildCount(); }
    void Plug(std::unique_ptr<CDeviceInterface> interface_I)
    {
        CNotificationManager::GetInstance()->Notify(eNotifyTDPlugged, interface_I.release());
    }
    // The preferences hold one saved device of the model 0xD0 that names
    // the pad at `path_I`, its LeftHandedMode 1 (0 is the default).
    // With `moduleID_I`, the device names a wireless module too.
    void ReadOneSavedDevice(const std::string& path_I, const std::string& moduleID_I = "")
    {
        ReadSavedDevices({path_I}, moduleID_I);
    }
    // Saved devices of the model 0xD0 naming the pads at `paths_I`, in that
    // order (TD_0, TD_1...), each its LeftHandedMode 1.
    void ReadSavedDevices(const std::vector<std::string>& paths_I, const std::string& moduleID_I = "")
    {
        std::string list;
        for (size_t i = 0; i < paths_I.size(); ++i) {
            const std::string key = "TD_" + std::to_string(i);
            list += "<" + key + R"( type="map"><SensorID type="integer">)" + std::to_string(Sid(0xD0)) +
                    R"(</SensorID><HIDInstanceID type="string">)" + paths_I[i] + "</HIDInstanceID>" +
                    (moduleID_I.empty() ? "" : R"(<WLModuleID type="string">)" + moduleID_I + "</WLModuleID>") +
                    R"(<LeftHandedMode type="integer">1</LeftHandedMode></)" + key + ">";
        }
        mManager->FromSettings(CSettingsMap::ReadFromXMLBuffer(
            R"(<?xml version="1.0" encoding="UTF-8"?>
<root type="map"><TDManager type="map"><TDList type="map">)" +
            list + "</TDList></TDManager></root>"));
    }
    // A manager of its own, in place of the one there was.
    void NewManager()
    {
        mRoot.DeleteChild(EObjectIDTDMgr);
        mManager = new CTDManager(&mRoot);
        mRoot.AddChild(mManager);
        mManager->Init();
    }
    // The connected device of the pad at `path_I`, when exactly one has it.
    CTestTD* DeviceOf(const std::string& path_I) const
    {
        CTestTD* found = nullptr;
        for (int i = 0; i < DeviceCount(); ++i) {
            CTestTD* device = Device(static_cast<unsigned>(i));
            if (device->IsConnected() && device->GetDevIf()->GetDevicePath() == path_I) {
                if (found != nullptr) {
                    return nullptr;
                }
                found = device;
            }
        }
        return found;
    }
    // The sensor paths the saved device list names, in its order.
    std::vector<std::string> SavedPaths() const
    {
        std::vector<std::string> paths;
        const auto manager = mManager->ToSettings(false)->ObjectForKey<CSettingsMap>("TDManager");
        const auto list = manager ? manager->ObjectForKey<CSettingsMap>("TDList") : nullptr;
        for (const std::string& key : list ? list->GetKeys() : std::vector<std::string>{}) {
            paths.push_back(list->ObjectForKey<CSettingsMap>(key)->StringForKeyWithDefault("HIDInstanceID", ""));
        }
        return paths;
    }
    void RunLoopFor(double seconds_I)
    {
        mClock.AdvanceSeconds(seconds_I);
        plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
    }

    plat::ScopedManualClock mClock;
    orveltest::DiagCapture mDiag;
    ScopedOSType mOS{eOSX1012};
    CDriverRoot mRoot;
    CTDManager* mManager = nullptr;
};

} // namespace

TEST_F(TDManagerTest, StartUpSetConnectsKnownSensorsAndDropsTheRest)
{
    std::shared_ptr<CStandInInterface::SCalls> known;
    std::shared_ptr<CStandInInterface::SCalls> unknown;
    CDeviceInterfaceArray array;
    array.Add(Interface(0xD0, "USB_2d1f_00d0_14100000", &known));
    array.Add(Interface(0xD4, "USB_2d1f_00d4_14200000", &unknown));   // a pen-only sensor
    array.Add(nullptr);

    CNotificationManager::GetInstance()->Notify(eNotifyTDInit, &array);

    EXPECT_EQ(array.Count(true), 0u) << "the manager took every interface";
    ASSERT_EQ(DeviceCount(), 1);
    CTestTD* device = Device(0);
    EXPECT_EQ(device->GetName(), "TD_0");
    EXPECT_TRUE(device->IsConnected());
    EXPECT_EQ(device->starts, 1);
    EXPECT_FALSE(known->deleted);
    // A sensor no model takes is plugged in all the same: passed over, said
    // nowhere. The null entry is the program's own fault.
    EXPECT_TRUE(unknown->deleted);
    EXPECT_EQ(unknown->closes, 1);
    EXPECT_TRUE(mDiag.AssertionsAre({"\"CTDManager::HandleTDInit - NULL CDeviceInterface* ...\""}));

    // Posted again (a session came back) while the device still holds its
    // interface: the new interface goes to a new device of the same model.
    CDeviceInterfaceArray again;
    again.Add(Interface(0xD0, "USB_2d1f_00d0_14100000"));
    CNotificationManager::GetInstance()->Notify(eNotifyTDInit, &again);
    EXPECT_TRUE(mDiag.HasAssertion("\"Found an exact touch device but is is still connected\""));
    ASSERT_EQ(DeviceCount(), 2);
    EXPECT_EQ(Device(1)->GetName(), "TD_1");
    EXPECT_TRUE(Device(1)->IsConnected());
}

TEST_F(TDManagerTest, HotPlugReusesTheDeviceOfThePathAndRetriesWhileItIsBusy)
{
    std::shared_ptr<CStandInInterface::SCalls> first;
    Plug(Interface(0xD0, "USB_2d1f_00d0_14100000", &first));
    ASSERT_EQ(DeviceCount(), 1);
    CTestTD* device = Device(0);
    ASSERT_TRUE(device->IsConnected());

    // The same sensor again before its unplug was seen: the device is busy.
    std::shared_ptr<CStandInInterface::SCalls> second;
    Plug(Interface(0xD0, "USB_2d1f_00d0_14100000", &second));
    EXPECT_EQ(DeviceCount(), 1);
    EXPECT_EQ(mManager->PendingRetries(), 1u);

    RunLoopFor(1.5);
    EXPECT_EQ(mManager->PendingRetries(), 1u) << "still busy: another 1.5 s";
    EXPECT_FALSE(second->deleted);

    device->Disconnect();
    EXPECT_TRUE(first->deleted);
    RunLoopFor(1.4);
    EXPECT_EQ(mManager->PendingRetries(), 1u);
    RunLoopFor(0.1);
    EXPECT_EQ(mManager->PendingRetries(), 0u);
    EXPECT_TRUE(device->IsConnected());
    EXPECT_EQ(DeviceCount(), 1);
    EXPECT_EQ(device->starts, 2);

    // A sensor no model takes is closed and dropped without a word; the list
    // stays as it was.
    std::shared_ptr<CStandInInterface::SCalls> unknown;
    Plug(Interface(0xD4, "USB_2d1f_00d4_14200000", &unknown));
    EXPECT_TRUE(unknown->deleted);
    EXPECT_EQ(unknown->closes, 1);
    EXPECT_TRUE(mDiag.AssertionsAre({}));
    EXPECT_TRUE(mDiag.SyslogMessages().empty());
    EXPECT_EQ(DeviceCount(), 1);
}

TEST_F(TDManagerTest, DestroyingTheManagerClosesTheInterfacesWaitingToConnect)
{
    Plug(Interface(0xD0, "USB_2d1f_00d0_14100000"));
    std::shared_ptr<CStandInInterface::SCalls> waiting;
    Plug(Interface(0xD0, "USB_2d1f_00d0_14100000", &waiting));
    ASSERT_EQ(mManager->PendingRetries(), 1u);

    mRoot.DeleteChild(EObjectIDTDMgr);
    mManager = nullptr;
    EXPECT_TRUE(waiting->deleted);
    EXPECT_EQ(waiting->closes, 1);
    RunLoopFor(3.0);   // the cancelled timer never fires
}

// Pads of one model present at start: the saved device that names a pad
// is that pad's, whatever its place among them; a pad no saved device names
// takes one of its model that names no pad present, or a new one. Each pad
// has a device of its own, and each is saved.
TEST_F(TDManagerTest, AtStartEachPadTakesTheSavedDeviceThatNamesItAndNoTwoShareOne)
{
    auto path = [](int pad_I) { return "USB_2d1f_00d0_14" + std::to_string(pad_I + 1) + "00000"; };
    constexpr int kNoPadPresent = 8;
    struct SRow {
        int pads;
        int named;   // the pad the saved device names
    };
    const SRow rows[] = {{2, 0}, {2, 1}, {2, kNoPadPresent}, {3, 0}, {3, 1}, {3, 2}, {3, kNoPadPresent}};
    for (const SRow& row : rows) {
        SCOPED_TRACE(std::to_string(row.pads) + " pads, the saved device names pad " + std::to_string(row.named));
        mRoot.DeleteChild(EObjectIDTDMgr);
        mManager = new CTDManager(&mRoot);
        mRoot.AddChild(mManager);
        mManager->Init();
        ReadOneSavedDevice(path(row.named));
        CDeviceInterfaceArray array;
        std::vector<std::string> paths;
        for (int pad = 0; pad < row.pads; ++pad) {
            paths.push_back(path(pad));
            array.Add(Interface(0xD0, paths.back()));
        }
        CNotificationManager::GetInstance()->Notify(eNotifyTDInit, &array);

        EXPECT_EQ(DeviceCount(), row.pads);
        // Where the file names no pad present, the first pad takes its device.
        const int saved = row.named == kNoPadPresent ? 0 : row.named;
        for (int pad = 0; pad < row.pads; ++pad) {
            const CTestTD* device = DeviceOf(paths[static_cast<size_t>(pad)]);
            if (device == nullptr) {
                ADD_FAILURE() << "pad " << pad << " has no device of its own";
                continue;
            }
            EXPECT_EQ(device->Get<uint8_t>("LeftHandedMode"), pad == saved ? 1 : 0) << "pad " << pad;
        }
        std::vector<std::string> written = SavedPaths();
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, paths);
    }
}

// A pad that took over the saved device of another pad of its model keeps
// it while it plays: the other pad, plugged then, gets its own settings, as
// the file saved them, on a device of its own. Plugged once the first pad
// is gone, it takes its device back.
TEST_F(TDManagerTest, ASavedPadPluggedLaterGetsItsOwnSettingsBack)
{
    const std::string first = "USB_2d1f_00d0_14100000";
    const std::string second = "USB_2d1f_00d0_14200000";
    for (const bool firstStays : {true, false}) {
        SCOPED_TRACE(firstStays ? "while the first pad plays" : "once the first pad is gone");
        mRoot.DeleteChild(EObjectIDTDMgr);
        mManager = new CTDManager(&mRoot);
        mRoot.AddChild(mManager);
        mManager->Init();
        ReadOneSavedDevice(second);
        CDeviceInterfaceArray array;
        array.Add(Interface(0xD0, first));
        CNotificationManager::GetInstance()->Notify(eNotifyTDInit, &array);
        CTestTD* took = DeviceOf(first);
        ASSERT_NE(took, nullptr);
        EXPECT_EQ(took->Get<uint8_t>("LeftHandedMode"), 1);
        took->Set<uint8_t>("LeftHandedMode", 2);
        if (!firstStays) {
            took->Disconnect();
        }

        Plug(Interface(0xD0, second));
        const CTestTD* own = DeviceOf(second);
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(mManager->PendingRetries(), 0u);
        if (firstStays) {
            EXPECT_EQ(DeviceOf(first), took);
            EXPECT_NE(own, took);
            EXPECT_EQ(own->Get<uint8_t>("LeftHandedMode"), 1);
            EXPECT_EQ(took->Get<uint8_t>("LeftHandedMode"), 2);
            EXPECT_EQ(SavedPaths(), (std::vector<std::string>{first, second}));
        } else {
            EXPECT_EQ(own, took);
            EXPECT_EQ(DeviceCount(), 1);
        }
    }
}

// A paused device stays its pad's: another pad of its model plugged
// meanwhile gets a device of its own, and the pause's interface stays for
// the resume.
TEST_F(TDManagerTest, APausedDeviceIsNoOtherPadsToTake)
{
    std::shared_ptr<CStandInInterface::SCalls> paused;
    Plug(Interface(0xD0, "USB_2d1f_00d0_14100000", &paused));
    ASSERT_EQ(DeviceCount(), 1);
    Device(0)->Pause();
    ASSERT_FALSE(Device(0)->IsConnected());

    Plug(Interface(0xD0, "USB_2d1f_00d0_14200000"));
    EXPECT_EQ(DeviceCount(), 2);
    EXPECT_FALSE(paused->deleted);
    Device(0)->Resume();
    EXPECT_TRUE(Device(0)->IsConnected());
    EXPECT_EQ(paused->opens, std::vector<std::string>{"USB_2d1f_00d0_14100000"});
}

namespace {

// The wireless connect's interfaces: a sensor of the model 0xD0 that opens
// whatever path it is given.
class CStandInHIDInterface : public CStandInInterfaceOn<CHIDInterface> {
public:
    using CStandInInterfaceOn<CHIDInterface>::CStandInInterfaceOn;
    uint16_t GetUsagePage() override { return 0x0D; }
    uint8_t GetReportID() override { return 0; }
    uint16_t GetUsage() override { return 0x05; }
    bool OpenDevice(const std::string& path_I) override
    {
        path = path_I;
        return CStandInInterfaceOn<CHIDInterface>::OpenDevice(path_I);
    }
};

std::unique_ptr<CHIDInterface> NewStandInHID()
{
    return std::make_unique<CStandInHIDInterface>(std::make_shared<SStandInCalls>());
}

} // namespace

// Every place that chooses a device for a pad (the start, a plug, the
// delayed connect once a pad's own device let go, a wireless connect)
// chooses alike: a pad A of the model, wired or with a wireless module,
// plays, is paused or is away, and pad B comes. B never takes A's device
// while A plays on it or is paused (the pause's interface stays for the
// resume); while A is away B takes A's saved device, and A, back while B
// plays, gets its own settings again on a device of its own.
TEST_F(TDManagerTest, EveryPlaceThatChoosesADeviceLeavesAnotherPadsAndKeepsItsRecord)
{
    const std::string pathA = "USB_2d1f_00d0_14100000";
    const std::string pathB = "USB_2d1f_00d0_14200000";
    enum class EEntry { Start, Plug, DelayedConnect, WirelessConnect };
    enum class EA { Plays, Paused, Away };
    const char* const entries[] = {"start", "plug", "delayed connect", "wireless connect"};
    const char* const states[] = {"plays", "is paused", "is away"};
    CDeviceInterface::HIDInterfaceSeam::Install(&NewStandInHID);
    struct SSeamBack {
        ~SSeamBack() { CDeviceInterface::HIDInterfaceSeam::Install(nullptr); }
    } seamBack;
    for (const EEntry entry : {EEntry::Start, EEntry::Plug, EEntry::DelayedConnect, EEntry::WirelessConnect}) {
        for (const bool wireless : {false, true}) {
            for (const EA a : {EA::Plays, EA::Paused, EA::Away}) {
                SCOPED_TRACE(std::string("B by ") + entries[static_cast<int>(entry)] + ", A " +
                             (wireless ? "wireless " : "wired ") + states[static_cast<int>(a)]);
                NewManager();
                const auto interfaceA = [&](std::shared_ptr<CStandInInterface::SCalls>* calls_O = nullptr) {
                    auto made = Interface(0xD0, pathA, calls_O);
                    if (wireless) {
                        made->SetWLModuleID("module-A");
                    }
                    return made;
                };
                // B's own device, for the delayed connect: busy with B's old
                // interface when B is plugged again, then taken away.
                CTestTD* ownB = nullptr;
                if (entry == EEntry::DelayedConnect) {
                    Plug(Interface(0xD0, pathB));
                    ownB = DeviceOf(pathB);
                    ASSERT_NE(ownB, nullptr);
                }
                ReadOneSavedDevice(pathA, wireless ? "module-A" : "");
                CTestTD* deviceA = dynamic_cast<CTestTD*>(mManager->GetTDList()->GetChildX(
                    static_cast<unsigned>(DeviceCount() - 1)));
                ASSERT_NE(deviceA, nullptr);
                std::shared_ptr<CStandInInterface::SCalls> callsA;
                if (a != EA::Away) {
                    Plug(interfaceA(&callsA));
                    ASSERT_EQ(DeviceOf(pathA), deviceA);
                }
                if (a == EA::Paused) {
                    deviceA->Pause();
                }

                switch (entry) {
                case EEntry::Start: {
                    CDeviceInterfaceArray array;
                    array.Add(Interface(0xD0, pathB));
                    CNotificationManager::GetInstance()->Notify(eNotifyTDInit, &array);
                    break;
                }
                case EEntry::Plug:
                    Plug(Interface(0xD0, pathB));
                    break;
                case EEntry::DelayedConnect: {
                    Plug(Interface(0xD0, pathB));
                    ASSERT_EQ(mManager->PendingRetries(), 1u);
                    CEventPacket remove;
                    remove.SetCommand(ECommandSet);
                    remove.AddKey(EParameterIDNeedToSave);
                    remove.ResetCurrentKey();
                    remove.PackData_(false);
                    ownB->PerformEventCommand(remove);
                    ASSERT_FALSE(ownB->IsConnected());
                    RunLoopFor(CTDManager::kConnectRetryDelay);
                    EXPECT_EQ(mManager->PendingRetries(), 0u);
                    break;
                }
                case EEntry::WirelessConnect: {
                    auto info = CSettingsMap::New();
                    info->SetKeyAndString("CommName", pathB);
                    info->SetKeyAndString("WLModuleID", "module-B");
                    info->SetKeyAndInteger("SensorID", Sid(0xD0));
                    CEventPacket connect;
                    connect.SetCommand(ECommandCreate);
                    connect.AddKey(EParameterIDWLConnection);
                    connect.ResetCurrentKey();
                    connect.PackData_(info);
                    mManager->PerformEventCommand(connect);
                    EXPECT_EQ(connect.Status(), ORVSTATUS_SUCCESS);
                    break;
                }
                }

                CTestTD* deviceB = DeviceOf(pathB);
                if (deviceB == nullptr) {
                    ADD_FAILURE() << "B has no device of its own";
                    mDiag.Clear();
                    continue;
                }
                if (a == EA::Away) {
                    EXPECT_EQ(deviceB, deviceA) << "B did not take the saved device of a pad away";
                    EXPECT_EQ(deviceB->Get<uint8_t>("LeftHandedMode"), 1);
                    // A back while B plays: its own settings, on a device of
                    // its own.
                    Plug(interfaceA());
                    CTestTD* backA = DeviceOf(pathA);
                    EXPECT_NE(backA, nullptr);
                    EXPECT_NE(backA, deviceB);
                    EXPECT_TRUE(backA != nullptr && backA->Get<uint8_t>("LeftHandedMode") == 1)
                        << "A's record was not kept for it";
                    EXPECT_EQ(DeviceOf(pathB), deviceB);
                } else {
                    EXPECT_NE(deviceB, deviceA) << "B took the device of a pad that " << states[static_cast<int>(a)];
                    EXPECT_EQ(deviceB->Get<uint8_t>("LeftHandedMode"), 0);
                    EXPECT_FALSE(callsA->deleted) << "A's interface was deleted";
                    if (a == EA::Paused) {
                        deviceA->Resume();
                        EXPECT_EQ(callsA->opens, std::vector<std::string>{pathA});
                    }
                    EXPECT_EQ(DeviceOf(pathA), deviceA);
                    EXPECT_EQ(deviceA->Get<uint8_t>("LeftHandedMode"), 1);
                }
                EXPECT_EQ(mDiag.Assertions(), std::vector<std::string>{});
            }
        }
    }
}

// A connection override takes a device of its model that is not played
// on, but never a paused pad's: that one keeps its interface for the
// resume, and the override gets a device of its own.
TEST_F(TDManagerTest, AConnectionOverrideLeavesAPausedPadsDevice)
{
    CDeviceInterface::HIDInterfaceSeam::Install(&NewStandInHID);
    std::shared_ptr<CStandInInterface::SCalls> paused;
    Plug(Interface(0xD0, "USB_2d1f_00d0_14100000", &paused));
    ASSERT_EQ(DeviceCount(), 1);
    Device(0)->Pause();
    auto info = CSettingsMap::New();
    info->SetKeyAndString("CommName", "USB_2d1f_00d0_14200000");
    info->SetKeyAndInteger("SensorID", Sid(0xD0));
    info->SetKeyAndBool("ConnectionOverride", true);
    CEventPacket connect;
    connect.SetCommand(ECommandCreate);
    connect.AddKey(EParameterIDBase);
    connect.ResetCurrentKey();
    connect.PackData_(info);
    mManager->PerformEventCommand(connect);
    CDeviceInterface::HIDInterfaceSeam::Install(nullptr);
    EXPECT_EQ(connect.Status(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(DeviceCount(), 2);
    EXPECT_FALSE(paused->deleted);
    Device(0)->Resume();
    EXPECT_TRUE(Device(0)->IsConnected());
    EXPECT_EQ(paused->opens, std::vector<std::string>{"USB_2d1f_00d0_14100000"});
    EXPECT_EQ(mDiag.Assertions(), std::vector<std::string>{});
}

// Two saved devices that name one pad, and one that names no pad present,
// two pads of their model: the pad they name takes the first of the two in
// the list's order (TD_0 before TD_1), and the other pad, which none names,
// takes the one that names no pad present, at start as on a plug; the
// second naming the same pad is no other pad's.
TEST_F(TDManagerTest, OfTwoSavedDevicesNamingOnePadItTakesTheFirstAndTheOtherPadTakesAFreeOne)
{
    const std::string pad1 = "USB_2d1f_00d0_14100000";
    const std::string pad2 = "USB_2d1f_00d0_14200000";
    for (const bool atStart : {true, false}) {
        SCOPED_TRACE(atStart ? "both at start" : "pad 1 plugged while pad 2 plays");
        NewManager();
        ReadSavedDevices({pad2, pad2, "USB_2d1f_00d0_14900000"});
        ASSERT_EQ(DeviceCount(), 3);
        CDeviceInterfaceArray array;
        if (atStart) {
            array.Add(Interface(0xD0, pad1));
        }
        array.Add(Interface(0xD0, pad2));
        CNotificationManager::GetInstance()->Notify(eNotifyTDInit, &array);
        if (!atStart) {
            Plug(Interface(0xD0, pad1));
        }
        EXPECT_EQ(DeviceOf(pad2), Device(0));
        EXPECT_EQ(DeviceOf(pad1), Device(2)) << "pad 1 took a device that names pad 2";
        EXPECT_FALSE(Device(1)->IsConnected());
        EXPECT_EQ(DeviceCount(), 3);
        // Each is saved again, the one left unused as it was read.
        EXPECT_EQ(SavedPaths(), (std::vector<std::string>{pad2, pad2, pad1}));
    }
}

// Letting go of every interface, as the driver's stop does: the one waiting
// for its busy device is closed, and each device lets go of its own, open or
// never opened (as a connection override's); the devices stay.
TEST_F(TDManagerTest, LettingGoClosesTheWaitingInterfacesAndEmptiesEveryDevice)
{
    std::shared_ptr<CStandInInterface::SCalls> open;
    Plug(Interface(0xD0, "USB_2d1f_00d0_14100000", &open));
    std::shared_ptr<CStandInInterface::SCalls> waiting;
    Plug(Interface(0xD0, "USB_2d1f_00d0_14100000", &waiting));
    ASSERT_EQ(mManager->PendingRetries(), 1u);
    std::shared_ptr<CStandInInterface::SCalls> unopened;
    auto interface = Interface(0xD1, "", &unopened);
    interface->opened = false;
    ASSERT_NE(mManager->CreateTD(Sid(0xD1)), nullptr);
    Device(1)->Connect(std::move(interface));
    ASSERT_FALSE(Device(1)->IsConnected());

    mManager->LetGoOfInterfaces();
    EXPECT_EQ(mManager->PendingRetries(), 0u);
    EXPECT_TRUE(waiting->deleted);
    EXPECT_EQ(waiting->closes, 1);
    EXPECT_TRUE(open->deleted);
    EXPECT_TRUE(unopened->deleted);
    ASSERT_EQ(DeviceCount(), 2);
    EXPECT_EQ(Device(0)->DevIf(), nullptr);
    EXPECT_EQ(Device(1)->DevIf(), nullptr);
    RunLoopFor(3.0);   // the cancelled retry never fires
    EXPECT_EQ(Device(0)->DevIf(), nullptr);
}

// Entries the driver makes no device for are read past: a pen-only sensor
// or none, each kind said once naming the file; a SensorID it cannot read
// (past 32 bits, where cut it would name a known sensor, or hex text) and
// an entry that is no map, each said at its place quoting what it holds.
TEST_F(TDManagerTest, SavedDevicesComeBackUnderNewNamesWithTheirSettings)
{
    OrvNotice::ForgetSaid();
    const std::string saved = R"(<?xml version="1.0" encoding="UTF-8"?>
<root type="map">
  <TDManager type="map">
    <GesturesF1F2TimeoutMS type="integer">250</GesturesF1F2TimeoutMS>
    <MaxTapDistance type="double">9.0</MaxTapDistance>
    <TDList type="map">
      <TD_0 type="map"><SensorID type="integer">)" + std::to_string(Sid(0xD0)) + R"(</SensorID>
        <LeftHandedMode type="integer">1</LeftHandedMode></TD_0>
      <TD_3 type="map"><SensorID type="integer">)" + std::to_string(Sid(0xD4)) + R"(</SensorID></TD_3>
      <TD_5 type="map"><SensorID type="integer">)" + std::to_string(Sid(0xD1)) + R"(</SensorID>
        <LeftHandedMode type="integer">2</LeftHandedMode></TD_5>
      <TD_6 type="map"><LeftHandedMode type="integer">1</LeftHandedMode></TD_6>
      <TD_7 type="map"><SensorID type="integer">)" + std::to_string((int64_t{1} << 32) + Sid(0xD0)) + R"(</SensorID></TD_7>
      <TD_8 type="string">)" + std::to_string(Sid(0xD0)) + R"(</TD_8>
      <TD_9 type="map"><SensorID type="string">0xF3A100D0</SensorID></TD_9>
    </TDList>
  </TDManager>
</root>)";
    mManager->FromSettings(CSettingsMap::ReadFromXMLBuffer(saved));

    ASSERT_EQ(DeviceCount(), 2) << "the entries without a model make nothing and use up no number";
    EXPECT_FALSE(mDiag.HasAssertion("\"Unknown SID provided.\""));
    EXPECT_FALSE(mDiag.HasAssertion("\"pKnownTouchDevice\""));
    const std::string file = kPrefsFile;
    EXPECT_EQ(mDiag.SyslogMessages(),
              (std::vector<std::string>{
                  "The touch preferences " + file + " keep the settings of a device (TD_3) whose SensorID " +
                      std::to_string(Sid(0xD4)) +
                      " names no touch sensor this driver has a model for; they are not read, nor saved again.",
                  "The touch preferences " + file +
                      " keep the settings of a device (TD_6) without a SensorID; they are not read, nor saved again.",
                  "The saved value " + std::to_string((int64_t{1} << 32) + Sid(0xD0)) +
                      " of TDManager/TDList/TD_7/SensorID does not fit (0 to 4294967295); its default (none: the "
                      "device is not read, nor saved again) is used.",
                  "The saved value " + std::to_string(Sid(0xD0)) +
                      " of TDManager/TDList/TD_8 does not fit (a form it does not read; it takes a map); its default "
                      "(none: the device is not read, nor saved again) is used.",
                  "The saved value \"0xF3A100D0\" of TDManager/TDList/TD_9/SensorID does not fit (a form it does not "
                  "read; it takes 0 to 4294967295); its default (none: the device is not read, nor saved again) is "
                  "used."}));
    EXPECT_EQ(Device(0)->GetName(), "TD_0");
    EXPECT_EQ(Device(0)->GetSensorID(), Sid(0xD0));
    EXPECT_EQ(Device(0)->Get<uint8_t>("LeftHandedMode"), 1);
    EXPECT_EQ(Device(1)->GetName(), "TD_1");
    EXPECT_EQ(Device(1)->GetSensorID(), Sid(0xD1));
    EXPECT_EQ(Device(1)->Get<uint8_t>("LeftHandedMode"), 2);
    EXPECT_FALSE(Device(0)->IsConnected());

    // Only the persisted values come back and go out again.
    const auto written = mManager->ToSettings(false)->ObjectForKey<CSettingsMap>("TDManager");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->IntegerForKeyWithDefault("GesturesF1F2TimeoutMS", int64_t{0}), 250);
    EXPECT_FALSE(written->IsKeyPresent("MaxTapDistance"));
    const auto list = written->ObjectForKey<CSettingsMap>("TDList");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->GetKeys(), (std::vector<std::string>{"TD_0", "TD_1"}));
}

// Times, lengths, tolerances and factors are never negative, and no value
// is NaN or infinite: a Set that brings one is refused and changes nothing.
// A peer learns it from the status alone; a Set this process built asserts.
TEST_F(TDManagerTest, TuningDoublesOutsideTheirRangeAreRefusedUnchanged)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    constexpr double kHeld = -2.0;   // whatever the node held before
    struct Case {
        const char* name;
        double value;
        uint16_t status;
        double after;
    } cases[] = {
        {"DeadManTimeout", nan, ORVSTATUS_API_BAD_PARAMETER, 10.0},
        {"DeadManTimeout", inf, ORVSTATUS_API_BAD_PARAMETER, 10.0},
        {"DeadManTimeout", -0.5, ORVSTATUS_API_BAD_PARAMETER, 10.0},
        {"DeadManTimeout", 4.0, ORVSTATUS_SUCCESS, 4.0},
        {"ThrowStepInterval", -inf, ORVSTATUS_API_BAD_PARAMETER, 0.01},
        {"ThrowStepInterval", -0.01, ORVSTATUS_API_BAD_PARAMETER, 0.01},
        {"DoubleTapTime", -1.0, ORVSTATUS_API_BAD_PARAMETER, kHeld},
        {"MaxTapDistance", -5.0, ORVSTATUS_API_BAD_PARAMETER, 5.0},
        {"FastScrollingFactor", -3.0, ORVSTATUS_API_BAD_PARAMETER, 3.0},
        // An angle between directions; the greater speed over the smaller.
        {"ParallelMovementTolerance", 180.5, ORVSTATUS_API_BAD_PARAMETER, 30.0},
        {"ParallelMovementTolerance", 180.0, ORVSTATUS_SUCCESS, 180.0},
        {"SameSpeedTolerance", 0.5, ORVSTATUS_API_BAD_PARAMETER, 1.5},
        {"MinTapLength", 0.0, ORVSTATUS_SUCCESS, 0.0},
        {"ThreshRotationDegrees", nan, ORVSTATUS_API_BAD_PARAMETER, 0.0},
    };
    for (const Case& c : cases) {
        for (const bool remote : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value) + (remote ? " from a peer" : " of ours"));
            auto* node = mManager->FindChildT<COrvVariant<double, ThreadPolicyUnsafeAccess>>(c.name);
            ASSERT_NE(node, nullptr);
            const double before = node->GetVal();
            orveltest::DiagCapture diag;
            CEventPacket set;
            set.SetCommand(ECommandSet).AddKey(node->MyEventId());
            set.PackData_(c.value);
            set.SetRemote(remote);
            node->PerformEventCommand(set);
            EXPECT_EQ(set.Status(), c.status);
            EXPECT_EQ(node->GetVal(), c.after == kHeld ? before : c.after);
            // A NaN or an infinity is no number of the range: refused as bad data.
            const bool refusedOurs = !remote && c.status != ORVSTATUS_SUCCESS && std::isfinite(c.value);
            EXPECT_TRUE(diag.AssertionsAre(refusedOurs ? std::vector<std::string>{"value in range"}
                                           : std::vector<std::string>{}));
            EXPECT_TRUE(diag.SyslogMessages().empty());
        }
    }
}

// A saved number that its setting cannot hold is not cut to another value:
// the manager and the device keep their defaults, one line each.
TEST_F(TDManagerTest, SavedNumbersThatDoNotFitTheirSettingGiveTheDefaults)
{
    const std::string saved = R"(<?xml version="1.0" encoding="UTF-8"?>
<root type="map">
  <TDManager type="map">
    <PHRCLevel type="integer">+3</PHRCLevel>
    <GesturesF1F2TimeoutMS type="integer">-7</GesturesF1F2TimeoutMS>
    <GesturesRotateHysteresisDeg type="integer">99999999999</GesturesRotateHysteresisDeg>
    <TAFClickF1F2TimeoutMS type="integer">65535</TAFClickF1F2TimeoutMS>
    <TDList type="map">
      <TD_0 type="map"><SensorID type="integer">)" + std::to_string(Sid(0xD0)) + R"(</SensorID>
        <LeftHandedMode type="integer">257</LeftHandedMode></TD_0>
    </TDList>
  </TDManager>
</root>)";
    mManager->FromSettings(CSettingsMap::ReadFromXMLBuffer(saved));
    using Value = COrvVariant<uint16_t, ThreadPolicyUnsafeAccess>;
    const auto value = [this](const char* name) { return mManager->FindChildT<Value>(std::string(name))->GetVal(); };
    EXPECT_EQ(value("PHRCLevel"), 1);
    EXPECT_EQ(value("GesturesF1F2TimeoutMS"), 400);
    EXPECT_EQ(value("GesturesRotateHysteresisDeg"), 5);
    EXPECT_EQ(value("TAFClickF1F2TimeoutMS"), 65535);
    ASSERT_EQ(DeviceCount(), 1);
    EXPECT_EQ(Device(0)->Get<uint8_t>("LeftHandedMode"), 0);
    EXPECT_EQ(mDiag.SyslogMessages(),
              (std::vector<std::string>{
                  "The saved value -7 of GesturesF1F2TimeoutMS does not fit (0 to 65535); its default 400 is used.",
                  "The saved value 99999999999 of GesturesRotateHysteresisDeg does not fit (0 to 65535); its default 5 "
                  "is used.",
                  // A number in a form no integer is written in.
                  "The saved value \"+3\" of PHRCLevel does not fit (a form it does not read; it takes 0 to 65535); its "
                  "default 1 is used.",
                  "The saved value 257 of LeftHandedMode does not fit (0 to 255); its default 0 is used."}));
}

TEST_F(TDManagerTest, LastTabletUsedAnswersByTheNewestFrame)
{
    CEventPacket empty;
    empty.SetCommand(ECommandGet);
    empty.AddKey(EParameterIDLastTabletUsed);
    empty.ResetCurrentKey();
    mManager->PerformEventCommand(empty);
    EXPECT_EQ(empty.Status(), ORVSTATUS_RESOURCE_MISSING);

    Plug(Interface(0xD0, "USB_2d1f_00d0_14100000"));
    Plug(Interface(0xD1, "USB_2d1f_00d1_14200000"));
    ASSERT_EQ(DeviceCount(), 2);
    CEventPacket path;
    path.SetCommand(ECommandGet);
    path.AddKey(EParameterIDLastTabletUsed);
    path.ResetCurrentKey();
    mManager->PerformEventCommand(path);
    EXPECT_EQ(path.Status(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(path.UnPackString(""), "USB_2d1f_00d0_14100000") << "no frames yet: the first device";

    Device(1)->nextTimestamp = 12.5;
    Device(1)->ProcessData({static_cast<uint8_t>(eDown), 1, 2});
    double stamp = 0;
    EXPECT_EQ(mManager->LastTabletUsed(&stamp), Device(1));
    CEventPacket millis;
    millis.SetCommand(ECommandGet);
    millis.AddKey(EParameterIDLastTabletUsedTimestamp);
    millis.ResetCurrentKey();
    mManager->PerformEventCommand(millis);
    EXPECT_EQ(millis.UnPackData_(uint32_t{0}), static_cast<uint32_t>(std::floor(stamp * 1000.0)));

    // Devices are addressed as 307 by path; other addressing modes find none.
    OBJECT_KEY byPath(EObjectIDTD, "USB_2d1f_00d1_14200000", EAddrModeByString);
    EXPECT_EQ(mManager->GetChild(byPath), Device(1));
    OBJECT_KEY other(EObjectIDTD, nullptr, static_cast<EAddressingMode>(3));
    EXPECT_EQ(mManager->GetChild(other), nullptr);
    // 417 finds MaxTapLength; MinTapLength only by name.
    OBJECT_KEY tap(EParameterIDMaxTapLength, nullptr, EAddrModeByIndex);
    EXPECT_EQ(static_cast<COrvObservable*>(static_cast<COrvGeneric*>(mManager->GetChild(tap)))->GetName(),
              "MaxTapLength");
}

// What the manager's own identifiers do not serve is refused with its own
// status, whatever status the request carried, and changes nothing: the
// connection requests take only a create (and a destroy), the last device
// used is read only, in whatever form a Set carries its text.
TEST_F(TDManagerTest, RequestsThatDoNothingAreRefusedWithTheirOwnStatus)
{
    const std::string path = "USB_2d1f_00d0_14100000";
    Plug(Interface(0xD0, path));
    ASSERT_EQ(DeviceCount(), 1);
    mDiag.Clear();
    auto info = CSettingsMap::New();
    info->SetKeyAndString("CommName", "USB_2d1f_00d9_14900000");
    info->SetKeyAndInteger("SensorID", Sid(0xD0));
    info->SetKeyAndBool("ConnectionOverride", true);
    auto ask = [this](ECommand command, EEventIdentifier id, const std::function<void(CEventPacket&)>& fill) {
        CEventPacket packet;
        packet.SetCommand(command);
        packet.AddKey(id);
        packet.ResetCurrentKey();
        fill(packet);
        packet.SetStatus(5);
        mManager->PerformEventCommand(packet);
        return packet.Status();
    };
    const auto withInfo = [&info](CEventPacket& packet) { packet.PackData_(info); };
    const auto none = [](CEventPacket&) {};
    for (EEventIdentifier id : {EParameterIDBase, EParameterIDWLConnection}) {
        for (ECommand command : {ECommandGet, ECommandGetDefault, ECommandSet}) {
            EXPECT_EQ(ask(command, id, withInfo), ORVSTATUS_METHOD_NOT_IMPLEMENTED) << id << " " << command;
        }
    }
    EXPECT_EQ(ask(ECommandDestroy, EParameterIDBase, withInfo), ORVSTATUS_METHOD_NOT_IMPLEMENTED);
    // A wireless disconnect of a device the manager does not have.
    EXPECT_EQ(ask(ECommandDestroy, EParameterIDWLConnection, withInfo), ORVSTATUS_OBJECT_NOT_FOUND);
    const std::function<void(CEventPacket&)> texts[] = {
        [&path](CEventPacket& packet) { packet.PackString(path); },
        [](CEventPacket& packet) { packet.PackString("USB_2d1f_00d9_14900000"); },
        [](CEventPacket& packet) { packet.PackData(3, "abc"); },
        [](CEventPacket& packet) { packet.PackString(""); },
        none,
    };
    for (const auto& text : texts) {
        EXPECT_EQ(ask(ECommandSet, EParameterIDLastTabletUsed, text), ORVSTATUS_METHOD_NOT_IMPLEMENTED);
        EXPECT_EQ(ask(ECommandSet, EParameterIDLastTabletUsedTimestamp, text), ORVSTATUS_METHOD_NOT_IMPLEMENTED);
    }
    EXPECT_EQ(ask(ECommandGetDefault, EParameterIDLastTabletUsed, none), ORVSTATUS_METHOD_NOT_IMPLEMENTED);
    EXPECT_EQ(ask(ECommandGet, EParameterIDLastTabletUsed, none), ORVSTATUS_SUCCESS);
    EXPECT_EQ(DeviceCount(), 1);
    EXPECT_TRUE(Device(0)->IsConnected());
    EXPECT_EQ(mDiag.Assertions(), std::vector<std::string>{});
}

// Requests that take a device's interface away, served while a frame of that
// device waits for the pen-tablet driver, wait for that wait and the frame:
// they run from the main loop afterwards. Without a wait they run at once.
TEST_F(TDManagerTest, RequestsThatTakeTheInterfaceAwayWaitForAnOpenReplyWait)
{
    const std::string path = "USB_2d1f_00d0_14100000";
    auto wireless = [&](CTestTD*) {
        auto info = CSettingsMap::New();
        info->SetKeyAndString("CommName", path);
        info->SetKeyAndString("WLModuleID", "module");
        CEventPacket destroy;
        destroy.SetCommand(ECommandDestroy);
        destroy.AddKey(EParameterIDWLConnection);
        destroy.ResetCurrentKey();
        destroy.PackData_(info);
        mManager->PerformEventCommand(destroy);
        EXPECT_EQ(destroy.Status(), ORVSTATUS_SUCCESS);
    };
    auto controlPanelDelete = [](CTestTD* device) {
        CEventPacket remove;
        remove.SetCommand(ECommandSet);
        remove.AddKey(EParameterIDNeedToSave);
        remove.ResetCurrentKey();
        remove.PackData_(false);
        device->PerformEventCommand(remove);
        EXPECT_FALSE(device->IsNotCPLDeleted()) << "the value itself changes at once";
    };
    auto unplug = [&](CTestTD*) {
        Value<std::string> unplugged(path, nullptr, std::string(), static_cast<EEventIdentifier>(0));
        CNotificationManager::GetInstance()->Notify(eNotifyTDUnplugged, &unplugged);
    };
    auto pauseAndResume = [](CTestTD*) {
        CNotificationManager::GetInstance()->Notify(eNotifyDriverPause, nullptr);
        CNotificationManager::GetInstance()->Notify(eNotifyDriverResume, nullptr);
    };
    struct Case {
        const char* name;
        std::function<void(CTestTD*)> request;
        bool disconnects;
    };
    const Case cases[] = {
        {"wireless disconnect", wireless, true},
        {"control-panel delete", controlPanelDelete, true},
        {"unplug", unplug, true},
        {"pause and resume", pauseAndResume, false},
    };
    for (const Case& c : cases) {
        for (bool waiting : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (waiting ? " in a wait" : " without a wait"));
            std::shared_ptr<CStandInInterface::SCalls> calls;
            Plug(Interface(0xD0, path, &calls));
            auto* device = dynamic_cast<CTestTD*>(mManager->GetDeviceFromPath(path));
            ASSERT_NE(device, nullptr);
            ASSERT_TRUE(device->IsConnected());
            device->ProcessData({static_cast<uint8_t>(eDown), 10, 20});
            if (waiting) {
                {
                    const ReplyWait::CScope wait;
                    c.request(device);
                }
                // The frame that waited is still on the stack.
                EXPECT_TRUE(device->IsConnected());
                EXPECT_FALSE(calls->deleted);
                EXPECT_EQ(calls->closes, 0);
                RunLoopFor(0);
            } else {
                c.request(device);
            }
            EXPECT_EQ(ReplyWait::Pending(), 0u);
            EXPECT_EQ(calls->deleted, c.disconnects);
            EXPECT_EQ(device->IsConnected(), !c.disconnects);
            if (!c.disconnects) {
                // Paused, then reopened and reading again, in that order.
                EXPECT_EQ(calls->closes, 1);
                EXPECT_EQ(calls->opens, std::vector<std::string>{path});
                EXPECT_FALSE(device->Paused());
                device->Disconnect();
            }
            EXPECT_FALSE(device->HadFingers()) << "the finger down was lifted";
        }
    }
}
