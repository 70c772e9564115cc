/*
 * Installs the driver's platform pieces in order: Mac/Common's first, then factories for the Mac
 * HID interface and the system info, the recorder for pen-driver buttons, the touch models and the
 * multi-touch API stage. GlidewellSeams lists every seam this install must have filled, so that
 * start-up can check them.
 */
#include "Mac/DerazIrovud/Source/GlidewellPlatform.h"

#include "Common/Commands/MouseState.h"
#include "Common/DerazIrovud/MultiTouchAPIFilter.h"
#include "Common/DerazIrovud/TouchModels.h"
#include "Common/Devices/APIStages.h"
#include "Common/Devices/ClassFactory.h"
#include "Common/Driver/DeviceInterface.h"
#include "Mac/Common/MacPlatform.h"
#include "Mac/DerazIrovud/Source/MacHIDInterface.h"
#include "Mac/DerazIrovud/Source/MacSystemInfo.h"

namespace {

std::unique_ptr<CHIDInterface> NewMacHIDInterface()
{
    auto interface = std::make_unique<CMacHIDInterface>();
    // Init runs inside the factory, so every HID interface the seam hands out is already
    // initialized.
    interface->Init();
    return interface;
}

std::unique_ptr<CSystemInfo> NewMacSystemInfo(COrvObservable* parent_I)
{
    return std::make_unique<CMacSystemInfo>(parent_I);
}

// The pen-tablet driver's button reports are counted with this driver's own.
void RecordPenDriverButton(int32_t button, int32_t state)
{
    // Any non-zero state counts as down and zero as up; the button number is passed on as an
    // EButtonNumber as it stands.
    CMouseState::SharedInstance()->RecordLocalButtonState(static_cast<EButtonNumber>(button),
                                                          state != 0 ? eOrvelMouseStateDown : eOrvelMouseStateUp);
}

} // namespace

void InstallGlidewellPlatform()
{
    InstallMacCommonPlatform();
    CDeviceInterface::HIDInterfaceSeam::Install(&NewMacHIDInterface);
    CClassFactory::SysInfoSeam::Install(&NewMacSystemInfo);
    CMacSystemInfo::SetMouseButtonRecorder(&RecordPenDriverButton);
    InstallTouchModels();
    RegisterMultiTouchAPIStage();
}

std::vector<SSeamNeed> GlidewellSeams()
{
    // Mac/Common's needs come first, and this driver's three are appended after them.
    std::vector<SSeamNeed> needs = MacCommonSeams();
    needs.insert(needs.end(), {
                                  SeamNeed<CDeviceInterface::HIDInterfaceSeam>("CDeviceInterface::HIDInterfaceSeam"),
                                  SeamNeed<CClassFactory::SysInfoSeam>("CClassFactory::SysInfoSeam"),
                                  SeamNeed<MultiTouchAPIStageCallback>("MultiTouchAPIStageCallback"),
                              });
    return needs;
}
