/*
 * Sends driver events to another process through a CMacMessagingClient that the port owns. There
 * are two routes. SendOrvelEvent serializes a whole event packet and reads the reply back into the
 * same packet. SendLegacyOrvelEvent builds a transit record in the peer's byte order and passes it
 * to SendLegacyRequest. That method sends the record followed by the packet's data area, then
 * copies the reply's receipt and data back. The byte-order converter (mFlipper) is made lazily by
 * SetupHostFlipper on the first legacy send. Only the legacy route uses it.
 */
#include "Mac/Common/Communication/MacDriverMessageSendPort.h"

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/SerializedEventPacket.h"
#include "Mac/Common/Communication/MacMessagingClient.h"

#include <algorithm>
#include <cstring>

namespace {

// Legacy records say where they come from; this is a driver.
constexpr uint32_t kLegacySourceOfRequest = 2;

} // namespace

// The second argument is ignored: a port made here always tries to connect at once.
std::shared_ptr<CDriverMessageSendPort> CDriverMessageSendPort::New(const std::string& portName, bool)
{
    auto port = std::make_shared<CMacDriverMessageSendPort>();
    port->Init(portName, true);
    return port;
}

CMacDriverMessageSendPort::CMacDriverMessageSendPort() = default;
CMacDriverMessageSendPort::~CMacDriverMessageSendPort() = default;

// The client is kept even when connecting fails, so later sends can still reconnect through it.
// When allocation fails it stays null and every send returns failure.
uint16_t CMacDriverMessageSendPort::Init(const std::string& portName, bool connect)
{
    CMacMessagingClient* client = nullptr;
    const uint16_t status =
        CMacMessagingClient::AllocateAndInitInstance(client, portName, kSendTimeout, kReceiveTimeout, connect);
    mMessagingClient.reset(client);
    return status;
}

bool CMacDriverMessageSendPort::IsValid() const
{
    return mMessagingClient && mMessagingClient->IsValid();
}

// The packet travels whole, and a readable reply overwrites it, status included.
uint16_t CMacDriverMessageSendPort::SendOrvelEvent(CEventPacket* packet)
{
    if (!mMessagingClient || !packet) {
        return ORVSTATUS_FAILURE;
    }
    plat::MessagePortBytes dataIn(packet->GetSerializedSize());
    if (!packet->SerializeToBuffer(dataIn.data(), static_cast<uint32_t>(dataIn.size()))) {
        ORV_ASSERT_TEXT(false, "dataIn");
        packet->SetStatus(ORVSTATUS_FAILURE);
        return ORVSTATUS_FAILURE;
    }
    plat::MessagePortReply reply;
    if (mMessagingClient->SendRawRequest(kMessageIDEventPacket, dataIn, &reply) != ORVSTATUS_SUCCESS) {
        packet->SetStatus(ORVSTATUS_FAILURE);
        return ORVSTATUS_FAILURE;
    }
    // A missing reply counts as success and is stamped on the packet. This covers a one-way send,
    // which never gives one back.
    if (!reply) {
        packet->SetStatus(ORVSTATUS_SUCCESS);
        return ORVSTATUS_SUCCESS;
    }
    // An empty reply also succeeds, but the packet keeps the status it already had.
    if (reply->empty()) {
        return ORVSTATUS_SUCCESS;
    }
    plat::MessagePortBytes dataCopy(*reply);
    const uint16_t status = packet->DeserializeFromBuffer(dataCopy.data(), dataCopy.size());
    if (status != ORVSTATUS_SUCCESS) {
        // An answer that cannot be read is no success.
        packet->SetStatus(status);
    }
    return status;
}

// Asks the peer with an empty request and takes the first byte of the reply. A failed send, no
// reply or an empty reply all give unknown.
uint8_t CMacDriverMessageSendPort::GetRemoteEndianness()
{
    if (!mMessagingClient) {
        return kRemoteEndiannessUnknown;
    }
    plat::MessagePortReply reply;
    const uint16_t status = mMessagingClient->SendRawRequest(kMessageIDEndianness, {}, &reply);
    if (status == ORVSTATUS_SUCCESS && reply && !reply->empty()) {
        return (*reply)[0];
    }
    return kRemoteEndiannessUnknown;
}

// The old converter is dropped first. With auto-flip on, a same-order peer gets a converter that
// changes nothing, and any other known answer gets a real one. Unknown order, or auto-flip off,
// falls through. An invalid client then fails with mFlipper left null, so the next legacy send
// tries again. A valid one assumes the same order.
uint16_t CMacDriverMessageSendPort::SetupHostFlipper()
{
    mFlipper.reset();
    if (mAutoFlipsData) {
        const uint8_t order = GetRemoteEndianness();
        if (order == kRemoteEndiannessSame) {
            mFlipper = std::make_unique<CNotFlipper>();
            return ORVSTATUS_SUCCESS;
        }
        if (order != kRemoteEndiannessUnknown) {
            mFlipper = std::make_unique<CFlipper>();
            return ORVSTATUS_SUCCESS;
        }
    }
    if (!IsValid()) {
        return ORVSTATUS_FAILURE;
    }
    ORV_ASSERT_TEXT(false, "assuming no flip needed");
    mFlipper = std::make_unique<CNotFlipper>();
    return ORVSTATUS_SUCCESS;
}

// Only a converter that already exists is rebuilt now. Otherwise the next legacy send builds it
// under the new setting.
void CMacDriverMessageSendPort::SetAutoFlipsData(bool autoFlips)
{
    mAutoFlipsData = autoFlips;
    if (mFlipper) {
        SetupHostFlipper();
    }
}

// Unlike a null packet, a failed converter setup is also written into the receipt.
uint16_t CMacDriverMessageSendPort::SendLegacyOrvelEvent(CEventPacket* packet, TransitRecordReturn* receipt)
{
    if (!mFlipper) {
        const uint16_t status = SetupHostFlipper();
        if (status != ORVSTATUS_SUCCESS) {
            if (receipt) {
                receipt->wStatus = status;
            }
            return status;
        }
    }
    if (!packet) {
        return ORVSTATUS_FAILURE;
    }
    const CFlipper& flip = *mFlipper;
    TransitRequest request{};
    // Keys are copied up to the first null or empty one. The remaining slots stay zero from the
    // value-initialised request.
    for (int i = 0; i < kTransitRecordKeyCount; ++i) {
        const OBJECT_KEY* key = packet->ObjectKey(i);
        if (!key || key->IsEmpty()) {
            break;
        }
        TRANSIT_OBJECT_KEY& out = request.record.objectKey[i];
        out.identifier = flip.Flip(static_cast<uint16_t>(key->Identifier()));
        // A text key has no number form; its address means nothing to the peer.
        out.reference = key->AddressMode() == EAddrModeByString ? 0 : flip.Flip(key->ReferenceInt());
        out.addressingMode = flip.Flip(static_cast<uint32_t>(key->AddressMode()));
    }
    // For example, a 70000-byte data area is refused here with the receipt {failure, 0}, while
    // 4096 bytes go on.
    const uint32_t sizeOfData = packet->BufferSize();
    ORV_ASSERT_TEXT(sizeOfData < 0xFFFF, "wSizeOfData < 0xffff");
    if (sizeOfData >= 0x10000) {
        // The peer would refuse it unanswered, which would read as success.
        if (receipt) {
            *receipt = TransitRecordReturn{ORVSTATUS_FAILURE, 0};
        }
        return ORVSTATUS_FAILURE;
    }
    // Every header field is written in the peer's order; SendLegacyRequest turns the size back to
    // read it.
    request.record.sizeOfData = flip.Flip(sizeOfData);
    request.record.source = flip.Flip(kLegacySourceOfRequest);
    request.record.command = flip.Flip(static_cast<uint32_t>(packet->Command()));

    // The receipt SendLegacyRequest leaves is handed to the caller as it is.
    const uint16_t status = SendLegacyRequest(&request, packet->Buffer());
    if (receipt) {
        *receipt = request.receipt;
        ORV_ASSERT_TEXT(status == receipt->wStatus, "status == returnReceipt_O->wStatus");
    }
    return status;
}

uint16_t CMacDriverMessageSendPort::SendLegacyRequest(TransitRequest* request, void* data)
{
    if (!mMessagingClient) {
        return ORVSTATUS_FAILURE;
    }
    if (!request) {
        ORV_ASSERT_TEXT(false, "pTransitRec");
        return ORVSTATUS_FAILURE;
    }
    if (!mFlipper) {
        const uint16_t status = SetupHostFlipper();
        if (status != ORVSTATUS_SUCCESS) {
            return status;
        }
    }
    const CFlipper& flip = *mFlipper;
    // The size arrives in the peer's order. A value of at least 0x10000 is taken as still flipped.
    // For example, 16 bytes swapped reads as 0x10000000 and is turned back into 16, while an
    // unswapped 16 is used as it is.
    uint32_t dataSize = request->record.sizeOfData;
    if (dataSize >= 0x10000) {
        // Still in the peer's order.
        dataSize = flip.Flip(dataSize);
    }
    ORV_ASSERT_TEXT(dataSize < 0xFFFF, "dataSize < 0xffff");
    if (dataSize >= 0x10000) {
        // No peer takes a record that large, and the caller's area is surely
        // not that large either: nothing is read or sent.
        request->receipt.wStatus = ORVSTATUS_FAILURE;
        request->receipt.returnDataSize = 0;
        return ORVSTATUS_FAILURE;
    }
    if (dataSize && !data) {
        ORV_ASSERT_TEXT(false, "pData");
        return ORVSTATUS_FAILURE;
    }

    // The message is the record's raw bytes, immediately followed by the data area.
    plat::MessagePortBytes message(kTransitRecordSize + dataSize);
    std::memcpy(message.data(), &request->record, kTransitRecordSize);
    if (dataSize) {
        std::memcpy(message.data() + kTransitRecordSize, data, dataSize);
    }
    // The receipt is preset, so a failed send or a reply too short for a receipt leaves failure
    // and no data.
    request->receipt.wStatus = ORVSTATUS_FAILURE;
    request->receipt.returnDataSize = 0;

    plat::MessagePortReply reply;
    const uint16_t status = mMessagingClient->SendRawRequest(kMessageIDTransitRecord, message, &reply);
    if (status != ORVSTATUS_SUCCESS) {
        return status;
    }
    if (!reply) {
        return ORVSTATUS_SUCCESS;
    }
    if (reply->size() < kTransitRecordReturnSize) {
        // Not even a receipt: a failure, and nothing is copied.
        return ORVSTATUS_FAILURE;
    }
    // The receipt sits at the start of the reply in the peer's order and is turned to host order
    // here.
    TransitRecordReturn returned;
    std::memcpy(&returned, reply->data(), kTransitRecordReturnSize);
    returned.wStatus = flip.Flip(returned.wStatus);
    returned.returnDataSize = flip.Flip(returned.returnDataSize);
    // Only the low 16 bits are the status. Data is copied back only on success, limited to both
    // the caller's area and what the reply holds. For example, with dataSize 100 and 40 bytes
    // after the receipt, 40 are copied and the rest of the area is untouched.
    if ((returned.wStatus & 0xFFFF) == ORVSTATUS_SUCCESS) {
        ORV_ASSERT_TEXT(returned.returnDataSize <= dataSize, "returnRec.returnDataSize <= dataSize");
        const size_t available = reply->size() - kTransitRecordReturnSize;
        const size_t copy = std::min<size_t>(dataSize, available);
        if (copy) {
            std::memcpy(data, reply->data() + kTransitRecordReturnSize, copy);
        }
    }
    // The stored receipt is in host order, unlike the record it sits beside.
    request->receipt = returned;
    return static_cast<uint16_t>(returned.wStatus & 0xFFFF);
}
