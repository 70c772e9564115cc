/*
 * Keeps one process-wide active flag under a mutex, starting active, and posts a workspace notice
 * through its own centre only when SetSessionActive really changes the flag; ResetSession restores
 * it silently.
 */
#include "Platform/Session.h"

#include <mutex>
#include <utility>

namespace plat {

const char* const kWorkspaceSessionDidBecomeActiveNotification = "WorkspaceSessionDidBecomeActiveNotification";
const char* const kWorkspaceSessionDidResignActiveNotification = "WorkspaceSessionDidResignActiveNotification";

LocalNotificationCenter& WorkspaceNotificationCenter()
{
    static LocalNotificationCenter* const center = new LocalNotificationCenter;
    return *center;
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
    // The notice is posted after the lock is released, so an observer that calls IsSessionActive
    // from its handler does not block on the mutex.
    Notification notice;
    notice.name = active ? kWorkspaceSessionDidBecomeActiveNotification
                         : kWorkspaceSessionDidResignActiveNotification;
    WorkspaceNotificationCenter().Post(notice);
}

void ResetSession()
{
    std::lock_guard<std::mutex> guard(gSessionLock);
    gSessionActive = true;
}

} // namespace plat
