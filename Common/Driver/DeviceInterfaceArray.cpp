/*
 * Keeps owning raw pointers: Add moves ownership in from a unique_ptr, and ZeroItem moves it back
 * out, leaving a null slot so that other indexes do not shift. The destructor deletes whatever
 * remains, in reverse order.
 */
#include "Common/Driver/DeviceInterfaceArray.h"

#include "Common/Driver/DeviceInterface.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvStatus.h"

CDeviceInterfaceArray::CDeviceInterfaceArray() : COrvGeneric(EObjectIDDeviceIfList) {}

CDeviceInterfaceArray::~CDeviceInterfaceArray()
{
    for (auto it = mInterfaces.rbegin(); it != mInterfaces.rend(); ++it) {
        // Slots emptied by ZeroItem hold null, and deleting null does nothing.
        delete *it;
    }
}

void CDeviceInterfaceArray::Add(std::unique_ptr<CDeviceInterface> interface_I)
{
    mInterfaces.push_back(interface_I.release());
}

size_t CDeviceInterfaceArray::Count(bool nonNullOnly_I) const
{
    if (!nonNullOnly_I) {
        return mInterfaces.size();
    }
    size_t count = 0;
    for (CDeviceInterface* interface : mInterfaces) {
        // Three slots with one zeroed give Count() 3 and Count(true) 2.
        count += interface != nullptr ? 1 : 0;
    }
    return count;
}

CDeviceInterface* CDeviceInterfaceArray::Item(size_t index_I) const
{
    return index_I < mInterfaces.size() ? mInterfaces[index_I] : nullptr;
}

std::unique_ptr<CDeviceInterface> CDeviceInterfaceArray::ZeroItem(size_t index_I)
{
    if (index_I >= mInterfaces.size()) {
        return nullptr;
    }
    std::unique_ptr<CDeviceInterface> interface(mInterfaces[index_I]);
    mInterfaces[index_I] = nullptr;
    return interface;
}

void CDeviceInterfaceArray::PerformEventCommand(CEventPacket& event_IO)
{
    event_IO.SetStatus(ORVSTATUS_METHOD_NOT_IMPLEMENTED);
}
