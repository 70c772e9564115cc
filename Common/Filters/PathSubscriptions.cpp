/*
 * Keeps a list of the paths the owner subscribed to, so they can be withdrawn one by one or all
 * together; the list holds each path once.
 */
#include "Common/Filters/PathSubscriptions.h"

#include <algorithm>

bool CPathSubscriptions::Add(const std::string& path_I, OrvCallback callback_I)
{
    // A failed subscription leaves the list unchanged.
    if (!mOwner.Subscribe(std::move(callback_I), &mOwner, path_I)) {
        return false;
    }
    if (!Holds(path_I)) {
        mPaths.push_back(path_I);
    }
    return true;
}

bool CPathSubscriptions::Remove(const std::string& path_I)
{
    auto it = std::find(mPaths.begin(), mPaths.end(), path_I);
    if (it == mPaths.end()) {
        return false;
    }
    mPaths.erase(it);
    mOwner.Unsubscribe(&mOwner, path_I);
    return true;
}

void CPathSubscriptions::RemoveAll()
{
    // Each path is popped before it is unsubscribed, so the list never names a withdrawn path.
    while (!mPaths.empty()) {
        const std::string path = mPaths.back();
        mPaths.pop_back();
        mOwner.Unsubscribe(&mOwner, path);
    }
}

bool CPathSubscriptions::Holds(const std::string& path_I) const
{
    return std::find(mPaths.begin(), mPaths.end(), path_I) != mPaths.end();
}
