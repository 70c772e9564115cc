#pragma once

#include <cstdint>
#include <memory>

class CMacDriverMessageSendPort;

// Where a data port streams to.
enum EPipeTarget : int32_t {
    ePipeTargetWebSocketServer = 0,
};

// A holder of a send port for streaming data to another process.
class CDataPort {
public:
    virtual ~CDataPort() = default;

    // None on this platform: no process takes such a stream.
    static std::unique_ptr<CDataPort> New(EPipeTarget target);

    std::shared_ptr<CMacDriverMessageSendPort> GetSendPort() const;

protected:
    std::shared_ptr<CMacDriverMessageSendPort> mSendPort;
};
