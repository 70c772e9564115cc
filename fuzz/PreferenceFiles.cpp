// Preference files as a user or an older version left them: the reader's
// version sniffing and conversion of the old forms, then the touch
// migration; the same text as a settings tree through both migrations. The
// driver's reader of its file and the reader of the same bytes that a
// restore (and the driver, of a restore file) uses take the same files and
// give the same settings (a compressed file is no exception); a file that
// holds something and does not read is set aside byte for byte. A flag
// element and a double element come in with their own text, as the
// document holds it: a setting judges that text, not the flag the general
// reading makes of it ("yes" is false there) nor the double it rounds to
// (9007199254740993 is 2^53 there), so a reader that dropped it would let
// such a value in. An element of a type the format does not know is kept
// aside under its name with its type, its text and how many elements it
// holds, at every depth, which a setting (or a map of settings) of that
// name refuses, so that a reader that dropped it silently would fail.
#include "Common/Settings/PrefsManager.h"
#include "Common/Settings/SettingsBool.h"
#include "Common/Settings/SettingsDouble.h"
#include "Common/Settings/SettingsMigration.h"
#include "Common/Settings/XmlUtils.h"
#include "fuzz/FileElements.h"
#include "fuzz/FuzzFile.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// The text each flag and double of a tree holds, by its path of keys.
void PFFlagTexts(const CSettingsMapPtr& map, const std::string& path,
                 std::map<std::string, std::optional<std::string>>& texts_IO)
{
    for (const std::string& key : map ? map->GetKeys() : std::vector<std::string>()) {
        const CSettingsObjectPtr entry = map->ObjectForKey(key);
        if (const CSettingsBoolPtr flag = CSettingsBool::CastToBool(entry)) {
            texts_IO[path + "/" + key] = flag->WrittenText();
        } else if (const CSettingsDoublePtr real = CSettingsDouble::CastToDouble(entry)) {
            texts_IO[path + "/" + key] = real->WrittenText();
        } else if (const CSettingsMapPtr inner = CSettingsMap::CastToMap(entry)) {
            PFFlagTexts(inner, path + "/" + key, texts_IO);
        }
    }
}

std::map<std::string, std::optional<std::string>> PFFlagTexts(const CSettingsMapPtr& map)
{
    std::map<std::string, std::optional<std::string>> texts;
    PFFlagTexts(map, std::string(), texts);
    return texts;
}

// Every flag and double of the tree read from the document whose element is
// the only one of its name among its siblings holds exactly that element's
// text; such an element of a type the format does not know is kept aside
// under its name, with its type and text.
void PFCheckElements(XmlUtils::_xmlNode* element, const CSettingsMapPtr& map)
{
    static const char* const kTags[] = {"type", "lang", "plat"};
    std::map<std::string, int> names;
    for (XmlUtils::_xmlNode* child = XmlUtils::GetChildNode(element, 0); child != nullptr;
         child = XmlUtils::GetNextNode(child)) {
        ++names[XmlUtils::GetNodeName(child)];
    }
    for (XmlUtils::_xmlNode* child = XmlUtils::GetChildNode(element, 0); child != nullptr;
         child = XmlUtils::GetNextNode(child)) {
        const std::string name = XmlUtils::GetNodeName(child);
        if (names[name] != 1) {
            continue;
        }
        std::string tags[3];
        XmlUtils::GetDetachedAttribValues(child, kTags, tags, 3);
        const std::string text = XmlUtils::GetDetachedNodeValue(child);
        const CSettingsObjectPtr entry = map->ObjectForKey(name);
        if (const CSettingsBoolPtr flag = CSettingsBool::CastToBool(entry)) {
            if (flag->WrittenText() != text) {
                orvelfuzz::Fail("PreferenceFiles", "the flag " + name + " does not hold its element's own text");
            }
        } else if (const CSettingsDoublePtr real = CSettingsDouble::CastToDouble(entry)) {
            if (real->WrittenText() != text) {
                orvelfuzz::Fail("PreferenceFiles", "the double " + name + " does not hold its element's own text");
            }
        } else if (const CSettingsMapPtr inner = CSettingsMap::CastToMap(entry)) {
            PFCheckElements(child, inner);
        } else if (!tags[0].empty() && !orvelfuzz::IsFileFormatType(tags[0]) &&
                   CSettingsObject::ValidForCurrentLangAndPlat(tags[1], tags[2])) {
            const CSettingsMap::SLeftOut* left = map->LeftOut(name);
            // A map of such a type too, with the count of what it holds.
            if (entry || left == nullptr || left->type != tags[0] || left->text != text ||
                left->elements != XmlUtils::GetChildCount(child)) {
                orvelfuzz::Fail("PreferenceFiles", name + ", of the type \"" + tags[0] +
                                                       "\" the format does not know, is not kept aside as written");
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::RefuseAssertions("PreferenceFiles");
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string path = orvelfuzz::ScratchFolderFile("com.orvel.touch.prefs", data, size);
    const auto manager = CPrefsManager::New(path);
    CSettingsMapPtr read;
    {
        // What it makes of the file's version, judged from the version
        // element of a file of today's form, with or without the
        // declaration.
        const orvelfuzz::CLogLines said;
        read = manager->ReadPrefs();
        orvelfuzz::CheckVersionLine("PreferenceFiles", bytes, path, said.Lines());
    }
    // A file that holds something and does not read is set aside whole.
    const std::string aside = path + ".unreadable";
    std::ifstream kept(aside, std::ios::binary);
    const std::string keptBytes{std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()};
    const bool blank = bytes.find_first_not_of(" \t\r\n") == std::string::npos;
    if (!read && !blank && (!kept.is_open() || keptBytes != bytes)) {
        orvelfuzz::Fail("PreferenceFiles", "a file that does not read was not set aside whole");
    }
    kept.close();
    std::remove(aside.c_str());
    const CSettingsMapPtr fromText = CPrefsManager::ReadPrefsText(bytes);
    if (static_cast<bool>(read) != static_cast<bool>(fromText) ||
        (read && (read->GetASN1Binary() != fromText->GetASN1Binary() || PFFlagTexts(read) != PFFlagTexts(fromText)))) {
        orvelfuzz::Fail("PreferenceFiles", std::string("the file's reader ") + (read ? "reads it" : "refuses it") +
                                               ", the restore's reader " + (fromText ? "reads it" : "refuses it"));
    }
    if (read) {
        try {
            (void)read->GetXMLString("");
        } catch (const std::invalid_argument&) {
        }
    }

    const CSettingsMapPtr tree = CSettingsMap::CastToMap(CSettingsObject::ReadFromXMLBuffer(bytes));
    if (tree) {
        std::string why;
        long line = 0;
        XmlUtils::DocHolder document(XmlUtils::LoadXmlDocumentFromMemoryWithErr(bytes, why, line));
        XmlUtils::_xmlNode* root = XmlUtils::GetRootElement(document.get());
        // A property list is read by its own rules.
        if (root != nullptr && XmlUtils::GetNodeName(root) != "plist") {
            PFCheckElements(root, tree);
        }
        (void)SettingsMigration::MigrateTouch(CSettingsMap::CastToMap(tree->DeepCopy()));
        (void)SettingsMigration::MigratePen(CSettingsMap::CastToMap(tree->DeepCopy()));
    }
    return 0;
}
