#pragma once

#include "Platform/UniqueFd.h"

#include <cstdint>

namespace plat {

// At virtual time a run plays as fast as the machine allows, so what it
// hands a reader in another process (the event log's lines, a multi-touch
// client's frames) outruns a reader held up for a moment, and what then
// finds no room is lost. Such a run is paced to its readers instead: it
// waits for them, its clock standing still meanwhile, until a stop signal
// comes (a stop ends the run on its own bounds, and a reader behind then
// loses what finds no room). True while a run waits so.
bool PacedToReaders();

// A paced run's wait for room its reader makes: the thread that hands the
// reader what the run gave it says so (Made) whenever it took something,
// or when there is nothing more to wait for, and the run waits for that in
// real time. The watched signals are let in for the wait, and a stop
// signal ends it (see PollUnlessStopped).
class ReaderRoom {
public:
    ReaderRoom();
    ReaderRoom(const ReaderRoom&) = delete;
    ReaderRoom& operator=(const ReaderRoom&) = delete;

    // Any thread.
    void Made();
    // Until Made was called since the last wait ended, `realNanos` at most
    // (negative: no limit); false once a stop signal has come.
    bool Await(int64_t realNanos);

private:
    UniqueFd mFd;
};

} // namespace plat
