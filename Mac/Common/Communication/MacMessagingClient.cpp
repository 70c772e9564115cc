/*
 * Holds the connection to a named remote message port and sends raw requests over it, turning port
 * results into status codes. Init only stores the name, the timeouts and the default reply mode,
 * while Connect looks the port up. Each public entry point takes mPortLock and then calls a Locked
 * helper. The helpers never lock, since std::mutex cannot be taken twice by one thread. Sends
 * fetch the port through LivePort, which reconnects once if the peer was seen gone.
 */
#include "Mac/Common/Communication/MacMessagingClient.h"

#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/ReplyWait.h"
#include "Common/Foundation/OrvStatus.h"
#include "Mac/Common/Communication/MessagePortNames.h"

#include <new>

// A send timeout, no room or an invalid port give a resource status. A receive timeout, a
// transport error or any value outside the listed ones give plain failure.
uint16_t MessagingClientStatus(plat::MessagePortResult result)
{
    switch (result) {
    case plat::MessagePortResult::Success:
        return ORVSTATUS_SUCCESS;
    case plat::MessagePortResult::SendTimeout:
    case plat::MessagePortResult::NoRoom:
    case plat::MessagePortResult::Invalid:
        return ORVSTATUS_OS_BAD_RESOURCE;
    case plat::MessagePortResult::ReceiveTimeout:
    case plat::MessagePortResult::TransportError:
        break;
    }
    return ORVSTATUS_FAILURE;
}

// The new client is handed back through `client` even when Connect fails, and the caller owns it.
uint16_t CMacMessagingClient::AllocateAndInitInstance(CMacMessagingClient*& client, const std::string& name,
                                                      double sendTimeout, double receiveTimeout, bool connect)
{
    client = new (std::nothrow) CMacMessagingClient();
    if (!client) {
        return ORVSTATUS_MEMORY_ALLOC;
    }
    client->Init(name, sendTimeout, receiveTimeout);
    return connect ? client->Connect() : ORVSTATUS_SUCCESS;
}

CMacMessagingClient::~CMacMessagingClient()
{
    Disconnect();
}

uint16_t CMacMessagingClient::Init(const std::string& name, double sendTimeout, double receiveTimeout)
{
    mPortName = name;
    mSendTimeout = sendTimeout;
    mReceiveTimeout = receiveTimeout;
    mRunLoopMode = kMessagingClientRunLoopMode;
    return ORVSTATUS_SUCCESS;
}

uint16_t CMacMessagingClient::Connect()
{
    std::lock_guard<std::mutex> hold(mPortLock);
    return ConnectLocked();
}

uint16_t CMacMessagingClient::ConnectLocked()
{
    // A second connect is refused and the existing port is kept.
    if (mMessagePortRef) {
        ORV_ASSERT_TEXT(false, "!mMessagePortRef");
        return ORVSTATUS_DEVICE_ALREADY_OPEN;
    }
    mMessagePortRef = plat::RemoteMessagePort::Lookup(mPortName);
    if (!mMessagePortRef) {
        return ORVSTATUS_FAILURE;
    }
    // A port found but already invalid is dropped, so after a failure mMessagePortRef is null.
    if (!mMessagePortRef->IsValid()) {
        DisconnectLocked();
        return ORVSTATUS_FAILURE;
    }
    return ORVSTATUS_SUCCESS;
}

void CMacMessagingClient::Disconnect()
{
    std::lock_guard<std::mutex> hold(mPortLock);
    DisconnectLocked();
}

void CMacMessagingClient::DisconnectLocked()
{
    if (mMessagePortRef) {
        mMessagePortRef->Invalidate();
        mMessagePortRef.reset();
    }
}

// ConnectLocked's status is ignored; the answer is whether the port is valid afterwards.
bool CMacMessagingClient::Reconnect()
{
    std::lock_guard<std::mutex> hold(mPortLock);
    DisconnectLocked();
    ConnectLocked();
    return IsValidLocked();
}

bool CMacMessagingClient::IsValid() const
{
    std::lock_guard<std::mutex> hold(mPortLock);
    return IsValidLocked();
}

bool CMacMessagingClient::IsValidLocked() const
{
    return mMessagePortRef && mMessagePortRef->IsValid();
}

std::shared_ptr<plat::RemoteMessagePort> CMacMessagingClient::LivePort()
{
    std::lock_guard<std::mutex> hold(mPortLock);
    if (!IsValidLocked()) {
        // The peer may have come back under the same name: one try.
        DisconnectLocked();
        ConnectLocked();
        if (!IsValidLocked()) {
            return nullptr;
        }
    }
    return mMessagePortRef;
}

uint16_t CMacMessagingClient::SendRawRequest(int32_t messageId, const plat::MessagePortBytes& data,
                                             plat::MessagePortReply* reply)
{
    // The reply is cleared first, so a failing call never leaves an earlier reply behind.
    if (reply) {
        reply->reset();
    }
    // Held for the call: a re-entrant request may disconnect this client.
    const std::shared_ptr<plat::RemoteMessagePort> port = LivePort();
    if (!port) {
        return ORVSTATUS_FAILURE;
    }
    if (GetRunLoopMode().empty()) {
        // No reply mode: the request is handed over and nothing is awaited,
        // so this may run on any thread and never serves a run loop.
        return MessagingClientStatus(port->SendOneWay(messageId, data, mSendTimeout));
    }
    const ReplyWait::CScope waiting;
    return MessagingClientStatus(
        port->SendRequest(messageId, data, mSendTimeout, mReceiveTimeout, GetRunLoopMode(), reply));
}

void CMacMessagingClient::GetSendReceiveTimeouts(double& sendTimeout, double& receiveTimeout) const
{
    sendTimeout = mSendTimeout;
    receiveTimeout = mReceiveTimeout;
}

void CMacMessagingClient::SetSendReceiveTimeouts(double sendTimeout, double receiveTimeout)
{
    mSendTimeout = sendTimeout;
    mReceiveTimeout = receiveTimeout;
}
