/*
 * Relays fast user switching to the rest of the process. CSessionHelper::Start makes the one
 * shared helper, and its Init creates a bridge that observes the workspace's became-active and
 * resigned-active notices. The bridge turns each of these into a process-local notice on the
 * default local centre, with kSessionHelperObject as the object. Stop disposes of the helper, and
 * destroying it takes the bridge and both observers down with it.
 */
#include "Mac/Common/SessionHelper.h"

#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/SingleInstance.h"
#include "Platform/Notifications.h"
#include "Platform/Session.h"

const char* const kUserSessionActivatedNotification = "UserSessionActivated";
const char* const kUserSessionDeactivatedNotification = "UserSessionDeactivated";
const char* const kSessionHelperObject = "CSessionHelper";

// ---------------------------------------------------------------- the bridge

std::unique_ptr<OSessionHelperBridge> OSessionHelperBridge::initWithSessionHelper(CSessionHelper* helper)
{
    ORV_ASSERT(helper);
    if (!helper) {
        return nullptr;
    }
    std::unique_ptr<OSessionHelperBridge> bridge(new OSessionHelperBridge(helper));
    // Observing starts only after construction, so the handler's captured this points at a
    // complete bridge.
    bridge->startObservingFUSNotifications();
    return bridge;
}

OSessionHelperBridge::OSessionHelperBridge(CSessionHelper* helper) : mSessionHelper(helper) {}

OSessionHelperBridge::~OSessionHelperBridge()
{
    // Both observers capture this, so they are removed before the bridge's memory goes.
    stopObservingFUSNotifications();
}

void OSessionHelperBridge::startObservingFUSNotifications()
{
    auto& center = plat::WorkspaceNotificationCenter();
    auto handler = [this](const plat::Notification& notification) { fastUserSwitchHandler(notification); };
    center.AddObserver(this, std::string(plat::kWorkspaceSessionDidBecomeActiveNotification), handler);
    center.AddObserver(this, std::string(plat::kWorkspaceSessionDidResignActiveNotification), handler);
}

void OSessionHelperBridge::stopObservingFUSNotifications()
{
    auto& center = plat::WorkspaceNotificationCenter();
    center.RemoveObserver(this, std::string(plat::kWorkspaceSessionDidBecomeActiveNotification));
    center.RemoveObserver(this, std::string(plat::kWorkspaceSessionDidResignActiveNotification));
}

void OSessionHelperBridge::fastUserSwitchHandler(const plat::Notification& notification)
{
    plat::Notification notice;
    // Only the exact resigned-active name maps to deactivated; the only other name observed is
    // became-active, which yields activated.
    notice.name = notification.name == plat::kWorkspaceSessionDidResignActiveNotification
                      ? kUserSessionDeactivatedNotification
                      : kUserSessionActivatedNotification;
    notice.object = kSessionHelperObject;
    plat::LocalNotificationCenter::Default().Post(notice);
}

// ---------------------------------------------------------------- the helper

void CSessionHelper::Start()
{
    // The factory runs only when the holder has no helper yet; a second Start gets the existing
    // one and does not call Init again.
    CSessionHelper* const sSharedSessionHelper = CSingleInstance<CSessionHelper>::Holder().Get([] {
        std::unique_ptr<CSessionHelper> helper(new CSessionHelper());
        helper->Init();
        return helper;
    });
    ORV_ASSERT(sSharedSessionHelper);
}

void CSessionHelper::Stop()
{
    CSingleInstance<CSessionHelper>::Holder().Dispose();
}

void CSessionHelper::Init()
{
    // A second Init keeps the existing bridge rather than registering another pair of observers.
    if (mCocoaBridge) {
        return;
    }
    mCocoaBridge = OSessionHelperBridge::initWithSessionHelper(this);
    ORV_ASSERT(mCocoaBridge);
}

CSessionHelper::~CSessionHelper() = default;
