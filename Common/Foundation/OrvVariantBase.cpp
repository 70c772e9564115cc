#include "Common/Foundation/OrvVariantBase.h"

#include "Common/Foundation/NotificationManager.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvSemaphore.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/SettingsMap.h"

#include <utility>
#include <vector>

COrvVariantBase::COrvVariantBase(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
    : COrvObservable(parent_I, std::move(name_I), id_I),
      mCallbackLock(COrvSemaphore::New("ThreadPolicySemaphore"))
{
}

COrvVariantBase::~COrvVariantBase()
{
    STSemaphoreLock lock(mCallbackLock, true);
    if (!mCallbacks.empty()) {
        ORV_ASSERT(mCallbacks.empty());
        UnregisterForQuit();
        // Taken out first: a callback told of the end must find nothing left.
        auto remaining = std::move(mCallbacks);
        mCallbacks.clear();
        if (NotifyOn()) {
            for (auto& entry : remaining) {
                (*entry.second)(nullptr);
            }
        }
    }
}

CEventPacketRouter* COrvVariantBase::GetChild(const OBJECT_KEY&)
{
    return nullptr;
}

void COrvVariantBase::CheckOwnPath(const std::string& path_I) const
{
    ORV_ASSERT(path_I.empty() || (path_I == GetName()));
}

void COrvVariantBase::RegisterForQuit()
{
    CNotificationManager::GetInstance()->Subscribe(
        eNotifyDriverQuit, [this](COrvGeneric* payload) { return HandleDriverQuit(payload); }, this);
}

void COrvVariantBase::UnregisterForQuit()
{
    CNotificationManager::GetInstance()->Unsubscribe(eNotifyDriverQuit, this);
}

bool COrvVariantBase::Subscribe(OrvCallback callback_I, COrvGeneric* obj_I, const std::string& path_I)
{
    ORV_ASSERT(!GetName().empty());
    CheckOwnPath(path_I);
    ORV_ASSERT(obj_I);
    if (!callback_I || GetQuitInProcess()) {
        return false;
    }

    STSemaphoreLock lock(mCallbackLock, true);
    if (mCallbacks.empty()) {
        RegisterForQuit();
    }
    // The node keeps its own copy alive through the immediate call, even when
    // the callback unsubscribes or replaces itself.
    auto callback = std::make_shared<const OrvCallback>(std::move(callback_I));
    mCallbacks[obj_I] = callback;
    (*callback)(this);
    return true;
}

bool COrvVariantBase::Unsubscribe(COrvGeneric* obj_I, const std::string& path_I)
{
    STSemaphoreLock lock(mCallbackLock, true);
    CheckOwnPath(path_I);
    ORV_ASSERT(obj_I);
    auto it = mCallbacks.find(obj_I);
    if (it == mCallbacks.end()) {
        return false;
    }
    mCallbacks.erase(it);
    if (mCallbacks.empty()) {
        UnregisterForQuit();
    }
    return true;
}

COrvObservable* COrvVariantBase::RequestDataX(const std::string& path_I)
{
    CheckOwnPath(path_I);
    return this;
}

void COrvVariantBase::NotifyChange()
{
    if (!NotifyOn() || GetQuitInProcess()) {
        return;
    }
    STSemaphoreLock lock(mCallbackLock, true);
    if (mCallbacks.empty()) {
        return;
    }
    // A callback may subscribe or unsubscribe (itself or others): walk a
    // snapshot, skip subscribers gone meanwhile, call a replaced one's
    // current callback, and hold each callable while it runs.
    std::vector<COrvGeneric*> subscribers;
    subscribers.reserve(mCallbacks.size());
    for (const auto& entry : mCallbacks) {
        subscribers.push_back(entry.first);
    }
    for (COrvGeneric* subscriber : subscribers) {
        auto it = mCallbacks.find(subscriber);
        if (it == mCallbacks.end()) {
            continue;
        }
        CallbackPtr callback = it->second;
        (*callback)(this);
    }
}

uint16_t COrvVariantBase::HandleDriverQuit(COrvGeneric*)
{
    STSemaphoreLock lock(mCallbackLock, true);
    SetQuitInProcess(true);
    // The bus drops its own registrations after this notification.
    mCallbacks.clear();
    return ORVSTATUS_SUCCESS;
}

bool COrvVariantBase::SettingPresent(std::shared_ptr<CSettingsMap> map_I) const
{
    return map_I && map_I->ObjectForKey(GetName()) != nullptr;
}

std::string COrvVariantBase::ToXMLString() const
{
    const std::shared_ptr<CSettingsMap> settings = ToSettings(false);
    return settings ? settings->GetXMLString("") : std::string();
}

size_t COrvVariantBase::SubscriberCount() const
{
    STSemaphoreLock lock(mCallbackLock, true);
    return mCallbacks.size();
}

void COrvVariantBase::SubscribeByPacket(CEventPacket& event_IO)
{
    // A subscriber is a pointer of this process: a packet from another
    // process can neither name one nor bring a callable.
    if (event_IO.IsRemote()) {
        event_IO.SetStatus(ORVSTATUS_OBJECT_NOT_FOUND);
        return;
    }
    OrvCallback callback = event_IO.UnPackData_<OrvCallback>(OrvCallback());
    ORV_ASSERT(event_IO.Status() == ORVSTATUS_SUCCESS);
    auto* subscriber = reinterpret_cast<COrvGeneric*>(event_IO.CurrentKey()->Reference());
    if (!Subscribe(std::move(callback), subscriber, std::string())) {
        event_IO.SetStatus(ORVSTATUS_OBJECT_NOT_FOUND);
    }
}

void COrvVariantBase::UnsubscribeByPacket(CEventPacket& event_IO)
{
    if (event_IO.IsRemote()) {
        event_IO.SetStatus(ORVSTATUS_OBJECT_NOT_FOUND);
        return;
    }
    auto* subscriber = reinterpret_cast<COrvGeneric*>(event_IO.CurrentKey()->Reference());
    if (!Unsubscribe(subscriber, std::string())) {
        event_IO.SetStatus(ORVSTATUS_OBJECT_NOT_FOUND);
    }
}
