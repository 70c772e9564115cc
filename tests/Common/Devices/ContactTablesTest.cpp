/*
 * Checks two ID-keyed tables that hold a fixed number of entries inline. The sorted table iterates
 * as (ID, value) pairs in ascending ID order, including entries past its inline capacity. The
 * stable table keeps element addresses fixed while it grows.
 */
#include "Common/Devices/ContactTables.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Copies the table's iteration range into a vector, so a whole table can be compared in one
// EXPECT_EQ. The table's elements must convert to pair<uint32_t, std::string>.
template <class Table>
std::vector<std::pair<uint32_t, std::string>> Entries(const Table& table)
{
    return {table.begin(), table.end()};
}

} // namespace

// Two entries live inside: the third and later spill and come back when
// the table shrinks, always in ID order.
TEST(ContactTables, SortedTableKeepsIDOrderAcrossItsSpill)
{
    CSortedIdTable<std::string, 2> table;
    table[30] = "c";
    table[10] = "a";
    // Inserted as 30 then 10, yet iteration yields 10 first.
    EXPECT_EQ(Entries(table), (std::vector<std::pair<uint32_t, std::string>>{{10, "a"}, {30, "c"}}));
    table[20] = "b";
    table[40] = "d";
    // operator[] on an existing ID returns the stored value without adding an entry, so "b"
    // becomes "bb" and the size stays 4.
    table[20] += "b";
    EXPECT_EQ(Entries(table),
              (std::vector<std::pair<uint32_t, std::string>>{{10, "a"}, {20, "bb"}, {30, "c"}, {40, "d"}}));
    EXPECT_EQ(table.find(30)->second, "c");
    EXPECT_EQ(table.find(31), table.end());

    // erase_if removes the entries for which the predicate is true, so only 20 and 40 remain.
    table.erase_if([](const auto& entry) { return entry.first != 20 && entry.first != 40; });
    EXPECT_EQ(Entries(table), (std::vector<std::pair<uint32_t, std::string>>{{20, "bb"}, {40, "d"}}));
    table[5] = "e";
    EXPECT_EQ(table.begin()->first, 5u);
    EXPECT_EQ(table.size(), 3u);
    table.clear();
    EXPECT_TRUE(table.empty());
    // After clear, operator[] on an absent ID adds a default, empty string.
    EXPECT_EQ(table[7], "");
}

TEST(ContactTables, StableTableKeepsReferencesWhileItGrows)
{
    CStableIdTable<std::string, 2> table;
    // A reference taken while the table is still within its two inline slots; 80 later inserts
    // must not move it.
    std::string& first = table[8];
    first = "eight";
    for (uint32_t id = 100; id < 140; ++id) {
        table[id] = std::to_string(id);
    }
    // ID 105 already exists here, so this only looks it up; this one was stored past the inline
    // capacity.
    std::string& spilled = table[100 + 5];
    for (uint32_t id = 200; id < 240; ++id) {
        table[id] = std::to_string(id);
    }
    EXPECT_EQ(first, "eight");
    EXPECT_EQ(&first, &table[8]);
    EXPECT_EQ(spilled, "105");
    // Unlike the sorted table, find returns a pointer to the value, and nullptr when the ID is
    // absent.
    EXPECT_EQ(&spilled, table.find(105));
    // 1 + 40 + 40 = 81; the table[105] lookup added nothing.
    EXPECT_EQ(table.size(), 81u);
    EXPECT_EQ(table.at(239), "239");
    // at, unlike operator[], throws instead of inserting for an absent ID.
    EXPECT_THROW(table.at(7), std::out_of_range);
    table.clear();
    EXPECT_EQ(table.find(8), nullptr);
    EXPECT_EQ(table.size(), 0u);
}
