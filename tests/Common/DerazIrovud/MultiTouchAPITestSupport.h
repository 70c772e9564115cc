#pragma once

// A client manager whose ports and queue the test sees, and registration
// packets as client programs send them.

#include "Common/DerazIrovud/MultiTouchAPIClientManager.h"
#include "Common/Driver/DriverMessageSendPort.h"
#include "Common/Driver/SystemState.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Settings/SettingsMap.h"
#include "tests/Support/DiagCapture.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mtapitest {

// A macOS system, on which the HID-state paths do nothing; the earlier type
// is put back.
class CScopedMacOSType : private CSystemState {
public:
    CScopedMacOSType() : mPrevious(mOS) { mOS = eOSX1012; }
    ~CScopedMacOSType() { mOS = mPrevious; }

private:
    EOSType mPrevious;
};

// Records the packets sent through it and answers with a set status.
class CRecordingSendPort : public CDriverMessageSendPort {
public:
    explicit CRecordingSendPort(std::string name_I) : name(std::move(name_I)) {}
    uint16_t SendOrvelEvent(CEventPacket* packet) override
    {
        sent.push_back(*packet);
        packet->SetStatus(answer);
        return answer;
    }
    uint16_t Init(const std::string&, bool) override { return 0; }
    uint16_t SetupHostFlipper() override { return 0; }
    CMacMessagingClient* GetMessagingClient() override { return nullptr; }
    uint8_t GetRemoteEndianness() override { return kRemoteEndiannessSame; }
    void SetAutoFlipsData(bool) override {}

    std::string name;
    std::vector<CEventPacket> sent;
    uint16_t answer = 0;
};

class CRecordingManager : public CMultiTouchAPIClientManager {
public:
    struct SQueued {
        std::string app;
        std::shared_ptr<CSettingsMap> frame;
    };

    std::vector<std::shared_ptr<CRecordingSendPort>> ports;
    std::vector<SQueued> queued;
    bool refusePorts = false;

    // Frames queued for the application, in order.
    std::vector<std::shared_ptr<CSettingsMap>> FramesFor(const std::string& app_I) const
    {
        std::vector<std::shared_ptr<CSettingsMap>> frames;
        for (const SQueued& item : queued) {
            if (item.app == app_I) {
                frames.push_back(item.frame);
            }
        }
        return frames;
    }
    // The user data of each queued frame, in order: who received what.
    std::vector<int64_t> Receivers() const
    {
        std::vector<int64_t> receivers;
        for (const SQueued& item : queued) {
            receivers.push_back(item.frame->IntegerForKeyWithDefault("MultiTouchUserData", int64_t{-1}));
        }
        return receivers;
    }
    // Sends what was queued through the delivery path, as the thread would.
    void Deliver()
    {
        std::vector<SQueued> items;
        items.swap(queued);
        for (const SQueued& item : items) {
            SendEventToClient(item.frame, item.app);
        }
    }

protected:
    std::shared_ptr<CDriverMessageSendPort> NewSendPort(const std::string& portName_I) override
    {
        if (refusePorts) {
            return nullptr;
        }
        ports.push_back(std::make_shared<CRecordingSendPort>(portName_I));
        return ports.back();
    }
    void QueueEventToClient(std::shared_ptr<CSettingsMap> frame_I, const std::string& appIdentifier_I) override
    {
        queued.push_back(SQueued{appIdentifier_I, std::move(frame_I)});
    }
};

inline std::shared_ptr<CSettingsMap> RectMap(double x, double y, double w, double h)
{
    return CMultiTouchAPIClientManager::RectToMap(SDoubleRect(SDoublePoint(x, y), w, h, 0.0));
}

struct SRegistration {
    std::string port = "com.example.client.port";
    std::string app = "com.example.App.100";
    int64_t type = 2;
    int64_t mode = 0;
    int64_t device = 7;
    SDoubleRect rect = SDoubleRect();
    int64_t userData = 0;
};

inline std::shared_ptr<CSettingsMap> RegistrationMap(const SRegistration& r)
{
    auto map = CSettingsMap::New();
    map->SetKeyAndString("MultiTouchAPIClientIdentifier", r.port);
    map->SetKeyAndString("MultiTouchAPIClientAppIdentifier", r.app);
    map->SetKeyAndInteger("MultiTouchAPIClientRegistrationType", r.type);
    map->SetKeyAndInteger("MultiTouchAPIClientMode", r.mode);
    map->SetKeyAndInteger("MultiTouchDeviceID", r.device);
    map->SetKeyAndObject("MultiTouchHitRect", CMultiTouchAPIClientManager::RectToMap(r.rect));
    map->SetKeyAndInteger("MultiTouchUserData", r.userData);
    return map;
}

// The map's archive with the integer under `key_I` written in more than 8
// bytes, as no writer here writes one: `bytes_I` big-endian, as a peer may
// send it.
inline std::vector<unsigned char> ArchiveWithLongInteger(const std::shared_ptr<CSettingsMap>& map_I,
                                                         const std::string& key_I,
                                                         const std::vector<unsigned char>& bytes_I)
{
    const std::vector<unsigned char> marker = {0x02, 0x08, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    auto map = std::static_pointer_cast<CSettingsMap>(map_I->DeepCopy());
    map->SetKeyAndInteger(key_I, int64_t{0x0123456789ABCDEF});
    std::vector<unsigned char> archive = map->GetASN1Binary();
    const auto at = std::search(archive.begin(), archive.end(), marker.begin(), marker.end());
    if (at == archive.end() || bytes_I.size() > 127) {
        return {};
    }
    std::vector<unsigned char> item = {0x02, static_cast<unsigned char>(bytes_I.size())};
    item.insert(item.end(), bytes_I.begin(), bytes_I.end());
    const auto offset = at - archive.begin();
    archive.erase(archive.begin() + offset, archive.begin() + offset + static_cast<std::ptrdiff_t>(marker.size()));
    archive.insert(archive.begin() + offset, item.begin(), item.end());
    return archive;
}

// A packet as it reaches the manager: keys 1, 511, 512, the current key on 512.
inline CEventPacket RegistrationPacket(ECommand command_I, const std::shared_ptr<CSettingsMap>& map_I)
{
    CEventPacket packet;
    packet.SetCommand(command_I)
        .AddKey(EObjectIDDriver)
        .AddKey(EObjectIDMultiTouchAPI)
        .AddKey(EParameterIDMultiTouchAPIClient);
    if (map_I) {
        packet.PackData_(map_I);
    }
    return packet;
}

// The answer to a packet, its third key current as the router leaves it.
inline uint16_t Answer(CMultiTouchAPIClientManager& manager_I, CEventPacket packet_I)
{
    packet_I.ResetCurrentKey();
    packet_I.AdvanceCurrentKey();
    packet_I.AdvanceCurrentKey();
    manager_I.PerformEventCommand(packet_I);
    return packet_I.Status();
}

// `status_I` is the status the request carries in its header.
inline uint16_t Perform(CMultiTouchAPIClientManager& manager_I, ECommand command_I,
                        const std::shared_ptr<CSettingsMap>& map_I, uint16_t status_I = 0)
{
    CEventPacket packet = RegistrationPacket(command_I, map_I);
    packet.SetStatus(status_I);
    return Answer(manager_I, std::move(packet));
}

inline CMultiTouchAPIClientManager::APIClient ClientOf(const SRegistration& r)
{
    CMultiTouchAPIClientManager::APIClient client;
    client.appIdentifier = r.app;
    client.registrationType = static_cast<int32_t>(r.type);
    client.processingMode = static_cast<int32_t>(r.mode);
    client.deviceID = static_cast<int32_t>(r.device);
    client.hitRect = r.rect;
    client.userData = r.userData;
    return client;
}

// Names the caught assertion line whose expression holds `text_I`.
inline bool Reported(const orveltest::DiagCapture& capture_I, const std::string& text_I)
{
    const auto lines = capture_I.Assertions();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text_I) != std::string::npos && capture_I.HasAssertion(line);
    });
}

// Every client the registries hold, observers and consumers alike.
inline size_t ClientCount(const CMultiTouchAPIClientManager::SRegistry& r)
{
    size_t count = r.fingerObservers.size() + r.greedyObservers.size() + r.blobObservers.size() + r.rawObservers.size();
    for (const auto* map : {&r.fingerConsumers, &r.blobConsumers, &r.rawConsumers, &r.passThroughClients}) {
        for (const auto& entry : *map) {
            count += entry.second.size();
        }
    }
    return count;
}

// The clients of one application, in every registry.
inline size_t ClientCountOf(const CMultiTouchAPIClientManager::SRegistry& r, const std::string& app_I)
{
    size_t count = 0;
    for (const auto* list : {&r.fingerObservers, &r.greedyObservers, &r.blobObservers, &r.rawObservers}) {
        count += static_cast<size_t>(std::count_if(list->begin(), list->end(), [&app_I](const auto& client) {
            return client.appIdentifier == app_I;
        }));
    }
    for (const auto* map : {&r.fingerConsumers, &r.blobConsumers, &r.rawConsumers, &r.passThroughClients}) {
        const auto found = map->find(app_I);
        count += found != map->end() ? found->second.size() : 0;
    }
    return count;
}

} // namespace mtapitest
