/*
 * Files each multi-touch API client into a list chosen by its mode bits and registration type,
 * keeps each application's send port, and counts clients per application and in all so that
 * RoomFor can refuse new ones. Classify picks the list, and ListFor turns that into either a
 * shared list or the calling application's own list in a ClientMap. File, Adjust, Unfile and
 * Registered all go through ListFor and find a client with operator==, so a client is known by
 * every compared field. The counters move with each filing and unfiling, and RemoveApplication
 * drops the application's clients and its entry together.
 */
#include "Common/DerazIrovud/MultiTouchAPIClientRegistry.h"

#include "Common/DerazIrovud/MultiTouchProcessingModes.h"
#include "Common/Driver/DriverMessageSendPort.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/SettingsMap.h"

#include <algorithm>

namespace {

// Bits of the processing mode that steer Classify; any other bits of the mode are ignored here.
constexpr uint32_t kObserverBit = OMTProcessingModeObserver;
constexpr uint32_t kPassThroughBit = OMTProcessingModePassThrough;
constexpr uint32_t kGreedyBit = OMTProcessingModeGreedyObserver;

// Registration types, as the manager's header names them.
constexpr int32_t kFingerPointsType = 2;
constexpr int32_t kBlobsType = 3;
constexpr int32_t kRawDataType = 4;

} // namespace

// listedIn and rectMap are left out, so cached delivery state never changes which registration a
// client is; hitRect is compared by SDoubleRect's own operator.
bool SMultiTouchAPIClient::operator==(const SMultiTouchAPIClient& other) const
{
    return deviceID == other.deviceID && processingMode == other.processingMode &&
           registrationType == other.registrationType && userData == other.userData &&
           appIdentifier == other.appIdentifier && hitRect == other.hitRect;
}

CMultiTouchAPIClientRegistry::EList CMultiTouchAPIClientRegistry::Classify(const APIClient& client_I)
{
    // The mode is taken as unsigned so that the bit tests below read the bits as they stand.
    const auto mode = static_cast<uint32_t>(client_I.processingMode);
    // These lists are sent finger points only: a client that asks them for
    // anything else fits no list.
    if ((mode & (kPassThroughBit | kGreedyBit)) != 0) {
        // A pass-through or greedy client registered for blobs or raw data gets None, and RoomFor
        // then refuses it as a bad parameter.
        if (client_I.registrationType != kFingerPointsType) {
            return EList::None;
        }
        // Pass-through wins when both bits are set: a mode with the pass-through and greedy bits
        // both on is filed as PassThrough.
        return (mode & kPassThroughBit) != 0 ? EList::PassThrough : EList::Greedy;
    }
    // The observer bit only counts here, so with neither bit of the mode above, a client without
    // it becomes a consumer of its type.
    const bool observer = (mode & kObserverBit) != 0;
    switch (client_I.registrationType) {
    case kRawDataType:
        return observer ? EList::RawObservers : EList::RawConsumers;
    case kBlobsType:
        return observer ? EList::BlobObservers : EList::BlobConsumers;
    case kFingerPointsType:
        return observer ? EList::FingerObservers : EList::FingerConsumers;
    // Any other type, such as the default 0, fits no list.
    default:
        return EList::None;
    }
}

// Checks run in this order: an unfileable client is refused first, then a client already filed is
// taken again even when all room is used.
uint16_t CMultiTouchAPIClientRegistry::RoomFor(const APIClient& client_I) const
{
    if (Classify(client_I) == EList::None) {
        return ORVSTATUS_API_BAD_PARAMETER;
    }
    if (Registered(client_I)) {
        return ORVSTATUS_SUCCESS;
    }
    // Every client costs each frame of its device work on the frame path:
    // an application has its share, and no more, whatever the others hold.
    const auto app = mApplications.find(client_I.appIdentifier);
    // A new application counts against the 64 applications; a known one counts against its own
    // share. For example, an application holding 16 clients is refused a 17th while other room is
    // free.
    if (app == mApplications.end() ? mApplications.size() >= kMaxApplications
                                   : app->second.clients >= kMaxClientsPerApplication) {
        return ORVSTATUS_RESOURCE_FULL;
    }
    return mClients >= kMaxClients ? ORVSTATUS_RESOURCE_FULL : ORVSTATUS_SUCCESS;
}

std::shared_ptr<CDriverMessageSendPort> CMultiTouchAPIClientRegistry::PortOf(const std::string& appIdentifier_I) const
{
    const auto found = mApplications.find(appIdentifier_I);
    return found != mApplications.end() ? found->second.port : nullptr;
}

bool CMultiTouchAPIClientRegistry::HasPortNamed(const std::string& appIdentifier_I, const std::string& portName_I) const
{
    const auto found = mApplications.find(appIdentifier_I);
    // An application whose port is null gives false, even when the stored name matches.
    return found != mApplications.end() && found->second.port && found->second.portName == portName_I;
}

void CMultiTouchAPIClientRegistry::SetPort(const std::string& appIdentifier_I, const std::string& portName_I,
                                           std::shared_ptr<CDriverMessageSendPort> port_I)
{
    // The operator makes the application's entry on first use with a count of 0, and a known
    // application keeps its count.
    SApplication& app = mApplications[appIdentifier_I];
    app.port = std::move(port_I);
    app.portName = portName_I;
}

CMultiTouchAPIClientRegistry::ClientList* CMultiTouchAPIClientRegistry::ListFor(const APIClient& client_I, bool make_I)
{
    // With make_I set, the operator makes an empty list for the application, so File always has
    // somewhere to put the client.
    auto inMap = [&](ClientMap& map) -> ClientList* {
        if (make_I) {
            return &map[client_I.appIdentifier];
        }
        const auto found = map.find(client_I.appIdentifier);
        return found != map.end() ? &found->second : nullptr;
    };
    switch (Classify(client_I)) {
    case EList::PassThrough: return inMap(mPassThroughClients);
    // Observer and greedy lists are shared by all applications, so no per-application entry is
    // made or looked up.
    case EList::Greedy: return &mGreedyObservers;
    case EList::RawObservers: return &mRawObservers;
    case EList::RawConsumers: return inMap(mRawConsumers);
    case EList::BlobObservers: return &mBlobObservers;
    case EList::BlobConsumers: return inMap(mBlobConsumers);
    case EList::FingerObservers: return &mFingerObservers;
    case EList::FingerConsumers: return inMap(mFingerConsumers);
    case EList::None: break;
    }
    return nullptr;
}

const CMultiTouchAPIClientRegistry::ClientList* CMultiTouchAPIClientRegistry::ListFor(const APIClient& client_I) const
{
    // The cast only reaches the make_I false path, which inserts nothing.
    return const_cast<CMultiTouchAPIClientRegistry*>(this)->ListFor(client_I, false);
}

CMultiTouchAPIClientRegistry::EList CMultiTouchAPIClientRegistry::File(const APIClient& client_I)
{
    ClientList* list = ListFor(client_I, true);
    // An equal client already filed leaves the list and both counters as they are.
    if (list != nullptr && std::find(list->begin(), list->end(), client_I) == list->end()) {
        // The latest first.
        list->push_front(client_I);
        ++mApplications[client_I.appIdentifier].clients;
        ++mClients;
    }
    // The classification is returned even when nothing was filed, including None.
    return Classify(client_I);
}

uint16_t CMultiTouchAPIClientRegistry::Adjust(const APIClient& client_I, const SDoubleRect& newRect_I)
{
    const EList kind = Classify(client_I);
    // Raw data has no rectangle to move.
    if (kind == EList::None || kind == EList::RawObservers || kind == EList::RawConsumers) {
        return ORVSTATUS_API_BAD_PARAMETER;
    }
    ClientList* list = ListFor(client_I, false);
    // The default iterator is never compared, because the check below tests for a null list first.
    const auto found = list != nullptr ? std::find(list->begin(), list->end(), client_I) : ClientList::iterator();
    if (list == nullptr || found == list->end()) {
        return ORVSTATUS_OBJECT_NOT_FOUND;
    }
    // The client is found by its old rectangle, since hitRect is part of operator==, and is
    // changed where it sits.
    found->hitRect = newRect_I;
    // Clearing the cached map makes the next frame build it again from the new rectangle.
    found->rectMap.reset();
    return ORVSTATUS_SUCCESS;
}

uint16_t CMultiTouchAPIClientRegistry::Unfile(const APIClient& client_I)
{
    if (Classify(client_I) == EList::None) {
        return ORVSTATUS_API_BAD_PARAMETER;
    }
    ClientList* list = ListFor(client_I, false);
    const auto found = list != nullptr ? std::find(list->begin(), list->end(), client_I) : ClientList::iterator();
    if (list == nullptr || found == list->end()) {
        return ORVSTATUS_OBJECT_NOT_FOUND;
    }
    list->erase(found);
    --mClients;
    const auto app = mApplications.find(client_I.appIdentifier);
    // The guard keeps the unsigned count from wrapping below zero.
    if (app != mApplications.end() && app->second.clients > 0) {
        --app->second.clients;
    }
    // A list of one application goes with its last client.
    if (list->empty()) {
        // Only per-application lists are erased. They are matched by address, so an empty shared
        // observer list is never touched.
        for (ClientMap* map : {&mFingerConsumers, &mBlobConsumers, &mRawConsumers, &mPassThroughClients}) {
            const auto mine = map->find(client_I.appIdentifier);
            if (mine != map->end() && &mine->second == list) {
                map->erase(mine);
                break;
            }
        }
    }
    return ORVSTATUS_SUCCESS;
}

bool CMultiTouchAPIClientRegistry::RemoveApplication(const std::string& appIdentifier_I)
{
    // Each whole list of the application is taken off the total before it is erased.
    for (ClientMap* map : {&mFingerConsumers, &mBlobConsumers, &mRawConsumers, &mPassThroughClients}) {
        const auto found = map->find(appIdentifier_I);
        if (found != map->end()) {
            mClients -= found->second.size();
            map->erase(found);
        }
    }
    // The shared lists keep the clients of other applications and lose only this one's.
    for (ClientList* list : {&mGreedyObservers, &mFingerObservers, &mBlobObservers, &mRawObservers}) {
        const size_t before = list->size();
        list->remove_if([&appIdentifier_I](const APIClient& client) { return client.appIdentifier == appIdentifier_I; });
        mClients -= before - list->size();
    }
    const auto app = mApplications.find(appIdentifier_I);
    if (app == mApplications.end()) {
        return false;
    }
    // Clients are removed even when the application has no entry; the result only says whether an
    // entry with a port went.
    const bool hadPort = app->second.port != nullptr;
    mApplications.erase(app);
    return hadPort;
}

bool CMultiTouchAPIClientRegistry::Registered(const APIClient& client_I) const
{
    // The const ListFor never creates a list, so this check leaves the maps unchanged.
    const ClientList* list = ListFor(client_I);
    return list != nullptr && std::find(list->begin(), list->end(), client_I) != list->end();
}

bool CMultiTouchAPIClientRegistry::HasClients(const std::string& appIdentifier_I) const
{
    return ClientCountOf(appIdentifier_I) > 0;
}

size_t CMultiTouchAPIClientRegistry::ClientCountOf(const std::string& appIdentifier_I) const
{
    const auto found = mApplications.find(appIdentifier_I);
    // The count comes from the application entry, so an application that has a port but no clients
    // gives 0.
    return found != mApplications.end() ? found->second.clients : 0;
}
