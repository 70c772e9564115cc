#pragma once

#include <string>

namespace plat {
class DistributedNotificationCenter;
class InstanceLock;
class LocalMessagePort;
}

// Keeps a running driver's hold on its runtime folder. A folder cleaned
// away (the default one lives in /tmp) takes the lock, the port and the
// notifications socket with it: a second driver could start there unseen,
// both posting every touch, clients could no longer reach this one, and
// notices other programs post (a quit to relaunch after) would not come.
// Each look compares the lock file and the sockets with the files this
// driver holds; what is gone or replaced is taken again: the lock as a start
// takes it (the folder made again private, one that is not refused), then
// the port and the notifications socket bound anew. When another driver
// holds the lock by then, the folder, its clients and the preferences are
// that one's, and this one is to stop. Main thread.
class CRuntimeFolderWatch {
public:
    // Seconds of real time between looks.
    static constexpr double kCheckSeconds = 2.0;

    enum class EResult {
        Kept,      // lock and sockets as they were
        Mended,    // taken again and bound anew
        Waiting,   // cannot be mended now: said once, tried at the next look
        Yield,     // another driver holds the folder: stop, said in one line
    };

    // `lock_I` is the driver's, taken; it is replaced when taken again.
    // `notices_I` is the centre the driver observes through.
    CRuntimeFolderWatch(plat::InstanceLock& lock_I, std::string lockName_I,
                        plat::DistributedNotificationCenter& notices_I);

    // One look; `port_I` is the driver's port, null when it has none.
    EResult Check(plat::LocalMessagePort* port_I);

private:
    // Logs a lasting problem once, not at every look.
    void SayOnce(const std::string& problem_I);

    plat::InstanceLock& mLock;
    const std::string mLockName;
    plat::DistributedNotificationCenter& mNotices;
    std::string mSaid;
};
