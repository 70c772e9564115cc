#pragma once

#include "Common/Settings/SettingsObject.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

class CSettingsArray;
using CSettingsArrayPtr = std::shared_ptr<CSettingsArray>;

// Ordered items, indexed from 0. An item is never an empty pointer: storing
// one stores a null node, which lookups then treat as absent.
class CSettingsArray final : public CSettingsObject {
public:
    explicit CSettingsArray(PrivateTag) {}

    static CSettingsArrayPtr New();
    static std::string GetClassTypeName() { return "array"; }

    CSettingsObjectPtr DeepCopy() const override;
    std::string GetTypeName() const override { return GetClassTypeName(); }
    std::string GetStringValue() const override { return std::string(); }
    std::string GetTraceString() const override;
    void AppendASN1Node(std::vector<unsigned char>& out) const override;
    bool IsEqualTo(const CSettingsObjectPtr& other) const override;
    bool NestsWithin(int levels, bool leavesCount) const override;

    // Reads an array item (identifier included); empty when the identifier
    // is not an array's. Throws on a truncated archive.
    static CSettingsArrayPtr ReadFromASN1Node(const std::vector<unsigned char>& data, size_t& position);

    static CSettingsArrayPtr ReadFromXMLFile(const std::string& path, std::string& errorText);
    static CSettingsArrayPtr ReadFromXMLNode(XmlUtils::_xmlNode* element);
    XmlUtils::_xmlNode* CreateXMLNode(const std::string& name) const override;
    static CSettingsArrayPtr ReadFromPListNode(XmlUtils::_xmlNode* element);
    XmlUtils::_xmlNode* CreatePListNode() const override;
    static CSettingsArrayPtr ReadFromJSONNode(const std::string& text, size_t& position);
    std::string CreateJSONNode(int depth) const override;

    void AddObject(const CSettingsObjectPtr& node);
    void AddBool(bool value);
    void AddInteger(int64_t value);
    void AddDouble(double value);
    void AddString(const std::string& value);
    // Replaces an item, appends at index == count, ignores larger indexes.
    void SetObjectAtIndex(size_t index, const CSettingsObjectPtr& node);

    // The item; empty when out of range or a null node.
    CSettingsObjectPtr ObjectForIndex(size_t index) const;
    template <class T>
    std::shared_ptr<T> ObjectForIndex(size_t index) const
    {
        const CSettingsObjectPtr node = ObjectForIndex(index);
        return node ? node->CastTo<T>() : nullptr;
    }
    template <class T>
    std::shared_ptr<T> ObjectForIndexWithDefault(size_t index, const std::shared_ptr<T>& def) const
    {
        std::shared_ptr<T> node = ObjectForIndex<T>(index);
        return node ? node : def;
    }

    bool BoolForIndexWithDefault(size_t index, bool def) const;
    int64_t IntegerForIndexWithDefault(size_t index, int64_t def) const;
    double DoubleForIndexWithDefault(size_t index, double def) const;
    std::string StringForIndexWithDefault(size_t index, const std::string& def) const;

    // As the map's narrow-integer lookup.
    template <class T>
    T IntegerForIndexWithDefault(size_t index, T def) const
    {
        static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
        return static_cast<T>(IntegerForIndexWithDefault(index, static_cast<int64_t>(def)));
    }

    std::string TypeNameForIndexOrEmpty(size_t index) const;
    size_t ObjectCount() const { return mObjectVector.size(); }
    std::vector<size_t> GetIndexes() const;
    // A non-empty string item equal to the text, case-blind when asked.
    bool IsStringPresent(const std::string& text, bool caseInsensitive) const;

    // The node as an array when its tag is "array"; the flag changes nothing.
    static CSettingsArrayPtr CastToArray(const CSettingsObjectPtr& node, bool flag = false);

private:
    std::vector<CSettingsObjectPtr> mObjectVector;
};
