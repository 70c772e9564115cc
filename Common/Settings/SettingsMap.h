#pragma once

#include "Common/Settings/SettingsObject.h"

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

class CSettingsMap;
using CSettingsMapPtr = std::shared_ptr<CSettingsMap>;

// Named entries in ascending byte order of the key. An entry never holds an
// empty pointer: storing one stores a null node, which lookups then treat as
// absent.
class CSettingsMap final : public CSettingsObject {
public:
    explicit CSettingsMap(PrivateTag) {}

    static CSettingsMapPtr New();
    static std::string GetClassTypeName() { return "map"; }

    CSettingsObjectPtr DeepCopy() const override;
    std::string GetTypeName() const override { return GetClassTypeName(); }
    std::string GetStringValue() const override { return std::string(); }
    std::string GetTraceString() const override;
    void AppendASN1Node(std::vector<unsigned char>& out) const override;
    bool IsEqualTo(const CSettingsObjectPtr& other) const override;
    bool NestsWithin(int levels, bool leavesCount) const override;

    // Reads a map item (identifier included); empty when the identifier is
    // not a map's. Throws on a truncated archive.
    static CSettingsMapPtr ReadFromASN1Node(const std::vector<unsigned char>& data, size_t& position);

    static CSettingsMapPtr ReadFromXMLFile(const std::string& path, std::string& errorText);
    static CSettingsMapPtr ReadFromXMLBuffer(const std::string& text);
    static CSettingsMapPtr ReadFromXMLNode(XmlUtils::_xmlNode* element);
    XmlUtils::_xmlNode* CreateXMLNode(const std::string& name) const override;
    static CSettingsMapPtr ReadFromPListNode(XmlUtils::_xmlNode* element);
    XmlUtils::_xmlNode* CreatePListNode() const override;
    static CSettingsMapPtr ReadFromJSONNode(const std::string& text, size_t& position);
    std::string CreateJSONNode(int depth) const override;

    // Stores the node itself (not a copy); keys should be XML element names.
    void SetKeyAndObject(const std::string& key, const CSettingsObjectPtr& node);
    void SetKeyAndBool(const std::string& key, bool value);
    void SetKeyAndInteger(const std::string& key, int64_t value);
    void SetKeyAndDouble(const std::string& key, double value);
    void SetKeyAndString(const std::string& key, const std::string& value);
    void SetKeyAndKEString(const std::string& key, const std::string& value);

    // The node under the key; empty when absent or a null node.
    CSettingsObjectPtr ObjectForKey(const std::string& key) const;
    template <class T>
    std::shared_ptr<T> ObjectForKey(const std::string& key) const
    {
        const CSettingsObjectPtr node = ObjectForKey(key);
        return node ? node->CastTo<T>() : nullptr;
    }
    template <class T>
    std::shared_ptr<T> ObjectForKeyWithDefault(const std::string& key, const std::shared_ptr<T>& def) const
    {
        std::shared_ptr<T> node = ObjectForKey<T>(key);
        return node ? node : def;
    }

    // Typed values; the default when absent, null or of another node class.
    bool BoolForKeyWithDefault(const std::string& key, bool def) const;
    int64_t IntegerForKeyWithDefault(const std::string& key, int64_t def) const;
    double DoubleForKeyWithDefault(const std::string& key, double def) const;
    std::string StringForKeyWithDefault(const std::string& key, const std::string& def) const;
    std::string KEStringForKeyWithDefault(const std::string& key, const std::string& def) const;

    // The 64-bit lookup for narrower integers and enumerations: the default
    // widened by its own signedness, the result cut to the width of T.
    template <class T>
    T IntegerForKeyWithDefault(const std::string& key, T def) const
    {
        static_assert((std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>);
        if constexpr (std::is_enum_v<T>) {
            using U = std::underlying_type_t<T>;
            return static_cast<T>(static_cast<U>(IntegerForKeyWithDefault(key, static_cast<int64_t>(static_cast<U>(def)))));
        } else {
            return static_cast<T>(IntegerForKeyWithDefault(key, static_cast<int64_t>(def)));
        }
    }

    // A key holding a null node counts as absent.
    bool IsKeyPresent(const std::string& key) const;
    // The tag of ObjectForKey(key), or "" (also for a null node).
    std::string TypeNameForKeyOrEmpty(const std::string& key) const;
    void RemoveObjectForKey(const std::string& key);
    // Entries, null nodes included.
    size_t ObjectCount() const { return mEntries.size(); }
    std::vector<std::string> GetKeys() const;
    // Inserts other's nodes themselves, replacing same-named entries.
    void MergeMapObject(const CSettingsMapPtr& other);

    // The node as a map when its tag is "map"; the flag changes nothing.
    static CSettingsMapPtr CastToMap(const CSettingsObjectPtr& node, bool flag = false);

    // Stores without the check of the key, for a key that came with the
    // data: a reader of what a file or a peer wrote, a copy of it or a
    // rewrite of it keeps its keys, which are the writer's, not our fault.
    void StoreEntry(const std::string& key, const CSettingsObjectPtr& node);

    // An element of a file whose type the reader does not know is no entry;
    // the map remembers it by its name, its type, its text as written and
    // the elements it holds, so that a setting (or a map of settings) of
    // that name can say its entry was left out rather than find none.
    // Copies keep it; comparisons, lookups and writers do not see it.
    struct SLeftOut {
        std::string type;
        std::string text;
        size_t elements = 0;
    };
    void NoteLeftOut(const std::string& key, SLeftOut element);
    // The element left out under the key, when no entry holds the key.
    const SLeftOut* LeftOut(const std::string& key) const;
    // The keys of the elements left out that no entry holds, in key order.
    std::vector<std::string> LeftOutKeys() const;
    // Every key a file gave it: its entries', then those left out.
    std::vector<std::string> KeysWithLeftOut() const;

private:
    // std::string compares as unsigned bytes, which is the key order.
    std::map<std::string, CSettingsObjectPtr> mEntries;
    std::map<std::string, SLeftOut> mLeftOut;
};
