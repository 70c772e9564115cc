#pragma once

#include "Common/Foundation/OrvObservable.h"

#include <string>
#include <vector>

// The value subscriptions one node made by path, remembered so that they
// can all be withdrawn while the nodes they name still exist. Paths are
// relative to the owner ("this/../../Enabled"); the owner is the subscriber.
class CPathSubscriptions {
public:
    explicit CPathSubscriptions(COrvObservable& owner_I) : mOwner(owner_I) {}
    // Withdraws nothing: the owner decides when (see RemoveAll).
    ~CPathSubscriptions() = default;
    CPathSubscriptions(const CPathSubscriptions&) = delete;
    CPathSubscriptions& operator=(const CPathSubscriptions&) = delete;

    // Subscribes (the node calls back at once); a path already held gets the
    // new callback. False, with the "Bad subscription" line, when the path
    // names no node.
    bool Add(const std::string& path_I, OrvCallback callback_I);
    // Withdraws one subscription; false when it was not held.
    bool Remove(const std::string& path_I);
    // Withdraws every subscription, the latest first.
    void RemoveAll();
    bool Holds(const std::string& path_I) const;
    const std::vector<std::string>& Paths() const { return mPaths; }

private:
    COrvObservable& mOwner;
    std::vector<std::string> mPaths;
};
