// Preference files as a user or an older version left them: the reader's
// version sniffing and conversion of the old forms, then the touch
// migration; the same text as a settings tree through both migrations. The
// driver's reader of its file and the reader of the same bytes that a
// restore (and the driver, of a restore file) uses take the same files and
// give the same settings.
#include "Common/Settings/PrefsManager.h"
#include "Common/Settings/SettingsMigration.h"
#include "fuzz/FuzzFile.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::SilenceDiagnostics();
    const auto manager = CPrefsManager::New(orvelfuzz::ScratchFileWith(data, size));
    const CSettingsMapPtr read = manager->ReadPrefs();
    const CSettingsMapPtr fromText = CPrefsManager::ReadPrefsText(std::string(reinterpret_cast<const char*>(data), size));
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

    const std::string text(reinterpret_cast<const char*>(data), size);
    const CSettingsMapPtr tree = CSettingsMap::CastToMap(CSettingsObject::ReadFromXMLBuffer(text));
    if (tree) {
        (void)SettingsMigration::MigrateTouch(CSettingsMap::CastToMap(tree->DeepCopy()));
        (void)SettingsMigration::MigratePen(CSettingsMap::CastToMap(tree->DeepCopy()));
    }
    return 0;
}
