#pragma once

#include <memory>

namespace plat {
struct Notification;
}

class CSessionHelper;

// Process-local notices the session helper posts, with the helper as object.
extern const char* const kUserSessionActivatedNotification;     // "UserSessionActivated"
extern const char* const kUserSessionDeactivatedNotification;   // "UserSessionDeactivated"
// The object text of the session helper's notices.
extern const char* const kSessionHelperObject;

// Watches fast user switching for the session helper: observes the
// workspace's session notices for as long as it lives.
class OSessionHelperBridge {
public:
    // Null (after the assertion "helper") for a null helper.
    static std::unique_ptr<OSessionHelperBridge> initWithSessionHelper(CSessionHelper* helper);
    ~OSessionHelperBridge();
    OSessionHelperBridge(const OSessionHelperBridge&) = delete;
    OSessionHelperBridge& operator=(const OSessionHelperBridge&) = delete;

    void startObservingFUSNotifications();
    void stopObservingFUSNotifications();
    // The resign notice posts "UserSessionDeactivated", any other
    // "UserSessionActivated".
    void fastUserSwitchHandler(const plat::Notification& notification);

    CSessionHelper* SessionHelper() const { return mSessionHelper; }

private:
    explicit OSessionHelperBridge(CSessionHelper* helper);

    CSessionHelper* mSessionHelper;   // not owned
};

// Turns the session becoming active or inactive into process-local notices.
// One per process, on the main thread.
class CSessionHelper {
public:
    static void Start();
    static void Stop();

    virtual ~CSessionHelper();
    CSessionHelper(const CSessionHelper&) = delete;
    CSessionHelper& operator=(const CSessionHelper&) = delete;

private:
    CSessionHelper() = default;
    void Init();

    std::unique_ptr<OSessionHelperBridge> mCocoaBridge;
};
