#pragma once

#include "Common/Foundation/NotificationIDs.h"
#include "Common/Foundation/OrvGeneric.h"

#include <map>
#include <memory>

class COrvSemaphore;

// The process-wide, synchronous notification bus: a post calls every
// callback subscribed under its identifier at once, on the posting thread,
// in ascending order of the subscriber pointers.
class CNotificationManager : public COrvGeneric {
public:
    // The subscribers of one identifier.
    class CNotificationData {
    public:
        CNotificationData();
        CNotificationData(const CNotificationData&) = delete;
        CNotificationData& operator=(const CNotificationData&) = delete;

        // Replaces an earlier callback of the same subscriber; false for an
        // empty callback.
        bool Subscribe(OrvCallback callback_I, COrvGeneric* obj_I);
        bool Unsubscribe(COrvGeneric* obj_I);
        // Delivers to a snapshot of the subscribers; one removed during the
        // delivery is skipped, one added is not called this time.
        void Notify(COrvGeneric* payload_I);
        void Clear();
        size_t SubscriberCount() const;

    private:
        using CallbackPtr = std::shared_ptr<const OrvCallback>;

        std::shared_ptr<COrvSemaphore> mLock;
        std::map<COrvGeneric*, CallbackPtr> mCallbackMap;
    };

    // The bus, created (and initialised) on first use. The driver-quit
    // notification empties it; a later call prints "mSelf != AlreadyQuit" and
    // goes on with the empty bus.
    static CNotificationManager* GetInstance();

    bool Subscribe(ENotificationID id_I, OrvCallback callback_I, COrvGeneric* obj_I);
    bool Unsubscribe(ENotificationID id_I, COrvGeneric* obj_I);
    // eNotifyDriverQuit sets the process-wide quit flag first, delivers, then
    // drops every registration.
    void Notify(ENotificationID id_I, COrvGeneric* payload_I);

    // Number of subscribers of one identifier (diagnostics and tests).
    size_t SubscriberCount(ENotificationID id_I) const;

    CEventPacketRouter* GetChild(const OBJECT_KEY& key_I) override;
    // Subscribe (7) and unsubscribe (8) by packet: the current key's
    // identifier is the notification, its reference the subscriber.
    void PerformEventCommand(CEventPacket& event_IO) override;
    void Init() override {}

    ~CNotificationManager() override;

private:
    CNotificationManager();

    std::shared_ptr<CNotificationData> Entry(ENotificationID id_I);
    void DropAllAfterQuit();

    std::shared_ptr<COrvSemaphore> mSubLock;
    std::map<ENotificationID, std::shared_ptr<CNotificationData>> mNotifications;
};
