#pragma once

#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvObservable.h"
#include "Common/Foundation/OrvVariant.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

// An observable that owns an ordered list of child observables, resolves
// children by name, identifier or index, and carries a "ChildCount" node.
class COrvContainer : public COrvObservable {
public:
    COrvContainer(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I);
    // Deletes the children from the last to the first, each silenced first.
    ~COrvContainer() override;

    // Router
    CEventPacketRouter* GetChild(const OBJECT_KEY& key_I) override;
    void PerformEventCommand(CEventPacket& event_IO) override;

    // Generic
    void Init() override;

    // Observable
    bool Modified() const override;
    std::shared_ptr<CSettingsMap> ToSettings(bool verbose_I) const override;
    void FromSettings(std::shared_ptr<CSettingsMap> map_I) override;
    void DefaultFromSettings(std::shared_ptr<CSettingsMap> map_I) override;
    bool Subscribe(OrvCallback callback_I, COrvGeneric* obj_I, const std::string& path_I) override;
    bool Unsubscribe(COrvGeneric* obj_I, const std::string& path_I) override;
    COrvObservable* RequestDataX(const std::string& path_I) override;
    void SetData(std::shared_ptr<CSettingsMap> map_I, const std::string& path_I) override;

    // Child list. The adding operations refuse (after the assertion line) a
    // null child, this container or one of its ancestors, a child already in
    // the list and a child of another container, and then return false: the
    // caller still owns a refused child.
    virtual int GetChildCount() const;
    virtual bool AddChild(COrvObservable* child_I);
    virtual void RemoveChild_(COrvObservable* child_I);
    virtual bool InsertAfter(COrvObservable* child_I, EEventIdentifier id_I);
    virtual bool InsertBefore(COrvObservable* child_I, EEventIdentifier id_I);
    virtual void DeleteChild(EEventIdentifier id_I);
    // Empties the list without deleting; the caller takes the children over.
    virtual void ClearChildren();
    virtual COrvObservable* FindChildX(const std::string& path_I) const;
    virtual COrvObservable* FindChildX(EEventIdentifier id_I) const;
    virtual COrvObservable* GetChildX(unsigned index_I) const;
    // This class's own list, and how many times it has changed: a reader
    // that keeps what it found in the list knows when to read it again.
    const std::vector<COrvObservable*>& ChildList() const { return mChildren; }
    uint64_t ListChanges() const { return mListChanges; }

    // Typed lookups: null when nothing is found, and null after the assertion
    // "dataT" when the node found is of another class.
    template <class T>
    T* FindChildT(EEventIdentifier id_I) const { return CastFound<T>(FindChildX(id_I)); }
    template <class T>
    T* FindChildT(const std::string& path_I) const { return CastFound<T>(FindChildX(path_I)); }
    template <class T>
    T* GetChildT(unsigned index_I) const { return CastFound<T>(GetChildX(index_I)); }
    template <class T>
    T* RequestDataT(const std::string& path_I) { return CastFound<T>(RequestDataX(path_I)); }

    // Path helpers shared by the tree's nodes. The first component is the
    // text before the first "/" at or after the second character; the
    // remainder is the text after it, or the whole path when there is none.
    static std::string FirstPathComponent(const std::string& path_I);
    static std::string PathRemainder(const std::string& path_I);

private:
    template <class T>
    static T* CastFound(COrvObservable* node_I)
    {
        if constexpr (std::is_same_v<T, COrvObservable>) {
            return node_I;
        } else {
            if (node_I == nullptr) {
                return nullptr;
            }
            T* dataT = dynamic_cast<T*>(node_I);
            ORV_ASSERT(dataT);
            return dataT;
        }
    }

    // The member a list-and-member key names inside the child it reached.
    static CEventPacketRouter* MemberOf(COrvObservable* child_I, const OBJECT_KEY& key_I);
    COrvObservable* NextOnPath(const std::string& path_I, std::string& nextPath_O) const;
    bool MayAdopt(COrvObservable* child_I) const;
    void UpdateChildCount();

    // Position of the first child with that identifier; the child count when
    // there is none.
    size_t IndexOfId(EEventIdentifier id_I) const;
    void InsertChildAt(size_t index_I, COrvObservable* child_I);
    void EraseChildAt(std::ptrdiff_t index_I);
    // The identifier index follows every change of the child list.
    void AddToIndex(EEventIdentifier id_I, size_t position_I);
    void DropLastFromIndex(const COrvObservable* child_I);
    void RebuildIndex();

    COrvVariant<int, ThreadPolicyUnsafeAccess> mChildCount;
    std::vector<COrvObservable*> mChildren;
    uint64_t mListChanges = 0;
    // Per child its identifier and position, sorted: a lookup by identifier
    // reads no child and halves its range at each step (identifiers never
    // change).
    std::vector<uint64_t> mIdIndex;
};
