#include "Mac/Common/Communication/MacTabletDriverInterface.h"

#include "Common/Foundation/OrvStatus.h"
#include "Mac/Common/Communication/MacDriverMessageSendPort.h"
#include "Mac/Common/Communication/MessagePortNames.h"

std::shared_ptr<CTabletDriverInterface> CMacTabletDriverInterface::New()
{
    return std::make_shared<CMacTabletDriverInterface>();
}

uint16_t CMacTabletDriverInterface::InternalInit()
{
    auto port = std::make_shared<CMacDriverMessageSendPort>();
    const uint16_t status = port->Init(kQuillmarkMessageServerName, true);
    if (status != ORVSTATUS_SUCCESS) {
        return status;
    }
    mMessageSendPort = std::move(port);
    return ORVSTATUS_SUCCESS;
}
