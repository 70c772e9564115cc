#pragma once

#include <string>

// Whether the process has the file descriptors a driver needs to run whole.
namespace DescriptorRoom {

// What a driver holds from its start on: its lock, its loop's wake-up, three
// for its signals, its port, its notices socket and the wake-up a run paced
// to its multi-touch clients waits on.
constexpr int kFromTheStart = 8;
// What it takes once it runs and holds to its end: the folder watch's timer,
// the system log's socket, and one for the file it reads or writes at a
// time (a save, a look at its notices folder).
constexpr int kOnceItRuns = 3;
// With an event log, the log's writer keeps a copy of its descriptor; a log
// in a file, opened before the driver starts, is one more.
constexpr int kForTheEventLogWriter = 1;
constexpr int kForTheEventLogFile = 1;
// A multi-touch client the run waits for (ORVEL_AWAIT_CLIENT=1, as
// tools/run-glidewell --frames runs it): its connection to the driver's
// port and one it registers over (each registration comes on a connection
// of its own), which the port takes only while it leaves its reserve free
// for the rest of the driver (a save, the event log's writer, a notice:
// the file it reads or writes at a time and the log writer's copy are in
// it), and the driver's connection to the client's port.
constexpr int kClientConnections = 2;
constexpr int kForAClient = kClientConnections + 1;
// The port's reserve (plat::kMessagePortDescriptorReserve).
constexpr int kMessagePortDescriptorReserveForAClient = 4;
// A sanitized build's checks open a pipe now and then (ThreadSanitizer's
// too, as a thread starts).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kForChecks = 2;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int kForChecks = 2;
#else
constexpr int kForChecks = 0;
#endif
#else
constexpr int kForChecks = 0;
#endif

// The most a run holds: with its event log in a file, waiting for a client.
constexpr int kMost = kFromTheStart + kOnceItRuns + kForTheEventLogWriter + kForTheEventLogFile + kForAClient +
                      kMessagePortDescriptorReserveForAClient + kForChecks;

// What a run holds with its event log at `eventLog_I` ("" none, "-"
// standard output, else a file), waiting for a multi-touch client or not.
int Needed(const std::string& eventLog_I, bool awaitClient_I = false);

// How many more descriptors the process can open now, counted up to `upTo`.
int Free(int upTo);

// "" when `free_I` descriptors, the room counted at the process's start,
// hold what the run holds with its event log at `eventLog_I` (as Needed
// takes it); else the one line that refuses the start, naming the limit,
// the limit that gives the run its room, and every descriptor the run
// holds, its event log's and its client's among them.
std::string StartRefusal(const char* program_I, int free_I, const std::string& eventLog_I,
                         bool awaitClient_I = false);

}
