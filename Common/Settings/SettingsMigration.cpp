#include "Common/Settings/SettingsMigration.h"

#include "Common/Foundation/SensorTable.h"
#include "Common/Foundation/VendorID.h"
#include "Common/Settings/SettingsArray.h"
#include "Common/Settings/SettingsInteger.h"
#include "Common/Settings/SettingsNumber.h"
#include "Common/Settings/SettingsString.h"
#include "Common/Foundation/MathUtilities.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using StepFunction = void (*)(const CSettingsObjectPtr& node);
using StepTable = std::map<int, std::vector<StepFunction>>;

const char* const kTouchVersionKey = "TouchPrefsVersion";
const char* const kPenVersionKey = "ImportFileVersion";

// Post-order: a node's children are rewritten before the node itself.
void WalkTreeWithFilter(const CSettingsObjectPtr& node, StepFunction step)
{
    if (const CSettingsMapPtr map = CSettingsMap::CastToMap(node)) {
        for (const std::string& key : map->GetKeys()) {
            WalkTreeWithFilter(map->ObjectForKey(key), step);
        }
    } else if (const CSettingsArrayPtr array = CSettingsArray::CastToArray(node)) {
        // A step may change the item count: read it again for each index.
        for (size_t index = 0; index < array->ObjectCount(); ++index) {
            WalkTreeWithFilter(array->ObjectForIndex(index), step);
        }
    }
    step(node);
}

// Moves the node itself; an absent old key (or a null node) changes nothing.
void RenameMapKeyTo(const CSettingsMapPtr& map, const std::string& oldKey, const std::string& newKey)
{
    const CSettingsObjectPtr node = map->ObjectForKey(oldKey);
    if (!node) {
        return;
    }
    map->RemoveObjectForKey(oldKey);
    map->SetKeyAndObject(newKey, node);
}

// Renames in the order given.
void RenameMapKeys(const CSettingsMapPtr& map, std::initializer_list<std::pair<const char*, const char*>> renames)
{
    for (const auto& [oldKey, newKey] : renames) {
        RenameMapKeyTo(map, oldKey, newKey);
    }
}

// Versions were once written as text: a text element, not a number
// element whose text is no number ("2.5abc" in an integer element is
// judged as every whole number is).
void FixVersionFormatTouch(const CSettingsMapPtr& map)
{
    const CSettingsStringPtr text = CSettingsString::CastToString(map->ObjectForKey(kTouchVersionKey));
    if (text && text->NumberElement().empty()) {
        map->SetKeyAndInteger(kTouchVersionKey, 3);
    }
}

void FixVersionFormatPen(const CSettingsMapPtr& map)
{
    if (map->TypeNameForKeyOrEmpty(kPenVersionKey) == "string") {
        map->SetKeyAndInteger(kPenVersionKey, 1);
    }
}

// The map the node holds under the key, when the node is a map.
CSettingsMapPtr MapUnder(const CSettingsObjectPtr& node, const std::string& key)
{
    const CSettingsMapPtr map = CSettingsMap::CastToMap(node);
    return map ? CSettingsMap::CastToMap(map->ObjectForKey(key)) : nullptr;
}

// Sensor ids are stored as their unsigned 32-bit value.
int64_t SensorIDValue(SENSOR_ID_ sid)
{
    return static_cast<int64_t>(static_cast<uint32_t>(sid));
}

// A model code or product id kept as text: base 10 as strtol reads it, cut
// to 16 bits. Text without a leading number, or one beyond 32 bits, reads 0
// (the unknown sensor) like every other unreadable value.
uint16_t LegacyNumberFromText(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = strtol_l(begin, &end, 10, MathUtilities::CNumericLocale());
    if (end == begin || errno == ERANGE || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        return 0;
    }
    return static_cast<uint16_t>(value);
}

// Old trees kept a keystroke as a map holding "[text]" under "String".
void UnwrapKeystroke(const CSettingsMapPtr& map, const std::string& key)
{
    if (map->TypeNameForKeyOrEmpty(key) != "map") {
        return;
    }
    const CSettingsMapPtr inner = map->ObjectForKey<CSettingsMap>(key);
    // The brackets are the file's to give: without them the outer
    // characters go all the same.
    const std::string KEstring = inner->StringForKeyWithDefault("String", std::string());
    if (KEstring.empty()) {
        return;
    }
    // The outer characters go whatever they are.
    map->SetKeyAndKEString(key, KEstring.size() <= 2 ? std::string() : KEstring.substr(1, KEstring.size() - 2));
}

// "TabletModel" as an integer, a text or an array of integers becomes
// "SensorID"; a model of any other kind stays.
void ConvertTabletModel(const CSettingsMapPtr& map, SENSOR_ID_ (*toSensorID)(uint16_t))
{
    const std::string tag = map->TypeNameForKeyOrEmpty("TabletModel");
    if (tag == "array") {
        const CSettingsArrayPtr models = map->ObjectForKey<CSettingsArray>("TabletModel");
        const CSettingsArrayPtr sensors = CSettingsArray::New();
        for (size_t index = 0; index < models->ObjectCount(); ++index) {
            const auto model = models->IntegerForIndexWithDefault<unsigned short>(index, 0);
            sensors->AddInteger(SensorIDValue(toSensorID(model)));
        }
        map->SetKeyAndObject("SensorID", sensors);
    } else if (tag == "integer") {
        const auto model = map->IntegerForKeyWithDefault<unsigned short>("TabletModel", 0);
        map->SetKeyAndInteger("SensorID", SensorIDValue(toSensorID(model)));
    } else if (tag == "string") {
        const uint16_t model = LegacyNumberFromText(map->StringForKeyWithDefault("TabletModel", "0"));
        map->SetKeyAndInteger("SensorID", SensorIDValue(toSensorID(model)));
    } else {
        return;
    }
    map->RemoveObjectForKey("TabletModel");
}

SENSOR_ID_ TouchSensorFromTabletModel(uint16_t model)
{
    return PartnerSIDForSID(SensorIDFromTabletModel(model));
}

// --- touch, version 4

void ChangeTabletModelToSensorIDTouch(const CSettingsObjectPtr& node)
{
    const CSettingsMapPtr map = CSettingsMap::CastToMap(node);
    if (!map || map->IsKeyPresent("SensorID")) {
        return;
    }
    if (map->IsKeyPresent("TabletModel")) {
        ConvertTabletModel(map, TouchSensorFromTabletModel);
    } else if (map->IsKeyPresent("ProductID")) {
        // Read as text only: old files wrote product ids as text.
        const uint16_t product = LegacyNumberFromText(map->StringForKeyWithDefault("ProductID", "0"));
        const SENSOR_ID_ sid =
            product != 0 ? PartnerSIDForSID(SensorIDFromVendorProduct(ORVEL_VENDOR_ID, product)) : SID_INVALID;
        map->SetKeyAndInteger("SensorID", SensorIDValue(sid));
        map->RemoveObjectForKey("ProductID");
    }
}

// --- pen, version 2

void NoCStringInCButton(const CSettingsObjectPtr& node)
{
    const CSettingsMapPtr map = CSettingsMap::CastToMap(node);
    if (map && !map->StringForKeyWithDefault("ButtonName", std::string()).empty()) {
        UnwrapKeystroke(map, "Keystroke");
    }
}

void NoCStringInTouchRingMode(const CSettingsObjectPtr& node)
{
    if (const CSettingsMapPtr map = CSettingsMap::CastToMap(node)) {
        UnwrapKeystroke(map, "TouchRingCCWKeystroke");
        UnwrapKeystroke(map, "TouchRingCWKeystroke");
    }
}

bool HasIntegerButtonFunction(const CSettingsMapPtr& map)
{
    return map->TypeNameForKeyOrEmpty("ButtonFunction") == "integer";
}

void ChangeCButtonFunctionNames(const CSettingsObjectPtr& node)
{
    const CSettingsMapPtr map = CSettingsMap::CastToMap(node);
    if (map && HasIntegerButtonFunction(map)) {
        RenameMapKeys(map, {{"ButtonKeystrokeName", "ButtonKeystrokeShortcutName"},
                            {"StringName", "ButtonApplicationRunName"}});
    }
}

void ChangeTouchRingName(const CSettingsObjectPtr& node)
{
    const CSettingsMapPtr map = CSettingsMap::CastToMap(node);
    if (map && map->ObjectForKey("TouchRingName") && !map->ObjectForKey("TouchRingModesArray")) {
        RenameMapKeyTo(map, "TouchRingName", "TouchRingModeName");
    }
}

// --- pen, version 3

void NoSuperclassSettingsNesting(const CSettingsObjectPtr& node)
{
    const CSettingsMapPtr map = CSettingsMap::CastToMap(node);
    if (!map) {
        return;
    }
    static const char* const kNestedGroups[] = {"TransducerAttributes", "TabletTransducer", "TabletControls",
                                                "TabletControlsSettings", "TransducerButtonSettings"};
    for (const char* key : kNestedGroups) {
        if (const CSettingsMapPtr inner = MapUnder(map, key)) {
            map->MergeMapObject(inner);
            map->RemoveObjectForKey(key);
        }
    }
}

void NoCStringInRadialMenu(const CSettingsObjectPtr& node)
{
    if (const CSettingsMapPtr handle = MapUnder(node, "RadialFunctionHandle")) {
        UnwrapKeystroke(handle, "Keystroke");
    }
}

void NoEModifiersType(const CSettingsObjectPtr& node)
{
    const CSettingsMapPtr map = CSettingsMap::CastToMap(node);
    if (!map) {
        return;
    }
    if (const CSettingsIntegerPtr modifier = CSettingsInteger::CastToInteger(map->ObjectForKey("Modifier"))) {
        const auto legacy = static_cast<uint32_t>(modifier->GetValue());
        modifier->SetValue(static_cast<int64_t>(SettingsMigration::LegacyModifierSeam::Required()(legacy)));
    }
}

void OSInterfaceStructure(const CSettingsObjectPtr& node)
{
    const CSettingsMapPtr applications = MapUnder(node, "ApplicationMap");
    if (!applications) {
        return;
    }
    RenameMapKeyTo(CSettingsMap::CastToMap(node), "ApplicationMap", "OSInterface");

    const CSettingsArrayPtr list = CSettingsArray::CastToArray(applications->ObjectForKey("ApplicationArray"));
    if (!list) {
        return;
    }
    const CSettingsMapPtr byID = CSettingsMap::New();
    for (size_t index = 0; index < list->ObjectCount(); ++index) {
        const CSettingsMapPtr application = CSettingsMap::CastToMap(list->ObjectForIndex(index));
        if (!application) {
            continue;
        }
        const auto id = application->IntegerForKeyWithDefault<unsigned int>("ApplicationId", 0xFFFFFFFFu);
        if (id == 0xFFFFFFFFu) {
            continue;
        }
        application->RemoveObjectForKey("ApplicationId");
        // Keys made of what the file holds are the file's.
        byID->StoreEntry("AppID" + std::to_string(static_cast<int32_t>(id)), application);
    }
    applications->RemoveObjectForKey("ApplicationArray");
    applications->SetKeyAndObject("ApplicationMap", byID);
}

void UpdateCButtonKeystrokeName(const CSettingsObjectPtr& node)
{
    const CSettingsMapPtr map = CSettingsMap::CastToMap(node);
    if (map && HasIntegerButtonFunction(map)) {
        RenameMapKeyTo(map, "String", "Keystroke");
    }
}

// Of several applications with one name the one with the smallest key stays.
void RemoveDuplicateLongApps(const CSettingsObjectPtr& node)
{
    const CSettingsMapPtr applications = MapUnder(node, "ApplicationMap");
    if (!applications) {
        return;
    }
    std::set<std::string> seen;
    std::vector<std::string> duplicates;
    for (const std::string& key : applications->GetKeys()) {
        const CSettingsMapPtr application = CSettingsMap::CastToMap(applications->ObjectForKey(key));
        if (!application) {
            continue;
        }
        const std::string name = application->StringForKeyWithDefault("ApplicationName", std::string());
        if (!name.empty() && !seen.insert(name).second) {
            duplicates.push_back(key);
        }
    }
    for (const std::string& key : duplicates) {
        applications->RemoveObjectForKey(key);
    }
}

// --- pen, version 4

void ChangeTouchStripNames(const CSettingsObjectPtr& node)
{
    const CSettingsMapPtr map = CSettingsMap::CastToMap(node);
    if (!map) {
        return;
    }

    if (map->IsKeyPresent("TouchRingModeName")) {
        RenameMapKeys(map, {{"TouchRingModeName", "TouchStripModeName"},
                            {"TouchRingFunction", "TouchStripFunction"},
                            {"TouchRingSpeed", "TouchStripSpeed2"},
                            {"TouchRingDir", "TouchStripDirection"},
                            {"TouchRingKeystrokeName", "TouchStripKeystrokeName"},
                            {"Modifier", "TouchStripModifiers"},
                            {"TouchRingCCWKeystroke", "TouchStripKeystrokeIncrease"},
                            {"TouchRingCWKeystroke", "TouchStripKeystrokeDecrease"}});
        map->SetKeyAndBool("TouchStripEnableTapZones",
                           map->IntegerForKeyWithDefault<signed char>("TouchRingFastScroll", 0) != 0);
        map->RemoveObjectForKey("TouchRingFastScroll");
    }

    if (map->IsKeyPresent("TouchStripSensorMethod")) {
        RenameMapKeys(map, {{"Name", "TouchStripModeName"},
                            {"TouchStripRepeats", "TouchStripEnableTapZones"},
                            {"KeystrokeName", "TouchStripKeystrokeName"},
                            {"Modifier", "TouchStripModifiers"},
                            {"TouchStripKeystrokeUp", "TouchStripKeystrokeIncrease"},
                            {"TouchStripKeystrokeDown", "TouchStripKeystrokeDecrease"}});
        // The direction's meaning flipped; an absent one becomes -1.
        const bool wasZero = map->IntegerForKeyWithDefault<unsigned char>("TouchStripDirection", 1) == 0;
        map->SetKeyAndInteger("TouchStripDirection", wasZero ? 1 : -1);
    }

    if (const CSettingsMapPtr modes = MapUnder(map, "TouchStripModes")) {
        for (const char* key : {"Mode00", "Mode01", "Mode02"}) {
            if (const CSettingsMapPtr mode = MapUnder(modes, key)) {
                mode->SetKeyAndString("TouchStripModeName", key);
            }
        }
    }

    if (const CSettingsArrayPtr list = CSettingsArray::CastToArray(map->ObjectForKey("TouchRingModesArray"))) {
        const CSettingsMapPtr byName = CSettingsMap::New();
        for (size_t index = 0; index < list->ObjectCount(); ++index) {
            // An item that is no map has no mode name: it is dropped.
            const CSettingsMapPtr mode = CSettingsMap::CastToMap(list->ObjectForIndex(index));
            if (mode) {
                byName->StoreEntry(mode->StringForKeyWithDefault("TouchStripModeName", std::string()), mode);
            }
        }
        map->RemoveObjectForKey("TouchRingModesArray");
        map->SetKeyAndObject("TouchStripModes", byName);
    }
}

void ConvertModifiersToKEStrings(const CSettingsObjectPtr& node)
{
    const CSettingsMapPtr map = CSettingsMap::CastToMap(node);
    if (!map || map->TypeNameForKeyOrEmpty("Modifier") != "integer") {
        return;
    }
    const int modifiers = map->IntegerForKeyWithDefault<int>("Modifier", 0);
    map->SetKeyAndKEString("Modifier", SettingsMigration::ModifierTextSeam::Required()(static_cast<uint32_t>(modifiers)));
}

// --- pen, version 5

void ChangeTabletModelToSensorIDPen(const CSettingsObjectPtr& node)
{
    const CSettingsMapPtr map = CSettingsMap::CastToMap(node);
    if (map && !map->IsKeyPresent("SensorID") && map->IsKeyPresent("TabletModel")) {
        ConvertTabletModel(map, SensorIDFromTabletModel);
    }
}

StepTable TouchSteps()
{
    return {{4, {ChangeTabletModelToSensorIDTouch}}};
}

StepTable PenSteps()
{
    return {
        {2, {NoCStringInCButton, NoCStringInTouchRingMode, ChangeCButtonFunctionNames, ChangeTouchRingName}},
        {3,
         {NoSuperclassSettingsNesting, NoCStringInRadialMenu, NoEModifiersType, OSInterfaceStructure,
          UpdateCButtonKeystrokeName, RemoveDuplicateLongApps}},
        {4, {ChangeTouchStripNames, ConvertModifiersToKEStrings}},
        {5, {ChangeTabletModelToSensorIDPen}},
    };
}

// The versions a tree may hold: from the first, and past the current one
// too (a newer tree is stamped down).
constexpr int64_t kLowestTreeVersion = 1;
constexpr int64_t kHighestTreeVersion = std::numeric_limits<int32_t>::max();

// A touch tree's version, read as every whole number of a file is: an
// integer exactly as written, within the versions; -1 for any other.
int ReadTouchTreeVersion(const CSettingsMap& map, const char* versionKey)
{
    return SettingsMigration::UnusableTouchVersion(map)
               ? -1
               : static_cast<int>(SettingsNumber::IntegerEntry(map, versionKey).value);
}

// A pen tree's as it always was read.
int ReadPenTreeVersion(const CSettingsMap& map, const char* versionKey)
{
    return map.IntegerForKeyWithDefault<int>(versionKey, -1);
}

CSettingsMapPtr Migrate(const CSettingsMapPtr& map, const StepTable& steps, const char* versionKey,
                        int currentVersion, void (*fixVersionFormat)(const CSettingsMapPtr&),
                        int (*readVersion)(const CSettingsMap&, const char*), bool* unversioned_O)
{
    fixVersionFormat(map);
    const int version = readVersion(*map, versionKey);
    if (unversioned_O) {
        *unversioned_O = version < 1;
    }
    if (version < 1) {
        return map;
    }
    // One step finishes with the whole tree before the next one starts.
    for (auto entry = steps.upper_bound(version); entry != steps.end(); ++entry) {
        for (StepFunction step : entry->second) {
            WalkTreeWithFilter(map, step);
        }
    }
    // Also a newer version is stamped down: the tree now has this layout.
    map->SetKeyAndInteger(versionKey, currentVersion);
    return map;
}

} // namespace

namespace SettingsMigration {

CSettingsMapPtr MigrateTouch(const CSettingsMapPtr& map, bool* unversioned_O)
{
    if (unversioned_O) {
        *unversioned_O = false;
    }
    if (!map) {
        return map;
    }
    return Migrate(map, TouchSteps(), kTouchVersionKey, ImportFileVersionTouch, FixVersionFormatTouch, ReadTouchTreeVersion,
                   unversioned_O);
}

CSettingsMapPtr MigratePen(const CSettingsMapPtr& map, bool* unversioned_O)
{
    if (unversioned_O) {
        *unversioned_O = false;
    }
    if (!map) {
        return map;
    }
    return Migrate(map, PenSteps(), kPenVersionKey, ImportFileVersionPen, FixVersionFormatPen, ReadPenTreeVersion, unversioned_O);
}

std::optional<SUnusableVersion> UnusableTouchVersion(const CSettingsMap& map)
{
    using EState = SettingsNumber::SEntry<int64_t>::EState;
    const std::string taken = std::to_string(kLowestTreeVersion) + " to " + std::to_string(kHighestTreeVersion);
    const CSettingsObjectPtr entry = map.ObjectForKey(kTouchVersionKey);
    if (!entry) {
        if (const CSettingsMap::SLeftOut* left = map.LeftOut(kTouchVersionKey)) {
            return SUnusableVersion{SettingsNumber::Shown(left->text),
                                    "a type it does not read, " + SettingsNumber::ShownType(left->type) +
                                        "; it takes " + taken};
        }
        return SUnusableVersion{};
    }
    const SettingsNumber::SEntry<int64_t> version = SettingsNumber::IntegerEntry(map, kTouchVersionKey);
    if (version.state == EState::eNumber) {
        if (kLowestTreeVersion <= version.value && version.value <= kHighestTreeVersion) {
            return std::nullopt;
        }
        return SUnusableVersion{version.shown, taken};
    }
    // Past 64 bits is out of range; any other entry is no integer's form.
    const bool range = version.state == EState::eUnfit && version.why == SettingsNumber::SEntry<int64_t>::EWhy::eRange;
    return SUnusableVersion{version.state == EState::eNone ? SettingsNumber::ShownEntry(entry) : version.shown,
                            range ? taken : "a form it does not read; it takes " + taken};
}

} // namespace SettingsMigration
