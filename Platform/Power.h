#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace plat {

class RunLoopSource;

// System power notices: a registration hears that the system asks whether it
// may sleep, that it will sleep and that it has powered on, and answers the
// first two by allowing the change. Linux tells a background program about
// sleep only over a session bus, so this is a stand-in: tests and the platform
// file post the messages, and every acknowledgement is recorded. Thread-safe.

constexpr uint32_t kPowerMessageCanSystemSleep = 0xE0000270;
constexpr uint32_t kPowerMessageSystemWillSleep = 0xE0000280;
constexpr uint32_t kPowerMessageSystemHasPoweredOn = 0xE0000300;

using PowerConnection = uint32_t;   // 0: none
using PowerNotifier = uint32_t;     // 0: none
using PowerCallback = void (*)(void* refcon, PowerConnection service, uint32_t messageType, intptr_t argument);

constexpr int kPowerSuccess = 0;
constexpr int kPowerBadArgument = 2001;   // unknown or closed connection, unknown notifier

// Where a registration's messages arrive. They wait in the port until its
// run-loop source is served, and are then handed to the callback in the
// order they were posted; messages for a registration that is gone by then
// are dropped.
class PowerNotificationPort {
public:
    PowerNotificationPort(void* refcon, PowerCallback callback, PowerConnection connection,
                          PowerNotifier notifier);
    ~PowerNotificationPort();
    PowerNotificationPort(const PowerNotificationPort&) = delete;
    PowerNotificationPort& operator=(const PowerNotificationPort&) = delete;

    // Null once the port is destroyed.
    std::shared_ptr<RunLoopSource> GetRunLoopSource() const;

    struct Impl;   // opaque

private:
    friend struct PowerPortAccess;
    std::shared_ptr<Impl> mImpl;
};

// Registers for system power messages. Returns the connection to answer
// them on, and sets the port and the notifier; 0 (port and notifier
// cleared) when the registration fails.
PowerConnection RegisterForSystemPower(void* refcon, std::shared_ptr<PowerNotificationPort>* port,
                                       PowerCallback callback, PowerNotifier* notifier);
// Ends the registration (its queued messages are dropped) and clears the
// notifier.
int DeregisterForSystemPower(PowerNotifier* notifier);
// Invalidates the port's source and clears the pointer.
void DestroyPowerNotificationPort(std::shared_ptr<PowerNotificationPort>& port);
// Answers a can-sleep or will-sleep message: the system may go on.
int AllowPowerChange(PowerConnection connection, intptr_t argument);
int ClosePowerConnection(PowerConnection connection);

// Scripting the stand-in.
struct PowerAcknowledgement {
    PowerConnection connection = 0;
    uint32_t messageType = 0;
    intptr_t argument = 0;
    bool operator==(const PowerAcknowledgement&) const = default;
};

// Queues the message on every registration's port and signals its source;
// returns the message's argument. A can-sleep or will-sleep message waits
// for an acknowledgement from every registration that it was queued for.
intptr_t PostPowerMessage(uint32_t messageType);
std::vector<PowerAcknowledgement> PowerAcknowledgements();
// Arguments of messages that some registration has not yet acknowledged.
std::vector<intptr_t> PendingPowerAcknowledgements();
size_t PowerRegistrationCount();
size_t OpenPowerConnectionCount();
// While set, registrations fail.
void SetPowerRegistrationFails(bool fails);
// No registrations, connections, records or failures.
void ResetPower();

} // namespace plat
