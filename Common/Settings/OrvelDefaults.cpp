/*
 * Reads the OEM defaults file and the user defaults file as XML settings maps from the paths
 * PrefsLocations gives, anew on each call, and drops the reader's error text.
 */
#include "Common/Settings/OrvelDefaults.h"

#include "Common/Settings/PrefsLocations.h"

namespace OrvelDefaults {

namespace {

CSettingsMapPtr ReadDefaults(const std::string& path_I)
{
    std::string errorText;
    return CSettingsMap::ReadFromXMLFile(path_I, errorText);
}

} // namespace

CSettingsMapPtr GetOEMDefaults()
{
    return ReadDefaults(PrefsLocations::GetOEMDLocation());
}

CSettingsMapPtr GetUserDefaults()
{
    return ReadDefaults(PrefsLocations::GetUserDefaultsLocation());
}

} // namespace OrvelDefaults
