// Setting a value node that has a subscriber and routing a get to a value
// four keys down allocate nothing once the packet's buffer has its size.
// The counting operator new comes from TouchDataAllocationTest.cpp.
#include "tests/Support/HeapCounter.h"

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvContainer.h"
#include "Common/Foundation/OrvVariant.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using IntNode = COrvVariant<int, ThreadPolicySemaphore>;
using DoubleNode = COrvVariant<double, ThreadPolicyUnsafeAccess>;

// Only the SetVal loop is counted; the node, the subscriber and the subscription are all set up
// before the snapshot, so anything they allocate falls outside the measured window.
TEST(ObjectTreeAllocation, SettingANodeWithASubscriberAllocatesNothing)
{
    COrvObservable::SetQuitInProcess(false);
    IntNode node(0, nullptr, "Speed", EParameterIDCursorSpeed);
    COrvContainer subscriber(nullptr, "Listener", EObjectIDDriver);
    long long seen = 0;
    ASSERT_TRUE(node.Subscribe(
        [&seen](COrvGeneric* changed) {
            // The callback gets the changed node as COrvGeneric*, so it casts back to IntNode to
            // read the value just set.
            seen += static_cast<IntNode*>(changed)->GetVal();
            return uint16_t{0};
        },
        &subscriber, std::string()));

    const uint64_t before = orveltest::HeapAllocations();
    for (int i = 1; i <= 100; ++i) {
        node.SetVal(i);
    }
    const uint64_t during = orveltest::HeapAllocations() - before;

    EXPECT_EQ(during, 0u);
    // Values 1 through 100 sum to 5050, which holds only if the subscriber ran once per SetVal
    // with the new value.
    EXPECT_EQ(seen, 100 * 101 / 2);
    EXPECT_TRUE(node.Unsubscribe(&subscriber, std::string()));
}

TEST(ObjectTreeAllocation, ARoutedGetAllocatesNothing)
{
    // Driver / TDMgr / TD_0 / FilterList / value
    COrvContainer root(nullptr, "Driver", EObjectIDDriver);
    auto* manager = new COrvContainer(&root, "TDMgr", EObjectIDTDMgr);
    root.AddChild(manager);
    auto* device = new COrvContainer(manager, "TD_0", EObjectIDTD);
    manager->AddChild(device);
    auto* filters = new COrvContainer(device, "FilterList", EObjectIDFilterList);
    device->AddChild(filters);
    // The value node sits four keys below the root: TDMgr, TD_0, FilterList, then the parameter id
    // that both packets end with.
    filters->AddChild(new DoubleNode(2.5, filters, "Value", EParameterIDCursorSpeed));

    CEventPacket byId;
    byId.SetCommand(ECommandGet);
    byId.AddKey(EObjectIDTDMgr).AddKey(EObjectIDTD).AddKey(EObjectIDFilterList).AddKey(EParameterIDCursorSpeed);
    CEventPacket byName;
    byName.SetCommand(ECommandGet);
    // This packet picks the device by its name "TD_0" under the TDMgr key instead of by its object
    // id.
    byName.AddKeyString(EObjectIDTDMgr, "TD_0").AddKey(EObjectIDFilterList).AddKey(EParameterIDCursorSpeed);
    // One unmeasured pass for each packet lets both buffers reach the size of their answer before
    // the counter is read.
    root.ProcessEvent(byId);
    root.ProcessEvent(byName);

    double sum = 0.0;
    const uint64_t before = orveltest::HeapAllocations();
    for (int i = 0; i < 100; ++i) {
        root.ProcessEvent(byId);
        sum += byId.UnPackData_<double>(0.0);
        root.ProcessEvent(byName);
        sum += byName.UnPackData_<double>(0.0);
    }
    const uint64_t during = orveltest::HeapAllocations() - before;

    EXPECT_EQ(during, 0u);
    // 100 rounds of two routed gets, each reading the node's 2.5, give 500.0.
    EXPECT_EQ(sum, 500.0);
    EXPECT_EQ(byId.Status(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(byName.Status(), ORVSTATUS_SUCCESS);
}

} // namespace
