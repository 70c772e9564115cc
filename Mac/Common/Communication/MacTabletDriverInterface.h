#pragma once

#include "Common/Driver/TabletDriverInterface.h"

class CMacTabletDriverInterface : public CTabletDriverInterface {
public:
    // Connects a send port to the pen-tablet driver's port; without it the
    // link keeps none and the next send tries again.
    uint16_t InternalInit() override;
};
