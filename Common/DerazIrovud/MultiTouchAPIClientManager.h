#pragma once

#include "Common/Foundation/EventPacketRouter.h"
#include "Common/Foundation/Geometry.h"
#include "Common/Foundation/PlatformSeam.h"
#include "Common/DerazIrovud/MultiTouchAPIClientRegistry.h"
#include "Common/DerazIrovud/MultiTouchProcessingModes.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class CDriverMessageSendPort;
class COrvSemaphore;
class CSettingsArray;
class CSettingsMap;
class CSettingsObject;
class CTouchDevice;
class TouchData;

// What a client asked to receive.
enum EMultiTouchAPIClientType : int32_t {
    EMultiTouchAPIClientFingerPoints = 2,
    EMultiTouchAPIClientBlobs = 3,
    EMultiTouchAPIClientRawData = 4,
};

// The server side of the multi-touch API: other programs of the user
// register clients through the driver's port (identifier 511, parameter
// 512) and receive finger, blob or raw frames on a port of their own. Who is
// registered, and the room for more, is the registry's
// (MultiTouchAPIClientRegistry.h); the choice of who receives a frame and
// the frame records are made here; sending belongs to the platform
// subclass, which queues each client's frames for a thread of its own so
// that the touch chain waits for no client (but in a run paced to its
// readers, at virtual time, see PaceToClients).
class CMultiTouchAPIClientManager : public CEventPacketRouter {
public:
    using APIClient = SMultiTouchAPIClient;
    using ClientList = CMultiTouchAPIClientRegistry::ClientList;
    using ClientMap = CMultiTouchAPIClientRegistry::ClientMap;
    using ClientDeque = std::deque<APIClient>;

    // One outline point, in sensor counts, pushed outward from its cell.
    struct BlobPoint {
        BlobPoint(int x, int y, unsigned short value, unsigned short pitch, unsigned short range, int dir);
        SPoint position;
        uint16_t value = 0;
    };
    struct RegionOutline {
        uint16_t blobID = 0;
        uint8_t blobType = 0;
        uint16_t volume = 0;
        SPoint position;
        std::vector<BlobPoint> points;
        bool confidence = false;
    };

    using PlatformSeam = CPlatformSeam<CMultiTouchAPIClientManager, std::unique_ptr<CMultiTouchAPIClientManager> (*)()>;
    // The platform's manager; none when the platform has not installed one.
    static std::unique_ptr<CMultiTouchAPIClientManager> New();

    CMultiTouchAPIClientManager();
    ~CMultiTouchAPIClientManager() override;

    CEventPacketRouter* GetChild(const OBJECT_KEY& key_I) override;
    // Create (3), set (2) and destroy (4) of a client; nothing else. A
    // request that changes nothing is refused with a status, said nowhere
    // else: another command or key 0x0603, no data 0x0210, data that is no
    // usable registration 0x0900 (a number field that is no integer of its
    // range, a rectangle that is none), a client not registered 0x0606.
    void PerformEventCommand(CEventPacket& event_IO) override;

    // The room (see the registry).
    static constexpr size_t kMaxApplications = CMultiTouchAPIClientRegistry::kMaxApplications;
    static constexpr size_t kMaxClientsPerApplication = CMultiTouchAPIClientRegistry::kMaxClientsPerApplication;
    static constexpr size_t kMaxClients = CMultiTouchAPIClientRegistry::kMaxClients;

    // ---- registration (each under the client lock) ---------------------
    // Each gives the request's status. ORVSTATUS_API_BAD_PARAMETER for a
    // client of a kind no list takes, or (adjusting) one of raw data, which
    // has no rectangle; ORVSTATUS_OBJECT_NOT_FOUND when adjusting or removing
    // a client that is not registered; ORVSTATUS_RESOURCE_FULL for a client
    // past the room (the registry's RoomFor), or one of an application whose
    // frames could not be sent (ApplicationPortMade). Registering the same
    // client again succeeds and changes nothing but the application's port,
    // when it names another one. A client removed has no frame queued for it
    // from then on, also in the touch under way.
    uint16_t AddClient(const std::string& portName_I, const APIClient& client_I);
    uint16_t AdjustClient(const APIClient& client_I, const SDoubleRect& newRect_I);
    uint16_t RemoveClient(const APIClient& client_I);
    void RemoveAllClients(const std::string& appIdentifier_I);
    // RemoveAllClients while `port_I` is still the application's port; false
    // (nothing removed) once the application has left it (removed, or
    // registered again or moved to another port since): a sender that failed
    // through an earlier registration's port drops nothing of a later one.
    bool RemoveAllClientsOfPort(const std::string& appIdentifier_I,
                                const std::shared_ptr<CDriverMessageSendPort>& port_I);
    bool CheckForCallbacks(const std::string& appIdentifier_I);
    std::shared_ptr<CDriverMessageSendPort> GetSendPort(const std::string& appIdentifier_I);

    // A registration's rectangle: none given is all 0 (the whole device);
    // none when the node is no map, or a coordinate is no finite double nor
    // an integer a double holds exactly (an absent one is 0).
    static std::optional<SDoubleRect> RectFromMap(const std::shared_ptr<CSettingsObject>& node_I);
    static std::shared_ptr<CSettingsMap> RectToMap(const SDoubleRect& rect_I);


    // ---- delivery (main thread, inside the device's data lock) ----------
    // True when a client consumed the frame: the chain stops.
    bool PostData(const TouchData& frame_I, CTouchDevice* device_I);
    // High byte: a finger down in the rectangle; low byte: a hit flag set.
    uint16_t CheckHitRect(const APIClient& client_I, CTouchDevice* device_I, const TouchData& frame_I,
                          bool confidentOnly_I);
    static bool CheckClientMatchDevice(const APIClient& client_I, int16_t deviceId_I);
    bool BuildEventQueueToClients(const ClientDeque& list_I, const TouchData& frame_I, CTouchDevice* device_I,
                                  int16_t deviceId_I);
    // Inert on this platform's OS types, as on every non-Windows system.
    void SetHidStateForDevice(int16_t deviceId_I, bool on_I);
    void HandleAppSwitch();
    // Delivery thread: sends one frame; a failed send drops the application.
    void SendEventToClient(const std::shared_ptr<CSettingsMap>& frame_I, const std::string& appIdentifier_I);
    // The packet a frame goes to its client in (set, keys 511 and 513).
    static void FillFramePacket(CEventPacket& packet_O, const std::shared_ptr<CSettingsMap>& frame_I);

    // ---- frame records -----------------------------------------------------
    bool BuildFingerEventQueueToClient(const APIClient& client_I, const TouchData& frame_I, CTouchDevice* device_I,
                                       int16_t deviceId_I);
    bool BuildBlobEventQueueToClient(const APIClient& client_I, const TouchData& frame_I, CTouchDevice* device_I,
                                     int16_t deviceId_I);
    bool BuildRawEventQueueToClient(const APIClient& client_I, const TouchData& frame_I, CTouchDevice* device_I,
                                    int16_t deviceId_I);
    static std::vector<RegionOutline> ConstructBlobData(const TouchData& frame_I, int border_I);
    static SDoublePoint MapReportedCountsToLogicalUnits(SDoublePoint counts_I, CTouchDevice* device_I,
                                                        bool addOrigin_I);
    static SPoint GetLogicalExtents(CTouchDevice* device_I);
    static SDoubleRect GetLogicalBounds(CTouchDevice* device_I);

    // ---- what the registries hold (under the client lock) ---------------
    struct SRegistry {
        ClientMap fingerConsumers, blobConsumers, rawConsumers, passThroughClients;
        ClientList fingerObservers, greedyObservers, blobObservers, rawObservers;
        std::vector<std::string> sendPortApps;
        std::map<int16_t, ClientDeque> deliveryLists;
        std::set<int16_t> captured;   // devices a greedy observer holds
    };
    SRegistry Snapshot();

protected:
    virtual std::shared_ptr<CDriverMessageSendPort> NewSendPort(const std::string& portName_I) = 0;
    virtual void QueueEventToClient(std::shared_ptr<CSettingsMap> frame_I, const std::string& appIdentifier_I) = 0;
    // Under the client lock: the application's frames go through this port
    // from now on (a new application, or one that moved to another port);
    // false when none could be sent, and the registration is refused.
    virtual bool ApplicationPortMade(const std::string& /*appIdentifier_I*/, const std::string& /*portName_I*/,
                                     const std::shared_ptr<CDriverMessageSendPort>& /*port_I*/)
    {
        return true;
    }
    // Under the client lock: the application and its port are gone, and
    // nothing more is sent to it.
    virtual void ApplicationRemoved(const std::string& /*appIdentifier_I*/) {}
    // At the end of PostData once frames may have been queued, holding no
    // lock of the manager's: where a run may wait for its clients.
    virtual void PaceToClients() {}

private:
    // PerformEventCommand's answer.
    uint16_t ServeRegistration(CEventPacket& event_IO);
    // The frame map's first keys: kind, device, rectangle, mode, user data
    // and frame number.
    static std::shared_ptr<CSettingsMap> NewFrameMap(int32_t kind_I, const APIClient& client_I,
                                                     const TouchData& frame_I, int16_t deviceId_I);
    bool& HitFlag(uint32_t deviceId_I, uint32_t fingerId_I);
    // Under the client lock: no client is registered and no frame sequence
    // is being delivered or captured.
    bool NothingToDeliverLocked() const;
    // Under the client lock: the copies in the devices' delivery lists of
    // the clients `removed_I` picks go, so that no frame is queued for them.
    void ForgetDeliveriesLocked(const std::function<bool(const APIClient&)>& removed_I);
    // Under the client lock: a copy of the registered client is in its
    // device's delivery list already; and the client is put there.
    bool InDeliveryListLocked(const APIClient& client_I) const;
    void ListLocked(const APIClient& client_I, int16_t deviceId_I, bool first_I);
    // Under the client lock: the device's delivery list goes, with its
    // touch; a later one is another delivery.
    void EndDeliveryLocked(int16_t deviceId_I);
    // Fingers that land inside the rectangle of a client already in the
    // device's list join its frames, as the first finger did.
    void MarkLandingFingers(const ClientDeque& list_I, CTouchDevice* device_I, const TouchData& frame_I);

    CMultiTouchAPIClientRegistry mRegistry;
    std::map<int16_t, ClientDeque> mDeliveryLists;
    std::shared_ptr<COrvSemaphore> mClientLock;
    std::map<int16_t, bool> mHidStates;
    // Per device: a finger's flag, and whether a greedy observer holds the
    // device, last for that device's touch sequence alone.
    std::map<uint32_t, std::map<uint32_t, bool>> mHitFlags;
    std::set<int16_t> mCapturedDevices;
    // Each device's delivery under way, by a number no other has had.
    std::map<int16_t, uint64_t> mDeliveries;
    uint64_t mLastDelivery = 0;
    // A frame's finger records, made once for every finger client of its
    // device (while BuildEventQueueToClients walks its list).
    std::shared_ptr<CSettingsArray> mFrameFingers;
    bool mWalking = false;
};
