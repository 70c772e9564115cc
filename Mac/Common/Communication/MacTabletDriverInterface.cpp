/*
 * Connects this process to the pen-tablet driver's message port, and tells cheaply whether that
 * driver could be there at all. PortMightExist caches the port's path with the two runtime-folder
 * variables it was built from, then checks the file. PeerMightAnswer and InternalInit both ask it
 * first, so a send while no driver runs costs only a file check.
 */
#include "Mac/Common/Communication/MacTabletDriverInterface.h"

#include "Common/Foundation/OrvStatus.h"
#include "Mac/Common/Communication/MacDriverMessageSendPort.h"
#include "Mac/Common/Communication/MessagePortNames.h"
#include "Platform/MessagePort.h"

#include <cstdlib>
#include <unistd.h>

std::shared_ptr<CTabletDriverInterface> CMacTabletDriverInterface::New()
{
    return std::make_shared<CMacTabletDriverInterface>();
}

namespace {

// An unset variable matches only an empty kept value, so unset and set-to-empty count as the same
// folder.
bool Same(const std::string& kept, const char* now)
{
    return now != nullptr ? kept == now : kept.empty();
}

} // namespace

bool CMacTabletDriverInterface::PortMightExist()
{
    // The folder of ports follows these two; found again when they change.
    const char* const own = std::getenv("ORVEL_RUNTIME_DIR");
    const char* const xdg = std::getenv("XDG_RUNTIME_DIR");
    if (mPortPath.empty() || !Same(mPortPathOwnDir, own) || !Same(mPortPathXdgDir, xdg)) {
        mPortPathOwnDir = own != nullptr ? own : "";
        mPortPathXdgDir = xdg != nullptr ? xdg : "";
        mPortPath = plat::MessagePortPath(kQuillmarkMessageServerName);
    }
    // A path that comes back empty cannot be checked, so it counts as possibly there and is looked
    // up again on the next call.
    return mPortPath.empty() || ::access(mPortPath.c_str(), F_OK) == 0;
}

bool CMacTabletDriverInterface::PeerMightAnswer()
{
    return mMessageSendPort || PortMightExist();
}

uint16_t CMacTabletDriverInterface::InternalInit()
{
    // No port to connect to: the same failure a connection attempt gives.
    if (!PortMightExist()) {
        return ORVSTATUS_FAILURE;
    }
    auto port = std::make_shared<CMacDriverMessageSendPort>();
    const uint16_t status = port->Init(kQuillmarkMessageServerName, true);
    if (status != ORVSTATUS_SUCCESS) {
        return status;
    }
    mMessageSendPort = std::move(port);
    return ORVSTATUS_SUCCESS;
}
