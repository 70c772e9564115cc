#include "Mac/Common/Communication/MacMessagingServer.h"

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/HelperThread.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvNotice.h"
#include "Common/Foundation/OrvStatus.h"
#include "Mac/Common/Communication/MessagePortNames.h"
#include "Mac/Common/Communication/TransitRecord.h"
#include "Platform/Diagnostics.h"
#include "Platform/RunLoop.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <vector>

namespace {

// A port found live at the name is looked at again a second later, twice:
// a driver that has just given way to this one may still be closing it.
constexpr int kCreateAttempts = 3;

void LogError(const std::string& message)
{
    plat::Syslog(plat::LogLevel::Error, message);
}

// A refused transit record is the peer's: it gets no reply, and each kind
// of refusal is said once per process (in the words of the first one met),
// so that a peer's sweep of records is not a line for each.
constinit OrvNotice::Kind sRecordTooSmall("*** transit record unusually small ***");
constinit OrvNotice::Kind sRecordTooLarge("*** transit record unusually large ***");
constinit OrvNotice::Kind sRecordCutShort("*** transit record unexpectedly small ***");
constinit OrvNotice::Kind sRecordKeysUnusable("*** transit record with unusable object keys ***");
constinit OrvNotice::Kind sRecordCommandUnknown("*** transit record with unknown command ***");

// A reply packet for a request that could not be performed.
MessagePortReply FailurePacketReply()
{
    CEventPacket failure;
    failure.SetStatus(ORVSTATUS_FAILURE);
    MessagePortData block(failure.GetSerializedSize());
    if (!failure.SerializeToBuffer(block.data(), static_cast<uint32_t>(block.size()))) {
        return std::nullopt;
    }
    return block;
}

// The keys of a transit record as packet keys (the list ends with an empty
// key). False for anything a packet cannot hold: a text reference (a number
// from another process is no address here), an unknown mode or identifier,
// or ten keys where a packet holds nine.
bool TransitKeysToObjectKeys(const TransitRecord& record, OBJECT_KEY (&keys)[kObjectKeyCount])
{
    for (int i = 0; i < kTransitRecordKeyCount; ++i) {
        const TRANSIT_OBJECT_KEY& key = record.objectKey[i];
        if (key.identifier == EObjectIDNothing) {
            return true;
        }
        if (i >= kMaxUsedObjectKeys || key.addressingMode >= static_cast<uint32_t>(MAX_ADDRESSING_MODE) ||
            key.addressingMode == static_cast<uint32_t>(EAddrModeByString) ||
            key.identifier >= static_cast<uint16_t>(MAX_KEY_ID)) {
            return false;
        }
        keys[i].Set(static_cast<EEventIdentifier>(key.identifier),
                    reinterpret_cast<const void*>(static_cast<uintptr_t>(key.reference)),
                    static_cast<EAddressingMode>(key.addressingMode));
    }
    return false;   // ten keys
}

// A zeroed block, or none when memory is short.
std::optional<MessagePortData> ZeroedBlock(size_t size)
{
    try {
        return MessagePortData(size, 0);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

} // namespace

MessagePortReply CMessagingServerHandler::HandleOtherMessage(int32_t, const MessagePortData&)
{
    return std::nullopt;
}

uint16_t CMacMessagingServer::AllocateAndInitInstance(const std::string& name, CMessagingServerHandler& handler,
                                                      CMacMessagingServer*& server)
{
    server = new (std::nothrow) CMacMessagingServer(handler);
    if (!server) {
        return ORVSTATUS_MEMORY_ALLOC;
    }
    return server->Init(name);
}

CMacMessagingServer::~CMacMessagingServer()
{
    if (mLocalPort) {
        mLocalPort->Invalidate();
    }
    if (mSourceAdded && mRunLoop) {
        mLocalPort->RemoveFromRunLoop(*mRunLoop, plat::kCommonRunLoopModes);
        mRunLoop->Stop();
    }
    mLocalPort.reset();
}

uint16_t CMacMessagingServer::Init(const std::string& name)
{
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        std::string problem;
        auto port = plat::LocalMessagePort::Create(
            name,
            [this](int32_t messageId, const MessagePortData& data) { return ProcessRequest(data, messageId); },
            &problem);
        if (port) {
            mLocalPort = std::move(port);
            plat::RunLoop& loop = plat::RunLoop::Current();
            mRunLoop = loop.shared_from_this();
            mLocalPort->AddToRunLoop(loop, plat::kCommonRunLoopModes);
            mLocalPort->AddToRunLoop(loop, kMessagingClientRunLoopMode);
            mSourceAdded = true;
            return ORVSTATUS_SUCCESS;
        }
        if (!problem.empty()) {
            // Waiting mends nothing here (a folder open to others, a file in
            // the way): said once, at once.
            LogError("Unable to open the message port: " + problem);
            return ORVSTATUS_FAILURE;
        }
        // Another process serves the name: a peer's doing, not a broken
        // expectation of ours, said once when it does not let go.
        if (attempt + 1 < kCreateAttempts) {
            OrvSleep(1.0);
        }
    }
    LogError("Unable to open the message port: " + plat::MessagePortTakenProblem(name));
    return ORVSTATUS_FAILURE;
}

uint16_t CMacMessagingServer::CallProcessEvent(CEventPacket& packet)
{
    // Nothing thrown by a handler may leave the port's callout.
    try {
        return mHandler.HandleEventPacket(packet);
    } catch (const std::exception& e) {
        LogError(std::string("*** message port request failed: ") + e.what() + " ***");
    } catch (...) {
        LogError("*** message port request failed ***");
    }
    packet.SetStatus(ORVSTATUS_FAILURE);
    return ORVSTATUS_FAILURE;
}

MessagePortReply CMacMessagingServer::ProcessRequest(const MessagePortData& data, int32_t messageId)
{
    switch (messageId) {
    case kMessageIDEventPacket:
        return data.empty() ? std::nullopt : ProcessEventPacketMessage(data);
    case kMessageIDTransitRecord:
        return data.empty() ? std::nullopt : ProcessTransitRecordMessage(data);
    default:
        return mHandler.HandleOtherMessage(messageId, data);
    }
}

MessagePortReply CMacMessagingServer::ProcessEventPacketMessage(const MessagePortData& data)
{
    try {
        // The reader converts a block of the other byte order in place.
        MessagePortData block(data);
        CEventPacket packet;
        if (packet.DeserializeFromBuffer(block.data(), block.size()) != ORVSTATUS_SUCCESS) {
            // A block that does not parse is not routed.
            packet.SetStatus(ORVSTATUS_FAILURE);
        } else if (const uint16_t valid = packet.IsValid(); valid != ORVSTATUS_SUCCESS) {
            // Nor is a packet that breaks the packet rules (a key with an
            // unknown addressing mode, a command out of range): no node may
            // act on it, and the sender learns why.
            packet.SetStatus(valid);
        } else {
            // The answer says what the request did: the status it came with
            // is the sender's, never an answer.
            packet.SetStatus(ORVSTATUS_SUCCESS);
            CallProcessEvent(packet);
        }
        MessagePortData reply(packet.GetSerializedSize());
        if (!packet.SerializeToBuffer(reply.data(), static_cast<uint32_t>(reply.size()))) {
            return FailurePacketReply();
        }
        return reply;
    } catch (const std::exception& e) {
        LogError(std::string("*** message port request failed: ") + e.what() + " ***");
    } catch (...) {
        LogError("*** message port request failed ***");
    }
    return FailurePacketReply();
}

MessagePortReply CMacMessagingServer::ProcessTransitRecordMessage(const MessagePortData& data)
{
    if (data.size() < kTransitRecordSize) {
        sRecordTooSmall.SayAs([&] {
            return "*** transit record unusually small (" + std::to_string(data.size()) + " instead of " +
                   std::to_string(kTransitRecordSize) + ") ***";
        });
        return std::nullopt;
    }
    TransitRecord record;
    std::memcpy(&record, data.data(), kTransitRecordSize);
    // The peer's record: refused, never asserted.
    if (record.sizeOfData >= 0x10000) {
        sRecordTooLarge.Say();
        return std::nullopt;
    }
    const uint32_t sizeOfData = record.sizeOfData;
    if (sizeOfData != 0 && data.size() < kTransitRecordSize + sizeOfData) {
        sRecordCutShort.SayAs([&] {
            return "*** transit record unexpectedly small (" + std::to_string(data.size()) + " instead of " +
                   std::to_string(kTransitRecordSize + sizeOfData) + ") ***";
        });
        return std::nullopt;
    }
    OBJECT_KEY keys[kObjectKeyCount];
    if (!TransitKeysToObjectKeys(record, keys)) {
        sRecordKeysUnusable.Say();
        return std::nullopt;
    }
    if (record.command >= static_cast<uint32_t>(MAX_COMMAND)) {
        sRecordCommandUnknown.Say();
        return std::nullopt;
    }

    try {
        std::optional<MessagePortData> buffer = ZeroedBlock(sizeOfData);
        if (!buffer) {
            ORV_ASSERT_TEXT(false, "bufferPtr");
            return std::nullopt;
        }
        std::copy(data.begin() + kTransitRecordSize, data.begin() + kTransitRecordSize + sizeOfData,
                  buffer->begin());
        uint8_t* bufferPtr = sizeOfData ? buffer->data() : nullptr;
        CEventPacket packet(sizeOfData, bufferPtr);
        packet.PackEvent(static_cast<ECommand>(record.command), keys, sizeOfData, bufferPtr,
                         static_cast<ESourceOfRequest>(record.source));
        if (packet.Status() != ORVSTATUS_SUCCESS) {
            return std::nullopt;
        }
        packet.SetRemote(true);
        const uint16_t status = CallProcessEvent(packet);

        std::optional<MessagePortData> outData = ZeroedBlock(kTransitRecordReturnSize + sizeOfData);
        if (!outData) {
            ORV_ASSERT_TEXT(false, "outData");
            return std::nullopt;
        }
        MessagePortData& reply = *outData;
        TransitRecordReturn header{status, 0};
        uint32_t size = sizeOfData;
        packet.UnPackData(size, sizeOfData ? reply.data() + kTransitRecordReturnSize : nullptr);
        if (packet.Status() != ORVSTATUS_SUCCESS || size > sizeOfData) {
            // The answer does not fit the caller's data area: never claim
            // more valid bytes than the reply holds. The caller chose the
            // area; the status tells it.
            header.wStatus = ORVSTATUS_FAILURE;
            header.returnDataSize = 0;
            std::memset(reply.data() + kTransitRecordReturnSize, 0, sizeOfData);
        } else {
            header.returnDataSize = size;
        }
        std::memcpy(reply.data(), &header, kTransitRecordReturnSize);
        return outData;
    } catch (const std::exception& e) {
        LogError(std::string("*** transit record request failed: ") + e.what() + " ***");
    } catch (...) {
        LogError("*** transit record request failed ***");
    }
    return std::nullopt;
}
