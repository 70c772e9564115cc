#pragma once

// A preference file's entries as its elements write them, read by the
// oracles from the document itself: an entry is judged by its element's
// type and own text, not by the value the settings reader made of it (a
// double it rounded, an element of a type it does not know left out).
#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/SettingsObject.h"
#include "Common/Settings/XmlUtils.h"
#include "fuzz/FuzzSupport.h"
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

// The file's version: a whole number of 32 bits, 1 on, written as an
// integer (text is an older writer's, which counts as 3).
inline const SSetting& VersionRow()
{
    static constexpr SSetting kVersion = Setting("TouchPrefsVersion", EParameterIDNothing, ESettingType::eInt32,
                                                 ESettingLife::eSaved)
                                             .Ranged(1, 2147483647);
    return kVersion;
}

// Whether a preference file's text is of today's form, as this oracle reads
// the format: a document whose root is a map of settings, neither a
// property list nor the wrapper of an older form (<TouchPrefs ver="2">, of
// the versions 0 to 2), which keeps its version outside the settings.
inline bool IsTodaysForm(const std::string& text)
{
    std::string why;
    long line = 0;
    XmlUtils::DocHolder document(XmlUtils::LoadXmlDocumentFromMemoryWithErr(text, why, line));
    XmlUtils::_xmlNode* root = document ? XmlUtils::GetRootElement(document.get()) : nullptr;
    if (root == nullptr) {
        return false;
    }
    const std::string name = XmlUtils::GetNodeName(root);
    const std::string older = name == "TouchPrefs" ? XmlUtils::GetNodeAttribValue(root, "ver") : std::string();
    if (name == "plist" || older == "0" || older == "1" || older == "2") {
        return false;
    }
    return CSettingsMap::CastToMap(CSettingsObject::ReadFromXMLDocument(document.get())) != nullptr;
}

// A preference file's document, when the settings the driver reads from
// the text are the document's own, its version aside (the current form: an
// older one is converted, and its entries stand elsewhere); its root's
// elements, else none known.
class CFileDocument {
public:
    CFileDocument(const std::string& text, const CSettingsMapPtr& read) : mTodaysForm(IsTodaysForm(text))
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
    // Of today's form (IsTodaysForm), whose version is an element of it; an
    // older form's is outside its settings.
    bool TodaysForm() const { return mTodaysForm; }

private:
    XmlUtils::DocHolder mDocument;
    CFileElements mRoot;
    bool mTodaysForm = false;
};

// The line the driver's reading of its file at `path` is due of the file's
// version, judged from the version element at the top of a file of today's
// form, whether or not the text has a declaration: none for a version it
// uses (an integer element 1 to 2147483647, or text, an older writer's) or
// a file of no such form; else that it reads the file without one, as it
// is, quoting the element and why, or saying there is none.
inline std::optional<std::string> DueVersionLine(const std::string& text, const std::string& path)
{
    if (!IsTodaysForm(text)) {
        return std::nullopt;
    }
    std::string why;
    long line = 0;
    XmlUtils::DocHolder document(XmlUtils::LoadXmlDocumentFromMemoryWithErr(text, why, line));
    const SEntryForm version = CFileElements(XmlUtils::GetRootElement(document.get())).Form(VersionRow().name).value();
    const std::string head = "The touch preferences " + path + " give no usable version";
    const std::string tail = "; they are read as they are.";
    if (version.kind == SEntryForm::EKind::eAbsent) {
        return head + tail;
    }
    if (version.kind == SEntryForm::EKind::eText && version.numberElement.empty()) {
        return std::nullopt;
    }
    const SEntryVerdict verdict = JudgeEntry(VersionRow(), version);
    if (verdict.state != SEntryVerdict::EState::eUnfit) {
        return std::nullopt;
    }
    return head + ": TouchPrefsVersion " + verdict.shown + " does not fit (" + ReasonOf(VersionRow(), verdict) + ")" +
           tail;
}

// The lines said that speak of a touch preference file's version.
inline std::vector<std::string> VersionLines(const std::vector<std::string>& lines)
{
    std::vector<std::string> said;
    for (const std::string& line : lines) {
        if (line.starts_with("The touch preferences ") && line.find(" give no usable version") != std::string::npos) {
            said.push_back(line);
        }
    }
    return said;
}

// Fails `target` unless the reading that said `lines` said of the file's
// version exactly the line due (DueVersionLine), or none.
inline void CheckVersionLine(const char* target, const std::string& text, const std::string& path,
                             const std::vector<std::string>& lines)
{
    const std::optional<std::string> due = DueVersionLine(text, path);
    const std::vector<std::string> said = VersionLines(lines);
    if (said != (due ? std::vector<std::string>{*due} : std::vector<std::string>{})) {
        Fail(target, std::to_string(said.size()) + " lines of the file's version where " + (due ? "one" : "none") +
                         " was due" + (due ? ": " + *due : std::string()) +
                         (said.empty() ? std::string() : "; said: " + said.front()));
    }
}

} // namespace orvelfuzz
