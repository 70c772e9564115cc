#include "Mac/DerazIrovud/Source/GlidewellPlatform.h"

#include "Common/Driver/DeviceInterface.h"
#include "Mac/Common/MacPlatform.h"
#include "Mac/DerazIrovud/Source/MacHIDInterface.h"

namespace {

std::unique_ptr<CHIDInterface> NewMacHIDInterface()
{
    auto interface = std::make_unique<CMacHIDInterface>();
    interface->Init();
    return interface;
}

} // namespace

void InstallGlidewellPlatform()
{
    InstallMacCommonPlatform();
    CDeviceInterface::HIDInterfaceSeam::Install(&NewMacHIDInterface);
}
