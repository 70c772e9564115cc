#pragma once

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvSemaphore.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/OrvVariantBase.h"
#include "Common/Foundation/PacketCommands.h"
#include "Common/Settings/SettingsMap.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

// ---- Thread policies ---------------------------------------------------------
// Both offer Semaphore() and Lock(); a scoped lock made from an empty
// pointer does nothing, so the node's code is the same under either policy.

// The value and default are guarded by a recursive lock of the node's own.
class ThreadPolicySemaphore {
public:
    ThreadPolicySemaphore() : mSemaphore(COrvSemaphore::New("ThreadPolicySemaphore")) {}
    std::shared_ptr<COrvSemaphore> Semaphore() const { return mSemaphore; }
    // The lock for a hold inside the node, which keeps the policy alive.
    COrvSemaphore* Lock() const { return mSemaphore.get(); }

private:
    std::shared_ptr<COrvSemaphore> mSemaphore;
};

// No lock: callers that share such a node between threads serialise access.
class ThreadPolicyUnsafeAccess {
public:
    std::shared_ptr<COrvSemaphore> Semaphore() const { return {}; }
    static constexpr COrvSemaphore* Lock() { return nullptr; }
};

namespace OrvVariantDetail {

// Numbers, flags and enumerations that the processor copies in one step:
// a locked node stores them under its lock but reads them without it.
template <class T>
constexpr bool CopiedInOneStep()
{
    if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
        return std::atomic_ref<T>::is_always_lock_free && alignof(T) >= std::atomic_ref<T>::required_alignment;
    } else {
        return false;
    }
}

} // namespace OrvVariantDetail

// ---- Per-type settings entry and packet form -----------------------------------
//
// OrvVariantTraits<T> says what a value node of type T writes into and reads
// from a settings map, and how its value travels in a packet. Every value type
// specialises it; deriving from OrvVariantTraitsDefaults<T> gives the usual
// packet form and Modified rule, which a specialisation may replace:
//
//   static void WriteEntry(CSettingsMap&, const std::string& key, const T&);
//       the entry under key (writing nothing is allowed)
//   static T ReadEntry(const CSettingsMap&, const std::string& key, const T& current);
//       the value the entry under key stands for, current when unreadable
//   static T ReadSetting(...), static std::optional<std::string> OutOfRange(...):
//       optional; a node reads its own setting through them: the entry read
//       strictly, and, when it holds no value of the type, the stored value
//       for the line that says the default is used (numbers)
//   static bool Modified(const T& value, const T& def);
//   static constexpr bool kInProcessOnly;
//       the value owns storage or is polymorphic: a packet from another
//       process may neither read nor set it
//   static void Pack(CEventPacket&, const T&);
//   static bool TryUnpack(CEventPacket&, T& value);
//       false leaves value alone: data missing (status 0x0210) or unusable
//
// Whole operations that a type does differently (its own packet handler, an
// extra settings step, no settings form at all) are explicit specialisations
// of COrvVariant's members, declared next to the type's traits and seen by
// every file that uses that node type; a handler of its own may fall back to
// PerformTemplateCommand for the commands it leaves alone.
//
// Numbers, text and tilt angles: OrvVariantScalarTypes.h (included below).
// Records (points, quads, grids, displays, versions, frames):
// OrvVariantRecordTypes.h. Commands and vote tables beside them, in
// Common/Commands/OrvVariantCommandTypes.h; response curves in
// Common/Filters/OrvVariantCurveTypes.h.
template <class T>
struct OrvVariantTraits;

template <class T>
struct OrvVariantTraitsDefaults {
    static constexpr bool kInProcessOnly = kOrvInProcessOnly<T>;
    static bool Modified(const T& value_I, const T& default_I) { return value_I != default_I; }
    static void Pack(CEventPacket& event_IO, const T& value_I) { event_IO.PackData_(value_I); }
    static bool TryUnpack(CEventPacket& event_IO, T& value_IO) { return event_IO.TryUnPackData_(value_IO); }
};

// ---- The value node ---------------------------------------------------------------

// A leaf of the object tree holding one typed value and its default. Values
// go in and out only as copies.
template <class T, class Policy>
class COrvVariant : public COrvVariantBase {
public:
    using ValueType = T;
    using Traits = OrvVariantTraits<T>;

    // Value and default start as the initial value; notification is on
    // exactly when the node has a name. The parent adopts it with AddChild.
    COrvVariant(T initial_I, COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
        : COrvVariantBase(parent_I, std::move(name_I), id_I), mValue(initial_I), mDefault(std::move(initial_I))
    {
        SetNotifyState(!GetName().empty());
    }

    ~COrvVariant() override = default;

    T GetVal() const
    {
        if constexpr (kReadsWithoutLock) {
            // Every store is atomic too, so the reader sees a whole value,
            // and whatever the writer did before it.
            return std::atomic_ref<T>(const_cast<T&>(mValue)).load(std::memory_order_acquire);
        } else {
            STSemaphoreHold lock(mPolicy.Lock());
            return mValue;
        }
    }

    T GetDefault() const
    {
        STSemaphoreHold lock(mPolicy.Lock());
        return mDefault;
    }

    // A value passed as an lvalue is copied into the node's own value, which
    // keeps its storage where the type reuses it (records of lists).
    void SetValNoNotify(const T& value_I)
    {
        if constexpr (kReadsWithoutLock) {
            // The one-step store cannot throw, so no scoped hold is needed
            // to give the lock back; the value is still copied in under it.
            COrvSemaphore* const lock = mPolicy.Lock();
            lock->RequestSemaphore();
            StoreValue(value_I);
            lock->ReleaseSemaphore();
        } else {
            STSemaphoreHold lock(mPolicy.Lock());
            StoreValue(value_I);
        }
    }
    void SetValNoNotify(T&& value_I)
    {
        if constexpr (kReadsWithoutLock) {
            SetValNoNotify(static_cast<const T&>(value_I));
        } else {
            STSemaphoreHold lock(mPolicy.Lock());
            StoreValue(std::move(value_I));
        }
    }

    // Stores and calls every subscriber, also when the value did not change.
    // The value lock is released before anybody is called.
    void SetVal(const T& value_I)
    {
        SetValNoNotify(value_I);
        NotifyChange();
    }
    void SetVal(T&& value_I)
    {
        SetValNoNotify(std::move(value_I));
        NotifyChange();
    }

    // Changes the stored value in place through change_I, under the value
    // lock and counted as a store, then calls every subscriber as SetVal
    // does. For a value that owns storage and a writer that hands its own
    // over rather than copy it.
    template <class Fn>
    void ChangeVal(Fn&& change_I)
    {
        static_assert(!kReadsWithoutLock, "a value read without the lock is only ever stored whole");
        {
            STSemaphoreHold lock(mPolicy.Lock());
            std::forward<Fn>(change_I)(mValue);
            mStoreCount.fetch_add(1, std::memory_order_release);
        }
        NotifyChange();
    }

    // Value and default change under one hold of the lock, so no reader
    // sees the one without the other; subscribers are called afterwards.
    void SetValAndDefault(T value_I)
    {
        {
            STSemaphoreHold lock(mPolicy.Lock());
            mDefault = value_I;
            StoreValue(std::move(value_I));
        }
        NotifyChange();
    }

    bool Modified() const override
    {
        STSemaphoreHold lock(mPolicy.Lock());
        return Traits::Modified(mValue, mDefault);
    }

    // {name: value}, or verbose {name: {"Value": value, "Default": default}}.
    std::shared_ptr<CSettingsMap> ToSettings(bool verbose_I) const override
    {
        auto result = CSettingsMap::New();
        if (!verbose_I) {
            Traits::WriteEntry(*result, GetName(), GetVal());
            return result;
        }
        auto inner = CSettingsMap::New();
        Traits::WriteEntry(*inner, "Value", GetVal());
        Traits::WriteEntry(*inner, "Default", GetDefault());
        if (inner->ObjectCount() > 0) {
            result->SetKeyAndObject(GetName(), inner);
        }
        return result;
    }

    // The value the map's entry under the node's name stands for, the
    // current value where it cannot be read, the default (said in a line)
    // for a number that does not fit the type. Changes nothing.
    T ValFromSettings(std::shared_ptr<CSettingsMap> map_I) const
    {
        T current = GetVal();
        if (!map_I) {
            return current;
        }
        if constexpr (requires { Traits::OutOfRange(*map_I, GetName()); }) {
            // A number that does not fit would come in cut to another value.
            if (const std::optional<std::string> stored = Traits::OutOfRange(*map_I, GetName())) {
                const T fallback = GetDefault();
                std::string reason;
                if constexpr (requires { Traits::Reason(*map_I, GetName()); }) {
                    reason = Traits::Reason(*map_I, GetName());
                } else {
                    reason = Traits::RangeText();
                }
                ReportOutOfRange(GetName(), *stored, reason, Traits::Text(fallback));
                return fallback;
            }
        }
        // Numbers are read strictly where the type says how.
        if constexpr (requires { Traits::ReadSetting(*map_I, GetName(), current); }) {
            return Traits::ReadSetting(*map_I, GetName(), current);
        } else {
            return Traits::ReadEntry(*map_I, GetName(), current);
        }
    }

    void FromSettings(std::shared_ptr<CSettingsMap> map_I) override
    {
        if (SettingPresent(map_I)) {
            SetVal(ValFromSettings(map_I));
        }
    }

    void DefaultFromSettings(std::shared_ptr<CSettingsMap> map_I) override
    {
        if (SettingPresent(map_I)) {
            SetValAndDefault(ValFromSettings(map_I));
        }
    }

    // A null map puts the default back.
    void SetData(std::shared_ptr<CSettingsMap> map_I, const std::string& path_I) override
    {
        CheckOwnPath(path_I);
        if (!map_I) {
            SetVal(GetDefault());
            return;
        }
        FromSettings(map_I);
    }

    void Init() override { COrvVariantBase::Init(); }

    // Copies the value into copy_IO only when one was stored since the
    // store count in seen_IO was taken, and then brings seen_IO up to date;
    // true when it copied. A reader that keeps a copy of a value that
    // seldom changes takes no lock while it stays. Start seen_IO at
    // kNeverSeen.
    static constexpr uint64_t kNeverSeen = ~uint64_t{0};
    bool CopyIfStored(T& copy_IO, uint64_t& seen_IO) const
    {
        if (mStoreCount.load(std::memory_order_acquire) == seen_IO) {
            return false;
        }
        STSemaphoreHold lock(mPolicy.Lock());
        copy_IO = mValue;
        seen_IO = mStoreCount.load(std::memory_order_relaxed);
        return true;
    }

    // Calls read_I with the stored value under the value lock, in place of a
    // copy; read_I keeps no reference to it.
    template <class Fn>
    decltype(auto) ReadVal(Fn&& read_I) const
    {
        STSemaphoreHold lock(mPolicy.Lock());
        return std::forward<Fn>(read_I)(static_cast<const T&>(mValue));
    }

    void PerformEventCommand(CEventPacket& event_IO) override { PerformTemplateCommand(event_IO); }

    // The packet handler every type has unless it brings its own; types with
    // their own handler fall back to it for the commands they leave alone.
    void PerformTemplateCommand(CEventPacket& event_IO)
    {
        if (!TakesCurrentKey(event_IO)) {
            return;
        }
        switch (event_IO.Command()) {
        case ECommandGet:
            if (MayCrossProcess(event_IO)) {
                Traits::Pack(event_IO, GetVal());
            }
            break;
        case ECommandGetDefault:
            if (MayCrossProcess(event_IO)) {
                Traits::Pack(event_IO, GetDefault());
            }
            break;
        case ECommandSet:
            if (MayCrossProcess(event_IO)) {
                SetFromPacket(event_IO);
            }
            break;
        case ECommandSubscribe:
            SubscribeByPacket(event_IO);
            break;
        case ECommandUnsubscribe:
            UnsubscribeByPacket(event_IO);
            break;
        default:
            event_IO.SetStatus(ORVSTATUS_METHOD_NOT_IMPLEMENTED);
            break;
        }
    }

private:
    // Only a node with a lock has readers on other threads to care about.
    static constexpr bool kReadsWithoutLock =
        std::is_same_v<Policy, ThreadPolicySemaphore> && OrvVariantDetail::CopiedInOneStep<T>();

    // Under the value lock; atomic where GetVal reads without it. The count
    // goes up after the value is in place.
    template <class V>
    void StoreValue(V&& value_I)
    {
        if constexpr (kReadsWithoutLock) {
            std::atomic_ref<T>(mValue).store(value_I, std::memory_order_release);
        } else {
            mValue = std::forward<V>(value_I);
        }
        mStoreCount.fetch_add(1, std::memory_order_release);
    }

    // Values that live only inside the process never leave it, nor come in.
    static bool MayCrossProcess(CEventPacket& event_IO)
    {
        if (Traits::kInProcessOnly && event_IO.IsRemote()) {
            event_IO.SetStatus(ORVSTATUS_RESOURCE_ACCESS_DENIED);
            return false;
        }
        return true;
    }

    // Data missing (0x0210) or of the wrong size leaves the value alone and
    // tells nobody.
    void SetFromPacket(CEventPacket& event_IO)
    {
        event_IO.SetStatus(ORVSTATUS_SUCCESS);
        T value = GetVal();
        if (Traits::TryUnpack(event_IO, value)) {
            SetVal(std::move(value));
            return;
        }
        if (event_IO.Status() == ORVSTATUS_SUCCESS) {
            event_IO.SetStatus(ORVSTATUS_API_BAD_DATA_SIZE);
        }
        // A peer learns it from the status; a packet of ours is our fault.
        if (!event_IO.IsRemote()) {
            ORV_ASSERT(event_IO.Status() == ORVSTATUS_SUCCESS);
        }
    }

    T mValue;
    T mDefault;
    Policy mPolicy;
    std::atomic<uint64_t> mStoreCount{0};
};

// Traits and type-specific members of the scalar and text types; kept apart
// so that every file using a value node sees them.
#include "Common/Foundation/OrvVariantScalarTypes.h"
