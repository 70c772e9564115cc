/*
 * Implements the ordered settings container: items live in one vector that never holds an empty
 * pointer, since AddObject and SetObjectAtIndex turn one into a null node. Every lookup goes
 * through ObjectForIndex, which reports null nodes and out-of-range indexes alike as empty, and
 * the typed ...ForIndexWithDefault getters fall back to their default on that. Copying, tracing,
 * equality, nesting checks and ASN.1 encoding walk the items in index order and hand each to its
 * own override.
 */
#include "Common/Settings/SettingsArray.h"

#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/StringUtilities.h"
#include "Common/Settings/ASN1Coding.h"
#include "Common/Settings/SettingsBool.h"
#include "Common/Settings/SettingsDouble.h"
#include "Common/Settings/SettingsInteger.h"
#include "Common/Settings/SettingsNULL.h"
#include "Common/Settings/SettingsString.h"

namespace {

// The value of the item of class T at the index, else the default.
template <class T>
typename T::ValueType ValueForIndex(const CSettingsArray& array, size_t index, const typename T::ValueType& def)
{
    // Null nodes, indexes past the end and items CastTo<T> does not give all yield the default;
    // e.g. IntegerForIndexWithDefault(7, 0) on a 3-item array returns 0.
    const std::shared_ptr<T> node = array.ObjectForIndex<T>(index);
    return node ? node->GetValue() : def;
}

} // namespace

CSettingsArrayPtr CSettingsArray::New()
{
    return std::make_shared<CSettingsArray>(PrivateTag{});
}

CSettingsObjectPtr CSettingsArray::DeepCopy() const
{
    // Each item copies itself, null nodes included, so the copy keeps the same indexes.
    const CSettingsArrayPtr copy = New();
    for (const CSettingsObjectPtr& item : mObjectVector) {
        copy->AddObject(item->DeepCopy());
    }
    return copy;
}

std::string CSettingsArray::GetTraceString() const
{
    std::string text = GetTypeName() + "[";
    for (size_t i = 0; i < mObjectVector.size(); ++i) {
        text += std::to_string(i) + ":" + mObjectVector[i]->GetTraceString() + ", ";
    }
    // Drops the last ", " separator; e.g. two items trace as "array[0:<a>, 1:<b>]" and an empty
    // array as "array[]".
    if (!mObjectVector.empty()) {
        text.resize(text.size() - 2);
    }
    return text + "]";
}

void CSettingsArray::AppendASN1Node(std::vector<unsigned char>& out) const
{
    using namespace ASN1Coding;
    out.push_back(MakeIdentifier({eClassApplication, eTypeAppArray}));
    // Indefinite length: the items go out with no count and are closed by the end-of-contents
    // marker, which ReadFromASN1Node reads up to.
    AppendLength(IndefiniteLength, out);
    for (const CSettingsObjectPtr& item : mObjectVector) {
        item->AppendASN1Node(out);
    }
    EncodeEndOfContentsIdentifierToArchive(out);
}

CSettingsArrayPtr CSettingsArray::ReadFromASN1Node(const std::vector<unsigned char>& data, size_t& position)
{
    using namespace ASN1Coding;
    if (!ConsumeIdentifier(data, position, {eClassApplication, eTypeAppArray})) {
        return nullptr;
    }
    const NestingGuard nesting;
    const CSettingsArrayPtr array = New();
    // When the length decode reports false, the array comes back with no items rather than as an
    // empty pointer.
    if (!DecodeContainerLength(data, position)) {
        return array;
    }
    // Items are read one after another until the end-of-contents marker; an item the reader gives
    // as an empty pointer is stored as a null node by AddObject.
    while (!DecodeEndOfContentsIdentifierFromArchive(data, position)) {
        array->AddObject(CSettingsObject::ReadFromASN1Node(data, position));
    }
    return array;
}

bool CSettingsArray::NestsWithin(int levels, bool leavesCount) const
{
    // The array itself uses one level: with levels 1 an empty array passes, while any item is then
    // checked against 0.
    if (levels < 1) {
        return false;
    }
    for (const auto& node : mObjectVector) {
        if (node && !node->NestsWithin(levels - 1, leavesCount)) {
            return false;
        }
    }
    return true;
}

bool CSettingsArray::IsEqualTo(const CSettingsObjectPtr& other) const
{
    const CSettingsArrayPtr array = CastToArray(other);
    // Counts must match first, so null nodes count toward the length even though lookups hide
    // them.
    if (!array || array->mObjectVector.size() != mObjectVector.size()) {
        return false;
    }
    // As for maps, the other side hides its null nodes.
    for (size_t i = 0; i < mObjectVector.size(); ++i) {
        if (!mObjectVector[i]->IsEqualTo(array->ObjectForIndex(i))) {
            return false;
        }
    }
    return true;
}

void CSettingsArray::AddObject(const CSettingsObjectPtr& node)
{
    mObjectVector.push_back(node ? node : CSettingsNULL::New());
}

void CSettingsArray::AddBool(bool value)
{
    AddObject(CSettingsBool::New(value));
}

void CSettingsArray::AddInteger(int64_t value)
{
    AddObject(CSettingsInteger::New(value));
}

void CSettingsArray::AddDouble(double value)
{
    AddObject(CSettingsDouble::New(value));
}

void CSettingsArray::AddString(const std::string& value)
{
    AddObject(CSettingsString::New(value));
}

void CSettingsArray::SetObjectAtIndex(size_t index, const CSettingsObjectPtr& node)
{
    if (index < mObjectVector.size()) {
        // E.g. with 3 items, index 1 is replaced (an empty pointer becoming a null node), index 3
        // is appended through AddObject and index 5 is ignored.
        mObjectVector[index] = node ? node : CSettingsNULL::New();
    } else if (index == mObjectVector.size()) {
        AddObject(node);
    }
}

CSettingsObjectPtr CSettingsArray::ObjectForIndex(size_t index) const
{
    // The null-node test makes a stored null look the same as a missing index to every caller.
    if (index >= mObjectVector.size() || dynamic_cast<const CSettingsNULL*>(mObjectVector[index].get()) != nullptr) {
        return nullptr;
    }
    return mObjectVector[index];
}

bool CSettingsArray::BoolForIndexWithDefault(size_t index, bool def) const
{
    return ValueForIndex<CSettingsBool>(*this, index, def);
}

int64_t CSettingsArray::IntegerForIndexWithDefault(size_t index, int64_t def) const
{
    return ValueForIndex<CSettingsInteger>(*this, index, def);
}

double CSettingsArray::DoubleForIndexWithDefault(size_t index, double def) const
{
    return ValueForIndex<CSettingsDouble>(*this, index, def);
}

std::string CSettingsArray::StringForIndexWithDefault(size_t index, const std::string& def) const
{
    return ValueForIndex<CSettingsString>(*this, index, def);
}

std::string CSettingsArray::TypeNameForIndexOrEmpty(size_t index) const
{
    const CSettingsObjectPtr node = ObjectForIndex(index);
    return node ? node->GetTypeName() : std::string();
}

std::vector<size_t> CSettingsArray::GetIndexes() const
{
    std::vector<size_t> indexes(mObjectVector.size());
    for (size_t i = 0; i < indexes.size(); ++i) {
        indexes[i] = i;
    }
    return indexes;
}

bool CSettingsArray::IsStringPresent(const std::string& text, bool caseInsensitive) const
{
    // An empty text never matches, and empty string items are skipped below, so "" is never
    // reported present.
    if (text.empty()) {
        return false;
    }
    for (const CSettingsObjectPtr& item : mObjectVector) {
        const auto* string = dynamic_cast<const CSettingsString*>(item.get());
        if (string == nullptr) {
            continue;
        }
        const std::string value = string->GetValue();
        if (!value.empty() && (caseInsensitive ? StringUtilities::IEquals(value, text) : value == text)) {
            return true;
        }
    }
    return false;
}

CSettingsArrayPtr CSettingsArray::CastToArray(const CSettingsObjectPtr& node, bool)
{
    // The type-name test stands in for a dynamic_cast; the unnamed flag is ignored.
    if (!node || node->GetTypeName() != GetClassTypeName()) {
        return nullptr;
    }
    return std::static_pointer_cast<CSettingsArray>(node);
}
