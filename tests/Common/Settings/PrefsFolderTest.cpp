/*
 * Tests where the touch preference files are placed and how they are made. With nobody logged in,
 * the file is the global one in the tablet folder; on a user's first start, a per-user file is
 * copied from the global one, or made empty. The tests also cover the create flag of
 * GetGlobalPrefsFilePath and GetLocalUserPrefsFilePath, and the results SetFileOwnerAndPermissions
 * returns. The PrefsDomains fixture supplies the folders, login state through LogIn and LogOut,
 * the ids mUid and mGid, and ModeOf and IdsOf for checking the results.
 */
#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/PrefsFolder.h"
#include "Common/Settings/PrefsLocations.h"
#include "tests/Common/Settings/PrefsTestSupport.h"
#include "tests/Common/Settings/SettingsTextTestSupport.h"
#include "tests/Support/DiagCapture.h"

#include <fstream>

namespace {

using prefstest::PrefsDomains;

// Missing parent folders are made first, and the text is written in binary so no newline is
// translated. The stream is a temporary, so the file is closed by the time the function returns.
void WriteText(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

using PrefsFolderTest = PrefsDomains;

TEST_F(PrefsFolderTest, NobodyLoggedInMakesTheGlobalFileWhateverTheUmask)
{
    // A umask of 077 would strip all group and other bits from anything created. The 0775 folder
    // and 0664 file expected below show the modes are set explicitly.
    prefstest::ScopedUmask mask(077);
    LogOut();
    const std::string path = PrefsLocations::ComputeTouchPrefsLocation();
    EXPECT_EQ(path, (TabletFolder() / "com.orvel.touch.prefs").string());
    EXPECT_EQ(ModeOf(TabletFolder()), 0775u);
    EXPECT_EQ(ModeOf(path), 0664u);
    // The global file is created empty.
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    // No per-user file is made for nobody.
    EXPECT_FALSE(std::filesystem::exists(UserPrefs() / "com.orvel.touch.prefs"));
}

TEST_F(PrefsFolderTest, FirstStartOfAUserCopiesTheGlobalFile)
{
    prefstest::ScopedUmask mask(077);
    const std::string global = "<root type=\"map\"><A type=\"integer\">1</A></root>";
    WriteText(TabletFolder() / "com.orvel.touch.prefs", global);
    LogIn();
    const std::string path = PrefsLocations::ComputeTouchPrefsLocation();
    ASSERT_EQ(path, (UserPrefs() / "com.orvel.touch.prefs").string());
    // The user copy matches the global text byte for byte, and gets 0664 and the user's uid and
    // gid despite the restrictive umask.
    EXPECT_EQ(settingstest::ReadFile(path), global);
    EXPECT_EQ(ModeOf(path), 0664u);
    EXPECT_EQ(IdsOf(path), std::make_pair(mUid, mGid));
}

TEST_F(PrefsFolderTest, FirstStartOfAUserWithoutGlobalFileMakesAnEmptyOne)
{
    LogIn();
    const std::string path = PrefsLocations::ComputeTouchPrefsLocation();
    ASSERT_EQ(path, (UserPrefs() / "com.orvel.touch.prefs").string());
    // The empty user file still gets mode 0664 and the user's ids.
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    EXPECT_EQ(ModeOf(path), 0664u);
    EXPECT_EQ(IdsOf(path), std::make_pair(mUid, mGid));
    // Looking for the global file made nothing.
    EXPECT_FALSE(std::filesystem::exists(TabletFolder()));
}

TEST_F(PrefsFolderTest, AnExistingUserFileIsLeftAsItIs)
{
    const auto user = UserPrefs() / "com.orvel.touch.prefs";
    WriteText(user, "mine");
    // Mode 0600 and the text "mine" are checked afterwards, which shows that neither the global
    // copy nor the usual mode change reached an existing user file.
    std::filesystem::permissions(user, std::filesystem::perms(0600));
    WriteText(TabletFolder() / "com.orvel.touch.prefs", "global");
    LogIn();
    EXPECT_EQ(PrefsLocations::ComputeTouchPrefsLocation(), user.string());
    EXPECT_EQ(settingstest::ReadFile(user), "mine");
    EXPECT_EQ(ModeOf(user), 0600u);
}

TEST_F(PrefsFolderTest, WithoutCreateNothingIsMade)
{
    // Without create, a missing global file gives nullopt whether or not its folder exists, and
    // the folder is not made.
    EXPECT_EQ(CPrefsFolder::GetGlobalPrefsFilePath("Tablet", "f.prefs", false), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(TabletFolder()));
    std::filesystem::create_directories(TabletFolder());
    EXPECT_EQ(CPrefsFolder::GetGlobalPrefsFilePath("Tablet", "f.prefs", false), std::nullopt);
    // Without a global path, or with a global path to a missing file, no user file is made.
    EXPECT_EQ(CPrefsFolder::GetLocalUserPrefsFilePath("f.prefs", std::nullopt, mUid, mGid, false), std::nullopt);
    EXPECT_EQ(CPrefsFolder::GetLocalUserPrefsFilePath("f.prefs", (TabletFolder() / "f.prefs").string(), mUid,
                                                      mGid, false),
              std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(UserPrefs() / "f.prefs"));

    // A global file is copied even without create.
    WriteText(TabletFolder() / "f.prefs", "g");
    // Once the named global file exists, its copy's path is returned.
    EXPECT_EQ(CPrefsFolder::GetLocalUserPrefsFilePath("f.prefs", (TabletFolder() / "f.prefs").string(), mUid,
                                                      mGid, false),
              (UserPrefs() / "f.prefs").string());
    EXPECT_EQ(settingstest::ReadFile(UserPrefs() / "f.prefs"), "g");
}

TEST_F(PrefsFolderTest, GlobalFileWithoutFolderSitsInPreferences)
{
    // An empty folder name puts the global file directly in LocalPrefs, with mode 0664.
    EXPECT_EQ(CPrefsFolder::GetGlobalPrefsFilePath("", "f.prefs", true), (LocalPrefs() / "f.prefs").string());
    EXPECT_EQ(ModeOf(LocalPrefs() / "f.prefs"), 0664u);
}

TEST_F(PrefsFolderTest, FolderThatCannotBeMadeGivesNone)
{
    // A file where the folder should be.
    WriteText(TabletFolder(), "in the way");
    // Making the folder fails because a regular file holds its path.
    EXPECT_EQ(CPrefsFolder::GetGlobalPrefsFilePath("Tablet", "f.prefs", true), std::nullopt);
    LogOut();
    // With nobody logged in, the location falls to the same blocked folder, so it comes back
    // empty.
    EXPECT_EQ(PrefsLocations::ComputeTouchPrefsLocation(), "");
    // A failed save still names the file that was meant, and why.
    EXPECT_EQ(PrefsLocations::UnmadeTouchPrefsFile(),
              (TabletFolder() / "com.orvel.touch.prefs").string() + ": Not a directory");
}

TEST_F(PrefsFolderTest, OwnerAndPermissions)
{
    orveltest::DiagCapture diag;
    const auto path = UserPrefs() / "f";
    // The file does not exist yet, so there is nothing to change.
    EXPECT_EQ(CPrefsFolder::SetFileOwnerAndPermissions(path.string(), mUid, mGid, 0664), ORVSTATUS_RESOURCE_BAD);

    WriteText(path, "x");
    std::filesystem::permissions(path, std::filesystem::perms(0600));
    EXPECT_EQ(CPrefsFolder::SetFileOwnerAndPermissions(path.string(), mUid, mGid, 0664), ORVSTATUS_SUCCESS);
    EXPECT_EQ(ModeOf(path), 0664u);
    EXPECT_EQ(IdsOf(path), std::make_pair(mUid, mGid));
    // Already so: nothing to do.
    EXPECT_EQ(CPrefsFolder::SetFileOwnerAndPermissions(path.string(), mUid, mGid, 0664), ORVSTATUS_SUCCESS);
    // Neither the change nor the repeated call writes to syslog.
    EXPECT_TRUE(diag.SyslogMessages().empty());
}

TEST_F(PrefsFolderTest, OwnerThatCannotBeSetIsLoggedAndTheFileUsed)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root may give files to anybody";
    }
    orveltest::DiagCapture diag;
    const auto path = UserPrefs() / "f";
    WriteText(path, "x");
    // Giving the file to uid and gid 0 fails for a non-root process, yet the result is still
    // success: the failure is only logged.
    EXPECT_EQ(CPrefsFolder::SetFileOwnerAndPermissions(path.string(), 0, 0, 0664), ORVSTATUS_SUCCESS);
    EXPECT_TRUE(diag.HasSyslog("Unable to set Pref File owner/pernissions."));
}

} // namespace
