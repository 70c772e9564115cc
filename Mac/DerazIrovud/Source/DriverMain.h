#pragma once

#include "Common/Foundation/EventPacketRouter.h"
#include "Mac/Common/Communication/MacMessagingServer.h"
#include "Mac/Common/DeviceInfo.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat {
class RunLoopTimer;
}

class CDerazIrovud;
class CDeviceHelper;
class CMacHIDInterface;
class CDeviceInterface;

// The top-level controller of the driver process: applies the preferences
// the utility left to be restored, builds the driver root, starts the
// device, sleep and session helpers, opens the sensors and hands them to the
// device manager, follows sessions and hot plug, and is the first router of
// every packet that arrives on the driver's port. Deleting it takes the
// driver down in order. Main thread.
class CDriverMain : public CEventPacketRouter, private CMessagingServerHandler {
public:
    // Local notices, as HandleOSNotification knows them.
    enum EOSNotification {
        eOSNotificationOther = 0,
        eUserSessionActivated = 1,
        eUserSessionDeactivated = 2,
        eSystemHasPoweredOn = 3,
        eSystemWillSleep = 4,
        eDevicePlugged = 5,
        eDeviceUnplugged = 6,
    };

    // Products of the maker that are never opened through HID.
    static const std::vector<uint16_t>& NonHIDProducts();
    // Hot-plug notices wait this long before the devices are looked at;
    // the main loop serves everything else meanwhile.
    static constexpr double kHotPlugSettleSeconds = 0.140;

    CDriverMain();
    ~CDriverMain() override;

    void Start();
    virtual uint16_t InitializeServerConnections();


    CEventPacketRouter* GetChild(const OBJECT_KEY& key_I) override;
    void PerformEventCommand(CEventPacket& event_IO) override;

    static int NotificationType(const std::string& name_I);
    // A hot-plug notice's records (copied) are looked at kHotPlugSettleSeconds
    // later, notices in the order they came.
    void HandleOSNotification(int type_I, const std::vector<DeviceInfo>* devices_I);
    // Hot-plug notices still waiting to settle.
    size_t PendingHotPlugCount() const { return mPendingHotPlugs.size(); }

    std::unique_ptr<CMacHIDInterface> OpenDevice(const DeviceInfo& info_I);
    // No bulk interface is built on this platform: always null.
    std::unique_ptr<CDeviceInterface> OpenDeviceBulk(const DeviceInfo& info_I);

    CDerazIrovud* GetDriver() const { return mDriver; }
    CMacMessagingServer* GetServer() const { return mServer.get(); }
    CDeviceHelper* GetDeviceHelper() const { return mDeviceHelper.get(); }

private:
    // The port's packets go through the object tree; the byte-order query
    // is answered here.
    uint16_t HandleEventPacket(CEventPacket& packet_IO) override;
    MessagePortReply HandleOtherMessage(int32_t messageId_I, const MessagePortData& data_I) override;

    void LoadRestoredPreferences();
    void StartDriver();
    // What the frames would otherwise load on their way.
    void LoadWhatFramesRead();
    void StartHelpers();
    void StartDevices();
    void RegisterForOSNotifications();
    void DeregisterForOSNotifications();
    void StopHelpers();
    void StopDevices();
    void StopDriver();

    // A hot-plug notice waiting for its devices to settle; no records when
    // the notice came without them.
    struct SPendingHotPlug {
        int type;
        int64_t due;
        std::optional<std::vector<DeviceInfo>> devices;
    };
    void SettleHotPlugs();
    void HandleSettledHotPlug(int type_I, const std::vector<DeviceInfo>* devices_I);
    void ArmSettleTimer();
    void DropPendingHotPlugs();
    // Tells the platform file's script a plug notice is done with (it may
    // be called with the controller gone).
    static void DonePlugNotice(const SPendingHotPlug& notice_I);

    CDerazIrovud* mDriver = nullptr;
    std::unique_ptr<CDeviceHelper> mDeviceHelper;
    std::unique_ptr<CMacMessagingServer> mServer;
    bool mHelpersStarted = false;
    std::deque<SPendingHotPlug> mPendingHotPlugs;
    // One-shot, re-armed for the oldest pending notice; parked when none.
    std::shared_ptr<plat::RunLoopTimer> mSettleTimer;
    // Cleared when the controller goes: a settle callout stops at once.
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};
