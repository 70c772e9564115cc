/*
 * Serves the control panel over the shared byte protocol, answering every message with an
 * acknowledgement and pushing node data in a tagged form. Subscriptions are kept in
 * mSubscribedPaths, so each path is registered with the root once. A path can be dropped singly,
 * all at once with "*", or on destruction. Each registered callback captures this and sends the
 * node through SendDataToCPL.
 */
#include "Common/Driver/CPLInterface.h"

#include "Common/Driver/ByteProtocol.h"
#include "Common/Foundation/OrvContainer.h"
#include "Common/Settings/SettingsMap.h"

#include <algorithm>

CCPLInterface::CCPLInterface(COrvContainer* root) : CByteProtocolInterface(EObjectIDCPLIF, root)
{
}

CCPLInterface::~CCPLInterface()
{
    // Drops every subscription so that the root keeps no callback capturing this object after it
    // is gone.
    UnsubscribeAll();
}

void CCPLInterface::DecodeAndDispatch(const uint8_t* bytes, uint32_t count)
{
    using namespace ByteProtocol;
    if (!bytes || count == 0) {
        return;
    }
    switch (bytes[0]) {
    case eSubscribe: {
        const std::string path = PathOf(bytes, count);
        bool subscribed = false;
        // A path already subscribed is not registered again and is answered with 0, as is a failed
        // Subscribe or a missing root.
        if (mRoot && std::find(mSubscribedPaths.begin(), mSubscribedPaths.end(), path) == mSubscribedPaths.end()) {
            subscribed = mRoot->Subscribe([this](COrvGeneric* node) { return SendDataToCPL(node); }, this, path);
            if (subscribed) {
                mSubscribedPaths.push_back(path);
            }
        }
        SendAck(subscribed ? kAckDone : kAckNotDone);
        break;
    }
    case eUnsubscribe: {
        const std::string path = PathOf(bytes, count);
        // "*" drops all subscriptions and an unknown path is left alone; both are acknowledged
        // with 1.
        if (path == "*") {
            UnsubscribeAll();
        } else if (auto it = std::find(mSubscribedPaths.begin(), mSubscribedPaths.end(), path);
                   it != mSubscribedPaths.end()) {
            if (mRoot) {
                mRoot->Unsubscribe(this, path);
            }
            mSubscribedPaths.erase(it);
        }
        SendAck(kAckDone);
        break;
    }
    case eRequest: {
        COrvObservable* node = mRoot ? mRoot->RequestDataX(PathOf(bytes, count)) : nullptr;
        // The acknowledgement precedes the node data, so a reply of 1 is followed by one node-data
        // message.
        if (node) {
            SendAck(kAckDone);
            SendDataToCPL(node);
        } else {
            SendAck(kAckNotDone);
        }
        break;
    }
    case eSet: {
        const auto message = ParseSet(bytes, count);
        if (!message || !mRoot) {
            SendAck(kAckNotDone);   // nothing is changed by a message that does not read
            break;
        }
        // A parsed message without a block passes null settings and is still acknowledged with 1.
        mRoot->SetData(message->settings, message->path);
        SendAck(kAckDone);
        break;
    }
    case eNotify:
        PostNotification(bytes, count);
        break;
    default:
        // Unknown command bytes get 255, whereas the API interface stays silent.
        SendAck(kAckUnknown);
        break;
    }
}

void CCPLInterface::UnsubscribeAll()
{
    if (mRoot) {
        for (const std::string& path : mSubscribedPaths) {
            mRoot->Unsubscribe(this, path);
        }
    }
    // The list is cleared even without a root, so a later subscribe starts fresh.
    mSubscribedPaths.clear();
}

uint16_t CCPLInterface::SendDataToCPL(COrvGeneric* node)
{
    auto* observable = dynamic_cast<COrvObservable*>(node);
    if (!observable) {
        // A node that is not observable has no path or settings to send, so a 0 acknowledgement
        // goes out instead and the callback still reports success.
        SendAck(ByteProtocol::kAckNotDone);
        return ORVSTATUS_SUCCESS;
    }
    const std::string path = observable->GetPath();
    const auto settings = observable->ToSettings(false);
    const std::vector<unsigned char> block = settings ? settings->GetCompressedBinary() : std::vector<unsigned char>();
    std::vector<uint8_t> message;
    // The 3 covers the tag and the two NUL separators; e.g. path "a/b" with a 10-byte block makes
    // a 16-byte message.
    message.reserve(path.size() + block.size() + 3);
    message.push_back(ByteProtocol::kTagNodeData);
    message.insert(message.end(), path.begin(), path.end());
    message.push_back(0);
    message.insert(message.end(), block.begin(), block.end());
    message.push_back(0);
    Send(message.data(), static_cast<uint32_t>(message.size()));
    return ORVSTATUS_SUCCESS;
}
