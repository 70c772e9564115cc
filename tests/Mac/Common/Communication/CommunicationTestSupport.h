#pragma once

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvStatus.h"
#include "Mac/Common/Communication/MacMessagingClient.h"
#include "Mac/Common/Communication/MacMessagingServer.h"
#include "Mac/Common/Communication/MessagePortNames.h"
#include "Mac/Common/Communication/TransitRecord.h"
#include "Platform/Clock.h"
#include "Platform/RunLoop.h"
#include "tests/Platform/LoopThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orveltest {

// The identifiers of a packet's keys, in order.
inline std::vector<int> KeyIdentifiers(CEventPacket& packet)
{
    std::vector<int> keys;
    for (int i = 0; i < kMaxUsedObjectKeys && !packet.ObjectKey(i)->IsEmpty(); ++i) {
        keys.push_back(packet.ObjectKey(i)->Identifier());
    }
    return keys;
}

// The numeric references of a packet's keys, in order.
inline std::vector<uint32_t> KeyReferences(CEventPacket& packet)
{
    std::vector<uint32_t> references;
    for (int i = 0; i < kMaxUsedObjectKeys && !packet.ObjectKey(i)->IsEmpty(); ++i) {
        references.push_back(packet.ObjectKey(i)->ReferenceInt());
    }
    return references;
}

// A stand-in object tree behind a driver's port, its server's handler: a
// get answers the stored number, a set stores it, anything else is not
// implemented; the byte-order query is answered as the driver does.
struct FakeTree : CMessagingServerHandler {
    int calls = 0;
    uint32_t value = 0x11223344;
    bool lastWasRemote = false;
    std::vector<int> lastKeys;
    std::function<void()> duringRequest;

    uint16_t HandleEventPacket(CEventPacket& packet) override
    {
        ++calls;
        lastWasRemote = packet.IsRemote();
        lastKeys = KeyIdentifiers(packet);
        if (duringRequest) {
            duringRequest();
        }
        switch (packet.Command()) {
        case ECommandGet:
            packet.PackData_<uint32_t>(value);
            break;
        case ECommandSet: {
            uint32_t stored = 0;
            if (packet.TryUnPackData_(stored)) {
                value = stored;
            }
            break;
        }
        case ECommandFlush:
            break;
        default:
            packet.SetStatus(ORVSTATUS_METHOD_NOT_IMPLEMENTED);
            break;
        }
        return packet.Status();
    }
    MessagePortReply HandleOtherMessage(int32_t messageId, const MessagePortData&) override
    {
        if (messageId == kMessageIDEndianness) {
            return MessagePortData{kEndiannessSameAsHost};
        }
        return std::nullopt;
    }
};

// A driver port served by the calling thread's run loop.
class DriverPort {
public:
    explicit DriverPort(const std::string& name = kGlidewellMessageServerName)
    {
        CMacMessagingServer* server = nullptr;
        status = CMacMessagingServer::AllocateAndInitInstance(name, tree, server);
        mServer.reset(server);
    }
    ~DriverPort()
    {
        mServer.reset();
        // Deleting a server stops its loop; that stop is for nobody here.
        plat::RunLoop::Current().RunInMode(plat::kDefaultRunLoopMode, 0, false);
    }
    CMacMessagingServer& Server() { return *mServer; }

    FakeTree tree;
    uint16_t status = ORVSTATUS_FAILURE;

private:
    std::unique_ptr<CMacMessagingServer> mServer;
};

inline uint32_t Le32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint32_t Swap32(uint32_t v)
{
    return __builtin_bswap32(v);
}

// The pen-tablet driver as a peer: its port on a thread of its own, with
// scriptable answers.
class QuillmarkStandIn {
public:
    enum class Answer { Reply, NoReply, EmptyReply, Garbage };

    explicit QuillmarkStandIn(std::string name = kQuillmarkMessageServerName) : mName(std::move(name))
    {
        ComeBack();
    }
    ~QuillmarkStandIn()
    {
        Release();
        Quit();
    }

    // The port goes away, as when the program quits.
    void Quit()
    {
        mThread.Call([this] { mPort.reset(); });
    }
    bool ComeBack()
    {
        return mThread.Call([this] {
            mPort = plat::LocalMessagePort::Create(
                mName, [this](int32_t id, const MessagePortData& data) { return Respond(id, data); });
            if (mPort) {
                mPort->AddToRunLoop(plat::RunLoop::Current(), plat::kCommonRunLoopModes);
            }
            return mPort != nullptr;
        });
    }

    // Lets the slow answer that is waiting go.
    void Release()
    {
        std::lock_guard<std::mutex> hold(mLock);
        ++mReleases;
        mChanged.notify_all();
    }

    // Script. `slowSeconds` is virtual time the stand-in takes before it
    // answers (under a manual clock); it then waits for the next Release.
    std::atomic<Answer> answer{Answer::Reply};
    std::atomic<uint8_t> endianness{kEndiannessSameAsHost};   // 0: no answer
    std::atomic<double> slowSeconds{0.0};
    std::function<void()> beforeReply;   // on the stand-in's thread
    // When set, the raw answer to every transit record.
    std::function<MessagePortReply(const MessagePortData&)> transitReply;
    plat::ManualClock* clock = nullptr;

    // What it received.
    std::atomic<int> packets{0};
    std::atomic<int> byteOrderQueries{0};
    std::vector<MessagePortData> transitRecords;
    std::vector<int> lastKeys;
    std::vector<uint32_t> lastReferences;
    uint16_t replyStatus = ORVSTATUS_SUCCESS;

private:
    MessagePortReply Respond(int32_t id, const MessagePortData& data)
    {
        if (id == kMessageIDEndianness) {
            ++byteOrderQueries;
            const uint8_t order = endianness.load();
            return order ? MessagePortReply(MessagePortData{order}) : std::nullopt;
        }
        if (id == kMessageIDEventPacket) {
            ++packets;
        }
        if (slowSeconds.load() > 0 && clock) {
            std::unique_lock<std::mutex> hold(mLock);
            const uint64_t start = mReleases;
            clock->AdvanceSeconds(slowSeconds.load());
            mChanged.wait_for(hold, std::chrono::seconds(20), [this, start] { return mReleases != start; });
        }
        if (id == kMessageIDTransitRecord) {
            transitRecords.push_back(data);
            return TransitAnswer(data);
        }
        if (id != kMessageIDEventPacket) {
            return std::nullopt;
        }
        MessagePortData block(data);
        CEventPacket packet;
        if (packet.DeserializeFromBuffer(block.data(), block.size()) != ORVSTATUS_SUCCESS) {
            packet.SetStatus(ORVSTATUS_FAILURE);
        }
        lastKeys = KeyIdentifiers(packet);
        lastReferences = KeyReferences(packet);
        if (beforeReply) {
            beforeReply();
        }
        switch (answer.load()) {
        case Answer::NoReply:
            return std::nullopt;
        case Answer::EmptyReply:
            return MessagePortData{};
        case Answer::Garbage:
            return MessagePortData{1, 2, 3};
        case Answer::Reply:
            break;
        }
        if (packet.Command() == ECommandGet) {
            packet.PackData_<uint32_t>(0xC0FFEE);
        }
        packet.SetStatus(replyStatus);
        MessagePortData reply(packet.GetSerializedSize());
        packet.SerializeToBuffer(reply.data(), static_cast<uint32_t>(reply.size()));
        return reply;
    }

    // Answers a legacy record in its own byte order: a peer of the other
    // order swaps every field it reads and writes.
    MessagePortReply TransitAnswer(const MessagePortData& data)
    {
        if (data.size() < kTransitRecordSize) {
            return std::nullopt;
        }
        if (transitReply) {
            return transitReply(data);
        }
        if (answer.load() == Answer::Garbage) {
            return MessagePortData{1, 2, 3};
        }
        const bool swap = endianness.load() != kEndiannessSameAsHost;
        auto host = [swap](uint32_t v) { return swap ? Swap32(v) : v; };
        const uint32_t size = host(Le32(data.data() + offsetof(TransitRecord, sizeOfData)));
        MessagePortData reply(kTransitRecordReturnSize + size, 0);
        const uint32_t status = host(replyStatus);
        const uint32_t valid = host(size >= 2 ? 2 : size);
        std::memcpy(reply.data(), &status, 4);
        std::memcpy(reply.data() + 4, &valid, 4);
        for (uint32_t i = 0; i < size && i < 2; ++i) {
            reply[kTransitRecordReturnSize + i] = static_cast<uint8_t>(0xA0 + i);
        }
        return reply;
    }

    std::string mName;
    LoopThread mThread;
    std::shared_ptr<plat::LocalMessagePort> mPort;
    std::mutex mLock;
    std::condition_variable mChanged;
    uint64_t mReleases = 0;
};

} // namespace orveltest
