#pragma once

#include "Common/Driver/DriverInterface.h"
#include "Common/Foundation/PlatformSeam.h"

#include <memory>

// The process-wide link to the pen-tablet driver.
class CTabletDriverInterface : public CDriverInterface {
public:
    // Made on first use; it tries once to reach the pen driver then, and
    // again before every send while it has no send port.
    static std::shared_ptr<CDriverInterface> Instance();
    static void DisposeInstance();
    // The platform's link.
    static std::shared_ptr<CTabletDriverInterface> New();
    using PlatformSeam = CPlatformSeam<CTabletDriverInterface, std::shared_ptr<CTabletDriverInterface> (*)()>;

protected:
    static std::shared_ptr<CTabletDriverInterface> mpSelf;
};
