#pragma once

#include "Common/Foundation/PlatformSeam.h"
#include "Common/Settings/SettingsMap.h"

#include <cstdint>
#include <optional>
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

// Old tablet-model codes and product ids become sensor ids. The version is
// read as every whole number of a file is: an integer element exactly as
// written (not "2.5abc", " 4" or 1e2), 1 to 2147483647; a text element is an
// older writer's, and counts as 3.
CSettingsMapPtr MigrateTouch(const CSettingsMapPtr& map, bool* unversioned_O = nullptr);

// Why a touch tree's version is of no use, as a line says it: what the
// entry holds and why it does not fit ("a form it does not read; it takes
// 1 to 2147483647"), or nothing held (shown and reason empty) where there
// is no entry; none for a usable version.
struct SUnusableVersion {
    std::string shown;
    std::string reason;
};
std::optional<SUnusableVersion> UnusableTouchVersion(const CSettingsMap& map);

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
