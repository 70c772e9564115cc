#include "Common/Settings/PrefsLocations.h"
#include "Common/Settings/PrefsManager.h"
#include "tests/Common/Settings/PrefsTestSupport.h"
#include "tests/Common/Settings/SettingsTextTestSupport.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Support/LockedFolder.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kRestoredTouchPrefs =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<root type=\"map\">\n"
    "  <TDManager type=\"map\"><PHRCLevel type=\"integer\">3</PHRCLevel></TDManager>\n"
    "  <TouchPrefsVersion type=\"integer\">4</TouchPrefsVersion>\n"
    "</root>\n";

void WriteLocationsText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class PrefsLocationsTest : public prefstest::PrefsDomains {
protected:
    ~PrefsLocationsTest() override { PrefsLocations::InstallSource({}); }

    void NameOEMFile(const std::string& location)
    {
        WriteLocationsText(LocalPrefs() / "com.dovododavar.defaults.xml",
                           "<root type=\"map\"><TouchPrefsLocation type=\"string\">" + location +
                               "</TouchPrefsLocation></root>");
    }
};

// A restore that cannot take the live file's place leaves both as they
// were for the next start and says so in one line naming both: a folder
// there (with all in it) is never removed, and a folder that refuses the
// rename does not make the driver go on as if restored.
TEST_F(PrefsLocationsTest, ARestoreThatCannotBeAppliedKeepsBothAndSaysWhy)
{
    LogIn();
    const fs::path folder = UserPrefs();
    const fs::path prefs = folder / "com.orvel.touch.prefs";
    const fs::path restore = folder / "com.orvel.touch.restore.prefs";
    enum class EInPlace { File, Folder, Pipe };
    struct Case {
        const char* what;
        std::string restore;
        EInPlace inPlace;
        bool lockFolder;
        std::string why;
    };
    const Case cases[] = {
        {"a folder in the file's place", kRestoredTouchPrefs, EInPlace::Folder, false, "a folder is in its place"},
        {"an empty restore, a folder in the file's place", "", EInPlace::Folder, false, "a folder is in its place"},
        {"a pipe in the file's place", kRestoredTouchPrefs, EInPlace::Pipe, false,
         "something other than a file is in its place"},
        {"a folder that refuses the rename", kRestoredTouchPrefs, EInPlace::File, true, ""},
        {"an empty restore, a folder that refuses the rename", "", EInPlace::File, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        switch (c.inPlace) {
        case EInPlace::File:
            WriteLocationsText(prefs, "the live preferences");
            break;
        case EInPlace::Folder:
            WriteLocationsText(prefs / "notes.txt", "not the driver's");
            break;
        case EInPlace::Pipe:
            fs::create_directories(folder);
            ASSERT_EQ(::mkfifo(prefs.c_str(), 0600), 0);
            break;
        }
        WriteLocationsText(restore, c.restore);
        std::optional<orveltest::LockedFolder> locked;
        std::string why = c.why;
        if (c.lockFolder) {
            locked.emplace(folder);
            if (!locked->Immutable() && ::geteuid() == 0) {
                continue;   // nothing here closes a folder to root
            }
            why = std::strerror(locked->Immutable() ? EPERM : EACCES);
        }
        orveltest::DiagCapture diag;
        EXPECT_FALSE(PrefsLocations::LoadRestoredPreferences());
        EXPECT_EQ(diag.SyslogMessages(),
                  std::vector<std::string>{"The restored touch preferences " + restore.string() +
                                           " could not replace " + prefs.string() + " (" + why +
                                           "); both are kept for the next start."});
        EXPECT_TRUE(diag.Assertions().empty()) << testing::PrintToString(diag.Assertions());
        EXPECT_EQ(settingstest::ReadFile(restore), c.restore);
        EXPECT_TRUE(fs::is_regular_file(restore));
        switch (c.inPlace) {
        case EInPlace::File:
            EXPECT_EQ(settingstest::ReadFile(prefs), "the live preferences");
            break;
        case EInPlace::Folder:
            EXPECT_EQ(settingstest::ReadFile(prefs / "notes.txt"), "not the driver's");
            break;
        case EInPlace::Pipe:
            EXPECT_TRUE(fs::is_fifo(prefs));
            break;
        }
        // Once the way is clear, the next start applies it.
        locked.reset();
        if (c.inPlace != EInPlace::File) {
            fs::remove_all(prefs);
        }
        EXPECT_TRUE(PrefsLocations::LoadRestoredPreferences());
        EXPECT_FALSE(fs::exists(restore));
        EXPECT_EQ(fs::exists(prefs), !c.restore.empty());
    }
}

// A link in the file's place is replaced as the driver's own saves replace
// it: the link goes, what it points at stays.
TEST_F(PrefsLocationsTest, ARestoreReplacesALinkNotWhatItNames)
{
    LogOut();
    const fs::path prefs = TabletFolder() / "com.orvel.touch.prefs";
    const fs::path target = Dir().Path() / "kept elsewhere.prefs";
    WriteLocationsText(target, "elsewhere");
    fs::create_directories(TabletFolder());
    fs::create_symlink(target, prefs);
    WriteLocationsText(TabletFolder() / "com.orvel.touch.restore.prefs", kRestoredTouchPrefs);
    orveltest::DiagCapture diag;
    EXPECT_TRUE(PrefsLocations::LoadRestoredPreferences());
    EXPECT_TRUE(diag.Records().empty());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(prefs)));
    EXPECT_EQ(settingstest::ReadFile(prefs), kRestoredTouchPrefs);
    EXPECT_EQ(settingstest::ReadFile(target), "elsewhere");
}

// An OEM location without a full path would be found from whatever folder
// the driver started in: refused in one line, and the usual file read,
// saved and restored in its stead.
TEST_F(PrefsLocationsTest, AnOEMLocationWithoutAFullPathIsRefused)
{
    LogIn();
    const std::string computed = PrefsLocations::ComputeTouchPrefsLocation();
    ASSERT_FALSE(computed.empty());
    NameOEMFile("pk");
    // Callers that refuse it themselves still see it as written.
    EXPECT_EQ(PrefsLocations::OEMPrefsLocation(), "pk");
    EXPECT_EQ(PrefsLocations::TouchPrefsLocationInUse(), "pk");

    WriteLocationsText(UserPrefs() / "com.orvel.touch.restore.prefs", kRestoredTouchPrefs);
    EXPECT_TRUE(PrefsLocations::LoadRestoredPreferences());
    EXPECT_EQ(settingstest::ReadFile(computed), kRestoredTouchPrefs);

    const auto manager = CPrefsManager::New(computed);
    orveltest::DiagCapture diag;
    EXPECT_FALSE(PrefsLocations::ApplyOEMPrefsLocation(*manager));
    EXPECT_EQ(manager->GetPrefsLocation(), computed);
    EXPECT_EQ(diag.SyslogMessages(),
              std::vector<std::string>{"The OEM defaults name the touch preferences pk without a full path; that "
                                       "name is not used, and the touch preferences are kept in " +
                                       computed + "."});

    // A full path is followed.
    const fs::path oem = Dir().Path() / "oem" / "touch.prefs";
    NameOEMFile(oem.string());
    diag.Clear();
    EXPECT_TRUE(PrefsLocations::ApplyOEMPrefsLocation(*manager));
    EXPECT_EQ(manager->GetPrefsLocation(), oem.string());
    EXPECT_TRUE(diag.Records().empty());
}

} // namespace
