/*
 * Implements the keyed node of the settings tree. Entries live in a std::map, so copying, tracing,
 * ASN.1 output and equality all go in ascending key order. StoreEntry is the one writer of
 * mEntries and turns an empty pointer into a null node. ObjectForKey hides null nodes, and the
 * presence test, the typed lookups, the merge and equality all read through it. Elements a reader
 * could not type are kept apart in mLeftOut and only show where no entry holds the same key.
 */
#include "Common/Settings/SettingsMap.h"

#include "Common/Foundation/OrvAssert.h"
#include "Common/Settings/ASN1Coding.h"
#include "Common/Settings/SettingsBool.h"
#include "Common/Settings/SettingsDouble.h"
#include "Common/Settings/SettingsInteger.h"
#include "Common/Settings/SettingsKEString.h"
#include "Common/Settings/SettingsNULL.h"
#include "Common/Settings/SettingsString.h"
#include "Common/Settings/XmlUtils.h"

#include <algorithm>

namespace {

// The value of the node of class T under the key, else the default.
template <class T>
typename T::ValueType ValueForKey(const CSettingsMap& map, const std::string& key, const typename T::ValueType& def)
{
    const std::shared_ptr<T> node = map.ObjectForKey<T>(key);
    return node ? node->GetValue() : def;
}

} // namespace

CSettingsMapPtr CSettingsMap::New()
{
    return std::make_shared<CSettingsMap>(PrivateTag{});
}

CSettingsObjectPtr CSettingsMap::DeepCopy() const
{
    // The keys were checked where they were named; a copy of a tree a peer
    // sent keeps the peer's keys without a word.
    const CSettingsMapPtr copy = New();
    for (const auto& [key, node] : mEntries) {
        copy->StoreEntry(key, node->DeepCopy());
    }
    // The left-out notes are plain values, so assigning the map copies them outright.
    copy->mLeftOut = mLeftOut;
    return copy;
}

std::string CSettingsMap::GetTraceString() const
{
    // Each entry is joined as "key:trace, ", and the last ", " is cut when any entry was written;
    // an empty map traces as "map[]".
    std::string text = GetTypeName() + "[";
    for (const auto& [key, node] : mEntries) {
        text += key + ":" + node->GetTraceString() + ", ";
    }
    if (!mEntries.empty()) {
        text.resize(text.size() - 2);
    }
    return text + "]";
}

void CSettingsMap::AppendASN1Node(std::vector<unsigned char>& out) const
{
    using namespace ASN1Coding;
    // An indefinite length closed by an end-of-contents marker means no byte count of the entries
    // is needed up front. Each entry is a string key followed by the node's own item, and the
    // reader expects that key as a universal UTF-8 string.
    out.push_back(MakeIdentifier({eClassApplication, eTypeAppMap}));
    AppendLength(IndefiniteLength, out);
    for (const auto& [key, node] : mEntries) {
        EncodeStringToArchive(key, out, false);
        node->AppendASN1Node(out);
    }
    EncodeEndOfContentsIdentifierToArchive(out);
}

CSettingsMapPtr CSettingsMap::ReadFromASN1Node(const std::vector<unsigned char>& data, size_t& position)
{
    using namespace ASN1Coding;
    if (!ConsumeIdentifier(data, position, {eClassApplication, eTypeAppMap})) {
        return nullptr;
    }
    const NestingGuard nesting;
    const CSettingsMapPtr map = New();
    // When DecodeContainerLength gives false, the result is an empty map, not a failure.
    if (!DecodeContainerLength(data, position)) {
        return map;
    }
    while (!DecodeEndOfContentsIdentifierFromArchive(data, position)) {
        const Identifier keyId = DecodeIdentifierFromArchive(data, position, true);
        if (keyId.first != eClassUniversal || keyId.second != eTypeUTF8String) {
            continue;   // not a key: skip the byte
        }
        const std::string key = DecodeStringFromArchive(data, position);
        // An empty pointer from the child read is stored as a null node, so the key stays but
        // lookups treat it as absent. A repeated key replaces the earlier entry.
        map->StoreEntry(key, CSettingsObject::ReadFromASN1Node(data, position));
    }
    return map;
}

bool CSettingsMap::NestsWithin(int levels, bool leavesCount) const
{
    // A map needs one level for itself, and each child is checked with one level less. An empty
    // map passes for any levels of 1 or more.
    if (levels < 1) {
        return false;
    }
    for (const auto& [key, node] : mEntries) {
        if (node && !node->NestsWithin(levels - 1, leavesCount)) {
            return false;
        }
    }
    return true;
}

bool CSettingsMap::IsEqualTo(const CSettingsObjectPtr& other) const
{
    const CSettingsMapPtr map = CastToMap(other);
    // Both maps iterate in the same sorted order, so once the sizes match, equal key sets line up
    // pairwise.
    if (!map || map->mEntries.size() != mEntries.size()) {
        return false;
    }
    const auto sameKey = [](const auto& a, const auto& b) { return a.first == b.first; };
    if (!std::equal(mEntries.begin(), mEntries.end(), map->mEntries.cbegin(), sameKey)) {
        return false;
    }
    // The other side is read through ObjectForKey, which hides null nodes:
    // a map holding a null node equals no map, itself included.
    for (const auto& [key, node] : mEntries) {
        if (!node->IsEqualTo(map->ObjectForKey(key))) {
            return false;
        }
    }
    return true;
}

void CSettingsMap::StoreEntry(const std::string& key, const CSettingsObjectPtr& node)
{
    mEntries[key] = node ? node : CSettingsNULL::New();
}

void CSettingsMap::NoteLeftOut(const std::string& key, SLeftOut element)
{
    mLeftOut[key] = std::move(element);
}

const CSettingsMap::SLeftOut* CSettingsMap::LeftOut(const std::string& key) const
{
    // A null node under the key does not hide the note, because IsKeyPresent goes through
    // ObjectForKey.
    if (IsKeyPresent(key)) {
        return nullptr;
    }
    const auto found = mLeftOut.find(key);
    return found != mLeftOut.end() ? &found->second : nullptr;
}

std::vector<std::string> CSettingsMap::KeysWithLeftOut() const
{
    // A key whose entry is a null node can appear in both parts.
    std::vector<std::string> keys = GetKeys();
    for (std::string& key : LeftOutKeys()) {
        keys.push_back(std::move(key));
    }
    return keys;
}

std::vector<std::string> CSettingsMap::LeftOutKeys() const
{
    std::vector<std::string> keys;
    for (const auto& [key, element] : mLeftOut) {
        if (LeftOut(key) != nullptr) {
            keys.push_back(key);
        }
    }
    return keys;
}

void CSettingsMap::SetKeyAndObject(const std::string& key, const CSettingsObjectPtr& node)
{
    StoreEntry(key, node);
    // Stored all the same; such a tree cannot be written as XML.
    const bool isValidXMLName = XmlUtils::ValidateNodeName(key);
    ORV_ASSERT(isValidXMLName);
}

void CSettingsMap::SetKeyAndBool(const std::string& key, bool value)
{
    SetKeyAndObject(key, CSettingsBool::New(value));
}

void CSettingsMap::SetKeyAndInteger(const std::string& key, int64_t value)
{
    SetKeyAndObject(key, CSettingsInteger::New(value));
}

void CSettingsMap::SetKeyAndDouble(const std::string& key, double value)
{
    SetKeyAndObject(key, CSettingsDouble::New(value));
}

void CSettingsMap::SetKeyAndString(const std::string& key, const std::string& value)
{
    SetKeyAndObject(key, CSettingsString::New(value));
}

void CSettingsMap::SetKeyAndKEString(const std::string& key, const std::string& value)
{
    SetKeyAndObject(key, CSettingsKEString::New(value));
}

CSettingsObjectPtr CSettingsMap::ObjectForKey(const std::string& key) const
{
    const auto found = mEntries.find(key);
    // The null node is found by its dynamic type, so every lookup built on this one reads it as
    // absent.
    if (found == mEntries.end() || dynamic_cast<const CSettingsNULL*>(found->second.get()) != nullptr) {
        return nullptr;
    }
    return found->second;
}

bool CSettingsMap::BoolForKeyWithDefault(const std::string& key, bool def) const
{
    return ValueForKey<CSettingsBool>(*this, key, def);
}

int64_t CSettingsMap::IntegerForKeyWithDefault(const std::string& key, int64_t def) const
{
    return ValueForKey<CSettingsInteger>(*this, key, def);
}

double CSettingsMap::DoubleForKeyWithDefault(const std::string& key, double def) const
{
    return ValueForKey<CSettingsDouble>(*this, key, def);
}

std::string CSettingsMap::StringForKeyWithDefault(const std::string& key, const std::string& def) const
{
    return ValueForKey<CSettingsString>(*this, key, def);
}

std::string CSettingsMap::KEStringForKeyWithDefault(const std::string& key, const std::string& def) const
{
    return ValueForKey<CSettingsKEString>(*this, key, def);
}

bool CSettingsMap::IsKeyPresent(const std::string& key) const
{
    return ObjectForKey(key) != nullptr;
}

std::string CSettingsMap::TypeNameForKeyOrEmpty(const std::string& key) const
{
    const CSettingsObjectPtr node = ObjectForKey(key);
    return node ? node->GetTypeName() : std::string();
}

void CSettingsMap::RemoveObjectForKey(const std::string& key)
{
    // Erasing an absent key does nothing. A left-out note under the key stays, so LeftOut(key)
    // reports it again after the removal.
    mEntries.erase(key);
}

std::vector<std::string> CSettingsMap::GetKeys() const
{
    std::vector<std::string> keys;
    keys.reserve(mEntries.size());
    for (const auto& entry : mEntries) {
        keys.push_back(entry.first);
    }
    return keys;
}

void CSettingsMap::MergeMapObject(const CSettingsMapPtr& other)
{
    if (!other) {
        return;
    }
    // The keys were checked where they were named.
    for (const auto& [key, node] : other->mEntries) {
        // Other's null nodes arrive here empty, so StoreEntry puts a fresh null node in their
        // place; the same-named entry is replaced either way.
        StoreEntry(key, other->ObjectForKey(key));
    }
}

CSettingsMapPtr CSettingsMap::CastToMap(const CSettingsObjectPtr& node, bool)
{
    // The match is on the type name, and the static_pointer_cast relies on that tag. A null
    // pointer or another tag yields an empty pointer.
    if (!node || node->GetTypeName() != GetClassTypeName()) {
        return nullptr;
    }
    return std::static_pointer_cast<CSettingsMap>(node);
}
