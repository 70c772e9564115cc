#include "Common/Driver/DataPort.h"

#include "Common/Foundation/OrvAssert.h"

std::unique_ptr<CDataPort> CDataPort::New(EPipeTarget)
{
    return nullptr;
}

std::shared_ptr<CMacDriverMessageSendPort> CDataPort::GetSendPort() const
{
    ORV_ASSERT(mSendPort);
    return mSendPort;
}
