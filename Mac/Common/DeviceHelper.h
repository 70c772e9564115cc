#pragma once

#include "Mac/Common/DeviceInfo.h"
#include "Platform/DeviceRegistry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat {
class RunLoop;
}

// Names of the notices the helper sends, and the key of their records.
extern const char* const kDevicePluggedNotification;     // "DevicePluggedNotification"
extern const char* const kDeviceUnpluggedNotification;   // "DeviceUnpluggedNotification"
extern const char* const kDeviceInfoKey;                 // "DeviceInfo"

// Watches the registry for the maker's HID devices and the bulk touch
// sensors coming and going, and turns each event into one notice carrying
// the devices' records. It never opens a device. Main thread only.
class CDeviceHelper {
public:
    // Called synchronously, on the main thread, once per registry event with
    // the notice name, the helper and the records in registry order. (This
    // takes the place of a process-local notification centre, whose
    // notices cannot carry records here.)
    using Observer = std::function<void(const std::string& name_I, CDeviceHelper* helper_I,
                                        const std::vector<DeviceInfo>& devices_I)>;

    // Null (after printing "helper") when neither criteria are given.
    static std::unique_ptr<CDeviceHelper> CreateInstance(const plat::MatchingDict* matchCriteria_I,
                                                         const std::vector<plat::MatchingDict>* matchCriteriaBulk_I);
    ~CDeviceHelper();
    CDeviceHelper(const CDeviceHelper&) = delete;
    CDeviceHelper& operator=(const CDeviceHelper&) = delete;

    // 0 on success, 0xFFFF when neither kind of criteria was given.
    uint16_t Init(const plat::MatchingDict* matchCriteria_I, const std::vector<plat::MatchingDict>* matchCriteriaBulk_I);

    void SetObserver(Observer observer_I) { mObserver = std::move(observer_I); }

    void Suspend();
    void Resume();
    void SuspendNotifications();
    void SuspendNotificationsBulk();
    void ResumeNotifications();
    void ResumeNotificationsBulk();
    bool NotificationsSuspended() const { return mSuspended; }
    bool NotificationsSuspendedBulk() const { return mSuspendedBulk; }

    std::vector<DeviceInfo> FindDevices() const;
    std::vector<DeviceInfo> FindDevicesBulk() const;
    bool FinishedInit() const { return mHaveCriteria; }

    static void MyDeviceAddedCallback(CDeviceHelper* helper_I, plat::MatchingNotification& iterator_I);
    static void MyDeviceRemovedCallback(CDeviceHelper* helper_I, plat::MatchingNotification& iterator_I);
    static void MyDeviceAddedCallbackBulk(CDeviceHelper* helper_I, plat::MatchingNotification& iterator_I);

private:
    CDeviceHelper();

    // Reads each service's records and sends one notice per service.
    static void ServiceCallback(CDeviceHelper* helper_I, plat::MatchingNotification& iterator_I,
                                const char* name_I, bool bulk_I, bool needsInit_I);
    void Post(const char* name_I, const std::vector<DeviceInfo>& devices_I);
    static void Drain(plat::MatchingNotification& iterator_I);
    // Null, with the failure printed, when no port can be made.
    static std::shared_ptr<plat::NotificationPort> CreatePort();

    bool mHaveCriteria = false;
    bool mHaveCriteriaBulk = false;
    bool mSuspended = true;
    bool mSuspendedBulk = true;
    plat::MatchingDict mMatchCriteria;
    std::shared_ptr<plat::NotificationPort> mNotifyPort;
    std::shared_ptr<plat::NotificationPort> mNotifyPortBulk;
    plat::RunLoop* mRunLoop = nullptr;
    plat::RunLoop* mRunLoopBulk = nullptr;
    std::shared_ptr<plat::MatchingNotification> mAddedIter;
    std::shared_ptr<plat::MatchingNotification> mRemovedIter;
    std::vector<std::shared_ptr<plat::MatchingNotification>> mAddedItersBulk;
    std::vector<plat::MatchingDict> mMatchCriteriaBulk;
    Observer mObserver;
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};
