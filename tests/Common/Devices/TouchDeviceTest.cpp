/*
 * Checks the touch device class through its test subclass CTestTD, built in the fixture's tree
 * (mTree) or constructed directly, from sensor ids made with Sid. The tests cover the children a
 * construction makes and their order, switch defaults by sensor product and OS type, the manager's
 * Enabled switch and the notification bus, and side button defaults read from an OEM defaults
 * file. They also cover saving and restoring through settings maps, refusing a peer's Set of what
 * the device cannot take, and range checks on numbers. Settings maps are built with the fixture's
 * Map, Entry and BoolEntry helpers. DiagCapture collects the assertions and syslog lines raised
 * after it is constructed. A test that needs OEM defaults must call WriteOEMDefaults before the
 * calls that read them.
 */
#include "tests/Common/Devices/TouchDeviceFixture.h"

#include "Common/Foundation/NotificationManager.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/OrvelDefaults.h"
#include "Common/Settings/PrefsLocations.h"
#include "Common/Settings/SettingsMap.h"
#include "tests/Common/Foundation/TreeTestSupport.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

using namespace tdtest;

namespace {

// Each test gets its own fixture. mOS pins the OS type, mDir holds the OEM file, and mTree builds
// the devices under test. The destructor body runs before the members are destroyed, so the empty
// defaults source is installed while mTree still exists.
class TouchDeviceTest : public ::testing::Test {
protected:
    // Every test starts on eOSX1012. A test that needs another OS opens its own ScopedOSType in a
    // narrower scope.
    TouchDeviceTest() : mOS(eOSX1012) {}
    // Installs an empty source, so an OEM file written by this test, which goes away with mDir, is
    // never read by the next test.
    ~TouchDeviceTest() override { PrefsLocations::InstallSource({}); }

    // Points the OEM defaults at a file of this test holding the XML body.
    void WriteOEMDefaults(const std::string& body_I)
    {
        // The path is copied into the lambda below, so the source stays valid after this method
        // returns.
        const std::string path = (mDir.Path() / "oem.xml").string();
        // The temporary ofstream is destroyed at the end of this statement, which flushes and
        // closes the file before the source points at it. The body goes inside a map root, so each
        // top-level element of body_I becomes one key of the OEM map.
        std::ofstream(path) << "<root type=\"map\">" << body_I << "</root>";
        // Only the first callback of the source is given. The other two are left null.
        PrefsLocations::InstallSource({[path] { return path; }, nullptr, nullptr});
    }

    // Returns the children's names in index order, so a comparison checks both the set of names
    // and their order.
    static std::vector<std::string> ChildNames(const COrvContainer& container_I)
    {
        std::vector<std::string> names;
        // GetChildCount returns an int, while GetChildX takes an unsigned, hence the casts.
        for (int i = 0; i < container_I.GetChildCount(); ++i) {
            names.push_back(container_I.GetChildX(static_cast<unsigned>(i))->GetName());
        }
        return names;
    }

    // Finds the side button container and then its child named "K" plus the index, for example
    // "K2" for index 2. When either is missing it returns a default-constructed CCommand instead
    // of dereferencing null.
    static CCommand Button(const CTestTD& device_I, unsigned index_I)
    {
        auto* buttons = device_I.FindChildT<COrvContainer>(EObjectIDSidebuttons);
        auto* node = buttons ? buttons->FindChildT<CTouchDevice::CCommandNode>("K" + std::to_string(index_I)) : nullptr;
        return node ? node->GetVal() : CCommand();
    }

    // Builds a map from key and object pairs in the order given. Maps can nest, for example
    // Map({{"TD_0", Map({{"Sidebuttons", k0}})}}).
    static CSettingsMapPtr Map(std::initializer_list<std::pair<std::string, CSettingsObjectPtr>> entries_I)
    {
        auto map = CSettingsMap::New();
        for (const auto& [key, node] : entries_I) {
            map->SetKeyAndObject(key, node);
        }
        return map;
    }
    // Makes a one-key map holding an integer, such as Entry("TabletOrientation", 3). Enum values
    // like ELeftDoubleClick pass through as their integer.
    static CSettingsMapPtr Entry(const std::string& key_I, int64_t value_I)
    {
        auto map = CSettingsMap::New();
        map->SetKeyAndInteger(key_I, value_I);
        return map;
    }
    // Makes a one-key map holding a bool, the form in which a tri-state entry such as
    // TabletOrientationLeftHanded counts as present.
    static CSettingsMapPtr BoolEntry(const std::string& key_I, bool value_I)
    {
        auto map = CSettingsMap::New();
        map->SetKeyAndBool(key_I, value_I);
        return map;
    }

    // Members are constructed in declaration order. The OS type is therefore pinned before mTree
    // exists, and it is restored only after mTree and mDir are gone.
    ScopedOSType mOS;
    orveltest::TempDir mDir;
    CTreeStandIn mTree;
};

// A model with four commands. Construction turns them into the buttons K0 to K3, each command both
// the value and the default.
const SModelSpec kFourButtons{{MakeCommand(ELeftClick), MakeCommand(ERightClick), MakeCommand(EMiddleClick),
                               MakeCommand(ELeftDoubleClick)}};

} // namespace

TEST_F(TouchDeviceTest, ConstructionMakesValuesSidebuttonsAndSwitchesInOrder)
{
    // Sensor 0xD0 has side buttons, so the four commands of the model appear.
    CTestTD* device = mTree.Create(Sid(0xD0), kFourButtons);

    struct SChild {
        const char* name;
        int32_t id;
    };
    // Each child's name and event id, in the exact order construction adds them. Both the order
    // and the ids are checked.
    const SChild expected[] = {
        {"UnfilteredData", 365}, {"FilteredData", 346}, {"FilterList", 319}, {"DisplayID", 366}, {"Version", 162},
        {"Rate", 49}, {"PenEnabled", 368}, {"PenInRange", 437}, {"PenDown", 561}, {"PenStateForRejection", 562},
        {"SetRejectionStateFromDown", 563}, {"HIDInstanceID", 369}, {"TabletSystemID", 275}, {"SensorID", 124},
        {"PhysicalExtents", 370}, {"LogicalExtents", 371}, {"NumSidebuttons", 389}, {"Connected", 183},
        {"BlobsSupported", 534}, {"TouchOverride", 433}, {"WLModuleID", 467}, {"RawPenPoint", 540},
        {"TabletTiltAngles", 615}, {"TabletOrientation", 140}, {"LeftHandedMode", 120},
        {"DoubleClickAssistMultiplier", 422}, {"ScrollingSpeed", 439}, {"ForegroundIsConsumer", 557},
        {"Sidebuttons", 429}, {"TapToClickEnabled", 412}, {"Tap2ToRightClickEnabled", 413},
        {"AddAFingerToLeftClickEnabled", 391}, {"AddAFingerToRightClickEnabled", 392}, {"DragEnabled", 415},
        {"DragLockEnabled", 416}, {"GestureZoomEnabled", 452}, {"GestureRotateEnabled", 453},
        {"GestureScrollEnabled", 451}, {"GestureScrollDirection", 509}, {"GestureScrollBehavior", 550},
        {"GestureSwipeEnabled", 454}, {"Gesture3FDragEnabled", 554}, {"Gesture3FSwipeEnabled", 478},
        {"Gesture3FSwipeUpEnabled", 546}, {"Gesture3FSwipeDownEnabled", 547}, {"Gesture3FTapHoldEnabled", 522},
        {"Gesture4FPinchEnabled", 548}, {"Gesture4FSpreadEnabled", 549}, {"Gesture4FSwipeLeftRightEnabled", 479},
        {"Gesture4FSwipeUpEnabled", 480}, {"Gesture4FSwipeDownEnabled", 481}, {"Gesture5FTapHoldEnabled", 523},
        {"Gesture5FSwipeDownEnabled", 524}, {"Enabled", 286}, {"HidEnabled", 555}, {"GestureEdgeSwipeEnabled", 571},
        {"FingersSupported", 374}, {"UseOrvelGestures", 543}, {"GestureSmartZoomEnabled", 560},
        {"GestureSwipeFromRightEnabled", 569}, {"Gesture3FDoubleTapHoldEnabled", 570}};
    // Asserted rather than expected, so the loop below never indexes past the device's children
    // when the counts differ.
    ASSERT_EQ(device->GetChildCount(), static_cast<int>(std::size(expected)));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const COrvObservable* child = device->GetChildX(static_cast<unsigned>(i));
        EXPECT_EQ(child->GetName(), expected[i].name) << i;
        // The loop index goes into the first message and the name into the second, so a failure
        // points at the child that differs.
        EXPECT_EQ(static_cast<int32_t>(child->MyEventId()), expected[i].id) << expected[i].name;
    }

    EXPECT_EQ(device->Get<int16_t>("PenEnabled"), -1);
    EXPECT_EQ(device->Get<int16_t>("TabletSystemID"), -1);
    EXPECT_EQ(device->GetDeviceId(), 0xFFFF);
    EXPECT_EQ(device->Get<SENSOR_ID_>("SensorID"), Sid(0xD0));
    EXPECT_EQ(device->GetSensorID(), Sid(0xD0));
    EXPECT_EQ(device->Get<uint16_t>("TabletOrientation"), 1);
    EXPECT_EQ(device->Get<double>("DoubleClickAssistMultiplier"), 1.0);
    EXPECT_EQ(device->Get<uint32_t>("FingersSupported"), 2u);
    EXPECT_TRUE(device->Get<bool>("UseOrvelGestures"));
    // Each call hands out the next finger id, counting up from zero: 0 first, then 1.
    EXPECT_EQ(device->GetNextFingerID(), 0u);
    EXPECT_EQ(device->GetNextFingerID(), 1u);

    // Side buttons: the model's commands, each its own default.
    auto* buttons = device->FindChildT<COrvContainer>(EObjectIDSidebuttons);
    ASSERT_NE(buttons, nullptr);
    // Buttons are named K plus their zero-based index, one per command of the model.
    EXPECT_EQ(ChildNames(*buttons), (std::vector<std::string>{"K0", "K1", "K2", "K3"}));
    EXPECT_EQ(Button(*device, 1).GetType(), ERightClick);
    // GetType(true) reads the default and GetType() reads the value. Both give ERightClick because
    // the model's command seeds both.
    EXPECT_EQ(Button(*device, 1).GetType(true), ERightClick);
    // Each button is a command node carrying the EObjectIDCommand id.
    EXPECT_TRUE(buttons->GetChildX(0)->IsID(EObjectIDCommand));
}

TEST_F(TouchDeviceTest, SidebuttonContainerFollowsProductAndModel)
{
    // A model without buttons still gets the (empty) container.
    CTestTD* plain = mTree.Create(Sid(0xD0));
    // Created without a model spec. The container still exists, with zero children.
    auto* buttons = plain->FindChildT<COrvContainer>(EObjectIDSidebuttons);
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->GetChildCount(), 0);

    // Sensors without side buttons get none, whatever the model says.
    for (uint16_t product : {0x26, 0x2A, 0x302, 0x30E, 0x317, 0x323, 0x33D}) {
        CTestTD* device = mTree.Create(Sid(product), kFourButtons);
        EXPECT_EQ(device->FindChildX(EObjectIDSidebuttons), nullptr) << std::hex << product;
    }
}

TEST_F(TouchDeviceTest, FeatureSwitchDefaultsByProductAndSystem)
{
    // The order of these names is the digit order of each case's expected string below.
    const char* const names[] = {"DragEnabled", "GestureSwipeEnabled", "Gesture3FDragEnabled", "Gesture3FSwipeEnabled",
                                 "Gesture3FSwipeUpEnabled", "Gesture3FSwipeDownEnabled", "Gesture3FTapHoldEnabled",
                                 "HidEnabled", "GestureEdgeSwipeEnabled", "GestureSmartZoomEnabled",
                                 "GestureSwipeFromRightEnabled", "Gesture3FDoubleTapHoldEnabled"};
    struct SCase {
        const char* what;
        SENSOR_ID_ sid;
        EOSType os;
        const char* expected; // one digit per name above
    };
    // Each expected digit says whether the switch in the same position is on. For pad A on 10.9,
    // "111100100111" turns DragEnabled, GestureSwipeEnabled, Gesture3FDragEnabled,
    // Gesture3FSwipeEnabled, Gesture3FTapHoldEnabled and the last three names on, and turns the
    // other five off.
    const SCase cases[] = {
        {"pad A on 10.9", Sid(0xD2), eOSX109, "111100100111"},
        {"pad B on 10.7", Sid(0xDE), eOSX107, "111111100100"},
        {"pad B on 10.8", Sid(0xDE), eOSX108, "111000100111"},
        {"0x318 on 10.6 (old)", Sid(0x318), eOSX106, "111100100000"},
        {"0x318 on 10.8", Sid(0x318), eOSX108, "011000100111"},
        {"0x319 on 10.5", Sid(0x319), eOSX105, "111000100000"},
        {"0x319 on 10.7", Sid(0x319), eOSX107, "111111100100"},
        {"display 0x59 on 10.12", Sid(0x59), eOSX1012, "000100100110"},
        {"display 0x34F on 10.4", Sid(0x34F), eOSX104, "100100100000"},
        {"no three-finger hold 0x302 on 10.4", Sid(0x302), eOSX104, "111000000000"},
        {"other sensor on 10.6", Sid(0x84), eOSX106, "111000100000"},
        {"other sensor on 10.7", Sid(0x84), eOSX107, "011000100100"},
        {"other vendor on 10.5", SensorIDFromVendorProduct(0x1234, 0xD2), eOSX105, "111000100000"},
        {"pad A on Windows 7", Sid(0xD2), eOSWin7, "111100110000"},
        {"pad B on Windows 7 Home Basic (old)", Sid(0xDC), eOSWin7HomeBasic, "111100110000"},
        {"pad B on Windows 8", Sid(0xDC), eOSWin8, "111000111000"},
        {"pad B on Windows XP", Sid(0xDF), eOSWinXP, "111100100000"},
        {"pad B on Windows Infinity", Sid(0xDC), eOSWinInfinity, "111000100000"},
    };
    for (const SCase& c : cases) {
        // Overrides the fixture's eOSX1012 for this case only. The device must be created inside
        // this scope, and the previous OS type comes back at the end of the iteration.
        ScopedOSType os(c.os);
        CTestTD* device = mTree.Create(c.sid);
        for (size_t i = 0; i < std::size(names); ++i) {
            const bool expected = c.expected[i] == '1';
            EXPECT_EQ(device->Get<bool>(names[i]), expected) << c.what << ": " << names[i];
            // Right after construction the value equals the default, so each switch's default is
            // also what the product and system choose.
            EXPECT_EQ(device->Default<bool>(names[i]), expected) << c.what << ": " << names[i];
        }
        // The switches that depend on nothing.
        EXPECT_TRUE(device->Get<bool>("TapToClickEnabled")) << c.what;
        EXPECT_FALSE(device->Get<bool>("DragLockEnabled")) << c.what;
        EXPECT_TRUE(device->Get<bool>("Gesture5FSwipeDownEnabled")) << c.what;
    }
}

TEST_F(TouchDeviceTest, GestureOverlayIsSwitchedOffForDisplaysAndButtonlessSensors)
{
    struct SCase {
        uint16_t product;
        bool hud;
    };
    for (const SCase& c : {SCase{0x59, false}, SCase{0x302, false}, SCase{0xD2, true}}) {
        SModelSpec spec;
        // Asks for the HID publisher filter in the device's chain, which the lookup below must
        // find.
        spec.publisher = true;
        CTestTD* device = mTree.Create(Sid(c.product), spec);
        auto* publisher = device->FindFilter<COrvContainer>(EFilterIDHIDPub);
        ASSERT_NE(publisher, nullptr);
        auto* hud = publisher->FindChildT<Value<bool>>(CTouchDevice::kEnableTouchGestureHUDID);
        ASSERT_NE(hud, nullptr);
        // Display 0x59 and the buttonless sensor 0x302 get the overlay value switched off. Pad
        // 0xD2 keeps it on.
        EXPECT_EQ(hud->GetVal(), c.hud) << std::hex << c.product;
        EXPECT_TRUE(hud->GetDefault()) << "only the value changes";
    }
    // A chain without the publisher: nothing to switch off, nothing said.
    orveltest::DiagCapture diag;
    mTree.Create(Sid(0x59));
    EXPECT_TRUE(diag.Assertions().empty());
}

TEST_F(TouchDeviceTest, EnabledStartsAsTheManagerSwitch)
{
    // A created device copies the manager's switch as it stands at creation, as both calls here
    // show.
    mTree.TouchEnabled()->SetVal(false);
    EXPECT_FALSE(mTree.Create(Sid(0xD0))->Get<bool>("Enabled"));
    mTree.TouchEnabled()->SetVal(true);
    EXPECT_TRUE(mTree.Create(Sid(0xD0))->Get<bool>("Enabled"));

    // Without a manager: enabled.
    CTestTD::sSpec = SModelSpec();
    // A null parent gives the device no manager, and Enabled then starts true.
    auto lone = CTouchDevice::Create<CTestTD>(nullptr, Sid(0xD0), "TD_0", EObjectIDTD);
    EXPECT_TRUE(lone->Get<bool>("Enabled"));
}

TEST_F(TouchDeviceTest, InitJoinsBusAndFollowsTheManagerSwitch)
{
    CNotificationManager* bus = CNotificationManager::GetInstance();
    // Both counts are taken before the device exists, so the checks below measure exactly what
    // this device adds, whatever else has subscribed.
    const size_t before = bus->SubscriberCount(eNotifyTDUnplugged);
    const size_t switchBefore = mTree.TouchEnabled()->SubscriberCount();

    CTestTD* device = mTree.Create(Sid(0xD0));
    device->Set<bool>("Enabled", false);
    // Init subscribes to the manager's switch and calls back at once, overwriting the false set
    // just above with the manager's value, which is true here.
    device->Init();
    EXPECT_TRUE(device->Get<bool>("Enabled")) << "the immediate call-back copies the manager's switch";
    for (ENotificationID id : {eNotifyTDUnplugged, eNotifyDriverPause, eNotifyDriverResume, eNotifyToggleDebugDraw}) {
        EXPECT_GE(bus->SubscriberCount(id), 1u) << id;
    }
    // Exactly one new subscriber to eNotifyTDUnplugged, and exactly one to the manager's switch.
    EXPECT_EQ(bus->SubscriberCount(eNotifyTDUnplugged), before + 1);
    EXPECT_EQ(mTree.TouchEnabled()->SubscriberCount(), switchBefore + 1);
    EXPECT_EQ(device->Get<std::string>("DisplayID"), "1") << "the primary display";

    // After Init, a change of the manager's switch reaches the device's Enabled.
    mTree.TouchEnabled()->SetVal(false);
    EXPECT_FALSE(device->Get<bool>("Enabled"));

    // A deleted device hears nothing more from the bus or the manager.
    mTree.DeleteDevices();
    EXPECT_EQ(bus->SubscriberCount(eNotifyTDUnplugged), before);
    EXPECT_EQ(mTree.TouchEnabled()->SubscriberCount(), switchBefore);
    mTree.TouchEnabled()->SetVal(true);
    // Neither the switch change nor the notification may reach the deleted device. The test only
    // needs these calls to run without a failure.
    bus->Notify(eNotifyDriverPause, nullptr);
}

TEST_F(TouchDeviceTest, PacketsForVersionAndConnectedStopAtTheDevice)
{
    CTestTD* device = mTree.Create(Sid(0xD0));
    // Lookups by index for the firmware version and the connection status give null, while the
    // rate key resolves to the Rate child itself.
    EXPECT_EQ(device->GetChild(OBJECT_KEY(EParameterIDFirmwareVersion, nullptr, EAddrModeByIndex)), nullptr);
    EXPECT_EQ(device->GetChild(OBJECT_KEY(EParameterIDConnectionStatus, nullptr, EAddrModeByIndex)), nullptr);
    EXPECT_EQ(device->GetChild(OBJECT_KEY(EParameterIDRate, nullptr, EAddrModeByIndex)), device->FindChildX("Rate"));
}

TEST_F(TouchDeviceTest, SensorIdentityAndButtonNames)
{
    // Constructed before the device, so it catches the assertion that GetSensorID raises for a
    // device built without a sensor id.
    orveltest::DiagCapture diag;
    CTestTD::sSpec = SModelSpec();
    CTestTD unset(nullptr, "TD_0", EObjectIDTD);
    EXPECT_EQ(unset.GetSensorID(), SID_INVALID);
    EXPECT_TRUE(diag.HasAssertion("FindChildT<COrvSensorID>(EParameterIDSensorID)->GetVal() != SID_INVALID"));

    // Names are one-based: index 0 gives LeftTabletButton1 and index 3 gives LeftTabletButton4.
    EXPECT_EQ(CTouchDevice::GetCustomSidebuttonName(0), "LeftTabletButton1");
    EXPECT_EQ(CTouchDevice::GetCustomSidebuttonName(3), "LeftTabletButton4");
    EXPECT_FALSE(diag.HasAssertion("sidebuttonIndex_I < MAX_NUM_OEM_SIDE_BUTTONS"));
    // Index 4 still yields a name, LeftTabletButton5, but the bound check asserts. Index 3 passed
    // it, so the bound lies between the two.
    EXPECT_EQ(CTouchDevice::GetCustomSidebuttonName(4), "LeftTabletButton5");
    EXPECT_TRUE(diag.HasAssertion("sidebuttonIndex_I < MAX_NUM_OEM_SIDE_BUTTONS"));
}

TEST_F(TouchDeviceTest, TabletAttributesComeFromTheSensorRow)
{
    CTestTD* device = mTree.Create(Sid(0xD0));
    // The sensor list row for 0xD0, looked up with no flags. The device's sizes must match the
    // row's touch fields.
    const SENSOR_INFO* row = GetSensorInfoFromList(Sid(0xD0), eSensorFlagsNone, eSensorFlagsNone);
    device->SetTabletAttributesBasedOnSID(Sid(0xD0));
    EXPECT_EQ(device->SensorLogicalSize(), SPoint(static_cast<int>(row->touchLogicalX), static_cast<int>(row->touchLogicalY)));
    EXPECT_EQ(device->SensorPhysicalSize(),
              SPoint(static_cast<int>(row->touchPhysicalX), static_cast<int>(row->touchPhysicalY)));
    EXPECT_EQ(device->SensorPitch(), SPoint(static_cast<int>(row->touchPitchX), static_cast<int>(row->touchPitchY)));
    // Proves the row holds a real size, so the equalities above are not zero compared with zero.
    EXPECT_GT(device->SensorLogicalSize().x, 0);
}

TEST_F(TouchDeviceTest, OEMSidebuttonEntriesBecomeButtonDefaults)
{
    // Four map entries. The expectations below show Function 23 with an Application turning into
    // ERunApplication, 8 into EKeystrokes and 9 into EModifiers. Button 2 has a Keystroke but no
    // KeystrokeName, and button 4 has both.
    WriteOEMDefaults(
        "<LeftTabletButton1 type=\"map\"><Function type=\"string\">23</Function>"
        "<Application type=\"string\">/Apps/Tool.app</Application></LeftTabletButton1>"
        "<LeftTabletButton2 type=\"map\"><Function type=\"string\">8</Function>"
        "<Keystroke type=\"string\">cmd c</Keystroke></LeftTabletButton2>"
        "<LeftTabletButton3 type=\"map\"><Function type=\"string\">9</Function>"
        "<Modifiers type=\"string\">shift</Modifiers></LeftTabletButton3>"
        "<LeftTabletButton4 type=\"map\"><Function type=\"string\">8</Function>"
        "<KeystrokeName type=\"string\">Copy</KeystrokeName><Keystroke type=\"string\">cmd c</Keystroke>"
        "</LeftTabletButton4>");
    CTestTD* device = mTree.Create(Sid(0xD0), kFourButtons);
    // Reads the OEM file installed above, so WriteOEMDefaults must run first.
    device->SetCustomSidebuttonDefaults();

    // The OEM entries set both the value and the default of each button, so both readings are
    // checked.
    for (bool fromDefault : {false, true}) {
        const CCommand k0 = Button(*device, 0);
        EXPECT_EQ(k0.GetType(fromDefault), ERunApplication);
        EXPECT_EQ(k0.GetRunApplicationPath(fromDefault), "/Apps/Tool.app");
        EXPECT_EQ(k0.GetDisplayName(fromDefault), "");
        const CCommand k1 = Button(*device, 1);
        EXPECT_EQ(k1.GetType(fromDefault), EKeystrokes);
        // The type is still taken, but a keystroke without a KeystrokeName is dropped and the
        // string stays empty.
        EXPECT_EQ(k1.GetKeystrokeString(fromDefault), "") << "a keystroke without its name is not taken";
        const CCommand k2 = Button(*device, 2);
        EXPECT_EQ(k2.GetType(fromDefault), EModifiers);
        EXPECT_EQ(k2.GetModifierString(fromDefault), "shift");
        const CCommand k3 = Button(*device, 3);
        EXPECT_EQ(k3.GetType(fromDefault), EKeystrokes);
        EXPECT_EQ(k3.GetDisplayName(fromDefault), "Copy");
        EXPECT_EQ(k3.GetKeystrokeString(fromDefault), "cmd c");
    }

    // Not a touch pad: the entries do not apply.
    CTestTD* display = mTree.Create(Sid(0x59), kFourButtons);
    display->SetCustomSidebuttonDefaults();
    EXPECT_EQ(Button(*display, 0).GetType(), ELeftClick);
}

TEST_F(TouchDeviceTest, UnusableOEMSidebuttonEntriesLeaveTheButton)
{
    // Unusable entries: a non-numeric Function, a number the expectations show is not taken, an
    // empty Function, and an integer where a map is expected.
    WriteOEMDefaults(
        "<LeftTabletButton1 type=\"map\"><Function type=\"string\">abc</Function></LeftTabletButton1>"
        "<LeftTabletButton2 type=\"map\"><Function type=\"string\">999</Function></LeftTabletButton2>"
        "<LeftTabletButton3 type=\"map\"><Function type=\"string\"></Function></LeftTabletButton3>"
        "<LeftTabletButton4 type=\"integer\">3</LeftTabletButton4>");
    CTestTD* device = mTree.Create(Sid(0xDC), kFourButtons);
    // Constructed after the device, so only SetCustomSidebuttonDefaults is watched.
    orveltest::DiagCapture diag;
    device->SetCustomSidebuttonDefaults();
    EXPECT_EQ(Button(*device, 0).GetType(), ELeftClick);
    EXPECT_EQ(Button(*device, 1).GetType(), ERightClick);
    EXPECT_EQ(Button(*device, 2).GetType(), EMiddleClick);
    EXPECT_EQ(Button(*device, 3).GetType(), ELeftDoubleClick);
    // The unusable entries leave each button as the model made it and raise no assertion.
    EXPECT_FALSE(diag.HasAssertion("pSidebuttonCommand"));

    // A configured button the model does not have.
    WriteOEMDefaults("<LeftTabletButton2 type=\"map\"><Function type=\"string\">3</Function></LeftTabletButton2>");
    CTestTD* oneButton = mTree.Create(Sid(0xD0), SModelSpec{{MakeCommand(ELeftClick)}});
    oneButton->SetCustomSidebuttonDefaults();
    // The earlier check proved the assertion absent, so this one comes from the missing second
    // button. K0 is left untouched.
    EXPECT_TRUE(diag.HasAssertion("pSidebuttonCommand"));
    EXPECT_EQ(Button(*oneButton, 0).GetType(), ELeftClick);
}

TEST_F(TouchDeviceTest, BuildOrderYieldsTheDocumentedValues)
{
    WriteOEMDefaults(
        "<TapToClickEnabled type=\"bool\">0</TapToClickEnabled>"
        "<GestureScrollDirection type=\"integer\">1</GestureScrollDirection>"
        "<TabletOrientationLeftHanded type=\"bool\">1</TabletOrientationLeftHanded>"
        "<LeftTabletButton1 type=\"map\"><Function type=\"string\">3</Function></LeftTabletButton1>");
    CTestTD* device = mTree.Create(Sid(0xD0), SModelSpec{{MakeCommand(ELeftClick)}});
    // Init runs before the defaults are read, as in a normal start.
    device->Init();

    // Applied as defaults: TapToClick goes off in both value and default, the scroll direction
    // becomes 1, and TabletOrientationLeftHanded true moves the orientation default from 1 to 3.
    device->DefaultFromSettings(OrvelDefaults::GetOEMDefaults());
    EXPECT_FALSE(device->Get<bool>("TapToClickEnabled"));
    EXPECT_FALSE(device->Default<bool>("TapToClickEnabled"));
    EXPECT_EQ(device->Get<uint8_t>("GestureScrollDirection"), 1);
    EXPECT_EQ(device->Default<uint16_t>("TabletOrientation"), 3);

    // Function 3 in the file makes K0 ERightClick in both value and default.
    device->SetCustomSidebuttonDefaults();
    EXPECT_EQ(Button(*device, 0).GetType(), ERightClick);
    EXPECT_EQ(Button(*device, 0).GetType(true), ERightClick);

    // The user defaults override the OEM's, button included.
    auto k0 = Entry("commandID", ELeftDoubleClick);
    auto user = Map({{"K0", k0}});
    user->SetKeyAndBool("TapToClickEnabled", true);
    user->SetKeyAndBool("TabletOrientationLeftHanded", false);
    // A second DefaultFromSettings overrides the first. TabletOrientationLeftHanded false brings
    // the orientation back to 1, value and default, and K0's default becomes ELeftDoubleClick.
    device->DefaultFromSettings(user);
    EXPECT_TRUE(device->Default<bool>("TapToClickEnabled"));
    EXPECT_EQ(Button(*device, 0).GetType(true), ELeftDoubleClick);
    EXPECT_EQ(device->Get<uint16_t>("TabletOrientation"), 1);
    EXPECT_EQ(device->Default<uint16_t>("TabletOrientation"), 1);

    // Saved preferences change values, never defaults, and never the sensor.
    auto saved = Map({{"TD_0", Map({})}});
    auto own = saved->ObjectForKey<CSettingsMap>("TD_0");
    own->SetKeyAndBool("DragLockEnabled", true);
    own->SetKeyAndInteger("TabletOrientation", 2);
    own->SetKeyAndInteger("SensorID", Sid(0xD5));
    // FromSettings sets values only: DragLock and the orientation change while their defaults
    // stay. The saved SensorID 0xD5 is ignored.
    device->FromSettings(saved);
    EXPECT_TRUE(device->Get<bool>("DragLockEnabled"));
    EXPECT_FALSE(device->Default<bool>("DragLockEnabled"));
    EXPECT_EQ(device->Get<uint16_t>("TabletOrientation"), 2);
    EXPECT_EQ(device->Default<uint16_t>("TabletOrientation"), 1);
    EXPECT_EQ(device->GetSensorID(), Sid(0xD0));
}

TEST_F(TouchDeviceTest, LeftHandedOrientationIsTriState)
{
    struct SCase {
        const char* what;
        uint16_t product;
        uint16_t before; // orientation default set by an earlier file
        CSettingsMapPtr map;
        uint16_t after;
    };
    // An integer 1 under the tri-state key counts as absent. Only a bool or a text entry is read.
    auto intEntry = Entry("TabletOrientationLeftHanded", 1);
    auto stringFalse = CSettingsMap::New();
    stringFalse->SetKeyAndString("TabletOrientationLeftHanded", "0");
    // Each case first sets an orientation default, then applies the map. For example "false after
    // an earlier true" starts at 3 and ends at 1, while "absent" starts at 3 and stays 3. Sensor
    // 0x59 is outside the list, so even true leaves its 0.
    const SCase cases[] = {
        {"absent", 0xD0, 3, CSettingsMap::New(), 3},
        {"true", 0xD0, 1, BoolEntry("TabletOrientationLeftHanded", true), 3},
        {"false after an earlier true", 0xD0, 3, BoolEntry("TabletOrientationLeftHanded", false), 1},
        {"text 0", 0x2A, 3, stringFalse, 1},
        {"an integer entry counts as absent", 0xD0, 3, intEntry, 3},
        {"sensor outside the list", 0x59, 0, BoolEntry("TabletOrientationLeftHanded", true), 0},
        {"0x317 listed", 0x317, 1, BoolEntry("TabletOrientationLeftHanded", true), 3},
        {"0xB8 listed", 0xB8, 1, BoolEntry("TabletOrientationLeftHanded", true), 3},
    };
    for (const SCase& c : cases) {
        CTestTD* device = mTree.Create(Sid(c.product));
        // Stands for a defaults file read earlier. The assert confirms the setup before the map
        // under test is applied.
        device->DefaultFromSettings(Entry("TabletOrientation", c.before));
        ASSERT_EQ(device->Default<uint16_t>("TabletOrientation"), c.before) << c.what;
        device->DefaultFromSettings(c.map);
        EXPECT_EQ(device->Get<uint16_t>("TabletOrientation"), c.after) << c.what;
        // The tri-state entry moves the value and the default together.
        EXPECT_EQ(device->Default<uint16_t>("TabletOrientation"), c.after) << c.what;
    }
}

TEST_F(TouchDeviceTest, SettingsRoundTrip)
{
    CTestTD* source = mTree.Create(Sid(0xD0), SModelSpec{{MakeCommand(ELeftClick)}});
    source->Set<bool>("Enabled", false);
    source->Set<int16_t>("PenEnabled", 1);
    source->Set<std::string>("DisplayID", "2");
    source->Set<uint16_t>("TabletOrientation", 2);
    source->Set<uint8_t>("LeftHandedMode", 1);
    source->Set<bool>("UseOrvelGestures", false);
    // Copied through as text only. Its parts are not read by this test.
    source->Set<std::string>("HIDInstanceID", "-188547072:208:1:5:13");
    source->Set<std::string>("WLModuleID", "wl-7");
    // The count a model of one button sets for itself.
    source->Set<uint32_t>("NumSidebuttons", 1);
    source->Set<double>("ScrollingSpeed", 0.5);
    source->Set<double>("DoubleClickAssistMultiplier", 2.0);
    source->Set<bool>("TapToClickEnabled", false);
    source->Set<uint8_t>("GestureScrollDirection", 1);
    // Read from the device's own saved map, this entry turns RejectionFromDownAllowed off and is
    // saved again under the same key.
    source->FromSettings(Map({{"TD_0", BoolEntry("DisableRejectionStateFromDown", true)}}));
    EXPECT_FALSE(source->RejectionFromDownAllowed());
    auto k0 = Map({{"K0", Entry("commandID", ERightClick)}});
    source->FromSettings(Map({{"TD_0", Map({{"Sidebuttons", k0}})}}));
    ASSERT_EQ(Button(*source, 0).GetType(), ERightClick);

    // Non-verbose: values only, under a single key, the device's name.
    const CSettingsMapPtr saved = source->ToSettings(false);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->GetKeys(), std::vector<std::string>{"TD_0"});
    const auto inner = saved->ObjectForKey<CSettingsMap>("TD_0");
    ASSERT_NE(inner, nullptr);
    // Beside the device's own values, every gesture parameter a restore
    // reads back.
    std::vector<std::string> keys = {"DisableRejectionStateFromDown", "DisplayID", "Enabled", "HIDInstanceID",
                                     "LeftHandedMode", "LogicalExtents", "NumSidebuttons", "PenEnabled",
                                     "PhysicalExtents", "SensorID", "Sidebuttons", "TabletOrientation",
                                     "UseOrvelGestures", "WLModuleID"};
    // The 14 listed keys plus the 30 gesture parameters make 44, with no name in both lists.
    for (const std::string& name : source->GetGestureDataParams()->GetKeys()) {
        keys.push_back(name);
    }
    // Sorted because the saved map's GetKeys is compared against it, so that comparison also
    // proves the keys come back in sorted order.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys.size(), 44u);
    EXPECT_EQ(inner->GetKeys(), keys);
    // The sensor id is saved even though a restore never reads it back.
    EXPECT_EQ(inner->IntegerForKeyWithDefault("SensorID", int64_t{0}), static_cast<int64_t>(Sid(0xD0)));

    // Into a device of another tree, made for another sensor.
    CTreeStandIn other;
    // A separate tree and another sensor, 0xD1, so nothing is shared with the source.
    CTestTD* target = other.Create(Sid(0xD1), SModelSpec{{MakeCommand(ELeftClick)}});
    target->FromSettings(saved);
    EXPECT_FALSE(target->Get<bool>("Enabled"));
    EXPECT_EQ(target->Get<int16_t>("PenEnabled"), 1);
    EXPECT_EQ(target->Get<std::string>("DisplayID"), "2");
    EXPECT_EQ(target->Get<uint16_t>("TabletOrientation"), 2);
    EXPECT_EQ(target->Get<uint8_t>("LeftHandedMode"), 1);
    EXPECT_FALSE(target->Get<bool>("UseOrvelGestures"));
    EXPECT_EQ(target->Get<std::string>("HIDInstanceID"), "-188547072:208:1:5:13");
    EXPECT_EQ(target->GetWLModuleID(), "wl-7");
    // The saved 1 is ignored, and the target keeps the 0 it had after construction.
    EXPECT_EQ(target->Get<uint32_t>("NumSidebuttons"), 0u) << "the model's own count, never the file's";
    EXPECT_EQ(Button(*target, 0).GetType(), ERightClick);
    EXPECT_EQ(target->Get<double>("ScrollingSpeed"), 0.5);
    EXPECT_EQ(target->Get<double>("DoubleClickAssistMultiplier"), 2.0);
    EXPECT_FALSE(target->Get<bool>("TapToClickEnabled"));
    EXPECT_EQ(target->Get<uint8_t>("GestureScrollDirection"), 1);
    EXPECT_FALSE(target->RejectionFromDownAllowed());
    EXPECT_EQ(target->GetSensorID(), Sid(0xD1)) << "the sensor id is never restored";

    // A fresh device of the same sensor restores every value: saved again,
    // it gives the same map. (A verbose map, values beside their defaults,
    // is for reading, not for a restore.)
    CTreeStandIn third;
    // Given the same count as the source, because NumSidebuttons is never restored and would
    // otherwise keep the maps apart.
    CTestTD* twin = third.Create(Sid(0xD0), SModelSpec{{MakeCommand(ELeftClick)}});
    twin->Set<uint32_t>("NumSidebuttons", 1);
    // Before the restore the maps differ, so the equality after it comes from FromSettings.
    ASSERT_FALSE(twin->ToSettings(false)->IsEqualTo(saved));
    twin->FromSettings(saved);
    EXPECT_TRUE(twin->ToSettings(false)->IsEqualTo(saved));

    // An entry under another name, or no entry, changes nothing.
    target->FromSettings(Map({{"TD_9", BoolEntry("Enabled", true)}}));
    target->FromSettings(CSettingsMap::New());
    target->FromSettings(nullptr);
    EXPECT_FALSE(target->Get<bool>("Enabled"));
}

// The gesture data map and a restore visit one list: every switch the map
// shows, a restore applies.
TEST_F(TouchDeviceTest, ARestoreAppliesEveryGestureSwitchTheMapShows)
{
    CTestTD* device = mTree.Create(Sid(0xD0));
    const CSettingsMapPtr params = device->GetGestureDataParams();
    auto flipped = CSettingsMap::New();
    for (const std::string& name : params->GetKeys()) {
        const auto entry = params->ObjectForKey<CSettingsMap>(name);
        // Only the bool entries are flipped, each to the opposite of its current Value.
        if (entry->TypeNameForKeyOrEmpty("Value") == "bool") {
            flipped->SetKeyAndBool(name, !entry->BoolForKeyWithDefault("Value", false));
        }
    }
    // Confirms the flipped map is filled and holds a four-finger switch, so the loop below has
    // work to do.
    ASSERT_TRUE(flipped->IsKeyPresent("Gesture4FSwipeUpEnabled"));
    device->FromSettings(Map({{"TD_0", flipped}}));
    const CSettingsMapPtr restored = device->GetGestureDataParams();
    for (const std::string& name : flipped->GetKeys()) {
        EXPECT_EQ(restored->ObjectForKey<CSettingsMap>(name)->BoolForKeyWithDefault("Value", false),
                  flipped->BoolForKeyWithDefault(name, false))
            << name;
    }
}

// What the sensor says of itself is read, never set by a peer; a value a
// peer sets is one the device can hold and save: extents the stages can
// divide by, a display of the list. A refused Set changes nothing.
TEST_F(TouchDeviceTest, PeerSetsOfWhatTheDeviceCannotTakeAreRefused)
{
    // Created and initialised, so the manager's switch and the primary display are already in
    // place.
    CTestTD* device = mTree.CreateAndInit(Sid(0xD0));
    // The device's own Sets give the baseline that every refused peer Set must leave alone.
    device->Set<std::string>("HIDInstanceID", "USB_2d1f_00d0_14100000");
    device->Set<uint32_t>("Version", 0x123);
    // The logical extents are set through their locked value, the device's own route, not a
    // peer's.
    auto* logical = device->FindChildT<CTouchDevice::CLockedValue<SPoint>>(EParameterIDLogicalExtents);
    ASSERT_NE(logical, nullptr);
    logical->SetVal(SPoint(3000, 2000));
    ASSERT_EQ(device->Get<std::string>("DisplayID"), "1");
    // Each helper returns a packer for a case's data. text copies its string, so an explicit
    // length keeps embedded zero bytes.
    const auto text = [](std::string text_I) {
        return [text_I](CEventPacket& packet) { packet.PackData_(text_I); };
    };
    const auto point = [](int x_I, int y_I) {
        return [x_I, y_I](CEventPacket& packet) { packet.PackData_(SPoint(x_I, y_I)); };
    };
    struct Case {
        const char* what;
        int id;
        std::function<void(CEventPacket&)> pack;
        uint16_t status;
    } cases[] = {
        {"SensorID", CTouchDevice::kSensorIDID,
         [](CEventPacket& packet) { packet.PackData_(static_cast<SENSOR_ID_>(Sid(0x7777))); },
         ORVSTATUS_RESOURCE_ACCESS_DENIED},
        {"HIDInstanceID", EParameterIDHIDInstanceID, text(std::string("ab\0cd\0", 6)), ORVSTATUS_RESOURCE_ACCESS_DENIED},
        {"WLModuleID", EParameterIDWLIdentifier, text("wl-7"), ORVSTATUS_RESOURCE_ACCESS_DENIED},
        {"Version", EParameterIDFirmwareVersion, [](CEventPacket& packet) { packet.PackData_(uint32_t{0x456}); },
         ORVSTATUS_RESOURCE_ACCESS_DENIED},
        {"PhysicalExtents", EParameterIDPhysicalExtents, point(0, 0), ORVSTATUS_API_BAD_PARAMETER},
        {"LogicalExtents", EParameterIDLogicalExtents, point(0, 0), ORVSTATUS_API_BAD_PARAMETER},
        {"LogicalExtents", EParameterIDLogicalExtents, point(3000, 0), ORVSTATUS_API_BAD_PARAMETER},
        {"LogicalExtents", EParameterIDLogicalExtents, point(-3000, 2000), ORVSTATUS_API_BAD_PARAMETER},
        {"LogicalExtents", EParameterIDLogicalExtents, point(4000, 3000), ORVSTATUS_SUCCESS},
        {"DisplayID", EParameterIDDisplayID, text("2"), ORVSTATUS_API_BAD_PARAMETER},
        {"DisplayID", EParameterIDDisplayID, text(""), ORVSTATUS_API_BAD_PARAMETER},
        {"DisplayID", EParameterIDDisplayID, text("1"), ORVSTATUS_SUCCESS},
        {"CalibrationMonitor", EParameterIDCalibrationMonitor, text(""), ORVSTATUS_API_BAD_PARAMETER},
        {"CalibrationMonitor", EParameterIDCalibrationMonitor, text("display-z"), ORVSTATUS_API_BAD_PARAMETER},
    };
    orveltest::DiagCapture diag;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A snapshot of the saved map before each case. A refused Set must leave it equal.
        const CSettingsMapPtr before = device->ToSettings(false);
        CEventPacket set;
        // A Set packet keyed by the case's id at index 0, with its data packed after.
        set.SetCommand(ECommandSet).AddKeyInt(static_cast<EEventIdentifier>(c.id), 0);
        c.pack(set);
        // Marks the packet as coming from a peer, the path these checks guard.
        set.SetRemote(true);
        device->ProcessEvent(set);
        EXPECT_EQ(set.Status(), c.status);
        if (c.status != ORVSTATUS_SUCCESS) {
            EXPECT_TRUE(device->ToSettings(false)->IsEqualTo(before));
        }
    }
    // Across all cases only the accepted Sets changed anything: the sensor id and version are
    // untouched, and the extents and display hold the accepted values.
    EXPECT_EQ(device->GetSensorID(), Sid(0xD0));
    EXPECT_EQ(device->Get<uint32_t>("Version"), 0x123u);
    EXPECT_EQ(logical->GetVal(), SPoint(4000, 3000));
    EXPECT_EQ(device->Get<std::string>("DisplayID"), "1");
    EXPECT_TRUE(diag.Assertions().empty());
    // A refusal is reported by its status alone: no assertion and no syslog line.
    EXPECT_TRUE(diag.SyslogMessages().empty());

    // The device's own Sets are its own business.
    device->Set<SENSOR_ID_>("SensorID", Sid(0xD1));
    EXPECT_EQ(device->GetSensorID(), Sid(0xD1));
}

// Whatever a peer sets through the gesture data map the device saves, and
// a new device of the sensor reads it all back.
TEST_F(TouchDeviceTest, EveryGestureParameterSurvivesASave)
{
    CTestTD* device = mTree.Create(Sid(0xD0));
    auto changed = CSettingsMap::New();
    for (const std::string& name : device->GetGestureDataParams()->GetKeys()) {
        const auto entry = device->GetGestureDataParams()->ObjectForKey<CSettingsMap>(name);
        const std::string type = entry->TypeNameForKeyOrEmpty("Value");
        // Every parameter gets a value other than its current one: a bool is flipped, a double is
        // raised by 0.25, and an integer v becomes 1 - v, so 0 becomes 1 and 1 becomes 0.
        if (type == "bool") {
            changed->SetKeyAndBool(name, !entry->BoolForKeyWithDefault("Value", false));
        } else if (type == "double") {
            changed->SetKeyAndDouble(name, 0.25 + entry->DoubleForKeyWithDefault("Value", 0.0));
        } else {
            changed->SetKeyAndInteger(name, 1 - entry->IntegerForKeyWithDefault("Value", int64_t{0}));
        }
    }
    // All changes go through the gesture map in one call.
    device->SetGestureDataParams(changed);
    const CSettingsMapPtr set = device->GetGestureDataParams();

    CTreeStandIn other;
    CTestTD* restarted = other.Create(Sid(0xD0));
    // A fresh device of the same sensor starts different, so the equality after the restore proves
    // the save carried everything.
    ASSERT_FALSE(restarted->GetGestureDataParams()->IsEqualTo(set));
    restarted->FromSettings(device->ToSettings(false));
    EXPECT_TRUE(restarted->GetGestureDataParams()->IsEqualTo(set));
}

TEST_F(TouchDeviceTest, DeviceDeletedByTheControlPanelSavesNothing)
{
    CTestTD* device = mTree.Create(Sid(0xD0));
    EXPECT_NE(device->ToSettings(false), nullptr);
    // After this mark the device saves nothing, whether verbose or not.
    device->MarkDeletedByControlPanel();
    EXPECT_FALSE(device->IsNotCPLDeleted());
    EXPECT_EQ(device->ToSettings(false), nullptr);
    EXPECT_EQ(device->ToSettings(true), nullptr);
}

TEST_F(TouchDeviceTest, MissingSavedChildIsReportedOnlyWhenVerbose)
{
    // Sensor 0x302 has no side button container.
    CTestTD* device = mTree.Create(Sid(0x302));
    orveltest::DiagCapture diag;
    // The non-verbose save leaves Sidebuttons out without an assertion.
    const auto quiet = device->ToSettings(false)->ObjectForKey<CSettingsMap>("TD_0");
    EXPECT_TRUE(diag.Assertions().empty());
    EXPECT_FALSE(quiet->IsKeyPresent("Sidebuttons"));
    device->ToSettings(true);
    // Only the verbose save asserts on the missing child, and only once.
    EXPECT_EQ(diag.Assertions(), std::vector<std::string>{"child || !defaultMap_I"});
}

// A saved number outside a setting's range is read as one its type cannot
// hold: the default, with one line; a peer's Set of one is refused with the
// status alone. Neither is the program's fault.
TEST_F(TouchDeviceTest, OutOfRangeNumbersGiveTheDefaultOrAreRefused)
{
    CTestTD* device = mTree.Create(Sid(0xD0));
    orveltest::DiagCapture diag;

    auto own = CSettingsMap::New();
    // 7 lies outside 0 to 3, 5 lies outside -1 to 1, and the text "1.5" reads as 1.5, outside -1
    // to 1. Each falls back to its default, with one syslog line apiece.
    own->SetKeyAndInteger("TabletOrientation", 7);
    own->SetKeyAndInteger("PenEnabled", 5);
    own->SetKeyAndString("ScrollingSpeed", "1.5");
    device->FromSettings(Map({{"TD_0", own}}));
    EXPECT_EQ(device->Get<uint16_t>("TabletOrientation"), 1);
    EXPECT_EQ(device->Get<int16_t>("PenEnabled"), -1);
    EXPECT_EQ(device->Get<double>("ScrollingSpeed"), 0.0);

    // 65539 would read as 3 once cut to 16 bits.
    device->DefaultFromSettings(Entry("TabletOrientation", 65539));
    EXPECT_EQ(device->Default<uint16_t>("TabletOrientation"), 1);
    auto text = CSettingsMap::New();
    text->SetKeyAndString("TabletOrientation", "2");
    // A text entry that reads as a number in range is taken, so the default becomes 2, and the
    // value with it, as checked below.
    device->DefaultFromSettings(text);
    EXPECT_EQ(device->Default<uint16_t>("TabletOrientation"), 2);
    // The lines follow the device's child order (PenEnabled, TabletOrientation, ScrollingSpeed),
    // not the order the entries were added, with the default-file line last.
    EXPECT_EQ(diag.SyslogMessages(),
              (std::vector<std::string>{
                  "The saved value 5 of PenEnabled does not fit (-1 to 1); its default -1 is used.",
                  "The saved value 7 of TabletOrientation does not fit (0 to 3); its default 1 is used.",
                  "The saved value 1.5 of ScrollingSpeed does not fit (-1 to 1); its default 0 is used.",
                  "The saved value 65539 of TabletOrientation does not fit (0 to 3); its default 1 is used."}));

    // The same by a peer's packet.
    COrvObservable* orientation = device->FindChildX("TabletOrientation");
    CEventPacket bad = orveltest::OneKeyPacket(ECommandSet, EParameterIDOrientation);
    bad.PackData_(uint16_t{4});
    bad.SetRemote(true);
    // 4 lies outside 0 to 3. It is refused, and the orientation keeps 2.
    orientation->PerformEventCommand(bad);
    EXPECT_EQ(bad.Status(), ORVSTATUS_API_BAD_PARAMETER);
    EXPECT_EQ(device->Get<uint16_t>("TabletOrientation"), 2);
    // This packet is not marked remote. Its 0, the low end of the range, is taken.
    CEventPacket good = orveltest::OneKeyPacket(ECommandSet, EParameterIDOrientation);
    good.PackData_(uint16_t{0});
    orientation->PerformEventCommand(good);
    EXPECT_EQ(good.Status(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(device->Get<uint16_t>("TabletOrientation"), 0);

    // A speed setting runs from -1 to 1; a factor is never negative.
    struct DoubleCase {
        const char* name;
        EEventIdentifier id;
        double value;
        uint16_t status;
        double after;
    } doubles[] = {
        {"ScrollingSpeed", EParameterIDScrollingSpeed, 1.5, ORVSTATUS_API_BAD_PARAMETER, 0.0},
        {"ScrollingSpeed", EParameterIDScrollingSpeed, -1.01, ORVSTATUS_API_BAD_PARAMETER, 0.0},
        {"ScrollingSpeed", EParameterIDScrollingSpeed, std::numeric_limits<double>::quiet_NaN(),
         ORVSTATUS_API_BAD_PARAMETER, 0.0},
        {"ScrollingSpeed", EParameterIDScrollingSpeed, -1.0, ORVSTATUS_SUCCESS, -1.0},
        {"DoubleClickAssistMultiplier", EParameterIDDoubleClickAssistMultiplier, -2.0, ORVSTATUS_API_BAD_PARAMETER,
         1.0},
        {"DoubleClickAssistMultiplier", EParameterIDDoubleClickAssistMultiplier,
         std::numeric_limits<double>::infinity(), ORVSTATUS_API_BAD_PARAMETER, 1.0},
        {"DoubleClickAssistMultiplier", EParameterIDDoubleClickAssistMultiplier, 2.0, ORVSTATUS_SUCCESS, 2.0},
    };
    for (const DoubleCase& c : doubles) {
        // std::to_string prints the value in the trace, so each case's failure names its number.
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
        CEventPacket set = orveltest::OneKeyPacket(ECommandSet, c.id);
        set.PackData_(c.value);
        set.SetRemote(true);
        device->FindChildX(c.name)->PerformEventCommand(set);
        EXPECT_EQ(set.Status(), c.status);
        EXPECT_EQ(device->Get<double>(c.name), c.after);
    }
    EXPECT_TRUE(diag.Assertions().empty());
    // A saved number is read as the setting's own: the default, not what a
    // Set left there.
    diag.Clear();
    auto speedEntry = CSettingsMap::New();
    // 3.0 lies outside -1 to 1. The restore falls back to the default 0, not the -1 the last
    // accepted Set left.
    speedEntry->SetKeyAndDouble("ScrollingSpeed", 3.0);
    device->FromSettings(Map({{"TD_0", speedEntry}}));
    EXPECT_EQ(device->Get<double>("ScrollingSpeed"), 0.0);
    EXPECT_EQ(diag.SyslogMessages(), std::vector<std::string>{
                                         "The saved value 3 of ScrollingSpeed does not fit (-1 to 1); its default 0 is used."});
    EXPECT_TRUE(diag.Assertions().empty());
}

TEST_F(TouchDeviceTest, GestureParametersAsOneMap)
{
    CTestTD* device = mTree.Create(Sid(0xD0));
    const CSettingsMapPtr params = device->GetGestureDataParams();
    std::vector<std::string> keys = params->GetKeys();
    const std::vector<std::string> names = {
        "DoubleClickAssistMultiplier", "ScrollingSpeed", "GestureScrollDirection", "GestureScrollBehavior",
        "TapToClickEnabled", "AddAFingerToLeftClickEnabled", "Tap2ToRightClickEnabled",
        "AddAFingerToRightClickEnabled", "DragEnabled", "DragLockEnabled", "GestureScrollEnabled",
        "GestureZoomEnabled", "GestureRotateEnabled", "GestureSwipeEnabled", "GestureEdgeSwipeEnabled",
        "GestureSwipeFromRightEnabled", "Gesture3FDragEnabled", "Gesture3FSwipeEnabled", "Gesture3FSwipeUpEnabled",
        "Gesture3FSwipeDownEnabled", "Gesture3FTapHoldEnabled", "Gesture3FDoubleTapHoldEnabled",
        "Gesture4FSwipeLeftRightEnabled", "Gesture4FPinchEnabled", "Gesture4FSpreadEnabled",
        "Gesture4FSwipeUpEnabled", "Gesture4FSwipeDownEnabled", "Gesture5FTapHoldEnabled",
        "Gesture5FSwipeDownEnabled", "GestureSmartZoomEnabled"};
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    // GetKeys gives the names sorted, so the expected list is sorted before comparing.
    EXPECT_EQ(keys, sorted);
    for (const std::string& name : names) {
        const auto entry = params->ObjectForKey<CSettingsMap>(name);
        ASSERT_NE(entry, nullptr) << name;
        // Each parameter's entry holds exactly its Default and its Value.
        EXPECT_EQ(entry->GetKeys(), (std::vector<std::string>{"Default", "Value"})) << name;
    }

    // A set applies only the entries present; unknown keys change nothing.
    const auto before = device->GetGestureDataParams();
    auto set = BoolEntry("TapToClickEnabled", false);
    set->SetKeyAndBool("NotAParameter", true);
    // Neither this device setting nor the unknown key is a gesture parameter. Both are ignored, so
    // the orientation stays 1.
    set->SetKeyAndBool("TabletOrientation", true);
    device->SetGestureDataParams(set);
    EXPECT_FALSE(device->Get<bool>("TapToClickEnabled"));
    const auto after = device->GetGestureDataParams();
    for (const std::string& name : names) {
        if (name != "TapToClickEnabled") {
            EXPECT_TRUE(after->ObjectForKey(name)->IsEqualTo(before->ObjectForKey(name))) << name;
        }
    }
    EXPECT_EQ(device->Get<uint16_t>("TabletOrientation"), 1);
    // A null map changes nothing: TapToClick keeps the false set above.
    device->SetGestureDataParams(nullptr);
    EXPECT_FALSE(device->Get<bool>("TapToClickEnabled"));
}

TEST_F(TouchDeviceTest, GestureParametersMissingFromAModelAreReportedOnGet)
{
    CTestTD* device = mTree.Create(Sid(0xD0));
    // Removes one parameter child from the device.
    device->DeleteChild(EParameterIDSmartZoomEnabled);
    orveltest::DiagCapture diag;
    // 29 of the 30 parameters are left, and the missing one raises an assertion during the Get.
    EXPECT_EQ(device->GetGestureDataParams()->ObjectCount(), 29u);
    EXPECT_TRUE(diag.HasAssertion("child || !true"));
    diag.Clear();
    // A set naming the removed parameter is passed over without an assertion.
    device->SetGestureDataParams(BoolEntry("GestureSmartZoomEnabled", false));
    EXPECT_TRUE(diag.Assertions().empty());
}
