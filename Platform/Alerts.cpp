/*
 * Keeps process-wide alert state behind one mutex: the installed responder and the shown notices,
 * plus an atomic beep counter that needs no lock. RunModalAlert copies the responder under the
 * lock and calls it after releasing it, so a responder may call SetAlertResponder or ShowNotice
 * itself without deadlocking.
 */
#include "Platform/Alerts.h"

#include <atomic>
#include <mutex>

namespace plat {

namespace {

std::mutex sAlertsLock;
AlertResponder sResponder;
std::vector<Notice> sNotices;
std::atomic<unsigned> sBeeps{0};

} // namespace

size_t RunModalAlert(const AlertRequest& request)
{
    AlertResponder responder;
    {
        std::lock_guard<std::mutex> hold(sAlertsLock);
        responder = sResponder;
    }
    if (!responder) {
        return request.defaultButton;
    }
    const size_t answer = responder(request);
    // With three buttons (indices 0 to 2), an answer of 3 yields defaultButton instead.
    return answer < request.buttons.size() ? answer : request.defaultButton;
}

AlertResponder SetAlertResponder(AlertResponder responder)
{
    std::lock_guard<std::mutex> hold(sAlertsLock);
    std::swap(sResponder, responder);
    return responder;
}

void ShowNotice(const Notice& notice)
{
    std::lock_guard<std::mutex> hold(sAlertsLock);
    sNotices.push_back(notice);
}

std::vector<Notice> ShownNotices()
{
    std::lock_guard<std::mutex> hold(sAlertsLock);
    return sNotices;
}

void ClearShownNotices()
{
    std::lock_guard<std::mutex> hold(sAlertsLock);
    sNotices.clear();
}

void Beep()
{
    sBeeps.fetch_add(1);
}

unsigned BeepCount()
{
    return sBeeps.load();
}

} // namespace plat
