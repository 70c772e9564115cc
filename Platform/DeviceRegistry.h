#pragma once

#include "Platform/RunLoop.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace plat {

// Results of device operations; the numbers are the ones drivers log.
using IOResult = uint32_t;
constexpr IOResult kIOSuccess = 0;
constexpr IOResult kIOErrorGeneral = 0xE00002BC;
constexpr IOResult kIONoMemory = 0xE00002BD;
constexpr IOResult kIONoResources = 0xE00002BE;
constexpr IOResult kIONoDevice = 0xE00002C0;
constexpr IOResult kIONotPrivileged = 0xE00002C1;
constexpr IOResult kIOBadArgument = 0xE00002C2;
constexpr IOResult kIOExclusiveAccess = 0xE00002C5;
constexpr IOResult kIOUnsupported = 0xE00002C7;
constexpr IOResult kIONotOpen = 0xE00002CD;
constexpr IOResult kIOTimeout = 0xE00002D6;
constexpr IOResult kIONotAttached = 0xE00002D9;

// Message of an interest notice when its entry goes away.
constexpr uint32_t kIOMessageServiceIsTerminated = 0xE0000010;

// Entry classes and planes the drivers use.
extern const char* const kIOHIDDeviceClass;    // "IOHIDDevice"
extern const char* const kIOUSBDeviceClass;    // "IOUSBDevice"
extern const char* const kIOServicePlane;      // "IOService"
extern const char* const kIOUSBPlane;          // "IOUSB"

// Notification kinds (the names drivers register with).
extern const char* const kIOMatchedNotification;      // "IOServiceMatched"
extern const char* const kIOFirstMatchNotification;   // "IOServiceFirstMatch"
extern const char* const kIOTerminatedNotification;   // "IOServiceTerminate"

// A typed registry property: a number, a boolean, a string, an array or a
// dictionary. Numbers keep the value the registry stores; readers decide
// whether it fits the type they ask for.
class PropertyValue;
using PropertyArray = std::vector<PropertyValue>;
using PropertyDict = std::map<std::string, PropertyValue>;

class PropertyValue {
public:
    PropertyValue() : mValue(int64_t{0}) {}
    PropertyValue(int value) : mValue(int64_t{value}) {}
    PropertyValue(int64_t value) : mValue(value) {}
    PropertyValue(bool value) : mValue(value) {}
    PropertyValue(std::string value) : mValue(std::move(value)) {}
    PropertyValue(const char* value) : mValue(std::string(value)) {}
    PropertyValue(PropertyArray value) : mValue(std::move(value)) {}
    PropertyValue(PropertyDict value) : mValue(std::move(value)) {}

    const int64_t* Number() const { return std::get_if<int64_t>(&mValue); }
    const bool* Boolean() const { return std::get_if<bool>(&mValue); }
    const std::string* String() const { return std::get_if<std::string>(&mValue); }
    const PropertyArray* Array() const { return std::get_if<PropertyArray>(&mValue); }
    const PropertyDict* Dict() const { return std::get_if<PropertyDict>(&mValue); }

    bool operator==(const PropertyValue& other) const { return mValue == other.mValue; }

private:
    std::variant<int64_t, bool, std::string, PropertyArray, PropertyDict> mValue;
};

// Looks a number up in a dictionary; none when absent or not a number.
std::optional<int64_t> DictNumber(const PropertyDict& dict, const std::string& key);

class HidDevice;
class UsbDevice;
class RegistryEntry;
using RegistryEntryRef = std::shared_ptr<const RegistryEntry>;

// What a registry entry is made from.
struct RegistryEntryDescription {
    std::string className;
    PropertyDict properties;
    std::map<std::string, RegistryEntryRef> parents;   // by plane
    std::map<std::string, std::string> locations;      // location text by plane
    std::shared_ptr<HidDevice> hidDevice;              // the device behind a HID entry
    std::shared_ptr<UsbDevice> usbDevice;              // the device behind a USB entry
};

// One registry entry. Its properties never change; a terminated entry stays
// readable for whoever still holds it, but no longer matches.
class RegistryEntry {
public:
    RegistryEntry(uint64_t id, RegistryEntryDescription spec);

    uint64_t ID() const { return mID; }
    const std::string& ClassName() const { return mSpec.className; }
    const PropertyDict& Properties() const { return mSpec.properties; }
    const PropertyValue* Property(const std::string& key) const;
    // Null when the entry has no parent in the plane or the parent is gone.
    RegistryEntryRef Parent(const std::string& plane) const;
    std::optional<std::string> Location(const std::string& plane) const;
    bool IsRegistered() const;
    const std::shared_ptr<HidDevice>& Hid() const { return mSpec.hidDevice; }
    const std::shared_ptr<UsbDevice>& Usb() const { return mSpec.usbDevice; }

private:
    friend class DeviceRegistry;
    const uint64_t mID;
    const RegistryEntryDescription mSpec;
    std::map<std::string, std::weak_ptr<const RegistryEntry>> mParents;
    mutable std::mutex mStateLock;
    bool mRegistered = true;
};

// Matching criteria: a class and property values that must all be equal.
// The HID usage keys "DeviceUsage" and "DeviceUsagePage" match when one
// element of the entry's "DeviceUsagePairs" carries all the given ones.
struct MatchingDict {
    std::string className;
    std::map<std::string, int64_t> properties;

    bool Matches(const RegistryEntry& entry) const;
    bool operator==(const MatchingDict&) const = default;
};

class NotificationPort;
class MatchingNotification;
class InterestNotification;

using MatchingCallback = std::function<void(MatchingNotification&)>;
using InterestCallback = std::function<void(const RegistryEntryRef& entry, uint32_t message)>;

// Where registry notifications come from: a run-loop source that the owner
// schedules. Notices wait on the port until its source runs.
class NotificationPort {
public:
    // Null when no port can be made.
    static std::shared_ptr<NotificationPort> Create();
    ~NotificationPort();
    NotificationPort(const NotificationPort&) = delete;
    NotificationPort& operator=(const NotificationPort&) = delete;

    const std::shared_ptr<RunLoopSource>& GetRunLoopSource() const { return mSource; }

    struct State;
    NotificationPort();

private:
    friend class DeviceRegistry;
    std::shared_ptr<State> mState;
    std::shared_ptr<RunLoopSource> mSource;
};

// A matching registration, and its iterator: `Next` hands out the entries
// that matched and have not been taken yet. Draining it (Next returning
// null) arms it: only then does a later match call the callback. Dropping
// the last reference (or Release) ends the registration.
class MatchingNotification {
public:
    ~MatchingNotification();
    MatchingNotification(const MatchingNotification&) = delete;
    MatchingNotification& operator=(const MatchingNotification&) = delete;

    RegistryEntryRef Next();
    void Release();

    struct State;
    // A borrowed view (as callbacks get) does not end the registration.
    explicit MatchingNotification(std::shared_ptr<State> state, bool owner = true)
        : mState(std::move(state)), mOwner(owner)
    {
    }

private:
    friend class DeviceRegistry;
    std::shared_ptr<State> mState;
    bool mOwner;
};

// Notices about one entry (its termination).
class InterestNotification {
public:
    ~InterestNotification();
    InterestNotification(const InterestNotification&) = delete;
    InterestNotification& operator=(const InterestNotification&) = delete;
    void Release();

    struct State;
    explicit InterestNotification(std::shared_ptr<State> state) : mState(std::move(state)) {}

private:
    friend class DeviceRegistry;
    std::shared_ptr<State> mState;
};

// The device registry: entries in registration order, matching, and the
// notifications about entries that appear and go away. Tests and the
// platform file add and remove entries; drivers only read and watch.
class DeviceRegistry {
public:
    DeviceRegistry();
    ~DeviceRegistry();
    DeviceRegistry(const DeviceRegistry&) = delete;
    DeviceRegistry& operator=(const DeviceRegistry&) = delete;

    // The process-wide registry. Installing one returns the previous one;
    // nullptr restores the built-in one. The caller keeps it alive.
    static DeviceRegistry& Current();
    static DeviceRegistry* Install(DeviceRegistry* registry);

    // Publishes an entry; matching registrations hear of it.
    RegistryEntryRef Register(RegistryEntryDescription spec);
    // Takes an entry (and the entries below it in any plane, deepest first)
    // out of the registry; termination registrations and interest
    // notifications hear of it, and its devices detach. False when it was
    // not registered.
    bool Terminate(const RegistryEntryRef& entry);

    std::vector<RegistryEntryRef> Entries() const;
    std::vector<RegistryEntryRef> Matching(const MatchingDict& matching) const;
    // A registered entry by its identifier.
    RegistryEntryRef EntryByID(uint64_t id) const;
    // True while an arrival registration holds the entry without having
    // handed it out yet: someone watching will still hear of it.
    bool IsAwaitingDelivery(const RegistryEntryRef& entry) const;

    // `type` is one of the three notification kinds. The returned
    // registration lists the entries that match now (none for terminations).
    IOResult AddMatchingNotification(NotificationPort& port, const std::string& type,
                                     const MatchingDict& matching, MatchingCallback callback,
                                     std::shared_ptr<MatchingNotification>* notification_O);
    IOResult AddInterestNotification(NotificationPort& port, const RegistryEntryRef& entry,
                                     InterestCallback callback,
                                     std::shared_ptr<InterestNotification>* notification_O);

    // Scripted failures: the next `count` port creations or registrations fail.
    void FailPortCreations(int count);
    void FailRegistrations(int count, IOResult result = kIONoResources);
    bool ConsumePortFailure();

private:
    struct Watch {
        std::string type;
        MatchingDict matching;
        std::weak_ptr<MatchingNotification::State> state;
        std::weak_ptr<NotificationPort::State> port;
    };
    struct Interest {
        uint64_t entryID;
        std::weak_ptr<InterestNotification::State> state;
        std::weak_ptr<NotificationPort::State> port;
    };

    void TerminateOne(const std::shared_ptr<RegistryEntry>& entry,
                      std::vector<std::shared_ptr<NotificationPort::State>>& toSignal);
    void Prune();

    mutable std::mutex mLock;
    uint64_t mNextID = 0x1000;
    std::vector<std::shared_ptr<RegistryEntry>> mEntries;
    std::vector<Watch> mWatches;
    std::vector<Interest> mInterests;
    int mFailPorts = 0;
    int mFailRegistrations = 0;
    IOResult mRegistrationFailure = kIONoResources;
};

// Installs a fresh registry for the life of the object (tests).
class ScopedDeviceRegistry {
public:
    ScopedDeviceRegistry() : mPrevious(DeviceRegistry::Install(&mRegistry)) {}
    ~ScopedDeviceRegistry() { DeviceRegistry::Install(mPrevious); }
    ScopedDeviceRegistry(const ScopedDeviceRegistry&) = delete;
    ScopedDeviceRegistry& operator=(const ScopedDeviceRegistry&) = delete;

    DeviceRegistry& Registry() { return mRegistry; }
    DeviceRegistry* operator->() { return &mRegistry; }

private:
    DeviceRegistry mRegistry;
    DeviceRegistry* mPrevious;
};

} // namespace plat
