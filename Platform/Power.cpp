#include "Platform/Power.h"

#include "Platform/RunLoop.h"

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace plat {

// Shared by the port and its run loop source's closure; lock guards only queue and source, while
// the other fields are set once in the constructor.
struct PowerNotificationPort::Impl {
    struct Message {
        uint32_t type;
        intptr_t argument;
    };

    void* refcon;
    PowerCallback callback;
    PowerConnection connection;
    PowerNotifier notifier;

    std::mutex lock;   // guards queue and source
    std::deque<Message> queue;
    std::shared_ptr<RunLoopSource> source;

    void Deliver();
};

namespace {

// One process-wide state under one mutex. Connections and notifiers draw on the same counter, so
// the first registration gets connection 1 and notifier 2, the next 3 and 4. messageTypes maps
// each posted argument to its type; pending maps an argument to the connections that still owe an
// answer.
struct PowerState {
    std::mutex lock;
    bool registrationFails = false;
    uint32_t nextId = 1;
    intptr_t nextArgument = 1;
    std::map<PowerNotifier, std::weak_ptr<PowerNotificationPort::Impl>> registrations;
    std::set<PowerConnection> openConnections;
    std::map<intptr_t, uint32_t> messageTypes;
    std::map<intptr_t, std::set<PowerConnection>> pending;
    std::vector<PowerAcknowledgement> acknowledgements;
};

PowerState& ThePowerState()
{
    // Allocated and never freed, so it stays usable during static destruction.
    static PowerState* const state = new PowerState;
    return *state;
}

// Deliver calls this after releasing the port's queue lock, so that loop never holds both locks at
// once.
bool IsRegistered(PowerNotifier notifier)
{
    std::lock_guard<std::mutex> guard(ThePowerState().lock);
    return ThePowerState().registrations.count(notifier) != 0;
}

// Only these two types enter the pending table.
bool NeedsAcknowledgement(uint32_t messageType)
{
    return messageType == kPowerMessageCanSystemSleep || messageType == kPowerMessageSystemWillSleep;
}

} // namespace

// One message per turn of the queue, the callback called without any lock,
// so that it may deregister, destroy the port or post again.
void PowerNotificationPort::Impl::Deliver()
{
    for (;;) {
        Message message{};
        {
            std::lock_guard<std::mutex> guard(lock);
            if (queue.empty()) {
                return;
            }
            message = queue.front();
            queue.pop_front();
        }
        // A message is popped even when the notifier has since been deregistered, so it is dropped
        // rather than delivered later.
        if (IsRegistered(notifier)) {
            callback(refcon, connection, message.type, message.argument);
        }
    }
}

// Gives the free functions below access to a port's mImpl.
struct PowerPortAccess {
    static std::shared_ptr<PowerNotificationPort::Impl> ImplOf(const PowerNotificationPort& port)
    {
        return port.mImpl;
    }
    static void DropSource(PowerNotificationPort& port)
    {
        std::shared_ptr<RunLoopSource> source;
        {
            std::lock_guard<std::mutex> guard(port.mImpl->lock);
            // Moving the source out leaves it null, so a later PostPowerMessage still queues on
            // this Impl but signals nothing; Invalidate runs outside the lock.
            source = std::move(port.mImpl->source);
        }
        if (source) {
            source->Invalidate();
        }
    }
};

PowerNotificationPort::PowerNotificationPort(void* refcon, PowerCallback callback, PowerConnection connection,
                                             PowerNotifier notifier)
    : mImpl(std::make_shared<Impl>())
{
    mImpl->refcon = refcon;
    mImpl->callback = callback;
    mImpl->connection = connection;
    mImpl->notifier = notifier;
    // The closure captures a weak reference so the source does not keep the Impl alive; once the
    // Impl is gone the source does nothing.
    std::weak_ptr<Impl> weak = mImpl;
    mImpl->source = RunLoopSource::Create([weak] {
        if (auto impl = weak.lock()) {
            impl->Deliver();
        }
    });
}

PowerNotificationPort::~PowerNotificationPort()
{
    PowerPortAccess::DropSource(*this);
}

std::shared_ptr<RunLoopSource> PowerNotificationPort::GetRunLoopSource() const
{
    std::lock_guard<std::mutex> guard(mImpl->lock);
    return mImpl->source;
}

PowerConnection RegisterForSystemPower(void* refcon, std::shared_ptr<PowerNotificationPort>* port,
                                       PowerCallback callback, PowerNotifier* notifier)
{
    // Both outputs are cleared first, so every failure leaves them reset and zero.
    if (port) {
        port->reset();
    }
    if (notifier) {
        *notifier = 0;
    }
    if (!port || !notifier || !callback) {
        return 0;
    }
    PowerConnection connection = 0;
    PowerNotifier newNotifier = 0;
    {
        std::lock_guard<std::mutex> guard(ThePowerState().lock);
        if (ThePowerState().registrationFails) {
            return 0;
        }
        // The counter starts at 1, so a successful call never returns 0, the failure value.
        connection = ThePowerState().nextId++;
        newNotifier = ThePowerState().nextId++;
        ThePowerState().openConnections.insert(connection);
    }
    // Between the two locked sections the connection is open but the notifier is not registered
    // yet, so a message posted then does not reach this port.
    auto newPort = std::make_shared<PowerNotificationPort>(refcon, callback, connection, newNotifier);
    {
        std::lock_guard<std::mutex> guard(ThePowerState().lock);
        // A weak entry: a destroyed port's notifier stays counted by PowerRegistrationCount until
        // deregistered, but PostPowerMessage skips it.
        ThePowerState().registrations[newNotifier] = PowerPortAccess::ImplOf(*newPort);
    }
    *port = std::move(newPort);
    *notifier = newNotifier;
    return connection;
}

int DeregisterForSystemPower(PowerNotifier* notifier)
{
    if (!notifier) {
        return kPowerBadArgument;
    }
    std::lock_guard<std::mutex> guard(ThePowerState().lock);
    auto it = ThePowerState().registrations.find(*notifier);
    if (it == ThePowerState().registrations.end()) {
        return kPowerBadArgument;
    }
    // The system no longer waits for an answer from a registration that left.
    if (auto impl = it->second.lock()) {
        for (auto pending = ThePowerState().pending.begin(); pending != ThePowerState().pending.end();) {
            pending->second.erase(impl->connection);
            // erase returns the next element, so the loop advances the same way whether or not the
            // entry was removed.
            pending = pending->second.empty() ? ThePowerState().pending.erase(pending) : std::next(pending);
        }
    }
    // The connection stays open; only ClosePowerConnection removes it.
    ThePowerState().registrations.erase(it);
    *notifier = 0;
    return kPowerSuccess;
}

void DestroyPowerNotificationPort(std::shared_ptr<PowerNotificationPort>& port)
{
    if (port) {
        // Invalidating before reset stops the source even when other holders still keep the port
        // alive.
        PowerPortAccess::DropSource(*port);
        port.reset();
    }
}

int AllowPowerChange(PowerConnection connection, intptr_t argument)
{
    std::lock_guard<std::mutex> guard(ThePowerState().lock);
    if (ThePowerState().openConnections.count(connection) == 0) {
        return kPowerBadArgument;
    }
    // An argument that was never posted is still recorded, with type 0.
    auto type = ThePowerState().messageTypes.find(argument);
    ThePowerState().acknowledgements.push_back(
        PowerAcknowledgement{connection, type == ThePowerState().messageTypes.end() ? 0u : type->second, argument});
    auto pending = ThePowerState().pending.find(argument);
    if (pending != ThePowerState().pending.end()) {
        pending->second.erase(connection);
        if (pending->second.empty()) {
            ThePowerState().pending.erase(pending);
        }
    }
    return kPowerSuccess;
}

int ClosePowerConnection(PowerConnection connection)
{
    std::lock_guard<std::mutex> guard(ThePowerState().lock);
    return ThePowerState().openConnections.erase(connection) != 0 ? kPowerSuccess : kPowerBadArgument;
}

intptr_t PostPowerMessage(uint32_t messageType)
{
    std::vector<std::shared_ptr<PowerNotificationPort::Impl>> targets;
    intptr_t argument = 0;
    {
        std::lock_guard<std::mutex> guard(ThePowerState().lock);
        // Each post gets a fresh argument, 1 for the first post after start.
        argument = ThePowerState().nextArgument++;
        ThePowerState().messageTypes[argument] = messageType;
        for (const auto& [notifier, weak] : ThePowerState().registrations) {
            if (auto impl = weak.lock()) {
                targets.push_back(impl);
                if (NeedsAcknowledgement(messageType)) {
                    // The pending set is created only when at least one live port receives the
                    // message, so a post nobody hears leaves nothing pending.
                    ThePowerState().pending[argument].insert(impl->connection);
                }
            }
        }
    }
    // Queueing and signalling happen after the global lock is released, each port under its own
    // lock only.
    for (const auto& impl : targets) {
        std::shared_ptr<RunLoopSource> source;
        {
            std::lock_guard<std::mutex> guard(impl->lock);
            impl->queue.push_back(PowerNotificationPort::Impl::Message{messageType, argument});
            source = impl->source;
        }
        if (source) {
            source->Signal();
        }
    }
    return argument;
}

std::vector<PowerAcknowledgement> PowerAcknowledgements()
{
    std::lock_guard<std::mutex> guard(ThePowerState().lock);
    return ThePowerState().acknowledgements;
}

std::vector<intptr_t> PendingPowerAcknowledgements()
{
    std::lock_guard<std::mutex> guard(ThePowerState().lock);
    std::vector<intptr_t> arguments;
    // The map is ordered, so the arguments come out ascending.
    for (const auto& [argument, connections] : ThePowerState().pending) {
        arguments.push_back(argument);
    }
    return arguments;
}

size_t PowerRegistrationCount()
{
    std::lock_guard<std::mutex> guard(ThePowerState().lock);
    return ThePowerState().registrations.size();
}

size_t OpenPowerConnectionCount()
{
    std::lock_guard<std::mutex> guard(ThePowerState().lock);
    return ThePowerState().openConnections.size();
}

void SetPowerRegistrationFails(bool fails)
{
    std::lock_guard<std::mutex> guard(ThePowerState().lock);
    ThePowerState().registrationFails = fails;
}

// nextId and nextArgument are left as they are, so ids keep rising across resets; queues already
// in ports are untouched.
void ResetPower()
{
    std::lock_guard<std::mutex> guard(ThePowerState().lock);
    ThePowerState().registrationFails = false;
    ThePowerState().registrations.clear();
    ThePowerState().openConnections.clear();
    ThePowerState().messageTypes.clear();
    ThePowerState().pending.clear();
    ThePowerState().acknowledgements.clear();
}

} // namespace plat
