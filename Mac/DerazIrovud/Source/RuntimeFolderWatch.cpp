/*
 * Checks, in order, the instance lock, the driver's message port and the notifications centre,
 * retaking the lock and rebinding the sockets when one is lost. Check stops at the first step that
 * cannot be mended, so a later step is tried only once the earlier ones hold. SayOnce keeps a
 * repeated failure to one log line until a mend clears it.
 */
#include "Mac/DerazIrovud/Source/RuntimeFolderWatch.h"

#include "Platform/Diagnostics.h"
#include "Platform/InstanceLock.h"
#include "Platform/MessagePort.h"
#include "Platform/Notifications.h"

#include <string>
#include <utility>

CRuntimeFolderWatch::CRuntimeFolderWatch(plat::InstanceLock& lock_I, std::string lockName_I,
                                         plat::DistributedNotificationCenter& notices_I)
    : mLock(lock_I), mLockName(std::move(lockName_I)), mNotices(notices_I)
{
}

CRuntimeFolderWatch::EResult CRuntimeFolderWatch::Check(plat::LocalMessagePort* port_I)
{
    bool mended = false;
    // A retaken lock replaces the held one by move; when another holder has it, the watch yields
    // before touching either socket.
    if (!mLock.StillHeld()) {
        plat::InstanceLock again = plat::InstanceLock::Take(mLockName);
        switch (again.GetStatus()) {
        case plat::InstanceLock::Status::Held:
            plat::Syslog(plat::LogLevel::Error, "another glidewell (" + again.HolderName() +
                                                    ") has taken the runtime folder " + again.Folder() +
                                                    " over; this one stops and leaves the preferences to it");
            return EResult::Yield;
        case plat::InstanceLock::Status::Unusable:
            SayOnce("the lock on the runtime folder is gone and cannot be taken again: " + again.Problem() +
                    "; the port stays closed until it can");
            return EResult::Waiting;
        case plat::InstanceLock::Status::Taken:
            mLock = std::move(again);
            mended = true;
            break;
        }
    }
    if (port_I != nullptr && !port_I->HoldsItsName()) {
        std::string problem;
        if (!port_I->Rebind(&problem)) {
            SayOnce("Unable to open the message port again: " + problem);
            // A lock already retaken in this look stays retaken; the next look finds it held and
            // goes straight to the port.
            return EResult::Waiting;
        }
        mended = true;
    }
    if (!mNotices.HoldsItsName()) {
        std::string problem;
        if (!mNotices.Rebind(&problem)) {
            SayOnce("Unable to open the notifications socket again: " + problem);
            return EResult::Waiting;
        }
        mended = true;
    }
    if (!mended) {
        return EResult::Kept;
    }
    // Cleared so that a failure after this recovery is logged again, even if its text matches the
    // last one.
    mSaid.clear();
    plat::Syslog(plat::LogLevel::Notice,
                 "the runtime folder " + mLock.Folder() + " lost the driver's lock or sockets; they are back");
    return EResult::Mended;
}

void CRuntimeFolderWatch::SayOnce(const std::string& problem_I)
{
    // Only the last message is remembered, so two problems alternating between looks are each
    // logged every time.
    if (problem_I == mSaid) {
        return;
    }
    mSaid = problem_I;
    plat::Syslog(plat::LogLevel::Error, problem_I);
}
