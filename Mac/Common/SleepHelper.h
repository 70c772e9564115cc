#pragma once

#include "Platform/Power.h"

#include <cstdint>
#include <memory>

// Process-local notices the sleep helper posts, with the helper as object.
extern const char* const kSystemWillSleepNotification;      // "SystemWillSleep"
extern const char* const kSystemHasPoweredOnNotification;   // "SystemHasPoweredOn"
// The object text of the sleep helper's notices.
extern const char* const kSleepHelperObject;

// Registers for system power notices, never stands in the way of a sleep,
// and turns the will-sleep and powered-on notices into process-local ones.
// One per process, on the main thread.
class CSleepHelper {
public:
    static void Start();
    static void Stop();
    // Without a helper: the assertion "sSharedSleepHelper", nothing else.
    static void Suspend();
    static void Resume();

    virtual ~CSleepHelper();
    CSleepHelper(const CSleepHelper&) = delete;
    CSleepHelper& operator=(const CSleepHelper&) = delete;

    uint16_t SuspendNotifications();
    uint16_t ResumeNotifications();
    uint16_t RegisterForSystemPowerNotification();
    uint16_t DeregisterForSystemPowerNotification();
    plat::PowerConnection GetRootPowerService() const { return mRootPowerService; }

    static void MySystemSleepCallBack(void* reference, plat::PowerConnection service, uint32_t messageType,
                                      intptr_t argument);

private:
    CSleepHelper() = default;

    bool mSuspended = true;
    std::shared_ptr<plat::PowerNotificationPort> mRefPowerNotificationPort;
    plat::PowerNotifier mPowerNotifier = 0;
    plat::PowerConnection mRootPowerService = 0;
};
