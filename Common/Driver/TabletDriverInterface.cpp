#include "Common/Driver/TabletDriverInterface.h"

#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvStatus.h"

std::shared_ptr<CTabletDriverInterface> CTabletDriverInterface::mpSelf;

std::shared_ptr<CTabletDriverInterface> CTabletDriverInterface::New()
{
    return PlatformSeam::Required()();
}

std::shared_ptr<CDriverInterface> CTabletDriverInterface::Instance()
{
    if (!mpSelf) {
        std::shared_ptr<CTabletDriverInterface> tdIF = New();
        if (tdIF) {
            const uint16_t status = tdIF->InternalInit();
            ORV_ASSERT_TEXT(status == ORVSTATUS_SUCCESS, "tdIF->InternalInit()");
            ORV_ASSERT_TEXT(tdIF->mMessageSendPort.get(), "tdIF->mMessageSendPort.get()");
            mpSelf = tdIF;
        } else {
            ORV_ASSERT_TEXT(false, "tdIF");
        }
    }
    return mpSelf;
}

void CTabletDriverInterface::DisposeInstance()
{
    mpSelf.reset();
    ORV_ASSERT_TEXT(!mpSelf.get(), "!mpSelf.get()");
}
