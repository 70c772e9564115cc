#pragma once

#include "Common/Commands/Languages.h"
#include "Common/Foundation/PlatformSeam.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct LanguageTableEntry {
    std::string isoCode;
    ELanguage language;
};

// The driver's user-interface language and its localized texts. The
// language is the one of the installed localization (its "Language" text),
// not the system's preference.
class CLanguageManager {
public:
    // Made on first use as the platform's language manager.
    static CLanguageManager* SharedInstance();
    static void DisposeInstance();
    // Makes the platform's language manager.
    using PlatformSeam = CPlatformSeam<CLanguageManager, std::unique_ptr<CLanguageManager> (*)()>;

    virtual ELanguage GetCurrentLanguage() = 0;
    virtual std::string GetLocalizedString(const std::string& key_I, uint16_t index_I) = 0;
    virtual ~CLanguageManager();

    CLanguageManager(const CLanguageManager&) = delete;
    CLanguageManager& operator=(const CLanguageManager&) = delete;

    // The ISO code of the current language; "" when the table has none for it.
    std::string GetISOLanguageCode();

    const std::vector<LanguageTableEntry>& LanguageTable() const { return mLanguageTable; }

protected:
    CLanguageManager();

private:
    std::vector<LanguageTableEntry> mLanguageTable;
};
