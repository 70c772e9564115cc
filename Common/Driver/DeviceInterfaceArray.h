#pragma once

#include "Common/Foundation/OrvGeneric.h"

#include <memory>
#include <vector>

class CDeviceInterface;

// The interfaces opened at start, in the order they were opened, on their
// way to the device manager: the receiver takes an interface over by
// clearing its slot, and whatever is left is deleted with the array, last
// first.
class CDeviceInterfaceArray : public COrvGeneric {
public:
    CDeviceInterfaceArray();
    ~CDeviceInterfaceArray() override;

    void Add(std::unique_ptr<CDeviceInterface> interface_I);
    // All slots, or with `nonNullOnly` the slots still holding an interface.
    size_t Count(bool nonNullOnly_I = false) const;
    CDeviceInterface* Item(size_t index_I) const;
    // The slot's interface, which the caller now owns; the slot stays, empty.
    std::unique_ptr<CDeviceInterface> ZeroItem(size_t index_I);

    void Init() override {}
    CEventPacketRouter* GetChild(const OBJECT_KEY&) override { return nullptr; }
    // Answers ORVSTATUS_METHOD_NOT_IMPLEMENTED.
    void PerformEventCommand(CEventPacket& event_IO) override;

private:
    std::vector<CDeviceInterface*> mInterfaces;
};
