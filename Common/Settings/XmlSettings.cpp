// The XML form of settings trees: one element per node, named by its key
// ("ArrayElement" for array items), its class in the "type" attribute.
#include "Common/Foundation/StringUtilities.h"
#include "Common/Settings/SettingsArray.h"
#include "Common/Settings/SettingsBool.h"
#include "Common/Settings/SettingsBytes.h"
#include "Common/Settings/SettingsDouble.h"
#include "Common/Settings/SettingsInteger.h"
#include "Common/Settings/SettingsKEString.h"
#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/SettingsNULL.h"
#include "Common/Settings/SettingsNumber.h"
#include "Common/Settings/SettingsString.h"
#include "Common/Settings/SettingsXmlText.h"
#include "Common/Settings/XmlUtils.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace {

const char* const kRootName = "root";
const char* const kArrayItemName = "ArrayElement";
const char* const kPListRootName = "plist";
const char* const kTypeAttribute = "type";

using XmlUtils::DocHolder;
using XmlUtils::NodeHolder;

// The attributes that decide how an element reads, fetched in one walk.
// The document is read in place, as a copy of it would read (see
// XmlUtils::GetDetachedAttribValues).
struct SElementTags {
    explicit SElementTags(XmlUtils::_xmlNode* element)
    {
        static const char* const kNames[] = {"lang", "plat", kTypeAttribute};
        std::string* values[] = {&lang, &plat, &type};
        std::string read[3];
        XmlUtils::GetDetachedAttribValues(element, kNames, read, 3);
        for (int i = 0; i < 3; ++i) {
            *values[i] = std::move(read[i]);
        }
    }
    std::string lang;
    std::string plat;
    std::string type;
};

// The type tag of an element that passes the language and platform filters,
// an untyped element taken as a map when it has child elements and as a
// string when it has none; "" when the element is filtered out.
std::string FilteredTypeOf(XmlUtils::_xmlNode* element, const SElementTags& tags)
{
    if (element == nullptr) {
        return std::string();
    }
    if (!CSettingsObject::ValidForCurrentLangAndPlat(tags.lang, tags.plat)) {
        return std::string();
    }
    if (tags.type.empty()) {
        return XmlUtils::GetChildCount(element) > 0 ? CSettingsMap::GetClassTypeName()
                                                    : CSettingsString::GetClassTypeName();
    }
    return tags.type;
}

// All text inside the element, white space removed at both ends.
std::string TrimmedValue(XmlUtils::_xmlNode* element)
{
    return StringUtilities::Trim_Copy(XmlUtils::GetDetachedNodeValue(element));
}

std::string KEStringValue(XmlUtils::_xmlNode* element)
{
    std::string text = TrimmedValue(element);
    StringUtilities::IReplaceAll(text, SettingsXmlText::kRightBracketMarkup, "]");
    return text;
}

// Reads a leaf of class T whose text convert turns into its value.
template <class T, class Convert>
std::shared_ptr<T> ReadLeaf(XmlUtils::_xmlNode* element, const SElementTags& tags, Convert convert)
{
    if (FilteredTypeOf(element, tags) != T::GetClassTypeName()) {
        return nullptr;
    }
    return T::New(convert(element));
}

// The type tags this reader knows; "Integer" and "integer " are none.
bool IsKnownType(const std::string& type)
{
    for (const std::string& known :
         {CSettingsMap::GetClassTypeName(), CSettingsInteger::GetClassTypeName(), CSettingsString::GetClassTypeName(),
          CSettingsBool::GetClassTypeName(), CSettingsBytes::GetClassTypeName(), CSettingsArray::GetClassTypeName(),
          CSettingsDouble::GetClassTypeName(), CSettingsKEString::GetClassTypeName(),
          CSettingsNULL::GetClassTypeName()}) {
        if (type == known) {
            return true;
        }
    }
    return false;
}

// An element that passes the filters but whose type this reader does not
// know: its type and its text as written, which its map keeps aside.
std::optional<CSettingsMap::SLeftOut> LeftOut(XmlUtils::_xmlNode* element)
{
    const SElementTags tags(element);
    if (tags.type.empty() || IsKnownType(tags.type) ||
        !CSettingsObject::ValidForCurrentLangAndPlat(tags.lang, tags.plat)) {
        return std::nullopt;
    }
    return CSettingsMap::SLeftOut{tags.type, XmlUtils::GetDetachedNodeValue(element), XmlUtils::GetChildCount(element)};
}

// Each class's reader with the element's tags already fetched; the public
// ReadFromXMLNode of each class fetches them and comes here.
CSettingsMapPtr ReadMap(XmlUtils::_xmlNode* element, const SElementTags& tags);
CSettingsArrayPtr ReadArray(XmlUtils::_xmlNode* element, const SElementTags& tags);
CSettingsObjectPtr ReadAny(XmlUtils::_xmlNode* element);

CSettingsStringPtr ReadString(XmlUtils::_xmlNode* element, const SElementTags& tags)
{
    if (FilteredTypeOf(element, tags) != CSettingsString::GetClassTypeName()) {
        return nullptr;
    }
    return CSettingsString::NewAsWritten(XmlUtils::GetDetachedNodeValue(element));
}

CSettingsKEStringPtr ReadKEString(XmlUtils::_xmlNode* element, const SElementTags& tags)
{
    return ReadLeaf<CSettingsKEString>(element, tags, KEStringValue);
}

// A number element whose text is no number of its type (past 64 bits,
// "2.5abc", "  2  ") is kept as that text, which no setting takes as a
// number: read as 0, it would come in as another value.
template <class T>
CSettingsObjectPtr ReadNumber(XmlUtils::_xmlNode* element, const SElementTags& tags)
{
    if (FilteredTypeOf(element, tags) != T::GetClassTypeName()) {
        return nullptr;
    }
    const std::string written = XmlUtils::GetDetachedNodeValue(element);
    if constexpr (std::is_same_v<T, CSettingsInteger>) {
        return SettingsNumber::IntegerOrText(written);
    } else {
        return SettingsNumber::DoubleOrText(written);
    }
}

CSettingsIntegerPtr ReadInteger(XmlUtils::_xmlNode* element, const SElementTags& tags)
{
    return CSettingsInteger::CastToInteger(ReadNumber<CSettingsInteger>(element, tags));
}

CSettingsDoublePtr ReadDouble(XmlUtils::_xmlNode* element, const SElementTags& tags)
{
    return CSettingsDouble::CastToDouble(ReadNumber<CSettingsDouble>(element, tags));
}

CSettingsBoolPtr ReadBool(XmlUtils::_xmlNode* element, const SElementTags& tags)
{
    if (FilteredTypeOf(element, tags) != CSettingsBool::GetClassTypeName()) {
        return nullptr;
    }
    return CSettingsBool::NewAsWritten(XmlUtils::GetDetachedNodeValue(element));
}

CSettingsBytesPtr ReadBytes(XmlUtils::_xmlNode* element, const SElementTags& tags)
{
    // Not trimmed: Base64 broken over lines is no Base64 here.
    return ReadLeaf<CSettingsBytes>(element, tags, [](XmlUtils::_xmlNode* e) {
        return StringUtilities::GetBytesFromBase64(XmlUtils::GetDetachedNodeValue(e));
    });
}

CSettingsNULLPtr ReadNULL(XmlUtils::_xmlNode* element, const SElementTags& tags)
{
    if (FilteredTypeOf(element, tags) != CSettingsNULL::GetClassTypeName()) {
        return nullptr;
    }
    return CSettingsNULL::New();
}

CSettingsMapPtr ReadMap(XmlUtils::_xmlNode* element, const SElementTags& tags)
{
    if (FilteredTypeOf(element, tags) != CSettingsMap::GetClassTypeName()) {
        return nullptr;
    }
    const CSettingsMapPtr map = CSettingsMap::New();
    for (XmlUtils::_xmlNode* child = XmlUtils::GetChildNode(element, 0); child != nullptr;
         child = XmlUtils::GetNextNode(child)) {
        // Later variants of one name replace earlier ones: of the language
        // variants that pass the filter, the last one stays.
        const CSettingsObjectPtr value = ReadAny(child);
        if (value) {
            map->SetKeyAndObject(XmlUtils::GetNodeName(child), value);
        } else if (std::optional<CSettingsMap::SLeftOut> left = LeftOut(child)) {
            map->NoteLeftOut(XmlUtils::GetNodeName(child), std::move(*left));
        }
    }
    return map;
}

CSettingsArrayPtr ReadArray(XmlUtils::_xmlNode* element, const SElementTags& tags)
{
    if (FilteredTypeOf(element, tags) != CSettingsArray::GetClassTypeName()) {
        return nullptr;
    }
    const CSettingsArrayPtr array = CSettingsArray::New();
    for (XmlUtils::_xmlNode* child = XmlUtils::GetChildNode(element, 0); child != nullptr;
         child = XmlUtils::GetNextNode(child)) {
        const CSettingsObjectPtr item = ReadAny(child);
        if (item && XmlUtils::GetNodeName(child) == kArrayItemName) {
            array->AddObject(item);
        }
    }
    return array;
}

CSettingsObjectPtr ReadAny(XmlUtils::_xmlNode* element)
{
    if (element == nullptr) {
        return nullptr;
    }
    const SElementTags tags(element);
    const std::string& type = tags.type;
    if (type.empty()) {
        if (XmlUtils::GetChildCount(element) > 0) {
            return ReadMap(element, tags);
        }
        return ReadString(element, tags);
    }
    // Exact comparison: "Integer" is no type.
    if (type == CSettingsMap::GetClassTypeName()) {
        return ReadMap(element, tags);
    }
    if (type == CSettingsInteger::GetClassTypeName()) {
        return ReadNumber<CSettingsInteger>(element, tags);
    }
    if (type == CSettingsString::GetClassTypeName()) {
        return ReadString(element, tags);
    }
    if (type == CSettingsBool::GetClassTypeName()) {
        return ReadBool(element, tags);
    }
    if (type == CSettingsBytes::GetClassTypeName()) {
        return ReadBytes(element, tags);
    }
    if (type == CSettingsArray::GetClassTypeName()) {
        return ReadArray(element, tags);
    }
    if (type == CSettingsDouble::GetClassTypeName()) {
        return ReadNumber<CSettingsDouble>(element, tags);
    }
    if (type == CSettingsKEString::GetClassTypeName()) {
        return ReadKEString(element, tags);
    }
    if (type == CSettingsNULL::GetClassTypeName()) {
        return ReadNULL(element, tags);
    }
    // A type this reader does not know, the file's: the element is left out.
    return nullptr;
}

} // namespace

// Readers ------------------------------------------------------------------

CSettingsObjectPtr CSettingsObject::ReadFromXMLFile(const std::string& path, std::string& errorText)
{
    try {
        DocHolder document(XmlUtils::LoadXmlDocumentWithWarningsOnErr(path, errorText));
        return ReadFromXMLDocument(document.get());
    } catch (const std::exception&) {
        return nullptr;
    }
}

CSettingsObjectPtr CSettingsObject::ReadFromXMLBuffer(const std::string& text)
{
    try {
        DocHolder document(XmlUtils::LoadXmlDocumentFromMemory(text));
        return ReadFromXMLDocument(document.get());
    } catch (const std::exception&) {
        return nullptr;
    }
}

CSettingsObjectPtr CSettingsObject::ReadFromXMLDocument(XmlUtils::_xmlDoc* document)
{
    if (document == nullptr) {
        return nullptr;
    }
    try {
        // Read in place: the settings readers see the tree as a copy of it
        // would show it. The property-list reader still works on a copy.
        XmlUtils::_xmlNode* root = XmlUtils::GetRootElement(document);
        if (root == nullptr) {
            return nullptr;
        }
        const std::string rootName = XmlUtils::GetNodeName(root);
        if (rootName == kPListRootName) {
            NodeHolder copy(XmlUtils::GetRootNode(document));
            // Read whatever version the file gives.
            return ReadFromPListNode(copy.get());
        }
        // A root of another name is read all the same: the names are the
        // file's.
        return ReadAny(root);
    } catch (const std::exception&) {
        return nullptr;
    }
}

CSettingsObjectPtr CSettingsObject::ReadFromXMLNode(XmlUtils::_xmlNode* element)
{
    return ReadAny(element);
}

CSettingsMapPtr CSettingsMap::ReadFromXMLNode(XmlUtils::_xmlNode* element)
{
    return ReadMap(element, SElementTags(element));
}

CSettingsMapPtr CSettingsMap::ReadFromXMLFile(const std::string& path, std::string& errorText)
{
    return CastToMap(CSettingsObject::ReadFromXMLFile(path, errorText));
}

CSettingsMapPtr CSettingsMap::ReadFromXMLBuffer(const std::string& text)
{
    return CastToMap(CSettingsObject::ReadFromXMLBuffer(text));
}

CSettingsArrayPtr CSettingsArray::ReadFromXMLNode(XmlUtils::_xmlNode* element)
{
    return ReadArray(element, SElementTags(element));
}

CSettingsArrayPtr CSettingsArray::ReadFromXMLFile(const std::string& path, std::string& errorText)
{
    return CastToArray(CSettingsObject::ReadFromXMLFile(path, errorText));
}

CSettingsNULLPtr CSettingsNULL::ReadFromXMLNode(XmlUtils::_xmlNode* element)
{
    return ReadNULL(element, SElementTags(element));
}

CSettingsStringPtr CSettingsString::ReadFromXMLNode(XmlUtils::_xmlNode* element)
{
    return ReadString(element, SElementTags(element));
}

CSettingsKEStringPtr CSettingsKEString::ReadFromXMLNode(XmlUtils::_xmlNode* element)
{
    return ReadKEString(element, SElementTags(element));
}

CSettingsIntegerPtr CSettingsInteger::ReadFromXMLNode(XmlUtils::_xmlNode* element)
{
    return ReadInteger(element, SElementTags(element));
}

CSettingsDoublePtr CSettingsDouble::ReadFromXMLNode(XmlUtils::_xmlNode* element)
{
    return ReadDouble(element, SElementTags(element));
}

CSettingsBoolPtr CSettingsBool::ReadFromXMLNode(XmlUtils::_xmlNode* element)
{
    return ReadBool(element, SElementTags(element));
}

CSettingsBytesPtr CSettingsBytes::ReadFromXMLNode(XmlUtils::_xmlNode* element)
{
    return ReadBytes(element, SElementTags(element));
}

// Writers ------------------------------------------------------------------

XmlUtils::_xmlNode* CSettingsObject::CreateXMLNode(const std::string& name) const
{
    NodeHolder element(XmlUtils::CreateNode(nullptr, name));
    XmlUtils::SetNodeAttribValue(element.get(), kTypeAttribute, GetTypeName());
    const std::string text = GetStringValue();
    if (!text.empty()) {
        // A character XML cannot hold would make the whole file unreadable.
        if (!XmlUtils::IsValidXmlText(text)) {
            throw std::invalid_argument("text of \"" + name + "\" cannot be written as XML");
        }
        AddContentToNode(element.get(), text);
    }
    return element.release();
}

void CSettingsObject::AddContentToNode(XmlUtils::_xmlNode* element, const std::string& text) const
{
    XmlUtils::SetNodeContent(element, text, true);
}

void CSettingsKEString::AddContentToNode(XmlUtils::_xmlNode* element, const std::string& text) const
{
    std::string escaped = text;
    StringUtilities::IReplaceAll(escaped, "]", SettingsXmlText::kRightBracketMarkup);
    XmlUtils::SetNodeContentCDATA(element, escaped);
}

XmlUtils::_xmlNode* CSettingsMap::CreateXMLNode(const std::string& name) const
{
    NodeHolder element(CSettingsObject::CreateXMLNode(name));
    for (const auto& [key, node] : mEntries) {
        NodeHolder child(node->CreateXMLNode(key));
        if (XmlUtils::AddNodeData(element.get(), child.get())) {
            child.release();
        }
    }
    return element.release();
}

XmlUtils::_xmlNode* CSettingsArray::CreateXMLNode(const std::string& name) const
{
    NodeHolder element(CSettingsObject::CreateXMLNode(name));
    for (const CSettingsObjectPtr& node : mObjectVector) {
        NodeHolder child(node->CreateXMLNode(kArrayItemName));
        if (XmlUtils::AddNodeData(element.get(), child.get())) {
            child.release();
        }
    }
    return element.release();
}

namespace {

void RequireReadableDepth(const CSettingsObject& tree, int levels)
{
    if (!tree.NestsWithin(levels, true)) {
        throw std::invalid_argument("settings tree nested too deeply to be read back");
    }
}

} // namespace

std::string CSettingsObject::GetXMLString(const std::string& name) const
{
    RequireReadableDepth(*this, XmlUtils::MaxElementDepth());
    const bool named = !name.empty();
    const DocHolder document = XmlUtils::NewXmlDocumentWithRoot(CreateXMLNode(named ? name : kRootName));
    return XmlUtils::GetDocumentStringAndFormat(document.get(), true, !named);
}

bool CSettingsObject::SaveXMLToFile(const std::string& path) const
{
    try {
        RequireReadableDepth(*this, XmlUtils::MaxElementDepth());
        const DocHolder document = XmlUtils::NewXmlDocumentWithRoot(CreateXMLNode(kRootName));
        return XmlUtils::SaveXmlDocument(path, document.get(), true);
    } catch (const std::exception&) {
        return false;
    }
}
