#pragma once

#include <string>

// Whether the process has the file descriptors a driver needs to start.
namespace DescriptorRoom {

// What a driver holds from its start on: its lock, its loop's wake-up, three
// for its signals, its port and its notices socket. Below that it could not
// serve at all; what it takes beyond (the folder watch's timer, the event
// log's writer, a save, a client's connection) it goes without when it
// must, saying which.
constexpr int kToStart = 7;
// With the event log in a file the platform file names, opened before the
// driver starts and held to its end, one more.
constexpr int kToStartWithEventLogFile = kToStart + 1;

// How many more descriptors the process can open now, counted up to `upTo`.
int Free(int upTo);

// "" when `free_I` descriptors, the room counted at the process's start,
// hold what the run holds (with its event log in the file `eventLogFile_I`
// when that is not ""); else the one line that refuses the start, naming
// the limit and the descriptors.
std::string StartRefusal(const char* program_I, int free_I, const std::string& eventLogFile_I = "");

}
