#pragma once

#include "Common/Driver/ByteProtocol.h"

#include <cstdint>
#include <string>
#include <vector>

// Lets a control panel drive the object tree through a compact byte
// protocol: subscribe to a node by path and get its settings pushed on every
// change, request and set a node's settings, post a bus notification. The
// transport belongs to a platform subclass.
class CCPLInterface : public CByteProtocolInterface {
public:
    // `root`: the driver root, not owned.
    explicit CCPLInterface(COrvContainer* root);
    ~CCPLInterface() override;

    // Handles one incoming message.
    void DecodeAndDispatch(const uint8_t* bytes, uint32_t count);
    void UnsubscribeAll();
    // Node data: tag 7, the node's path, NUL, its settings block, NUL. Also
    // the subscription callback.
    uint16_t SendDataToCPL(COrvGeneric* node);

    const std::vector<std::string>& SubscribedPaths() const { return mSubscribedPaths; }

private:
    std::vector<std::string> mSubscribedPaths;
};
