/*
 * Tests CSystemInfo: the monitor count a Get returns, its notification subscriptions, the
 * resolution helpers and process-wide values. CCountingSystemInfo replaces the three notification
 * handlers with counters and empties SetSubscriptions, yet Init still ties it to display, settings
 * and save notifications. The node is built with a null parent and already has a DisplayList
 * container, which AddDisplay fills.
 */
#include "Common/Driver/SystemInfo.h"

#include "Common/Foundation/NotificationManager.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/PacketCommands.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The portable node with handlers that only count.
class CCountingSystemInfo : public CSystemInfo {
public:
    CCountingSystemInfo() : CSystemInfo(nullptr) {}
    // The comma expression bumps the counter and returns 0.
    uint16_t HandleDisplayChange(COrvGeneric*) override { return ++displayChanges, 0; }
    uint16_t HandleSettingsChange(COrvGeneric*) override { return ++settingsChanges, 0; }
    uint16_t HandleSavePrefs(COrvGeneric*) override { return ++saves, 0; }
    void SetSubscriptions() override {}

    void AddDisplay(const std::string& name)
    {
        auto* list = FindChildT<COrvContainer>("DisplayList");
        // Each display node holds default display info; only the number of children matters here.
        list->AddChild(new CDisplayInfoNode(SDisplayInfo(), list, name, EParameterIDDisplayInfo));
    }

    int displayChanges = 0;
    int settingsChanges = 0;
    int saves = 0;
};

TEST(SystemInfoTest, MonitorCountIsTheNumberOfDisplayNodes)
{
    CCountingSystemInfo info;
    info.AddDisplay("7");
    info.AddDisplay("9");

    CEventPacket get;
    get.SetCommand(ECommandGet);
    get.AddKey(EParameterIDMonitorCount);
    info.ProcessEvent(get);
    EXPECT_EQ(get.Status(), 0);
    EXPECT_EQ(get.DataSize(), sizeof(uint16_t));
    // The count is the number of display nodes, packed as a uint16_t.
    EXPECT_EQ(get.UnPackData_(uint16_t{0}), 2);

    // Only a get is answered.
    CEventPacket set;
    set.SetCommand(ECommandSet);
    set.AddKey(EParameterIDMonitorCount);
    set.PackData_(uint16_t{5});
    set.SetStatus(0x77);
    // A Set is ignored: the status 0x77 and the packed 5 come back unchanged.
    info.ProcessEvent(set);
    EXPECT_EQ(set.Status(), 0x77);
    EXPECT_EQ(set.UnPackData_(uint16_t{0}), 5);
}

TEST(SystemInfoTest, MonitorCountWithoutADisplayListOnlyReports)
{
    CCountingSystemInfo info;
    auto* list = info.FindChildT<COrvContainer>("DisplayList");
    // Removing and deleting the list leaves ProcessEvent with nothing to count.
    info.RemoveChild_(list);
    delete list;

    orveltest::DiagCapture diag;
    CEventPacket get;
    get.SetCommand(ECommandGet);
    get.AddKey(EParameterIDMonitorCount);
    info.ProcessEvent(get);
    EXPECT_TRUE(diag.HasAssertion("displaysContainer"));
    // No count is packed; only the assertion is raised.
    EXPECT_EQ(get.DataSize(), 0u);
}

TEST(SystemInfoTest, InitSubscribesToTheBusAndTheNodeLeavesItWhenDestroyed)
{
    CNotificationManager* bus = CNotificationManager::GetInstance();
    {
        CCountingSystemInfo info;
        info.Init();
        bus->Notify(eNotifyDisplayChange, nullptr);
        bus->Notify(eNotifySettingsChange, nullptr);
        bus->Notify(eNotifySavePrefs, nullptr);
        bus->Notify(eNotifySavePrefs, nullptr);
        // Each notification reaches its handler once per Notify call.
        EXPECT_EQ(info.displayChanges, 1);
        EXPECT_EQ(info.settingsChanges, 1);
        EXPECT_EQ(info.saves, 2);
    }
    // Destroying the node removes every subscription, so the last Notify finds no listener.
    EXPECT_EQ(bus->SubscriberCount(eNotifyDisplayChange), 0u);
    EXPECT_EQ(bus->SubscriberCount(eNotifySettingsChange), 0u);
    EXPECT_EQ(bus->SubscriberCount(eNotifySavePrefs), 0u);
    bus->Notify(eNotifyDisplayChange, nullptr);
}

TEST(SystemInfoTest, ResolutionPerAxisAndScaled)
{
    struct Case {
        SPoint phys;
        SPoint logical;
        SDoublePoint perHundredth;
        bool asserts;
    };
    // Values are logical over physical per axis: 43200 / 21600 = 2 and 50 / 100 = 0.5. A zero
    // physical axis yields 0 with an assertion. Negative sizes are not asserted and keep their
    // sign, so -200 and 100 give -0.5.
    const std::vector<Case> cases = {
        {SPoint(21600, 13500), SPoint(43200, 27000), SDoublePoint(2.0, 2.0), false},
        {SPoint(100, 400), SPoint(50, 100), SDoublePoint(0.5, 0.25), false},
        // No physical size on an axis: that axis is unknown (0), never inf or NaN.
        {SPoint(0, 13500), SPoint(43200, 27000), SDoublePoint(0.0, 2.0), true},
        {SPoint(21600, 0), SPoint(43200, 27000), SDoublePoint(2.0, 0.0), true},
        {SPoint(0, 0), SPoint(0, 0), SDoublePoint(0.0, 0.0), true},
        {SPoint(-200, 100), SPoint(100, -100), SDoublePoint(-0.5, -1.0), false},
    };
    for (const Case& c : cases) {
        orveltest::DiagCapture diag;
        const SDoublePoint r = CSystemInfo::GetResolution(c.phys, c.logical);
        const SDoublePoint mm = CSystemInfo::GetResolutionInMM(c.phys, c.logical);
        const SDoublePoint inch = CSystemInfo::GetResolutionInInches(c.phys, c.logical);
        EXPECT_DOUBLE_EQ(r.x, c.perHundredth.x);
        EXPECT_DOUBLE_EQ(r.y, c.perHundredth.y);
        // Millimetres come out as 100 times the base value and inches as 393.7007874015748 times
        // it, for every case including the zero axes.
        EXPECT_DOUBLE_EQ(mm.x, c.perHundredth.x * 100);
        EXPECT_DOUBLE_EQ(mm.y, c.perHundredth.y * 100);
        EXPECT_DOUBLE_EQ(inch.x, c.perHundredth.x * 393.7007874015748);
        EXPECT_TRUE(std::isfinite(inch.x) && std::isfinite(inch.y));
        EXPECT_EQ(diag.HasAssertion("phys_I.x && phys_I.y"), c.asserts);
    }
}

TEST(SystemInfoTest, ProcessWideValues)
{
    // 96 / 25.4 gives about 3.78 pixels per millimetre.
    EXPECT_DOUBLE_EQ(CSystemInfo::GetPixelsPerMM(), 96.0 / 25.4);
    EXPECT_EQ(CSystemInfo::GetDoubleClickDistance(), 4);
    // Asking for an absent system-mode entry adds it, holding nothing.
    EXPECT_EQ(CSystemInfo::GetSystemModePrefs("TD_1"), nullptr);
    // The second call finds the entry the first call added, which still holds null.
    EXPECT_EQ(CSystemInfo::GetSystemModePrefs("TD_1"), nullptr);
}

} // namespace
