#pragma once

#include "tests/Common/Foundation/TreeTestSupport.h"
#include "tests/Support/DiagCapture.h"

#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/OrvVariant.h"
#include "Common/Settings/SettingsMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace orveltest {

using PutEntry = std::function<void(CSettingsMap&)>;

// Value-node tests start and end with the process-wide quit flag down.
class ValueNodeTest : public ::testing::Test {
protected:
    void SetUp() override { COrvObservable::SetQuitInProcess(false); }
    void TearDown() override { COrvObservable::SetQuitInProcess(false); }
};

// Sends the node a Set packet carrying a text; the packet's status.
template <class Node>
uint16_t SetText(Node& node, int32_t id, const std::string& text)
{
    CEventPacket set = OneKeyPacket(ECommandSet, id);
    set.PackString(text);
    node.PerformEventCommand(set);
    return set.Status();
}

// Counts the calls a node makes to one subscriber from now on.
template <class Node>
class Listener {
public:
    explicit Listener(Node& node) : mNode(node)
    {
        mNode.Subscribe([this](COrvGeneric*) -> uint16_t { ++calls; return 0; }, &mSubscriber, "");
        calls = 0;
    }
    ~Listener() { mNode.Unsubscribe(&mSubscriber, ""); }

    int calls = 0;

private:
    Node& mNode;
    TestSubscriber mSubscriber;
};

template <class T>
struct ReadOutcome {
    T value;
    int calls;
};

// A node "V" starting at start reads a map made by put.
template <class T, class Policy = ThreadPolicyUnsafeAccess>
ReadOutcome<T> ReadInto(T start, const PutEntry& put)
{
    COrvVariant<T, Policy> node(start, nullptr, "V", EParameterIDRate);
    Listener listener(node);
    auto map = CSettingsMap::New();
    put(*map);
    node.FromSettings(map);
    return {node.GetVal(), listener.calls};
}

// Get answers exactly width bytes; a Set of width bytes stores and notifies;
// a Set of any other width stores nothing, tells nobody and says why.
template <class T, class Policy>
void CheckPacketWidth(T initial, T other, uint32_t width)
{
    COrvVariant<T, Policy> node(initial, nullptr, "V", EParameterIDRate);
    Listener listener(node);

    CEventPacket get = OneKeyPacket(ECommandGet, EParameterIDRate);
    node.PerformEventCommand(get);
    EXPECT_EQ(get.Status(), ORVSTATUS_SUCCESS);
    ASSERT_EQ(get.DataSize(), width);
    EXPECT_EQ(std::memcmp(get.Buffer(), &initial, width), 0);

    DiagCapture diag;
    for (uint32_t size : {width - 1, width + 1}) {
        if (size == 0) {
            continue;  // no data at all is another case
        }
        std::vector<unsigned char> bytes(size, 0x5A);
        CEventPacket set = OneKeyPacket(ECommandSet, EParameterIDRate);
        set.PackData(size, bytes.data());
        node.PerformEventCommand(set);
        EXPECT_EQ(set.Status(), ORVSTATUS_API_BAD_DATA_SIZE) << size;
        const T kept = node.GetVal();
        EXPECT_EQ(std::memcmp(&initial, &kept, width), 0);
    }
    EXPECT_EQ(listener.calls, 0);
    EXPECT_TRUE(diag.HasAssertion("event_IO.Status() == ORVSTATUS_SUCCESS"));

    CEventPacket set = OneKeyPacket(ECommandSet, EParameterIDRate);
    set.PackData(width, &other);
    set.SetRemote(true);  // fixed-size values may come from another process
    node.PerformEventCommand(set);
    EXPECT_EQ(set.Status(), ORVSTATUS_SUCCESS);
    const T stored = node.GetVal();
    EXPECT_EQ(std::memcmp(&stored, &other, width), 0);
    EXPECT_EQ(listener.calls, 1);
}

// The form of a node as text: map[name:kind[value]].
template <class T, class Policy = ThreadPolicyUnsafeAccess>
std::string Plain(T value, T def = T())
{
    COrvVariant<T, Policy> node(def, nullptr, "V", EParameterIDRate);
    node.SetVal(value);
    return node.ToSettings(false)->GetTraceString();
}

template <class T, class Policy = ThreadPolicyUnsafeAccess>
std::string Verbose(T value, T def = T())
{
    COrvVariant<T, Policy> node(def, nullptr, "V", EParameterIDRate);
    node.SetVal(value);
    return node.ToSettings(true)->GetTraceString();
}

// Packets from another process may neither read nor set the value; inside
// the process it is handed over as a copy.
template <class T>
void CheckInProcessOnly(const T& value, const T& other, EEventIdentifier id)
{
    COrvVariant<T, ThreadPolicySemaphore> node(value, nullptr, "V", id);
    Listener listener(node);
    for (ECommand command : {ECommandGet, ECommandGetDefault, ECommandSet}) {
        CEventPacket remote = AsRemote(OneKeyPacket(command, id));
        node.PerformEventCommand(remote);
        EXPECT_EQ(remote.Status(), ORVSTATUS_RESOURCE_ACCESS_DENIED);
        EXPECT_FALSE(remote.HasLocalValue());
        EXPECT_EQ(remote.DataSize(), 0u);
    }
    EXPECT_EQ(listener.calls, 0);

    // Inside the process the value is handed over whole, as a copy that
    // outlives the node and the packet.
    CEventPacket set = OneKeyPacket(ECommandSet, id);
    set.PackData_(other);
    node.PerformEventCommand(set);
    EXPECT_EQ(set.Status(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(listener.calls, 1);

    // Compared through the settings form: not every value type has ==.
    const auto form = [](const T& v) {
        auto map = CSettingsMap::New();
        OrvVariantTraits<T>::WriteEntry(*map, "V", v);
        return map->GetTraceString();
    };
    for (ECommand command : {ECommandGet, ECommandGetDefault}) {
        CEventPacket get = OneKeyPacket(command, id);
        node.PerformEventCommand(get);
        T out;
        EXPECT_TRUE(get.TryUnPackData_(out));
        EXPECT_EQ(form(out), form(command == ECommandGet ? other : value));
    }
}

} // namespace orveltest
