#pragma once

#include "Common/Driver/TabletDriverInterface.h"

class CMacTabletDriverInterface : public CTabletDriverInterface {
public:
    // The maker behind CTabletDriverInterface::New.
    static std::shared_ptr<CTabletDriverInterface> New();
    // Connects a send port to the pen-tablet driver's port; without it the
    // link keeps none and the next send tries again.
    uint16_t InternalInit() override;
};
