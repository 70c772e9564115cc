/*
 * Checks OSUtils against values the tests set in the platform layer through plat:: setters. It
 * covers the OS version chosen from the AppKit version number, the OS name table, and version
 * numbers decoded from a packed 32-bit value and from bundle Info.plist files. It also covers the
 * swipe scroll default, the double-click interval and tick conversion. The fixture destructor
 * restores the AppKit number and removes the swipe default, so each test starts from the same
 * platform state. Bundles are built in temporary directories that are dropped at the end of each
 * test.
 */
#include "Common/Foundation/OSUtils.h"

#include "Platform/Bundle.h"
#include "Platform/SystemInfo.h"
#include "tests/Platform/BundleFixture.h"
#include "tests/Platform/ScopedEnv.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace {

class OSUtilsTest : public ::testing::Test {
protected:
    ~OSUtilsTest() override
    {
        plat::SetAppKitVersionNumber(1504);
        // std::nullopt removes the key altogether. With the key missing, the scroll direction test
        // expects true.
        plat::SetGlobalUserDefault("com.apple.swipescrolldirection", std::nullopt);
    }
};

TEST_F(OSUtilsTest, SystemVersionFromFrameworkThresholds)
{
    // Each range includes its lower bound. 1405 already counts as eOSX1012 while 1404.9 stays
    // eOSX1011, and everything below 949, down to 0, is eOSX104.
    const struct {
        double appKit;
        EOSType code;
    } cases[] = {
        {1504, eOSX1012}, {1405, eOSX1012}, {1404.9, eOSX1011}, {1404, eOSX1011}, {1349, eOSX1011},
        {1348, eOSX1010}, {1343, eOSX1010}, {1342, eOSX109},    {1265, eOSX109},  {1264, eOSX108},
        {1187, eOSX108},  {1186, eOSX107},  {1138, eOSX107},    {1137, eOSX106},  {1038, eOSX106},
        {1037, eOSX105},  {949, eOSX105},   {948, eOSX104},     {0, eOSX104},
    };
    for (const auto& c : cases) {
        plat::SetAppKitVersionNumber(c.appKit);
        // The AppKit number is streamed with any failure so the failing case can be told apart.
        EXPECT_EQ(OSUtils::GetSystemVersion(), c.code) << c.appKit;
    }
}

TEST_F(OSUtilsTest, OSNameTable)
{
    // The table holds 21 entries and ends with eOSUnknown. Entry 15 is checked against a raw code,
    // and the names use "OSX" at entry 15 but "macOS" at entry 18.
    ASSERT_EQ(std::size(osNamePairs), 21u);
    EXPECT_EQ(osNamePairs[18].code, eOSX1012);
    EXPECT_STREQ(osNamePairs[18].name, "macOS 10.12");
    EXPECT_STREQ(osNamePairs[15].name, "OSX 10.9");
    EXPECT_EQ(osNamePairs[15].code, 1050);
    EXPECT_EQ(osNamePairs[20].code, eOSUnknown);
}

TEST_F(OSUtilsTest, VersionResourceNumber)
{
    // Traced from the expected value: byte 0x05 is the major version, the nibbles 1 and 2 of 0x12
    // are the minor and bug-fix numbers, 0x60 is the beta stage, and 0x03 is the build.
    const FileVersion beta = OSUtils::GetVersionFromVersNumber(0x05126003);
    EXPECT_EQ(beta, FileVersion(5, 1, 2, FileVersion::EBetaVersion, 3));
    const struct {
        uint8_t stage;
        FileVersion::ERELEASE kind;
    } stages[] = {
        {0x20, FileVersion::EDevelopmentVersion}, {0x40, FileVersion::EAlphaVersion},
        {0x60, FileVersion::EBetaVersion},        {0x80, FileVersion::EFinalVersion},
        {0x00, FileVersion::EUnknownVersion},     {0x81, FileVersion::EUnknownVersion},
    };
    for (const auto& s : stages) {
        // Only the stage byte varies, so 0x10340007 always gives major 0x10, minor 3, bug fix 4
        // and build 7. Only the exact bytes 0x20, 0x40, 0x60 and 0x80 name a stage; 0x00 and 0x81
        // give EUnknownVersion.
        const FileVersion v = OSUtils::GetVersionFromVersNumber(0x10340007u | (uint32_t{s.stage} << 8));
        EXPECT_EQ(v, FileVersion(0x10, 3, 4, s.kind, 7)) << int(s.stage);
    }
}

TEST_F(OSUtilsTest, BundleVersion)
{
    orveltest::TempDir dir;
    const auto web = plat::Bundle::AtPath(
        orveltest::MakeBundle(dir.Path(), "Web", {{"CFBundleVersion", "4.2.6-1"}, {"OrvelVersion", "x"}}));
    EXPECT_EQ(OSUtils::GetVersionFromBundle(web.get()), FileVersion(4, 2, 6, FileVersion::EWebVersion, 1));
    const auto final = plat::Bundle::AtPath(orveltest::MakeBundle(dir.Path(), "Final", {{"CFBundleVersion", "4.2.6-1"}}));
    // Without OrvelVersion the same string is a final release.
    EXPECT_EQ(OSUtils::GetVersionFromBundle(final.get()), FileVersion(4, 2, 6, FileVersion::EFinalVersion, 1));

    const auto none = plat::Bundle::AtPath(orveltest::MakeBundle(dir.Path(), "None", {}));
    // A bundle with no CFBundleVersion and a null bundle both give the default FileVersion.
    EXPECT_EQ(OSUtils::GetVersionFromBundle(none.get()), FileVersion());
    EXPECT_EQ(OSUtils::GetVersionFromBundle(nullptr), FileVersion());

    // A version that is not text gives the empty version.
    const auto numeric = dir.Path() / "Numeric.app" / "Contents";
    std::filesystem::create_directories(numeric);
    // The plist is written by hand because the key must hold an integer rather than a string.
    std::ofstream(numeric / "Info.plist")
        << "<plist version=\"1.0\"><dict><key>CFBundleVersion</key><integer>4</integer></dict></plist>";
    const auto bundle = plat::Bundle::AtPath((dir.Path() / "Numeric.app").string());
    EXPECT_EQ(OSUtils::GetVersionFromBundle(bundle.get()), FileVersion());
}

TEST_F(OSUtilsTest, MainBundleVersion)
{
    orveltest::TempDir dir;
    const std::string app = orveltest::MakeBundle(dir.Path(), "Main", {{"CFBundleVersion", "6.3.1-12"}});
    // ScopedEnv points ORVEL_MAIN_BUNDLE at the temporary bundle for this test only, and
    // GetMainBundleVersion reads that bundle.
    orveltest::ScopedEnv main("ORVEL_MAIN_BUNDLE", app);
    EXPECT_EQ(OSUtils::GetMainBundleVersion(), FileVersion(6, 3, 1, FileVersion::EFinalVersion, 12));
}

TEST_F(OSUtilsTest, ScrollDirection)
{
    const std::string key = "com.apple.swipescrolldirection";
    // Below 1138 the answer is false even though the default is set to true.
    plat::SetAppKitVersionNumber(1137.9);
    plat::SetGlobalUserDefault(key, true);
    EXPECT_FALSE(OSUtils::GetScrollDirectionMatchesContentMovement());

    plat::SetAppKitVersionNumber(1138);
    // With the key missing the answer is true. Boolean false, integer 0 and the string "NO" give
    // false, while any other text, such as "maybe", counts as true.
    const struct {
        std::optional<plat::DefaultValue> value;
        bool expected;
    } cases[] = {
        {std::nullopt, true},
        {plat::DefaultValue(false), false},
        {plat::DefaultValue(true), true},
        {plat::DefaultValue(int64_t{0}), false},
        {plat::DefaultValue(std::string("NO")), false},
        {plat::DefaultValue(std::string("maybe")), true},
    };
    for (const auto& c : cases) {
        plat::SetGlobalUserDefault(key, c.value);
        EXPECT_EQ(OSUtils::GetScrollDirectionMatchesContentMovement(), c.expected);
    }
}

TEST_F(OSUtilsTest, DoubleClickTime)
{
    plat::SetDoubleClickInterval(0.25);
    EXPECT_EQ(OSUtils::GetDoubleClickTime(), 0.25);
    // Puts the interval back to 0.5 so later tests do not see 0.25.
    plat::SetDoubleClickInterval(0.5);
}

TEST_F(OSUtilsTest, Microseconds)
{
    // Each expectation equals the ticks times the second argument, divided by the third and then
    // by 1000. For example, 3000 × 125 ÷ 3 = 125000, which gives 125. A third argument of 0 yields
    // 0.
    EXPECT_EQ(OSUtils::TicksToMicroseconds(5'000'000, 1, 1), 5000u);
    EXPECT_EQ(OSUtils::TicksToMicroseconds(3'000, 125, 3), 125u);
    EXPECT_EQ(OSUtils::TicksToMicroseconds(123456, 1, 0), 0u);
    // Only checks that the clock is non-zero and does not go backwards between two reads.
    const uint64_t before = OSUtils::CurrentTimeInMicroseconds();
    EXPECT_GE(OSUtils::CurrentTimeInMicroseconds(), before);
    EXPECT_GT(before, 0u);
}

} // namespace
