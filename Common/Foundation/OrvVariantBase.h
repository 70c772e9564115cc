#pragma once

#include "Common/Foundation/OrvObservable.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class COrvSemaphore;

// What every value node shares, whatever its type: the subscriber list and
// its lock, notification, driver-quit handling and tree navigation.
class COrvVariantBase : public COrvObservable {
public:
    COrvVariantBase(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I);
    // Remaining subscribers hear that the node goes (with a null node) unless
    // notification is off; that any remain is said.
    ~COrvVariantBase() override;
    // The same without a line, for a node whose going is ordinary while it
    // is followed (an unplugged display's): called before it is deleted.
    void LetSubscribersGo();

    // A value node has no children.
    CEventPacketRouter* GetChild(const OBJECT_KEY& key_I) override;
    void Init() override {}

    // Registers the callback under the subscriber, replacing an earlier one,
    // and calls it once at once. False for an empty callback or after quit.
    bool Subscribe(OrvCallback callback_I, COrvGeneric* obj_I, const std::string& path_I) override;
    bool Unsubscribe(COrvGeneric* obj_I, const std::string& path_I) override;
    // The node itself, for every path.
    COrvObservable* RequestDataX(const std::string& path_I) override;

    // Calls every subscriber with this node, in ascending subscriber order.
    // A node nobody follows (most, on the frame path) returns at once.
    void NotifyChange()
    {
        if (mHasSubscribers.load(std::memory_order_acquire)) {
            NotifySubscribers();
        }
    }
    // The bus's driver-quit handler: sets the quit flag and drops every
    // subscriber without calling it.
    uint16_t HandleDriverQuit(COrvGeneric* payload_I);
    // True when the map holds a (non-null) node under this node's name.
    bool SettingPresent(std::shared_ptr<CSettingsMap> map_I) const;
    // The XML text of this node's settings entry, for debugging. Throws
    // std::invalid_argument when the name is no XML name.
    std::string ToXMLString() const;

    // Number of subscribers (diagnostics and tests).
    size_t SubscriberCount() const;

    // A stored number that does not fit the node's type: the node keeps its
    // default and says so in one line, or tells the observer installed by a
    // scope below (which then says nothing itself).
    using OutOfRangeObserver = std::function<void(const std::string& name, const std::string& value)>;
    static void ReportOutOfRange(const std::string& name_I, const std::string& value_I, const std::string& range_I,
                                 const std::string& default_I);
    class CScopedOutOfRangeObserver {
    public:
        explicit CScopedOutOfRangeObserver(OutOfRangeObserver observer_I);
        ~CScopedOutOfRangeObserver();
        CScopedOutOfRangeObserver(const CScopedOutOfRangeObserver&) = delete;
        CScopedOutOfRangeObserver& operator=(const CScopedOutOfRangeObserver&) = delete;

    private:
        OutOfRangeObserver mPrevious;
    };

    // Whether the packet's current key addresses this node: its own
    // identifier, or a member address (by name or position) that routing
    // resolved to it. A key behind a value node names nothing, since a value
    // node has no parameters: the packet is refused with 0x0606 (and, for a
    // packet of this process, the assertion of a key routed wrong).
    bool TakesCurrentKey(CEventPacket& event_IO) const;

protected:
    // Handlers shared by the typed packet handlers: subscribe and unsubscribe
    // by packet, with the current key's reference as subscriber.
    void SubscribeByPacket(CEventPacket& event_IO);
    void UnsubscribeByPacket(CEventPacket& event_IO);
    // Prints the line for a path that names another node.
    void CheckOwnPath(const std::string& path_I) const;

private:
    using CallbackPtr = std::shared_ptr<const OrvCallback>;

    void NotifySubscribers();
    // Drops every subscriber and tells each the node goes; `unexpected_I`
    // says so first.
    void TellTheEnd(bool unexpected_I);
    void RegisterForQuit();
    void UnregisterForQuit();
    // Drops a callable; while a notification walk runs, it is kept until the
    // walk ends instead.
    void RetireDuringCalls(CallbackPtr&& callback_I);

    // Follows mCallbacks' emptiness under mCallbackLock; read without it,
    // so that a value set with nobody subscribed takes no lock. A subscriber
    // that comes meanwhile is called at once with the value set before.
    void NoteSubscribers() { mHasSubscribers.store(!mCallbacks.empty(), std::memory_order_release); }

    std::shared_ptr<COrvSemaphore> mCallbackLock;
    std::map<COrvGeneric*, CallbackPtr> mCallbacks;
    std::atomic<bool> mHasSubscribers{false};
    // Under mCallbackLock: nesting of notification walks on this node, and
    // the callables dropped meanwhile.
    int mCallDepth = 0;
    std::vector<CallbackPtr> mRetired;
};
