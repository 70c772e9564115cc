/*
 * Keeps an in-process registry of device entries and delivers matching and interest notifications
 * through run-loop sources. Register and Terminate change the entry list under the registry lock
 * and queue affected entries or messages on each watching notification. They signal the owning
 * ports only after that lock is released. A port's source runs Serve, which calls each armed
 * matching callback once per signal and feeds interest messages one at a time. A matching callback
 * is called again only after it drains its iterator with Next until null. Test hooks make a set
 * number of port creations or registrations fail.
 */
#include "Platform/DeviceRegistry.h"

#include "Platform/HidDevice.h"
#include "Platform/UsbDevice.h"

#include <algorithm>
#include <atomic>

namespace plat {

// AddMatchingNotification accepts only the three notification names below.
const char* const kIOHIDDeviceClass = "IOHIDDevice";
const char* const kIOUSBDeviceClass = "IOUSBDevice";
const char* const kIOServicePlane = "IOService";
const char* const kIOUSBPlane = "IOUSB";
const char* const kIOMatchedNotification = "IOServiceMatched";
const char* const kIOFirstMatchNotification = "IOServiceFirstMatch";
const char* const kIOTerminatedNotification = "IOServiceTerminate";

namespace {

// An entry lacking its own usage keys is matched through the array under DeviceUsagePairs.
const char* const kUsagePairsKey = "DeviceUsagePairs";
const char* const kUsageKey = "DeviceUsage";
const char* const kUsagePageKey = "DeviceUsagePage";

// Never destroyed, like every process-wide state of the stand-ins: a
// sensor unplugged by a static destructor, or a thread still running while
// the process exits, finds it alive.
DeviceRegistry& BuiltInRegistry()
{
    static DeviceRegistry* const registry = new DeviceRegistry;
    return *registry;
}

// Acquire and release ordering ensure that a thread seeing an installed registry also sees it
// fully built.
std::atomic<DeviceRegistry*> gInstalled{nullptr};

} // namespace

std::optional<int64_t> DictNumber(const PropertyDict& dict, const std::string& key)
{
    auto it = dict.find(key);
    // A missing key and a non-number value both give nullopt, which compares unequal to any wanted
    // number.
    if (it == dict.end() || it->second.Number() == nullptr) {
        return std::nullopt;
    }
    return *it->second.Number();
}

// ---------------------------------------------------------------- entries

RegistryEntry::RegistryEntry(uint64_t id, RegistryEntryDescription spec) : mID(id), mSpec(std::move(spec))
{
    for (const auto& [plane, parent] : mSpec.parents) {
        // Parents are held weakly, so Parent returns null once the parent entry is gone.
        mParents[plane] = parent;
    }
}

const PropertyValue* RegistryEntry::Property(const std::string& key) const
{
    auto it = mSpec.properties.find(key);
    return it == mSpec.properties.end() ? nullptr : &it->second;
}

RegistryEntryRef RegistryEntry::Parent(const std::string& plane) const
{
    auto it = mParents.find(plane);
    return it == mParents.end() ? nullptr : it->second.lock();
}

std::optional<std::string> RegistryEntry::Location(const std::string& plane) const
{
    auto it = mSpec.locations.find(plane);
    if (it == mSpec.locations.end()) {
        return std::nullopt;
    }
    return it->second;
}

bool RegistryEntry::IsRegistered() const
{
    std::lock_guard<std::mutex> guard(mStateLock);
    return mRegistered;
}

bool MatchingDict::Matches(const RegistryEntry& entry) const
{
    if (entry.ClassName() != className) {
        return false;
    }
    std::map<std::string, int64_t> usageKeys;
    for (const auto& [key, value] : properties) {
        const PropertyValue* property = entry.Property(key);
        // Only a usage key the entry lacks is deferred to the pairs. A present usage key is
        // compared directly, like any other key.
        if (property == nullptr && (key == kUsageKey || key == kUsagePageKey)) {
            usageKeys.emplace(key, value);
            continue;
        }
        if (property == nullptr || property->Number() == nullptr || *property->Number() != value) {
            return false;
        }
    }
    if (usageKeys.empty()) {
        return true;
    }
    const PropertyValue* pairs = entry.Property(kUsagePairsKey);
    if (pairs == nullptr || pairs->Array() == nullptr) {
        return false;
    }
    // A single pair must hold all deferred keys. Wanting page 1 and usage 6 matches [{page 1,
    // usage 2}, {page 1, usage 6}] through the second pair, but not [{page 1}, {usage 6}].
    return std::any_of(pairs->Array()->begin(), pairs->Array()->end(), [&](const PropertyValue& element) {
        const PropertyDict* dict = element.Dict();
        return dict != nullptr && std::all_of(usageKeys.begin(), usageKeys.end(), [&](const auto& wanted) {
                   return DictNumber(*dict, wanted.first) == wanted.second;
               });
    });
}

// ---------------------------------------------------------------- notifications

struct NotificationPort::State {
    std::mutex lock;
    // Registrations are held weakly, so a dropped notification simply expires here.
    std::vector<std::weak_ptr<MatchingNotification::State>> matchings;
    std::vector<std::weak_ptr<InterestNotification::State>> interests;
    std::weak_ptr<RunLoopSource> source;

    void Signal()
    {
        std::shared_ptr<RunLoopSource> src;
        {
            std::lock_guard<std::mutex> guard(lock);
            // The source is copied under the lock and signalled after the lock is released.
            src = source.lock();
        }
        if (src) {
            src->Signal();
        }
    }
    void Serve();
};

struct MatchingNotification::State {
    std::mutex lock;
    std::deque<RegistryEntryRef> queue;
    // Next sets armed when the queue runs dry, and Serve clears it before each callback. Released
    // stops both queuing and delivery.
    bool armed = false;
    bool released = false;
    MatchingCallback callback;
};

struct InterestNotification::State {
    std::mutex lock;
    std::deque<uint32_t> messages;
    RegistryEntryRef entry;
    bool released = false;
    InterestCallback callback;
};

void NotificationPort::State::Serve()
{
    std::vector<std::shared_ptr<MatchingNotification::State>> matchingStates;
    std::vector<std::shared_ptr<InterestNotification::State>> interestStates;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Expired registrations are pruned and live ones snapshotted, so callbacks run without the
        // port lock and may register on this port.
        std::erase_if(matchings, [](const auto& w) { return w.expired(); });
        std::erase_if(interests, [](const auto& w) { return w.expired(); });
        for (const auto& w : matchings) {
            if (auto s = w.lock()) {
                matchingStates.push_back(s);
            }
        }
        for (const auto& w : interests) {
            if (auto s = w.lock()) {
                interestStates.push_back(s);
            }
        }
    }
    for (const auto& state : matchingStates) {
        MatchingCallback callback;
        {
            std::lock_guard<std::mutex> guard(state->lock);
            // Entries queued while a registration is unarmed wait for the signal after its
            // callback drains.
            if (state->released || !state->armed || state->queue.empty()) {
                continue;
            }
            state->armed = false;   // re-armed when the callback drains it
            callback = state->callback;
        }
        if (callback) {
            // The iterator is built non-owning, so its destructor leaves the registration alive.
            MatchingNotification iterator(state, false);
            callback(iterator);
        }
    }
    for (const auto& state : interestStates) {
        for (;;) {
            InterestCallback callback;
            RegistryEntryRef entry;
            uint32_t message = 0;
            {
                std::lock_guard<std::mutex> guard(state->lock);
                if (state->released || state->messages.empty()) {
                    break;
                }
                // The lock is dropped for each callback, so a callback that releases this
                // notification stops the remaining messages.
                message = state->messages.front();
                state->messages.pop_front();
                callback = state->callback;
                entry = state->entry;
            }
            if (callback) {
                callback(entry, message);
            }
        }
    }
}

NotificationPort::NotificationPort() : mState(std::make_shared<State>())
{
    std::weak_ptr<State> weak = mState;
    // The source holds the state weakly because the state points back at the source. A signal
    // after the port is gone does nothing.
    mSource = RunLoopSource::Create([weak] {
        if (auto state = weak.lock()) {
            state->Serve();
        }
    });
    mState->source = mSource;
}

std::shared_ptr<NotificationPort> NotificationPort::Create()
{
    // Consumes one pending forced failure.
    if (DeviceRegistry::Current().ConsumePortFailure()) {
        return nullptr;
    }
    return std::make_shared<NotificationPort>();
}

NotificationPort::~NotificationPort()
{
    mSource->Invalidate();
}

MatchingNotification::~MatchingNotification()
{
    if (mOwner) {
        Release();
    }
}

RegistryEntryRef MatchingNotification::Next()
{
    if (!mState) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(mState->lock);
    // Returning null on an empty queue is what arms the registration. A callback that stops before
    // null is not called again.
    if (mState->queue.empty()) {
        mState->armed = true;
        return nullptr;
    }
    RegistryEntryRef entry = std::move(mState->queue.front());
    mState->queue.pop_front();
    return entry;
}

void MatchingNotification::Release()
{
    if (!mState) {
        return;
    }
    std::lock_guard<std::mutex> guard(mState->lock);
    // Once released, the registry stops queuing to it, and Prune drops its watch when the state is
    // freed.
    mState->released = true;
    mState->queue.clear();
    mState->callback = nullptr;
}

InterestNotification::~InterestNotification()
{
    // Unlike a matching iterator, every InterestNotification releases when destroyed.
    Release();
}

void InterestNotification::Release()
{
    if (!mState) {
        return;
    }
    std::lock_guard<std::mutex> guard(mState->lock);
    mState->released = true;
    mState->messages.clear();
    mState->callback = nullptr;
}

// ---------------------------------------------------------------- registry

DeviceRegistry::DeviceRegistry() = default;
DeviceRegistry::~DeviceRegistry() = default;

DeviceRegistry& DeviceRegistry::Current()
{
    DeviceRegistry* installed = gInstalled.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : BuiltInRegistry();
}

DeviceRegistry* DeviceRegistry::Install(DeviceRegistry* registry)
{
    // Returns the previous registry so the caller can restore it. Null goes back to the built-in
    // one.
    return gInstalled.exchange(registry, std::memory_order_acq_rel);
}

RegistryEntryRef DeviceRegistry::Register(RegistryEntryDescription spec)
{
    std::vector<std::shared_ptr<NotificationPort::State>> toSignal;
    std::shared_ptr<RegistryEntry> entry;
    {
        std::lock_guard<std::mutex> guard(mLock);
        // IDs come from a counter under the lock, so each is unique and rises in registration
        // order.
        entry = std::make_shared<RegistryEntry>(mNextID++, std::move(spec));
        mEntries.push_back(entry);
        Prune();
        for (const auto& watch : mWatches) {
            // New entries reach only matched and first-match watches; terminate watches hear of an
            // entry only when it goes.
            if (watch.type == kIOTerminatedNotification || !watch.matching.Matches(*entry)) {
                continue;
            }
            auto state = watch.state.lock();
            if (!state) {
                continue;
            }
            std::lock_guard<std::mutex> stateGuard(state->lock);
            if (state->released) {
                continue;
            }
            // The entry is queued even when the registration is unarmed, and IsAwaitingDelivery
            // reports it until a callback takes it.
            state->queue.push_back(entry);
            if (state->armed) {
                if (auto port = watch.port.lock()) {
                    toSignal.push_back(port);
                }
            }
        }
    }
    // Signal every port with an armed registration; done outside the lock.
    for (auto& port : toSignal) {
        port->Signal();
    }
    return entry;
}

void DeviceRegistry::TerminateOne(const std::shared_ptr<RegistryEntry>& entry,
                                  std::vector<std::shared_ptr<NotificationPort::State>>& toSignal)
{
    // Children first, so a watcher hears of the leaves before their parent.
    std::vector<std::shared_ptr<RegistryEntry>> children;
    // Runs with mLock held by Terminate. A child has this entry as parent in any plane. The
    // mRegistered check below terminates an entry reached through two parents only once.
    for (const auto& candidate : mEntries) {
        for (const auto& [plane, parent] : candidate->mParents) {
            if (parent.lock() == entry) {
                children.push_back(candidate);
                break;
            }
        }
    }
    for (const auto& child : children) {
        TerminateOne(child, toSignal);
    }
    {
        std::lock_guard<std::mutex> guard(entry->mStateLock);
        if (!entry->mRegistered) {
            return;
        }
        entry->mRegistered = false;
    }
    std::erase(mEntries, entry);
    for (const auto& watch : mWatches) {
        if (watch.type != kIOTerminatedNotification || !watch.matching.Matches(*entry)) {
            continue;
        }
        if (auto state = watch.state.lock()) {
            std::lock_guard<std::mutex> stateGuard(state->lock);
            if (!state->released) {
                state->queue.push_back(entry);
                if (state->armed) {
                    if (auto port = watch.port.lock()) {
                        toSignal.push_back(port);
                    }
                }
            }
        }
    }
    for (const auto& interest : mInterests) {
        if (interest.entryID != entry->ID()) {
            continue;
        }
        if (auto state = interest.state.lock()) {
            std::lock_guard<std::mutex> stateGuard(state->lock);
            if (!state->released) {
                // Interests have no armed flag, so their port is signalled for every message.
                state->messages.push_back(kIOMessageServiceIsTerminated);
                if (auto port = interest.port.lock()) {
                    toSignal.push_back(port);
                }
            }
        }
    }
}

bool DeviceRegistry::Terminate(const RegistryEntryRef& entryRef)
{
    std::vector<std::shared_ptr<NotificationPort::State>> toSignal;
    std::vector<std::shared_ptr<RegistryEntry>> before;
    std::vector<std::shared_ptr<RegistryEntry>> gone;
    {
        std::lock_guard<std::mutex> guard(mLock);
        auto it = std::find_if(mEntries.begin(), mEntries.end(),
                               [&](const auto& e) { return e == entryRef; });
        if (it == mEntries.end()) {
            return false;
        }
        // The snapshot, compared afterwards, yields exactly the target and its removed
        // descendants.
        before = mEntries;
        const std::shared_ptr<RegistryEntry> target = *it;   // a copy: the list changes under us
        TerminateOne(target, toSignal);
        for (const auto& e : before) {
            if (std::find(mEntries.begin(), mEntries.end(), e) == mEntries.end()) {
                gone.push_back(e);
            }
        }
    }
    for (auto& port : toSignal) {
        port->Signal();
    }
    // Detach runs last, after signalling and without the registry lock held.
    for (const auto& e : gone) {
        if (e->Hid()) {
            e->Hid()->Detach();
        }
        if (e->Usb()) {
            e->Usb()->Detach();
        }
    }
    return true;
}

std::vector<RegistryEntryRef> DeviceRegistry::Entries() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return {mEntries.begin(), mEntries.end()};
}

std::vector<RegistryEntryRef> DeviceRegistry::Matching(const MatchingDict& matching) const
{
    std::lock_guard<std::mutex> guard(mLock);
    std::vector<RegistryEntryRef> result;
    for (const auto& entry : mEntries) {
        if (matching.Matches(*entry)) {
            result.push_back(entry);
        }
    }
    return result;
}

RegistryEntryRef DeviceRegistry::EntryByID(uint64_t id) const
{
    std::lock_guard<std::mutex> guard(mLock);
    for (const auto& entry : mEntries) {
        if (entry->ID() == id) {
            return entry;
        }
    }
    return nullptr;
}

bool DeviceRegistry::IsAwaitingDelivery(const RegistryEntryRef& entry) const
{
    std::lock_guard<std::mutex> guard(mLock);
    // True while the entry sits unreleased in a matched or first-match queue, until a callback
    // takes it with Next.
    for (const auto& watch : mWatches) {
        if (watch.type == kIOTerminatedNotification) {
            continue;
        }
        auto state = watch.state.lock();
        if (!state) {
            continue;
        }
        std::lock_guard<std::mutex> stateGuard(state->lock);
        if (!state->released && std::find(state->queue.begin(), state->queue.end(), entry) != state->queue.end()) {
            return true;
        }
    }
    return false;
}

IOResult DeviceRegistry::AddMatchingNotification(NotificationPort& port, const std::string& type,
                                                 const MatchingDict& matching, MatchingCallback callback,
                                                 std::shared_ptr<MatchingNotification>* notification_O)
{
    // Bad arguments are rejected before any forced failure is counted.
    if (notification_O == nullptr || !callback ||
        (type != kIOMatchedNotification && type != kIOFirstMatchNotification &&
         type != kIOTerminatedNotification)) {
        return kIOBadArgument;
    }
    auto state = std::make_shared<MatchingNotification::State>();
    state->callback = std::move(callback);
    {
        std::lock_guard<std::mutex> guard(mLock);
        // Each forced failure consumes one registration of either kind and returns the configured
        // result without creating a watch.
        if (mFailRegistrations > 0) {
            --mFailRegistrations;
            return mRegistrationFailure;
        }
        // Matched and first-match registrations start with every current match queued but unarmed.
        // Terminate registrations start empty.
        if (type != kIOTerminatedNotification) {
            for (const auto& entry : mEntries) {
                if (matching.Matches(*entry)) {
                    state->queue.push_back(entry);
                }
            }
        }
        Prune();
        // The watch holds the state and the port weakly, so destroying either ends delivery.
        mWatches.push_back(Watch{type, matching, state, port.mState});
    }
    {
        std::lock_guard<std::mutex> guard(port.mState->lock);
        port.mState->matchings.push_back(state);
    }
    *notification_O = std::make_shared<MatchingNotification>(state);
    return kIOSuccess;
}

IOResult DeviceRegistry::AddInterestNotification(NotificationPort& port, const RegistryEntryRef& entry,
                                                 InterestCallback callback,
                                                 std::shared_ptr<InterestNotification>* notification_O)
{
    if (notification_O == nullptr || !callback || !entry) {
        return kIOBadArgument;
    }
    // A terminated entry gets kIONoDevice before any forced failure is consumed.
    if (!entry->IsRegistered()) {
        return kIONoDevice;
    }
    auto state = std::make_shared<InterestNotification::State>();
    state->callback = std::move(callback);
    state->entry = entry;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mFailRegistrations > 0) {
            --mFailRegistrations;
            return mRegistrationFailure;
        }
        Prune();
        // Interests are keyed by ID, which is how TerminateOne finds them.
        mInterests.push_back(Interest{entry->ID(), state, port.mState});
    }
    {
        std::lock_guard<std::mutex> guard(port.mState->lock);
        port.mState->interests.push_back(state);
    }
    *notification_O = std::make_shared<InterestNotification>(state);
    return kIOSuccess;
}

void DeviceRegistry::FailPortCreations(int count)
{
    std::lock_guard<std::mutex> guard(mLock);
    // Sets rather than adds to the count; 0 stops the failures.
    mFailPorts = count;
}

void DeviceRegistry::FailRegistrations(int count, IOResult result)
{
    std::lock_guard<std::mutex> guard(mLock);
    mFailRegistrations = count;
    mRegistrationFailure = result;
}

bool DeviceRegistry::ConsumePortFailure()
{
    std::lock_guard<std::mutex> guard(mLock);
    if (mFailPorts > 0) {
        --mFailPorts;
        return true;
    }
    return false;
}

void DeviceRegistry::Prune()
{
    // Runs on every Register and every new registration.
    std::erase_if(mWatches, [](const Watch& w) { return w.state.expired(); });
    std::erase_if(mInterests, [](const Interest& i) { return i.state.expired(); });
}

} // namespace plat
