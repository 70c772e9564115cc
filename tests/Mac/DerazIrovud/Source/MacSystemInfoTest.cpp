/*
 * Tests CMacSystemInfo: the node tree that mirrors the displays, the double-click settings, the
 * driver version, mouse-button packets and the preference file locations. Displays are simulated
 * with plat::SetDisplays, which calls the display reconfiguration callback that a live node has
 * registered. The tests then read the DisplayList children and the FullDesktop value. MakeInfo
 * builds a node and runs Init, and TearDown destroys it before resetting the displays and clearing
 * the mouse-button recorder, so neither carries into the next test. FileLocationsTest points the
 * user and local library folders at a temporary directory through environment variables, to check
 * which preference files are made and with what owner and mode.
 */
#include "Mac/DerazIrovud/Source/MacSystemInfo.h"

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/MacPaths.h"
#include "Common/Foundation/PacketCommands.h"
#include "Common/Foundation/UserUtils.h"
#include "Common/Settings/PrefsLocations.h"
#include "Common/Settings/PrefsManager.h"
#include "Platform/Users.h"
#include "Common/Settings/SettingsMap.h"
#include "Platform/Displays.h"
#include "Platform/SystemInfo.h"
#include "tests/Common/Foundation/TreeTestSupport.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Support/TestEnvironment.h"
#include "tests/Platform/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using orveltest::TestSubscriber;

// With transform left unset, the orientation tests fall back on the display's shape.
plat::DisplayDescription Display(plat::DisplayID id, int x, int y, int w, int h,
                                 std::optional<int32_t> transform = std::nullopt)
{
    plat::DisplayDescription d;
    d.id = id;
    d.bounds = plat::DisplayBounds{x, y, w, h};
    d.transform = transform;
    return d;
}

// What a display node should hold.
struct ExpectedInfoNode {
    std::string name;
    bool primary;
    SRect rect;
    uint32_t orientation;
};

SRect Rect(int x, int y, int w, int h)
{
    return SRect(SPoint(x, y), w, h, 0);
}

class MacSystemInfoTest : public ::testing::Test {
protected:
    void SetUp() override { plat::ResetDisplays(); }
    void TearDown() override
    {
        mInfo.reset();
        plat::ResetDisplays();
        CMacSystemInfo::SetMouseButtonRecorder(nullptr);
    }

    CMacSystemInfo& MakeInfo()
    {
        // Built with a null parent; Init runs before any child is looked up.
        mInfo = std::make_unique<CMacSystemInfo>(nullptr);
        mInfo->Init();
        return *mInfo;
    }

    COrvContainer* DisplayList() { return mInfo->FindChildT<COrvContainer>("DisplayList"); }

    SDisplayInfo FullDesktop() { return mInfo->FindChildT<CDisplayInfoNode>("FullDesktop")->GetVal(); }

    // Checks that the list has exactly the expected number of children. Each named node must hold
    // its path, primary flag, rect and orientation, with display type 1 and an empty display name
    // for every node.
    void ExpectNodes(const std::vector<ExpectedInfoNode>& expected, const std::string& scenario)
    {
        SCOPED_TRACE(scenario);
        COrvContainer* list = DisplayList();
        ASSERT_EQ(list->GetChildCount(), static_cast<int>(expected.size()));
        for (const auto& want : expected) {
            auto* node = list->FindChildT<CDisplayInfoNode>(want.name);
            ASSERT_NE(node, nullptr) << want.name;
            const SDisplayInfo info = node->GetVal();
            EXPECT_EQ(node->MyEventId(), EParameterIDDisplayInfo);
            EXPECT_EQ(info.displayPath, want.name);
            EXPECT_EQ(info.isPrimary, want.primary) << want.name;
            EXPECT_EQ(static_cast<int32_t>(info.displayType), 1);
            EXPECT_EQ(static_cast<uint32_t>(info.displayOrient), want.orientation) << want.name;
            EXPECT_EQ(info.displayRect, want.rect) << want.name;
            EXPECT_TRUE(info.displayName.empty());
        }
    }

    std::unique_ptr<CMacSystemInfo> mInfo;
};

TEST_F(MacSystemInfoTest, NodeLayoutAndTheDefaultDisplay)
{
    CMacSystemInfo& info = MakeInfo();
    EXPECT_EQ(info.GetName(), "SystemInfo");
    EXPECT_EQ(info.MyEventId(), EObjectIDSystemInfo);
    // The four children must appear in this order with these event IDs.
    const std::vector<std::pair<std::string, int32_t>> children = {
        {"FullDesktop", 358}, {"DisplayList", 317}, {"PenList", 318}, {"PenInProx", 474}};
    ASSERT_EQ(info.GetChildCount(), 4);
    for (unsigned i = 0; i < children.size(); ++i) {
        EXPECT_EQ(info.GetChildX(i)->GetName(), children[i].first);
        EXPECT_EQ(info.GetChildX(i)->MyEventId(), children[i].second);
    }
    using CBoolNode = COrvVariant<bool, ThreadPolicyUnsafeAccess>;
    EXPECT_FALSE(info.FindChildT<CBoolNode>("PenInProx")->GetVal());
    EXPECT_EQ(info.FindChildT<COrvContainer>("PenList")->GetChildCount(), 0);

    // After the reset in SetUp, the simulated default is one primary 1920×1080 display with ID 1.
    ExpectNodes({{"1", true, Rect(0, 0, 1920, 1080), 0}}, "one display");
    const SDisplayInfo desktop = FullDesktop();
    EXPECT_EQ(desktop.displayPath, "");
    EXPECT_FALSE(desktop.isPrimary);
    EXPECT_EQ(static_cast<int32_t>(desktop.displayType), -1);
    EXPECT_EQ(static_cast<uint32_t>(desktop.displayOrient), 0u);
    // FullDesktop has no path, is not primary and has type -1. Its rect spans all displays with
    // one subtracted from the width and height, so 1920×1080 gives 1919×1079.
    EXPECT_EQ(desktop.displayRect, Rect(0, 0, 1919, 1079));
}

// Holds the display sets before and after a change, the nodes and full-desktop rect expected
// afterwards, and the nodes that must not be set again.
struct Scenario {
    const char* description;
    std::vector<plat::DisplayDescription> before;
    std::vector<plat::DisplayDescription> after;
    std::vector<ExpectedInfoNode> nodes;
    SRect fullDesktop;
    // Displays whose node must not be set again.
    std::vector<std::string> untouched;
};

TEST_F(MacSystemInfoTest, DisplayListFollowsEveryRearrangement)
{
    // Nodes follow display IDs, not bounds: in the swap case node 3 replaces node 2 at the same
    // place. The first display listed is the main one. In the move case the displays span x from
    // -1280 to 1920 and y from 0 to 200 + 1024 = 1224, so the full desktop is Rect(-1280, 0, 3199,
    // 1223). A rotation by 90 gives orientation 1 with swapped bounds, and a rotation by 180 gives
    // 2.
    const std::vector<Scenario> scenarios = {
        {"unplugging the second of two",
         {Display(1, 0, 0, 1920, 1080), Display(2, 1920, 0, 1280, 1024)},
         {Display(1, 0, 0, 1920, 1080)},
         {{"1", true, Rect(0, 0, 1920, 1080), 0}},
         Rect(0, 0, 1919, 1079),
         {"1"}},
        {"unplugging two of three",
         {Display(1, 0, 0, 1920, 1080), Display(2, 1920, 0, 1280, 1024), Display(3, -1280, 0, 1280, 1024)},
         {Display(1, 0, 0, 1920, 1080)},
         {{"1", true, Rect(0, 0, 1920, 1080), 0}},
         Rect(0, 0, 1919, 1079),
         {"1"}},
        {"moving the secondary display",
         {Display(1, 0, 0, 1920, 1080), Display(2, 1920, 0, 1280, 1024)},
         {Display(1, 0, 0, 1920, 1080), Display(2, -1280, 200, 1280, 1024)},
         {{"1", true, Rect(0, 0, 1920, 1080), 0}, {"2", false, Rect(-1280, 200, 1280, 1024), 0}},
         Rect(-1280, 0, 3199, 1223),
         {"1"}},
        {"a display swapped for another with the same bounds",
         {Display(1, 0, 0, 1920, 1080), Display(2, 1920, 0, 1280, 1024)},
         {Display(1, 0, 0, 1920, 1080), Display(3, 1920, 0, 1280, 1024)},
         {{"1", true, Rect(0, 0, 1920, 1080), 0}, {"3", false, Rect(1920, 0, 1280, 1024), 0}},
         Rect(0, 0, 3199, 1079),
         {"1"}},
        {"a rotation by 180 degrees in place",
         {Display(1, 0, 0, 1920, 1080)},
         {Display(1, 0, 0, 1920, 1080, plat::RotationTransform(180))},
         {{"1", true, Rect(0, 0, 1920, 1080), 2}},
         Rect(0, 0, 1919, 1079),
         {}},
        {"a rotation by 90 degrees",
         {Display(1, 0, 0, 1920, 1080)},
         {Display(1, 0, 0, 1080, 1920, plat::RotationTransform(90))},
         {{"1", true, Rect(0, 0, 1080, 1920), 1}},
         Rect(0, 0, 1079, 1919),
         {}},
        {"a new main display",
         {Display(1, 0, 0, 1920, 1080), Display(2, 1920, 0, 1280, 1024)},
         {Display(2, 1920, 0, 1280, 1024), Display(1, 0, 0, 1920, 1080)},
         {{"1", false, Rect(0, 0, 1920, 1080), 0}, {"2", true, Rect(1920, 0, 1280, 1024), 0}},
         Rect(0, 0, 3199, 1079),
         {}},
        {"a display added",
         {Display(1, 0, 0, 1920, 1080)},
         {Display(1, 0, 0, 1920, 1080), Display(4, 0, 1080, 800, 600)},
         {{"1", true, Rect(0, 0, 1920, 1080), 0}, {"4", false, Rect(0, 1080, 800, 600), 0}},
         Rect(0, 0, 1919, 1679),
         {"1"}},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.description);
        plat::ResetDisplays();
        ASSERT_TRUE(plat::SetDisplays(scenario.before));
        // Each scenario builds a fresh node on the `before` set, so the subscriptions below see
        // only the change to `after`.
        MakeInfo();

        TestSubscriber watcher;
        std::vector<int> sets;
        std::vector<std::string> setNames;
        for (const auto& name : scenario.untouched) {
            setNames.push_back(name);
            sets.push_back(0);
            // The immediate call of the subscription is not counted.
            const size_t index = sets.size() - 1;
            bool first = true;
            ASSERT_TRUE(mInfo->Subscribe(
                [&sets, index, first](COrvGeneric*) mutable -> uint16_t {
                    if (!first) {
                        ++sets[index];
                    }
                    first = false;
                    return 0;
                },
                &watcher, "this/DisplayList/" + name));
        }

        ASSERT_TRUE(plat::SetDisplays(scenario.after));
        ExpectNodes(scenario.nodes, scenario.description);
        EXPECT_EQ(FullDesktop().displayRect, scenario.fullDesktop);
        // Each subscription is removed before the node is destroyed at the end of the scenario.
        for (size_t i = 0; i < sets.size(); ++i) {
            EXPECT_EQ(sets[i], 0) << "node " << setNames[i] << " was set again";
            mInfo->Unsubscribe(&watcher, "this/DisplayList/" + setNames[i]);
        }
        mInfo.reset();
    }
}

// A display unplugged while something follows it is no fault: the follower
// hears that its node goes (a null node), and nothing is said.
TEST_F(MacSystemInfoTest, AnUnpluggedDisplayLetsItsFollowersGoWithoutALine)
{
    ASSERT_TRUE(plat::SetDisplays({Display(1, 0, 0, 1920, 1080), Display(2, 1920, 0, 1280, 1024)}));
    MakeInfo();
    TestSubscriber follower;
    std::vector<COrvGeneric*> heard;
    ASSERT_TRUE(mInfo->Subscribe([&heard](COrvGeneric* node) -> uint16_t { return heard.push_back(node), 0; },
                                 &follower, "this/DisplayList/2"));
    // Clearing drops the immediate call made on subscribing, so exactly one null node is left to
    // show the unplug.
    heard.clear();
    orveltest::DiagCapture diag;
    ASSERT_TRUE(plat::SetDisplays({Display(1, 0, 0, 1920, 1080)}));
    EXPECT_EQ(heard, std::vector<COrvGeneric*>{nullptr});
    EXPECT_EQ(diag.Assertions(), std::vector<std::string>{});
}

TEST_F(MacSystemInfoTest, NoDisplayAtAllEmptiesTheList)
{
    MakeInfo();
    // An empty display set gives no children, a zero rect and display type -1.
    ASSERT_TRUE(plat::SetDisplays({}));
    EXPECT_EQ(DisplayList()->GetChildCount(), 0);
    EXPECT_TRUE(FullDesktop().displayRect.IsZero());
    EXPECT_EQ(static_cast<int32_t>(FullDesktop().displayType), -1);
}

TEST_F(MacSystemInfoTest, ChildCountIsNotifiedAfterEveryReconfigurationCallback)
{
    MakeInfo();
    TestSubscriber watcher;
    int calls = 0;
    ASSERT_TRUE(mInfo->Subscribe([&calls](COrvGeneric*) -> uint16_t { return ++calls, 0; }, &watcher,
                                 "this/DisplayList/ChildCount"));
    // Both counters are reset after subscribing so the immediate calls are not counted.
    calls = 0;
    bool desktopSet = false;
    TestSubscriber desktopWatcher;
    mInfo->Subscribe([&desktopSet](COrvGeneric*) -> uint16_t { return desktopSet = true, 0; }, &desktopWatcher,
                     "this/FullDesktop");
    desktopSet = false;

    // The begin phase does not notify ChildCount. A moved callback notifies it once even though no
    // display changed.
    CMacSystemInfo::DisplayReconfigurationCallBack(1, plat::kDisplayBeginConfiguration, mInfo.get());
    EXPECT_EQ(calls, 0);
    CMacSystemInfo::DisplayReconfigurationCallBack(1, plat::kDisplayMoved, mInfo.get());
    EXPECT_EQ(calls, 1);
    // Nothing changed: the full desktop is left alone.
    EXPECT_FALSE(desktopSet);

    // A move of the only display: one begin and one completion.
    ASSERT_TRUE(plat::SetDisplays({Display(1, 100, 0, 1920, 1080)}));
    // The real move adds one more ChildCount notification and this time sets FullDesktop, because
    // its rect changed.
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(desktopSet);

    orveltest::DiagCapture diag;
    // A null user-info pointer must raise an assertion naming userInfo.
    CMacSystemInfo::DisplayReconfigurationCallBack(1, plat::kDisplayMoved, nullptr);
    EXPECT_TRUE(diag.HasAssertion("userInfo"));

    mInfo->Unsubscribe(&watcher, "this/DisplayList/ChildCount");
    mInfo->Unsubscribe(&desktopWatcher, "this/FullDesktop");
}

TEST_F(MacSystemInfoTest, DestroyedNodeHearsNoMoreDisplayChanges)
{
    MakeInfo();
    // The node's callback is registered only while it lives. A display change after destruction
    // must still succeed with no node to call.
    EXPECT_EQ(plat::DisplayReconfigurationCallbackCount(), 1u);
    mInfo.reset();
    EXPECT_EQ(plat::DisplayReconfigurationCallbackCount(), 0u);
    EXPECT_TRUE(plat::SetDisplays({Display(2, 0, 0, 800, 600)}));
}

TEST_F(MacSystemInfoTest, OrientationFromTheFrameBufferTransform)
{
    CMacSystemInfo& info = MakeInfo();
    // 0x30 gives 1, 0x50 gives 3 and 0x60 gives 2, while 0x00, 0x10, 0x70 and -1 give 0. 0x135,
    // with its extra bits, still gives 1.
    const std::vector<std::pair<int32_t, uint32_t>> cases = {
        {0x00, 0}, {0x30, 1}, {0x50, 3}, {0x60, 2}, {0x10, 0}, {0x70, 0}, {0x135, 1}, {-1, 0}};
    for (const auto& [transform, orientation] : cases) {
        ASSERT_TRUE(plat::SetDisplays({Display(1, 0, 0, 1080, 1920, transform)}));
        EXPECT_EQ(static_cast<uint32_t>(info.OrientationOfDisplayID(1, Rect(0, 0, 1080, 1920))), orientation)
            << std::hex << transform;
    }
}

// Without a transform the shape decides, and the bundle may invert it.
TEST_F(MacSystemInfoTest, OrientationFromTheShapeAndTheBundleKeys)
{
    orveltest::TempDir dir;
    const auto contents = dir.Path() / "Glidewell.app" / "Contents";
    std::filesystem::create_directories(contents);
    auto writeInfo = [&](bool invertLandscape, bool invertPortrait) {
        std::ofstream plist(contents / "Info.plist");
        plist << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
              << "<key>ZTKInvertDisplayLandscape</key>" << (invertLandscape ? "<true/>" : "<false/>") << "\n"
              << "<key>ZTKInvertDisplayPortrait</key>" << (invertPortrait ? "<true/>" : "<false/>") << "\n"
              << "</dict>\n</plist>\n";
    };
    ::setenv("ORVEL_MAIN_BUNDLE", (dir.Path() / "Glidewell.app").c_str(), 1);

    CMacSystemInfo& info = MakeInfo();
    struct Case {
        bool invertLandscape;
        bool invertPortrait;
        SRect bounds;
        uint32_t orientation;
    };
    // The taller 1080×1920 shape gives portrait 1, or 3 with portrait inversion. The wider
    // 1920×1080 shape gives 0, or 2 with landscape inversion. Each key affects only its own shape,
    // and a 1000×1000 square counts as landscape.
    const std::vector<Case> cases = {
        {false, false, Rect(0, 0, 1080, 1920), 1}, {false, true, Rect(0, 0, 1080, 1920), 3},
        {true, false, Rect(0, 0, 1080, 1920), 1},  {false, false, Rect(0, 0, 1920, 1080), 0},
        {true, false, Rect(0, 0, 1920, 1080), 2},  {false, true, Rect(0, 0, 1920, 1080), 0},
        {true, true, Rect(0, 0, 1000, 1000), 2},
    };
    for (const Case& c : cases) {
        writeInfo(c.invertLandscape, c.invertPortrait);
        EXPECT_EQ(static_cast<uint32_t>(info.OrientationOfDisplayID(1, c.bounds)), c.orientation)
            << c.invertLandscape << c.invertPortrait << " " << c.bounds.Width() << "x" << c.bounds.Height();
    }
    ::unsetenv("ORVEL_MAIN_BUNDLE");
}

TEST_F(MacSystemInfoTest, DisplayNamesAreTheFirstProductNameTrimmed)
{
    auto named = Display(1, 0, 0, 1920, 1080);
    named.productNames = {{"de_DE", "  Anzeige "}, {"en_US", "Display"}};
    ASSERT_TRUE(plat::SetDisplays({named, Display(2, 1920, 0, 800, 600)}));
    CMacSystemInfo& info = MakeInfo();
    // The name is taken from the first product-name entry with its surrounding spaces removed. A
    // display without names, or an ID with no display, gives "Unknown".
    EXPECT_EQ(info.GetNameOfDisplayID(1), "Anzeige");
    EXPECT_EQ(info.GetNameOfDisplayID(2), "Unknown");
    EXPECT_EQ(info.GetNameOfDisplayID(9), "Unknown");
}

// A set command on the mouse-state key that carries the report map as its data.
CEventPacket MouseStatePacket(std::shared_ptr<CSettingsMap> report)
{
    CEventPacket packet;
    packet.SetCommand(ECommandSet);
    packet.AddKey(EParameterIDMouseState);
    packet.PackData_(report);
    return packet;
}

std::shared_ptr<CSettingsMap> Report(int64_t button, int64_t state)
{
    auto report = CSettingsMap::New();
    report->SetKeyAndInteger("buttonNumber", button);
    report->SetKeyAndInteger("buttonState", state);
    return report;
}

TEST_F(MacSystemInfoTest, MouseStateReportsReachTheRecorderForKnownButtonsOnly)
{
    CMacSystemInfo& info = MakeInfo();
    std::vector<std::pair<int32_t, int32_t>> recorded;
    CMacSystemInfo::SetMouseButtonRecorder(
        [&recorded](int32_t button, int32_t state) { recorded.emplace_back(button, state); });

    // Buttons 2 and 5 are recorded, while 7, -1 and 0x100000001 are refused. The last would be 1
    // if cut to 32 bits, so the range check sees the full 64-bit value. A state of 7 is recorded
    // as 1.
    const std::vector<std::pair<int64_t, int64_t>> reports = {{2, 1}, {7, 1}, {-1, 1}, {5, 7}, {0, 0},
                                                              {0x100000001, 1}};
    for (const auto& [button, state] : reports) {
        CEventPacket packet = MouseStatePacket(Report(button, state));
        info.ProcessEvent(packet);
    }
    // A map without the keys counts as button 0 going up.
    CEventPacket empty = MouseStatePacket(CSettingsMap::New());
    info.ProcessEvent(empty);
    const std::vector<std::pair<int32_t, int32_t>> expected = {{2, 1}, {5, 1}, {0, 0}, {0, 0}};
    EXPECT_EQ(recorded, expected);

    // No map in the packet: nothing.
    CEventPacket noData;
    noData.SetCommand(ECommandSet);
    noData.AddKey(EParameterIDMouseState);
    info.ProcessEvent(noData);
    EXPECT_EQ(recorded.size(), expected.size());
}

// Every packet is answered with what it did, never with the status it came
// with: a served report 0, the rest refused.
TEST_F(MacSystemInfoTest, OtherPacketsAreRefusedWithTheirOwnStatus)
{
    CMacSystemInfo& info = MakeInfo();
    CMacSystemInfo::SetMouseButtonRecorder([](int32_t, int32_t) {});
    CEventPacket notAMap;
    notAMap.SetCommand(ECommandSet).AddKey(EParameterIDMouseState);
    notAMap.PackData_(uint32_t{2});
    CEventPacket self;
    self.SetCommand(ECommandGet).AddKey(EObjectIDSystemInfo);
    CEventPacket count;
    count.SetCommand(ECommandGet).AddKey(EParameterIDMonitorCount);
    CEventPacket getState;
    getState.SetCommand(ECommandGet).AddKey(EParameterIDMouseState);
    CEventPacket noReport;
    noReport.SetCommand(ECommandSet).AddKey(EParameterIDMouseState);
    struct Case {
        const char* what;
        CEventPacket packet;
        uint16_t status;
    };
    // The monitor count is not answered on this platform.
    for (Case c : {Case{"a report", MouseStatePacket(Report(2, 1)), ORVSTATUS_SUCCESS},
                   Case{"a button out of range", MouseStatePacket(Report(7, 1)), ORVSTATUS_API_BAD_PARAMETER},
                   Case{"a report that is no map", notAMap, ORVSTATUS_API_BAD_PARAMETER},
                   Case{"no report", noReport, ORVSTATUS_PACKET_NO_DATA},
                   Case{"a report read back", getState, ORVSTATUS_METHOD_NOT_IMPLEMENTED},
                   Case{"the node itself", self, ORVSTATUS_METHOD_NOT_IMPLEMENTED},
                   Case{"the monitor count", count, ORVSTATUS_METHOD_NOT_IMPLEMENTED}}) {
        SCOPED_TRACE(c.what);
        // The status is preset so that the check proves the handler overwrote it. ResetCurrentKey
        // rewinds the copied packet before it is handled.
        c.packet.SetStatus(0x1234);
        c.packet.ResetCurrentKey();
        info.PerformEventCommand(c.packet);
        EXPECT_EQ(c.packet.Status(), c.status);
    }
    CMacSystemInfo::SetMouseButtonRecorder(nullptr);
    count.SetStatus(0x1234);
    // With no recorder set, the monitor-count get still puts no data in the packet.
    info.ProcessEvent(count);
    EXPECT_EQ(count.DataSize(), 0u);

    // Value children still answer for themselves.
    CEventPacket prox;
    prox.SetCommand(ECommandGet);
    prox.AddKey(CSystemInfo::kPenInProxID);
    // The PenInProx child answers a get on its own, with status 0 and the value false.
    info.ProcessEvent(prox);
    EXPECT_EQ(prox.Status(), 0);
    EXPECT_FALSE(prox.UnPackData_(true));
}

TEST_F(MacSystemInfoTest, ConstructorTakesTheDoubleClickTimeAndTheDriverVersion)
{
    orveltest::TempDir dir;
    const auto contents = dir.Path() / "Glidewell.app" / "Contents";
    std::filesystem::create_directories(contents);
    std::ofstream(contents / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
                                              "<dict><key>CFBundleVersion</key><string>2.3.4</string></dict></plist>\n";
    orveltest::ScopedEnv bundle("ORVEL_MAIN_BUNDLE", (dir.Path() / "Glidewell.app").string());
    plat::SetDoubleClickInterval(0.35);
    MakeInfo();
    // The double-click time is the platform interval set before construction, and the driver
    // version is split from the bundle's 2.3.4.
    EXPECT_DOUBLE_EQ(CSystemInfo::GetDoubleClickTime(), 0.35);
    EXPECT_EQ(CSystemInfo::GetDoubleClickDistance(), 4);
    EXPECT_FALSE(CSystemInfo::IsRunningAsSystem());
    const FileVersion version = CSystemInfo::GetDriverVersion();
    EXPECT_EQ(version.Major(), 2);
    EXPECT_EQ(version.Minor(), 3);
    EXPECT_EQ(version.Variation(), 4);
    // Puts the interval back to 0.5 for later tests.
    plat::SetDoubleClickInterval(0.5);
}

// Each case gets its own preference domains.
class FileLocationsTest : public MacSystemInfoTest {
protected:
    void SetUp() override
    {
        MacSystemInfoTest::SetUp();
        // Both library variables point under mDir. TearDown resets the console user and refreshes
        // its cache before the variables are restored.
        mUserLibrary = std::make_unique<orveltest::ScopedEnv>("ORVEL_USER_LIBRARY", (mDir.Path() / "user").string());
        mLocalLibrary = std::make_unique<orveltest::ScopedEnv>("ORVEL_LOCAL_LIBRARY", (mDir.Path() / "local").string());
    }
    void TearDown() override
    {
        MacSystemInfoTest::TearDown();
        plat::ResetConsoleUser();
        RefreshConsoleUser();
        mLocalLibrary.reset();
        mUserLibrary.reset();
    }

    // As root the user gets ids of its own; otherwise it is this process's
    // user, the only owner a plain process may give a file.
    static plat::ConsoleUser SomeUser()
    {
        const plat::ConsoleUser self = plat::ProcessUser();
        const bool root = ::geteuid() == 0;
        // When not root, the process's own ids are used, because only they can be given to the
        // file.
        return plat::ConsoleUser{"ada", root ? 4242u : self.uid, root ? 4343u : self.gid};
    }

    static void LogIn()
    {
        plat::SetConsoleUser(SomeUser());
        RefreshConsoleUser();
    }

    // The console-user cache is refreshed when a name is asked for.
    static void RefreshConsoleUser()
    {
        std::string name;
        UserUtils::UserIsLoggedIn(&name, nullptr, nullptr);
    }

    std::string Local(const std::string& rest) const { return (mDir.Path() / "local" / rest).string(); }
    std::string User(const std::string& rest) const { return (mDir.Path() / "user" / rest).string(); }

    orveltest::TempDir mDir;
    std::unique_ptr<orveltest::ScopedEnv> mUserLibrary;
    std::unique_ptr<orveltest::ScopedEnv> mLocalLibrary;
};

TEST_F(FileLocationsTest, LoggedInUserGetsTheirOwnPreferenceFile)
{
    LogIn();
    MakeInfo();
    // With a user at the console, the touch prefs file is made in that user's Preferences with
    // mode 0664, owned by the user's uid.
    EXPECT_EQ(CSystemInfo::GetPrefLocation(), User("Preferences/com.orvel.touch.prefs"));
    struct stat st {};
    ASSERT_EQ(::stat(CSystemInfo::GetPrefLocation().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, SomeUser().uid);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    // The global file is neither needed nor made.
    EXPECT_FALSE(std::filesystem::exists(Local("Preferences/Tablet/com.orvel.touch.prefs")));
    // The OEM defaults and the user defaults both stay under the local library whoever is logged
    // in.
    EXPECT_EQ(CSystemInfo::GetOEMDLocation(), Local("Preferences/com.dovododavar.defaults.xml"));
    EXPECT_EQ(CSystemInfo::GetUserDefaultsLocation(), Local("Preferences/com.dovododavar.userdefaults.xml"));
}

TEST_F(FileLocationsTest, WithNobodyAtTheConsoleTheGlobalFileIsUsed)
{
    plat::SetNoConsoleUser();
    RefreshConsoleUser();
    MakeInfo();
    // With nobody at the console, the file is made under the local Preferences/Tablet and none is
    // made in the user folder.
    EXPECT_EQ(CSystemInfo::GetPrefLocation(), Local("Preferences/Tablet/com.orvel.touch.prefs"));
    EXPECT_TRUE(std::filesystem::exists(CSystemInfo::GetPrefLocation()));
    EXPECT_FALSE(std::filesystem::exists(User("Preferences/com.orvel.touch.prefs")));
}

TEST_F(FileLocationsTest, PreferenceCodeReadsTheLocationsFixedAtConstruction)
{
    MakeInfo();
    const std::string oem = CSystemInfo::GetOEMDLocation();
    // Moving the domains later changes nothing for this start.
    orveltest::ScopedEnv moved("ORVEL_LOCAL_LIBRARY", (mDir.Path() / "elsewhere").string());
    // PrefsLocations answers with the same paths as CSystemInfo, including the OEM path fixed
    // before the move.
    EXPECT_EQ(PrefsLocations::GetOEMDLocation(), oem);
    EXPECT_EQ(PrefsLocations::GetUserDefaultsLocation(), CSystemInfo::GetUserDefaultsLocation());
    EXPECT_FALSE(PrefsLocations::IsRunningAsSystem());
}

TEST_F(FileLocationsTest, UnobtainablePreferenceFileLeavesTheLocationEmpty)
{
    // The user's Library is a file, so no Preferences folder can be made in it.
    std::filesystem::create_directories(mDir.Path());
    std::ofstream(mDir.Path() / "user") << "not a folder";
    LogIn();
    MakeInfo();
    // The failure leaves the path empty instead of naming a file that does not exist.
    EXPECT_EQ(CSystemInfo::GetPrefLocation(), "");
    // Each save then says which file could not be made, and why.
    EXPECT_EQ(PrefsLocations::UnmadeTouchPrefsFile(), User("Preferences/com.orvel.touch.prefs") + ": Not a directory");
    orveltest::DiagCapture diag;
    // A save through a manager built on the empty location logs exactly one line naming the
    // intended file and the reason.
    CPrefsManager::New(CSystemInfo::GetPrefLocation())->WritePrefs(CSettingsMap::New());
    EXPECT_EQ(diag.SyslogMessages(), std::vector<std::string>{"Unable to save the touch preferences to " +
                                                              User("Preferences/com.orvel.touch.prefs") +
                                                              ": Not a directory."});
}

} // namespace
