/*
 * Keeps an ordered list of child nodes that this container owns by raw pointer, together with a
 * sorted index of the children's identifiers, and routes packets, paths and settings down the
 * tree. Each change to the list goes through InsertChildAt, EraseChildAt, AddToIndex or
 * RebuildIndex, which keep the index in step, and then through UpdateChildCount, which refreshes
 * the "ChildCount" node and the change counter. A path handed to a container starts with the
 * container's own name; NextOnPath strips that name and passes the rest on to the child it names.
 * Settings are nested under the container's name on the way out and are read back from the same
 * place.
 */
#include "Common/Foundation/OrvContainer.h"

#include "Common/Foundation/AddressingModes.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/SettingsMap.h"

#include <algorithm>
#include <cstdint>

namespace {

const char* const kChildCountName = "ChildCount";

// Position of the "/" that ends the first component, searched from the
// second character so that a leading "/" belongs to the first component.
std::string::size_type FirstSeparator(const std::string& path)
{
    // Example: "/a/b" finds the "/" at index 2, so the first component is "/a" and the remainder
    // is "b". A path of one character has no separator.
    return path.size() < 2 ? std::string::npos : path.find('/', 1);
}

// An entry of the identifier index: the identifier above the position, so
// that entries sort by identifier and, within one identifier, by position.
uint64_t IndexEntry(EEventIdentifier id, size_t position)
{
    // Example: identifier 5 at position 3 gives 0x0000000500000003. The position keeps only its
    // low 32 bits.
    return (static_cast<uint64_t>(static_cast<uint32_t>(id)) << 32) | static_cast<uint32_t>(position);
}

uint32_t EntryId(uint64_t entry)
{
    return static_cast<uint32_t>(entry >> 32);
}

} // namespace

COrvContainer::COrvContainer(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
    : COrvObservable(parent_I, std::move(name_I), id_I),
      mChildCount(0, this, kChildCountName, EParameterIDCount)
{
}

COrvContainer::~COrvContainer()
{
    // Taken off the list one by one, so a child going away never sees a
    // sibling that is already deleted.
    while (!mChildren.empty()) {
        // Children are removed from the back, so after pop_back the list size equals the removed
        // child's old position, which is what DropLastFromIndex looks up.
        COrvObservable* child = mChildren.back();
        mChildren.pop_back();
        DropLastFromIndex(child);
        if (child != nullptr) {
            // Notification is switched off before the delete, so tearing down the whole tree sends
            // no notice for each child; DeleteChild leaves it on.
            child->SetNotifyState(false);
            delete child;
        }
    }
}

std::string COrvContainer::FirstPathComponent(const std::string& path_I)
{
    const auto separator = FirstSeparator(path_I);
    return separator == std::string::npos ? path_I : path_I.substr(0, separator);
}

std::string COrvContainer::PathRemainder(const std::string& path_I)
{
    const auto separator = FirstSeparator(path_I);
    return separator == std::string::npos ? path_I : path_I.substr(separator + 1);
}

// ---- Router --------------------------------------------------------------

CEventPacketRouter* COrvContainer::GetChild(const OBJECT_KEY& key_I)
{
    // An empty key ends the walk, even if some child carries identifier 0;
    // a peer's key that names no parameter names nothing.
    if (key_I.Identifier() == EObjectIDNothing || key_I.Identifier() == EParameterIDNothing) {
        return nullptr;
    }
    COrvObservable* child = FindChildX(key_I.Identifier());
    if (child == nullptr) {
        return nullptr;
    }
    const EAddressingMode mode = key_I.AddressMode();
    // These modes name a member inside the child, so the lookup goes one level further down.
    if (mode == EAddrModeByString || mode == EAddrModeByLocalIndex) {
        return MemberOf(child, key_I);
    }
    return child;
}

// Kept apart from GetChild so that a lookup by identifier alone stays short.
CEventPacketRouter* COrvContainer::MemberOf(COrvObservable* child_I, const OBJECT_KEY& key_I)
{
    // For a container, the key's reference picks a member by name or by index; any other node is
    // itself the target.
    if (auto* list = dynamic_cast<COrvContainer*>(child_I)) {
        if (key_I.AddressMode() == EAddrModeByString) {
            return list->FindChildX(std::string(key_I.ReferenceString()));
        }
        return list->GetChildX(key_I.ReferenceInt());
    }
    return child_I;
}

void COrvContainer::PerformEventCommand(CEventPacket& event_IO)
{
    event_IO.SetStatus(ORVSTATUS_METHOD_NOT_IMPLEMENTED);
}

// ---- Generic and observable ------------------------------------------------

void COrvContainer::Init()
{
    for (size_t i = 0; i < mChildren.size(); ++i) {
        mChildren[i]->Init();
    }
}

bool COrvContainer::Modified() const
{
    for (size_t i = 0; i < mChildren.size(); ++i) {
        if (mChildren[i]->Modified()) {
            return true;
        }
    }
    return false;
}

std::shared_ptr<CSettingsMap> COrvContainer::ToSettings(bool verbose_I) const
{
    auto merged = CSettingsMap::New();
    for (size_t i = 0; i < mChildren.size(); ++i) {
        merged->MergeMapObject(mChildren[i]->ToSettings(verbose_I));
    }
    auto result = CSettingsMap::New();
    // An empty merged map adds nothing, so a container with nothing to save leaves no entry for
    // its name.
    if (merged->ObjectCount() > 0) {
        result->SetKeyAndObject(GetName(), merged);
    }
    return result;
}

void COrvContainer::FromSettings(std::shared_ptr<CSettingsMap> map_I)
{
    // Only a nested map stored under this container's name is read. A missing key or a value of
    // any other type leaves every child unchanged.
    if (!map_I || map_I->TypeNameForKeyOrEmpty(GetName()) != CSettingsMap::GetClassTypeName()) {
        return;
    }
    auto own = map_I->ObjectForKey<CSettingsMap>(GetName());
    for (size_t i = 0; i < mChildren.size(); ++i) {
        mChildren[i]->FromSettings(own);
    }
}

void COrvContainer::DefaultFromSettings(std::shared_ptr<CSettingsMap> map_I)
{
    // Defaults are passed down unchanged rather than narrowed to this container's own entry.
    for (size_t i = 0; i < mChildren.size(); ++i) {
        mChildren[i]->DefaultFromSettings(map_I);
    }
}

// One step along a path: the node that the remainder's first component
// names, and the path handed to it. A remainder that is just ".." ends at the
// parent, which therefore receives its own name.
COrvObservable* COrvContainer::NextOnPath(const std::string& path_I, std::string& nextPath_O) const
{
    // Example: container "Dev" given "Dev/Gain" hands "Gain" to its child "Gain", which sees its
    // own name. Given "Dev/..", FindChildX returns the parent, which receives its own name and so
    // resolves to itself.
    nextPath_O = PathRemainder(path_I);
    COrvObservable* next = FindChildX(nextPath_O);
    if (next != nullptr && nextPath_O == "..") {
        nextPath_O = next->GetName();
    }
    return next;
}

bool COrvContainer::Subscribe(OrvCallback callback_I, COrvGeneric* obj_I, const std::string& path_I)
{
    // Once the quit flag is set, new subscriptions are refused without the assertion line.
    if (GetQuitInProcess()) {
        return false;
    }
    std::string rest;
    COrvObservable* child = NextOnPath(path_I, rest);
    if (child == nullptr) {
        ORV_ASSERT_MSG("Bad subscription");
        return false;
    }
    return child->Subscribe(std::move(callback_I), obj_I, rest);
}

bool COrvContainer::Unsubscribe(COrvGeneric* obj_I, const std::string& path_I)
{
    std::string rest;
    COrvObservable* child = NextOnPath(path_I, rest);
    return child != nullptr && child->Unsubscribe(obj_I, rest);
}

COrvObservable* COrvContainer::RequestDataX(const std::string& path_I)
{
    if (path_I == Name()) {
        return this;
    }
    std::string rest;
    COrvObservable* child = NextOnPath(path_I, rest);
    return child != nullptr ? child->RequestDataX(rest) : nullptr;
}

void COrvContainer::SetData(std::shared_ptr<CSettingsMap> map_I, const std::string& path_I)
{
    if (path_I == Name()) {
        ORV_ASSERT_MSG("CANNOT SET VAL ON CONTAINER");
        return;
    }
    std::string rest;
    if (COrvObservable* child = NextOnPath(path_I, rest)) {
        child->SetData(std::move(map_I), rest);
    }
}

// ---- Child list ------------------------------------------------------------

int COrvContainer::GetChildCount() const
{
    return static_cast<int>(mChildren.size());
}

void COrvContainer::UpdateChildCount()
{
    // The counter moves on every call that may change the list, even when nothing was removed, so
    // a reader may re-read the list needlessly but never misses a change.
    ++mListChanges;
    mChildCount.SetVal(GetChildCount());
}

bool COrvContainer::MayAdopt(COrvObservable* child_I) const
{
    // One node never has two owners, and the tree never loops.
    ORV_ASSERT(child_I);
    if (child_I == nullptr) {
        return false;
    }
    bool selfOrAncestor = false;
    // Walks from this node up to the root; adopting this node or any ancestor would make the tree
    // loop.
    for (const COrvObservable* node = this; node != nullptr; node = node->GetParent()) {
        if (node == child_I) {
            selfOrAncestor = true;
            break;
        }
    }
    ORV_ASSERT_TEXT(!selfOrAncestor, "!IsSelfOrAncestor(child_I)");
    const bool listed = std::find(mChildren.begin(), mChildren.end(), child_I) != mChildren.end();
    ORV_ASSERT_TEXT(!listed, "!IsChild(child_I)");
    // A child whose parent is already this container but which is not in the list is accepted.
    const bool otherParent = child_I->GetParent() != nullptr && child_I->GetParent() != this;
    return !selfOrAncestor && !listed && !otherParent;
}

bool COrvContainer::AddChild(COrvObservable* child_I)
{
    if (child_I != nullptr) {
        ORV_ASSERT(!child_I->GetName().empty());
        ORV_ASSERT(!child_I->IsID(EObjectIDNothing));
        ORV_ASSERT(!child_I->GetParent() || (child_I->GetParent() == this));
        ORV_ASSERT(!FindChildX(child_I->GetName()));
    }
    if (!MayAdopt(child_I)) {
        return false;
    }
    child_I->SetParent(this);
    mChildren.push_back(child_I);
    // A child appended at the end moves no other position, so a single index entry is enough and
    // no rebuild is needed.
    AddToIndex(child_I->MyEventId(), mChildren.size() - 1);
    UpdateChildCount();
    return true;
}

void COrvContainer::RemoveChild_(COrvObservable* child_I)
{
    if (child_I != nullptr) {
        auto it = std::find(mChildren.begin(), mChildren.end(), child_I);
        if (it != mChildren.end()) {
            EraseChildAt(it - mChildren.begin());
        }
    }
    // A child that is not found leaves the list as it is; a removed child is not deleted and
    // belongs to the caller again.
    UpdateChildCount();
}

bool COrvContainer::InsertAfter(COrvObservable* child_I, EEventIdentifier id_I)
{
    if (child_I != nullptr) {
        ORV_ASSERT(!child_I->GetParent() || (child_I->GetParent() == this));
    }
    if (!MayAdopt(child_I)) {
        return false;
    }
    child_I->SetParent(this);
    // An identifier that is not found gives the child count, so the child is appended at the end.
    // Example: with children [A, B, C] and target B, position 1 becomes insertion point 2, giving
    // [A, B, x, C].
    const size_t at = IndexOfId(id_I);
    InsertChildAt(at == mChildren.size() ? at : at + 1, child_I);
    UpdateChildCount();
    return true;
}

bool COrvContainer::InsertBefore(COrvObservable* child_I, EEventIdentifier id_I)
{
    // Unlike InsertAfter, a missing target is refused here rather than turned into an append.
    const size_t at = IndexOfId(id_I);
    if (at == mChildren.size()) {
        ORV_ASSERT_MSG("InsertBefore failed -- target not found");
        return false;
    }
    if (child_I != nullptr) {
        ORV_ASSERT(!child_I->GetParent() || (child_I->GetParent() == this));
    }
    if (!MayAdopt(child_I)) {
        return false;
    }
    child_I->SetParent(this);
    InsertChildAt(at, child_I);
    UpdateChildCount();
    return true;
}

void COrvContainer::DeleteChild(EEventIdentifier id_I)
{
    const size_t at = IndexOfId(id_I);
    if (at != mChildren.size()) {
        COrvObservable* child = mChildren[at];
        EraseChildAt(at);
        // The notification flag stays on: subscribers hear that it goes.
        delete child;
    }
    UpdateChildCount();
}

void COrvContainer::ClearChildren()
{
    mChildren.clear();
    mIdIndex.clear();
    UpdateChildCount();
}

COrvObservable* COrvContainer::FindChildX(const std::string& path_I) const
{
    const std::string first = FirstPathComponent(path_I);
    // ".." as the first component means the parent, whatever follows it.
    if (first == "..") {
        return GetParent();
    }
    // The whole path is compared here, so "ChildCount/x" does not reach the count node.
    if (path_I == kChildCountName) {
        return const_cast<COrvVariant<int, ThreadPolicyUnsafeAccess>*>(&mChildCount);
    }
    // Names are searched in list order, so the first child with a given name hides any later one.
    for (COrvObservable* child : mChildren) {
        if (child != nullptr && child->Name() == first) {
            return child;
        }
    }
    return nullptr;
}

COrvObservable* COrvContainer::FindChildX(EEventIdentifier id_I) const
{
    ORV_ASSERT(id_I != EObjectIDNothing);
    if (id_I == EObjectIDParent) {
        return GetParent();
    }
    ORV_ASSERT(id_I != EParameterIDNothing);
    if (mChildCount.IsID(id_I)) {
        return const_cast<COrvVariant<int, ThreadPolicyUnsafeAccess>*>(&mChildCount);
    }
    const size_t at = IndexOfId(id_I);
    return at != mChildren.size() ? mChildren[at] : nullptr;
}

size_t COrvContainer::IndexOfId(EEventIdentifier id_I) const
{
    // The first entry of that identifier holds its first position.
    const auto it = std::lower_bound(mIdIndex.begin(), mIdIndex.end(), IndexEntry(id_I, 0));
    if (it == mIdIndex.end() || EntryId(*it) != static_cast<uint32_t>(id_I)) {
        return mChildren.size();
    }
    // The low 32 bits of the entry hold the position.
    return static_cast<size_t>(static_cast<uint32_t>(*it));
}

void COrvContainer::AddToIndex(EEventIdentifier id_I, size_t position_I)
{
    const uint64_t entry = IndexEntry(id_I, position_I);
    mIdIndex.insert(std::upper_bound(mIdIndex.begin(), mIdIndex.end(), entry), entry);
}

void COrvContainer::DropLastFromIndex(const COrvObservable* child_I)
{
    // A null child is looked up under EObjectIDNothing. When no entry matches exactly, the whole
    // index is rebuilt from the list so that it stays consistent.
    const uint64_t entry = IndexEntry(child_I ? child_I->MyEventId() : EObjectIDNothing, mChildren.size());
    const auto it = std::lower_bound(mIdIndex.begin(), mIdIndex.end(), entry);
    if (it != mIdIndex.end() && *it == entry) {
        mIdIndex.erase(it);
    } else {
        RebuildIndex();
    }
}

void COrvContainer::RebuildIndex()
{
    // Positions after a change in the middle all move: made afresh.
    mIdIndex.clear();
    mIdIndex.reserve(mChildren.size());
    for (size_t i = 0; i < mChildren.size(); ++i) {
        mIdIndex.push_back(IndexEntry(mChildren[i]->MyEventId(), i));
    }
    std::sort(mIdIndex.begin(), mIdIndex.end());
}

void COrvContainer::InsertChildAt(size_t index_I, COrvObservable* child_I)
{
    mChildren.insert(mChildren.begin() + static_cast<std::ptrdiff_t>(index_I), child_I);
    // Only an insertion at the end leaves every other position unchanged; any other position
    // shifts the later children, so the index is rebuilt.
    if (index_I + 1 == mChildren.size()) {
        AddToIndex(child_I->MyEventId(), index_I);
    } else {
        RebuildIndex();
    }
}

void COrvContainer::EraseChildAt(std::ptrdiff_t index_I)
{
    mChildren.erase(mChildren.begin() + index_I);
    // Every erase rebuilds the index, including an erase at the last position.
    RebuildIndex();
}

COrvObservable* COrvContainer::GetChildX(unsigned index_I) const
{
    return index_I < mChildren.size() ? mChildren[index_I] : nullptr;
}
