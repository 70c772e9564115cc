#pragma once

// A preference file's entries as its elements write them, read by the
// oracles from the document itself: an entry is judged by its element's
// type and own text, not by the value the settings reader made of it (a
// double it rounded, an element of a type it does not know left out).
#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/SettingsObject.h"
#include "Common/Settings/XmlUtils.h"
#include "fuzz/NumberText.h"

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvelfuzz {

// The types the file format knows; "Integer" and "integer " are none.
inline bool IsFileFormatType(const std::string& type)
{
    for (const char* known : {"map", "array", "string", "integer", "double", "bool", "bytes", "kestring", "null"}) {
        if (type == known) {
            return true;
        }
    }
    return false;
}

// The child elements of one map element, by name, as the format reads
// them: an element for another language or platform is none; of several of
// one name the last of a type the format knows (or of none) is the entry,
// else the last of a type it does not know. Without an element no name is
// known here (the entries are then judged as the reader made them).
class CFileElements {
public:
    CFileElements() = default;

    explicit CFileElements(XmlUtils::_xmlNode* element) : mKnown(element != nullptr)
    {
        static const char* const kNames[] = {"type", "lang", "plat"};
        for (XmlUtils::_xmlNode* child = element != nullptr ? XmlUtils::GetChildNode(element, 0) : nullptr;
             child != nullptr; child = XmlUtils::GetNextNode(child)) {
            std::string tags[3];
            XmlUtils::GetDetachedAttribValues(child, kNames, tags, 3);
            if (!CSettingsObject::ValidForCurrentLangAndPlat(tags[1], tags[2])) {
                continue;
            }
            SElement& entry = mElements[XmlUtils::GetNodeName(child)];
            (tags[0].empty() || IsFileFormatType(tags[0]) ? entry.known : entry.unknown) = {child, tags[0]};
        }
    }

    // The entry the file writes under the name, as this oracle reads its
    // element (absent when there is none); none when no element is known.
    std::optional<SEntryForm> Form(const std::string& name) const
    {
        if (!mKnown) {
            return std::nullopt;
        }
        const auto found = mElements.find(name);
        if (found == mElements.end()) {
            return SEntryForm();
        }
        const STyped& element = found->second.known.node != nullptr ? found->second.known : found->second.unknown;
        return SEntryForm::OfElement(element.type, XmlUtils::GetDetachedNodeValue(element.node),
                                     XmlUtils::GetChildCount(element.node));
    }

    // The names of the entries of the map, those of a type the format does
    // not know too: of its elements where they are known, else the
    // reader's keys and those it left out.
    std::vector<std::string> Names(const CSettingsMapPtr& entries) const
    {
        std::vector<std::string> names;
        if (mKnown) {
            for (const auto& [name, element] : mElements) {
                names.push_back(name);
            }
        } else if (entries) {
            names = entries->KeysWithLeftOut();
        }
        return names;
    }

    // How many elements the entry's element of a type the format does not
    // know holds.
    size_t ElementsIn(const std::string& name, const CSettingsMapPtr& entries) const
    {
        if (mKnown) {
            const auto found = mElements.find(name);
            const bool unknown = found != mElements.end() && found->second.known.node == nullptr;
            return unknown ? XmlUtils::GetChildCount(found->second.unknown.node) : 0;
        }
        const CSettingsMap::SLeftOut* left = entries ? entries->LeftOut(name) : nullptr;
        return left != nullptr ? left->elements : 0;
    }

    // The elements of the map under the name (a map element, or an untyped
    // one with elements in it); none known when the entry is no map.
    CFileElements Child(const std::string& name) const
    {
        const auto found = mElements.find(name);
        if (!mKnown || found == mElements.end()) {
            return CFileElements();
        }
        const STyped& entry = found->second.known;
        const bool map = entry.node != nullptr &&
                         (entry.type == "map" || (entry.type.empty() && XmlUtils::GetChildCount(entry.node) > 0));
        return map ? CFileElements(entry.node) : CFileElements();
    }

    // The form of an entry: the element's where this oracle reads it, else
    // the reader's (an element it left out for its type included).
    SEntryForm FormOr(const std::string& name, const CSettingsMapPtr& entries) const
    {
        if (const std::optional<SEntryForm> form = Form(name)) {
            return *form;
        }
        const CSettingsObjectPtr entry = entries ? entries->ObjectForKey(name) : nullptr;
        const CSettingsMap::SLeftOut* left = entries && !entry ? entries->LeftOut(name) : nullptr;
        if (left != nullptr) {
            SEntryForm form;
            form.kind = SEntryForm::EKind::eUnknownType;
            form.type = left->type;
            form.text = left->text;
            return form;
        }
        return SEntryForm::Of(entry);
    }

private:
    struct STyped {
        XmlUtils::_xmlNode* node = nullptr;
        std::string type;
    };
    // The last element of a type the format knows, and of one it does not.
    struct SElement {
        STyped known;
        STyped unknown;
    };
    bool mKnown = false;
    std::map<std::string, SElement> mElements;
};

// A preference file's document, when the settings the driver reads from
// the text are the document's own, its version aside (the current form: an
// older one is converted, and its entries stand elsewhere); its root's
// elements, else none known.
class CFileDocument {
public:
    CFileDocument(const std::string& text, const CSettingsMapPtr& read)
    {
        const auto unversioned = [](const CSettingsObjectPtr& tree) {
            const CSettingsMapPtr map = CSettingsMap::CastToMap(tree ? tree->DeepCopy() : nullptr);
            if (map) {
                map->RemoveObjectForKey("TouchPrefsVersion");
            }
            return map;
        };
        const CSettingsMapPtr plain = unversioned(CSettingsObject::ReadFromXMLBuffer(text));
        if (!read || !plain || !plain->IsEqualTo(unversioned(read))) {
            return;
        }
        std::string why;
        long line = 0;
        mDocument.reset(XmlUtils::LoadXmlDocumentFromMemoryWithErr(text, why, line));
        XmlUtils::_xmlNode* root = mDocument ? XmlUtils::GetRootElement(mDocument.get()) : nullptr;
        if (root != nullptr && XmlUtils::GetNodeName(root) != "plist") {
            mRoot = CFileElements(root);
        }
    }

    const CFileElements& Root() const { return mRoot; }

private:
    XmlUtils::DocHolder mDocument;
    CFileElements mRoot;
};

} // namespace orvelfuzz
