#pragma once

#include "Common/Driver/DriverInterface.h"
#include "Common/Foundation/PlatformSeam.h"

#include <memory>

class CEventPacket;

// The process-wide link to the pen-tablet driver.
class CTabletDriverInterface : public CDriverInterface {
public:
    // Made on first use; it tries once to reach the pen driver then, and
    // again before every send while it has no send port.
    static std::shared_ptr<CDriverInterface> Instance();
    static void DisposeInstance();
    // True while a pen-tablet driver answers: the link has its send port.
    static bool PenDriverAnswers();
    // Whether a request sent now might reach a pen-tablet driver.
    static bool MightReachPenDriver();
    // A failed send worth reporting. Without a pen-tablet driver every send
    // fails; that was said once, in plain words, when the link was made.
    static bool FailedWithPenDriver(const CEventPacket& packet);
    // The platform's link.
    static std::shared_ptr<CTabletDriverInterface> New();
    using PlatformSeam = CPlatformSeam<CTabletDriverInterface, std::shared_ptr<CTabletDriverInterface> (*)()>;
};
