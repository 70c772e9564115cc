#pragma once

#include "Common/Settings/SettingsMap.h"

// The read-only defaults files an OEM or administrator may put into the
// local Preferences folder. Each call reads the file again; the result is
// empty when the file is missing, unreadable or holds no map.
namespace OrvelDefaults {

CSettingsMapPtr GetOEMDefaults();
CSettingsMapPtr GetUserDefaults();

} // namespace OrvelDefaults
