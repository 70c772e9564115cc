/*
 * Gives every device interface its shared behaviour: no children, commands answered as not
 * implemented, wireless ids kept in fields, and static helpers that forward to platform seams.
 */
#include "Common/Driver/DeviceInterface.h"

#include "Common/Driver/HIDInterface.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvStatus.h"

CDeviceInterface::CDeviceInterface() : COrvGeneric(EObjectIDDeviceIF) {}

CDeviceInterface::~CDeviceInterface() = default;

CEventPacketRouter* CDeviceInterface::GetChild(const OBJECT_KEY& key_I)
{
    return nullptr;
}

void CDeviceInterface::PerformEventCommand(CEventPacket& event_IO)
{
    event_IO.SetStatus(ORVSTATUS_METHOD_NOT_IMPLEMENTED);
}

void CDeviceInterface::SetWLSensorID(SENSOR_ID_ sensorID_I)
{
    mWLSensorID = sensorID_I;
}

SENSOR_ID_ CDeviceInterface::GetSensorID()
{
    // A wireless id that was set wins over the one derived from vendor and product; SID_INVALID,
    // the initial value, means none was set.
    if (mWLSensorID != SID_INVALID) {
        return mWLSensorID;
    }
    return SensorIDFromVendorProduct(GetVendorID(), GetProductID());
}

std::string CDeviceInterface::GetWLModuleID()
{
    return mWLModuleID;
}

void CDeviceInterface::SetWLModuleID(const std::string& moduleID_I)
{
    mWLModuleID = moduleID_I;
}

std::vector<uint8_t> CDeviceInterface::RequestRead(unsigned short count_I)
{
    // The base interface reads nothing and returns an empty vector whatever count_I asks for.
    return {};
}

bool CDeviceInterface::DevicePathsAreForSameDevice(const std::string& path1_I, const std::string& path2_I)
{
    return SameDeviceSeam::Required()(path1_I, path2_I);
}

std::unique_ptr<CHIDInterface> CDeviceInterface::NewHIDIF()
{
    return HIDInterfaceSeam::Required()();
}
