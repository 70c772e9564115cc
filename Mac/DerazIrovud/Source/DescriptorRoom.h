#pragma once

#include <string>

// Whether the process has the file descriptors a driver needs to start.
namespace DescriptorRoom {

// What a driver holds from its start on: its lock, its loop's and its
// signals' wake-ups, its port and its notices socket. Below that it could
// not serve at all; what it takes beyond (the folder watch's timer, the
// event log, a save, a client's connection) it goes without when it must,
// saying which.
constexpr int kToStart = 7;

// How many more descriptors the process can open now, counted up to `upTo`.
int Free(int upTo);

// "" when kToStart more can be opened; else the one line that refuses the
// start, naming the limit.
std::string StartRefusal(const char* program_I);

}
