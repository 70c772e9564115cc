#pragma once

#include "Common/Foundation/PlatformSeam.h"

#include <cstdint>
#include <memory>

class CDriverMessageSendPort;

// Where a data port streams to.
enum EPipeTarget : int32_t {
    ePipeTargetWebSocketServer = 0,
};

// A holder of a send port for streaming data to another process.
class CDataPort {
public:
    virtual ~CDataPort() = default;

    // None on this platform: no process takes such a stream (unless a maker
    // is installed, as tests do).
    static std::unique_ptr<CDataPort> New(EPipeTarget target);
    using MakerSeam = CPlatformSeam<CDataPort, std::unique_ptr<CDataPort> (*)(EPipeTarget)>;

    std::shared_ptr<CDriverMessageSendPort> GetSendPort() const;

protected:
    std::shared_ptr<CDriverMessageSendPort> mSendPort;
};
