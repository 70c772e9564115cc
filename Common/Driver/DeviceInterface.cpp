#include "Common/Driver/DeviceInterface.h"

#include "Common/Driver/HIDInterface.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvStatus.h"
#include "Mac/Common/IOUtils.h"
#include "Mac/DerazIrovud/Source/MacHIDInterface.h"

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
    return {};
}

bool CDeviceInterface::DevicePathsAreForSameDevice(const std::string& path1_I, const std::string& path2_I)
{
    DeviceInfo info1;
    DeviceInfo info2;
    if (!IOUtils::DeviceInfoFromPath(path1_I, info1) || !IOUtils::DeviceInfoFromPath(path2_I, info2)) {
        return false;
    }
    return IOUtils::CompareDeviceInfo(info1, info2,
                                      IOUtils::kDeviceInfoVendorID | IOUtils::kDeviceInfoProductID |
                                          IOUtils::kDeviceInfoLocationID);
}

std::unique_ptr<CHIDInterface> CDeviceInterface::NewHIDIF()
{
    auto interface = std::make_unique<CMacHIDInterface>();
    interface->Init();
    return interface;
}
