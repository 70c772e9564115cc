#pragma once

#include "Common/Settings/SettingsMap.h"

// Layout versions written by this software.
inline constexpr int ImportFileVersionTouch = 4; // touch preference trees, "TouchPrefsVersion"
inline constexpr int ImportFileVersionPen = 5;   // expert-settings trees, "ImportFileVersion"

// Brings settings trees written by older versions up to the current layout,
// in place. Every rewrite step registered for a version newer than the
// stored one runs over every node of the tree; then the current version is
// stamped. A tree without a usable version (absent, not an integer, below 1)
// is reported and returned untouched.
namespace SettingsMigration {

// Old tablet-model codes and product ids become sensor ids.
CSettingsMapPtr MigrateTouch(const CSettingsMapPtr& map);

// Key and value renames, flattened groups, the new application list and
// modifiers written as keystroke strings.
CSettingsMapPtr MigratePen(const CSettingsMapPtr& map);

} // namespace SettingsMigration
