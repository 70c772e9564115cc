/*
 * Forwards system sleep and wake to the rest of the process. Start makes the one shared
 * CSleepHelper and resumes it, which registers a power connection whose notification port feeds
 * the current run loop. MySystemSleepCallBack answers each sleep query and will-sleep message with
 * an allowance, and posts SystemWillSleep or SystemHasPoweredOn on the local centre. Suspend and
 * Resume pass through to the shared helper, which drops or renews the registration; mSuspended
 * makes each call idempotent. Stop disposes of the helper, and its destructor deregisters.
 */
#include "Mac/Common/SleepHelper.h"

#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/SingleInstance.h"
#include "Platform/Notifications.h"
#include "Platform/RunLoop.h"

const char* const kSystemWillSleepNotification = "SystemWillSleep";
const char* const kSystemHasPoweredOnNotification = "SystemHasPoweredOn";
const char* const kSleepHelperObject = "CSleepHelper";

namespace {

void PostLocal(const char* name)
{
    plat::Notification notice;
    notice.name = name;
    notice.object = kSleepHelperObject;
    plat::LocalNotificationCenter::Default().Post(notice);
}

} // namespace

void CSleepHelper::Start()
{
    // mSuspended starts out true, so this resume is what first registers for power notices.
    CSleepHelper* const sSharedSleepHelper = CSingleInstance<CSleepHelper>::Holder().Get([] {
        std::unique_ptr<CSleepHelper> helper(new CSleepHelper());
        helper->ResumeNotifications();
        return helper;
    });
    ORV_ASSERT(sSharedSleepHelper);
}

void CSleepHelper::Stop()
{
    CSingleInstance<CSleepHelper>::Holder().Dispose();
}

void CSleepHelper::Suspend()
{
    // Peek does not create a helper, so before Start or after Stop there is nothing to suspend.
    CSleepHelper* const sSharedSleepHelper = CSingleInstance<CSleepHelper>::Holder().Peek();
    ORV_ASSERT(sSharedSleepHelper);
    if (sSharedSleepHelper) {
        sSharedSleepHelper->SuspendNotifications();
    }
}

void CSleepHelper::Resume()
{
    CSleepHelper* const sSharedSleepHelper = CSingleInstance<CSleepHelper>::Holder().Peek();
    ORV_ASSERT(sSharedSleepHelper);
    if (sSharedSleepHelper) {
        sSharedSleepHelper->ResumeNotifications();
    }
}

CSleepHelper::~CSleepHelper()
{
    SuspendNotifications();
    DeregisterForSystemPowerNotification();
}

uint16_t CSleepHelper::SuspendNotifications()
{
    // Only the first of several suspends deregisters; later ones return success at once.
    if (!mSuspended) {
        DeregisterForSystemPowerNotification();
        mSuspended = true;
    }
    return ORVSTATUS_SUCCESS;
}

// A failed registration still counts as resumed: the driver runs on without
// power notices rather than retrying.
uint16_t CSleepHelper::ResumeNotifications()
{
    uint16_t wStatus = ORVSTATUS_SUCCESS;
    if (mSuspended) {
        wStatus = RegisterForSystemPowerNotification();
        mSuspended = false;
    }
    ORV_ASSERT(wStatus == ORVSTATUS_SUCCESS);
    return wStatus;
}

uint16_t CSleepHelper::RegisterForSystemPowerNotification()
{
    // If any part is still held, a registration is already in place: the call asserts, leaves it
    // as it is and reports success.
    if (mRootPowerService != 0 || mPowerNotifier != 0 || mRefPowerNotificationPort) {
        ORV_ASSERT_TEXT(false, "MACH_PORT_NULL == mRootPowerService && !mPowerNotifier && !mRefPowerNotificationPort");
        return ORVSTATUS_SUCCESS;
    }
    mRootPowerService =
        plat::RegisterForSystemPower(this, &mRefPowerNotificationPort, &MySystemSleepCallBack, &mPowerNotifier);
    if (mRootPowerService == 0) {
        ORV_ASSERT_TEXT(false, "MACH_PORT_NULL != mRootPowerService");
        return ORVSTATUS_FAILURE;
    }
    // Without the port's run loop source the callback could never be delivered, so the half-made
    // registration is taken down again.
    std::shared_ptr<plat::RunLoopSource> runLoopSource = mRefPowerNotificationPort->GetRunLoopSource();
    if (!runLoopSource) {
        ORV_ASSERT_TEXT(false, "NULL != runLoopSource");
        DeregisterForSystemPowerNotification();
        return ORVSTATUS_FAILURE;
    }
    // Adding the source in the common modes lets the callback run whenever the run loop is in any
    // common mode, not only the default one.
    plat::RunLoop::Current().AddSource(runLoopSource, plat::kCommonRunLoopModes);
    return ORVSTATUS_SUCCESS;
}

// Also called when nothing is registered (the destructor after a suspend):
// each part that is gone is skipped.
uint16_t CSleepHelper::DeregisterForSystemPowerNotification()
{
    if (mPowerNotifier != 0) {
        plat::DeregisterForSystemPower(&mPowerNotifier);
        mPowerNotifier = 0;
    }
    if (mRefPowerNotificationPort) {
        std::shared_ptr<plat::RunLoopSource> runLoopSource = mRefPowerNotificationPort->GetRunLoopSource();
        ORV_ASSERT_TEXT(runLoopSource, "NULL != runLoopSource");
        if (runLoopSource) {
            plat::RunLoop::Current().RemoveSource(runLoopSource, plat::kCommonRunLoopModes);
        }
        plat::DestroyPowerNotificationPort(mRefPowerNotificationPort);
    }
    if (mRootPowerService != 0) {
        plat::ClosePowerConnection(mRootPowerService);
        mRootPowerService = 0;
    }
    return ORVSTATUS_SUCCESS;
}

void CSleepHelper::MySystemSleepCallBack(void* reference, plat::PowerConnection, uint32_t messageType,
                                         intptr_t argument)
{
    // reference is the this that was passed at registration.
    auto* helper = static_cast<CSleepHelper*>(reference);
    if (!helper) {
        ORV_ASSERT_TEXT(false, "dynamic_cast<CSleepHelper*>(helper)");
        return;
    }
    // Acknowledging with the message's own argument lets the system go on with the power change.
    auto allow = [helper, argument] {
        ORV_ASSERT_TEXT(helper->GetRootPowerService() != 0, "MACH_PORT_NULL != helper->GetRootPowerService()");
        plat::AllowPowerChange(helper->GetRootPowerService(), argument);
    };
    switch (messageType) {
    case plat::kPowerMessageCanSystemSleep:
        allow();
        break;
    case plat::kPowerMessageSystemWillSleep:
        // Observers learn of the sleep before the system may go on with it.
        PostLocal(kSystemWillSleepNotification);
        allow();
        break;
    case plat::kPowerMessageSystemHasPoweredOn:
        // Waking needs no acknowledgement, only the notice.
        PostLocal(kSystemHasPoweredOnNotification);
        break;
    // Any other power message is ignored.
    default:
        break;
    }
}
