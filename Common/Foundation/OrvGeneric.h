#pragma once

#include "Common/Foundation/EventIdentifiers.h"
#include "Common/Foundation/EventPacketRouter.h"

#include <cstdint>
#include <functional>

class COrvGeneric;

// A subscriber callback: called with the node that changed (or the payload of
// a notification); its status is not looked at. A subscriber is identified by
// its own COrvGeneric pointer.
using OrvCallback = std::function<uint16_t(COrvGeneric*)>;

// A router with a node identifier.
class COrvGeneric : public CEventPacketRouter {
public:
    explicit COrvGeneric(EEventIdentifier id_I) : mEventId(id_I) {}

    bool IsID(EEventIdentifier id_I) const { return mEventId == id_I; }
    EEventIdentifier MyEventId() const { return mEventId; }

    virtual void Init() = 0;

private:
    const EEventIdentifier mEventId;
};
