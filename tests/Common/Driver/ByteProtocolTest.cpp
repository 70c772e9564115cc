/*
 * Drives the control-panel and API byte decoders over a small tree: a Driver container holding a
 * Level counter whose default is 5. Recording replaces Send with a recorder, so each reply becomes
 * a byte vector, and Dispatch clears that record before it decodes one message. A message is a
 * command byte followed by a path; a Set adds a NUL and a compressed settings block. The control
 * panel answers with five-byte replies that begin with 8 and whose second byte is 1, 0 or 255, and
 * it pushes node data to subscribers when a value changes. The API answers a request with the
 * settings block itself.
 */
#include "Common/Driver/APIInterface.h"
#include "Common/Driver/ByteProtocol.h"
#include "Common/Driver/CPLInterface.h"
#include "Common/Foundation/NotificationManager.h"
#include "Common/Foundation/OrvContainer.h"
#include "Common/Foundation/OrvVariant.h"
#include "Common/Settings/SettingsMap.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using LevelNode = COrvVariant<unsigned int, ThreadPolicyUnsafeAccess>;

// Init does nothing and Send copies each outgoing message, so a test can compare the full sequence
// of replies in order.
template <class Base>
class Recording : public Base {
public:
    using Base::Base;
    void Init() override {}
    void Send(const uint8_t* bytes, uint32_t count) override { sent.emplace_back(bytes, bytes + count); }
    std::vector<Bytes> sent;
};
using RecordingCPL = Recording<CCPLInterface>;
using RecordingAPI = Recording<CAPIInterface>;

Bytes Message(uint8_t command, const std::string& text)
{
    Bytes bytes{command};
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

// The NUL ends the path. An empty block still makes a valid Set, which the tests use to restore
// the default.
Bytes SetMessage(const std::string& path, const Bytes& block)
{
    Bytes bytes = Message(ByteProtocol::eSet, path);
    bytes.push_back(0);
    bytes.insert(bytes.end(), block.begin(), block.end());
    return bytes;
}

// The block is the compressed binary of a map with a Level key, the form that both a Set and the
// pushed node data carry.
Bytes LevelBlock(int64_t level)
{
    auto map = CSettingsMap::New();
    map->SetKeyAndInteger("Level", level);
    return map->GetCompressedBinary();
}

const Bytes kAck0{8, 0, 0, 0, 0};
const Bytes kAck1{8, 1, 0, 0, 0};
const Bytes kAck255{8, 255, 0, 0, 0};

class ByteProtocols : public ::testing::Test {
protected:
    // Level starts at 5; a Set with no block puts it back to this value.
    ByteProtocols() : root(nullptr, "Driver", EObjectIDDriver)
    {
        level = new LevelNode(5, &root, "Level", EParameterIDCount);
        root.AddChild(level);
    }

    template <class Interface>
    void Dispatch(Interface& target, const Bytes& message)
    {
        target.sent.clear();
        target.DecodeAndDispatch(message.data(), static_cast<uint32_t>(message.size()));
    }

    // Node data for the level: tag, path, NUL, settings block, NUL.
    Bytes LevelData(unsigned value) const
    {
        Bytes bytes{7};
        const std::string path = level->GetPath();
        bytes.insert(bytes.end(), path.begin(), path.end());
        bytes.push_back(0);
        const Bytes block = LevelBlock(value);
        bytes.insert(bytes.end(), block.begin(), block.end());
        bytes.push_back(0);
        return bytes;
    }

    COrvContainer root;
    LevelNode* level;
};

TEST_F(ByteProtocols, ControlPanelSubscribesOncePerPathAndHearsEverySet)
{
    RecordingCPL cpl(&root);
    Dispatch(cpl, Message(ByteProtocol::eSubscribe, "this/Level"));
    EXPECT_EQ(cpl.sent, (std::vector<Bytes>{LevelData(5), kAck1}));   // the node at once, then the answer
    Dispatch(cpl, Message(ByteProtocol::eSubscribe, "this/Level"));
    // Subscribing twice is refused with a 0 reply and keeps a single entry.
    EXPECT_EQ(cpl.sent, (std::vector<Bytes>{kAck0}));
    EXPECT_EQ(cpl.SubscribedPaths(), (std::vector<std::string>{"this/Level"}));

    cpl.sent.clear();
    // A change pushes the node data unasked, with no reply after it.
    level->SetVal(7);
    EXPECT_EQ(cpl.sent, (std::vector<Bytes>{LevelData(7)}));

    {
        orveltest::DiagCapture diag;
        Dispatch(cpl, Message(ByteProtocol::eSubscribe, "this/Missing"));
        EXPECT_EQ(cpl.sent, (std::vector<Bytes>{kAck0}));
        // An unknown path is refused and reported as a bad subscription.
        EXPECT_TRUE(diag.AssertionsAre({"\"Bad subscription\""}));
    }

    // The path * drops every subscription, after which changes send nothing.
    Dispatch(cpl, Message(ByteProtocol::eUnsubscribe, "*"));
    EXPECT_EQ(cpl.sent, (std::vector<Bytes>{kAck1}));
    EXPECT_TRUE(cpl.SubscribedPaths().empty());
    cpl.sent.clear();
    level->SetVal(8);
    EXPECT_TRUE(cpl.sent.empty());
}

TEST_F(ByteProtocols, ControlPanelUnsubscribesOnePathAndEverythingWhenItGoes)
{
    auto* other = new LevelNode(1, &root, "Other", EParameterIDCount);
    root.AddChild(other);
    {
        RecordingCPL cpl(&root);
        Dispatch(cpl, Message(ByteProtocol::eSubscribe, "this/Level"));
        Dispatch(cpl, Message(ByteProtocol::eSubscribe, "this/Other"));
        ASSERT_EQ(cpl.SubscribedPaths(), (std::vector<std::string>{"this/Level", "this/Other"}));

        // An unlisted path is acknowledged and changes nothing.
        Dispatch(cpl, Message(ByteProtocol::eUnsubscribe, "this/Missing"));
        EXPECT_EQ(cpl.sent, (std::vector<Bytes>{kAck1}));
        EXPECT_EQ(cpl.SubscribedPaths().size(), 2u);

        // Only the dropped path goes quiet; Other still pushes exactly one message when it
        // changes.
        Dispatch(cpl, Message(ByteProtocol::eUnsubscribe, "this/Level"));
        EXPECT_EQ(cpl.sent, (std::vector<Bytes>{kAck1}));
        EXPECT_EQ(cpl.SubscribedPaths(), (std::vector<std::string>{"this/Other"}));
        cpl.sent.clear();
        level->SetVal(6);
        EXPECT_TRUE(cpl.sent.empty());
        other->SetVal(2);
        EXPECT_EQ(cpl.sent.size(), 1u);
    }
    // The interface is gone: a later change must not reach it.
    other->SetVal(3);
    level->SetVal(4);
}

TEST_F(ByteProtocols, ControlPanelRequestsSetsAndUnknownCommands)
{
    RecordingCPL cpl(&root);
    Dispatch(cpl, Message(ByteProtocol::eRequest, "this/Level"));
    // A request answers 1 first and then the node data, the reverse of the order a subscribe uses.
    EXPECT_EQ(cpl.sent, (std::vector<Bytes>{kAck1, LevelData(5)}));
    Dispatch(cpl, Message(ByteProtocol::eRequest, "this/Missing"));
    EXPECT_EQ(cpl.sent, (std::vector<Bytes>{kAck0}));

    Dispatch(cpl, SetMessage("this/Level", LevelBlock(9)));
    EXPECT_EQ(cpl.sent, (std::vector<Bytes>{kAck1}));
    EXPECT_EQ(level->GetVal(), 9u);

    // Messages that do not read change nothing.
    Bytes unterminated = Message(ByteProtocol::eSet, "this/Level");
    // Garbage is a readable path with a block that does not decode; a lone command byte has no
    // path at all.
    Bytes garbage = SetMessage("this/Level", {0x30, 0x80, 0xFF});
    // Each bad message is answered with 0 and leaves Level at 9.
    for (const Bytes& bad : {unterminated, garbage, Bytes{ByteProtocol::eSet}}) {
        Dispatch(cpl, bad);
        EXPECT_EQ(cpl.sent, (std::vector<Bytes>{kAck0}));
        EXPECT_EQ(level->GetVal(), 9u);
    }
    // No block at all puts the default back.
    Dispatch(cpl, SetMessage("this/Level", {}));
    EXPECT_EQ(cpl.sent, (std::vector<Bytes>{kAck1}));
    EXPECT_EQ(level->GetVal(), 5u);

    // Command byte 4 is not one the control panel handles, so it gets the 255 reply.
    Dispatch(cpl, Bytes{4});
    EXPECT_EQ(cpl.sent, (std::vector<Bytes>{kAck255}));
    cpl.sent.clear();
    // A null pointer or a zero count is dropped without any reply.
    cpl.DecodeAndDispatch(nullptr, 3);
    cpl.DecodeAndDispatch(unterminated.data(), 0);
    EXPECT_TRUE(cpl.sent.empty());
}

TEST_F(ByteProtocols, NotificationsNeedingAnObjectAreRefused)
{
    RecordingCPL cpl(&root);
    RecordingAPI api(&root);
    // The listener adds 1 for a null payload and 100 for a real one, so heard shows both whether
    // and how the notification arrived.
    int heard = 0;
    COrvContainer listener(nullptr, "Listener", EObjectIDNothing);
    auto* bus = CNotificationManager::GetInstance();
    for (auto id : {eNotifyToggleDebugDraw, eNotifyTDPlugged, eNotifyTDUnplugged, eNotifyTDInit, eNotifyDriverQuit}) {
        bus->Subscribe(id, [&](COrvGeneric* payload) -> uint16_t { heard += payload ? 100 : 1; return 0; }, &listener);
    }
    struct Case {
        Bytes message;
        int heard;
    };
    // Only the debug-draw toggle is forwarded, and it arrives with no payload. Notifications that
    // need an object, driver quit, an unknown id and a missing id are all refused.
    const Case cases[] = {
        {{ByteProtocol::eNotify, eNotifyToggleDebugDraw}, 1},
        {{ByteProtocol::eNotify, eNotifyTDPlugged}, 0},
        {{ByteProtocol::eNotify, eNotifyTDUnplugged}, 0},
        {{ByteProtocol::eNotify, eNotifyTDInit}, 0},
        // A peer does not end the driver's notification bus.
        {{ByteProtocol::eNotify, eNotifyDriverQuit}, 0},
        {{ByteProtocol::eNotify, 200}, 0},
        {{ByteProtocol::eNotify}, 0},
    };
    for (const auto& c : cases) {
        // Each message goes to both interfaces in turn, and both must treat it the same way.
        for (int which = 0; which < 2; ++which) {
            heard = 0;
            if (which == 0) {
                Dispatch(cpl, c.message);
                // A forwarded notification answers 1 and a refused one answers 0.
                EXPECT_EQ(cpl.sent, (std::vector<Bytes>{c.heard ? kAck1 : kAck0}));
            } else {
                Dispatch(api, c.message);
                EXPECT_EQ(api.sent, (std::vector<Bytes>{c.heard ? kAck1 : kAck0}));
            }
            EXPECT_EQ(heard, c.heard) << int(c.message.size() > 1 ? c.message[1] : -1);
        }
    }
    // The bus is process-wide and the listener is local, so the subscriptions must be removed
    // before the listener goes out of scope.
    for (auto id : {eNotifyToggleDebugDraw, eNotifyTDPlugged, eNotifyTDUnplugged, eNotifyTDInit, eNotifyDriverQuit}) {
        bus->Unsubscribe(id, &listener);
    }
}

TEST_F(ByteProtocols, ApiRequestsAndSets)
{
    RecordingAPI api(&root);
    Dispatch(api, Message(ByteProtocol::eRequest, "this/Level"));
    // A request is answered with just the settings block and a NUL, with no leading tag or reply
    // code.
    Bytes expected = LevelBlock(5);
    expected.push_back(0);
    EXPECT_EQ(api.sent, (std::vector<Bytes>{expected}));
    Dispatch(api, Message(ByteProtocol::eRequest, "this/Missing"));
    // A missing path gets a single 255 byte.
    EXPECT_EQ(api.sent, (std::vector<Bytes>{Bytes{255}}));

    Dispatch(api, SetMessage("this/Level", LevelBlock(11)));
    // A successful API set is answered with kAck0.
    EXPECT_EQ(api.sent, (std::vector<Bytes>{kAck0}));
    EXPECT_EQ(level->GetVal(), 11u);
    // A one-byte block that does not decode leaves the value at 11.
    Dispatch(api, SetMessage("this/Level", {0x01}));
    EXPECT_EQ(level->GetVal(), 11u);
    // An empty block is still a set: the value goes back to its default.
    Dispatch(api, SetMessage("this/Level", {}));
    EXPECT_EQ(api.sent, (std::vector<Bytes>{kAck0}));
    EXPECT_EQ(level->GetVal(), 5u);

    Dispatch(api, Bytes{ByteProtocol::eSubscribe, 'x'});   // not part of this protocol
    EXPECT_TRUE(api.sent.empty());
}

} // namespace
