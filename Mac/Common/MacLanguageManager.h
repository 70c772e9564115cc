#pragma once

#include "Common/Commands/LanguageManager.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The language manager of this platform: texts come from the string tables
// of the application bundle, through the resource loader that unscrambles
// them.
class CMacLanguageManager : public CLanguageManager {
public:
    // Looks a key up in one string table of the bundle (an empty table name
    // is the default table) and gives the default text for a missing key.
    using StringSource = std::function<std::string(const std::string& key, const std::string& defaultText,
                                                   const std::string& table)>;

    // Reads the main bundle.
    CMacLanguageManager();
    // The maker behind CLanguageManager::SharedInstance.
    static std::unique_ptr<CLanguageManager> New();
    explicit CMacLanguageManager(StringSource source_I);

    // The number that the localized "Language" text starts with; one beyond
    // the table is reported and taken as American English, a negative one is
    // kept (it has no ISO code).
    ELanguage GetCurrentLanguage() override;

    // The default table first, then "Devices", then the key itself; a text
    // that reads "????" counts as missing.
    std::string CopyLocalizedCFString(const std::string& key_I);
    std::string GetLocalizedString(const std::string& key_I);
    // The text of "<key>:<index>".
    std::string GetLocalizedString(const std::string& key_I, uint16_t index_I) override;

    // The leading decimal integer of a text (after white space, with an
    // optional sign), saturated to 32 bits; 0 when the text has none.
    static int32_t LeadingInteger(const std::string& text_I);

private:
    StringSource mSource;
};

extern "C" {
// A new UTF-8 copy of the key's localized text, made sure the language
// manager exists; the caller frees it with free(). Null for a null key.
char* ZTKCopyLocalizedCFString(const char* key);
// The key's localized text; the pointer stays valid for the life of the
// process. Null for a null key.
const char* ZTKLocalizedString(const char* key);
}
