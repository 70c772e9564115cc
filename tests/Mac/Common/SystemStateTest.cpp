/*
 * Tests the Mac system-state queries: the table linking OS codes and names, the OS type taken from
 * the AppKit version, the screen resolution, and how the foreground application and process
 * instance identifiers are found. The fixture derives from CMacSystemState to reach its protected
 * static members mOS, mAppIdentifier and mPreviousAppPID. It clears them in both constructor and
 * destructor, because that state is shared by the whole process and would otherwise carry from one
 * test to the next. The destructor also undoes the platform settings the tests change: the
 * application switch handler, the AppKit version, the frontmost application and the scripted
 * applications 412 and 413.
 */
#include "Common/Driver/SystemState.h"

#include "Mac/Common/MacSystemState.h"
#include "Mac/Common/ProcessUtilsMac.h"
#include "Platform/Applications.h"
#include "Platform/RunLoop.h"
#include "Platform/SystemInfo.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <unistd.h>

namespace {

// Puts the process-wide state back as a fresh process has it.
class SystemState : public ::testing::Test, protected CMacSystemState {
protected:
    // The AppKit version is saved before any test changes it, so the destructor can put it back.
    SystemState() : mAppKit(plat::AppKitVersionNumber()) { Reset(); }
    ~SystemState() override
    {
        Reset();
        OProcessUtils::SetApplicationSwitchHandler(nullptr);
        plat::SetAppKitVersionNumber(mAppKit);
        plat::SetFrontmostApplication(0, false);
        for (pid_t pid : {412, 413}) {
            plat::RemoveScriptedApplication(pid);
        }
    }
    static void Reset()
    {
        mOS = eOSUnset;
        mAppIdentifier.clear();
        mPreviousAppPID = 0;
    }

private:
    double mAppKit;
};

// Codes missing from the table, such as 5, -1 and 1090, give "Unknown". Names must match exactly,
// so a different case, a trailing space, "Unknown" itself and the empty text all give -1.
TEST_F(SystemState, OSNamesBothWays)
{
    struct Case {
        int code;
        const char* name;
    };
    const Case names[] = {
        {20, "Windows XP"}, {62, "Windows 10"}, {999, "Windows Infinity"}, {1000, "OSX 10.4"},
        {1050, "OSX 10.9"}, {1080, "macOS 10.12"}, {2000, "Unset"},      {5, "Unknown"},
        {-1, "Unknown"},    {1090, "Unknown"},
    };
    for (const auto& c : names) {
        EXPECT_EQ(OSTypeToString(static_cast<EOSType>(c.code)), c.name) << c.code;
    }
    const Case codes[] = {
        {1050, "OSX 10.9"}, {1080, "macOS 10.12"}, {21, "Windows XP TE"}, {2000, "Unset"},
        {-1, "osx 10.9"},   {-1, "OSX 10.9 "},     {-1, "Unknown"},       {-1, ""},
    };
    for (const auto& c : codes) {
        EXPECT_EQ(StringToOSType(c.name), c.code) << c.name;
    }
}

// The table itself, row by row: shared code branches on these codes and
// shows these names.
TEST_F(SystemState, OSNameTableRowsInOrder)
{
    // Expected rows in the table's own order, ending with the -1 row. The size check comes first,
    // so an added or removed row fails before the row comparisons index past either array.
    const std::pair<int, std::string> rows[] = {
        {20, "Windows XP"},        {21, "Windows XP TE"},
        {30, "Windows Vista"},     {40, "Windows 7"},
        {50, "Windows 7 Home Basic"}, {51, "Windows 7 Starter"},
        {60, "Windows 8"},         {61, "Windows 8.1"},
        {62, "Windows 10"},        {999, "Windows Infinity"},
        {1000, "OSX 10.4"},        {1010, "OSX 10.5"},
        {1020, "OSX 10.6"},        {1030, "OSX 10.7"},
        {1040, "OSX 10.8"},        {1050, "OSX 10.9"},
        {1060, "OSX 10.10"},       {1070, "OSX 10.11"},
        {1080, "macOS 10.12"},     {2000, "Unset"},
        {-1, "Unknown"},
    };
    ASSERT_EQ(std::size(osNamePairs), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(osNamePairs[i].code, rows[i].first) << i;
        EXPECT_EQ(std::string(osNamePairs[i].name), rows[i].second) << i;
        // Every row but the last is found both ways.
        if (rows[i].first != -1) {
            EXPECT_EQ(OSTypeToString(static_cast<EOSType>(rows[i].first)), rows[i].second) << i;
            EXPECT_EQ(StringToOSType(rows[i].second), rows[i].first) << i;
        }
    }
}

// Before SetOSType, GetOSType reports unknown and raises an assertion. The capture is cleared so
// that only assertions from the second half count.
TEST_F(SystemState, OSTypeBeforeAndAfterItWasSet)
{
    orveltest::DiagCapture diag;
    EXPECT_EQ(GetOSType(), eOSUnknown);
    EXPECT_TRUE(diag.HasAssertion("\"OSType requested before it was set\""));
    EXPECT_EQ(GetOSTypeString(), "Unknown");

    diag.Clear();
    plat::SetAppKitVersionNumber(1265);   // a 10.9 system
    SetOSType();
    EXPECT_EQ(GetOSType(), eOSX109);
    EXPECT_EQ(GetOSTypeString(), "OSX 10.9");
    EXPECT_TRUE(diag.Assertions().empty());
}

// GetSupportsNativeGestures reads the current AppKit version on each call. It is false with 900,
// which SetOSType stores as 10.4, and true once the version reads 949, while GetOSType still
// returns the stored 10.4.
TEST_F(SystemState, NativeGesturesFollowTheRunningSystemNotTheStoredType)
{
    plat::SetAppKitVersionNumber(900);   // 10.4
    SetOSType();
    EXPECT_FALSE(GetSupportsNativeGestures());
    plat::SetAppKitVersionNumber(949);   // 10.5, not yet stored
    EXPECT_TRUE(GetSupportsNativeGestures());
    EXPECT_EQ(GetOSType(), eOSX104);
}

// The resolution is fixed at 96 pixels per inch, which is 96 / 25.4 = 3.7795275590551185 per
// millimetre.
TEST_F(SystemState, ScreenResolution)
{
    EXPECT_EQ(GetPixelsPerInch(), 96.0);
    EXPECT_DOUBLE_EQ(GetPixelsPerMM(), 3.7795275590551185);
}

// Only an active frontmost application other than the driver changes the recorded identifier. The
// instance identifier joins that identifier and the pid of the active front application, or 0 when
// none is active: the third step gives com.example.Front.412. Without a bundle identifier, the
// last component of the executable path is used.
TEST_F(SystemState, ForegroundApplicationRules)
{
    plat::AddScriptedApplication({412, "com.example.Front", "/Applications/Front.app", ""});
    plat::AddScriptedApplication({413, std::nullopt, "", "/usr/bin/plainexec"});
    const pid_t self = ::getpid();
    struct Step {
        pid_t front;
        bool active;
        const char* identifier;
        const char* instance;
    };
    const Step steps[] = {
        {0, false, "", ".0"},                                        // nobody in front
        {412, false, "", ".0"},                                      // in front but not active
        {412, true, "com.example.Front", "com.example.Front.412"},   // recorded
        {self, true, "com.example.Front", nullptr},                  // the driver itself: kept
        {0, false, "com.example.Front", "com.example.Front.0"},      // nobody: kept
        {413, true, "plainexec", "plainexec.413"},                   // no bundle: executable name
        {412, true, "com.example.Front", "com.example.Front.412"},
    };
    for (const auto& step : steps) {
        plat::SetFrontmostApplication(step.front, step.active);
        EXPECT_EQ(GetForegroundAppIdentifier(), step.identifier) << step.front;
        if (step.instance) {
            EXPECT_EQ(GetForegroundProcessInstanceIdentifier(), step.instance) << step.front;
        }
    }
    EXPECT_EQ(mPreviousAppPID, 412);
}

// After start, an application that comes to the front is recorded when it
// comes, even if the driver is in front again by the next query.
TEST_F(SystemState, FrontMenuBarNoticesAreSwitchesOnceStarted)
{
    plat::AddScriptedApplication({412, "com.example.Front", "/Applications/Front.app", ""});
    OProcessUtils::GetInstance();
    SetOSType();
    plat::SetFrontmostApplication(412, true);
    plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
    plat::SetFrontmostApplication(::getpid(), true);
    plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
    EXPECT_EQ(mPreviousAppPID, 412);
    EXPECT_EQ(GetForegroundAppIdentifier(), "com.example.Front");
}

// Each identifier must end in "." and a pid: its own for the first, the parent's for the second.
// The size checks keep the subtraction from wrapping into an offset past the end.
TEST_F(SystemState, ProcessInstanceIdentifiersEndInTheProcessId)
{
    const std::string own = GetProcessInstanceIdentifier();
    const std::string ownSuffix = "." + std::to_string(::getpid());
    ASSERT_GE(own.size(), ownSuffix.size());
    EXPECT_EQ(own.substr(own.size() - ownSuffix.size()), ownSuffix);
    const std::string parent = GetProcessParentInstanceIdentifier();
    const std::string parentSuffix = "." + std::to_string(::getppid());
    ASSERT_GE(parent.size(), parentSuffix.size());
    EXPECT_EQ(parent.substr(parent.size() - parentSuffix.size()), parentSuffix);
}

} // namespace
