/*
 * Tests how the messaging server dispatches requests, mostly without a port, by passing raw bytes
 * and a message id to ProcessRequest. Each test then checks the reply bytes, how many times the
 * fake tree was called, and what diagnostics were written. Transit records are pushed to their
 * size and key limits, and event packets are checked against a golden reply and against headers
 * that break the packet rules. A throwing handler must come back as a failure status. Two tests go
 * through a real port with a client, and two build a server the way the driver does, to see it
 * give up on a name another process serves or on a runtime folder open to others.
 */
#include "Mac/Common/Communication/MacMessagingServer.h"

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvNotice.h"
#include "Common/Foundation/OrvStatus.h"
#include "Mac/Common/Communication/MacMessagingClient.h"
#include "Mac/Common/Communication/TransitRecord.h"
#include "Platform/Clock.h"
#include "Platform/MessagePort.h"
#include "tests/Mac/Common/Communication/CommunicationTestSupport.h"
#include "tests/Platform/ScopedEnv.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using orveltest::DiagCapture;
using orveltest::FakeTree;
using Bytes = std::vector<uint8_t>;

// Builds an object key in the field order mode, identifier, an always-zero third field, reference.
// The default is by-index addressing with no reference.
TRANSIT_OBJECT_KEY Key(uint16_t identifier, uint32_t mode = EAddrModeByIndex, uint32_t reference = 0)
{
    return TRANSIT_OBJECT_KEY{mode, identifier, 0, reference};
}

// A transit record of `sizeOfData` declared bytes, carrying `carried` bytes.
Bytes Transit(uint32_t command, const std::vector<TRANSIT_OBJECT_KEY>& keys, uint32_t sizeOfData, size_t carried)
{
    // The record starts zeroed, so every key slot past the given ones stays all zero, as do the
    // fields not set below.
    TransitRecord record{};
    for (size_t i = 0; i < keys.size(); ++i) {
        record.objectKey[i] = keys[i];
    }
    record.sizeOfData = sizeOfData;
    record.source = 2;
    record.command = command;
    // The carried bytes follow the header and count up from 0x10, wrapping at 0xFF. This lets a
    // reply's data area be traced back to the request, as the 0xFFFF test does with its first
    // byte.
    Bytes bytes(kTransitRecordSize + carried, 0);
    std::memcpy(bytes.data(), &record, kTransitRecordSize);
    for (size_t i = 0; i < carried; ++i) {
        bytes[kTransitRecordSize + i] = static_cast<uint8_t>(0x10 + i);
    }
    return bytes;
}

// Drops trailing bytes. Used to cut a record to one byte short of its header.
Bytes Shortened(Bytes bytes, size_t size)
{
    bytes.resize(size);
    return bytes;
}

// The buffer is exactly GetSerializedSize long. A failed serialization is reported, but the test
// goes on with whatever bytes the buffer holds.
Bytes Serialize(const CEventPacket& packet)
{
    Bytes block(packet.GetSerializedSize());
    EXPECT_TRUE(packet.SerializeToBuffer(block.data(), static_cast<uint32_t>(block.size())));
    return block;
}

// Overwrites bytes in place and never grows the vector, so at plus the number of values must not
// pass the end of bytes.
void Put(Bytes& bytes, size_t at, std::initializer_list<uint8_t> values)
{
    std::copy(values.begin(), values.end(), bytes.begin() + static_cast<long>(at));
}

// Each test gets a fresh tree, a server routed to that tree, and its own capture of syslog lines
// and assertions.
class ServerDispatch : public ::testing::Test {
protected:
    FakeTree tree;
    CMacMessagingServer server{tree};   // dispatch only: no port
    DiagCapture diag;
};

TEST_F(ServerDispatch, TransitRecordsAtTheSizeBoundaries)
{
    // The driver object with the SaveAllPrefs parameter, the key pair most cases route to.
    const std::vector<TRANSIT_OBJECT_KEY> driverValue = {Key(EObjectIDDriver), Key(EParameterIDSaveAllPrefs)};
    struct Case {
        const char* what;
        Bytes message;
        std::optional<Bytes> reply;   // none: no reply
        const char* log;              // a syslog line it must write, or null
        int routed;                   // calls of the tree
    };
    // Expected 8-byte reply when a get declares no data room: 0xFFFF in the first four bytes
    // (little-endian) and a zero size after it.
    const Bytes getNoRoom = [] {
        Bytes r(8, 0);
        Put(r, 0, {0xFF, 0xFF, 0, 0});   // the answer (4 bytes) has no room: failure, nothing valid
        return r;
    }();
    // The header is 136 bytes, as the logs show. "Claims 100, carries 50" arrives as 136+50=186
    // but needs 136+100=236. A get into four or eight bytes answers with status 0, size 4 and the
    // tree's value 0x11223344 in little-endian. The eight-byte reply keeps the full declared data
    // area, so the last four bytes stay zero.
    const Case cases[] = {
        {"135 bytes", Shortened(Transit(ECommandFlush, driverValue, 0, 0), 135), std::nullopt,
         "*** transit record unusually small (135 instead of 136) ***", 0},
        {"flush without data", Transit(ECommandFlush, driverValue, 0, 0), Bytes(8, 0), nullptr, 1},
        {"get without room", Transit(ECommandGet, driverValue, 0, 0), getNoRoom, nullptr, 1},
        {"get into four bytes", Transit(ECommandGet, driverValue, 4, 4),
         Bytes{0, 0, 0, 0, 4, 0, 0, 0, 0x44, 0x33, 0x22, 0x11}, nullptr, 1},
        {"get into eight bytes", Transit(ECommandGet, driverValue, 8, 8),
         Bytes{0, 0, 0, 0, 4, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0}, nullptr, 1},
        {"claims 100, carries 50", Transit(ECommandSet, driverValue, 100, 50), std::nullopt,
         "*** transit record unexpectedly small (186 instead of 236) ***", 0},
        {"0x10000 bytes", Transit(ECommandSet, driverValue, 0x10000, 0), std::nullopt,
         "*** transit record unusually large ***", 0},
        {"ten keys",
         Transit(ECommandGet, std::vector<TRANSIT_OBJECT_KEY>(10, Key(EObjectIDDriver)), 4, 4), std::nullopt,
         "*** transit record with unusable object keys ***", 0},
        {"text key from afar",
         Transit(ECommandGet, {Key(EObjectIDDriver), Key(EObjectIDTDList, EAddrModeByString, 0x1000)}, 4, 4),
         std::nullopt, "*** transit record with unusable object keys ***", 0},
        {"unknown command", Transit(77, driverValue, 4, 4), std::nullopt,
         "*** transit record with unknown command ***", 0},
    };
    // Every case runs twice. ForgetSaid clears the remembered notice kinds, so the first run logs
    // again even if an earlier case or test already said that kind.
    for (const auto& c : cases) {
        OrvNotice::ForgetSaid();
        diag.Clear();
        tree.calls = 0;
        // An empty optional means the server sends nothing back.
        const MessagePortReply reply = server.ProcessRequest(c.message, kMessageIDTransitRecord);
        EXPECT_EQ(reply, c.reply) << c.what;
        EXPECT_EQ(tree.calls, c.routed) << c.what;
        if (c.log) {
            EXPECT_TRUE(diag.HasSyslog(c.log)) << c.what;
        }
        // The peer's record is refused or answered; never asserted.
        EXPECT_TRUE(diag.Assertions().empty()) << c.what;
        if (!c.log) {
            EXPECT_TRUE(diag.Records().empty()) << c.what;
        }
        // The same refusal again gets the same answer, and the kind is not
        // said a second time.
        diag.Clear();
        // The second run must give the same reply and, for a refusal, write no new record, because
        // each notice kind is said only once.
        EXPECT_EQ(server.ProcessRequest(c.message, kMessageIDTransitRecord), c.reply) << c.what;
        if (c.log) {
            EXPECT_TRUE(diag.Records().empty()) << c.what;
        }
    }
}

TEST_F(ServerDispatch, TransitRecordOfExactly0xFFFFGoesOnAndIsRemote)
{
    // 0xFFFF is both declared and carried. It is the largest size accepted, since the 0x10000 case
    // above is refused.
    const Bytes message = Transit(ECommandSet, {Key(EObjectIDDriver), Key(EParameterIDSaveAllPrefs)}, 0xFFFF, 0xFFFF);
    const MessagePortReply reply = server.ProcessRequest(message, kMessageIDTransitRecord);
    ASSERT_TRUE(reply.has_value());
    // 8-byte header plus the whole declared data area: status 0, then size 0xFFFF.
    EXPECT_EQ(reply->size(), 8u + 0xFFFF);
    EXPECT_EQ(orveltest::Le32(reply->data()), 0u);
    EXPECT_EQ(orveltest::Le32(reply->data() + 4), 0xFFFFu);
    EXPECT_TRUE(diag.Assertions().empty());
    EXPECT_EQ(tree.calls, 1);
    // A request that arrives through ProcessRequest reaches the tree marked as remote.
    EXPECT_TRUE(tree.lastWasRemote);
    EXPECT_EQ(tree.lastKeys, (std::vector<int>{EObjectIDDriver, EParameterIDSaveAllPrefs}));
    EXPECT_EQ((*reply)[8], 0x10);   // the data area carries the packet's data back
}

// Layout traced from the golden bytes: magic, version and total size, status at 0x0C, command at
// 0x0E, then 10-byte keys from 0x12. The header fields run up to 0x94, followed by one 16-byte
// fixup pointing at 4 bytes at 0xA4. 0xA4+4 gives the total size 0xA8, which is 168 bytes.
TEST_F(ServerDispatch, GoldenReplyToASmallGet)
{
    CEventPacket request;
    request.SetCommand(ECommandGet).AddKey(EObjectIDDriver).AddKey(EParameterIDSaveAllPrefs);
    const MessagePortReply reply = server.ProcessRequest(Serialize(request), kMessageIDEventPacket);

    Bytes golden(0xA8, 0);
    Put(golden, 0x00, {0x4C, 0x4B, 0x51, 0x52});   // magic
    Put(golden, 0x04, {0x01, 0, 0, 0});             // version
    Put(golden, 0x08, {0xA8, 0, 0, 0});             // total size
    Put(golden, 0x0E, {0x01, 0, 0, 0});             // get
    Put(golden, 0x12, {0, 0, 0, 0, 0x01, 0x00, 0, 0, 0, 0});   // key 0: id 1
    Put(golden, 0x1C, {0, 0, 0, 0, 0x66, 0x00, 0, 0, 0, 0});   // key 1: id 102
    Put(golden, 0x80, {0x04, 0, 0, 0});             // data size
    Put(golden, 0x8C, {0x01, 0, 0, 0});             // one fixup
    Put(golden, 0x94, {0x01, 0, 0, 0, 0, 0, 0, 0, 0x04, 0, 0, 0, 0xA4, 0, 0, 0});   // the data
    // The tree's value, little-endian, in the data area.
    Put(golden, 0xA4, {0x44, 0x33, 0x22, 0x11});
    EXPECT_EQ(reply, golden);
    EXPECT_TRUE(tree.lastWasRemote);
}

// The status in a request's header is the sender's: a handler that sets
// none (this tree's flush) answers 0, never what the request carried.
TEST_F(ServerDispatch, TheStatusARequestCarriesIsNotItsAnswer)
{
    CEventPacket request;
    // The request carries status 5. The flush handler sets none, so the reply must still say
    // success.
    request.SetCommand(ECommandFlush).AddKey(EObjectIDDriver).SetStatus(5);
    const MessagePortReply reply = server.ProcessRequest(Serialize(request), kMessageIDEventPacket);
    ASSERT_TRUE(reply.has_value());
    Bytes copy = *reply;
    CEventPacket answer;
    ASSERT_EQ(answer.DeserializeFromBuffer(copy.data(), copy.size()), ORVSTATUS_SUCCESS);
    EXPECT_EQ(answer.Status(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(tree.calls, 1);
}

TEST_F(ServerDispatch, UnreadablePacketIsNotRoutedAndFails)
{
    CEventPacket request;
    request.SetCommand(ECommandSet).AddKey(EObjectIDDriver).PackData_<uint32_t>(5);
    Bytes block = Serialize(request);
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // 100 bytes ends inside the header, which runs past 0x94.
    Bytes truncated(block.begin(), block.begin() + 100);
    Bytes lying = block;
    // The total-size field at 0x08 now says 65535, far more than the block holds.
    Put(lying, 0x08, {0xFF, 0xFF, 0, 0});   // claims more than arrived
    Bytes badMagic = block;
    badMagic[0] = 0;
    // Unlike a refused transit record, each unreadable packet still gets a packet reply, and that
    // reply carries a failure status.
    for (const Case& c : {Case{"truncated", truncated}, Case{"lying size", lying}, Case{"bad magic", badMagic}}) {
        const MessagePortReply reply = server.ProcessRequest(c.bytes, kMessageIDEventPacket);
        ASSERT_TRUE(reply.has_value()) << c.what;
        Bytes copy = *reply;
        CEventPacket answer;
        ASSERT_EQ(answer.DeserializeFromBuffer(copy.data(), copy.size()), ORVSTATUS_SUCCESS) << c.what;
        EXPECT_EQ(answer.Status(), ORVSTATUS_FAILURE) << c.what;
    }
    EXPECT_EQ(tree.calls, 0);
}

TEST_F(ServerDispatch, PacketsOutsideThePacketRulesAreRefusedUnrouted)
{
    CEventPacket request;
    request.SetCommand(ECommandSet).AddKey(EObjectIDDriver).AddKey(EParameterIDSaveAllPrefs).PackData_<uint32_t>(5);
    const Bytes block = Serialize(request);
    struct Case {
        const char* what;
        // 0x0E is the command, 0x12 the first key's mode, and 0x1C the second key's mode (0x12
        // plus one 10-byte key).
        size_t at;   // where the bytes go: a key's addressing mode, or the command
        std::initializer_list<uint8_t> bytes;
        uint16_t status;
        int routed;
    };
    const Case cases[] = {
        {"as sent", 0x1C, {0, 0, 0, 0}, ORVSTATUS_SUCCESS, 1},
        {"last key, mode 7", 0x1C, {7, 0, 0, 0}, ORVSTATUS_RESOURCE_BAD, 0},
        {"last key, mode 9", 0x1C, {9, 0, 0, 0}, ORVSTATUS_RESOURCE_BAD, 0},
        {"first key, mode 8", 0x12, {8, 0, 0, 0}, ORVSTATUS_RESOURCE_BAD, 0},
        {"command 11", 0x0E, {11, 0, 0, 0}, ORVSTATUS_RESOURCE_BAD, 0},
        // The top bit set is out of range too, not a negative number below it.
        {"last key, mode 0x80000000", 0x1C, {0, 0, 0, 0x80}, ORVSTATUS_RESOURCE_BAD, 0},
        {"last key, mode 0xFFFFFFFF", 0x1C, {0xFF, 0xFF, 0xFF, 0xFF}, ORVSTATUS_RESOURCE_BAD, 0},
        {"first key, mode 0x80000006", 0x12, {6, 0, 0, 0x80}, ORVSTATUS_RESOURCE_BAD, 0},
        {"command 0x80000000", 0x0E, {0, 0, 0, 0x80}, ORVSTATUS_RESOURCE_BAD, 0},
        {"command 0xFFFFFFFF", 0x0E, {0xFF, 0xFF, 0xFF, 0xFF}, ORVSTATUS_RESOURCE_BAD, 0},
        {"command 0x80000001", 0x0E, {1, 0, 0, 0x80}, ORVSTATUS_RESOURCE_BAD, 0},
    };
    for (const Case& c : cases) {
        tree.calls = 0;
        // Each case starts from a fresh copy, so one case's changed bytes never carry into the
        // next.
        Bytes bytes = block;
        Put(bytes, c.at, c.bytes);
        const MessagePortReply reply = server.ProcessRequest(bytes, kMessageIDEventPacket);
        ASSERT_TRUE(reply.has_value()) << c.what;
        Bytes copy = *reply;
        CEventPacket answer;
        ASSERT_EQ(answer.DeserializeFromBuffer(copy.data(), copy.size()), ORVSTATUS_SUCCESS) << c.what;
        EXPECT_EQ(answer.Status(), c.status) << c.what;
        EXPECT_EQ(tree.calls, c.routed) << c.what;
    }
}

TEST_F(ServerDispatch, ExceptionInTheHandlerBecomesAFailure)
{
    // The hook runs inside the tree's handling, so the throw comes from within the routed call.
    tree.duringRequest = [] { throw std::runtime_error("broken"); };
    CEventPacket request;
    request.SetCommand(ECommandGet).AddKey(EObjectIDDriver);
    const MessagePortReply reply = server.ProcessRequest(Serialize(request), kMessageIDEventPacket);
    ASSERT_TRUE(reply.has_value());
    Bytes copy = *reply;
    CEventPacket answer;
    ASSERT_EQ(answer.DeserializeFromBuffer(copy.data(), copy.size()), ORVSTATUS_SUCCESS);
    EXPECT_EQ(answer.Status(), ORVSTATUS_FAILURE);

    // The same throw on the transit path: the first four bytes of the reply carry the failure
    // status.
    const MessagePortReply transit =
        server.ProcessRequest(Transit(ECommandGet, {Key(EObjectIDDriver)}, 4, 4), kMessageIDTransitRecord);
    ASSERT_TRUE(transit.has_value());
    EXPECT_EQ(orveltest::Le32(transit->data()), ORVSTATUS_FAILURE);
}

// A packet is performed by the server's one handler and its answer comes
// back; every other message is the handler's to answer.
TEST_F(ServerDispatch, EveryRequestGoesThroughTheOneHandler)
{
    CEventPacket request;
    request.SetCommand(ECommandGet).AddKey(EObjectIDDriver);
    // value_or turns a missing reply into an empty buffer, so deserialization fails the assertion
    // instead of value() throwing.
    Bytes reply = server.ProcessRequest(Serialize(request), kMessageIDEventPacket).value_or(Bytes{});
    CEventPacket answer;
    ASSERT_EQ(answer.DeserializeFromBuffer(reply.data(), reply.size()), ORVSTATUS_SUCCESS);
    EXPECT_EQ(answer.Status(), ORVSTATUS_SUCCESS);
    uint32_t value = 0;
    EXPECT_TRUE(answer.TryUnPackData_(value));
    EXPECT_EQ(value, tree.value);
    EXPECT_EQ(tree.calls, 1);
    EXPECT_EQ(tree.lastKeys, std::vector<int>{EObjectIDDriver});

    // The byte-order query needs no data and is answered with a single byte.
    EXPECT_EQ(server.ProcessRequest({}, kMessageIDEndianness), MessagePortReply(Bytes{kEndiannessSameAsHost}));
    // Without data, or of an id nobody knows, nothing is answered.
    EXPECT_FALSE(server.ProcessRequest({}, kMessageIDEventPacket).has_value());
    EXPECT_FALSE(server.ProcessRequest({}, kMessageIDTransitRecord).has_value());
    EXPECT_FALSE(server.ProcessRequest(Serialize(request), 0x12345678).has_value());
    // None of the requests after the first reached the tree.
    EXPECT_EQ(tree.calls, 1);
}

// The client connects by server name to the port the test support's DriverPort opens.
TEST(MacMessagingServer, ByteOrderQueryAndUnknownIdOverThePort)
{
    orveltest::DriverPort driver;
    ASSERT_EQ(driver.status, ORVSTATUS_SUCCESS);
    CMacMessagingClient* raw = nullptr;
    ASSERT_EQ(CMacMessagingClient::AllocateAndInitInstance(raw, kGlidewellMessageServerName, 5, 5, true),
              ORVSTATUS_SUCCESS);
    std::unique_ptr<CMacMessagingClient> client(raw);
    MessagePortReply reply;
    EXPECT_EQ(client->SendRawRequest(kMessageIDEndianness, {}, &reply), ORVSTATUS_SUCCESS);
    EXPECT_EQ(reply, (Bytes{1}));
    // The send succeeds even for an unknown id, but nothing is answered.
    EXPECT_EQ(client->SendRawRequest(0x51554954, {1, 2, 3}, &reply), ORVSTATUS_SUCCESS);
    EXPECT_FALSE(reply.has_value());
}

// One server made as the driver makes its own.
struct ServerAttempt {
    // The status and the server are both kept even when init fails; the tests check that the
    // server object exists after a failure.
    explicit ServerAttempt(const char* name)
    {
        CMacMessagingServer* raw = nullptr;
        status = CMacMessagingServer::AllocateAndInitInstance(name, tree, raw);
        server.reset(raw);
    }
    FakeTree tree;
    std::unique_ptr<CMacMessagingServer> server;
    uint16_t status = 0;
};

// A name another process serves is the peer's doing: looked at three times
// a second apart, then said in one line naming that process, never as a
// broken expectation.
TEST(MacMessagingServer, InitGivesUpAfterThreeAttemptsWhileTheNameIsLive)
{
    // A manual clock makes the one-second waits between attempts advance virtual time instead of
    // sleeping.
    plat::ScopedManualClock clock;
    DiagCapture diag;
    // The name is served from this same process, which is why the expected message names getpid().
    orveltest::QuillmarkStandIn live("com.orvel.test.Taken");
    const int64_t before = clock.Now();
    const ServerAttempt attempt("com.orvel.test.Taken");
    EXPECT_EQ(attempt.status, ORVSTATUS_FAILURE);
    ASSERT_NE(attempt.server, nullptr);
    EXPECT_TRUE(diag.Assertions().empty());
    EXPECT_EQ(diag.SyslogMessages(),
              std::vector<std::string>{"Unable to open the message port: another process (" +
                                       std::to_string(::getpid()) + ") serves the message port " +
                                       plat::MessagePortPath("com.orvel.test.Taken")});
    // Three attempts one second apart leave two gaps, so exactly two seconds pass.
    EXPECT_EQ(clock.Now() - before, 2 * plat::kNanosPerSecond);
    // A server that failed to open its port has no run loop.
    EXPECT_EQ(attempt.server->GetRunLoop(), nullptr);
}

TEST(MacMessagingServer, AnUnusableRuntimeFolderIsSaidOnceAtOnce)
{
    plat::ScopedManualClock clock;
    DiagCapture diag;
    const orveltest::TempDir dir;
    const std::string runtime = (dir.Path() / "open").string();
    // The folder is created private, then widened to 0755 so that it is open to others.
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ::chmod(runtime.c_str(), 0755);
    orveltest::ScopedEnv env("ORVEL_RUNTIME_DIR", runtime);
    const int64_t before = clock.Now();
    const ServerAttempt attempt("com.orvel.test.Open");
    EXPECT_EQ(attempt.status, ORVSTATUS_FAILURE);
    // The clock has not moved: a folder open to others is refused at once, with no retries.
    EXPECT_EQ(clock.Now(), before);
    EXPECT_TRUE(diag.Assertions().empty());
    EXPECT_EQ(diag.SyslogMessages(),
              std::vector<std::string>{"Unable to open the message port: the runtime folder " + runtime +
                                       " is open to others (mode 0755); it must be private (mode 0700)"});
}

} // namespace
