/*
 * Makes data ports through the installed maker, giving none without one, and hands out the send
 * port after asserting it is set.
 */
#include "Common/Driver/DataPort.h"

#include "Common/Foundation/OrvAssert.h"

std::unique_ptr<CDataPort> CDataPort::New(EPipeTarget target)
{
    const auto make = MakerSeam::Get();
    return make != nullptr ? make(target) : nullptr;
}

std::shared_ptr<CDriverMessageSendPort> CDataPort::GetSendPort() const
{
    ORV_ASSERT(mSendPort);
    return mSendPort;
}
