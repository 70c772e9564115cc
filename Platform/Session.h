#pragma once

#include "Platform/Notifications.h"

#include <optional>
#include <string>

namespace plat {

// Fast user switching: the workspace tells its observers when this user's
// session becomes the active one and when it stops being it. Linux offers a
// background program no such notice without a session bus, so the session is
// a stand-in that starts active; tests and the platform file switch it.

extern const char* const kWorkspaceSessionDidBecomeActiveNotification;
extern const char* const kWorkspaceSessionDidResignActiveNotification;

// The workspace's notice centre: notices are delivered at once, on the thread
// that posts them (the main thread in the driver), to a snapshot of the
// observers, so an observer may add or remove observers.
class WorkspaceNotificationCenter {
public:
    static WorkspaceNotificationCenter& Default();

    void AddObserver(const void* observer, std::optional<std::string> name, NotificationCallback callback,
                     std::optional<std::string> object = std::nullopt);
    void RemoveObserver(const void* observer, const std::optional<std::string>& name = std::nullopt,
                        const std::optional<std::string>& object = std::nullopt);
    // The number of observers called.
    size_t Post(const Notification& notification);
    bool HasObservers() const { return !mObservers.Empty(); }

private:
    NotificationObservers mObservers;
};

// Scripting the stand-in. Thread-safe.
bool IsSessionActive();
// A change of state posts the matching workspace notice; setting the state
// the session is already in posts nothing.
void SetSessionActive(bool active);
// Active again, without a notice.
void ResetSession();

} // namespace plat
