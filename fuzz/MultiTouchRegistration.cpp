// Registration packets of multi-touch API clients as a program of the same
// user sends them to the driver's port: unpacked by the messaging server and
// routed through the driver's object keys into the client manager, which
// files, moves and removes clients by them. Each input is one packet, sent
// as it is to the empty registries, then as a create (at the rectangle a set
// moves from), then as it is again (a set or destroy now finds its client),
// then as a create naming another port, then as a destroy. The ports' runtime folder is the run's own
// scratch folder, never the user's.
// Oracle: every answer is the one this file's own table gives for the
// request and the registries as they were (any other key or command 0x0603;
// no registration in the data, one of a kind no list takes, or a number
// field or rectangle in a form its table does not take, 0x0900; a
// client to move or remove that is not there 0x0606; a new application or
// client past its bound 0x020A; otherwise 0), whatever
// status the request came with. A refusal changes nothing, the
// application's port included; a create leaves the client filed and its
// application sent through the port it named, a set moves exactly that
// client's rectangle, a destroy takes exactly that client away.
#include "Common/DerazIrovud/MultiTouchAPIClientManager.h"
#include "Common/Driver/DriverMessageSendPort.h"
#include "Common/Driver/SystemState.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OSUtils.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/SettingsDouble.h"
#include "Common/Settings/SettingsInteger.h"
#include "Common/Settings/SettingsMap.h"
#include "Mac/Common/Communication/MacMessagingServer.h"
#include "Mac/Common/Communication/TransitRecord.h"
#include "Platform/MessagePort.h"
#include "fuzz/FuzzFile.h"
#include "fuzz/FuzzSupport.h"
#include "tests/Common/DerazIrovud/MultiTouchAPITestSupport.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace {

// A port that is never connected: registration only keeps it, and its name.
class CMTRIdlePort : public CDriverMessageSendPort {
public:
    explicit CMTRIdlePort(std::string name_I) : name(std::move(name_I)) {}
    uint16_t SendOrvelEvent(CEventPacket*) override { return ORVSTATUS_FAILURE; }
    uint16_t Init(const std::string&, bool) override { return 0; }
    uint16_t SetupHostFlipper() override { return 0; }
    CMacMessagingClient* GetMessagingClient() override { return nullptr; }
    uint8_t GetRemoteEndianness() override { return kRemoteEndiannessUnknown; }
    void SetAutoFlipsData(bool) override {}

    const std::string name;
};

using MTRManager = CMultiTouchAPIClientManager;
using MTRClient = MTRManager::APIClient;

bool MTRSameRegistry(const MTRManager::SRegistry& a, const MTRManager::SRegistry& b)
{
    return a.fingerConsumers == b.fingerConsumers && a.blobConsumers == b.blobConsumers &&
           a.rawConsumers == b.rawConsumers && a.passThroughClients == b.passThroughClients &&
           a.fingerObservers == b.fingerObservers && a.greedyObservers == b.greedyObservers &&
           a.blobObservers == b.blobObservers && a.rawObservers == b.rawObservers &&
           a.sendPortApps == b.sendPortApps && a.deliveryLists == b.deliveryLists && a.captured == b.captured;
}

// The list a client belongs in, by this file's own reading of the modes:
// pass-through and greedy take finger points only; otherwise the type and
// the observer bit choose.
enum class EMTRList { PassThrough, Greedy, RawObs, RawCons, BlobObs, BlobCons, FingerObs, FingerCons, None };

EMTRList MTRListOf(const MTRClient& client)
{
    const auto mode = static_cast<uint32_t>(client.processingMode);
    const bool fingers = client.registrationType == 2;
    if ((mode & 0x2u) != 0) {
        return fingers ? EMTRList::PassThrough : EMTRList::None;
    }
    if ((mode & 0x20000000u) != 0) {
        return fingers ? EMTRList::Greedy : EMTRList::None;
    }
    const bool observer = (mode & 0x1u) != 0;
    switch (client.registrationType) {
    case 2: return observer ? EMTRList::FingerObs : EMTRList::FingerCons;
    case 3: return observer ? EMTRList::BlobObs : EMTRList::BlobCons;
    case 4: return observer ? EMTRList::RawObs : EMTRList::RawCons;
    default: return EMTRList::None;
    }
}

// The list of the registries that files such a client; null when none does.
const MTRManager::ClientList* MTRListIn(const MTRManager::SRegistry& r, const MTRClient& client)
{
    auto inMap = [&client](const MTRManager::ClientMap& map) -> const MTRManager::ClientList* {
        auto found = map.find(client.appIdentifier);
        return found != map.end() ? &found->second : nullptr;
    };
    switch (MTRListOf(client)) {
    case EMTRList::PassThrough: return inMap(r.passThroughClients);
    case EMTRList::Greedy: return &r.greedyObservers;
    case EMTRList::RawObs: return &r.rawObservers;
    case EMTRList::RawCons: return inMap(r.rawConsumers);
    case EMTRList::BlobObs: return &r.blobObservers;
    case EMTRList::BlobCons: return inMap(r.blobConsumers);
    case EMTRList::FingerObs: return &r.fingerObservers;
    case EMTRList::FingerCons: return inMap(r.fingerConsumers);
    case EMTRList::None: return nullptr;
    }
    return nullptr;
}

bool MTRHolds(const MTRManager::SRegistry& r, const MTRClient& client)
{
    const MTRManager::ClientList* list = MTRListIn(r, client);
    return list != nullptr && std::find(list->begin(), list->end(), client) != list->end();
}

// This file's own table of a registration's number fields: each takes an
// integer node within its range, and an absent one is its default. Any
// other node (text, a double, a flag, an integer past 64 bits, which comes
// in as its digits) or a number out of range is no registration.
struct SMTRField {
    const char* key;
    int64_t absent;
    int64_t min;
    int64_t max;
};
constexpr SMTRField kMTRType{"MultiTouchAPIClientRegistrationType", 2, INT32_MIN, INT32_MAX};
constexpr SMTRField kMTRMode{"MultiTouchAPIClientMode", 0, INT32_MIN, UINT32_MAX};
constexpr SMTRField kMTRDevice{"MultiTouchDeviceID", -1, INT16_MIN, INT16_MAX};
constexpr SMTRField kMTRUserData{"MultiTouchUserData", 0, INT64_MIN, INT64_MAX};

std::optional<int64_t> MTRInteger(const CSettingsMap& map, const SMTRField& field)
{
    const CSettingsObjectPtr node = map.ObjectForKey(field.key);
    if (!node) {
        return field.absent;
    }
    if (node->GetTypeName() != "integer") {
        return std::nullopt;
    }
    const int64_t value = std::static_pointer_cast<CSettingsInteger>(node)->GetValue();
    if (value < field.min || value > field.max) {
        return std::nullopt;
    }
    return value;
}

// A rectangle: absent is all 0; else a map whose four coordinates are each
// absent (0), a finite double, or an integer of at most 53 bits.
std::optional<SDoubleRect> MTRRect(const CSettingsMap& map, const char* key)
{
    const CSettingsObjectPtr node = map.ObjectForKey(key);
    if (!node) {
        return SDoubleRect();
    }
    if (node->GetTypeName() != "map") {
        return std::nullopt;
    }
    const auto& inner = static_cast<const CSettingsMap&>(*node);
    double values[4] = {};
    const char* const keys[4] = {"OriginX", "OriginY", "Width", "Height"};
    for (int i = 0; i < 4; ++i) {
        const CSettingsObjectPtr value = inner.ObjectForKey(keys[i]);
        if (!value) {
            continue;
        }
        if (value->GetTypeName() == "double") {
            values[i] = std::static_pointer_cast<CSettingsDouble>(value)->GetValue();
            if (!std::isfinite(values[i])) {
                return std::nullopt;
            }
        } else if (value->GetTypeName() == "integer") {
            const int64_t whole = std::static_pointer_cast<CSettingsInteger>(value)->GetValue();
            if (whole < -(int64_t{1} << 53) || whole > (int64_t{1} << 53)) {
                return std::nullopt;
            }
            values[i] = static_cast<double>(whole);
        } else {
            return std::nullopt;
        }
    }
    return SDoubleRect(SDoublePoint(values[0], values[1]), values[2], values[3], 0.0);
}

// What a request should get, by this file's table.
struct SMTRExpected {
    uint16_t status = ORVSTATUS_SUCCESS;
    bool anyOf = false;   // no data: 0x0210, or 0x0900 for data that is no map
    std::string port;
    MTRClient client;
    SDoubleRect oldRect;
};

SMTRExpected MTRExpect(CEventPacket request, const OBJECT_KEY* key, const MTRManager::SRegistry& before)
{
    SMTRExpected e;
    const ECommand command = request.Command();
    if (key == nullptr || key->Identifier() != EParameterIDMultiTouchAPIClient ||
        (command != ECommandCreate && command != ECommandSet && command != ECommandDestroy)) {
        e.status = ORVSTATUS_METHOD_NOT_IMPLEMENTED;
        return e;
    }
    std::shared_ptr<CSettingsMap> map;
    if (!request.TryUnPackData_(map) || !map) {
        e.status = ORVSTATUS_API_BAD_PARAMETER;
        e.anyOf = true;
        return e;
    }
    e.port = map->StringForKeyWithDefault("MultiTouchAPIClientIdentifier", "");
    e.client.appIdentifier = map->StringForKeyWithDefault("MultiTouchAPIClientAppIdentifier", "");
    const std::optional<int64_t> type = MTRInteger(*map, kMTRType);
    const std::optional<int64_t> mode = MTRInteger(*map, kMTRMode);
    const std::optional<int64_t> device = MTRInteger(*map, kMTRDevice);
    const std::optional<int64_t> userData = MTRInteger(*map, kMTRUserData);
    const std::optional<SDoubleRect> hitRect = MTRRect(*map, "MultiTouchHitRect");
    // Read by a set only: the rectangle its client is registered with.
    const std::optional<SDoubleRect> oldRect =
        command == ECommandSet ? MTRRect(*map, "MultiTouchOldHitRect") : std::optional<SDoubleRect>(SDoubleRect());
    if (!type || !mode || !device || !userData || !hitRect || !oldRect) {
        e.status = ORVSTATUS_API_BAD_PARAMETER;
        return e;
    }
    e.client.registrationType = static_cast<int32_t>(*type);
    e.client.processingMode = static_cast<int32_t>(static_cast<uint32_t>(*mode));
    e.client.deviceID = static_cast<int32_t>(*device);
    e.client.userData = *userData;
    e.client.hitRect = *hitRect;
    e.oldRect = *oldRect;
    const EMTRList list = MTRListOf(e.client);
    if (e.port.empty() || e.client.appIdentifier.empty() || list == EMTRList::None) {
        e.status = ORVSTATUS_API_BAD_PARAMETER;
        return e;
    }
    switch (command) {
    case ECommandCreate: {
        const bool driverPort =
            e.port == "com.orvel.GlidewellMessageServer" || e.port == "com.orvel.QuillmarkMessageServer";
        e.status = driverPort || plat::MessagePortPath(e.port).empty() ? ORVSTATUS_API_BAD_PARAMETER
                                                                       : ORVSTATUS_SUCCESS;
        const bool known = std::find(before.sendPortApps.begin(), before.sendPortApps.end(), e.client.appIdentifier) !=
                           before.sendPortApps.end();
        if (e.status == ORVSTATUS_SUCCESS && !known && before.sendPortApps.size() >= MTRManager::kMaxApplications) {
            e.status = ORVSTATUS_RESOURCE_FULL;
        }
        if (e.status == ORVSTATUS_SUCCESS && !MTRHolds(before, e.client) &&
            (mtapitest::ClientCount(before) >= MTRManager::kMaxClients ||
             mtapitest::ClientCountOf(before, e.client.appIdentifier) >= MTRManager::kMaxClientsPerApplication)) {
            e.status = ORVSTATUS_RESOURCE_FULL;
        }
        break;
    }
    case ECommandSet: {
        if (list == EMTRList::RawObs || list == EMTRList::RawCons) {
            e.status = ORVSTATUS_API_BAD_PARAMETER;
            break;
        }
        MTRClient old = e.client;
        old.hitRect = e.oldRect;
        e.status = MTRHolds(before, old) ? ORVSTATUS_SUCCESS : ORVSTATUS_OBJECT_NOT_FOUND;
        break;
    }
    default:
        e.status = MTRHolds(before, e.client) ? ORVSTATUS_SUCCESS : ORVSTATUS_OBJECT_NOT_FOUND;
        break;
    }
    return e;
}

class CMTRManager : public MTRManager {
public:
    void PerformEventCommand(CEventPacket& event_IO) override
    {
        const CEventPacket request(event_IO);
        const SRegistry before = Snapshot();
        const SMTRExpected expected = MTRExpect(request, event_IO.CurrentKey(), before);
        const std::string app = expected.client.appIdentifier;
        const std::shared_ptr<CDriverMessageSendPort> portBefore = app.empty() ? nullptr : GetSendPort(app);
        MTRManager::PerformEventCommand(event_IO);
        const SRegistry after = Snapshot();
        const uint16_t status = event_IO.Status();
        const bool statusAsTable =
            status == expected.status ||
            (expected.anyOf && (status == ORVSTATUS_PACKET_NO_DATA || status == ORVSTATUS_API_BAD_PARAMETER));
        if (!statusAsTable) {
            orvelfuzz::Fail("MultiTouchRegistration", "answered " + std::to_string(status) + " where the table says " +
                                                          std::to_string(expected.status));
        }
        if (status != ORVSTATUS_SUCCESS) {
            if (!MTRSameRegistry(before, after) || (!app.empty() && GetSendPort(app) != portBefore)) {
                orvelfuzz::Fail("MultiTouchRegistration", "a refused request changed the registries");
            }
            return;
        }
        const size_t countBefore = mtapitest::ClientCount(before);
        const size_t countAfter = mtapitest::ClientCount(after);
        switch (request.Command()) {
        case ECommandCreate: {
            const auto* port = dynamic_cast<const CMTRIdlePort*>(GetSendPort(app).get());
            if (!MTRHolds(after, expected.client) || !CheckForCallbacks(app) || port == nullptr ||
                port->name != expected.port) {
                orvelfuzz::Fail("MultiTouchRegistration", "a create answered 0 left the client unfiled or unsent");
            }
            if (countAfter != countBefore + (MTRHolds(before, expected.client) ? 0 : 1)) {
                orvelfuzz::Fail("MultiTouchRegistration", "a create answered 0 filed other than one client");
            }
            break;
        }
        case ECommandDestroy:
            if (countAfter + 1 != countBefore) {
                orvelfuzz::Fail("MultiTouchRegistration", "a destroy answered 0 did not remove one client");
            }
            break;
        case ECommandSet:
            if (countAfter != countBefore || !MTRHolds(after, expected.client)) {
                orvelfuzz::Fail("MultiTouchRegistration", "a set answered 0 did not move the client's rectangle");
            }
            break;
        default:
            orvelfuzz::Fail("MultiTouchRegistration", "a request of no registration answered 0");
        }
    }

protected:
    std::shared_ptr<CDriverMessageSendPort> NewSendPort(const std::string& portName_I) override
    {
        return std::make_shared<CMTRIdlePort>(portName_I);
    }
    void QueueEventToClient(std::shared_ptr<CSettingsMap>, const std::string&) override {}
};

// Driver (1) -> the manager (511); the manager answers nothing for 512.
class CMTRRoot : public CEventPacketRouter {
public:
    explicit CMTRRoot(CMultiTouchAPIClientManager& manager_I) : mManager(manager_I) {}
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
class CMTRStartedSystem : public CSystemState {
public:
    static bool Start()
    {
        mOS = OSUtils::GetSystemVersion();
        return true;
    }
};

struct SMTRContext {
    CMTRManager manager;
    CMTRRoot root{manager};
};

// The same packet's registration under another port name, or filed with
// the rectangle a set would move it from.
void MTRRewrite(CEventPacket& packet_IO, bool renamePort, bool atOldRect)
{
    std::shared_ptr<CSettingsMap> map;
    if (!packet_IO.TryUnPackData_(map) || !map) {
        return;
    }
    if (renamePort) {
        const std::string port = map->StringForKeyWithDefault("MultiTouchAPIClientIdentifier", "");
        map->SetKeyAndString("MultiTouchAPIClientIdentifier", port + ".again");
    }
    if (const auto old = map->ObjectForKey("MultiTouchOldHitRect"); atOldRect && old) {
        map->SetKeyAndObject("MultiTouchHitRect", old);
    }
    packet_IO.PackData_(map);
}

class CMTRRoute final : public CMessagingServerHandler {
public:
    explicit CMTRRoute(SMTRContext& context) : mContext(context) {}
    uint16_t HandleEventPacket(CEventPacket& packet) override
    {
        const CEventPacket original(packet);
        mContext.root.ProcessEvent(packet);
        auto again = [this, &original](std::optional<ECommand> command, bool renamed, bool atOldRect = false) {
            CEventPacket copy(original);
            if (command) {
                copy.SetCommand(*command);
            }
            if (renamed || atOldRect) {
                MTRRewrite(copy, renamed, atOldRect);
            }
            // A status in the header is the sender's, not an answer.
            copy.SetStatus(5);
            mContext.root.ProcessEvent(copy);
        };
        // Filed where a set of the same data finds it.
        again(ECommandCreate, false, true);
        again(std::nullopt, false);
        again(ECommandCreate, true);
        again(ECommandDestroy, false);
        return packet.Status();
    }

private:
    SMTRContext& mContext;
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
    static const bool sStarted = CMTRStartedSystem::Start();
    if (!sOwnRuntime || !sStarted) {
        std::abort();
    }
    SMTRContext context;
    CMTRRoute route(context);
    CMacMessagingServer server(route);
    const MessagePortData message(data, data + size);
    (void)server.ProcessRequest(message, kMessageIDEventPacket);
    return 0;
}
