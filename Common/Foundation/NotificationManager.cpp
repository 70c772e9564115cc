/*
 * A process-wide publish-subscribe bus: each notification identifier gets a CNotificationData on
 * first use, holding one shared callback per subscriber object under its own semaphore, while
 * mSubLock guards only the map from identifier to entry. Delivery snapshots the subscribers and
 * looks each up again before calling it, so callbacks may change subscriptions or quit the driver
 * mid-delivery. A driver-quit notification is delivered and then empties the whole bus;
 * gAlreadyQuit lets a nested quit skip the second emptying and makes the next GetInstance report
 * use after quit.
 */
#include "Common/Foundation/NotificationManager.h"

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvObservable.h"
#include "Common/Foundation/OrvSemaphore.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/PacketCommands.h"

#include "Common/Foundation/SingleInstance.h"

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

// Set by the driver-quit delivery, which empties the bus; the next
// GetInstance reports it and goes on with the emptied bus.
std::atomic<bool> gAlreadyQuit{false};

} // namespace

// ---- CNotificationData -------------------------------------------------------

CNotificationManager::CNotificationData::CNotificationData()
    : mLock(COrvSemaphore::New("CNotificationData:callback"))
{
}

bool CNotificationManager::CNotificationData::Subscribe(OrvCallback callback_I, COrvGeneric* obj_I)
{
    ORV_ASSERT(obj_I);
    if (!callback_I) {
        return false;
    }
    STSemaphoreLock lock(mLock, true);
    // operator[] inserts an empty slot for a new subscriber; a second subscription by the same
    // object replaces its callback after the assertion reports it.
    auto& slot = mCallbackMap[obj_I];
    ORV_ASSERT_TEXT(!slot || !*slot, "_CallbackMap[obj_I] == NULL");
    // The shared pointer lets a delivery already running keep the old callable alive after it is
    // replaced or unsubscribed.
    slot = std::make_shared<const OrvCallback>(std::move(callback_I));
    if (auto* wObs = dynamic_cast<COrvObservable*>(obj_I)) {
        ORV_ASSERT(!wObs->GetName().empty());
    }
    return true;
}

bool CNotificationManager::CNotificationData::Unsubscribe(COrvGeneric* obj_I)
{
    STSemaphoreLock lock(mLock, true);
    // false when the object had no subscription for this identifier.
    return mCallbackMap.erase(obj_I) > 0;
}

void CNotificationManager::CNotificationData::Notify(COrvGeneric* payload_I)
{
    // The lock is never held while a callback runs: callbacks post, subscribe
    // and unsubscribe freely, also from other threads.
    std::vector<COrvGeneric*> subscribers;
    {
        STSemaphoreLock lock(mLock, true);
        subscribers.reserve(mCallbackMap.size());
        // Only keys are copied; callbacks are fetched again below, so an object unsubscribed by an
        // earlier callback is skipped and one subscribed during the round waits for the next
        // notification.
        for (const auto& entry : mCallbackMap) {
            subscribers.push_back(entry.first);
        }
    }
    for (COrvGeneric* subscriber : subscribers) {
        CallbackPtr callback;
        {
            STSemaphoreLock lock(mLock, true);
            auto it = mCallbackMap.find(subscriber);
            if (it == mCallbackMap.end()) {
                continue;
            }
            callback = it->second;
        }
        if (!callback || !*callback) {
            ORV_ASSERT_TEXT(false, "callback.second");
            continue;
        }
        (*callback)(payload_I);
    }
}

void CNotificationManager::CNotificationData::Clear()
{
    STSemaphoreLock lock(mLock, true);
    mCallbackMap.clear();
}

size_t CNotificationManager::CNotificationData::SubscriberCount() const
{
    STSemaphoreLock lock(mLock, true);
    return mCallbackMap.size();
}

// ---- CNotificationManager --------------------------------------------------------

CNotificationManager::CNotificationManager()
    : COrvGeneric(EObjectIDNotificationMgr), mSubLock(COrvSemaphore::New("CNotificationManager:sub"))
{
}

CNotificationManager::~CNotificationManager() = default;

CNotificationManager* CNotificationManager::GetInstance()
{
    // exchange reads and resets the flag at once, so only the first call after a quit reports it.
    if (gAlreadyQuit.exchange(false)) {
        ORV_ASSERT_MSG("mSelf != AlreadyQuit");
    }
    return CSingleInstance<CNotificationManager>::Holder().Get([] {
        std::unique_ptr<CNotificationManager> bus(new CNotificationManager());
        bus->Init();
        return bus;
    });
}

std::shared_ptr<CNotificationManager::CNotificationData> CNotificationManager::Entry(ENotificationID id_I)
{
    STSemaphoreLock lock(mSubLock, true);
    // An identifier without an entry gets an empty one, so even Unsubscribe of an unknown
    // identifier adds an entry.
    auto& entry = mNotifications[id_I];
    if (!entry) {
        entry = std::make_shared<CNotificationData>();
    }
    return entry;
}

bool CNotificationManager::Subscribe(ENotificationID id_I, OrvCallback callback_I, COrvGeneric* obj_I)
{
    ORV_ASSERT(obj_I);
    ORV_ASSERT(callback_I);
    return Entry(id_I)->Subscribe(std::move(callback_I), obj_I);
}

bool CNotificationManager::Unsubscribe(ENotificationID id_I, COrvGeneric* obj_I)
{
    ORV_ASSERT(obj_I);
    return Entry(id_I)->Unsubscribe(obj_I);
}

void CNotificationManager::Notify(ENotificationID id_I, COrvGeneric* payload_I)
{
    // The entry is held by this frame, so a callback that tears the bus down
    // (a nested driver-quit) leaves the running delivery intact.
    std::shared_ptr<CNotificationData> entry = Entry(id_I);
    if (id_I != eNotifyDriverQuit) {
        entry->Notify(payload_I);
        return;
    }
    // Observables learn a quit is in progress before subscribers receive it, and the bus is
    // emptied only after delivery.
    COrvObservable::SetQuitInProcess(true);
    entry->Notify(payload_I);
    // A quit posted from inside a quit callback finishes first and empties the bus; the outer call
    // then finds the flag set and returns.
    if (gAlreadyQuit.exchange(true)) {
        return; // already emptied by a nested quit
    }
    DropAllAfterQuit();
}

void CNotificationManager::DropAllAfterQuit()
{
    std::map<ENotificationID, std::shared_ptr<CNotificationData>> dropped;
    {
        STSemaphoreLock lock(mSubLock, true);
        // Swapping under the lock and clearing outside it never holds mSubLock together with an
        // entry's lock; entries kept by a running Notify stay alive but hold no callbacks.
        dropped.swap(mNotifications);
    }
    for (auto& entry : dropped) {
        entry.second->Clear();
    }
}

size_t CNotificationManager::SubscriberCount(ENotificationID id_I) const
{
    STSemaphoreLock lock(mSubLock, true);
    auto it = mNotifications.find(id_I);
    // find rather than Entry, so counting never adds an entry.
    return it == mNotifications.end() ? 0 : it->second->SubscriberCount();
}

CEventPacketRouter* CNotificationManager::GetChild(const OBJECT_KEY&)
{
    return nullptr;
}

void CNotificationManager::PerformEventCommand(CEventPacket& event_IO)
{
    const OBJECT_KEY* key = event_IO.CurrentKey();
    // The key carries the notification identifier and, as a raw reference, the subscriber's
    // address.
    const auto id = static_cast<ENotificationID>(key->Identifier());
    auto* subscriber = reinterpret_cast<COrvGeneric*>(key->Reference());
    switch (event_IO.Command()) {
    case ECommandSubscribe: {
        // Subscribers and callables are pointers of this process only.
        if (event_IO.IsRemote()) {
            event_IO.SetStatus(ORVSTATUS_OBJECT_NOT_FOUND);
            return;
        }
        // The packet data is the callable itself; an empty one makes Subscribe fail, and the
        // packet reports ORVSTATUS_OBJECT_NOT_FOUND.
        OrvCallback callback = event_IO.UnPackData_<OrvCallback>(OrvCallback());
        ORV_ASSERT(event_IO.Status() == ORVSTATUS_SUCCESS);
        if (!Subscribe(id, std::move(callback), subscriber)) {
            event_IO.SetStatus(ORVSTATUS_OBJECT_NOT_FOUND);
        }
        break;
    }
    case ECommandUnsubscribe:
        // A remote packet is refused before Unsubscribe runs, so it never changes the bus.
        if (event_IO.IsRemote() || !Unsubscribe(id, subscriber)) {
            event_IO.SetStatus(ORVSTATUS_OBJECT_NOT_FOUND);
        }
        break;
    default:
        event_IO.SetStatus(ORVSTATUS_METHOD_NOT_IMPLEMENTED);
        break;
    }
}
