/*
 * Checks the driver message send port and its messaging client against peers served on threads of
 * their own or on a bare socket. Requests go out as serialized event packets or legacy transit
 * records, and the peer's reply is read back into the packet or into the caller's receipt and data
 * area. The scripted peer sets each reply's shape, byte order and delay. A manual clock makes
 * time-outs expire in virtual time, and Release must follow each delayed answer so the peer's
 * thread is not left waiting. A diagnostic capture records which assertions each path raises.
 */
#include "Mac/Common/Communication/MacDriverMessageSendPort.h"

#include "Common/Driver/DataPort.h"

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/SerializedEventPacket.h"
#include "Mac/Common/Communication/MacMessagingClient.h"
#include "Platform/Clock.h"
#include "Platform/MessagePort.h"
#include "tests/Mac/Common/Communication/CommunicationTestSupport.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using orveltest::DiagCapture;
using orveltest::QuillmarkStandIn;
using Bytes = std::vector<uint8_t>;

// A get request to the driver object for the save-all-preferences parameter, built anew for each
// send because the reply is unpacked into the same packet.
CEventPacket GetPacket()
{
    CEventPacket packet;
    packet.SetCommand(ECommandGet).AddKey(EObjectIDDriver).AddKey(EParameterIDSaveAllPrefs);
    return packet;
}

// Every caller starts the scripted peer first, since Init is expected to succeed here.
std::shared_ptr<CMacDriverMessageSendPort> ConnectedPort()
{
    auto port = std::make_shared<CMacDriverMessageSendPort>();
    EXPECT_EQ(port->Init(kQuillmarkMessageServerName, true), ORVSTATUS_SUCCESS);
    return port;
}

TEST(MacMessagingClient, StatusOfEachSendResult)
{
    struct Case {
        plat::MessagePortResult result;
        uint16_t status;
    };
    // Failing to hand a request over (send time-out, invalid port) maps to a bad-resource status,
    // while failures after sending (receive time-out, transport error) are plain failures.
    const Case cases[] = {
        {plat::MessagePortResult::Success, 0},
        {plat::MessagePortResult::SendTimeout, ORVSTATUS_OS_BAD_RESOURCE},
        {plat::MessagePortResult::Invalid, ORVSTATUS_OS_BAD_RESOURCE},
        {plat::MessagePortResult::ReceiveTimeout, ORVSTATUS_FAILURE},
        {plat::MessagePortResult::TransportError, ORVSTATUS_FAILURE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MessagingClientStatus(c.result), c.status) << static_cast<int>(c.result);
    }
}

// A peer that takes connections and never reads: a large request cannot be
// handed over in time.
TEST(MacMessagingClient, SendTimeoutAgainstAPeerThatNeverReads)
{
    plat::ScopedManualClock clock;
    const std::string name = "com.orvel.test.Deaf";
    const std::string path = plat::MessagePortPath(name);
    // A bare listening socket at the port's path lets the client connect, but nothing ever reads,
    // so an 8 MiB request fills the socket buffers and the send blocks.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);

    CMacMessagingClient client;
    client.Init(name, 1, 1);
    ASSERT_EQ(client.Connect(), ORVSTATUS_SUCCESS);
    std::atomic<bool> done{false};
    // The manual clock moves only when told; this thread advances it 0.1 s per real millisecond so
    // the blocked send's time-out can expire.
    std::thread time([&] {
        while (!done.load()) {
            clock.AdvanceSeconds(0.1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const Bytes large(8 * 1024 * 1024, 0x5A);
    MessagePortReply reply;
    EXPECT_EQ(client.SendRawRequest(kMessageIDEventPacket, large, &reply), ORVSTATUS_OS_BAD_RESOURCE);
    // The clock thread is stopped before the listener closes; the socket file is then unlinked so
    // the path is free again.
    done = true;
    time.join();
    ::close(listener);
    ::unlink(path.c_str());
}

TEST(MacMessagingClient, ConnectOnceReconnectAfterThePeerCameBack)
{
    DiagCapture diag;
    CMacMessagingClient client;
    client.Init(kQuillmarkMessageServerName, 5, 5);
    EXPECT_EQ(client.GetRunLoopMode(), "CMacMessagingClientMode");
    // No peer is registered yet, so the connect fails and the client stays invalid.
    EXPECT_EQ(client.Connect(), ORVSTATUS_FAILURE);   // nobody there
    EXPECT_FALSE(client.IsValid());
    MessagePortReply reply;
    EXPECT_EQ(client.SendRawRequest(kMessageIDEndianness, {}, &reply), ORVSTATUS_FAILURE);

    QuillmarkStandIn quillmark;
    EXPECT_EQ(client.Connect(), ORVSTATUS_SUCCESS);
    // A second Connect on a live port is refused as already open and raises the mMessagePortRef
    // assertion.
    EXPECT_EQ(client.Connect(), ORVSTATUS_DEVICE_ALREADY_OPEN);
    EXPECT_TRUE(diag.HasAssertion("!mMessagePortRef"));

    // After the peer's port goes away the client reports itself invalid; the next raw send
    // reconnects by itself, and the single byte-order query counted shows the peer was asked once.
    quillmark.Quit();
    EXPECT_FALSE(client.IsValid());
    EXPECT_TRUE(quillmark.ComeBack());
    EXPECT_EQ(client.SendRawRequest(kMessageIDEndianness, {}, &reply), ORVSTATUS_SUCCESS);
    // The peer answers the byte-order query with its endianness setting, which by default is
    // kEndiannessSameAsHost.
    EXPECT_EQ(reply, (Bytes{1}));
    EXPECT_EQ(quillmark.byteOrderQueries.load(), 1);
}

TEST(MacDriverMessageSendPort, PacketGoesOutAndTheAnswerComesBackIntoIt)
{
    QuillmarkStandIn quillmark;
    auto port = ConnectedPort();
    CEventPacket packet = GetPacket();
    // The peer answers a get by packing its fixed reply value, and the port deserializes that
    // reply back into the same packet, status included.
    EXPECT_EQ(port->SendOrvelEvent(&packet), ORVSTATUS_SUCCESS);
    EXPECT_EQ(packet.Status(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(packet.UnPackData_<uint32_t>(0), 0xC0FFEEu);
    EXPECT_EQ(quillmark.lastKeys, (std::vector<int>{EObjectIDDriver, EParameterIDSaveAllPrefs}));
}

TEST(MacDriverMessageSendPort, EmptyReplyNoReplyAndUnreadableReply)
{
    QuillmarkStandIn quillmark;
    auto port = ConnectedPort();
    struct Case {
        QuillmarkStandIn::Answer answer;
        uint16_t returned;
        uint16_t packetStatus;
    };
    // An empty reply leaves the packet's status as it was set before sending. No reply at all
    // counts as success. Bytes that do not deserialize fail both the call and the packet.
    const Case cases[] = {
        {QuillmarkStandIn::Answer::EmptyReply, ORVSTATUS_SUCCESS, 0x1234},   // left as it was
        {QuillmarkStandIn::Answer::NoReply, ORVSTATUS_SUCCESS, ORVSTATUS_SUCCESS},
        {QuillmarkStandIn::Answer::Garbage, ORVSTATUS_FAILURE, ORVSTATUS_FAILURE},
    };
    for (const auto& c : cases) {
        quillmark.answer = c.answer;
        CEventPacket packet = GetPacket();
        packet.SetStatus(0x1234);
        EXPECT_EQ(port->SendOrvelEvent(&packet), c.returned) << static_cast<int>(c.answer);
        EXPECT_EQ(packet.Status(), c.packetStatus) << static_cast<int>(c.answer);
    }
}

TEST(MacDriverMessageSendPort, SlowPeerTimesOutOnVirtualTime)
{
    plat::ScopedManualClock clock;
    QuillmarkStandIn quillmark;
    quillmark.clock = &clock.Clock();
    auto port = ConnectedPort();
    // The peer advances the virtual clock one second past the receive time-out before it would
    // answer, so the port gives up; Release then lets the peer's thread finish that request.
    quillmark.slowSeconds = CMacDriverMessageSendPort::kReceiveTimeout + 1;
    CEventPacket packet = GetPacket();
    EXPECT_EQ(port->SendOrvelEvent(&packet), ORVSTATUS_FAILURE);
    EXPECT_EQ(packet.Status(), ORVSTATUS_FAILURE);
    quillmark.Release();

    // The receive timeout itself is a plain failure to the client.
    CMacMessagingClient* client = port->GetMessagingClient();
    // With the client's time-outs cut to 1 s and a 2 s delay, the raw send fails with a plain
    // failure, not the bad-resource status of a send time-out.
    client->SetSendReceiveTimeouts(1, 1);
    quillmark.slowSeconds = 2;
    MessagePortReply reply;
    CEventPacket again = GetPacket();
    Bytes block(again.GetSerializedSize());
    again.SerializeToBuffer(block.data(), static_cast<uint32_t>(block.size()));
    EXPECT_EQ(client->SendRawRequest(kMessageIDEventPacket, block, &reply), ORVSTATUS_FAILURE);
    quillmark.Release();

    // With no delay the same port works again, so the earlier time-outs left it usable.
    quillmark.slowSeconds = 0;
    CEventPacket last = GetPacket();
    EXPECT_EQ(port->SendOrvelEvent(&last), ORVSTATUS_SUCCESS);
    EXPECT_EQ(last.UnPackData_<uint32_t>(0), 0xC0FFEEu);
}

// A manual clock that moves on by `jump` right after the sending thread's
// first reading once the peer holds the request: time the peer spends lands
// between the port's look at the clock and whatever reads it next.
class JumpAfterReadClock final : public plat::Clock {
public:
    // The constructing thread is recorded as the sender; readings from any other thread, such as
    // the peer's, never trigger the jump.
    JumpAfterReadClock(plat::ManualClock& inner, std::function<bool()> peerHoldsRequest, int64_t jump)
        : mInner(inner), mSender(std::this_thread::get_id()), mPeerHoldsRequest(std::move(peerHoldsRequest)),
          mJump(jump)
    {
    }
    // Returns the reading taken before any jump, so the call that triggers the jump still sees the
    // old time and only the next reading sees the clock moved. The jump happens at most once.
    int64_t Now() const override
    {
        const int64_t now = mInner.Now();
        if (std::this_thread::get_id() == mSender && !mJumped.load()) {
            // Readings before the request left find no peer holding it.
            for (int i = 0; i < 200 && !mPeerHoldsRequest(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Polling for up to about 200 ms gives the peer's thread time to count the packet; if
            // it still has not, this reading passes without a jump and a later one tries again.
            if (mPeerHoldsRequest()) {
                mJumped.store(true);
                mInner.Advance(mJump);
            }
        }
        return now;
    }
    bool IsManual() const override { return true; }
    bool Jumped() const { return mJumped.load(); }

private:
    plat::ManualClock& mInner;
    const std::thread::id mSender;
    const std::function<bool()> mPeerHoldsRequest;
    const int64_t mJump;
    // Mutable because Now is const yet must record that the jump happened.
    mutable std::atomic<bool> mJumped{false};
};

TEST(MacDriverMessageSendPort, ClockMovedBetweenTheWaitAndTheLoopStillTimesOut)
{
    plat::ScopedManualClock clock;
    QuillmarkStandIn quillmark;
    auto port = ConnectedPort();
    ASSERT_EQ(port->SetupHostFlipper(), ORVSTATUS_SUCCESS);
    // The stand-in holds its answer until released and moves no time itself.
    quillmark.clock = &clock.Clock();
    // A tiny positive delay sends the peer into its wait-for-Release path without moving the clock
    // by any amount that matters.
    quillmark.slowSeconds = 1e-9;
    const int before = quillmark.packets.load();
    // The jump of the time-out plus one second lands after the port reads the clock, so only a
    // later reading of the clock can notice the deadline has passed.
    JumpAfterReadClock jumping(clock.Clock(), [&] { return quillmark.packets.load() > before; },
                               plat::SecondsToNanos(CMacDriverMessageSendPort::kReceiveTimeout + 1));
    // The jumping clock is installed in place of the current one; the previous clock is put back
    // before the peer is released.
    plat::Clock* previous = plat::SetClock(&jumping);
    CEventPacket packet = GetPacket();
    EXPECT_EQ(port->SendOrvelEvent(&packet), ORVSTATUS_FAILURE);
    EXPECT_EQ(packet.Status(), ORVSTATUS_FAILURE);
    // Without the jump the failure would not show that a clock change between the wait and the
    // loop is caught.
    EXPECT_TRUE(jumping.Jumped());
    plat::SetClock(previous);
    quillmark.Release();
}

TEST(MacDriverMessageSendPort, ByteOrderAnswerChoosesTheConverter)
{
    DiagCapture diag;
    QuillmarkStandIn quillmark;
    auto port = ConnectedPort();
    struct Case {
        uint8_t answer;
        bool flips;
        bool assumed;
    };
    // Answer 1 keeps bytes as they are, while 2 and 0x80 both flip. For 0 the peer sends no reply,
    // so bytes are kept and the "assuming no flip" assertion is raised. Each round queries the
    // peer again.
    for (const Case& c : {Case{1, false, false}, Case{2, true, false}, Case{0x80, true, false}, Case{0, false, true}}) {
        diag.Clear();
        quillmark.endianness = c.answer;
        EXPECT_EQ(port->GetRemoteEndianness(), c.answer);
        ASSERT_EQ(port->SetupHostFlipper(), ORVSTATUS_SUCCESS);
        ASSERT_NE(port->GetFlipper(), nullptr);
        EXPECT_EQ(port->GetFlipper()->Flip(static_cast<uint16_t>(0x1234)), c.flips ? 0x3412 : 0x1234) << int(c.answer);
        EXPECT_EQ(diag.HasAssertion("assuming no flip needed"), c.assumed) << int(c.answer);
    }
    // Without asking, the peer is taken to be of our order.
    quillmark.endianness = 2;
    // With auto-flipping off the port does not ask, so even a peer answering 2 gets a converter
    // that leaves 0x1234 alone.
    port->SetAutoFlipsData(false);
    EXPECT_EQ(port->GetFlipper()->Flip(static_cast<uint16_t>(0x1234)), 0x1234);

    // With the peer gone, turning auto-flipping back on finds no byte order and leaves no
    // converter.
    quillmark.Quit();
    port->SetAutoFlipsData(true);
    EXPECT_EQ(port->GetFlipper(), nullptr);   // no peer: no converter
}

TEST(MacDriverMessageSendPort, LegacyRecordInThePeersByteOrder)
{
    DiagCapture diag;
    QuillmarkStandIn quillmark;
    // Runs once for a peer of host order (1) and once for the other order (2), with a new port
    // each round so the order is learned afresh.
    for (const uint8_t order : {uint8_t{1}, uint8_t{2}}) {
        quillmark.endianness = order;
        quillmark.transitRecords.clear();
        auto port = ConnectedPort();
        CEventPacket packet;
        packet.SetCommand(ECommandGet).AddKeyInt(EObjectIDDriver, 0x01020304, EAddrModeByID);
        packet.PackData_<uint32_t>(0);
        TransitRecordReturn receipt{};
        // The peer answers status 0 and size min(4, 2) = 2 with bytes 0xA0 and 0xA1, which are
        // copied into the packet's buffer.
        EXPECT_EQ(port->SendLegacyOrvelEvent(&packet, &receipt), ORVSTATUS_SUCCESS);
        EXPECT_EQ(receipt.wStatus, 0u);
        EXPECT_EQ(receipt.returnDataSize, 2u);
        const auto* data = static_cast<const uint8_t*>(packet.Buffer());
        EXPECT_EQ(data[0], 0xA0);
        EXPECT_EQ(data[1], 0xA1);

        ASSERT_EQ(quillmark.transitRecords.size(), 1u);
        const Bytes& sent = quillmark.transitRecords[0];
        // The record is the fixed-size header followed by the packet's four data bytes.
        ASSERT_EQ(sent.size(), kTransitRecordSize + 4);
        // The expected header has each field in the peer's order: 32-bit fields through put32, the
        // 16-bit object id swapped by hand, and all other bytes zero.
        Bytes header(kTransitRecordSize, 0);
        auto put32 = [&](size_t at, uint32_t v) {
            const uint32_t wire = order == 1 ? v : orveltest::Swap32(v);
            std::memcpy(header.data() + at, &wire, 4);
        };
        put32(0, EAddrModeByID);
        const uint16_t id = order == 1 ? uint16_t{EObjectIDDriver} : __builtin_bswap16(uint16_t{EObjectIDDriver});
        std::memcpy(header.data() + 4, &id, 2);
        put32(8, 0x01020304);
        put32(120, 4);   // the packet's buffer size
        put32(124, 2);   // sent by a driver
        put32(128, ECommandGet);
        EXPECT_EQ(Bytes(sent.begin(), sent.begin() + kTransitRecordSize), header) << int(order);
    }
    EXPECT_TRUE(diag.Assertions().empty());
}

TEST(MacDriverMessageSendPort, LegacyReplyShorterThanAReceiptFails)
{
    QuillmarkStandIn quillmark;
    auto port = ConnectedPort();
    // The Garbage answer is three bytes, shorter than the 8-byte status-and-size receipt, so the
    // call fails and nothing reaches the caller's data.
    quillmark.answer = QuillmarkStandIn::Answer::Garbage;
    TransitRequest request{};
    request.record.objectKey[0] = TRANSIT_OBJECT_KEY{0, EObjectIDDriver, 0, 0};
    request.record.sizeOfData = 16;
    uint8_t data[16] = {};
    std::memset(data, 0x55, sizeof data);
    EXPECT_EQ(port->SendLegacyRequest(&request, data), ORVSTATUS_FAILURE);
    EXPECT_EQ(request.receipt.wStatus, ORVSTATUS_FAILURE);
    EXPECT_EQ(request.receipt.returnDataSize, 0u);
    for (const uint8_t b : data) {
        EXPECT_EQ(b, 0x55);   // nothing copied from a reply that holds nothing
    }
}

// Whatever a peer answers, the legacy sender copies no more than the reply
// holds and the caller's area can take.
TEST(MacDriverMessageSendPort, LegacyRepliesOfEveryShape)
{
    DiagCapture diag;
    QuillmarkStandIn quillmark;
    auto port = ConnectedPort();
    ASSERT_EQ(port->SetupHostFlipper(), ORVSTATUS_SUCCESS);
    // Builds a reply of an 8-byte receipt (status, then size, in host order) followed by area
    // bytes 0xB0, 0xB1 and so on; size and area are set independently.
    auto receipt = [](uint32_t status, uint32_t size, size_t area) {
        Bytes reply(8 + area, 0);
        std::memcpy(reply.data(), &status, 4);
        std::memcpy(reply.data() + 4, &size, 4);
        for (size_t i = 0; i < area; ++i) {
            reply[8 + i] = static_cast<uint8_t>(0xB0 + i);
        }
        return reply;
    };
    struct Case {
        const char* what;
        MessagePortReply reply;
        uint16_t returned;
        TransitRecordReturn expected;
        size_t copied;            // leading bytes of the caller's area taken from the reply
        const char* assertion;    // or null
    };
    // Copied bytes follow the reply's data area capped at the caller's 16, not the size the
    // receipt reports: "only the low half counts" reports 2 yet copies 16, and "longer than asked"
    // copies 16 of 24 and asserts. A failed status copies nothing, and no reply leaves 0xFFFF as
    // the status. For 0x10000 the low 16 bits are zero, so that status returns success.
    const Case cases[] = {
        {"no reply", std::nullopt, ORVSTATUS_SUCCESS, {0xFFFF, 0}, 0, nullptr},
        {"header only", receipt(0, 0, 0), ORVSTATUS_SUCCESS, {0, 0}, 0, nullptr},
        {"short data area", receipt(0, 4, 4), ORVSTATUS_SUCCESS, {0, 4}, 4, nullptr},
        {"whole data area", receipt(0, 16, 16), ORVSTATUS_SUCCESS, {0, 16}, 16, nullptr},
        {"longer than asked", receipt(0, 20, 24), ORVSTATUS_SUCCESS, {0, 20}, 16,
         "returnRec.returnDataSize <= dataSize"},
        {"failed request", receipt(0x0606, 16, 16), 0x0606, {0x0606, 16}, 0, nullptr},
        {"only the low half counts", receipt(0x10000, 2, 16), ORVSTATUS_SUCCESS, {0x10000, 2}, 16, nullptr},
    };
    for (const auto& c : cases) {
        diag.Clear();
        // The lambda holds the case by reference, and the case array outlives every send in the
        // loop.
        quillmark.transitReply = [&c](const MessagePortData&) { return c.reply; };
        TransitRequest request{};
        request.record.objectKey[0] = TRANSIT_OBJECT_KEY{0, EObjectIDDriver, 0, 0};
        request.record.sizeOfData = 16;
        uint8_t data[16];
        std::memset(data, 0x55, sizeof data);
        EXPECT_EQ(port->SendLegacyRequest(&request, data), c.returned) << c.what;
        EXPECT_EQ(request.receipt.wStatus, c.expected.wStatus) << c.what;
        EXPECT_EQ(request.receipt.returnDataSize, c.expected.returnDataSize) << c.what;
        for (size_t i = 0; i < sizeof data; ++i) {
            const uint8_t expected = i < c.copied ? static_cast<uint8_t>(0xB0 + i) : uint8_t{0x55};
            EXPECT_EQ(data[i], expected) << c.what << " byte " << i;
        }
        if (c.assertion) {
            EXPECT_TRUE(diag.HasAssertion(c.assertion)) << c.what;
        } else {
            EXPECT_TRUE(diag.Assertions().empty()) << c.what;
        }
    }

    // A size of 0x10000 or more left after conversion is refused unsent:
    // the caller's area cannot be that large.
    quillmark.transitRecords.clear();
    diag.Clear();
    // A size of 0x10000 is refused before sending, both for a raw request and for a packet
    // carrying that much data, so the peer records no transit record.
    TransitRequest huge{};
    huge.record.sizeOfData = 0x10000;
    uint8_t four[4] = {1, 2, 3, 4};
    EXPECT_EQ(port->SendLegacyRequest(&huge, four), ORVSTATUS_FAILURE);
    EXPECT_EQ(huge.receipt.wStatus, ORVSTATUS_FAILURE);
    EXPECT_TRUE(diag.HasAssertion("dataSize < 0xffff"));
    CEventPacket large = GetPacket();
    large.PackData(0x10000, std::vector<uint8_t>(0x10000, 7).data());
    TransitRecordReturn largeReceipt{};
    EXPECT_EQ(port->SendLegacyOrvelEvent(&large, &largeReceipt), ORVSTATUS_FAILURE);
    EXPECT_EQ(largeReceipt.wStatus, ORVSTATUS_FAILURE);
    EXPECT_TRUE(diag.HasAssertion("wSizeOfData < 0xffff"));
    EXPECT_TRUE(quillmark.transitRecords.empty());

    // To a peer of the other order, a size written in its order is read back.
    quillmark.endianness = 2;
    auto opposite = ConnectedPort();
    ASSERT_EQ(opposite->SetupHostFlipper(), ORVSTATUS_SUCCESS);
    // The size is written in the peer's order as Swap32(4); the port must read it back as 4, so
    // the record goes out with exactly four data bytes.
    quillmark.transitReply = [&](const MessagePortData&) { return MessagePortReply(receipt(0, 0, 4)); };
    TransitRequest swapped{};
    swapped.record.sizeOfData = orveltest::Swap32(4);
    EXPECT_EQ(opposite->SendLegacyRequest(&swapped, four), ORVSTATUS_SUCCESS);
    ASSERT_EQ(quillmark.transitRecords.size(), 1u);
    EXPECT_EQ(quillmark.transitRecords[0].size(), kTransitRecordSize + 4);
    quillmark.transitReply = nullptr;
}

TEST(MacDriverMessageSendPort, NewAlwaysGivesAPortAndDataPortsDoNotExist)
{
    // New hands back a port even when no peer is listening; that port's first send fails and marks
    // the packet failed.
    auto absent = CDriverMessageSendPort::New(kQuillmarkMessageServerName, false);
    ASSERT_NE(absent, nullptr);
    CEventPacket packet = GetPacket();
    EXPECT_EQ(absent->SendOrvelEvent(&packet), ORVSTATUS_FAILURE);
    EXPECT_EQ(packet.Status(), ORVSTATUS_FAILURE);

    QuillmarkStandIn quillmark;
    CEventPacket later = GetPacket();
    EXPECT_EQ(absent->SendOrvelEvent(&later), ORVSTATUS_SUCCESS);   // the client reconnects by itself

    // No data port is made for the web-socket pipe target.
    EXPECT_EQ(CDataPort::New(ePipeTargetWebSocketServer), nullptr);
}

} // namespace
