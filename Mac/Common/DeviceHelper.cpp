/*
 * Turns registry matching notifications into observer calls for two independent halves. One set of
 * criteria is watched for arrival and removal; a list of bulk criteria is watched for first match
 * only. Each half owns a notification port, added to the run loop current when it resumes, along
 * with its iterators; suspending removes the source and releases them, and resuming builds them
 * again. Each callback walks its iterator, reads each service's records and hands them to the
 * observer through Post. A shared flag that the destructor clears lets a walk stop when the
 * observer has deleted the helper.
 */
#include "Mac/Common/DeviceHelper.h"

#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvStatus.h"
#include "Mac/Common/IOUtils.h"
#include "Platform/RunLoop.h"

const char* const kDevicePluggedNotification = "DevicePluggedNotification";
const char* const kDeviceUnpluggedNotification = "DeviceUnpluggedNotification";
const char* const kDeviceInfoKey = "DeviceInfo";

CDeviceHelper::CDeviceHelper() = default;

CDeviceHelper::~CDeviceHelper()
{
    *mAlive = false;
    // Clearing the flag first lets a callback walk already under way stop. Both halves are then
    // suspended, so their sources leave the run loops before the helper goes.
    SuspendNotifications();
    SuspendNotificationsBulk();
}

std::unique_ptr<CDeviceHelper> CDeviceHelper::CreateInstance(const plat::MatchingDict* matchCriteria_I,
                                                             const std::vector<plat::MatchingDict>* matchCriteriaBulk_I)
{
    std::unique_ptr<CDeviceHelper> helper(new CDeviceHelper());
    // Init fails only when neither kind of criteria is given; the helper is then dropped and null
    // returned.
    if (helper->Init(matchCriteria_I, matchCriteriaBulk_I) != ORVSTATUS_SUCCESS) {
        helper.reset();
    }
    ORV_ASSERT(helper);
    return helper;
}

uint16_t CDeviceHelper::Init(const plat::MatchingDict* matchCriteria_I,
                             const std::vector<plat::MatchingDict>* matchCriteriaBulk_I)
{
    ORV_ASSERT(matchCriteria_I);
    // A null first argument trips the assertion yet is still handled, leaving only the bulk half.
    if (matchCriteria_I != nullptr) {
        mMatchCriteria = *matchCriteria_I;
        mHaveCriteria = true;
    }
    if (matchCriteriaBulk_I != nullptr) {
        mMatchCriteriaBulk = *matchCriteriaBulk_I;
        mHaveCriteriaBulk = true;
    }
    // With normal criteria only, the bulk half is not started; with both, both are; with bulk
    // only, just the bulk half; with neither, failure.
    if (mHaveCriteria) {
        ResumeNotifications();
        if (!mHaveCriteriaBulk) {
            return ORVSTATUS_SUCCESS;
        }
    }
    if (!mHaveCriteria && !mHaveCriteriaBulk) {
        return ORVSTATUS_FAILURE;
    }
    ResumeNotificationsBulk();
    return ORVSTATUS_SUCCESS;
}

void CDeviceHelper::Suspend()
{
    SuspendNotifications();
    SuspendNotificationsBulk();
}

void CDeviceHelper::Resume()
{
    ResumeNotifications();
    ResumeNotificationsBulk();
}

void CDeviceHelper::Drain(plat::MatchingNotification& iterator_I)
{
    // Taking what matches now arms the registration; those devices are the
    // start-up scan's business.
    while (iterator_I.Next()) {
    }
}

std::shared_ptr<plat::NotificationPort> CDeviceHelper::CreatePort()
{
    auto port = plat::NotificationPort::Create();
    if (!port) {
        ORV_ASSERT_MSG("CDeviceHelper: Failed to create notification port!");
        ORV_ASSERT_TEXT(false, "kern_ret == kIOReturnSuccess");
    }
    return port;
}

void CDeviceHelper::ResumeNotifications()
{
    if (!mSuspended || !mHaveCriteria) {
        return;
    }
    // Every resume builds a fresh port; between a suspend and a resume the helper keeps nothing
    // but the criteria.
    auto port = CreatePort();
    if (!port) {
        return;
    }
    plat::DeviceRegistry& registry = plat::DeviceRegistry::Current();
    std::shared_ptr<plat::MatchingNotification> added;
    std::shared_ptr<plat::MatchingNotification> removed;
    plat::IOResult result = registry.AddMatchingNotification(
        *port, plat::kIOMatchedNotification, mMatchCriteria,
        [this](plat::MatchingNotification& it) { MyDeviceAddedCallback(this, it); }, &added);
    if (result == plat::kIOSuccess) {
        // The added registration is drained before the removal one is made, so devices already
        // present give no plugged notice.
        Drain(*added);
        result = registry.AddMatchingNotification(
            *port, plat::kIOTerminatedNotification, mMatchCriteria,
            [this](plat::MatchingNotification& it) { MyDeviceRemovedCallback(this, it); }, &removed);
    }
    if (result != plat::kIOSuccess) {
        // Nothing of the attempt is kept; a later resume tries again.
        ORV_ASSERT_TEXT(false, "kern_ret == kIOReturnSuccess");
        return;
    }
    Drain(*removed);
    // The run loop is remembered so that a suspend removes the source from the loop it was added
    // to.
    mRunLoop = &plat::RunLoop::Current();
    mRunLoop->AddSource(port->GetRunLoopSource(), plat::kDefaultRunLoopMode);
    mNotifyPort = std::move(port);
    mAddedIter = std::move(added);
    mRemovedIter = std::move(removed);
    // Only now does the half count as resumed, so any failure above leaves mSuspended true and a
    // later resume tries again.
    mSuspended = false;
}

void CDeviceHelper::ResumeNotificationsBulk()
{
    if (!mSuspendedBulk || !mHaveCriteriaBulk) {
        return;
    }
    auto port = CreatePort();
    if (!port) {
        return;
    }
    plat::DeviceRegistry& registry = plat::DeviceRegistry::Current();
    std::vector<std::shared_ptr<plat::MatchingNotification>> added;
    // All bulk criteria share the one port; each gets its own first-match registration, drained at
    // once.
    for (const auto& criteria : mMatchCriteriaBulk) {
        std::shared_ptr<plat::MatchingNotification> notification;
        plat::IOResult result = registry.AddMatchingNotification(
            *port, plat::kIOFirstMatchNotification, criteria,
            [this](plat::MatchingNotification& it) { MyDeviceAddedCallbackBulk(this, it); }, &notification);
        if (result != plat::kIOSuccess) {
            // A half that watches only some of its sensors would lose the
            // others without a word: the whole half stays suspended.
            ORV_ASSERT_TEXT(false, "kern_ret == kIOReturnSuccess");
            return;
        }
        Drain(*notification);
        added.push_back(std::move(notification));
    }
    mRunLoopBulk = &plat::RunLoop::Current();
    mRunLoopBulk->AddSource(port->GetRunLoopSource(), plat::kDefaultRunLoopMode);
    mNotifyPortBulk = std::move(port);
    mAddedItersBulk = std::move(added);
    mSuspendedBulk = false;
}

void CDeviceHelper::SuspendNotifications()
{
    // A second suspend returns here, so the destructor may follow an explicit Suspend.
    if (mSuspended) {
        return;
    }
    if (mNotifyPort) {
        mRunLoop->RemoveSource(mNotifyPort->GetRunLoopSource(), plat::kDefaultRunLoopMode);
    }
    if (mAddedIter) {
        // The iterators are released before their pointers are dropped, and the port is dropped
        // only after its source has left the run loop.
        mAddedIter->Release();
    }
    if (mRemovedIter) {
        mRemovedIter->Release();
    }
    mAddedIter.reset();
    mRemovedIter.reset();
    mNotifyPort.reset();
    mRunLoop = nullptr;
    mSuspended = true;
}

void CDeviceHelper::SuspendNotificationsBulk()
{
    if (mSuspendedBulk) {
        return;
    }
    if (mNotifyPortBulk) {
        mRunLoopBulk->RemoveSource(mNotifyPortBulk->GetRunLoopSource(), plat::kDefaultRunLoopMode);
    }
    for (auto& notification : mAddedItersBulk) {
        notification->Release();
    }
    mAddedItersBulk.clear();
    mNotifyPortBulk.reset();
    mRunLoopBulk = nullptr;
    mSuspendedBulk = true;
}

std::vector<DeviceInfo> CDeviceHelper::FindDevices() const
{
    return IOUtils::FindMatchedDevices(mMatchCriteria);
}

std::vector<DeviceInfo> CDeviceHelper::FindDevicesBulk() const
{
    return IOUtils::FindMatchedDevicesBulk(mMatchCriteriaBulk);
}

void CDeviceHelper::MyDeviceAddedCallback(CDeviceHelper* helper_I, plat::MatchingNotification& iterator_I)
{
    ServiceCallback(helper_I, iterator_I, kDevicePluggedNotification, false, true);
}

void CDeviceHelper::MyDeviceRemovedCallback(CDeviceHelper* helper_I, plat::MatchingNotification& iterator_I)
{
    ServiceCallback(helper_I, iterator_I, kDeviceUnpluggedNotification, false, false);
}

void CDeviceHelper::MyDeviceAddedCallbackBulk(CDeviceHelper* helper_I, plat::MatchingNotification& iterator_I)
{
    ServiceCallback(helper_I, iterator_I, kDevicePluggedNotification, true, true);
}

void CDeviceHelper::ServiceCallback(CDeviceHelper* helper_I, plat::MatchingNotification& iterator_I,
                                    const char* name_I, bool bulk_I, bool needsInit_I)
{
    if (helper_I == nullptr) {
        return;
    }
    // The observer may delete the helper; stop at once if it does.
    std::weak_ptr<bool> alive = helper_I->mAlive;
    // While FinishedInit is false, services that need it are taken from the iterator without a
    // notice.
    while (plat::RegistryEntryRef service = iterator_I.Next()) {
        if (needsInit_I && !helper_I->FinishedInit()) {
            continue;
        }
        std::vector<DeviceInfo> devices;
        if (bulk_I) {
            IOUtils::GetDeviceInfoBulk(service, &devices, IOUtils::kDeviceInfoAll);
        } else {
            IOUtils::GetDeviceInfo(service, &devices, IOUtils::kDeviceInfoAll);
        }
        // A service that yields no records gives no notice; one service may yield several records,
        // all sent in one notice.
        if (!devices.empty()) {
            helper_I->Post(name_I, devices);
        }
        // This is checked after each notice. An expired or cleared flag means the observer
        // destroyed the helper, so neither the helper nor its iterator may be touched again.
        auto flag = alive.lock();
        if (!flag || !*flag) {
            return;
        }
    }
}

void CDeviceHelper::Post(const char* name_I, const std::vector<DeviceInfo>& devices_I)
{
    if (mObserver) {
        // The observer is called through a copy, so replacing it or deleting the helper during the
        // call does not destroy the function being run.
        Observer observer = mObserver;
        observer(name_I, this, devices_I);
    }
}
