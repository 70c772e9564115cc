/*
 * Serves the multi-touch API. Applications register, move and remove clients through create, set
 * and destroy requests on the client list. Each touch frame a device posts is offered to matching
 * clients: at a finger landing, PostData builds a per-device delivery list (a greedy observer
 * first, then raw and blob observers for image frames, finger observers, and foreground-only
 * consumers). It hands the frame to that list in order until one client consumes it, and ends the
 * list when the touch sequence ends. Registry, delivery lists, hit flags and captured devices
 * share one client lock, and a device's HID state is off while its frames are consumed.
 */
#include "Common/DerazIrovud/MultiTouchAPIClientManager.h"

#include "Common/DerazIrovud/DerazIrovud.h"
#include "Common/Devices/SensorFamilies.h"
#include "Common/Devices/TouchDevice.h"
#include "Common/Driver/DriverMessageSendPort.h"
#include "Common/Driver/SystemState.h"
#include "Common/Filters/NodeValue.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvSemaphore.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/TouchData.h"
#include "Common/Settings/SettingsArray.h"
#include "Common/Settings/SettingsDouble.h"
#include "Common/Settings/SettingsInteger.h"
#include "Common/Settings/SettingsMap.h"
#include "Platform/MessagePort.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <optional>

namespace {

constexpr uint32_t kModeObserver = OMTProcessingModeObserver;
constexpr uint32_t kModePassThrough = OMTProcessingModePassThrough;
constexpr uint32_t kModeGreedy = OMTProcessingModeGreedyObserver;
// The value range that scales a cell's value into its push toward the outside of a region; see
// BlobPoint.
constexpr unsigned short kBlobValueRange = 1500;
// The device's HID-state parameter and its inverse; SetHidStateForDevice sets both.
constexpr EEventIdentifier kHidStateID = static_cast<EEventIdentifier>(555);
constexpr EEventIdentifier kHidStateInverseID = static_cast<EEventIdentifier>(557);

// The drivers' own ports: a client naming one would receive frames as
// requests to a driver.
constexpr const char* kDriverPortNames[] = {"com.orvel.GlidewellMessageServer", "com.orvel.QuillmarkMessageServer"};

// Refuses the drivers' own ports and any name for which the platform gives no message-port path.
bool UsableClientPortName(const std::string& name)
{
    for (const char* driverPort : kDriverPortNames) {
        if (name == driverPort) {
            return false;
        }
    }
    return !plat::MessagePortPath(name).empty();
}

bool OwnProductIn(SENSOR_ID_ sid, std::initializer_list<uint16_t> products)
{
    // False when the sensor is not one of the own products, or when its product id is not in the
    // list.
    uint16_t product = 0;
    return SensorFamilies::OwnProduct(sid, product) &&
           std::find(products.begin(), products.end(), product) != products.end();
}

// Exact states, as a client reads them.
int64_t ClientTouchState(const Finger& finger)
{
    // Hover alone and down with hover both read as 2; down alone reads 1, up reads 3, anything
    // else 0.
    if (finger.IsState(eHover) || finger.IsState(eDown | eHover)) {
        return 2;
    }
    if (finger.IsState(eDown)) {
        return 1;
    }
    if (finger.IsState(eUp)) {
        return 3;
    }
    return 0;
}

uint32_t HitKey(int32_t deviceId)
{
    // Callers pass device ids through int16_t first, so a device id of -1 maps to 0xFFFFFFFF
    // whether it comes from the frame's device or from a client's int32 id.
    return static_cast<uint32_t>(deviceId);
}

// A registration's integer field: an absent key gives its default; a
// present one must be an integer node within the field's range. Text (an
// integer past 64 bits comes in as its digits), a double or a flag is no
// integer here, and a number cut to the field's width would come in as
// another value.
struct SRegistrationField {
    // The key in the registration map.
    const char* key;
    // The value used when the key is missing.
    int64_t absent;
    // Inclusive bounds that a present integer must lie within.
    int64_t min;
    int64_t max;
};

// The registration type defaults to finger points when absent.
constexpr SRegistrationField kRegistrationTypeField{"MultiTouchAPIClientRegistrationType",
                                                   EMultiTouchAPIClientFingerPoints, INT32_MIN, INT32_MAX};
// Mode bits, as a signed or an unsigned 32-bit number.
constexpr SRegistrationField kRegistrationModeField{"MultiTouchAPIClientMode", 0, INT32_MIN, UINT32_MAX};
// A tablet system id is 16 bits.
constexpr SRegistrationField kRegistrationDeviceField{"MultiTouchDeviceID", -1, INT16_MIN, INT16_MAX};
// User data takes any 64-bit integer and defaults to 0.
constexpr SRegistrationField kRegistrationUserDataField{"MultiTouchUserData", 0, INT64_MIN, INT64_MAX};

std::optional<int64_t> ReadRegistrationField(const CSettingsMap& map, const SRegistrationField& field)
{
    const CSettingsObjectPtr node = map.ObjectForKey(field.key);
    if (!node) {
        return field.absent;
    }
    const CSettingsIntegerPtr integer = CSettingsInteger::CastToInteger(node);
    // A node that is not an integer, or a value out of range, gives no value and the whole
    // registration is refused; for example, device id 40000 is above INT16_MAX.
    if (!integer || integer->GetValue() < field.min || integer->GetValue() > field.max) {
        return std::nullopt;
    }
    return integer->GetValue();
}

// A coordinate: absent is 0; else a finite double, or an integer a double
// holds exactly. A NaN rectangle would never compare equal again: its
// client could be neither moved nor removed.
std::optional<double> ReadRegistrationCoordinate(const CSettingsMap& rect, const char* key)
{
    // 2^53: every integer up to this size is exact in a double; a larger one such as 2^53 + 1 is
    // refused instead of being rounded.
    constexpr int64_t kExactInDouble = int64_t{1} << 53;
    const CSettingsObjectPtr node = rect.ObjectForKey(key);
    if (!node) {
        return 0.0;
    }
    if (const CSettingsDoublePtr real = CSettingsDouble::CastToDouble(node)) {
        // Infinity and NaN are refused.
        return std::isfinite(real->GetValue()) ? std::optional<double>(real->GetValue()) : std::nullopt;
    }
    if (const CSettingsIntegerPtr integer = CSettingsInteger::CastToInteger(node)) {
        const int64_t value = integer->GetValue();
        return value >= -kExactInDouble && value <= kExactInDouble ? std::optional<double>(static_cast<double>(value))
                                                                  : std::nullopt;
    }
    // Any other node type, such as text, a flag or a map, is refused.
    return std::nullopt;
}

// The client a map names, its rectangle under `rectKey`; none when a field
// holds what no client can be registered with.
std::optional<CMultiTouchAPIClientManager::APIClient> ReadClientRegistration(const CSettingsMap& map,
                                                                             const char* rectKey)
{
    CMultiTouchAPIClientManager::APIClient client;
    // A missing app identifier becomes empty, which ServeRegistration rejects.
    client.appIdentifier = map.StringForKeyWithDefault("MultiTouchAPIClientAppIdentifier", "");
    const std::optional<int64_t> type = ReadRegistrationField(map, kRegistrationTypeField);
    const std::optional<int64_t> mode = ReadRegistrationField(map, kRegistrationModeField);
    const std::optional<int64_t> device = ReadRegistrationField(map, kRegistrationDeviceField);
    const std::optional<int64_t> userData = ReadRegistrationField(map, kRegistrationUserDataField);
    // A missing rectangle is the zero rectangle, which the hit tests later take as the device's
    // whole output rectangle.
    const std::optional<SDoubleRect> rect = CMultiTouchAPIClientManager::RectFromMap(map.ObjectForKey(rectKey));
    if (!type || !mode || !device || !userData || !rect) {
        return std::nullopt;
    }
    client.registrationType = static_cast<int32_t>(*type);
    // An unsigned spelling keeps its bits.
    client.processingMode = static_cast<int32_t>(static_cast<uint32_t>(*mode));
    // The range was already checked to 16 bits, so this keeps the value.
    client.deviceID = static_cast<int32_t>(*device);
    client.userData = *userData;
    client.hitRect = *rect;
    return client;
}

} // namespace

// ---- client ----------------------------------------------------------------------

CMultiTouchAPIClientManager::BlobPoint::BlobPoint(int x, int y, unsigned short value_I, unsigned short pitch,
                                                  unsigned short range, int dir)
    : value(value_I)
{
    // Cell coordinates are scaled to sensor counts by the pitch, in 64 bits.
    int64_t px = int64_t{x} * pitch;
    int64_t py = int64_t{y} * pitch;
    // The push is the cell value's share of one pitch, capped at one pitch: pitch 100, range 1500
    // and value 750 give 50, while value 3000 gives 100. A zero range gives no push.
    const int64_t push = range == 0 ? 0 : std::clamp<int64_t>(int64_t{value_I} * pitch / range, 0, pitch);
    // The direction pushes the point toward the region's outside, with y growing down: 1 left, 2
    // up, 3 right, 4 down, anything else no push.
    switch (dir) {
    case 1: px -= push; break;
    case 2: py -= push; break;
    case 3: px += push; break;
    case 4: py += push; break;
    default: break;
    }
    position = SPoint(SRect::Wrap(px), SRect::Wrap(py));
}

// ---- life ------------------------------------------------------------------------

std::unique_ptr<CMultiTouchAPIClientManager> CMultiTouchAPIClientManager::New()
{
    // Null when the platform installs no factory; the root then has no multi-touch service.
    const auto make = PlatformSeam::Get();
    return make != nullptr ? make() : nullptr;
}

CMultiTouchAPIClientManager::CMultiTouchAPIClientManager()
    : mClientLock(COrvSemaphore::New("CMultiTouchAPIClientManager:client"))
{
}

CMultiTouchAPIClientManager::~CMultiTouchAPIClientManager() = default;

CEventPacketRouter* CMultiTouchAPIClientManager::GetChild(const OBJECT_KEY&)
{
    // No key below this node resolves to a child.
    return nullptr;
}

// ---- registration ----------------------------------------------------------------

void CMultiTouchAPIClientManager::PerformEventCommand(CEventPacket& event_IO)
{
    // The answer is what the request did, never the status it came with.
    event_IO.SetStatus(ServeRegistration(event_IO));
}

uint16_t CMultiTouchAPIClientManager::ServeRegistration(CEventPacket& event_IO)
{
    const OBJECT_KEY* key = event_IO.CurrentKey();
    // Only the client list is served, and only create, set and destroy; anything else gets
    // METHOD_NOT_IMPLEMENTED.
    const ECommand command = event_IO.Command();
    // Only the client list is served, and only these three commands: the
    // rest is refused as every node refuses what it does not handle.
    if (key == nullptr || key->Identifier() != EParameterIDMultiTouchAPIClient ||
        (command != ECommandCreate && command != ECommandSet && command != ECommandDestroy)) {
        return ORVSTATUS_METHOD_NOT_IMPLEMENTED;
    }
    std::shared_ptr<CSettingsMap> map;
    // Cleared first, so that any status left after unpacking can only be the unpack's own.
    event_IO.SetStatus(ORVSTATUS_SUCCESS);
    // A packet that unpacks to a null map also gets bad parameter.
    if (!event_IO.TryUnPackData_(map) || !map) {
        // No data at all keeps the packet's own 0x0210.
        return event_IO.Status() != ORVSTATUS_SUCCESS ? event_IO.Status() : ORVSTATUS_API_BAD_PARAMETER;
    }
    // Frames go to the port this names; clients are grouped under the app identifier.
    const std::string portName = map->StringForKeyWithDefault("MultiTouchAPIClientIdentifier", "");
    // A set names the client by the rectangle it is registered with.
    std::optional<APIClient> client =
        ReadClientRegistration(*map, command == ECommandSet ? "MultiTouchOldHitRect" : "MultiTouchHitRect");
    // All three commands need a port name and an app identifier, and every field must have parsed.
    if (portName.empty() || !client || client->appIdentifier.empty()) {
        return ORVSTATUS_API_BAD_PARAMETER;
    }
    switch (command) {
    case ECommandCreate:
        // Only creation checks the port name, since set and destroy act on clients already
        // registered.
        if (!UsableClientPortName(portName)) {
            return ORVSTATUS_API_BAD_PARAMETER;
        }
        return AddClient(portName, *client);
    case ECommandSet: {
        // The current rectangle was read from MultiTouchOldHitRect above; the new one comes from
        // MultiTouchHitRect, where absent means zero.
        const std::optional<SDoubleRect> newRect = RectFromMap(map->ObjectForKey("MultiTouchHitRect"));
        if (!newRect) {
            return ORVSTATUS_API_BAD_PARAMETER;
        }
        return AdjustClient(*client, *newRect);
    }
    default: {
        // After a successful remove, the device of a greedy client keeps its HID state off; for
        // any other client it is turned back on.
        const uint16_t status = RemoveClient(*client);
        if (status == ORVSTATUS_SUCCESS) {
            SetHidStateForDevice(static_cast<int16_t>(client->deviceID),
                                 (static_cast<uint32_t>(client->processingMode) & kModeGreedy) == 0);
        }
        return status;
    }
    }
}

uint16_t CMultiTouchAPIClientManager::AddClient(const std::string& portName_I, const APIClient& client_I)
{
    STSemaphoreLock lock(mClientLock);
    // Checked before a port is made, so that no port outlives a refused client.
    if (const uint16_t room = mRegistry.RoomFor(client_I); room != ORVSTATUS_SUCCESS) {
        return room;
    }
    // One port per application: registering under another port moves the
    // application there (a client started again names a new port), and
    // every client of it is sent through the new one.
    if (!mRegistry.HasPortNamed(client_I.appIdentifier, portName_I)) {
        std::shared_ptr<CDriverMessageSendPort> port = NewSendPort(portName_I);
        if (!port) {
            ORV_ASSERT_MSG("Oops - could not add new client due to NULL port");
            return ORVSTATUS_CANT_OPEN_PORT;
        }
        // A false answer from ApplicationPortMade refuses the client with resource full before the
        // port is stored.
        if (!ApplicationPortMade(client_I.appIdentifier, portName_I, port)) {
            return ORVSTATUS_RESOURCE_FULL;
        }
        mRegistry.SetPort(client_I.appIdentifier, portName_I, std::move(port));
    }
    // The list the client is filed under decides whether its device's HID state goes off.
    switch (mRegistry.File(client_I)) {
    case CMultiTouchAPIClientRegistry::EList::FingerObservers:
    case CMultiTouchAPIClientRegistry::EList::BlobObservers:
    case CMultiTouchAPIClientRegistry::EList::RawObservers:
    case CMultiTouchAPIClientRegistry::EList::None:
        break;
    default:
        // A consumer, pass-through or greedy client takes the device's
        // frames from the system.
        SetHidStateForDevice(static_cast<int16_t>(client_I.deviceID), false);
        break;
    }
    return ORVSTATUS_SUCCESS;
}

uint16_t CMultiTouchAPIClientManager::AdjustClient(const APIClient& client_I, const SDoubleRect& newRect_I)
{
    STSemaphoreLock lock(mClientLock);
    // Adjust finds the client by the rectangle it was registered with and moves it to newRect_I.
    return mRegistry.Adjust(client_I, newRect_I);
}

uint16_t CMultiTouchAPIClientManager::RemoveClient(const APIClient& client_I)
{
    STSemaphoreLock lock(mClientLock);
    // A client that is not found leaves deliveries and ports untouched, and its status is
    // returned.
    const uint16_t status = mRegistry.Unfile(client_I);
    if (status != ORVSTATUS_SUCCESS) {
        return status;
    }
    // Entries in the delivery lists are compared whole, so only copies equal to this client are
    // removed.
    ForgetDeliveriesLocked([&client_I](const APIClient& client) { return client == client_I; });
    // The application's last client takes the application's port with it.
    if (!mRegistry.HasClients(client_I.appIdentifier)) {
        RemoveAllClients(client_I.appIdentifier);
    }
    return ORVSTATUS_SUCCESS;
}

void CMultiTouchAPIClientManager::RemoveAllClients(const std::string& appIdentifier_I)
{
    STSemaphoreLock lock(mClientLock);
    const bool hadPort = mRegistry.RemoveApplication(appIdentifier_I);
    ForgetDeliveriesLocked([&appIdentifier_I](const APIClient& client) { return client.appIdentifier == appIdentifier_I; });
    // ApplicationRemoved runs only when the application had a port to remove.
    if (hadPort) {
        ApplicationRemoved(appIdentifier_I);
    }
}

bool CMultiTouchAPIClientManager::RemoveAllClientsOfPort(const std::string& appIdentifier_I,
                                                         const std::shared_ptr<CDriverMessageSendPort>& port_I)
{
    STSemaphoreLock lock(mClientLock);
    const std::shared_ptr<CDriverMessageSendPort> port = mRegistry.PortOf(appIdentifier_I);
    // The application is removed only if it still uses the port that failed; a port that a newer
    // registration has already replaced is kept.
    if (!port || port != port_I) {
        return false;
    }
    RemoveAllClients(appIdentifier_I);
    return true;
}

void CMultiTouchAPIClientManager::ForgetDeliveriesLocked(const std::function<bool(const APIClient&)>& removed_I)
{
    // A copy left in a list would go on being sent frames until the touch
    // ends: to the application's next registration, beside its own copy.
    for (auto& [device, list] : mDeliveryLists) {
        list.erase(std::remove_if(list.begin(), list.end(), removed_I), list.end());
    }
}

bool CMultiTouchAPIClientManager::CheckForCallbacks(const std::string& appIdentifier_I)
{
    STSemaphoreLock lock(mClientLock);
    return mRegistry.HasClients(appIdentifier_I);
}

std::shared_ptr<CDriverMessageSendPort> CMultiTouchAPIClientManager::GetSendPort(const std::string& appIdentifier_I)
{
    STSemaphoreLock lock(mClientLock);
    return mRegistry.PortOf(appIdentifier_I);
}

std::optional<SDoubleRect> CMultiTouchAPIClientManager::RectFromMap(const CSettingsObjectPtr& node_I)
{
    // An absent rectangle is the zero rectangle; a node that is not a map is refused.
    if (!node_I) {
        return SDoubleRect();
    }
    const CSettingsMapPtr map = CSettingsMap::CastToMap(node_I);
    if (!map) {
        return std::nullopt;
    }
    const std::optional<double> x = ReadRegistrationCoordinate(*map, "OriginX");
    const std::optional<double> y = ReadRegistrationCoordinate(*map, "OriginY");
    const std::optional<double> width = ReadRegistrationCoordinate(*map, "Width");
    const std::optional<double> height = ReadRegistrationCoordinate(*map, "Height");
    if (!x || !y || !width || !height) {
        return std::nullopt;
    }
    return SDoubleRect(SDoublePoint(*x, *y), *width, *height, 0.0);
}

std::shared_ptr<CSettingsMap> CMultiTouchAPIClientManager::RectToMap(const SDoubleRect& rect_I)
{
    // Written as doubles under the same keys RectFromMap reads.
    auto map = CSettingsMap::New();
    map->SetKeyAndDouble("OriginX", rect_I.Left());
    map->SetKeyAndDouble("OriginY", rect_I.Top());
    map->SetKeyAndDouble("Width", rect_I.Width());
    map->SetKeyAndDouble("Height", rect_I.Height());
    return map;
}

// ---- delivery --------------------------------------------------------------------

bool& CMultiTouchAPIClientManager::HitFlag(uint32_t deviceId_I, uint32_t fingerId_I)
{
    // operator[] creates both levels on first use, so even reading a flag adds an entry, set to
    // false.
    return mHitFlags[deviceId_I][fingerId_I];
}

uint16_t CMultiTouchAPIClientManager::CheckHitRect(const APIClient& client_I, CTouchDevice* device_I,
                                                   const TouchData& frame_I, bool confidentOnly_I)
{
    // A zero rectangle stands for the device's whole output rectangle.
    SDoubleRect rect = client_I.hitRect;
    if (rect.IsZero()) {
        rect = GetLogicalBounds(device_I);
    }
    // PostData calls this only for clients of the frame's device, so the client's key in the down
    // test below is the same as deviceKey.
    const uint32_t deviceKey = HitKey(static_cast<int16_t>(device_I->GetDeviceId()));
    bool downHit = false;
    bool anyHit = false;
    for (size_t i = 0; i < frame_I.numFingers(); ++i) {
        const Finger& finger = frame_I.finger(i);
        if (confidentOnly_I && !finger.Confidence()) {
            continue;
        }
        if (finger.IsState(eDown)) {
            const SDoublePoint position = MapReportedCountsToLogicalUnits(finger.Position(), device_I, true);
            bool& flag = HitFlag(HitKey(client_I.deviceID), finger.ID());
            // Once set, a finger's flag stays set for the rest of its sequence; a down finger
            // outside the rectangle leaves it false.
            flag = flag || rect.Contains(position);
            downHit = downHit || flag;
        }
        // anyHit takes any flagged finger, down or not, so a finger flagged earlier still counts
        // while it stays on.
        anyHit = anyHit || HitFlag(deviceKey, finger.ID());
        // With confidentOnly_I, fingers without confidence are skipped and the scan stops at the
        // first down hit.
        if (confidentOnly_I && downHit) {
            break;
        }
    }
    // The high byte means a down finger hit, the low byte any flagged finger: a down finger inside
    // gives 0x0101, while only an earlier flagged finger with no new down hit gives 0x0001.
    return static_cast<uint16_t>((downHit ? 0x100 : 0) | (anyHit ? 1 : 0));
}

void CMultiTouchAPIClientManager::MarkLandingFingers(const ClientDeque& list_I, CTouchDevice* device_I,
                                                     const TouchData& frame_I)
{
    for (size_t i = 0; i < frame_I.numFingers(); ++i) {
        const Finger& finger = frame_I.finger(i);
        // Only down fingers are tested, and every listed client whose rectangle contains one gets
        // that finger's flag set.
        if (!finger.IsState(eDown)) {
            continue;
        }
        const SDoublePoint position = MapReportedCountsToLogicalUnits(finger.Position(), device_I, true);
        for (const APIClient& client : list_I) {
            const SDoubleRect rect = client.hitRect.IsZero() ? GetLogicalBounds(device_I) : client.hitRect;
            if (rect.Contains(position)) {
                HitFlag(HitKey(client.deviceID), finger.ID()) = true;
            }
        }
    }
}

bool CMultiTouchAPIClientManager::CheckClientMatchDevice(const APIClient& client_I, int16_t deviceId_I)
{
    return client_I.deviceID == deviceId_I;
}

bool CMultiTouchAPIClientManager::InDeliveryListLocked(const APIClient& client_I) const
{
    // A client counts as listed only while its listedIn stamp equals the device's current delivery
    // number; each new sequence draws a fresh number, so stamps from ended sequences never match.
    const auto delivery = mDeliveries.find(static_cast<int16_t>(client_I.deviceID));
    return delivery != mDeliveries.end() && client_I.listedIn == delivery->second;
}

void CMultiTouchAPIClientManager::ListLocked(const APIClient& client_I, int16_t deviceId_I, bool first_I)
{
    // Drawn once per sequence: with mLastDelivery at 4, this device's list gets number 5 until
    // EndDeliveryLocked.
    auto [delivery, made] = mDeliveries.try_emplace(deviceId_I, 0);
    if (made) {
        delivery->second = ++mLastDelivery;
    }
    // Written through the const reference onto the caller's entry, the registry's copy, which is
    // what InDeliveryListLocked later reads.
    client_I.listedIn = delivery->second;
    // The rectangle map is built once per client and reused by every frame record sent to it.
    if (!client_I.rectMap) {
        client_I.rectMap = RectToMap(client_I.hitRect);
    }
    ClientDeque& list = mDeliveryLists[deviceId_I];
    // Only a greedy observer is listed first, so it is offered each frame before every other
    // client.
    if (first_I) {
        list.push_front(client_I);
    } else {
        list.push_back(client_I);
    }
}

void CMultiTouchAPIClientManager::EndDeliveryLocked(int16_t deviceId_I)
{
    // The delivery number is erased too, so the next landing draws a new one and every old stamp
    // stops matching.
    mDeliveryLists.erase(deviceId_I);
    mDeliveries.erase(deviceId_I);
}

bool CMultiTouchAPIClientManager::PostData(const TouchData& frame_I, CTouchDevice* device_I)
{
    if (device_I == nullptr) {
        return false;
    }
    const uint16_t rawId = device_I->GetDeviceId();
    // A device id of 0xFFFF is never delivered.
    if (rawId == 0xFFFF) {
        return false;
    }
    const auto deviceId = static_cast<int16_t>(rawId);
    bool consumed = false;
    bool greedyRegistered = false;
    uint32_t upCount = 0;
    {
        STSemaphoreHold lock(mClientLock.get());
        // The quick exit needs all four containers empty, so leftover hit flags or a capture keep
        // the full path running until their sequence ends.
        if (NothingToDeliverLocked()) {
            // No client, no sequence under way: only the HID state follows,
            // as below for a frame nobody consumed.
            const auto hid = mHidStates.find(deviceId);
            if (hid == mHidStates.end() || !hid->second) {
                SetHidStateForDevice(deviceId, true);
            }
            return false;
        }
        upCount = frame_I.fingerUpCount();
        const uint32_t downCount = frame_I.fingerDownCount();
        // Lists are built only on frames with a finger down; other frames only deliver to the
        // existing list and may end it.
        if (downCount > 0) {
            // Clients of the sequence so far: a second finger landing in
            // their rectangle is theirs too (the tests below run only for
            // clients not yet in the list).
            if (const auto listed = mDeliveryLists.find(deviceId); listed != mDeliveryLists.end()) {
                MarkLandingFingers(listed->second, device_I, frame_I);
            }
            auto qualifies = [&](const APIClient& client) {
                return CheckClientMatchDevice(client, deviceId) && !InDeliveryListLocked(client);
            };
            // Only the low byte matters here: any finger flagged for this device, confident or
            // not.
            auto hasHit = [&](const APIClient& client) { return (CheckHitRect(client, device_I, frame_I, false) & 0xFF) != 0; };
            auto addHit = [&](const ClientList& list) {
                for (const APIClient& client : list) {
                    if (qualifies(client) && hasHit(client)) {
                        ListLocked(client, deviceId, false);
                    }
                }
            };
            // Asked of the system only when some client waits for the
            // application in front, once per frame.
            const std::string* foreground = nullptr;
            auto addForeground = [&](const ClientMap& map) {
                if (map.empty()) {
                    return;
                }
                if (foreground == nullptr) {
                    // Fetched at most once per frame, and not at all when every foreground-bound
                    // map is empty.
                    foreground = &CSystemState::GetForegroundProcessInstanceIdentifier();
                }
                // From these maps, only clients of the foreground application are considered.
                auto found = map.find(*foreground);
                if (found != map.end()) {
                    addHit(found->second);
                }
            };
            // A device already captured gets no second greedy observer; among the greedy
            // observers, the first that hits with a confident down finger goes to the front and
            // captures the device.
            if (mCapturedDevices.count(deviceId) == 0) {
                for (const APIClient& client : mRegistry.GreedyObservers()) {
                    if (!qualifies(client)) {
                        continue;
                    }
                    const uint16_t hit = CheckHitRect(client, device_I, frame_I, true);
                    // Both bytes are needed: a confident down finger inside the rectangle.
                    if ((hit & 0xFF00) != 0 && (hit & 0xFF) != 0) {
                        ListLocked(client, deviceId, true);
                        mCapturedDevices.insert(deviceId);
                        break;
                    }
                }
            }
            // Raw observers need only the image, not a hit; blob observers need both.
            const bool image = frame_I.GetBitmap() != nullptr;
            if (image) {
                for (const APIClient& client : mRegistry.RawObservers()) {
                    if (qualifies(client)) {
                        ListLocked(client, deviceId, false);
                    }
                }
                addHit(mRegistry.BlobObservers());
            }
            // The list ends up as: greedy observer, raw and blob observers, finger observers,
            // pass-through clients, raw and blob consumers, then finger consumers.
            addHit(mRegistry.FingerObservers());
            addForeground(mRegistry.PassThroughClients());
            if (image) {
                addForeground(mRegistry.RawConsumers());
                addForeground(mRegistry.BlobConsumers());
            }
            addForeground(mRegistry.FingerConsumers());
        }

        // Delivery runs on every frame while a list exists, including the frame that ends it.
        auto list = mDeliveryLists.find(deviceId);
        if (list != mDeliveryLists.end()) {
            consumed = BuildEventQueueToClients(list->second, frame_I, device_I, deviceId);
        }
        // Each device's sequence is its own: one ending leaves the fingers
        // still down on another device theirs, and their lifts to come.
        const auto flags = mHitFlags.find(HitKey(deviceId));
        // A captured sequence lasts while any frame finger with a hit-flag entry for the device is
        // not up: of two such fingers, one lifting keeps it; the last lift ends the list, the
        // flags and the capture together.
        if (mCapturedDevices.count(deviceId) != 0) {
            bool held = false;
            for (size_t i = 0; i < frame_I.numFingers() && !held; ++i) {
                const Finger& finger = frame_I.finger(i);
                held = flags != mHitFlags.end() && flags->second.count(finger.ID()) != 0 && !finger.IsState(eUp);
            }
            if (!held) {
                EndDeliveryLocked(deviceId);
                if (flags != mHitFlags.end()) {
                    mHitFlags.erase(flags);
                }
                mCapturedDevices.erase(deviceId);
            }
        } else if (downCount == 0 || upCount == frame_I.numFingers()) {
            EndDeliveryLocked(deviceId);
            if (flags != mHitFlags.end()) {
                mHitFlags.erase(flags);
            }
        }
        auto hid = mHidStates.find(deviceId);
        // Sent only on a change: on while nothing consumed the frame, off while a client did.
        if (hid == mHidStates.end() || hid->second != !consumed) {
            SetHidStateForDevice(deviceId, !consumed);
        }
        greedyRegistered = !mRegistry.GreedyObservers().empty();
    }
    // Outside the client lock: the delivery may take it meanwhile.
    PaceToClients();
    if (consumed) {
        return true;
    }
    // With greedy observers registered, the last lift on an integrated sensor turns the HID state
    // off even though nothing consumed the frame.
    if (greedyRegistered && upCount == frame_I.numFingers() && IS_INTEGRATED(device_I->GetSensorID())) {
        SetHidStateForDevice(deviceId, false);
    }
    return false;
}

bool CMultiTouchAPIClientManager::NothingToDeliverLocked() const
{
    return mDeliveryLists.empty() && mHitFlags.empty() && mCapturedDevices.empty() && mRegistry.Empty();
}

bool CMultiTouchAPIClientManager::BuildEventQueueToClients(const ClientDeque& list_I, const TouchData& frame_I,
                                                           CTouchDevice* device_I, int16_t deviceId_I)
{
    // The finger records are the same for each finger client of the list:
    // made once, kept for the walk.
    struct SWalk {
        // Clears the shared finger records and the walk flag on every return, including the early
        // returns below.
        CMultiTouchAPIClientManager& manager;
        ~SWalk()
        {
            manager.mFrameFingers.reset();
            manager.mWalking = false;
        }
    } walk{*this};
    // Reset first, so records from an earlier walk are never reused.
    mFrameFingers.reset();
    mWalking = true;
    for (const APIClient& client : list_I) {
        // A pass-through client stops the walk: clients after it get nothing, and the frame counts
        // as not consumed.
        if (static_cast<uint32_t>(client.processingMode) & kModePassThrough) {
            return false;
        }
        bool consumed = false;
        switch (client.registrationType) {
        case EMultiTouchAPIClientFingerPoints:
            consumed = BuildFingerEventQueueToClient(client, frame_I, device_I, deviceId_I);
            break;
        case EMultiTouchAPIClientBlobs:
            consumed = BuildBlobEventQueueToClient(client, frame_I, device_I, deviceId_I);
            break;
        case EMultiTouchAPIClientRawData:
            consumed = BuildRawEventQueueToClient(client, frame_I, device_I, deviceId_I);
            break;
        default:
            break;
        }
        // The first consuming client ends the walk; clients ahead of it have already been queued
        // the frame.
        if (consumed) {
            return true;
        }
    }
    return false;
}

void CMultiTouchAPIClientManager::SetHidStateForDevice(int16_t deviceId_I, bool on_I)
{
    const int32_t os = CSystemState::GetOSType();
    // Outside this OS-type range nothing is recorded or sent.
    if (os < 40 || os > 998) {
        return;
    }
    // Recorded before the root check, so PostData's change test sees the state even when no packet
    // could go out.
    mHidStates[deviceId_I] = on_I;
    CDerazIrovud* root = CDerazIrovud::PeekInstance();
    if (root == nullptr) {
        return;
    }
    // The inverse parameter is set before the direct one, each by its own set request routed from
    // the root through the device manager to this device.
    for (const auto& [id, value] : {std::pair{kHidStateInverseID, !on_I}, std::pair{kHidStateID, on_I}}) {
        CEventPacket packet;
        packet.SetCommand(ECommandSet)
            .AddKey(EObjectIDTDMgr)
            .AddKeyInt(EObjectIDTD, static_cast<uint32_t>(static_cast<int32_t>(deviceId_I)))
            .AddKey(id);
        packet.PackData_(value);
        root->ProcessEvent(packet);
    }
}

void CMultiTouchAPIClientManager::HandleAppSwitch()
{
    STSemaphoreLock lock(mClientLock);
    const std::string& foreground = CSystemState::GetForegroundProcessInstanceIdentifier();
    // For each device: true when any consumer or pass-through client of it belongs to the
    // foreground application.
    std::map<int16_t, bool> inFront;
    for (const ClientMap* map : {&mRegistry.FingerConsumers(), &mRegistry.BlobConsumers(), &mRegistry.RawConsumers(),
                                  &mRegistry.PassThroughClients()}) {
        for (const auto& [app, list] : *map) {
            for (const APIClient& client : list) {
                bool& front = inFront[static_cast<int16_t>(client.deviceID)];
                front = front || app == foreground;
            }
        }
    }
    for (const auto& [device, front] : inFront) {
        // A device with a client in front gets HID off; one whose clients are all in the
        // background gets it back on. Devices with no such clients are left as they are.
        SetHidStateForDevice(device, !front);
    }
}

void CMultiTouchAPIClientManager::FillFramePacket(CEventPacket& packet_O, const std::shared_ptr<CSettingsMap>& frame_I)
{
    packet_O.SetCommand(ECommandSet).AddKey(EObjectIDMultiTouchAPI).AddKey(EParameterIDMultiTouchEvent);
    packet_O.PackData_(frame_I);
}

void CMultiTouchAPIClientManager::SendEventToClient(const std::shared_ptr<CSettingsMap>& frame_I,
                                                    const std::string& appIdentifier_I)
{
    // GetSendPort holds the client lock only for the lookup; the send itself runs without it.
    const std::shared_ptr<CDriverMessageSendPort> port = GetSendPort(appIdentifier_I);
    if (!port || !frame_I) {
        return;
    }
    CEventPacket packet;
    FillFramePacket(packet, frame_I);
    port->SendOrvelEvent(&packet);
    // Any non-zero status from the send drops every client of the application, unless the
    // application has since moved to another port.
    if (packet.Status() != 0) {
        RemoveAllClientsOfPort(appIdentifier_I, port);
    }
}

// ---- frame records ---------------------------------------------------------------

SPoint CMultiTouchAPIClientManager::GetLogicalExtents(CTouchDevice* device_I)
{
    if (device_I == nullptr) {
        return SPoint();
    }
    // Missing extents give (0,0), which MapReportedCountsToLogicalUnits turns into a zero
    // position.
    SPoint extents = PeekValue<SPoint>(device_I->FindChildX(EParameterIDLogicalExtents)).value_or(SPoint());
    if (IS_INTEGRATED(device_I->GetSensorID())) {
        // For integrated sensors, orientations 0 and 2 swap the axes and 1 and 3 keep them; a
        // missing or other value asserts and gives zero extents.
        switch (PeekValue<uint16_t>(device_I->FindChildX(EParameterIDOrientation)).value_or(0xFFFF)) {
        case 0:
        case 2:
            std::swap(extents.x, extents.y);
            break;
        case 1:
        case 3:
            break;
        default:
            ORV_ASSERT_MSG("Bad orientation");
            return SPoint();
        }
    }
    return extents;
}

SDoubleRect CMultiTouchAPIClientManager::GetLogicalBounds(CTouchDevice* device_I)
{
    return device_I != nullptr ? device_I->GetOutputRect() : SDoubleRect();
}

SDoublePoint CMultiTouchAPIClientManager::MapReportedCountsToLogicalUnits(SDoublePoint counts_I, CTouchDevice* device_I,
                                                                          bool addOrigin_I)
{
    const SDoubleRect bounds = GetLogicalBounds(device_I);
    const SPoint extents = GetLogicalExtents(device_I);
    // An axis without extent has no position on it.
    SDoublePoint result;
    if (extents.x != 0) {
        // Example: width 1000, extents.x 4000, counts 2000 and origin 50 give 500 + 50 = 550.
        result.x = bounds.width * counts_I.x / extents.x + (addOrigin_I ? bounds.origin.x : 0.0);
    }
    if (extents.y != 0) {
        result.y = counts_I.y * bounds.height / extents.y + (addOrigin_I ? bounds.origin.y : 0.0);
    }
    return result;
}

std::shared_ptr<CSettingsMap> CMultiTouchAPIClientManager::NewFrameMap(int32_t kind_I, const APIClient& client_I,
                                                                       const TouchData& frame_I, int16_t deviceId_I)
{
    auto map = CSettingsMap::New();
    map->SetKeyAndInteger("MultiTouchAPIClientRegistrationType", kind_I);
    map->SetKeyAndInteger("MultiTouchDeviceID", deviceId_I);
    // Uses the rectangle map ListLocked cached when there is one, otherwise builds a fresh one.
    map->SetKeyAndObject("MultiTouchHitRect", client_I.rectMap ? client_I.rectMap : RectToMap(client_I.hitRect));
    map->SetKeyAndInteger("MultiTouchAPIClientMode", client_I.processingMode);
    map->SetKeyAndInteger("MultiTouchUserData", client_I.userData);
    map->SetKeyAndInteger("MultiTouchFrameNumber", frame_I.frameCount());
    return map;
}

bool CMultiTouchAPIClientManager::BuildFingerEventQueueToClient(const APIClient& client_I, const TouchData& frame_I,
                                                                CTouchDevice* device_I, int16_t deviceId_I)
{
    ORV_ASSERT_TEXT(client_I.registrationType == EMultiTouchAPIClientFingerPoints,
                    "client_I.registrationType == EMultiTouchAPIClientFingerPoints");
    // No hit flags at all, or none for this device, means no finger of this frame is sent.
    if (mHitFlags.empty()) {
        return false;
    }
    const auto flags = mHitFlags.find(HitKey(deviceId_I));
    if (flags == mHitFlags.end()) {
        return false;
    }
    // Within a walk, the first finger client builds the records and later ones reuse them; outside
    // a walk, each call builds its own.
    std::shared_ptr<CSettingsArray> fingers = mFrameFingers;
    if (!fingers) {
        fingers = CSettingsArray::New();
        for (size_t i = 0; i < frame_I.numFingers(); ++i) {
            const Finger& finger = frame_I.finger(i);
            const auto flag = flags->second.find(finger.ID());
            // Only fingers flagged true for the device are sent, and flags are kept per device,
            // not per client, so every finger client of the device gets the same records.
            if (flag == flags->second.end() || !flag->second) {
                continue;
            }
            const SDoublePoint position = MapReportedCountsToLogicalUnits(finger.Position(), device_I, true);
            const SDoublePoint size = MapReportedCountsToLogicalUnits(finger.Size(), device_I, false);
            // Whole multiples of 1024 only, as clients have always read it.
            const auto sensitivity =
                static_cast<uint16_t>(static_cast<int32_t>(std::trunc(finger.Pressure() / 1024.0)));
            auto entry = CSettingsMap::New();
            entry->SetKeyAndInteger("FingerID", finger.ID());
            entry->SetKeyAndDouble("FingerPositionX", position.x);
            entry->SetKeyAndDouble("FingerPositionY", position.y);
            entry->SetKeyAndDouble("FingerWidth", size.x);
            entry->SetKeyAndDouble("FingerHeight", size.y);
            // Orientation is sent only for frames that carry an image; otherwise it is 0.
            entry->SetKeyAndDouble("FingerOrientation", frame_I.GetBitmap() != nullptr ? finger.Angle() : 0.0);
            // Example: pressure 3000 gives 2, sent as 131070; any pressure under 1024 gives 0.
            entry->SetKeyAndInteger("FingerSensitivity", int64_t{sensitivity} * 65535);
            entry->SetKeyAndBool("FingerConfidence", finger.Confidence());
            entry->SetKeyAndInteger("FingerTouchState", ClientTouchState(finger));
            fingers->AddObject(entry);
        }
        if (mWalking) {
            mFrameFingers = fingers;
        }
    }
    // A frame with no flagged finger sends nothing and consumes nothing.
    if (fingers->ObjectCount() == 0) {
        return false;
    }
    auto map = NewFrameMap(EMultiTouchAPIClientFingerPoints, client_I, frame_I, deviceId_I);
    map->SetKeyAndObject("MultiTouchFingers", fingers);
    QueueEventToClient(map, client_I.appIdentifier);
    // Only a mode whose greedy and observer bits together equal the observer value leaves the
    // frame unconsumed; a plain consumer and a greedy observer both consume it.
    return (static_cast<uint32_t>(client_I.processingMode) & (kModeGreedy | kModeObserver)) != kModeObserver;
}

bool CMultiTouchAPIClientManager::BuildBlobEventQueueToClient(const APIClient& client_I, const TouchData& frame_I,
                                                              CTouchDevice* device_I, int16_t deviceId_I)
{
    const SENSOR_ID_ sid = device_I != nullptr ? device_I->GetSensorID() : SID_INVALID;
    // Border 3 for one listed product id and 0 otherwise; region coordinates are shifted by it to
    // reach image cells.
    const std::vector<RegionOutline> outlines = ConstructBlobData(frame_I, OwnProductIn(sid, {0x00F6}) ? 3 : 0);
    // No outlines, because there are no fingers, no image or only empty regions, means nothing is
    // sent and nothing is consumed.
    if (outlines.empty()) {
        return false;
    }
    ORV_ASSERT_TEXT(frame_I.GetBitmap() != nullptr, "data_IO.GetBitmap()");
    ORV_ASSERT_TEXT(client_I.registrationType == EMultiTouchAPIClientBlobs,
                    "client_I.registrationType == EMultiTouchAPIClientBlobs");
    auto blobs = CSettingsArray::New();
    for (const RegionOutline& outline : outlines) {
        const SDoublePoint position = MapReportedCountsToLogicalUnits(outline.position, device_I, true);
        auto entry = CSettingsMap::New();
        entry->SetKeyAndInteger("BlobID", outline.blobID);
        entry->SetKeyAndBool("BlobConfidence", outline.confidence);
        entry->SetKeyAndInteger("BlobType", outline.blobType);
        entry->SetKeyAndInteger("BlobParentID", 0);
        entry->SetKeyAndDouble("BlobPositionX", position.x);
        entry->SetKeyAndDouble("BlobPositionY", position.y);
        auto points = CSettingsArray::New();
        for (const BlobPoint& point : outline.points) {
            const SDoublePoint at = MapReportedCountsToLogicalUnits(point.position, device_I, true);
            auto pointMap = CSettingsMap::New();
            pointMap->SetKeyAndDouble("X", at.x);
            pointMap->SetKeyAndDouble("Y", at.y);
            pointMap->SetKeyAndInteger("BlobSensitivity", point.value);
            points->AddObject(pointMap);
        }
        entry->SetKeyAndObject("BlobPoints", points);
        blobs->AddObject(entry);
    }
    auto map = NewFrameMap(EMultiTouchAPIClientBlobs, client_I, frame_I, deviceId_I);
    map->SetKeyAndObject("MultiTouchBlobs", blobs);
    QueueEventToClient(map, client_I.appIdentifier);
    // Here only the observer bit is tested.
    return (static_cast<uint32_t>(client_I.processingMode) & kModeObserver) == 0;
}

bool CMultiTouchAPIClientManager::BuildRawEventQueueToClient(const APIClient& client_I, const TouchData& frame_I,
                                                             CTouchDevice* device_I, int16_t deviceId_I)
{
    const uint16_t* cells = frame_I.GetBitmap();
    if (cells == nullptr) {
        return false;
    }
    const SENSOR_ID_ sid = device_I != nullptr ? device_I->GetSensorID() : SID_INVALID;
    // For the listed product ids, cell values are used unscaled; for all others they are scaled
    // below.
    const bool unscaled = OwnProductIn(sid, {0x0307, 0x0309, 0x030A, 0x030C, 0x0325, 0x0326, 0x0333, 0x0335, 0x034A,
                                             0x034B, 0x034D, 0x034E, 0x034F, 0x0350, 0x0351, 0x0352, 0x0353, 0x0354});
    const int32_t offset = unscaled ? 900 : 50;
    const int32_t maximum = unscaled ? 1800 : 240;
    ORV_ASSERT_TEXT(client_I.registrationType == EMultiTouchAPIClientRawData,
                    "client_I.registrationType == EMultiTouchAPIClientRawData");
    auto raw = CSettingsArray::New();
    const auto count = static_cast<uint16_t>(frame_I.GetBitmapRows() * frame_I.GetBitmapColumns());
    for (uint32_t i = 0; i < count; ++i) {
        // Each cell minus the offset, capped at the maximum; only positive results are sent.
        // Unscaled, a cell of 1000 gives 100; scaled, 290 gives 240, sent as 240 * 1800 / 240 =
        // 1800.
        const int32_t v = std::min(int32_t{cells[i]} - offset, maximum);
        if (v > 0) {
            const auto w = static_cast<uint16_t>(unscaled ? v : v * 1800 / 240);
            // The cell index goes in the high bits and the value in the low 16: index 3 with value
            // 100 gives 0x30064.
            raw->AddInteger(static_cast<int64_t>((i << 16) | w));
        }
    }
    auto map = NewFrameMap(EMultiTouchAPIClientRawData, client_I, frame_I, deviceId_I);
    map->SetKeyAndObject("MultiTouchRaw", raw);
    QueueEventToClient(map, client_I.appIdentifier);
    return (static_cast<uint32_t>(client_I.processingMode) & kModeObserver) == 0;
}

std::vector<CMultiTouchAPIClientManager::RegionOutline> CMultiTouchAPIClientManager::ConstructBlobData(
    const TouchData& frame_I, int border_I)
{
    std::vector<RegionOutline> outlines;
    const uint16_t* cells = frame_I.GetBitmap();
    if (frame_I.numFingers() == 0 || cells == nullptr) {
        return outlines;
    }
    const int64_t columns = frame_I.GetBitmapColumns();
    const int64_t rows = frame_I.GetBitmapRows();
    const uint16_t pitch = frame_I.GetPitch();
    // The border: region coordinates are shifted by it to find the image cell.
    const int64_t a = border_I;
    // Cells off the image read as 0: regions come from the sensor and may
    // lie on or past its edge.
    auto cell = [&](int64_t x, int64_t y) -> uint16_t {
        const int64_t cx = x + a;
        const int64_t cy = y + a;
        if (cx < 0 || cy < 0 || cx >= columns || cy >= rows) {
            return 0;
        }
        return cells[cy * columns + cx];
    };
    // Only cells on the image can add points: the walks are cut to it.
    const int64_t firstX = -a;
    const int64_t lastX = columns - 1 - a;
    const int64_t firstY = -a;
    const int64_t lastY = rows - 1 - a;
    for (size_t i = 0; i < frame_I.numFingers(); ++i) {
        const Finger& finger = frame_I.finger(i);
        const SRect& region = finger.Region();
        // A finger with an empty region gets no outline.
        if (region.IsZero()) {
            continue;
        }
        const int64_t L = region.Left();
        const int64_t R = region.Right();
        const int64_t T = region.Top();
        const int64_t B = region.Bottom();
        RegionOutline outline;
        outline.blobID = static_cast<uint16_t>(finger.ID());
        outline.volume = static_cast<uint16_t>(finger.Volume());
        outline.position = finger.Position();
        outline.confidence = finger.Confidence();
        // A non-empty edge cell becomes a point pushed outward in dir; an empty one is replaced by
        // its unpushed inward neighbour, when that neighbour lies inside the region.
        auto visit = [&](int64_t x, int64_t y, int dir, int64_t ix, int64_t iy, bool inwardInside) {
            if (const uint16_t value = cell(x, y)) {
                outline.points.emplace_back(static_cast<int>(x), static_cast<int>(y), value, pitch, kBlobValueRange, dir);
            } else if (inwardInside) {
                if (const uint16_t inner = cell(ix, iy)) {
                    outline.points.emplace_back(static_cast<int>(ix), static_cast<int>(iy), inner, pitch,
                                                kBlobValueRange, 0);
                }
            }
        };
        // The walks go clockwise: the top edge left to right, the right side down, the bottom
        // right to left, the left side up, so each corner is visited once. A region from (0,0) to
        // (2,2) visits 8 cells.
        for (int64_t x = std::max(L, firstX); x <= std::min(R - 1, lastX); ++x) {
            visit(x, T, 2, x, T + 1, T + 1 < B);
        }
        for (int64_t y = std::max(T, firstY); y <= std::min(B - 1, lastY); ++y) {
            visit(R, y, 3, R - 1, y, R - 1 > L);
        }
        for (int64_t x = std::min(R, lastX); x >= std::max(L + 1, firstX); --x) {
            visit(x, B, 4, x, B - 1, B - 1 > T);
        }
        for (int64_t y = std::min(B, lastY); y >= std::max(T + 1, firstY); --y) {
            visit(L, y, 1, L + 1, y, L + 1 < R);
        }
        outlines.push_back(std::move(outline));
    }
    return outlines;
}

CMultiTouchAPIClientManager::SRegistry CMultiTouchAPIClientManager::Snapshot()
{
    STSemaphoreLock lock(mClientLock);
    // Copies every list, the delivery lists and the captured devices under one lock, so all the
    // parts are from the same moment.
    SRegistry registry{mRegistry.FingerConsumers(), mRegistry.BlobConsumers(), mRegistry.RawConsumers(),
                       mRegistry.PassThroughClients(), mRegistry.FingerObservers(), mRegistry.GreedyObservers(),
                       mRegistry.BlobObservers(), mRegistry.RawObservers(), {}, mDeliveryLists, mCapturedDevices};
    // Each application that has a send port is added by its identifier.
    mRegistry.ForEachApplication([&registry](const std::string& app) { registry.sendPortApps.push_back(app); });
    return registry;
}
