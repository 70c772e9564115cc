// Registration packets of multi-touch API clients as a program of the same
// user sends them to the driver's port: unpacked by the messaging server and
// routed through the driver's object keys into the client manager, which
// files, moves and removes clients by them. Each input is one packet; a
// destroy of the same client follows so that removal is exercised too. The
// ports' runtime folder is the run's own scratch folder, never the user's.
#include "Common/DerazIrovud/MultiTouchAPIClientManager.h"
#include "Common/Driver/DriverMessageSendPort.h"
#include "Common/Driver/SystemState.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OSUtils.h"
#include "Common/Foundation/OrvStatus.h"
#include "Mac/Common/Communication/MacMessagingServer.h"
#include "Mac/Common/Communication/TransitRecord.h"
#include "fuzz/FuzzFile.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace {

// A port that is never connected: registration only keeps it.
class CIdlePort : public CDriverMessageSendPort {
public:
    uint16_t SendOrvelEvent(CEventPacket*) override { return ORVSTATUS_FAILURE; }
    uint16_t Init(const std::string&, bool) override { return 0; }
    uint16_t SetupHostFlipper() override { return 0; }
    CMacMessagingClient* GetMessagingClient() override { return nullptr; }
    uint8_t GetRemoteEndianness() override { return kRemoteEndiannessUnknown; }
    void SetAutoFlipsData(bool) override {}
};

class CFuzzManager : public CMultiTouchAPIClientManager {
protected:
    std::shared_ptr<CDriverMessageSendPort> NewSendPort(const std::string&) override
    {
        return std::make_shared<CIdlePort>();
    }
    void QueueEventToClient(std::shared_ptr<CSettingsMap>, const std::string&) override {}
};

// Driver (1) -> the manager (511); the manager answers nothing for 512.
class CRoot : public CEventPacketRouter {
public:
    explicit CRoot(CMultiTouchAPIClientManager& manager_I) : mManager(manager_I) {}
    CEventPacketRouter* GetChild(const OBJECT_KEY& key_I) override
    {
        switch (static_cast<int>(key_I.Identifier())) {
        case EObjectIDDriver: return this;
        case EObjectIDMultiTouchAPI: return &mManager;
        default: return nullptr;
        }
    }
    void PerformEventCommand(CEventPacket&) override {}

private:
    CMultiTouchAPIClientManager& mManager;
};

// The driver sets the system's type as it starts; the manager reads it.
class CStartedSystem : public CSystemState {
public:
    static bool Start()
    {
        mOS = OSUtils::GetSystemVersion();
        return true;
    }
};

struct SContext {
    CFuzzManager manager;
    CRoot root{manager};
};

class CRoute final : public CMessagingServerHandler {
public:
    explicit CRoute(SContext& context) : mContext(context) {}
    uint16_t HandleEventPacket(CEventPacket& packet) override
    {
        CEventPacket copy(packet);
        mContext.root.ProcessEvent(packet);
        // The same packet once more as a destroy.
        copy.SetCommand(ECommandDestroy);
        mContext.root.ProcessEvent(copy);
        return packet.Status();
    }

private:
    SContext& mContext;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::RefuseAssertions("MultiTouchRegistration");
    static const bool sOwnRuntime = [] {
        const std::string folder = orvelfuzz::ScratchFolder() + "/runtime";
        ::mkdir(folder.c_str(), 0700);
        return ::setenv("ORVEL_RUNTIME_DIR", folder.c_str(), 1) == 0;
    }();
    static const bool sStarted = CStartedSystem::Start();
    if (!sOwnRuntime || !sStarted) {
        std::abort();
    }
    SContext context;
    CRoute route(context);
    CMacMessagingServer server(route);
    const MessagePortData message(data, data + size);
    (void)server.ProcessRequest(message, kMessageIDEventPacket);
    return 0;
}
