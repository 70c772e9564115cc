/*
 * Pairs each user-interface language with an ISO code and serves the platform's language manager
 * as one shared instance. The platform subclass answers the current language, and
 * GetISOLanguageCode looks that language up in the table built here.
 */
#include "Common/Commands/LanguageManager.h"

#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/SingleInstance.h"

// Two languages may share a code ("en" for both Englishes, "pt" for Portuguese and Brazilian).
// Lookups go from language to code, so the duplicate codes never clash.
CLanguageManager::CLanguageManager()
    : mLanguageTable{
          {"en", EAmericanEnglish}, {"zh_CN", EChineseSimplified}, {"zh_TW", EChineseTraditional},
          {"en", EEuropeanEnglish}, {"fr", EFrench},                {"de", EGerman},
          {"ja", EJapanese},        {"ko", EKorean},                {"it", EItalian},
          {"es", ESpanish},         {"pt", EPortuguese},            {"pt", EBrazilian},
          {"nl", EDutch},           {"ru", ERussian},               {"sv", ESwedish},
          {"pl", EPolish},          {"da", EDanish},                {"fi", EFinnish},
          {"no", ENorwegian},       {"tr", ETurkish},               {"cs", ECzech},
          {"el", EGreek},           {"hu", EHungarian},             {"sk", ESlovak},
      }
{
    // The table must hold one entry per language. LAST_ELANGUAGE is 24, the number of enumerators
    // before it.
    ORV_ASSERT(mLanguageTable.size() == LAST_ELANGUAGE);
}

CLanguageManager::~CLanguageManager() = default;

CLanguageManager* CLanguageManager::SharedInstance()
{
    // The instance is made on the first call, by the factory the platform seam holds.
    return CSingleInstance<CLanguageManager>::Holder().Get(PlatformSeam::Required());
}

void CLanguageManager::DisposeInstance()
{
    CSingleInstance<CLanguageManager>::Holder().Dispose();
}

std::string CLanguageManager::GetISOLanguageCode()
{
    const ELanguage language = GetCurrentLanguage();
    // A linear scan; the first match wins. For example, EBrazilian gives "pt".
    for (const LanguageTableEntry& entry : mLanguageTable) {
        if (entry.language == language) {
            return entry.isoCode;
        }
    }
    return std::string();
}
