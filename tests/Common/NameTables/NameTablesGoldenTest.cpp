// Every status code, node identifier and enumerator against golden lists
// kept apart from the code: the numbers travel to peers and files, and the
// constants and the name tables are both generated from one list in the
// sources, so only an independent copy catches a changed or swapped row.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Common/Commands/AppGestureTypes.h"
#include "Common/Commands/CommandTypes.h"
#include "Common/Commands/Languages.h"
#include "Common/DerazIrovud/MultiTouchProcessingModes.h"
#include "Common/Filters/TouchRejectionTypes.h"
#include "Common/Foundation/AddressingModes.h"
#include "Common/Foundation/EventIdentifiers.h"
#include "Common/Foundation/MappingAreaTypes.h"
#include "Common/Foundation/NotificationIDs.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/PacketCommands.h"
#include "Common/Foundation/RegionType.h"
#include "Common/Foundation/RequestStatus.h"
#include "Common/Foundation/StringifyEnums.h"
#include "Common/Foundation/TabletOrientation.h"
#include "Common/Foundation/TouchState.h"

namespace {

// One golden line. The table field names the enumeration in the enum list and is empty in the
// status and event lists.
struct SGoldenRow {
    std::string table;   // empty in the lists of one type
    int64_t value;
    std::string name;
};

// Lines "[table] value name"; values decimal or 0x-hexadecimal.
std::vector<SGoldenRow> ReadGolden(const std::string& file, bool withTable)
{
    // A missing fixture fails the expectation but still returns no rows, which the callers' size
    // assertions then catch.
    std::ifstream in(std::string(ORVEL_TEST_FIXTURES) + "/fixtures/names/" + file);
    EXPECT_TRUE(in) << file;
    std::vector<SGoldenRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) {
            continue;
        }
        // Fields split on whitespace, so a name cannot contain spaces.
        std::istringstream fields(line);
        SGoldenRow row;
        std::string value;
        if (withTable) {
            fields >> row.table;
        }
        fields >> value >> row.name;
        // Base 0 lets stoll read decimal and 0x hexadecimal, and it also treats a leading 0 as
        // octal. A token that is not a number throws and fails the test.
        row.value = std::stoll(value, nullptr, 0);
        rows.push_back(row);
    }
    return rows;
}

// Enumerations are looked up and ordered as signed 32-bit numbers (the
// status codes, all below 0x10000, come through unchanged).
int32_t AsKey(int64_t value)
{
    // Keeps the low 32 bits read as signed, so 0x80000001 becomes -2147483647. This makes golden
    // values match the way the enumerations are keyed.
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// name -> value as the code declares it.
using Declared = std::map<std::string, int64_t>;

// Checks the runtime name table of T against the golden rows: the same value-to-name pairs, the
// same count, and no new rows from lookups of named values.
template <typename T>
void ExpectNameTable(const std::vector<SGoldenRow>& golden, const std::string& table)
{
    SCOPED_TRACE(table);
    // Discards any table an earlier test filled with looked-up values, then builds one holding
    // only the generated rows.
    CStringifyEnums<T>::GetInstance(true);
    auto* names = CStringifyEnums<T>::GetInstance(false);
    // Where a number has two names, the later row is the one printed.
    std::map<int32_t, std::string> expected;
    for (const SGoldenRow& row : golden) {
        if (row.table == table) {
            expected[AsKey(row.value)] = row.name;
        }
    }
    // An empty selection would let every loop below pass without checking anything, so it stops
    // the test here.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(names->NumStrings(), expected.size());
    for (const auto& [value, name] : expected) {
        // false asks for no made-up name, so a value missing from the table comes back as the
        // empty string and differs from the golden name.
        EXPECT_EQ(names->GetString(static_cast<T>(value), false), name) << value;
    }
    // Lookups of named values add nothing.
    EXPECT_EQ(names->NumStrings(), expected.size());
    // Leaves no table behind for the next test.
    CStringifyEnums<T>::GetInstance(true);
}

// Compares enumerator names with their compiled values. namePrefix must start every golden name in
// the table and is cut off before the comparison, because the list macros give the bare spellings.
void ExpectDeclared(const std::vector<SGoldenRow>& golden, const std::string& table,
                    const Declared& declared, const std::string& namePrefix = "")
{
    SCOPED_TRACE(table);
    Declared expected;
    for (const SGoldenRow& row : golden) {
        if (row.table == table) {
            // rfind(prefix, 0) == 0 is a starts-with test, and an empty prefix passes every row.
            ASSERT_EQ(row.name.rfind(namePrefix, 0), 0u) << row.name;
            expected[row.name.substr(namePrefix.size())] = AsKey(row.value);
        }
    }
    Declared normalised;
    for (const auto& [name, value] : declared) {
        // Declared values go through the same 32-bit folding, so both sides compare alike.
        normalised[name] = AsKey(value);
    }
    EXPECT_EQ(normalised, expected);
}

// Each list entry becomes a {name, value} pair: the enumerator's spelling and the constant as
// compiled. The list's own value argument is unused, and the trailing comma lets the pairs fill a
// braced list.
#define GOLDEN_DECLARED_ROW(name, value) {#name, static_cast<int64_t>(name)},

TEST(NameTablesGolden, StatusCodesHaveTheirValuesAndNames)
{
    const auto golden = ReadGolden("status-codes.txt", false);
    // The row count is pinned, so an added or dropped golden line fails at once.
    ASSERT_EQ(golden.size(), 126u);

    ExpectDeclared(golden, "", {ORVSTATUS_CODE_LIST(GOLDEN_DECLARED_ROW)});

    // Status codes are named through the unsigned short table.
    ExpectNameTable<unsigned short>(golden, "");
}

TEST(NameTablesGolden, EventIdentifiersHaveTheirNumbersAndNames)
{
    const auto golden = ReadGolden("event-identifiers.txt", false);
    ASSERT_EQ(golden.size(), 563u);

    ExpectDeclared(golden, "", {ORV_EEVENTIDENTIFIER_LIST(GOLDEN_DECLARED_ROW)});
    ExpectNameTable<EEventIdentifier>(golden, "");
}

TEST(NameTablesGolden, EnumerationsHaveTheirValuesAndNames)
{
    const auto golden = ReadGolden("enum-names.txt", true);
    ASSERT_EQ(golden.size(), 218u);

    ExpectDeclared(golden, "ECommand", {ORV_ECOMMAND_LIST(GOLDEN_DECLARED_ROW)});
    ExpectDeclared(golden, "EAddressingMode", {ORV_EADDRESSINGMODE_LIST(GOLDEN_DECLARED_ROW)});
    ExpectDeclared(golden, "ELanguage", {ORV_ELANGUAGE_LIST(GOLDEN_DECLARED_ROW)});
    ExpectDeclared(golden, "ETabletOrientation",
                   {ORV_ETABLETORIENTATION_LIST(GOLDEN_DECLARED_ROW)});
    // Golden rows carry the CAppGestureCommand:: qualifier that the name table prints, so it is
    // stripped only for the declared comparison.
    ExpectDeclared(golden, "EAppGesture", {ORV_EAPPGESTURE_LIST(GOLDEN_DECLARED_ROW)},
                   "CAppGestureCommand::");
    ExpectDeclared(golden, "EGestureMethod", {ORV_EGESTUREMETHOD_LIST(GOLDEN_DECLARED_ROW)},
                   "CAppGestureCommand::");
    ExpectDeclared(golden, "ECommandType", {ORV_ECOMMANDTYPE_LIST(GOLDEN_DECLARED_ROW)});
    ExpectDeclared(golden, "EInputAreaType", {ORV_EINPUTAREATYPE_LIST(GOLDEN_DECLARED_ROW)});
    ExpectDeclared(golden, "EDisplayAreaType", {ORV_EDISPLAYAREATYPE_LIST(GOLDEN_DECLARED_ROW)});
    ExpectDeclared(golden, "ENotificationID", {ORV_ENOTIFICATIONID_LIST(GOLDEN_DECLARED_ROW)});
    ExpectDeclared(golden, "EFunctorID", {ORV_EFUNCTORID_LIST(GOLDEN_DECLARED_ROW)});
    ExpectDeclared(golden, "ETIDStatus", {ORV_ETIDSTATUS_LIST(GOLDEN_DECLARED_ROW)});
    ExpectDeclared(golden, "ETouchState", {ORV_ETOUCHSTATE_LIST(GOLDEN_DECLARED_ROW)});
    ExpectDeclared(golden, "_OrvelMTProcessingMode",
                   {ORV_MTPROCESSINGMODE_LIST(GOLDEN_DECLARED_ROW)});
    ExpectDeclared(golden, "ERegionType", {ORV_EREGIONTYPE_LIST(GOLDEN_DECLARED_ROW)});
    ExpectDeclared(golden, "ERequestStatus", {ORV_EREQUESTSTATUS_LIST(GOLDEN_DECLARED_ROW)});

    ExpectNameTable<ECommand>(golden, "ECommand");
    ExpectNameTable<EAddressingMode>(golden, "EAddressingMode");
    ExpectNameTable<ELanguage>(golden, "ELanguage");
    ExpectNameTable<ETabletOrientation>(golden, "ETabletOrientation");
    ExpectNameTable<EAppGesture>(golden, "EAppGesture");
    ExpectNameTable<EGestureMethod>(golden, "EGestureMethod");
    ExpectNameTable<ECommandType>(golden, "ECommandType");
    ExpectNameTable<EInputAreaType>(golden, "EInputAreaType");
    ExpectNameTable<EDisplayAreaType>(golden, "EDisplayAreaType");
    ExpectNameTable<ENotificationID>(golden, "ENotificationID");
    ExpectNameTable<EFunctorID>(golden, "EFunctorID");
    ExpectNameTable<ETIDStatus>(golden, "ETIDStatus");
    ExpectNameTable<ETouchState>(golden, "ETouchState");
    ExpectNameTable<_OrvelMTProcessingMode>(golden, "_OrvelMTProcessingMode");
    ExpectNameTable<ERegionType>(golden, "ERegionType");
    ExpectNameTable<ERequestStatus>(golden, "ERequestStatus");
}

#undef GOLDEN_DECLARED_ROW

} // namespace
