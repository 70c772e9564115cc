#pragma once

#include <clocale>
#include <locale.h>

namespace SettingsText {

// The C locale, for number conversions that must not follow the user's
// locale (decimal comma, other white space): settings files are shared.
locale_t CNumericLocale();

} // namespace SettingsText
