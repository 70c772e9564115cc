#pragma once

#include "Common/Driver/DriverMessageSendPort.h"
#include "Mac/Common/Communication/TransitRecord.h"

#include <cstdint>
#include <memory>
#include <string>

class CFlipper;

// A transit record as the legacy sender takes it: the header, then the
// receipt that the reply fills in.
struct TransitRequest {
    TransitRecord record;
    TransitRecordReturn receipt;
};

class CMacDriverMessageSendPort : public CDriverMessageSendPort {
public:
    static constexpr double kSendTimeout = 500.0;
    static constexpr double kReceiveTimeout = 500.0;

    CMacDriverMessageSendPort();
    ~CMacDriverMessageSendPort() override;

    uint16_t SendOrvelEvent(CEventPacket* packet) override;
    uint16_t Init(const std::string& portName, bool connect) override;
    uint16_t SetupHostFlipper() override;
    CMacMessagingClient* GetMessagingClient() override { return mMessagingClient.get(); }
    uint8_t GetRemoteEndianness() override;
    void SetAutoFlipsData(bool autoFlips) override;

    // The packet as a legacy transit record in the peer's byte order.
    uint16_t SendLegacyOrvelEvent(CEventPacket* packet, TransitRecordReturn* receipt);
    // `request` is in the peer's byte order; its data (request->record's size)
    // is sent after it and the reply's data area is copied back into `data`.
    uint16_t SendLegacyRequest(TransitRequest* request, void* data);

    const CFlipper* GetFlipper() const { return mFlipper.get(); }
    bool IsValid() const;

private:
    bool mAutoFlipsData = true;
    std::unique_ptr<CFlipper> mFlipper;
    std::unique_ptr<CMacMessagingClient> mMessagingClient;
};
