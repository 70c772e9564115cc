#include "Common/Driver/TabletDriverInterface.h"

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvNotice.h"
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
            // No pen-tablet driver running is an ordinary way to use the
            // touch side: said once, and later sends try again.
            if (tdIF->InternalInit() != ORVSTATUS_SUCCESS || !tdIF->mMessageSendPort) {
                OrvNotice::Once("No pen-tablet driver answers: touch works on its own, without pen and touch "
                                "arbitration, the commands and gestures handed to the pen-tablet driver, or tablet "
                                "ids for multi-touch clients.");
            }
            mpSelf = tdIF;
        } else {
            ORV_ASSERT_TEXT(false, "tdIF");
        }
    }
    return mpSelf;
}

bool CTabletDriverInterface::PenDriverAnswers()
{
    Instance();   // the link tries to reach the pen driver when it is made
    return mpSelf && mpSelf->mMessageSendPort;
}

bool CTabletDriverInterface::FailedWithPenDriver(const CEventPacket& packet)
{
    return packet.Status() == ORVSTATUS_FAILURE && PenDriverAnswers();
}

void CTabletDriverInterface::DisposeInstance()
{
    mpSelf.reset();
    ORV_ASSERT_TEXT(!mpSelf.get(), "!mpSelf.get()");
}
