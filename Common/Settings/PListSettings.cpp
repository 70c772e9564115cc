// The property-list form of settings trees ("plist", "dict", "key", ...).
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
#include "Common/Settings/SettingsNumber.h"
#include "Common/Settings/SettingsString.h"
#include "Common/Settings/SettingsXmlText.h"
#include "Common/Settings/XmlUtils.h"

#include <memory>
#include <stdexcept>

namespace {

using XmlUtils::DocHolder;
using XmlUtils::NodeHolder;
using SettingsXmlText::TrimmedValue;

bool IsNamed(XmlUtils::_xmlNode* element, const char* name)
{
    // Accepts null, so readers can be handed any node.
    return element != nullptr && XmlUtils::GetNodeName(element) == name;
}

// Appends child to parent, freeing it when that fails.
void Append(XmlUtils::_xmlNode* parent, XmlUtils::_xmlNode* child)
{
    NodeHolder held(child);
    // On success the parent owns the child and the holder lets go of it; otherwise the holder
    // frees it.
    if (XmlUtils::AddNodeData(parent, held.get())) {
        held.release();
    }
}

// The element name for each type tag.
const char* PListElementName(const std::string& type)
{
    // KEString shares the string element, and CreatePListNode marks it with a kestring attribute.
    // Bool and null have no entry here, because the writer handles them before looking up a name.
    if (type == CSettingsString::GetClassTypeName() || type == CSettingsKEString::GetClassTypeName()) {
        return "string";
    }
    if (type == CSettingsInteger::GetClassTypeName()) {
        return "integer";
    }
    if (type == CSettingsDouble::GetClassTypeName()) {
        return "real";
    }
    if (type == CSettingsBytes::GetClassTypeName()) {
        return "data";
    }
    if (type == CSettingsMap::GetClassTypeName()) {
        return "dict";
    }
    if (type == CSettingsArray::GetClassTypeName()) {
        return "array";
    }
    return nullptr;
}

} // namespace

// Readers ------------------------------------------------------------------

CSettingsObjectPtr CSettingsObject::ReadFromPListNode(XmlUtils::_xmlNode* element)
{
    // Chooses the node kind from the element name. plist reads only its child 0. date is read as a
    // plain string, so it is written back as string. A non-empty kestring attribute makes a
    // KEString, and true and false carry their value in the name. An unknown name gives null,
    // which the map and array readers skip.
    if (element == nullptr) {
        return nullptr;
    }
    const std::string name = XmlUtils::GetNodeName(element);
    if (name == "plist") {
        return ReadFromPListNode(XmlUtils::GetChildNode(element, 0));
    }
    if (name == "dict") {
        return CSettingsMap::ReadFromPListNode(element);
    }
    if (name == "array") {
        return CSettingsArray::ReadFromPListNode(element);
    }
    if (name == "string") {
        if (!XmlUtils::GetNodeAttribValue(element, "kestring").empty()) {
            return CSettingsKEString::ReadFromPListNode(element);
        }
        return CSettingsString::ReadFromPListNode(element);
    }
    if (name == "date") {
        return CSettingsString::ReadFromPListNode(element);
    }
    // A number whose text is no number of its type is kept as that text,
    // which no setting takes as a number.
    if (name == "integer") {
        return SettingsNumber::IntegerOrText(XmlUtils::GetNodeValue(element));
    }
    if (name == "real") {
        return SettingsNumber::DoubleOrText(XmlUtils::GetNodeValue(element));
    }
    if (name == "true" || name == "false") {
        return CSettingsBool::New(name == "true");
    }
    if (name == "data") {
        return CSettingsBytes::ReadFromPListNode(element);
    }
    // An element a property list does not have: the file's, left out.
    return nullptr;
}

CSettingsMapPtr CSettingsMap::ReadFromPListNode(XmlUtils::_xmlNode* element)
{
    // Pairs each key element with the next child that reads as a value; children before a key are
    // skipped unless they are named key. If keys a and b come in a row, followed by a string x, b
    // reads as no value, so a gets x and b is lost. An empty key text counts as no key, and a key
    // left at the end is dropped.
    if (!IsNamed(element, "dict")) {
        return nullptr;
    }
    const CSettingsMapPtr map = New();
    std::string pendingKey;
    for (XmlUtils::_xmlNode* child = XmlUtils::GetChildNode(element, 0); child != nullptr;
         child = XmlUtils::GetNextNode(child)) {
        const std::string childName = XmlUtils::GetNodeName(child);
        if (pendingKey.empty()) {
            if (childName == "key") {
                // Key text is trimmed; string values are not.
                pendingKey = TrimmedValue(child);
            }
            continue;
        }
        // A value that does not read (a second key included) leaves the
        // key waiting for the next one.
        const CSettingsObjectPtr value = CSettingsObject::ReadFromPListNode(child);
        if (value) {
            map->StoreEntry(pendingKey, value);
            pendingKey.clear();
        }
    }
    return map;
}

CSettingsArrayPtr CSettingsArray::ReadFromPListNode(XmlUtils::_xmlNode* element)
{
    if (!IsNamed(element, "array")) {
        return nullptr;
    }
    // Children that read as nothing, such as unknown elements, are dropped, so the items after
    // them move up.
    const CSettingsArrayPtr array = New();
    for (XmlUtils::_xmlNode* child = XmlUtils::GetChildNode(element, 0); child != nullptr;
         child = XmlUtils::GetNextNode(child)) {
        const CSettingsObjectPtr item = CSettingsObject::ReadFromPListNode(child);
        if (item) {
            array->AddObject(item);
        }
    }
    return array;
}

CSettingsStringPtr CSettingsString::ReadFromPListNode(XmlUtils::_xmlNode* element)
{
    if (!IsNamed(element, "string") && !IsNamed(element, "date")) {
        return nullptr;
    }
    return NewAsWritten(XmlUtils::GetNodeValue(element));
}

CSettingsKEStringPtr CSettingsKEString::ReadFromPListNode(XmlUtils::_xmlNode* element)
{
    return IsNamed(element, "string") ? New(SettingsXmlText::KEStringValue(element)) : nullptr;
}

CSettingsIntegerPtr CSettingsInteger::ReadFromPListNode(XmlUtils::_xmlNode* element)
{
    // The generic reader keeps a non-number as text, but this one returns only what CastToInteger
    // makes of the SettingsNumber result.
    return IsNamed(element, "integer") ? CastToInteger(SettingsNumber::IntegerOrText(XmlUtils::GetNodeValue(element)))
                                       : nullptr;
}

CSettingsDoublePtr CSettingsDouble::ReadFromPListNode(XmlUtils::_xmlNode* element)
{
    return IsNamed(element, "real") ? CastToDouble(SettingsNumber::DoubleOrText(XmlUtils::GetNodeValue(element)))
                                    : nullptr;
}

CSettingsBytesPtr CSettingsBytes::ReadFromPListNode(XmlUtils::_xmlNode* element)
{
    // The element text is taken as Base64.
    return IsNamed(element, "data") ? New(StringUtilities::GetBytesFromBase64(XmlUtils::GetNodeValue(element)))
                                    : nullptr;
}

// Writers ------------------------------------------------------------------

XmlUtils::_xmlNode* CSettingsObject::CreatePListNode() const
{
    const std::string type = GetTypeName();
    if (type == CSettingsBool::GetClassTypeName()) {
        // A bool becomes an element named by its string value, which is the name the reader takes
        // as the value.
        return XmlUtils::CreateNode(nullptr, GetStringValue());
    }
    // A null node, as a file may hold one, has no property-list form.
    if (type == CSettingsNULL::GetClassTypeName()) {
        return nullptr;
    }
    const char* name = PListElementName(type);
    // An unknown type asserts and gives null, which the map and array writers skip.
    if (name == nullptr) {
        ORV_ASSERT_MSG("Unknown type");
        return nullptr;
    }
    NodeHolder element(XmlUtils::CreateNode(nullptr, name));
    if (type == CSettingsKEString::GetClassTypeName()) {
        // The reader tests this attribute only for being non-empty.
        XmlUtils::SetNodeAttribValue(element.get(), "kestring", "1");
    }
    const std::string text = GetStringValue();
    // An empty text leaves the element empty. A text that is not valid XML throws
    // std::invalid_argument, and the holder frees the unfinished element.
    if (!text.empty()) {
        if (!XmlUtils::IsValidXmlText(text)) {
            throw std::invalid_argument("text cannot be written as XML");
        }
        AddContentToNode(element.get(), text);
    }
    return element.release();
}

XmlUtils::_xmlNode* CSettingsMap::CreatePListNode() const
{
    NodeHolder element(XmlUtils::CreateNode(nullptr, "dict"));
    // Each key element is appended just before its value, the order in which the map reader pairs
    // them. The value is made before the key is checked, so if the key throws, both holders free
    // what they hold.
    for (const auto& [key, node] : mEntries) {
        // A null entry has no element; its key alone would take the next
        // entry's value on reading, so it is left out entirely.
        NodeHolder value(node->CreatePListNode());
        if (!value) {
            continue;
        }
        if (!XmlUtils::IsValidXmlText(key)) {
            throw std::invalid_argument("key cannot be written as XML");
        }
        NodeHolder keyElement(XmlUtils::CreateNode(nullptr, "key"));
        XmlUtils::SetNodeContent(keyElement.get(), key, true);
        Append(element.get(), keyElement.release());
        Append(element.get(), value.release());
    }
    return element.release();
}

XmlUtils::_xmlNode* CSettingsArray::CreatePListNode() const
{
    NodeHolder element(XmlUtils::CreateNode(nullptr, "array"));
    // A null item has no element and is left out, so an array holding nulls reads back shorter.
    for (const CSettingsObjectPtr& node : mObjectVector) {
        NodeHolder item(node->CreatePListNode());
        if (item) {
            Append(element.get(), item.release());
        }
    }
    return element.release();
}

std::string CSettingsObject::GetPListString(bool declaration) const
{
    // Below the "plist" element.
    if (!NestsWithin(XmlUtils::MaxElementDepth() - 1, true)) {
        throw std::invalid_argument("settings tree nested too deeply to be read back");
    }
    NodeHolder root(XmlUtils::CreateNode(nullptr, "plist"));
    XmlUtils::SetNodeAttribValue(root.get(), "version", "1.0");
    // The tree's own node goes under plist, which has version 1.0. The declaration flag is passed
    // to the formatter.
    Append(root.get(), CreatePListNode());
    const DocHolder document = XmlUtils::NewXmlDocumentWithRoot(root.release());
    return XmlUtils::GetDocumentStringAndFormat(document.get(), true, declaration);
}
