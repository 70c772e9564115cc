#pragma once

#include "Common/Foundation/PlatformSeam.h"
#include "Common/Settings/SettingsMap.h"

#include <cstdint>
#include <string>

// Layout versions written by this software.
inline constexpr int ImportFileVersionTouch = 4; // touch preference trees, "TouchPrefsVersion"
inline constexpr int ImportFileVersionPen = 5;   // expert-settings trees, "ImportFileVersion"

// Brings settings trees written by older versions up to the current layout,
// in place. Every rewrite step registered for a version newer than the
// stored one runs over every node of the tree; then the current version is
// stamped. A tree without a usable version (absent, not an integer, below 1)
// is returned untouched, and `unversioned_O`, when given, set: the tree is
// the file's, so its reader says so, naming the file.
namespace SettingsMigration {

// Old tablet-model codes and product ids become sensor ids.
CSettingsMapPtr MigrateTouch(const CSettingsMapPtr& map, bool* unversioned_O = nullptr);

// Key and value renames, flattened groups, the new application list and
// modifiers written as keystroke strings.
CSettingsMapPtr MigratePen(const CSettingsMapPtr& map, bool* unversioned_O = nullptr);

// Modifiers are the platform keystroke manager's to convert: its layer
// installs these at start. A legacy modifier set as the current one:
struct SLegacyModifierTag;
using LegacyModifierSeam = CPlatformSeam<SLegacyModifierTag, uint32_t (*)(uint32_t legacyModifiers)>;
// A modifier set as keystroke text:
struct SModifierTextTag;
using ModifierTextSeam = CPlatformSeam<SModifierTextTag, std::string (*)(uint32_t modifiers)>;

} // namespace SettingsMigration
