#include "Common/Foundation/OrvVariantBase.h"

#include "Common/Foundation/NotificationManager.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvSemaphore.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/SingleInstance.h"
#include "Common/Settings/SettingsMap.h"
#include "Platform/Diagnostics.h"

#include <mutex>
#include <utility>
#include <vector>

COrvVariantBase::COrvVariantBase(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
    : COrvObservable(parent_I, std::move(name_I), id_I),
      mCallbackLock(COrvSemaphore::New("ThreadPolicySemaphore"))
{
}

COrvVariantBase::~COrvVariantBase()
{
    TellTheEnd(true);
}

void COrvVariantBase::LetSubscribersGo()
{
    TellTheEnd(false);
}

void COrvVariantBase::TellTheEnd(bool unexpected_I)
{
    std::map<COrvGeneric*, CallbackPtr> remaining;
    {
        STSemaphoreHold lock(mCallbackLock.get());
        if (mCallbacks.empty()) {
            return;
        }
        ORV_ASSERT_TEXT(!unexpected_I, "mCallbacks.empty()");
        UnregisterForQuit();
        // Taken out first: a callback told of the end must find nothing left.
        remaining = std::move(mCallbacks);
        mCallbacks.clear();
        NoteSubscribers();
    }
    // Told without the lock: a subscriber may set another node, whose own
    // callbacks may reach this one's lock (a device's display, its DisplayID),
    // and holding it here would order the two locks both ways.
    if (NotifyOn()) {
        for (auto& entry : remaining) {
            (*entry.second)(nullptr);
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

    STSemaphoreHold lock(mCallbackLock.get());
    if (mCallbacks.empty()) {
        RegisterForQuit();
    }
    // The node keeps its own copy alive through the immediate call, even when
    // the callback unsubscribes or replaces itself.
    auto callback = std::make_shared<const OrvCallback>(std::move(callback_I));
    CallbackPtr& slot = mCallbacks[obj_I];
    RetireDuringCalls(std::move(slot));
    slot = callback;
    NoteSubscribers();
    (*callback)(this);
    return true;
}

bool COrvVariantBase::Unsubscribe(COrvGeneric* obj_I, const std::string& path_I)
{
    STSemaphoreHold lock(mCallbackLock.get());
    CheckOwnPath(path_I);
    ORV_ASSERT(obj_I);
    auto it = mCallbacks.find(obj_I);
    if (it == mCallbacks.end()) {
        return false;
    }
    RetireDuringCalls(std::move(it->second));
    mCallbacks.erase(it);
    NoteSubscribers();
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

void COrvVariantBase::NotifySubscribers()
{
    if (!NotifyOn() || GetQuitInProcess()) {
        return;
    }
    STSemaphoreHold lock(mCallbackLock.get());
    if (mCallbacks.empty()) {
        return;
    }
    // A callable dropped while any call runs is retired, not destroyed, until
    // the outermost walk ends, so each is called in place.
    struct SCalling {
        explicit SCalling(COrvVariantBase& node) : mNode(node) { ++mNode.mCallDepth; }
        ~SCalling()
        {
            if (--mNode.mCallDepth == 0 && !mNode.mRetired.empty()) {
                mNode.mRetired.clear();
            }
        }
        COrvVariantBase& mNode;
    } calling(*this);
    const size_t count = mCallbacks.size();
    if (count == 1) {
        // The usual single subscriber: the snapshot would be just this one.
        const OrvCallback& callback = *mCallbacks.begin()->second;
        callback(this);
        return;
    }
    // A callback may subscribe or unsubscribe (itself or others): walk a
    // snapshot, skip subscribers gone meanwhile and call a replaced one's
    // current callback. The snapshot of the usual few stays on the stack.
    constexpr size_t kInlineSubscribers = 8;
    COrvGeneric* inlineSnapshot[kInlineSubscribers];
    std::vector<COrvGeneric*> heapSnapshot;
    COrvGeneric** snapshot = inlineSnapshot;
    if (count > kInlineSubscribers) {
        heapSnapshot.resize(count);
        snapshot = heapSnapshot.data();
    }
    size_t taken = 0;
    for (const auto& entry : mCallbacks) {
        snapshot[taken++] = entry.first;
    }
    for (size_t i = 0; i < taken; ++i) {
        auto it = mCallbacks.find(snapshot[i]);
        if (it == mCallbacks.end()) {
            continue;
        }
        const OrvCallback& callback = *it->second;
        callback(this);
    }
}

void COrvVariantBase::RetireDuringCalls(CallbackPtr&& callback_I)
{
    if (mCallDepth > 0 && callback_I) {
        mRetired.push_back(std::move(callback_I));
    }
    callback_I.reset();
}

uint16_t COrvVariantBase::HandleDriverQuit(COrvGeneric*)
{
    STSemaphoreHold lock(mCallbackLock.get());
    SetQuitInProcess(true);
    // The bus drops its own registrations after this notification.
    for (auto& entry : mCallbacks) {
        RetireDuringCalls(std::move(entry.second));
    }
    mCallbacks.clear();
    NoteSubscribers();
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
    STSemaphoreHold lock(mCallbackLock.get());
    return mCallbacks.size();
}

bool COrvVariantBase::TakesCurrentKey(CEventPacket& event_IO) const
{
    const OBJECT_KEY* key = event_IO.CurrentKey();
    const EAddressingMode mode = key->AddressMode();
    if (IsID(key->Identifier()) || mode == EAddrModeByString || mode == EAddrModeByLocalIndex) {
        return true;
    }
    // Only a packet this process built can be routed wrong by its own code.
    ORV_ASSERT_TEXT(event_IO.IsRemote(), "IsID(event_IO.CurrentKey()->Identifier())");
    event_IO.SetStatus(ORVSTATUS_OBJECT_NOT_FOUND);
    return false;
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

namespace {

// The observer of out-of-range values, installed by a scope; none while no
// scope is open.
struct SOutOfRangeObserver {
    std::mutex lock;
    COrvVariantBase::OutOfRangeObserver observer;
};

SOutOfRangeObserver& OutOfRangeObserverHolder()
{
    return *CSingleInstance<SOutOfRangeObserver>::Holder().Get([] { return std::make_unique<SOutOfRangeObserver>(); });
}

} // namespace

void COrvVariantBase::ReportOutOfRange(const std::string& name_I, const std::string& value_I,
                                       const std::string& range_I, const std::string& default_I)
{
    OutOfRangeObserver observer;
    {
        SOutOfRangeObserver& holder = OutOfRangeObserverHolder();
        std::lock_guard<std::mutex> lock(holder.lock);
        observer = holder.observer;
    }
    if (observer) {
        observer(name_I, value_I);
        return;
    }
    plat::Syslog(plat::LogLevel::Error, "The saved value " + value_I + " of " + name_I + " does not fit (" + range_I +
                                            "); its default " + default_I + " is used.");
}

COrvVariantBase::CScopedOutOfRangeObserver::CScopedOutOfRangeObserver(OutOfRangeObserver observer_I)
{
    SOutOfRangeObserver& holder = OutOfRangeObserverHolder();
    std::lock_guard<std::mutex> lock(holder.lock);
    mPrevious = std::exchange(holder.observer, std::move(observer_I));
}

COrvVariantBase::CScopedOutOfRangeObserver::~CScopedOutOfRangeObserver()
{
    SOutOfRangeObserver& holder = OutOfRangeObserverHolder();
    std::lock_guard<std::mutex> lock(holder.lock);
    holder.observer = std::move(mPrevious);
}
