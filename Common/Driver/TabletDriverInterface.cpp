#include "Common/Driver/TabletDriverInterface.h"

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvNotice.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/SingleInstance.h"

std::shared_ptr<CTabletDriverInterface> CTabletDriverInterface::New()
{
    return PlatformSeam::Required()();
}

namespace {

// The link is shared: whoever holds it (the driver root, a device) keeps it
// alive past DisposeInstance.
using SharedLink = std::shared_ptr<CTabletDriverInterface>;

CSingleInstance<SharedLink>& LinkHolder()
{
    return CSingleInstance<SharedLink>::Holder();
}

} // namespace

std::shared_ptr<CDriverInterface> CTabletDriverInterface::Instance()
{
    bool made = false;
    const SharedLink* const held = LinkHolder().Get([&made]() -> std::unique_ptr<SharedLink> {
        SharedLink link = New();
        if (!link) {
            ORV_ASSERT_TEXT(false, "tdIF");
            return nullptr;
        }
        made = true;
        return std::make_unique<SharedLink>(std::move(link));
    });
    if (held == nullptr) {
        return nullptr;
    }
    // Reaching the pen driver waits for its answer in the run loop, so it
    // runs outside the holder's lock; a request taken meanwhile finds the link.
    if (made && ((*held)->InternalInit() != ORVSTATUS_SUCCESS || !(*held)->mMessageSendPort)) {
        // No pen-tablet driver running is an ordinary way to use the touch
        // side: said once, and later sends try again. A sensor may still
        // get its tablet id from a peer that sets it (so the notice does
        // not say it has none).
        OrvNotice::Once("No pen-tablet driver answers: touch works on its own, without pen and touch "
                        "arbitration or the commands and gestures handed to the pen-tablet driver; "
                        "multi-touch clients get a sensor's frames only once it is given a tablet id.");
    }
    return *held;
}

bool CTabletDriverInterface::PenDriverAnswers()
{
    Instance();   // the link tries to reach the pen driver when it is made
    const SharedLink* const held = LinkHolder().Peek();
    return held != nullptr && *held && (*held)->mMessageSendPort;
}

bool CTabletDriverInterface::MightReachPenDriver()
{
    const auto link = Instance();
    return link && link->PeerMightAnswer();
}

bool CTabletDriverInterface::FailedWithPenDriver(const CEventPacket& packet)
{
    return packet.Status() == ORVSTATUS_FAILURE && PenDriverAnswers();
}

void CTabletDriverInterface::DisposeInstance()
{
    LinkHolder().Dispose();
}
