#include "Common/Driver/DriverInterface.h"

#include "Common/Driver/DriverMessageSendPort.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/HelperThread.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvStatus.h"
#include "Platform/Clock.h"

void CDriverInterface::SendEvent(CEventPacket& packet, bool retry)
{
    ORV_ASSERT_TEXT(packet.Status() == ORVSTATUS_SUCCESS, "event_IO.Status() == ORVSTATUS_SUCCESS");
    if (!mMessageSendPort) {
        packet.SetStatus(InternalInit());
    }
    if (packet.Status() != ORVSTATUS_SUCCESS) {
        return;
    }
    const int64_t start = plat::NowNanos();
    mMessageSendPort->SendOrvelEvent(&packet);
    if (!retry) {
        return;
    }
    // A peer that keeps failing gets a few more tries, then the failure
    // stays in the packet: the caller (the main thread) must go on.
    for (int attempt = 0; packet.Status() == ORVSTATUS_FAILURE && attempt < kSendRetryLimit; ++attempt) {
        if (plat::NowNanos() - start >= plat::SecondsToNanos(kSendRetryWindow)) {
            break;
        }
        OrvSleep(kSendRetryInterval);
        if (!mMessageSendPort) {
            break;
        }
        packet.SetStatus(ORVSTATUS_SUCCESS);
        mMessageSendPort->SendOrvelEvent(&packet);
    }
}
