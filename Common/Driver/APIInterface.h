#pragma once

#include "Common/Foundation/OrvGeneric.h"

#include <cstdint>

class COrvContainer;
class COrvObservable;

// Lets an API user request and set nodes' settings and post bus
// notifications through a compact byte protocol. The transport belongs to a
// platform subclass.
class CAPIInterface : public COrvGeneric {
public:
    // `root`: the driver root, not owned.
    explicit CAPIInterface(COrvContainer* root);
    ~CAPIInterface() override = default;

    CEventPacketRouter* GetChild(const OBJECT_KEY& key) override;
    void PerformEventCommand(CEventPacket& event) override;
    void Init() override = 0;
    virtual void Send(const uint8_t* bytes, uint32_t count) = 0;

    void DecodeAndDispatch(const uint8_t* bytes, uint32_t count);
    // The node's settings block and a NUL; the single byte 255 for none.
    void SendData(COrvObservable* node);
    void SendAck(uint32_t value);

private:
    COrvContainer* mRoot;
};
