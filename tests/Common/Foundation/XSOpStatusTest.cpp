/*
 * Checks CXSOpStatus, the static holder of a settings import or export outcome. It covers how an
 * outcome maps to a status code and how error messages join into one string. It also shows that
 * Init and a fresh instance reset that state, but disposing an instance does not. The tests call
 * Init at the start and end because the state is shared static data.
 */
#include "Common/Foundation/XSOpStatus.h"

#include <gtest/gtest.h>

#include "Common/Foundation/OrvStatus.h"

namespace {

TEST(XSOpStatusTest, OutcomeMapsOntoStatusCodes) {
    struct Case {
        int outcome;
        uint16_t code;
    };
    // Values outside the import and export errors, such as 3 and -1, map to success, while
    // GetErrStatus returns the raw value.
    const Case cases[] = {
        {0, ORVSTATUS_SUCCESS},
        {1, ORVSTATUS_XSETTINGS_IMPORT_ERR},
        {2, ORVSTATUS_XSETTINGS_EXPORT_ERR},
        {3, ORVSTATUS_SUCCESS},
        {-1, ORVSTATUS_SUCCESS},
    };
    CXSOpStatus::Init();
    for (const Case& c : cases) {
        CXSOpStatus::SetErrStatus(static_cast<EXSOpStatus>(c.outcome));
        EXPECT_EQ(CXSOpStatus::GetErrStatus(), c.outcome);
        EXPECT_EQ(CXSOpStatus::GetOrvStatus(), c.code) << c.outcome;
    }
    EXPECT_EQ(ORVSTATUS_XSETTINGS_IMPORT_ERR, 0x1100);
    EXPECT_EQ(ORVSTATUS_XSETTINGS_EXPORT_ERR, 0x1110);
    CXSOpStatus::Init();
}

TEST(XSOpStatusTest, ErrorListEndsEveryMessageWithSemicolon) {
    CXSOpStatus::Init();
    EXPECT_EQ(CXSOpStatus::GetErrListString(), "");
    CXSOpStatus::AddErr("a");
    CXSOpStatus::AddErr("b");
    // Each message is followed by ';'; an empty one adds a lone ';', and "x;y" is not escaped.
    EXPECT_EQ(CXSOpStatus::GetErrListString(), "a;b;");
    CXSOpStatus::AddErr("");
    CXSOpStatus::AddErr("x;y");
    EXPECT_EQ(CXSOpStatus::GetErrListString(), "a;b;;x;y;");
    CXSOpStatus::Init();
    EXPECT_EQ(CXSOpStatus::GetErrListString(), "");
}

TEST(XSOpStatusTest, StateOutlivesTheInstanceUntilTheNextOne) {
    CXSOpStatus* first = CXSOpStatus::GetInstance();
    EXPECT_EQ(CXSOpStatus::GetInstance(), first);
    CXSOpStatus::SetErrStatus(EXSOpStatusExportErr);
    CXSOpStatus::AddErr("disk full");
    // Disposing keeps the status and the list; only the next GetInstance clears them.
    CXSOpStatus::DisposeInstance();

    EXPECT_EQ(CXSOpStatus::GetErrStatus(), EXSOpStatusExportErr);
    EXPECT_EQ(CXSOpStatus::GetErrListString(), "disk full;");

    CXSOpStatus::GetInstance();
    EXPECT_EQ(CXSOpStatus::GetErrStatus(), EXSOpStatusNone);
    EXPECT_EQ(CXSOpStatus::GetErrListString(), "");
    CXSOpStatus::DisposeInstance();
}

}  // namespace
