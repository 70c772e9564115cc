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

// The workspace's notice centre, apart from the process's own: notices are
// delivered at once, on the thread that posts them (the main thread in the
// driver).
LocalNotificationCenter& WorkspaceNotificationCenter();

// Scripting the stand-in. Thread-safe.
bool IsSessionActive();
// A change of state posts the matching workspace notice; setting the state
// the session is already in posts nothing.
void SetSessionActive(bool active);
// Active again, without a notice.
void ResetSession();

} // namespace plat
