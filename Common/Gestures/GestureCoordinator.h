#pragma once

class CStateMachineImpl;

// Decides which of the recognisers sharing it owns the gesture in progress:
// at most one at a time. A plain object the pipelines share among the
// recognisers that compete.
class CGestureCoordinator {
public:
    CGestureCoordinator() = default;
    ~CGestureCoordinator() { mOwner = nullptr; }
    CGestureCoordinator(const CGestureCoordinator&) = delete;
    CGestureCoordinator& operator=(const CGestureCoordinator&) = delete;

    // True when the machine owns the gesture afterwards.
    bool TakeOwnership(CStateMachineImpl* machine_I);
    // True when nobody owns the gesture afterwards.
    bool ReleaseOwnership(CStateMachineImpl* machine_I);
    // With null: whether the gesture is free.
    bool IsOwnedBy(const CStateMachineImpl* machine_I) const { return mOwner == machine_I; }

private:
    CStateMachineImpl* mOwner = nullptr;
};
