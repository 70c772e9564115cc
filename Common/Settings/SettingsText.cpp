#include "Common/Settings/SettingsText.h"

namespace SettingsText {

locale_t CNumericLocale()
{
    // Made once and kept for the life of the process.
    static const locale_t sLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return sLocale;
}

} // namespace SettingsText
