#include "Platform/Session.h"

#include <mutex>
#include <utility>

namespace plat {

const char* const kWorkspaceSessionDidBecomeActiveNotification = "WorkspaceSessionDidBecomeActiveNotification";
const char* const kWorkspaceSessionDidResignActiveNotification = "WorkspaceSessionDidResignActiveNotification";

WorkspaceNotificationCenter& WorkspaceNotificationCenter::Default()
{
    static WorkspaceNotificationCenter center;
    return center;
}

void WorkspaceNotificationCenter::AddObserver(const void* observer, std::optional<std::string> name,
                                              NotificationCallback callback, std::optional<std::string> object)
{
    mObservers.Add(observer, std::move(name), std::move(object), std::move(callback));
}

void WorkspaceNotificationCenter::RemoveObserver(const void* observer, const std::optional<std::string>& name,
                                                 const std::optional<std::string>& object)
{
    mObservers.Remove(observer, name, object);
}

size_t WorkspaceNotificationCenter::Post(const Notification& notification)
{
    return mObservers.Deliver(notification);
}

namespace {

std::mutex gSessionLock;
bool gSessionActive = true;

} // namespace

bool IsSessionActive()
{
    std::lock_guard<std::mutex> guard(gSessionLock);
    return gSessionActive;
}

void SetSessionActive(bool active)
{
    {
        std::lock_guard<std::mutex> guard(gSessionLock);
        if (gSessionActive == active) {
            return;
        }
        gSessionActive = active;
    }
    Notification notice;
    notice.name = active ? kWorkspaceSessionDidBecomeActiveNotification
                         : kWorkspaceSessionDidResignActiveNotification;
    WorkspaceNotificationCenter::Default().Post(notice);
}

void ResetSession()
{
    std::lock_guard<std::mutex> guard(gSessionLock);
    gSessionActive = true;
}

} // namespace plat
