/*
 * Checks the event identifier numbering from the X-macro list and the name table built on it.
 * Expanding the list once gives rows of value and name. The first test counts the names by prefix
 * and checks each value's range and any values shared between names. The other tests ask the
 * singleton name table for the name of each number, including the numbers no identifier uses.
 */
#include "Common/Foundation/EventIdentifiers.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Common/Foundation/StringifyEnums.h"

namespace {

using IdNames = CStringifyEnums<EEventIdentifier>;

struct SIdRow {
    int value;
    const char* name;
};
// Each list entry becomes a row of the enumerator's value and its own name as text.
#define ID_ROW(name, value) SIdRow{name, #name},
constexpr SIdRow kIdRows[] = {ORV_EEVENTIDENTIFIER_LIST(ID_ROW)};
#undef ID_ROW

IdNames* FreshIdTable() {
    IdNames::GetInstance(true);
    return IdNames::GetInstance(false);
}

TEST(EventIdentifiersTest, KindsAndRangeOfTheNumbering) {
    int objects = 0;
    int parameters = 0;
    int filters = 0;
    std::set<std::string> names;
    std::set<int> values;
    for (const SIdRow& row : kIdRows) {
        const std::string name = row.name;
        names.insert(name);
        // MAX_KEY_ID marks the end, so it is checked only for its value and kept out of the value
        // set and the range check.
        if (name == "MAX_KEY_ID") {
            EXPECT_EQ(row.value, 627);
            continue;
        }
        values.insert(row.value);
        EXPECT_GE(row.value, 0) << name;
        EXPECT_LT(row.value, MAX_KEY_ID) << name;
        if (name.rfind("EObjectID", 0) == 0) {
            ++objects;
        } else if (name.rfind("EParameterID", 0) == 0) {
            ++parameters;
        } else if (name.rfind("EFilterID", 0) == 0) {
            ++filters;
        } else {
            ADD_FAILURE() << "unexpected prefix: " << name;
        }
    }
    // 66 + 469 + 27 = 562 identifiers share 560 values, so two values carry two names each; they
    // are 23 and 24, checked in the next test.
    EXPECT_EQ(objects, 66);
    EXPECT_EQ(parameters, 469);
    EXPECT_EQ(filters, 27);
    EXPECT_EQ(names.size(), std::size(kIdRows));
    EXPECT_EQ(values.size(), 560u);
}

TEST(EventIdentifiersTest, TableHoldsOneNamePerNumberAndTheLaterOfAPair) {
    IdNames* table = FreshIdTable();
    // 561 strings: the 560 used values plus MAX_KEY_ID, with one name kept for each shared value.
    EXPECT_EQ(table->NumStrings(), 561u);

    EXPECT_EQ(EObjectIDMenuArea, 23);
    EXPECT_EQ(EObjectIDTabletControls, 23);
    EXPECT_EQ(EObjectIDMenuItem, 24);
    EXPECT_EQ(EObjectIDControlPosition, 24);

    struct Case {
        int value;
        const char* name;
    };
    const Case cases[] = {
        {0, "EObjectIDNothing"},
        {1, "EObjectIDDriver"},
        {23, "EObjectIDTabletControls"},
        {24, "EObjectIDControlPosition"},
        {26, "EObjectIDDisplayToggle"},
        {27, "EParameterIDNothing"},
        {28, "EParameterIDCount"},
        {86, "EParameterIDQueue"},
        {124, ""},
        {168, "EParameterIDRawTabletData"},
        {315, "EObjectIDParent"},
        {321, "EFilterIDArbitration"},
        {337, ""},
        {476, "EParameterIDMonitorID"},
        {477, ""},
        {508, ""},
        {509, "EParameterIDGestureScrollDirection"},
        {566, "EFilterIDTouchRejectionPostAPI"},
        {586, "EObjectIDOnScreenPanelControl"},
        {611, "EParameterIDStandAloneDevice"},
        {616, "EParameterIDShowOSCPanel"},
        {626, ""},
        {627, "MAX_KEY_ID"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(table->GetString(static_cast<EEventIdentifier>(c.value), false), c.name)
            << c.value;
    }
    // With true, a value that has no name yields a generated string instead of an empty one.
    EXPECT_EQ(table->GetString(static_cast<EEventIdentifier>(124), true),
              "_16EEventIdentifier_124");
}

TEST(EventIdentifiersTest, SixtySevenNumbersBelowTheEndHaveNoName) {
    IdNames* table = FreshIdTable();
    int unnamed = 0;
    // 627 values lie below MAX_KEY_ID and 560 of them are named, leaving 627 - 560 = 67.
    for (int value = 0; value < MAX_KEY_ID; ++value) {
        if (table->GetString(static_cast<EEventIdentifier>(value), false).empty()) {
            ++unnamed;
        }
    }
    EXPECT_EQ(unnamed, 67);
    IdNames::GetInstance(true);
}

}  // namespace
