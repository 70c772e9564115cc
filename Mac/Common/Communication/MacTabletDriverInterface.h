#pragma once

#include "Common/Driver/TabletDriverInterface.h"

#include <string>

class CMacTabletDriverInterface : public CTabletDriverInterface {
public:
    // The maker behind CTabletDriverInterface::New.
    static std::shared_ptr<CTabletDriverInterface> New();
    // Connects a send port to the pen-tablet driver's port; without it the
    // link keeps none and the next send tries again.
    uint16_t InternalInit() override;
    // Connected, or the pen-tablet driver's port is there to connect to.
    bool PeerMightAnswer() override;

private:
    // Where the pen-tablet driver's port would be, found once: a send
    // while no pen-tablet driver runs looks for it without allocating.
    bool PortMightExist();
    std::string mPortPath;
    std::string mPortPathOwnDir;
    std::string mPortPathXdgDir;
};
