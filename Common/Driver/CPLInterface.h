#pragma once

#include "Common/Foundation/OrvGeneric.h"

#include <cstdint>
#include <string>
#include <vector>

class COrvContainer;

// Lets a control panel drive the object tree through a compact byte
// protocol: subscribe to a node by path and get its settings pushed on every
// change, request and set a node's settings, post a bus notification. The
// transport belongs to a platform subclass.
class CCPLInterface : public COrvGeneric {
public:
    // `root`: the driver root, not owned.
    explicit CCPLInterface(COrvContainer* root);
    ~CCPLInterface() override;

    CEventPacketRouter* GetChild(const OBJECT_KEY& key) override;
    void PerformEventCommand(CEventPacket& event) override;
    void Init() override = 0;
    // The transport: sends one message.
    virtual void Send(const uint8_t* bytes, uint32_t count) = 0;

    // Handles one incoming message.
    void DecodeAndDispatch(const uint8_t* bytes, uint32_t count);
    void UnsubscribeAll();
    // Node data: tag 7, the node's path, NUL, its settings block, NUL. Also
    // the subscription callback.
    uint16_t SendDataToCPL(COrvGeneric* node);
    void SendAck(uint32_t value);

    const std::vector<std::string>& SubscribedPaths() const { return mSubscribedPaths; }

private:
    std::vector<std::string> mSubscribedPaths;
    COrvContainer* mRoot;
};
