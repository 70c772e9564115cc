/*
 * Checks the status-code table kOrvStatusNames and the name lookup built on it. Each group is the
 * high byte of a code, and every code is expected to have a unique value and a unique name
 * starting with "ORVSTATUS_". The named constants must equal their literal numbers, and a
 * CStringifyEnums table must return each code's name. Codes with no entry give an empty string, or
 * a made-up name when one is asked for. Each lookup test takes its table from FreshStatusTable.
 */
#include "Common/Foundation/OrvStatus.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "Common/Foundation/StringifyEnums.h"

namespace {

using StatusNames = CStringifyEnums<unsigned short>;

// GetInstance(true) is called only for its effect and its result is dropped. The pointer handed
// back is the one GetInstance(false) returns.
StatusNames* FreshStatusTable() {
    StatusNames::GetInstance(true);
    return StatusNames::GetInstance(false);
}

TEST(OrvStatusTest, GroupsHoldTheirNumberOfCodes) {
    std::map<int, int> perGroup;
    std::set<uint16_t> values;
    std::set<std::string> names;
    for (const SOrvStatusName& code : kOrvStatusNames) {
        // The group is the high byte, so 0x0512 >> 8 is 5. ORVSTATUS_FAILURE (0xFFFF) would
        // otherwise form a group 0xFF of its own, so it is counted in group 0 with SUCCESS, which
        // gives that group its 2.
        ++perGroup[code.value == 0xFFFF ? 0 : code.value >> 8];
        values.insert(code.value);
        names.insert(code.name);
        EXPECT_EQ(std::string(code.name).rfind("ORVSTATUS_", 0), 0u) << code.name;
    }
    // The expected group counts add up to 126. So both sets reach 126 only if no value and no name
    // appears twice among the entries.
    EXPECT_EQ(values.size(), 126u);
    EXPECT_EQ(names.size(), 126u);
    const std::map<int, int> expected = {
        {0x00, 2},  {0x01, 6},  {0x02, 16}, {0x03, 14}, {0x04, 19}, {0x05, 19},
        {0x06, 17}, {0x07, 7},  {0x08, 3},  {0x09, 4},  {0x10, 15}, {0x11, 4},
    };
    EXPECT_EQ(perGroup, expected);
}

TEST(OrvStatusTest, ConstantsAndNamesAgreeWithTheSharedNumbering) {
    struct Case {
        uint16_t constant;
        uint16_t value;
        const char* name;
    };
    const Case cases[] = {
        {ORVSTATUS_SUCCESS, 0x0000, "ORVSTATUS_SUCCESS"},
        {ORVSTATUS_FAILURE, 0xFFFF, "ORVSTATUS_FAILURE"},
        {ORVSTATUS_MEMORY_BAD, 0x0100, "ORVSTATUS_MEMORY_BAD"},
        {ORVSTATUS_MEMORY_NULL_PTR, 0x0103, "ORVSTATUS_MEMORY_NULL_PTR"},
        {ORVSTATUS_MEMORY_OVERRUN, 0x0105, "ORVSTATUS_MEMORY_OVERRUN"},
        {ORVSTATUS_RESOURCE_MISSING, 0x0200, "ORVSTATUS_RESOURCE_MISSING"},
        {ORVSTATUS_RESOURCE_EUID_NOT_ROOT, 0x020F, "ORVSTATUS_RESOURCE_EUID_NOT_ROOT"},
        {ORVSTATUS_PREFS_BAD, 0x0301, "ORVSTATUS_PREFS_BAD"},
        {ORVSTATUS_PREFS_BAD_FATAL, 0x030D, "ORVSTATUS_PREFS_BAD_FATAL"},
        {ORVSTATUS_PREFS_MISSING, 0x031B, "ORVSTATUS_PREFS_MISSING"},
        {ORVSTATUS_OS_WRONG_VERSION, 0x0400, "ORVSTATUS_OS_WRONG_VERSION"},
        {ORVSTATUS_OS_ZERO_SESSION, 0x0412, "ORVSTATUS_OS_ZERO_SESSION"},
        {ORVSTATUS_TABLET_MISSING, 0x0500, "ORVSTATUS_TABLET_MISSING"},
        {ORVSTATUS_TABLET_CLOSE, 0x0512, "ORVSTATUS_TABLET_CLOSE"},
        {ORVSTATUS_METHOD_NOT_IMPLEMENTED, 0x0603, "ORVSTATUS_METHOD_NOT_IMPLEMENTED"},
        {ORVSTATUS_OBJECT_NOT_FOUND, 0x0606, "ORVSTATUS_OBJECT_NOT_FOUND"},
        {ORVSTATUS_DEVICE_ALREADY_OPEN, 0x0610, "ORVSTATUS_DEVICE_ALREADY_OPEN"},
        {ORVSTATUS_CANT_OPEN_PORT, 0x0700, "ORVSTATUS_CANT_OPEN_PORT"},
        {ORVSTATUS_SET_BUFFER, 0x0706, "ORVSTATUS_SET_BUFFER"},
        {ORVSTATUS_DATA_SUPRESSED, 0x0802, "ORVSTATUS_DATA_SUPRESSED"},
        {ORVSTATUS_API_BAD_DATA_SIZE, 0x0901, "ORVSTATUS_API_BAD_DATA_SIZE"},
        {ORVSTATUS_API_CORRUPT_DATA, 0x0903, "ORVSTATUS_API_CORRUPT_DATA"},
        {ORVSTATUS_CPL_NO_DRIVER, 0x1000, "ORVSTATUS_CPL_NO_DRIVER"},
        {ORVSTATUS_VERSION_MISMATCH, 0x100E, "ORVSTATUS_VERSION_MISMATCH"},
        {ORVSTATUS_XSETTINGS_IMPORT_ERR, 0x1100, "ORVSTATUS_XSETTINGS_IMPORT_ERR"},
        {ORVSTATUS_XSETTINGS_NO_IMPORT_FILE, 0x1102, "ORVSTATUS_XSETTINGS_NO_IMPORT_FILE"},
        {ORVSTATUS_XSETTINGS_EXPORT_ERR, 0x1110, "ORVSTATUS_XSETTINGS_EXPORT_ERR"},
    };
    // For each sample, the constant must equal the literal number, and the name must come back
    // with either second argument. That argument changes the result only for codes without an
    // entry.
    StatusNames* table = FreshStatusTable();
    EXPECT_EQ(table->NumStrings(), 126u);
    for (const Case& c : cases) {
        EXPECT_EQ(c.constant, c.value) << c.name;
        EXPECT_EQ(table->GetString(c.value, false), c.name);
        EXPECT_EQ(table->GetString(c.value, true), c.name);
    }
}

// Codes without an entry give "" when the second argument is false, and "_t_" plus the value in
// unsigned decimal when it is true. The samples are 0x0300 below 0x0301, 0x0210 after 0x020F,
// 0x1103 after 0x1102, 0x1111 after 0x1110, and 0xFFFE, which gives 65534 and not -2. The "t" is
// TypeName().
TEST(OrvStatusTest, UnnamedCodesGetUnsignedMadeUpNames) {
    struct Case {
        uint16_t value;
        const char* madeUp;
    };
    const Case cases[] = {
        {0x0300, "_t_768"},
        {0x0210, "_t_528"},
        {0x1103, "_t_4355"},
        {0x1111, "_t_4369"},
        {0xFFFE, "_t_65534"},
    };
    StatusNames* table = FreshStatusTable();
    for (const Case& c : cases) {
        EXPECT_EQ(table->GetString(c.value, false), "");
        EXPECT_EQ(table->GetString(c.value, true), c.madeUp);
    }
    EXPECT_STREQ(StatusNames::TypeName(), "t");
}

}  // namespace
