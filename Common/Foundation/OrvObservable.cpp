/*
 * Names a node within the tree by joining the names of its parents.
 */
#include "Common/Foundation/OrvObservable.h"

std::atomic<bool> COrvObservable::sQuitInProcess{false};

COrvObservable::COrvObservable(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
    : COrvGeneric(id_I), mName(std::move(name_I)), mParent(parent_I)
{
}

COrvObservable::~COrvObservable() = default;

std::string COrvObservable::GetPath() const
{
    if (mParent == nullptr) {
        return mName;
    }
    // Recurses up to the root, so a root "a" with child "b" gives "a/b".
    return mParent->GetPath() + "/" + mName;
}
