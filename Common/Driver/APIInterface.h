#pragma once

#include "Common/Driver/ByteProtocol.h"

#include <cstdint>

class COrvObservable;

// Lets an API user request and set nodes' settings and post bus
// notifications through a compact byte protocol. The transport belongs to a
// platform subclass.
class CAPIInterface : public CByteProtocolInterface {
public:
    // `root`: the driver root, not owned.
    explicit CAPIInterface(COrvContainer* root);
    ~CAPIInterface() override = default;

    void DecodeAndDispatch(const uint8_t* bytes, uint32_t count);
    // The node's settings block and a NUL; the single byte 255 for none.
    void SendData(COrvObservable* node);
};
