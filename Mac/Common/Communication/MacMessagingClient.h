#pragma once

#include "Platform/MessagePort.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// The sending end towards another process's message port. Sends wait for
// their reply on the calling thread; meanwhile its run loop runs in the
// client's reply mode. The connection it holds may be used, made again or
// dropped from any thread.
class CMacMessagingClient {
public:
    // Creates and initialises a client into `client`; with `connect`, the
    // result is that of Connect, otherwise 0.
    static uint16_t AllocateAndInitInstance(CMacMessagingClient*& client, const std::string& name,
                                            double sendTimeout, double receiveTimeout, bool connect);

    CMacMessagingClient() = default;
    virtual ~CMacMessagingClient();
    CMacMessagingClient(const CMacMessagingClient&) = delete;
    CMacMessagingClient& operator=(const CMacMessagingClient&) = delete;

    uint16_t Init(const std::string& name, double sendTimeout, double receiveTimeout);

    uint16_t Connect();
    void Disconnect();
    // True when valid afterwards.
    bool Reconnect();
    bool IsValid() const;

    // Status 0 on success; the reply, if the peer sent one, is the caller's.
    // Without a run-loop mode the request goes one way: success once it is
    // written, and no reply is ever given back.
    uint16_t SendRawRequest(int32_t messageId, const plat::MessagePortBytes& data, plat::MessagePortReply* reply);

    void SetRunLoopMode(const std::string& mode) { mRunLoopMode = mode; }
    virtual std::string GetRunLoopMode() const { return mRunLoopMode; }
    void GetSendReceiveTimeouts(double& sendTimeout, double& receiveTimeout) const;
    void SetSendReceiveTimeouts(double sendTimeout, double receiveTimeout);

    const std::string& GetPortName() const { return mPortName; }

private:
    // The port, connected again once when the peer was seen gone; none
    // when it cannot be reached.
    std::shared_ptr<plat::RemoteMessagePort> LivePort();
    // Callers hold mPortLock.
    uint16_t ConnectLocked();
    void DisconnectLocked();
    bool IsValidLocked() const;

    double mSendTimeout = 0.0;
    double mReceiveTimeout = 0.0;
    mutable std::mutex mPortLock;   // guards mMessagePortRef
    std::shared_ptr<plat::RemoteMessagePort> mMessagePortRef;
    std::string mPortName;
    std::string mRunLoopMode;
};

// The status a client reports for the result of a send.
uint16_t MessagingClientStatus(plat::MessagePortResult result);
