#pragma once

#include "Common/Foundation/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>

class CDriverMessageSendPort;
class CSettingsMap;

// One registered client of the multi-touch API, a value copied into every
// list that holds it.
struct SMultiTouchAPIClient {
    int32_t deviceID = -1;
    int32_t processingMode = 0;
    SDoubleRect hitRect;
    std::string appIdentifier;
    int32_t registrationType = 0;
    int64_t userData = 0;
    // The delivery of its device's touch it was last put in the list of, so
    // that a frame asks no walk of the list whether it is there; not
    // compared.
    mutable uint64_t listedIn = 0;
    // The rectangle as each frame to the client carries it, made once.
    mutable std::shared_ptr<CSettingsMap> rectMap;

    // Rectangles compare within 16 units in the last place.
    bool operator==(const SMultiTouchAPIClient& other) const;
};

// Who is registered and how much room is left: the clients, filed by their
// mode bits and type, each application's send port, and the bounds that
// keep what peers register within the driver's means. Not locked: its
// owner holds the client lock around every call.
//
// The room is shared out so that no application can take it from another:
// each application has a share of its own (enough for a client of every
// kind on each of several pads), past which that application alone is
// refused, and there is room for every application's full share at once.
class CMultiTouchAPIClientRegistry {
public:
    using APIClient = SMultiTouchAPIClient;
    using ClientList = std::list<APIClient>;
    using ClientMap = std::map<std::string, ClientList>;

    // Applications registered at once at most: each has its port, and on
    // this platform a thread of its own.
    static constexpr size_t kMaxApplications = 64;
    // An application's share: a client of each of the eight kinds (finger,
    // blob and raw consumers and observers, pass-through, greedy) on two
    // pads, or a finger observer on each of sixteen.
    static constexpr size_t kMaxClientsPerApplication = 16;
    // Clients at once in all: every application's full share. Each costs
    // every frame of its device work on the frame path: a thousand on one
    // pad take about a millisecond a frame.
    static constexpr size_t kMaxClients = kMaxApplications * kMaxClientsPerApplication;

    // The list a client belongs in, by its mode bits first and then its type.
    enum class EList { PassThrough, Greedy, RawObservers, RawConsumers, BlobObservers, BlobConsumers,
                       FingerObservers, FingerConsumers, None };
    static EList Classify(const APIClient& client_I);

    // Whether the client may be filed: 0, ORVSTATUS_API_BAD_PARAMETER for
    // one no list takes, ORVSTATUS_RESOURCE_FULL for a new one past its
    // application's share or the room in all, or of an application more
    // than kMaxApplications. One registered already is always taken again.
    uint16_t RoomFor(const APIClient& client_I) const;

    // The application's port and the name it was made for; none for an
    // application not registered.
    std::shared_ptr<CDriverMessageSendPort> PortOf(const std::string& appIdentifier_I) const;
    bool HasPortNamed(const std::string& appIdentifier_I, const std::string& portName_I) const;
    // The application's frames go through `port_I` from now on.
    void SetPort(const std::string& appIdentifier_I, const std::string& portName_I,
                 std::shared_ptr<CDriverMessageSendPort> port_I);

    // Files the client in its list (once: an equal one filed already stays
    // as it is); its list.
    EList File(const APIClient& client_I);
    // ORVSTATUS_OBJECT_NOT_FOUND for a client not filed; bad parameter for a
    // raw one (it has no rectangle) or one no list takes.
    uint16_t Adjust(const APIClient& client_I, const SDoubleRect& newRect_I);
    // Unfiles one client: 0, not found, or bad parameter as Adjust.
    uint16_t Unfile(const APIClient& client_I);
    // Every client of the application and its port go; whether it had one.
    bool RemoveApplication(const std::string& appIdentifier_I);

    bool Registered(const APIClient& client_I) const;
    // Whether the application has a client in any list.
    bool HasClients(const std::string& appIdentifier_I) const;
    size_t ClientCount() const { return mClients; }
    size_t ClientCountOf(const std::string& appIdentifier_I) const;
    size_t ApplicationCount() const { return mApplications.size(); }
    bool Empty() const { return mClients == 0; }

    // The lists, for the delivery's walk.
    const ClientMap& FingerConsumers() const { return mFingerConsumers; }
    const ClientMap& BlobConsumers() const { return mBlobConsumers; }
    const ClientMap& RawConsumers() const { return mRawConsumers; }
    const ClientMap& PassThroughClients() const { return mPassThroughClients; }
    const ClientList& FingerObservers() const { return mFingerObservers; }
    const ClientList& GreedyObservers() const { return mGreedyObservers; }
    const ClientList& BlobObservers() const { return mBlobObservers; }
    const ClientList& RawObservers() const { return mRawObservers; }
    // Each application that has its port.
    template <class Visit>
    void ForEachApplication(Visit visit_I) const
    {
        for (const auto& [app, each] : mApplications) {
            if (each.port) {
                visit_I(app);
            }
        }
    }

private:
    struct SApplication {
        std::shared_ptr<CDriverMessageSendPort> port;
        std::string portName;   // the name the port was made for
        size_t clients = 0;
    };

    // The list the client belongs in, made for its application where the
    // list is one per application; none when it is in none (with `make_I`
    // false) or no list takes it.
    ClientList* ListFor(const APIClient& client_I, bool make_I);
    const ClientList* ListFor(const APIClient& client_I) const;

    ClientMap mFingerConsumers;
    ClientMap mBlobConsumers;
    ClientMap mRawConsumers;
    ClientMap mPassThroughClients;
    ClientList mFingerObservers;
    ClientList mGreedyObservers;
    ClientList mBlobObservers;
    ClientList mRawObservers;
    std::map<std::string, SApplication> mApplications;
    size_t mClients = 0;
};
