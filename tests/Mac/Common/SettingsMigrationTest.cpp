#include "Common/Foundation/SensorTable.h"
#include "Common/Foundation/VendorID.h"
#include "Common/Settings/SettingsArray.h"
#include "Common/Settings/SettingsBool.h"
#include "Common/Settings/SettingsInteger.h"
#include "Common/Settings/SettingsKEString.h"
#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/SettingsMigration.h"
#include "Common/Settings/SettingsNULL.h"
#include "Common/Settings/SettingsString.h"
#include "Mac/Common/MacKeystrokeManager.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Migration converts modifiers with this platform's keystroke manager.

namespace {

using Entries = std::vector<std::pair<std::string, CSettingsObjectPtr>>;

CSettingsObjectPtr I(int64_t value) { return CSettingsInteger::New(value); }
CSettingsObjectPtr S(const std::string& text) { return CSettingsString::New(text); }
CSettingsObjectPtr B(bool value) { return CSettingsBool::New(value); }
CSettingsObjectPtr Null() { return CSettingsNULL::New(); }

CSettingsMapPtr M(const Entries& entries)
{
    const CSettingsMapPtr map = CSettingsMap::New();
    for (const auto& [key, node] : entries) {
        map->SetKeyAndObject(key, node);
    }
    return map;
}

CSettingsArrayPtr A(const std::vector<CSettingsObjectPtr>& items)
{
    const CSettingsArrayPtr array = CSettingsArray::New();
    for (const CSettingsObjectPtr& item : items) {
        array->AddObject(item);
    }
    return array;
}

std::string Sid(uint16_t product)
{
    return std::to_string(static_cast<uint32_t>(SensorIDFromVendorProduct(ORVEL_VENDOR_ID, product)));
}

// Old model code 50 stands for product 0x0084.
const uint16_t kModel = 50;
const uint16_t kModelProduct = 0x0084;

// --- before/after pairs in fixtures/migration: <name>.before.xml migrated
// gives <name>.after.xml byte for byte.

std::string FixturePath(const std::string& name)
{
    return std::string(ORVEL_TEST_FIXTURES) + "/fixtures/migration/" + name;
}

std::string ReadText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

struct SFixture {
    const char* name;
    CSettingsMapPtr (*migrate)(const CSettingsMapPtr&, bool*);
    bool unversioned;   // the tree holds no usable version
};

// An old file is the user's: what it holds is never asserted.

TEST(SettingsMigration, FixturePairs)
{
    const auto touch = SettingsMigration::MigrateTouch;
    const auto pen = SettingsMigration::MigratePen;
    const SFixture fixtures[] = {
        // A text version counts as 3 (touch) or 1 (pen): every step runs.
        {"touch-text-version", touch, false},
        {"pen-text-version", pen, false},
        // Current and newer versions run nothing and end current.
        {"touch-current-version", touch, false},
        {"touch-newer-version", touch, false},
        {"pen-current-version", pen, false},
        {"pen-newer-version", pen, false},
        // Without a usable version the tree stays as it is; the other
        // migration's version key means nothing.
        {"touch-no-version", touch, true},
        {"touch-version-zero", touch, true},
        {"pen-no-version", pen, true},
        // Model codes and product ids, anywhere in the tree.
        {"touch-sensor-ids", touch, false},
        // Pen trees of each old version: keystroke wrappers (four of them
        // malformed), renames, null nodes; nested groups, modifiers,
        // application lists; rings to strips; model codes.
        {"pen-v1", pen, false},
        {"pen-v2", pen, false},
        {"pen-v3", pen, false},
        {"pen-v4", pen, false},
    };
    for (const SFixture& fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        std::string errorText;
        const CSettingsMapPtr tree = CSettingsMap::CastToMap(
            CSettingsObject::ReadFromXMLFile(FixturePath(std::string(fixture.name) + ".before.xml"), errorText));
        ASSERT_NE(tree, nullptr) << errorText;

        orveltest::DiagCapture diag;
        bool unversioned = !fixture.unversioned;
        EXPECT_EQ(fixture.migrate(tree, &unversioned), tree);
        EXPECT_EQ(unversioned, fixture.unversioned);
        EXPECT_TRUE(diag.Records().empty());
        EXPECT_EQ(tree->GetXMLString(""), ReadText(FixturePath(std::string(fixture.name) + ".after.xml")));
    }
}

// --- what no XML file can show

TEST(SettingsMigration, EmptyPointerComesBack)
{
    EXPECT_EQ(SettingsMigration::MigrateTouch(nullptr), nullptr);
    EXPECT_EQ(SettingsMigration::MigratePen(nullptr), nullptr);
}

TEST(SettingsMigration, UnusableVersionsLeaveTheTreeAlone)
{
    const std::vector<std::pair<const char*, CSettingsObjectPtr>> versions = {
        {"negative", I(-3)}, {"null", Null()}, {"bool", B(true)}, {"array", A({I(4)})}};
    for (const auto& [description, version] : versions) {
        for (const char* key : {"TouchPrefsVersion", "ImportFileVersion"}) {
            SCOPED_TRACE(std::string(description) + " " + key);
            const CSettingsMapPtr tree = M({{key, version}, {"TabletModel", I(kModel)}});
            const std::string before = tree->GetTraceString();
            orveltest::DiagCapture diag;
            bool unversioned = false;
            if (std::string(key) == "TouchPrefsVersion") {
                SettingsMigration::MigrateTouch(tree, &unversioned);
            } else {
                SettingsMigration::MigratePen(tree, &unversioned);
            }
            EXPECT_EQ(tree->GetTraceString(), before);
            EXPECT_TRUE(unversioned);
            EXPECT_TRUE(diag.Records().empty());
        }
    }
}

TEST(SettingsMigration, EmptyTextVersionCountsAsOld)
{
    const CSettingsMapPtr tree = M({{"TouchPrefsVersion", S("")}, {"ProductID", S("132")}});
    SettingsMigration::MigrateTouch(tree);
    EXPECT_EQ(tree->GetTraceString(),
              "map[SensorID:integer[" + Sid(kModelProduct) + "], TouchPrefsVersion:integer[4]]");
}

TEST(SettingsMigration, RingModeWithoutANameIsKeyedByTheEmptyText)
{
    const CSettingsMapPtr tree =
        M({{"ImportFileVersion", I(3)}, {"TouchRingModesArray", A({M({{"Other", I(1)}})})}});
    orveltest::DiagCapture diag;
    SettingsMigration::MigratePen(tree);
    EXPECT_EQ(tree->GetTraceString(),
              "map[ImportFileVersion:integer[5], TouchStripModes:map[:map[Other:integer[1]]]]");
    // Stored all the same, without a word: the name is the file's. Such a
    // tree cannot be written as XML.
    EXPECT_TRUE(diag.Records().empty());
    EXPECT_THROW(tree->GetXMLString(""), std::invalid_argument);
}

// Trees of every node kind under the keys the steps look at, to show that
// no shape of an old file trips a step.
class MigrationTreeMaker {
public:
    explicit MigrationTreeMaker(uint32_t seed) : mRandom(seed) {}

    CSettingsObjectPtr Make(int depth)
    {
        switch (Pick(depth > 0 ? 9 : 6)) {
        case 0: return I(static_cast<int64_t>(mRandom()) - 0x80000000LL);
        case 1: return I(Pick(4));
        case 2: return S(Pick(2) ? "[K]" : std::to_string(Pick(70000)));
        case 3: return B(Pick(2) != 0);
        case 4: return Null();
        case 5: return CSettingsKEString::New("k");
        case 6: {
            const CSettingsArrayPtr array = CSettingsArray::New();
            for (int n = Pick(4); n > 0; --n) {
                array->AddObject(Make(depth - 1));
            }
            return array;
        }
        default: {
            const CSettingsMapPtr map = CSettingsMap::New();
            for (int n = Pick(6); n > 0; --n) {
                map->SetKeyAndObject(kKeys[Pick(static_cast<int>(std::size(kKeys)))], Make(depth - 1));
            }
            return map;
        }
        }
    }

private:
    static constexpr const char* kKeys[] = {
        "TabletModel", "ProductID", "SensorID", "ButtonName", "Keystroke", "String", "TouchRingCCWKeystroke",
        "TouchRingCWKeystroke", "ButtonFunction", "ButtonKeystrokeName", "StringName", "TouchRingName",
        "TouchRingModesArray", "TransducerAttributes", "TabletTransducer", "TabletControls",
        "TabletControlsSettings", "TransducerButtonSettings", "RadialFunctionHandle", "Modifier",
        "ApplicationMap", "ApplicationArray", "ApplicationId", "ApplicationName", "AppID1", "AppID2",
        "TouchRingModeName", "TouchRingFastScroll", "TouchStripSensorMethod", "TouchStripDirection",
        "TouchStripModes", "Mode00", "Mode01", "TouchStripModeName", "Name"};

    int Pick(int n) { return static_cast<int>(mRandom() % static_cast<uint32_t>(n)); }

    std::mt19937 mRandom;
};

TEST(SettingsMigration, AnyShapeOfOldTreeMigrates)
{
    orveltest::DiagCapture diag;   // odd shapes are reported; that is all
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        MigrationTreeMaker maker(seed);
        CSettingsMapPtr tree = CSettingsMap::New();
        tree->SetKeyAndObject("Tree", maker.Make(5));
        tree->SetKeyAndInteger("ImportFileVersion", 1);
        ASSERT_EQ(SettingsMigration::MigratePen(tree), tree);
        EXPECT_EQ(tree->IntegerForKeyWithDefault("ImportFileVersion", int64_t{0}), ImportFileVersionPen);

        tree = CSettingsMap::New();
        tree->SetKeyAndObject("Tree", maker.Make(5));
        tree->SetKeyAndInteger("TouchPrefsVersion", 1);
        ASSERT_EQ(SettingsMigration::MigrateTouch(tree), tree);
        EXPECT_EQ(tree->IntegerForKeyWithDefault("TouchPrefsVersion", int64_t{0}), ImportFileVersionTouch);
    }
}

} // namespace
