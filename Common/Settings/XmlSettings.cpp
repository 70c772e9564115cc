// The XML form of settings trees: one element per node, named by its key
// ("ArrayElement" for array items), its class in the "type" attribute.
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/StringUtilities.h"
#include "Common/Settings/SettingsArray.h"
#include "Common/Settings/SettingsBool.h"
#include "Common/Settings/SettingsBytes.h"
#include "Common/Settings/SettingsDouble.h"
#include "Common/Settings/SettingsInteger.h"
#include "Common/Settings/SettingsKEString.h"
#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/SettingsNULL.h"
#include "Common/Settings/SettingsString.h"
#include "Common/Settings/SettingsXmlText.h"
#include "Common/Settings/XmlUtils.h"

#include <memory>
#include <stdexcept>

namespace {

const char* const kRootName = "root";
const char* const kArrayItemName = "ArrayElement";
const char* const kPListRootName = "plist";
const char* const kTypeAttribute = "type";

using XmlUtils::DocHolder;
using XmlUtils::NodeHolder;
using SettingsXmlText::TrimmedValue;

// The type tag of an element that passes the language and platform filters,
// an untyped element taken as a map when it has child elements and as a
// string when it has none; "" when the element is filtered out.
std::string FilteredTypeOf(XmlUtils::_xmlNode* element)
{
    if (element == nullptr) {
        return std::string();
    }
    if (!CSettingsObject::ValidForCurrentLangAndPlat(XmlUtils::GetNodeAttribValue(element, "lang"),
                                                     XmlUtils::GetNodeAttribValue(element, "plat"))) {
        return std::string();
    }
    std::string type = XmlUtils::GetNodeAttribValue(element, kTypeAttribute);
    if (type.empty()) {
        type = XmlUtils::GetChildCount(element) > 0 ? CSettingsMap::GetClassTypeName()
                                                    : CSettingsString::GetClassTypeName();
    }
    return type;
}

// Reads a leaf of class T whose text convert turns into its value.
template <class T, class Convert>
std::shared_ptr<T> ReadLeaf(XmlUtils::_xmlNode* element, Convert convert)
{
    if (FilteredTypeOf(element) != T::GetClassTypeName()) {
        return nullptr;
    }
    return T::New(convert(element));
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
        NodeHolder root(XmlUtils::GetRootNode(document));
        if (!root) {
            return nullptr;
        }
        const std::string rootName = XmlUtils::GetNodeName(root.get());
        if (rootName == kPListRootName) {
            const std::string version = XmlUtils::GetNodeAttribValue(root.get(), "version");
            ORV_ASSERT(version == "1.0");
            return ReadFromPListNode(root.get());
        }
        ORV_ASSERT_TEXT(rootName == kRootName, "rootName == SETTINGS_NODE_ROOT_ID");
        return ReadFromXMLNode(root.get());
    } catch (const std::exception&) {
        return nullptr;
    }
}

CSettingsObjectPtr CSettingsObject::ReadFromXMLNode(XmlUtils::_xmlNode* element)
{
    if (element == nullptr) {
        return nullptr;
    }
    const std::string type = XmlUtils::GetNodeAttribValue(element, kTypeAttribute);
    if (type.empty()) {
        if (XmlUtils::GetChildCount(element) > 0) {
            return CSettingsMap::ReadFromXMLNode(element);
        }
        return CSettingsString::ReadFromXMLNode(element);
    }
    // Exact comparison: "Integer" is no type.
    if (type == CSettingsMap::GetClassTypeName()) {
        return CSettingsMap::ReadFromXMLNode(element);
    }
    if (type == CSettingsInteger::GetClassTypeName()) {
        return CSettingsInteger::ReadFromXMLNode(element);
    }
    if (type == CSettingsString::GetClassTypeName()) {
        return CSettingsString::ReadFromXMLNode(element);
    }
    if (type == CSettingsBool::GetClassTypeName()) {
        return CSettingsBool::ReadFromXMLNode(element);
    }
    if (type == CSettingsBytes::GetClassTypeName()) {
        return CSettingsBytes::ReadFromXMLNode(element);
    }
    if (type == CSettingsArray::GetClassTypeName()) {
        return CSettingsArray::ReadFromXMLNode(element);
    }
    if (type == CSettingsDouble::GetClassTypeName()) {
        return CSettingsDouble::ReadFromXMLNode(element);
    }
    if (type == CSettingsKEString::GetClassTypeName()) {
        return CSettingsKEString::ReadFromXMLNode(element);
    }
    if (type == CSettingsNULL::GetClassTypeName()) {
        return CSettingsNULL::ReadFromXMLNode(element);
    }
    ORV_ASSERT_MSG("Unknown node type");
    return nullptr;
}

CSettingsMapPtr CSettingsMap::ReadFromXMLNode(XmlUtils::_xmlNode* element)
{
    if (FilteredTypeOf(element) != GetClassTypeName()) {
        return nullptr;
    }
    const CSettingsMapPtr map = New();
    for (XmlUtils::_xmlNode* child = XmlUtils::GetChildNode(element, 0); child != nullptr;
         child = XmlUtils::GetNextNode(child)) {
        // Later variants of one name replace earlier ones: of the language
        // variants that pass the filter, the last one stays.
        const CSettingsObjectPtr value = CSettingsObject::ReadFromXMLNode(child);
        if (value) {
            map->SetKeyAndObject(XmlUtils::GetNodeName(child), value);
        }
    }
    return map;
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
    if (FilteredTypeOf(element) != GetClassTypeName()) {
        return nullptr;
    }
    const CSettingsArrayPtr array = New();
    for (XmlUtils::_xmlNode* child = XmlUtils::GetChildNode(element, 0); child != nullptr;
         child = XmlUtils::GetNextNode(child)) {
        const CSettingsObjectPtr item = CSettingsObject::ReadFromXMLNode(child);
        if (item && XmlUtils::GetNodeName(child) == kArrayItemName) {
            array->AddObject(item);
        }
    }
    return array;
}

CSettingsArrayPtr CSettingsArray::ReadFromXMLFile(const std::string& path, std::string& errorText)
{
    return CastToArray(CSettingsObject::ReadFromXMLFile(path, errorText));
}

CSettingsNULLPtr CSettingsNULL::ReadFromXMLNode(XmlUtils::_xmlNode* element)
{
    if (FilteredTypeOf(element) != GetClassTypeName()) {
        return nullptr;
    }
    return New();
}

CSettingsStringPtr CSettingsString::ReadFromXMLNode(XmlUtils::_xmlNode* element)
{
    return ReadLeaf<CSettingsString>(element, TrimmedValue);
}

CSettingsKEStringPtr CSettingsKEString::ReadFromXMLNode(XmlUtils::_xmlNode* element)
{
    return ReadLeaf<CSettingsKEString>(element, SettingsXmlText::KEStringValue);
}

CSettingsIntegerPtr CSettingsInteger::ReadFromXMLNode(XmlUtils::_xmlNode* element)
{
    return ReadLeaf<CSettingsInteger>(element,
                                      [](XmlUtils::_xmlNode* e) { return StringToInteger(TrimmedValue(e), 0); });
}

CSettingsDoublePtr CSettingsDouble::ReadFromXMLNode(XmlUtils::_xmlNode* element)
{
    return ReadLeaf<CSettingsDouble>(element,
                                     [](XmlUtils::_xmlNode* e) { return StringToDouble(TrimmedValue(e), 0.0); });
}

CSettingsBoolPtr CSettingsBool::ReadFromXMLNode(XmlUtils::_xmlNode* element)
{
    return ReadLeaf<CSettingsBool>(element, [](XmlUtils::_xmlNode* e) { return StringToBool(TrimmedValue(e), false); });
}

CSettingsBytesPtr CSettingsBytes::ReadFromXMLNode(XmlUtils::_xmlNode* element)
{
    // Not trimmed: Base64 broken over lines is no Base64 here.
    return ReadLeaf<CSettingsBytes>(
        element, [](XmlUtils::_xmlNode* e) { return StringUtilities::GetBytesFromBase64(XmlUtils::GetNodeValue(e)); });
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
