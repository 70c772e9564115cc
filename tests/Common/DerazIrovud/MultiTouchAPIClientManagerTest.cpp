// Registration of multi-touch API clients: the packet, the registries a
// client is filed in, duplicates, rectangles, removal and the send ports.

#include "tests/Common/DerazIrovud/MultiTouchAPITestSupport.h"

#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/SettingsArray.h"
#include "Common/Settings/SettingsBool.h"
#include "Common/Settings/SettingsDouble.h"
#include "Common/Settings/SettingsInteger.h"
#include "Common/Settings/SettingsString.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace mtapitest;
using Manager = CMultiTouchAPIClientManager;

namespace {

class RegistrationTest : public ::testing::Test {
protected:
    // Returns a copy of the manager's registries, so it can be compared with a later one.
    Manager::SRegistry Registry() { return mManager.Snapshot(); }
    // Create and Destroy send a registration and drop the status; the tests that check a status
    // call Perform directly.
    void Create(const SRegistration& r) { Perform(mManager, ECommandCreate, RegistrationMap(r)); }
    void Destroy(const SRegistration& r) { Perform(mManager, ECommandDestroy, RegistrationMap(r)); }

    CScopedMacOSType mOS;
    // Manager that keeps each send port it makes in ports, in order of making, with the packets
    // sent through it and the status it answers. refusePorts makes it fail to make one.
    CRecordingManager mManager;
    // Captures the assertions and reports that the manager raises, so tests can check that a
    // refusal says nothing.
    orveltest::DiagCapture mCapture;
};

TEST_F(RegistrationTest, ModeBitsThenTypeChooseTheRegistry)
{
    // The order matches the counts array below: the four maps keyed by application come first,
    // then the four observer lists.
    enum Where { FingerConsumers, BlobConsumers, RawConsumers, PassThrough, FingerObservers, Greedy, BlobObservers,
                 RawObservers, Nowhere };
    struct Case {
        int64_t type;
        int64_t mode;
        Where where;
    };
    // Bit 0x1 makes an observer, 0x2 a pass-through client and 0x20000000 a greedy observer, while
    // 0x40000000 and 0x80000000 leave a consumer as it is. Type 2 is finger, 3 blob and 4 raw.
    // When bits combine, pass-through wins over greedy and greedy over observer. Greedy and
    // pass-through take only type 2, so type 3 with 0x2 lands nowhere, and so do types 5 and 0.
    const Case cases[] = {
        {2, 0, FingerConsumers},
        {2, 0x40000000, FingerConsumers},   // a browser child is a consumer
        {2, static_cast<int64_t>(0x80000000u), FingerConsumers},
        {3, 0, BlobConsumers},
        {4, 0, RawConsumers},
        {2, 0x1, FingerObservers},
        {3, 0x1, BlobObservers},
        {4, 0x1, RawObservers},
        {2, 0x2, PassThrough},
        {2, 0x20000000, Greedy},
        {2, 0x20000001, Greedy},            // greedy before observer
        {2, 0x20000002, PassThrough},       // pass-through before greedy
        // Greedy and pass-through lists are sent finger points only.
        {3, 0x2, Nowhere},
        {4, 0x20000000, Nowhere},
        {5, 0, Nowhere},
        {0, 1, Nowhere},
    };
    for (const Case& c : cases) {
        // A fresh manager for each case, so no earlier registration changes the counts.
        CRecordingManager manager;
        mCapture.Clear();
        SRegistration r;
        r.type = c.type;
        r.mode = c.mode;
        // A registration no list takes is the peer's: refused with the status.
        EXPECT_EQ(Perform(manager, ECommandCreate, RegistrationMap(r)),
                  c.where == Nowhere ? ORVSTATUS_API_BAD_PARAMETER : ORVSTATUS_SUCCESS);
        const Manager::SRegistry reg = manager.Snapshot();
        // The keyed maps are counted by the client's application and the lists by their size; the
        // only client in this manager is the one just sent.
        const size_t counts[] = {
            reg.fingerConsumers.count(r.app), reg.blobConsumers.count(r.app), reg.rawConsumers.count(r.app),
            reg.passThroughClients.count(r.app), reg.fingerObservers.size(), reg.greedyObservers.size(),
            reg.blobObservers.size(), reg.rawObservers.size()};
        for (int w = 0; w < Nowhere; ++w) {
            EXPECT_EQ(counts[w], w == c.where ? 1u : 0u) << c.type << " " << c.mode << " registry " << w;
        }
        // ClientCount totals every registry, so this also proves the client was filed only once.
        EXPECT_EQ(ClientCount(reg), c.where == Nowhere ? 0u : 1u);
        // No port is kept for a client that was not filed.
        EXPECT_EQ(manager.ports.size(), c.where == Nowhere ? 0u : 1u);
        // A refusal comes back only as a status; it raises no assertion.
        EXPECT_TRUE(mCapture.Assertions().empty()) << c.type << " " << c.mode;
    }
}

TEST_F(RegistrationTest, PacketFieldsAndTheirDefaults)
{
    auto map = CSettingsMap::New();
    // The client identifier names the send port, and the application identifier is the registry
    // key.
    map->SetKeyAndString("MultiTouchAPIClientIdentifier", "com.example.port");
    map->SetKeyAndString("MultiTouchAPIClientAppIdentifier", "com.example.App.5");
    // Integer coordinates are taken as they are, as a double holds them.
    auto rect = CSettingsMap::New();
    for (const char* key : {"OriginX", "OriginY", "Width", "Height"}) {
        rect->SetKeyAndInteger(key, 40);
    }
    map->SetKeyAndObject("MultiTouchHitRect", rect);
    // A user data value past 32 bits is kept whole.
    map->SetKeyAndInteger("MultiTouchUserData", int64_t{0x123456789AB});
    EXPECT_EQ(Perform(mManager, ECommandCreate, map), ORVSTATUS_SUCCESS);
    const Manager::SRegistry reg = Registry();
    ASSERT_EQ(reg.fingerConsumers.count("com.example.App.5"), 1u);
    const Manager::APIClient& client = reg.fingerConsumers.at("com.example.App.5").front();
    // With type and mode missing, the client defaults to type 2 and mode 0, which makes it a
    // finger consumer.
    EXPECT_EQ(client.registrationType, 2);
    EXPECT_EQ(client.processingMode, 0);
    EXPECT_EQ(client.deviceID, -1);   // matches no device
    EXPECT_EQ(client.hitRect, SDoubleRect(SDoublePoint(40, 40), 40, 40, 0));
    EXPECT_EQ(client.userData, 0x123456789AB);
    ASSERT_EQ(mManager.ports.size(), 1u);
    // The port takes the client identifier's name, not the application's.
    EXPECT_EQ(mManager.ports[0]->name, "com.example.port");

    // The edges of each field's range are taken; mode bits spelled unsigned
    // keep their bits.
    SRegistration edges;
    edges.app = "com.example.Edges.6";
    // 0xFFFFFFFE read as a signed 32-bit mode is -2. It has the pass-through bit and the greedy
    // bit, and pass-through wins, so the client lands in passThroughClients.
    edges.mode = 0xFFFFFFFE;
    // -32768 is the lowest device id accepted; 32768 is refused in
    // PacketsThatRegisterNothingAreRefused.
    edges.device = -32768;
    edges.userData = INT64_MIN;
    // An origin of -1e300 and a width of 2^53 are taken. 2^53 as an integer is still held exactly
    // by a double, unlike 2^53 + 1, which is refused.
    edges.rect = SDoubleRect(SDoublePoint(-1e300, 0), 9007199254740992.0, 0.5, 0);
    EXPECT_EQ(Perform(mManager, ECommandCreate, RegistrationMap(edges)), ORVSTATUS_SUCCESS);
    const Manager::SRegistry withEdges = Registry();
    ASSERT_EQ(withEdges.passThroughClients.count(edges.app), 1u);
    const Manager::APIClient& edge = withEdges.passThroughClients.at(edges.app).front();
    EXPECT_EQ(edge.processingMode, -2);
    EXPECT_EQ(edge.deviceID, -32768);
    EXPECT_EQ(edge.userData, INT64_MIN);

    // One coordinate as a double, the others missing.
    auto partial = CSettingsMap::New();
    partial->SetKeyAndDouble("Width", 12.5);
    // Missing coordinates read as 0, and a double coordinate is taken as it is.
    EXPECT_EQ(Manager::RectFromMap(partial), SDoubleRect(SDoublePoint(0, 0), 12.5, 0, 0));
    // A null map gives the empty rectangle.
    EXPECT_EQ(Manager::RectFromMap(nullptr), SDoubleRect());
    // Left, top, width, height, whatever the rectangle's own sign.
    auto back = Manager::RectToMap(SDoubleRect(SDoublePoint(3, 4), 5, 6, 0));
    // GetKeys lists the four keys as Height, OriginX, OriginY, Width.
    EXPECT_EQ(back->GetKeys(), (std::vector<std::string>{"Height", "OriginX", "OriginY", "Width"}));
    EXPECT_EQ(back->DoubleForKeyWithDefault("OriginX", -1), 3.0);
    EXPECT_EQ(back->DoubleForKeyWithDefault("OriginY", -1), 4.0);
    EXPECT_EQ(back->DoubleForKeyWithDefault("Width", -1), 5.0);
    EXPECT_EQ(back->DoubleForKeyWithDefault("Height", -1), 6.0);
}

// Each request that registers, moves or removes nothing is refused with a
// status a client can act on, and is said nowhere else; the client already
// registered stays as it was.
TEST_F(RegistrationTest, PacketsThatRegisterNothingAreRefused)
{
    // kept is the one registered client. Every case below must leave it as it is, with its single
    // port.
    SRegistration kept;
    kept.port = "com.example.kept";
    kept.app = "com.example.Kept.1";
    kept.rect = SDoubleRect(SDoublePoint(1, 2), 30, 40, 0);
    ASSERT_EQ(Perform(mManager, ECommandCreate, RegistrationMap(kept)), ORVSTATUS_SUCCESS);
    const Manager::SRegistry before = Registry();

    struct Case {
        const char* what;
        CEventPacket packet;
        uint16_t status;
    };
    // with changes a default registration through the lambda it is given, and without drops one
    // key from a default registration.
    auto with = [](auto change) {
        SRegistration r;
        change(r);
        return RegistrationMap(r);
    };
    auto without = [](const char* key) {
        auto map = RegistrationMap(SRegistration{});
        map->RemoveObjectForKey(key);
        return map;
    };
    auto create = [](const std::shared_ptr<CSettingsMap>& map) { return RegistrationPacket(ECommandCreate, map); };
    // The port identifier is given as an integer instead of text.
    auto portAsInteger = RegistrationMap(SRegistration{});
    portAsInteger->SetKeyAndInteger("MultiTouchAPIClientIdentifier", 5);
    // The packet carries five raw bytes that do not form a settings archive.
    CEventPacket notAnArchive = RegistrationPacket(ECommandCreate, nullptr);
    const uint8_t bytes[] = {'h', 'e', 'l', 'l', 'o'};
    notAnArchive.PackData(sizeof bytes, bytes);
    CEventPacket anArray = RegistrationPacket(ECommandCreate, nullptr);
    // The archive is well formed, but its root is an array, not a map.
    anArray.PackData_(CSettingsArray::New());
    // Keys 1, 511, 513: the frame parameter, which clients are sent.
    CEventPacket anotherKey;
    // The same map, sent as a create to the frame parameter instead of the registration key.
    anotherKey.SetCommand(ECommandCreate)
        .AddKey(EObjectIDDriver)
        .AddKey(EObjectIDMultiTouchAPI)
        .AddKey(EParameterIDMultiTouchEvent);
    anotherKey.PackData_(RegistrationMap(SRegistration{}));
    // unknown differs from kept only in userData, so it names no registered client.
    SRegistration unknown = kept;
    unknown.userData = 5;
    SRegistration unknownType = kept;
    unknownType.type = 9;
    // The empty rectangle, used below as an old rectangle that kept does not have.
    SRegistration elsewhere = kept;
    elsewhere.rect = SDoubleRect();
    // Builds a set packet that moves r from oldRect to r's own rectangle.
    auto move = [](const SRegistration& r, const SDoubleRect& oldRect) {
        auto map = RegistrationMap(r);
        map->SetKeyAndObject("MultiTouchOldHitRect", Manager::RectToMap(oldRect));
        return RegistrationPacket(ECommandSet, map);
    };
    // A number field in a form no client registers with: never read as
    // another value (a default, its low bits, the number a text spells).
    auto node = [](const SRegistration& r, const char* key, CSettingsObjectPtr value) {
        auto map = RegistrationMap(r);
        map->SetKeyAndObject(key, std::move(value));
        return map;
    };
    auto field = [&node](const char* key, CSettingsObjectPtr value) {
        return RegistrationPacket(ECommandCreate, node(SRegistration{}, key, std::move(value)));
    };
    // A coordinate of the rectangle under `rectKey`; a set moves the client
    // kept from its rectangle.
    auto coordinate = [&node, &kept](const char* rectKey, const char* key, CSettingsObjectPtr value,
                                     ECommand command) {
        // Starts from kept's valid rectangle and replaces only one coordinate. A set names kept
        // itself, so the bad value is the only thing that can refuse it.
        auto rect = Manager::RectToMap(kept.rect);
        rect->SetKeyAndObject(key, std::move(value));
        auto map = node(command == ECommandSet ? kept : SRegistration{}, rectKey, rect);
        // A good old rectangle is added only when rectKey has not already put a bad one under that
        // key.
        if (command == ECommandSet && !map->IsKeyPresent("MultiTouchOldHitRect")) {
            map->SetKeyAndObject("MultiTouchOldHitRect", Manager::RectToMap(kept.rect));
        }
        return RegistrationPacket(command, map);
    };
    // An integer past 64 bits: big-endian bytes as a peer sends them.
    auto longInteger = [](const SRegistration& r, const char* key, std::vector<unsigned char> big,
                          ECommand command = ECommandCreate) {
        // The packet carries the archive of r's map with key's value given as the integer in the
        // bytes of big.
        const std::vector<unsigned char> archive = ArchiveWithLongInteger(RegistrationMap(r), key, big);
        CEventPacket packet = RegistrationPacket(command, nullptr);
        packet.PackData(static_cast<uint32_t>(archive.size()), archive.data());
        return packet;
    };
    // Nine 0xFF bytes spell -1 in more than 64 bits. 1 followed by seven zeros and 99 is 2^64 +
    // 99.
    const std::vector<unsigned char> minusOneIn9(9, 0xFF);
    const std::vector<unsigned char> past64(std::initializer_list<unsigned char>{1, 0, 0, 0, 0, 0, 0, 0, 99});
    constexpr const char* kType = "MultiTouchAPIClientRegistrationType";
    constexpr const char* kMode = "MultiTouchAPIClientMode";
    constexpr const char* kDevice = "MultiTouchDeviceID";
    constexpr const char* kUserData = "MultiTouchUserData";
    constexpr const char* kRect = "MultiTouchHitRect";
    // Each case pairs a packet with the status it must get. Out-of-range numbers are refused, not
    // cut down: 2^32 + 2 as a type would read as 2 in its low 32 bits, 32768 is one past the int16
    // range for a device, and INT32_MIN - 1 is below a 32-bit mode.
    const Case cases[] = {
        {"type -1 in nine bytes", longInteger(SRegistration{}, kType, minusOneIn9), ORVSTATUS_API_BAD_PARAMETER},
        {"type 2^64+99", longInteger(SRegistration{}, kType, past64), ORVSTATUS_API_BAD_PARAMETER},
        {"type as text \"99\"", field(kType, CSettingsString::New("99")), ORVSTATUS_API_BAD_PARAMETER},
        {"type as text \"abc\"", field(kType, CSettingsString::New("abc")), ORVSTATUS_API_BAD_PARAMETER},
        {"type as text \"2\"", field(kType, CSettingsString::New("2")), ORVSTATUS_API_BAD_PARAMETER},
        {"type as the double 99.0", field(kType, CSettingsDouble::New(99.0)), ORVSTATUS_API_BAD_PARAMETER},
        {"type as the double 2.0", field(kType, CSettingsDouble::New(2.0)), ORVSTATUS_API_BAD_PARAMETER},
        {"type as a flag", field(kType, CSettingsBool::New(true)), ORVSTATUS_API_BAD_PARAMETER},
        {"type 2^32+2", field(kType, CSettingsInteger::New((int64_t{1} << 32) + 2)), ORVSTATUS_API_BAD_PARAMETER},
        {"mode 2^32+1", field(kMode, CSettingsInteger::New((int64_t{1} << 32) + 1)), ORVSTATUS_API_BAD_PARAMETER},
        {"mode below 32 bits", field(kMode, CSettingsInteger::New(int64_t{INT32_MIN} - 1)),
         ORVSTATUS_API_BAD_PARAMETER},
        {"mode as text \"1\"", field(kMode, CSettingsString::New("1")), ORVSTATUS_API_BAD_PARAMETER},
        {"mode 2^64+99", longInteger(SRegistration{}, kMode, past64), ORVSTATUS_API_BAD_PARAMETER},
        {"device 2^32+7", field(kDevice, CSettingsInteger::New((int64_t{1} << 32) + 7)),
         ORVSTATUS_API_BAD_PARAMETER},
        {"device 32768", field(kDevice, CSettingsInteger::New(32768)), ORVSTATUS_API_BAD_PARAMETER},
        {"device as text \"7\"", field(kDevice, CSettingsString::New("7")), ORVSTATUS_API_BAD_PARAMETER},
        {"device -1 in nine bytes", longInteger(SRegistration{}, kDevice, minusOneIn9), ORVSTATUS_API_BAD_PARAMETER},
        {"user data as the double 5.0", field(kUserData, CSettingsDouble::New(5.0)), ORVSTATUS_API_BAD_PARAMETER},
        {"user data 2^64+99", longInteger(SRegistration{}, kUserData, past64), ORVSTATUS_API_BAD_PARAMETER},
        {"a rectangle that is text", field(kRect, CSettingsString::New("0 0 10 10")), ORVSTATUS_API_BAD_PARAMETER},
        {"a coordinate as text", coordinate(kRect, "Width", CSettingsString::New("40"), ECommandCreate),
         ORVSTATUS_API_BAD_PARAMETER},
        {"a coordinate NaN", coordinate(kRect, "OriginX", CSettingsDouble::New(std::nan("")), ECommandCreate),
         ORVSTATUS_API_BAD_PARAMETER},
        {"a coordinate infinite", coordinate(kRect, "Height", CSettingsDouble::New(HUGE_VAL), ECommandCreate),
         ORVSTATUS_API_BAD_PARAMETER},
        {"a coordinate no double holds", coordinate(kRect, "Width", CSettingsInteger::New((int64_t{1} << 53) + 1),
                                                    ECommandCreate),
         ORVSTATUS_API_BAD_PARAMETER},
        {"a move to a NaN", coordinate(kRect, "OriginY", CSettingsDouble::New(std::nan("")), ECommandSet),
         ORVSTATUS_API_BAD_PARAMETER},
        {"a move from a rectangle that is text", coordinate("MultiTouchOldHitRect", "Width",
                                                            CSettingsString::New("30"), ECommandSet),
         ORVSTATUS_API_BAD_PARAMETER},
        // The client kept, named with a number in another form: not removed.
        {"destroy naming the type as text",
         RegistrationPacket(ECommandDestroy, node(kept, kType, CSettingsString::New("2"))),
         ORVSTATUS_API_BAD_PARAMETER},
        {"destroy naming the type 2^64+2", longInteger(kept, kType, {1, 0, 0, 0, 0, 0, 0, 0, 2}, ECommandDestroy),
         ORVSTATUS_API_BAD_PARAMETER},
        {"no data", create(nullptr), ORVSTATUS_PACKET_NO_DATA},
        {"data that is no archive", notAnArchive, ORVSTATUS_API_BAD_PARAMETER},
        {"an archive of an array", anArray, ORVSTATUS_API_BAD_PARAMETER},
        {"an empty map", create(CSettingsMap::New()), ORVSTATUS_API_BAD_PARAMETER},
        {"no port", create(without("MultiTouchAPIClientIdentifier")), ORVSTATUS_API_BAD_PARAMETER},
        {"no application", create(without("MultiTouchAPIClientAppIdentifier")), ORVSTATUS_API_BAD_PARAMETER},
        {"port of another type", create(portAsInteger), ORVSTATUS_API_BAD_PARAMETER},
        {"empty port", create(with([](SRegistration& r) { r.port = ""; })), ORVSTATUS_API_BAD_PARAMETER},
        {"empty application", create(with([](SRegistration& r) { r.app = ""; })), ORVSTATUS_API_BAD_PARAMETER},
        {"a port with a slash", create(with([](SRegistration& r) { r.port = "com.example/port"; })),
         ORVSTATUS_API_BAD_PARAMETER},
        {"a path as port", create(with([](SRegistration& r) { r.port = "../../tmp/sock"; })),
         ORVSTATUS_API_BAD_PARAMETER},
        {"parent folder", create(with([](SRegistration& r) { r.port = ".."; })), ORVSTATUS_API_BAD_PARAMETER},
        {"too long", create(with([](SRegistration& r) { r.port = std::string(200, 'p'); })),
         ORVSTATUS_API_BAD_PARAMETER},
        {"the driver's port", create(with([](SRegistration& r) { r.port = "com.orvel.GlidewellMessageServer"; })),
         ORVSTATUS_API_BAD_PARAMETER},
        {"the pen driver's port",
         create(with([](SRegistration& r) { r.port = "com.orvel.QuillmarkMessageServer"; })),
         ORVSTATUS_API_BAD_PARAMETER},
        {"a create under another key", anotherKey, ORVSTATUS_METHOD_NOT_IMPLEMENTED},
        {"get", RegistrationPacket(ECommandGet, RegistrationMap(kept)), ORVSTATUS_METHOD_NOT_IMPLEMENTED},
        {"destroy of a client never registered", RegistrationPacket(ECommandDestroy, RegistrationMap(unknown)),
         ORVSTATUS_OBJECT_NOT_FOUND},
        {"destroy of an application never registered",
         RegistrationPacket(ECommandDestroy, RegistrationMap(SRegistration{})), ORVSTATUS_OBJECT_NOT_FOUND},
        {"destroy without data", RegistrationPacket(ECommandDestroy, nullptr), ORVSTATUS_PACKET_NO_DATA},
        {"set of a client never registered", move(unknown, kept.rect), ORVSTATUS_OBJECT_NOT_FOUND},
        {"set from a rectangle the client does not have", move(kept, elsewhere.rect), ORVSTATUS_OBJECT_NOT_FOUND},
        {"set of an unknown type", move(unknownType, kept.rect),
         ORVSTATUS_API_BAD_PARAMETER},
    };
    // Every case goes to the same manager in turn, so a case that wrongly changed something would
    // also show up in the checks of the later cases.
    for (const Case& c : cases) {
        mCapture.Clear();
        EXPECT_EQ(Answer(mManager, c.packet), c.status) << c.what;
        const Manager::SRegistry now = Registry();
        EXPECT_EQ(now.fingerConsumers, before.fingerConsumers) << c.what;
        EXPECT_EQ(ClientCount(now), 1u) << c.what;
        EXPECT_EQ(now.sendPortApps, before.sendPortApps) << c.what;
        EXPECT_EQ(mManager.ports.size(), 1u) << c.what;
        // Records, not only assertions: a refused request leaves no report of any kind.
        EXPECT_TRUE(mCapture.Records().empty()) << c.what;
    }
}

TEST_F(RegistrationTest, DuplicatesOnePortPerApplicationAndTheLastDestroyClosesIt)
{
    SRegistration first;
    first.port = "com.example.first";
    SRegistration second = first;
    // second is the same application under another port, and its userData of 2 makes it a client
    // distinct from first.
    second.port = "com.example.second";
    second.userData = 2;
    // Each answers 0, whatever status the request came with.
    EXPECT_EQ(Perform(mManager, ECommandCreate, RegistrationMap(first), 5), ORVSTATUS_SUCCESS);
    // The same client again: still registered, once.
    EXPECT_EQ(Perform(mManager, ECommandCreate, RegistrationMap(first), 5), ORVSTATUS_SUCCESS);
    // Sending the same client twice kept one client and made no second port.
    ASSERT_EQ(mManager.ports.size(), 1u);
    EXPECT_EQ(mManager.ports[0]->name, "com.example.first");
    EXPECT_EQ(mManager.GetSendPort(first.app), mManager.ports[0]);
    // Registered again under another port: the application moves there, and
    // every frame of it goes to the new port, none to the old.
    EXPECT_EQ(Perform(mManager, ECommandCreate, RegistrationMap(second), 5), ORVSTATUS_SUCCESS);
    Manager::SRegistry reg = Registry();
    // first and second are distinct clients of one application, so its finger consumer list holds
    // two.
    ASSERT_EQ(reg.fingerConsumers.at(first.app).size(), 2u);
    // The newest first.
    EXPECT_EQ(reg.fingerConsumers.at(first.app).front().userData, 2);
    ASSERT_EQ(mManager.ports.size(), 2u);
    EXPECT_EQ(mManager.ports[1]->name, "com.example.second");
    // The application's send port is now the second port, so the frame sent next goes only there.
    EXPECT_EQ(mManager.GetSendPort(first.app), mManager.ports[1]);
    mManager.SendEventToClient(CSettingsMap::New(), first.app);
    EXPECT_EQ(mManager.ports[0]->sent.size(), 0u);
    EXPECT_EQ(mManager.ports[1]->sent.size(), 1u);
    // The same port again makes no new one.
    Create(first);
    // Going back from the second port name to the first opens a new, third port instead of reusing
    // the first; a repeat under the current port reuses it.
    EXPECT_EQ(mManager.ports.size(), 3u) << "back to the first port";
    Create(first);
    EXPECT_EQ(mManager.ports.size(), 3u);

    // The destroy matches first by its fields and removes it; second remains, and so does the
    // application's send port.
    EXPECT_EQ(Perform(mManager, ECommandDestroy, RegistrationMap(first), 5), ORVSTATUS_SUCCESS);
    reg = Registry();
    EXPECT_EQ(reg.fingerConsumers.at(first.app).size(), 1u);
    EXPECT_EQ(reg.sendPortApps, std::vector<std::string>{first.app});
    // Nothing left to match: no change, and the client learns it.
    EXPECT_EQ(Perform(mManager, ECommandDestroy, RegistrationMap(first)), ORVSTATUS_OBJECT_NOT_FOUND);
    // The last client of the application is gone, so its send port is released too.
    Destroy(second);
    reg = Registry();
    EXPECT_EQ(reg.fingerConsumers.count(first.app), 0u);
    EXPECT_TRUE(reg.sendPortApps.empty());
    EXPECT_EQ(mManager.GetSendPort(first.app), nullptr);
}

TEST_F(RegistrationTest, RectanglesMatchWithinSixteenUnitsInTheLastPlace)
{
    SRegistration r;
    r.mode = 1;
    r.rect = SDoubleRect(SDoublePoint(10, 20), 300, 400, 0);
    Create(r);
    // Steps value up by ulps representable doubles.
    auto moved = [](double value, int ulps) {
        for (int i = 0; i < ulps; ++i) {
            value = std::nextafter(value, 1e300);
        }
        return value;
    };
    SRegistration far = r;
    // Height 17 ulps off is too far: the destroy matches nothing, and the observer stays.
    far.rect.height = moved(400, 17);
    Destroy(far);
    EXPECT_EQ(Registry().fingerObservers.size(), 1u);
    SRegistration near = r;
    // 16 ulps off on two coordinates at once still matches, so the observer and its send port go.
    near.rect.origin.x = moved(10, 16);
    near.rect.height = moved(400, 16);
    Destroy(near);
    EXPECT_TRUE(Registry().fingerObservers.empty());
    EXPECT_TRUE(Registry().sendPortApps.empty());
}

TEST_F(RegistrationTest, SetMovesTheRectangleOfTheClientRegisteredWithTheOldOne)
{
    SRegistration blob;
    blob.type = 3;
    blob.rect = SDoubleRect(SDoublePoint(1, 1), 10, 10, 0);
    Create(blob);
    // Sends a set with the new rectangle and the old one to match; the request carries status 5.
    auto set = [this](const SRegistration& r, const SDoubleRect& oldRect, const SDoubleRect& newRect) {
        auto map = RegistrationMap(r);
        map->SetKeyAndObject("MultiTouchHitRect", Manager::RectToMap(newRect));
        map->SetKeyAndObject("MultiTouchOldHitRect", Manager::RectToMap(oldRect));
        return Perform(mManager, ECommandSet, map, 5);
    };
    const SDoubleRect wrongOld(SDoublePoint(2, 2), 10, 10, 0);
    const SDoubleRect newRect(SDoublePoint(5, 6), 7, 8, 0);
    // The old rectangle differs from the client's, so nothing is found and the rectangle stays as
    // it was.
    EXPECT_EQ(set(blob, wrongOld, newRect), ORVSTATUS_OBJECT_NOT_FOUND);
    EXPECT_EQ(Registry().blobConsumers.at(blob.app).front().hitRect, blob.rect);
    // With the right old rectangle, the client's rectangle is replaced in place.
    EXPECT_EQ(set(blob, blob.rect, newRect), ORVSTATUS_SUCCESS);
    EXPECT_EQ(Registry().blobConsumers.at(blob.app).front().hitRect, newRect);
    // The client is now known by its new rectangle.
    SRegistration after = blob;
    after.rect = newRect;
    Destroy(after);
    EXPECT_EQ(Registry().blobConsumers.count(blob.app), 0u);

    // A raw consumer, registered with the empty rectangle.
    SRegistration raw;
    raw.type = 4;
    Create(raw);
    mCapture.Clear();
    // Raw data has no rectangle: the peer's request is refused, nothing said.
    EXPECT_EQ(set(raw, raw.rect, newRect), ORVSTATUS_API_BAD_PARAMETER);
    EXPECT_TRUE(mCapture.Assertions().empty());
    // The raw client's rectangle stays zero after the refused set.
    EXPECT_TRUE(Registry().rawConsumers.at(raw.app).front().hitRect.IsZero());
}

TEST_F(RegistrationTest, RemovingAllClientsOfAnApplicationLeavesTheOthers)
{
    SRegistration a;
    a.app = "com.example.A.1";
    SRegistration aObserver = a;
    aObserver.mode = 1;
    aObserver.type = 4;
    SRegistration b;
    b.app = "com.example.B.2";
    b.mode = 0x20000000;
    // a is a finger consumer and aObserver a raw observer of the same application; b is a greedy
    // observer of another application.
    for (const SRegistration& r : {a, aObserver, b}) {
        Create(r);
    }
    // CheckForCallbacks holds while the application has any client registered.
    EXPECT_TRUE(mManager.CheckForCallbacks(a.app));
    mManager.RemoveAllClients(a.app);
    EXPECT_FALSE(mManager.CheckForCallbacks(a.app));
    const Manager::SRegistry reg = Registry();
    EXPECT_EQ(ClientCount(reg), 1u);
    EXPECT_EQ(reg.greedyObservers.size(), 1u);
    // Only b's application keeps a send port.
    EXPECT_EQ(reg.sendPortApps, std::vector<std::string>{b.app});
}

TEST_F(RegistrationTest, NoPortNoClient)
{
    // Making the port fails, so the create answers CANT_OPEN_PORT, files nothing and reports the
    // failure.
    mManager.refusePorts = true;
    EXPECT_EQ(Perform(mManager, ECommandCreate, RegistrationMap(SRegistration{})), ORVSTATUS_CANT_OPEN_PORT);
    EXPECT_EQ(ClientCount(Registry()), 0u);
    EXPECT_TRUE(Reported(mCapture, "Oops - could not add new client due to NULL port"));
}

// Applications are bounded: one more than the bound is refused with a
// status, nothing changed and nothing said; a client of an application
// already registered, a move of one to another port, and a new one once
// another has gone are taken as ever.
TEST_F(RegistrationTest, ApplicationsPastTheBoundAreRefusedWithAStatus)
{
    SRegistration r;
    // Fills the bound with one client each from kMaxApplications distinct applications.
    for (size_t i = 0; i < Manager::kMaxApplications; ++i) {
        r.app = "com.example.Many." + std::to_string(i);
        ASSERT_EQ(Perform(mManager, ECommandCreate, RegistrationMap(r)), ORVSTATUS_SUCCESS) << i;
    }
    const Manager::SRegistry full = Registry();
    SRegistration oneMore = r;
    oneMore.app = "com.example.OneMore.1";
    // One more application is refused with RESOURCE_FULL, and the send port list is unchanged.
    EXPECT_EQ(Perform(mManager, ECommandCreate, RegistrationMap(oneMore)), ORVSTATUS_RESOURCE_FULL);
    EXPECT_EQ(Registry().sendPortApps, full.sendPortApps);
    EXPECT_EQ(ClientCount(Registry()), Manager::kMaxApplications);
    EXPECT_EQ(mManager.ports.size(), Manager::kMaxApplications) << "a port was made for the refused one";

    // A second client of an application already registered takes no new application slot, so it is
    // accepted.
    SRegistration another = r;
    another.mode = 1;
    EXPECT_EQ(Perform(mManager, ECommandCreate, RegistrationMap(another)), ORVSTATUS_SUCCESS);
    SRegistration moved = r;
    moved.port = "com.example.moved";
    EXPECT_EQ(Perform(mManager, ECommandCreate, RegistrationMap(moved)), ORVSTATUS_SUCCESS);
    // Removing every client of r's application frees its slot, so oneMore now fits.
    mManager.RemoveAllClients(r.app);
    EXPECT_EQ(Perform(mManager, ECommandCreate, RegistrationMap(oneMore)), ORVSTATUS_SUCCESS);
    EXPECT_TRUE(mCapture.Assertions().empty());
}

// Each application has its share of clients, whatever its registries: a
// new one past it is refused with a status, no port made and nothing said,
// while another application still registers; one registered already is
// taken again (a move of its application to another port too), and a new
// one once another of its own has gone. Every application can hold its
// share at once.
TEST_F(RegistrationTest, AnApplicationPastItsShareAloneIsRefusedWithAStatus)
{
    // Every kind of registry.
    const int64_t kinds[][2] = {{2, 0}, {2, 1}, {2, 2}, {2, 0x20000000}, {3, 0}, {3, 1}, {4, 0}, {4, 1}};
    std::vector<SRegistration> all;
    for (size_t i = 0; i < Manager::kMaxClientsPerApplication; ++i) {
        SRegistration r;
        r.app = "com.example.Greedy.1";
        // Cycles through the eight kinds, so the share is counted across every registry together.
        r.type = kinds[i % 8][0];
        r.mode = kinds[i % 8][1];
        r.userData = static_cast<int64_t>(i);
        ASSERT_EQ(Perform(mManager, ECommandCreate, RegistrationMap(r)), ORVSTATUS_SUCCESS) << i;
        all.push_back(r);
    }
    const size_t portsMade = mManager.ports.size();
    // One more client of each kind, made new by userData -1, is refused.
    for (size_t k = 0; k < 8; ++k) {
        SRegistration oneMore = all[k];
        oneMore.userData = -1;
        EXPECT_EQ(Perform(mManager, ECommandCreate, RegistrationMap(oneMore)), ORVSTATUS_RESOURCE_FULL) << k;
    }
    EXPECT_EQ(ClientCount(Registry()), Manager::kMaxClientsPerApplication);
    EXPECT_EQ(mManager.ports.size(), portsMade) << "a port was made for a refused client";
    SRegistration other = all.back();
    other.app = "com.example.Other.2";
    // Another application still registers with its first client.
    EXPECT_EQ(Perform(mManager, ECommandCreate, RegistrationMap(other)), ORVSTATUS_SUCCESS);

    // all[3] is already registered, so sending it again succeeds without adding a client, and so
    // does the move of all[4] to another port.
    EXPECT_EQ(Perform(mManager, ECommandCreate, RegistrationMap(all[3])), ORVSTATUS_SUCCESS);
    SRegistration moved = all[4];
    moved.port = "com.example.moved";
    EXPECT_EQ(Perform(mManager, ECommandCreate, RegistrationMap(moved)), ORVSTATUS_SUCCESS);
    // Destroying all[0] frees one place in the share, which instead then takes.
    EXPECT_EQ(Perform(mManager, ECommandDestroy, RegistrationMap(all[0])), ORVSTATUS_SUCCESS);
    SRegistration instead = all[0];
    instead.userData = -1;
    EXPECT_EQ(Perform(mManager, ECommandCreate, RegistrationMap(instead)), ORVSTATUS_SUCCESS);
    // Greedy.1 is back at its share, plus the one client of Other.2.
    EXPECT_EQ(ClientCount(Registry()), Manager::kMaxClientsPerApplication + 1);

    // Every application its whole share.
    for (size_t app = 2; app < Manager::kMaxApplications; ++app) {
        for (size_t i = 0; i < Manager::kMaxClientsPerApplication; ++i) {
            SRegistration r;
            r.app = "com.example.Full." + std::to_string(app);
            r.mode = 1;
            r.userData = static_cast<int64_t>(i);
            ASSERT_EQ(Perform(mManager, ECommandCreate, RegistrationMap(r)), ORVSTATUS_SUCCESS) << app << " " << i;
        }
    }
    // Even with every application holding its share, the total stays within kMaxClients.
    EXPECT_LE(ClientCount(Registry()), Manager::kMaxClients);
    EXPECT_TRUE(mCapture.Assertions().empty());
}

// A failed send drops the application only through the port it is
// registered with: one made for an earlier registration of it (removed, or
// moved since) drops nothing of the later one.
TEST_F(RegistrationTest, AFailedSendThroughAnEarlierRegistrationsPortDropsNothing)
{
    SRegistration r;
    Create(r);
    // The port of the first registration, which the Destroy below releases.
    const std::shared_ptr<CDriverMessageSendPort> earlier = mManager.GetSendPort(r.app);
    Destroy(r);
    Create(r);
    // The re-registration has its own port, so the earlier one matches nothing: false, and the
    // client stays.
    EXPECT_FALSE(mManager.RemoveAllClientsOfPort(r.app, earlier));
    EXPECT_EQ(ClientCount(Registry()), 1u);
    SRegistration moved = r;
    moved.port = "com.example.moved";
    Create(moved);
    // ports[1] served the registration before the move, so it no longer drops the application
    // either.
    EXPECT_FALSE(mManager.RemoveAllClientsOfPort(r.app, mManager.ports[1]));
    EXPECT_EQ(ClientCount(Registry()), 1u);
    // Only the current send port drops the application, and with it its send port entry.
    EXPECT_TRUE(mManager.RemoveAllClientsOfPort(r.app, mManager.GetSendPort(r.app)));
    EXPECT_EQ(ClientCount(Registry()), 0u);
    EXPECT_TRUE(Registry().sendPortApps.empty());
}

TEST_F(RegistrationTest, AFailedSendDropsEveryClientOfTheApplication)
{
    SRegistration r;
    Create(r);
    SRegistration observer = r;
    observer.mode = 1;
    Create(observer);
    // A frame map that carries a frame number, so the packet's data can be checked on the way out.
    auto frame = CSettingsMap::New();
    frame->SetKeyAndInteger("MultiTouchFrameNumber", 9);
    mManager.SendEventToClient(frame, r.app);
    ASSERT_EQ(mManager.ports[0]->sent.size(), 1u);
    // The frame packet: set, keys 511 and 513, the map as settings data.
    CEventPacket& sent = mManager.ports[0]->sent[0];
    EXPECT_EQ(sent.Command(), ECommandSet);
    EXPECT_EQ(sent.ObjectKey(0)->Identifier(), EObjectIDMultiTouchAPI);
    EXPECT_EQ(sent.ObjectKey(0)->AddressMode(), EAddrModeByIndex);
    // The multi-touch API object is addressed by index 0.
    EXPECT_EQ(sent.ObjectKey(0)->ReferenceInt(), 0u);
    EXPECT_EQ(sent.ObjectKey(1)->Identifier(), EParameterIDMultiTouchEvent);
    // The packet has only two keys; the third is empty.
    EXPECT_TRUE(sent.ObjectKey(2)->IsEmpty());
    std::shared_ptr<CSettingsMap> carried;
    ASSERT_TRUE(sent.TryUnPackData_(carried));
    EXPECT_EQ(carried->IntegerForKeyWithDefault("MultiTouchFrameNumber", int64_t{0}), 9);
    EXPECT_EQ(ClientCount(Registry()), 2u);

    // The port now answers failure, so one failed send drops both clients of the application and
    // its send port.
    mManager.ports[0]->answer = ORVSTATUS_FAILURE;
    mManager.SendEventToClient(frame, r.app);
    EXPECT_EQ(ClientCount(Registry()), 0u);
    EXPECT_TRUE(Registry().sendPortApps.empty());
    // Later frames for the application find no port and are dropped.
    mManager.SendEventToClient(frame, r.app);
    // The third send finds no port and is never made, so the port still holds the two earlier
    // packets.
    EXPECT_EQ(mManager.ports[0]->sent.size(), 2u);
}

} // namespace
