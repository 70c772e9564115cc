// Registration packets of multi-touch API clients as a program of the same
// user sends them to the driver's port: unpacked by the messaging server and
// routed through the driver's object keys into the client manager, which
// files, moves and removes clients by them. Each input is one packet; a
// destroy of the same client follows so that removal is exercised too. The
// ports' runtime folder is the run's own scratch folder, never the user's.
// Oracle: a request the manager answers with a refusal changes nothing; one
// it answers 0 did what it was for, whatever status it came with (a create
// leaves its application registered, a destroy takes one client away, a set
// keeps them all).
#include "Common/DerazIrovud/MultiTouchAPIClientManager.h"
#include "Common/Driver/DriverMessageSendPort.h"
#include "Common/Driver/SystemState.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OSUtils.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/SettingsMap.h"
#include "Mac/Common/Communication/MacMessagingServer.h"
#include "Mac/Common/Communication/TransitRecord.h"
#include "fuzz/FuzzFile.h"
#include "fuzz/FuzzSupport.h"
#include "tests/Common/DerazIrovud/MultiTouchAPITestSupport.h"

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

bool SameRegistry(const CMultiTouchAPIClientManager::SRegistry& a, const CMultiTouchAPIClientManager::SRegistry& b)
{
    return a.fingerConsumers == b.fingerConsumers && a.blobConsumers == b.blobConsumers &&
           a.rawConsumers == b.rawConsumers && a.passThroughClients == b.passThroughClients &&
           a.fingerObservers == b.fingerObservers && a.greedyObservers == b.greedyObservers &&
           a.blobObservers == b.blobObservers && a.rawObservers == b.rawObservers &&
           a.sendPortApps == b.sendPortApps && a.deliveryLists == b.deliveryLists && a.captured == b.captured;
}

class CFuzzManager : public CMultiTouchAPIClientManager {
public:
    void PerformEventCommand(CEventPacket& event_IO) override
    {
        CEventPacket request(event_IO);
        const SRegistry before = Snapshot();
        CMultiTouchAPIClientManager::PerformEventCommand(event_IO);
        const SRegistry after = Snapshot();
        if (event_IO.Status() != ORVSTATUS_SUCCESS) {
            if (!SameRegistry(before, after)) {
                orvelfuzz::Fail("MultiTouchRegistration", "a refused request changed the registries");
            }
            return;
        }
        switch (event_IO.Command()) {
        case ECommandCreate: {
            std::shared_ptr<CSettingsMap> map;
            const std::string app =
                request.TryUnPackData_(map) && map ? map->StringForKeyWithDefault("MultiTouchAPIClientAppIdentifier", "")
                                                   : std::string();
            if (app.empty() || !CheckForCallbacks(app) || !GetSendPort(app)) {
                orvelfuzz::Fail("MultiTouchRegistration", "a create answered 0 registered nothing");
            }
            break;
        }
        case ECommandDestroy:
            if (mtapitest::ClientCount(after) + 1 != mtapitest::ClientCount(before)) {
                orvelfuzz::Fail("MultiTouchRegistration", "a destroy answered 0 did not remove one client");
            }
            break;
        case ECommandSet:
            if (mtapitest::ClientCount(after) != mtapitest::ClientCount(before)) {
                orvelfuzz::Fail("MultiTouchRegistration", "a set changed the number of clients");
            }
            break;
        default:
            orvelfuzz::Fail("MultiTouchRegistration", "a request of no registration answered 0");
        }
    }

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
