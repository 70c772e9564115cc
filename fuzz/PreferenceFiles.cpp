// Preference files as a user or an older version left them: the reader's
// version sniffing and conversion of the old forms, then the touch
// migration; the same text as a settings tree through both migrations. The
// driver's reader of its file and the reader of the same bytes that a
// restore (and the driver, of a restore file) uses take the same files and
// give the same settings (a compressed file is no exception); a file that
// holds something and does not read is set aside byte for byte.
#include "Common/Settings/PrefsManager.h"
#include "Common/Settings/SettingsMigration.h"
#include "fuzz/FuzzFile.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::RefuseAssertions("PreferenceFiles");
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string path = orvelfuzz::ScratchFolderFile("com.orvel.touch.prefs", data, size);
    const auto manager = CPrefsManager::New(path);
    const CSettingsMapPtr read = manager->ReadPrefs();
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
        (read && read->GetASN1Binary() != fromText->GetASN1Binary())) {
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
        (void)SettingsMigration::MigrateTouch(CSettingsMap::CastToMap(tree->DeepCopy()));
        (void)SettingsMigration::MigratePen(CSettingsMap::CastToMap(tree->DeepCopy()));
    }
    return 0;
}
