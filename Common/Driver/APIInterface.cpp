/*
 * Serves API requests over the shared byte protocol. DecodeAndDispatch reads the command byte and
 * answers a request with the node's settings, a set with an acknowledgement, and a notify through
 * PostNotification.
 */
#include "Common/Driver/APIInterface.h"

#include "Common/Driver/ByteProtocol.h"
#include "Common/Foundation/OrvContainer.h"
#include "Common/Settings/SettingsMap.h"

CAPIInterface::CAPIInterface(COrvContainer* root) : CByteProtocolInterface(EObjectIDAPIIF, root)
{
}

void CAPIInterface::DecodeAndDispatch(const uint8_t* bytes, uint32_t count)
{
    using namespace ByteProtocol;
    // Empty input gets no reply, and so does any command byte not handled below, subscribe and
    // unsubscribe included.
    if (!bytes || count == 0) {
        return;
    }
    switch (bytes[0]) {
    case eRequest:
        // A missing root is answered the same way as a path that names no node.
        SendData(mRoot ? mRoot->RequestDataX(PathOf(bytes, count)) : nullptr);
        break;
    case eSet: {
        // Acknowledged with 0 whether or not anything was set.
        const auto message = ParseSet(bytes, count);
        if (message && mRoot) {
            mRoot->SetData(message->settings, message->path);
        }
        SendAck(kAckNotDone);
        break;
    }
    case eNotify:
        PostNotification(bytes, count);
        break;
    default:
        break;
    }
}

void CAPIInterface::SendData(COrvObservable* node)
{
    if (!node) {
        const uint8_t none = ByteProtocol::kAckUnknown;
        Send(&none, 1);
        return;
    }
    const auto settings = node->ToSettings(false);
    // A node without settings still sends the closing NUL, so its reply is one zero byte.
    std::vector<uint8_t> message = settings ? settings->GetCompressedBinary() : std::vector<unsigned char>();
    message.push_back(0);
    Send(message.data(), static_cast<uint32_t>(message.size()));
}
