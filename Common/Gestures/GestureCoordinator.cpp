/*
 * Holds a single owner pointer: taking succeeds when it is free or already held by the caller, and
 * only the owner can clear it.
 */
#include "Common/Gestures/GestureCoordinator.h"

bool CGestureCoordinator::TakeOwnership(CStateMachineImpl* machine_I)
{
    if (mOwner == nullptr) {
        mOwner = machine_I;
    }
    return mOwner == machine_I;
}

bool CGestureCoordinator::ReleaseOwnership(CStateMachineImpl* machine_I)
{
    if (mOwner == machine_I) {
        mOwner = nullptr;
    }
    return mOwner == nullptr;
}
