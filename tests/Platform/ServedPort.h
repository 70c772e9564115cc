#pragma once

#include "Platform/MessagePort.h"
#include "Platform/RunLoop.h"
#include "tests/Platform/LoopThread.h"

#include <memory>
#include <string>
#include <utility>

namespace orveltest {

// A port served on a thread of its own.
class ServedPort {
public:
    ServedPort(const std::string& name, plat::LocalMessagePort::Callout callout)
    {
        mPort = mThread.Call([&] {
            auto port = plat::LocalMessagePort::Create(name, std::move(callout));
            if (port) {
                port->AddToRunLoop(plat::RunLoop::Current(), plat::kCommonRunLoopModes);
            }
            return port;
        });
    }
    ~ServedPort() { Close(); }

    void Close()
    {
        mThread.Call([this] { mPort.reset(); });
    }
    plat::LocalMessagePort* Port() { return mPort.get(); }
    // Runs on the port's thread: after it the port has served all it read.
    void Sync()
    {
        mThread.Call([] { return 0; });
    }
    // Runs `work` on the port's thread.
    template <class F>
    auto Call(F work)
    {
        return mThread.Call(std::move(work));
    }

private:
    LoopThread mThread;
    std::shared_ptr<plat::LocalMessagePort> mPort;
};

} // namespace orveltest
