// Backup packages and restores: what lands on disk, and that every refused
// or failed restore leaves the preferences as they were.

#include "Mac/Tidyhand/Source/PrefsArchiveDocument.h"
#include "Platform/Alerts.h"
#include "Platform/Files.h"
#include "tests/Mac/Tidyhand/Source/TidyhandTestSupport.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace tidyhandtest;

// The live touch and pen-tablet preference files, which a backup copies into a package under the
// same names.
constexpr const char* kTouch = "com.orvel.touch.prefs";
constexpr const char* kPen = "com.orvel.pentablet.prefs";
// The files a restore writes for the drivers to take up. They sit beside the live files, which the
// restore leaves alone.
constexpr const char* kTouchRestore = "com.orvel.touch.restore.prefs";
constexpr const char* kPenRestore = "com.orvel.pentablet.restore.prefs";

// Every file below a folder with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    if (!fs::exists(folder)) {
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        files[fs::relative(entry.path(), folder).string()] =
            entry.is_regular_file() ? ReadText(entry.path()).value_or("?") : "<folder>";
    }
    return files;
}

// No hidden entry: every temporary of a write is one.
bool NoTemporaries(const fs::path& folder)
{
    // Looks only at the folder's direct entries, not at anything below them.
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".")) {
            return false;
        }
    }
    return true;
}

// A property-list document whose dict holds `entries` exactly as given. Tests can use it to write
// keys of any type, leave keys out, or write none.
std::string VersionPlist(const std::string& entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"><dict>" + entries +
           "</dict></plist>\n";
}

// Writes the five version numbers as integer elements. int64_t lets tests write numbers past eight
// bits, and negative ones.
std::string Version(int64_t major, int64_t minor, int64_t variation, int64_t release, int64_t build)
{
    return VersionPlist("<key>VersionKeyMajor</key><integer>" + std::to_string(major) +
                        "</integer><key>VersionKeyMinor</key><integer>" + std::to_string(minor) +
                        "</integer><key>VersionKeyVariation</key><integer>" + std::to_string(variation) +
                        "</integer><key>VersionKeyRelease</key><integer>" + std::to_string(release) +
                        "</integer><key>VersionKeyBuild</key><integer>" + std::to_string(build) + "</integer>");
}

// The bytes a package built by MakePackage holds as its touch preferences.
const std::string& kTouchBackup = kTouchPrefsText;

// Touch preferences with one of the device manager's settings.
std::string TouchPrefsWith(const std::string& key, const std::string& value, const std::string& type = "integer")
{
    // A root map holding a TDManager map with one element of type `type`, plus TouchPrefsVersion
    // 4. Passing "map" as the type nests a whole map, which TouchPrefsWithDevice uses.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root type=\"map\">\n  <TDManager type=\"map\"><" + key +
           " type=\"" + type + "\">" + value + "</" + key +
           "></TDManager>\n  <TouchPrefsVersion type=\"integer\">4</TouchPrefsVersion>\n</root>\n";
}

// A package as a backup of the running 1.0.0 (final, build 0) writes it.
fs::path MakePackage(const fs::path& at, const std::optional<std::string>& touch = kTouchBackup,
                     const std::string& pen = "pen-backup", const std::string& version = Version(1, 0, 0, 5, 0))
{
    // create_directories lets a package go below folders that do not exist yet. Passing nullopt
    // for touch leaves the touch file out; the pen file and the version record are always written.
    fs::create_directories(at);
    if (touch) {
        WriteText(at / kTouch, *touch);
    }
    WriteText(at / kPen, pen);
    WriteText(at / "version.plist", version);
    return at;
}

// The user's saved touch preferences in the tests.
const std::string kLiveTouch = TouchPrefsWith("PHRCLevel", "3");

// Touch preferences with one saved device: the demonstration's pad (SensorID
// 0xF3A100DE), or none, holding the settings given.
std::string TouchPrefsWithDevice(const std::string& settings, bool known = true)
{
    // With `known` false the SensorID element is left out; the case list below uses that for a
    // device the driver reads past.
    const std::string sensor = known ? "<SensorID type=\"integer\">4087415006</SensorID>" : "";
    return TouchPrefsWith("TDList", "<TD_0 type=\"map\">" + sensor + settings + "</TD_0>", "map");
}

class PrefsArchive : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Before each test the live files hold known bytes, a touch file with PHRCLevel 3 and a
        // pen file reading live-pen, so any later change shows.
        WriteText(world.Prefs() / kTouch, kLiveTouch);
        WriteText(world.Prefs() / kPen, "live-pen");
    }

    // world provides the preference, scratch and local folders, the running version and the bundle
    // script used below.
    UtilityWorld world;
    orveltest::DiagCapture diag;
};

} // namespace

TEST_F(PrefsArchive, BackupCopiesBothPreferenceFilesAndRecordsTheRunningVersion)
{
    OPrefsArchiveDocument document;
    // Before any write the name is "Preferences"; after writing, it is the package's last path
    // component.
    EXPECT_EQ(document.displayName(), "Preferences");
    SDocumentError error;
    const fs::path package = world.Scratch() / "backup";
    ASSERT_TRUE(document.writeToPath(package.string(), &error)) << error.code;
    EXPECT_EQ(document.displayName(), "backup");
    const auto files = Snapshot(package);
    // Exactly three files: both preference files and the version record.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files.at(kTouch), kLiveTouch);
    EXPECT_EQ(files.at(kPen), "live-pen");
    // The record holds the running version, 1.0.0, release kind 5, build 0, with its keys in
    // alphabetical order.
    EXPECT_EQ(files.at("version.plist"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<plist version=\"1.0\">\n"
              "  <dict>\n"
              "    <key>VersionKeyBuild</key>\n    <integer>0</integer>\n"
              "    <key>VersionKeyMajor</key>\n    <integer>1</integer>\n"
              "    <key>VersionKeyMinor</key>\n    <integer>0</integer>\n"
              "    <key>VersionKeyRelease</key>\n    <integer>5</integer>\n"
              "    <key>VersionKeyVariation</key>\n    <integer>0</integer>\n"
              "  </dict>\n"
              "</plist>\n");
    // A successful backup leaves nothing hidden beside the package.
    EXPECT_TRUE(NoTemporaries(world.Scratch()));
}

TEST_F(PrefsArchive, BackupTakesTheFileTheDriverReadsOrSaysThereIsNothingToBackUp)
{
    const fs::path user = world.Prefs() / kTouch;
    // The global touch file in the local Tablet preferences folder. It is read when no user file
    // exists, or when nobody is at the console.
    const fs::path global = world.Local() / "Preferences" / "Tablet" / kTouch;
    const std::string globalText = TouchPrefsWith("PHRCLevel", "7");
    const char* const kNothing =
        "nothing to back up: no touch preferences are saved yet (the driver runs on its defaults)";
    struct Case {
        const char* what;
        bool atConsole;
        std::optional<std::string> userFile;
        std::optional<std::string> globalFile;
        std::optional<std::string> packaged;   // none: refused with 260
        fs::path named;                        // the file the refusal names
        std::string why;
    };
    // A user file wins over the global one; without one, the global file is packaged as it stands.
    // With nobody at the console the user's file is ignored, so the last case is refused naming
    // the global file although a user file exists. An empty user file counts as nothing saved. In
    // every case, packaged left empty means a refusal naming `named` and `why`.
    const Case cases[] = {
        {"a user with a saved file", true, kLiveTouch, globalText, kLiveTouch, {}, ""},
        {"a user before the first start copies the global file", true, std::nullopt, globalText, globalText, {}, ""},
        {"a fresh account", true, std::nullopt, std::nullopt, std::nullopt, user, kNothing},
        {"a file made but never saved", true, "", std::nullopt, std::nullopt, user, kNothing},
        {"a damaged file", true, "<root", std::nullopt, std::nullopt, user,
         "the touch preferences are damaged: not a file the driver can read"},
        {"a file edited past a setting's range", true, TouchPrefsWith("PHRCLevel", "-7"), std::nullopt,
         std::nullopt, user, "the touch preferences hold PHRCLevel -7, which does not fit (0 to 65535)"},
        {"a device's orientation past its four", true,
         TouchPrefsWithDevice("<TabletOrientation type=\"integer\">7</TabletOrientation>"), std::nullopt,
         std::nullopt, user, "the touch preferences hold TabletOrientation 7, which does not fit (0 to 3)"},
        {"a device's orientation past 64 bits", true,
         TouchPrefsWithDevice("<TabletOrientation type=\"integer\">18446744073709551619</TabletOrientation>"),
         std::nullopt, std::nullopt, user,
         "the touch preferences hold TabletOrientation 18446744073709551619, which does not fit (0 to 3)"},
        {"a device's orientation as a double", true,
         TouchPrefsWithDevice("<TabletOrientation type=\"double\">3.0</TabletOrientation>"), std::nullopt,
         std::nullopt, user, "the touch preferences hold TabletOrientation 3.0, which does not fit (a form it does not read; it takes 0 to 3)"},
        {"a level between blanks", true, TouchPrefsWith("PHRCLevel", "  2  "), std::nullopt, std::nullopt, user,
         "the touch preferences hold PHRCLevel \"  2  \", which does not fit (a form it does not read; it takes 0 to 65535)"},
        // A flag element is judged by its text: true or false in any letter
        // case, 0 or 1.
        {"a flag written by hand as yes", true,
         TouchPrefsWithDevice("<TapToClickEnabled type=\"bool\">yes</TapToClickEnabled>"), std::nullopt,
         std::nullopt, user, "the touch preferences hold TapToClickEnabled \"yes\", which does not fit (a form it does not read; it takes true or false)"},
        {"flags written by hand in another letter case", true,
         TouchPrefsWithDevice("<TapToClickEnabled type=\"bool\">False</TapToClickEnabled><DragEnabled "
                              "type=\"bool\">TRUE</DragEnabled><Enabled type=\"bool\">1</Enabled>"),
         std::nullopt,
         TouchPrefsWithDevice("<TapToClickEnabled type=\"bool\">False</TapToClickEnabled><DragEnabled "
                              "type=\"bool\">TRUE</DragEnabled><Enabled type=\"bool\">1</Enabled>"),
         {}, ""},
        // An element of a type the file's format does not know is what the
        // driver reads as the default; a whole number past 53 bits is, in a
        // double element too.
        {"a flag of a type the format does not know", true,
         TouchPrefsWithDevice("<TapToClickEnabled type=\"boolean\">false</TapToClickEnabled>"), std::nullopt,
         std::nullopt, user,
         "the touch preferences hold TapToClickEnabled \"false\", which does not fit (a type it does not read, \"boolean\"; it takes true or false)"},
        {"a level of a type the format does not know", true, TouchPrefsWith("PHRCLevel", "2", "integer "),
         std::nullopt, std::nullopt, user, "the touch preferences hold PHRCLevel 2, which does not fit (a type it does not read, \"integer \"; it takes 0 to 65535)"},
        {"a double element past 53 bits", true,
         TouchPrefsWithDevice(
             "<DoubleClickAssistMultiplier type=\"double\">9007199254740993.0</DoubleClickAssistMultiplier>"),
         std::nullopt, std::nullopt, user,
         "the touch preferences hold DoubleClickAssistMultiplier 9007199254740993.0, which does not fit (a whole number "
         "past 53 bits, which it cannot hold exactly)"},
        // A side-button count that is not the pad's: the driver keeps the
        // pad's, and nothing anybody set is lost.
        {"a side-button count not the pad's", true,
         TouchPrefsWithDevice("<NumSidebuttons type=\"integer\">0</NumSidebuttons>"), std::nullopt,
         TouchPrefsWithDevice("<NumSidebuttons type=\"integer\">0</NumSidebuttons>"), {}, ""},
        // The driver reads past a device without a sensor, and says so.
        {"a device without a SensorID", true, TouchPrefsWithDevice("<TabletOrientation type=\"integer\">7</TabletOrientation>", false),
         std::nullopt, TouchPrefsWithDevice("<TabletOrientation type=\"integer\">7</TabletOrientation>", false), {}, ""},
        // Nobody at the console (root): the driver reads the global file.
        {"nobody at the console", false, kLiveTouch, globalText, globalText, {}, ""},
        {"nobody at the console, nothing saved", false, kLiveTouch, std::nullopt, std::nullopt, global, kNothing},
    };
    // The checks are strict. A level of −7, an orientation of 7, a number past 64 bits, 3.0 in a
    // double element, blanks around 2, yes for a flag and type names boolean or "integer " each
    // refuse the backup. Flags in any letter case and 1 pass and are copied as written, as do a
    // side-button count of 0 and an orientation of 7 on a device without SensorID.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are removed first, so each case starts with only the files it names.
        fs::remove(user);
        fs::remove(global);
        if (c.userFile) {
            WriteText(user, *c.userFile);
        }
        if (c.globalFile) {
            WriteText(global, *c.globalFile);
        }
        if (!c.atConsole) {
            plat::SetNoConsoleUser();
        }
        OPrefsArchiveDocument document;
        SDocumentError error;
        const fs::path package = world.Scratch() / "backup";
        const bool written = document.writeToPath(package.string(), &error);
        // The console user is put back before any assertion can end the test, so a failure cannot
        // leave the rest of it without one.
        plat::SetConsoleUser({"tester", 501, 20});
        // Neither a success nor a refusal leaves a temporary in the scratch folder.
        EXPECT_TRUE(NoTemporaries(world.Scratch()));
        if (c.packaged) {
            ASSERT_TRUE(written) << error.code << " " << error.recoverySuggestion;
            EXPECT_EQ(ReadText(package / kTouch), *c.packaged);
            // The package is removed so the next case writes a new one instead of replacing it.
            fs::remove_all(package);
            continue;
        }
        EXPECT_FALSE(written);
        // Every refusal is error 260 in the Cocoa domain, names the file the driver would read,
        // and creates no package.
        EXPECT_TRUE(error.Is(kCocoaErrorDomain, 260));
        EXPECT_EQ(error.filePath, c.named.string());
        EXPECT_EQ(error.recoverySuggestion, c.why);
        EXPECT_FALSE(fs::exists(package));
    }
    // No case writes anything to the syslog.
    EXPECT_TRUE(diag.SyslogMessages().empty()) << diag.SyslogMessages().front();
}

TEST_F(PrefsArchive, MissingPenPreferencesEnterThePackageEmpty)
{
    // With no pen-tablet preferences the backup still succeeds and writes the pen file empty, so
    // the package keeps its usual three files.
    fs::remove(world.Prefs() / kPen);
    OPrefsArchiveDocument document;
    const fs::path package = world.Scratch() / "backup";
    ASSERT_TRUE(document.writeToPath(package.string(), nullptr));
    EXPECT_EQ(ReadText(package / kPen), "");
}

TEST_F(PrefsArchive, BackupReplacesOnlyAnEarlierPackageAndKeepsItWhenWritingFails)
{
    const fs::path earlier = MakePackage(world.Scratch() / "earlier", "old-touch", "old-pen");
    OPrefsArchiveDocument document;
    // A package holding just the files a backup writes, here one built by MakePackage, is replaced
    // in place with the live touch preferences.
    ASSERT_TRUE(document.writeToPath(earlier.string(), nullptr));
    EXPECT_EQ(ReadText(earlier / kTouch), kLiveTouch);

    // Anything but a package stays as it is.
    const fs::path folder = world.Scratch() / "documents";
    WriteText(folder / "letter.txt", "keep me");
    const fs::path file = world.Scratch() / "notes.txt";
    WriteText(file, "keep me too");
    // A plain folder and a plain file are each refused with 516 and keep their contents.
    for (const fs::path& target : {folder, file}) {
        SDocumentError error;
        EXPECT_FALSE(document.writeToPath(target.string(), &error)) << target;
        EXPECT_TRUE(error.Is(kCocoaErrorDomain, 516)) << target;
    }
    EXPECT_EQ(ReadText(folder / "letter.txt"), "keep me");
    EXPECT_EQ(ReadText(file), "keep me too");

    // A package that holds anything a backup does not write is no longer
    // only a backup: it stays, and the refusal names what is in the way.
    const fs::path noted = MakePackage(world.Scratch() / "noted", "old-touch", "old-pen");
    WriteText(noted / "my-notes.txt", "keep me");
    const fs::path nested = MakePackage(world.Scratch() / "nested", "old-touch", "old-pen");
    WriteText(nested / "com.orvel.touch.prefs.d" / "kept", "keep me");
    const fs::path linked = MakePackage(world.Scratch() / "linked", std::nullopt, "old-pen");
    // The touch file's place in this package holds a link to notes.txt, not a file.
    fs::create_symlink(file, linked / kTouch);
    const std::pair<fs::path, std::string> foreign[] = {{noted, "\"my-notes.txt\""},
                                                        {nested, "\"com.orvel.touch.prefs.d\""},
                                                        {linked, "\"com.orvel.touch.prefs\""}};
    for (const auto& [target, name] : foreign) {
        const auto kept = Snapshot(target);
        SDocumentError error;
        EXPECT_FALSE(document.writeToPath(target.string(), &error)) << target;
        EXPECT_TRUE(error.Is(kCocoaErrorDomain, 516)) << target;
        // The suggestion quotes the entry that is in the way.
        EXPECT_EQ(error.recoverySuggestion, "it holds " + name + ", which a backup does not write");
        // Each refused package stays byte for byte as it was.
        EXPECT_EQ(Snapshot(target), kept);
    }

    // A failure midway leaves the earlier package whole and no temporary,
    // and names the package (not the temporary that is gone) and why.
    const auto before = Snapshot(earlier);
    for (const char* failingFile : {kTouch, "version.plist"}) {
        SCOPED_TRACE(failingFile);
        // Real file operations, except that writeFile fails with ENOSPC for one name; every other
        // write goes through the real one.
        SPrefsFileOps failing = SPrefsFileOps::Real();
        const auto write = failing.writeFile;
        failing.writeFile = [write, failingFile](const SFileAt& at, std::string_view bytes) {
            if (at.name == failingFile) {
                errno = ENOSPC;
                return false;
            }
            return write(at, bytes);
        };
        OPrefsArchiveDocument failingDocument(failing);
        fs::remove(world.Prefs() / kTouch);
        // The live touch file gets a new level before each try, so any write that reached the
        // earlier package would show in its snapshot.
        WriteText(world.Prefs() / kTouch, TouchPrefsWith("PHRCLevel", "4"));
        SDocumentError error;
        // The path ends in "/", yet the error names the package without it, and its reason is the
        // message text for ENOSPC.
        EXPECT_FALSE(failingDocument.writeToPath(earlier.string() + "/", &error));
        EXPECT_TRUE(error.Is(kCocoaErrorDomain, kErrorWriteFailed));
        EXPECT_EQ(error.filePath, earlier.string());
        EXPECT_EQ(error.reason, "No space left on device");
        // Whether the touch file or the version record fails, the earlier package is unchanged and
        // no temporary remains.
        EXPECT_EQ(Snapshot(earlier), before);
        EXPECT_TRUE(NoTemporaries(world.Scratch()));
    }
    // A trailing slash, as shell completion adds it, or "/." names the same
    // package.
    for (const char* same : {"//", "/.", "/./."}) {
        SCOPED_TRACE(same);
        // The level is set from the suffix's length, so each write carries bytes the package check
        // below compares.
        WriteText(world.Prefs() / kTouch, TouchPrefsWith("PHRCLevel", std::to_string(std::strlen(same))));
        SDocumentError error;
        // Each suffix names the same package. It is replaced in place, with no temporary left
        // beside it or inside it.
        ASSERT_TRUE(document.writeToPath(earlier.string() + same, &error)) << error.code << " " << error.reason;
        EXPECT_EQ(ReadText(earlier / kTouch), TouchPrefsWith("PHRCLevel", std::to_string(std::strlen(same))));
        EXPECT_TRUE(NoTemporaries(world.Scratch()));
        EXPECT_TRUE(NoTemporaries(earlier));
    }
}

// What a backup or restore killed mid-write left goes at the next one, by the
// lock its writer held: the folder a package was built in, and a restore
// file's temporary. A temporary whose writer still holds it stays.
TEST_F(PrefsArchive, TheTemporariesOfAKilledBackupOrRestoreGoAtTheNextOne)
{
    const fs::path package = world.Scratch() / "backup";
    // A hidden build folder beside the package, holding a half-written touch file, whose writer
    // holds no lock.
    const fs::path deadBuild = world.Scratch() / ".backup.build-123-0-0badf00d";
    WriteText(deadBuild / kTouch, "half a package");
    plat::UniqueFd held;
    // A build folder for the same package whose lock stays held through `held` until Reset.
    const auto live = plat::MakeLockedBuildFolder(package.string(), 0755, held);
    ASSERT_TRUE(live);
    OPrefsArchiveDocument document;
    ASSERT_TRUE(document.writeToPath(package.string(), nullptr));
    // The backup removes the unlocked leftover and keeps the locked one.
    EXPECT_FALSE(fs::exists(deadBuild));
    EXPECT_TRUE(fs::exists(*live)) << "its writer is still at work";
    held.Reset();

    // Hidden temporaries of the two restore files, named as a killed restore leaves them, with no
    // lock held.
    const fs::path deadTouch = world.Prefs() / ".com.orvel.touch.restore.prefs.new-123-0-0badf00d";
    const fs::path deadPen = world.Prefs() / ".com.orvel.pentablet.restore.prefs.new-123-1-0badf00d";
    WriteText(deadTouch, "half a restore file");
    WriteText(deadPen, "half a restore file");
    // The restore removes both and writes its restore file from the package just backed up.
    ASSERT_TRUE(document.restoreUserPrefs(package.string(), nullptr, false));
    EXPECT_FALSE(fs::exists(deadTouch));
    EXPECT_FALSE(fs::exists(deadPen));
    EXPECT_EQ(ReadText(world.Prefs() / kTouchRestore), kLiveTouch);
}

// A backup killed while its earlier package was set aside (the package's
// name free, or the new one in place and the earlier half removed) leaves
// it for the next backup: the only copy takes its name back, so that a
// backup that fails then still leaves it; a stale one goes.
TEST_F(PrefsArchive, AnEarlierPackageAKilledBackupSetAsideIsPutBackOrRemoved)
{
    const fs::path package = world.Scratch() / "backup";
    const fs::path aside = world.Scratch() / ".backup.old-123-0-0badf00d";
    OPrefsArchiveDocument document;
    // First a good package is written; it is then moved to the hidden name a backup gives an
    // earlier package it sets aside.
    ASSERT_TRUE(document.writeToPath(package.string(), nullptr));
    const auto earlier = Snapshot(package);
    fs::rename(package, aside);
    const std::string live = ReadText(world.Prefs() / kTouch).value_or("");
    fs::remove(world.Prefs() / kTouch);
    SDocumentError error;
    // With the live touch preferences gone, this backup is refused. Yet the set-aside package gets
    // its name back byte for byte, and nothing hidden remains.
    EXPECT_FALSE(document.writeToPath(package.string(), &error)) << "nothing to back up";
    EXPECT_EQ(Snapshot(package), earlier);
    EXPECT_TRUE(NoTemporaries(world.Scratch()));

    WriteText(world.Prefs() / kTouch, live);
    // Now a stale half package sits at the hidden name while the package itself is in place. The
    // backup succeeds and removes the stale copy.
    fs::create_directory(aside);
    WriteText(aside / kTouch, "half an earlier package");
    ASSERT_TRUE(document.writeToPath(package.string(), &error)) << error.code << " " << error.reason;
    EXPECT_TRUE(NoTemporaries(world.Scratch()));
    EXPECT_EQ(ReadText(package / kTouch), live);
}

TEST_F(PrefsArchive, RestoreWritesRestoreFilesAndLeavesTheLiveFilesToTheDrivers)
{
    // A stale touch restore file is overwritten, not kept.
    WriteText(world.Prefs() / kTouchRestore, "stale");
    const fs::path package = MakePackage(world.Scratch() / "pkg");
    OPrefsArchiveDocument document;
    SDocumentError error;
    ASSERT_TRUE(document.restoreUserPrefs(package.string(), &error, false)) << error.code;
    const auto files = Snapshot(world.Prefs());
    // Exactly four files: the live files untouched and the restore files holding the package's
    // bytes.
    EXPECT_EQ(files, (std::map<std::string, std::string>{{kTouch, kLiveTouch},
                                                         {kPen, "live-pen"},
                                                         {kTouchRestore, kTouchBackup},
                                                         {kPenRestore, "pen-backup"}}));
}

// With nobody at the console (as for root) the driver reads the global file:
// the touch restore file goes beside it; the pen-tablet one stays the
// user's.
TEST_F(PrefsArchive, RestoreAsNobodyGoesBesideTheGlobalFile)
{
    const fs::path tablet = world.Local() / "Preferences" / "Tablet";
    const fs::path package = MakePackage(world.Scratch() / "pkg");
    // Nobody is at the console during this restore.
    plat::SetNoConsoleUser();
    OPrefsArchiveDocument document;
    SDocumentError error;
    const bool restored = document.restoreUserPrefs(package.string(), &error, false);
    // The restore path is read before the console user comes back, since it depends on who is at
    // the console, as the last check shows.
    const std::string touchRestore = document.touchRestoreFilePath();
    plat::SetConsoleUser({"tester", 501, 20});
    ASSERT_TRUE(restored) << error.code;
    EXPECT_EQ(touchRestore, (tablet / kTouchRestore).string());
    EXPECT_EQ(Snapshot(tablet), (std::map<std::string, std::string>{{kTouchRestore, kTouchBackup}}))
        << "the folder is made when missing";
    // The user's folder gets no touch restore file, but its pen restore file holds the package's
    // pen bytes.
    EXPECT_FALSE(fs::exists(world.Prefs() / kTouchRestore));
    EXPECT_EQ(ReadText(world.Prefs() / kPenRestore), "pen-backup");
    EXPECT_EQ(document.touchRestoreFilePath(), (world.Prefs() / kTouchRestore).string()) << "a user again";
}

// The OEM defaults may name the touch preferences file: the backup takes it
// and the restore goes beside it, whoever is at the console. Where this
// account cannot replace it, both are refused and nothing changes.
TEST_F(PrefsArchive, UnderAnOEMLocationTheRestoreGoesBesideTheFileTheDriverReadsOrIsRefused)
{
    const fs::path oemFolder = world.Scratch() / "oem";
    const fs::path oemFile = oemFolder / "touch.oem.prefs";
    const fs::path global = world.Local() / "Preferences" / "Tablet";
    // Writes the local defaults file whose TouchPrefsLocation names where the touch preferences
    // live.
    const auto nameOEM = [&](const std::string& location) {
        WriteText(world.Local() / "Preferences" / "com.dovododavar.defaults.xml",
                  "<root type=\"map\"><TouchPrefsLocation type=\"string\">" + location +
                      "</TouchPrefsLocation></root>");
    };
    nameOEM(oemFile.string());
    const std::string oemText = TouchPrefsWith("PHRCLevel", "9");
    WriteText(oemFile, oemText);
    OPrefsArchiveDocument document;
    const fs::path package = world.Scratch() / "pkg";
    // The backup reads the touch preferences from the named file, not from the user's folder.
    ASSERT_TRUE(document.writeToPath(package.string(), nullptr));
    EXPECT_EQ(ReadText(package / kTouch), oemText);
    EXPECT_EQ(document.oemNotice(), "");
    for (const bool atConsole : {true, false}) {
        SCOPED_TRACE(atConsole ? "a user at the console" : "nobody at the console");
        if (!atConsole) {
            plat::SetNoConsoleUser();
        }
        SDocumentError error;
        const bool restored = document.restoreUserPrefs(package.string(), &error, false);
        const std::string touchRestore = document.touchRestoreFilePath();
        plat::SetConsoleUser({"tester", 501, 20});
        ASSERT_TRUE(restored) << error.code << " " << error.reason;
        // In both console states the touch restore file goes beside the OEM file, and neither the
        // user's folder nor the global one gets one. The pen restore holds the live-pen bytes
        // backed up above.
        EXPECT_EQ(touchRestore, (oemFolder / kTouchRestore).string());
        EXPECT_EQ(Snapshot(oemFolder),
                  (std::map<std::string, std::string>{{"touch.oem.prefs", oemText}, {kTouchRestore, oemText}}));
        EXPECT_FALSE(fs::exists(world.Prefs() / kTouchRestore));
        EXPECT_FALSE(fs::exists(global / kTouchRestore));
        EXPECT_EQ(ReadText(world.Prefs() / kPenRestore), "live-pen");
        // Removed so the next pass starts with the OEM folder holding only the OEM file.
        fs::remove(oemFolder / kTouchRestore);
    }

    SPrefsFileOps locked = SPrefsFileOps::Real();
    locked.isWritable = [&](const std::string& path) {
        // Only the OEM folder is reported not writable; every other path is checked with access().
        return path != oemFolder.string() && ::access(path.c_str(), W_OK) == 0;
    };
    SPrefsFileOps kept = SPrefsFileOps::Real();
    // Only the OEM file is reported not deletable.
    kept.isDeletable = [&](const std::string& path) { return path != oemFile.string(); };
    struct Case {
        const char* what;
        SPrefsFileOps ops;
    };
    const Case cases[] = {{"a folder this account cannot write", locked}, {"a file this account cannot replace", kept}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The snapshot covers the scratch folder, with the package and the OEM folder in it, so
        // each refusal is shown to change nothing there.
        const auto before = Snapshot(world.Scratch());
        OPrefsArchiveDocument refusing(c.ops);
        SDocumentError error;
        EXPECT_FALSE(refusing.restoreUserPrefs(package.string(), &error, false));
        EXPECT_TRUE(error.Is(kCocoaErrorDomain, kErrorNotWritable));
        EXPECT_EQ(error.filePath, oemFile.string());
        // Both cases give the same code, file and reason.
        EXPECT_EQ(error.reason, "the OEM defaults keep the touch preferences where this account cannot replace them");
        EXPECT_EQ(Snapshot(world.Scratch()), before);
    }
}

// Whoever else may write a folder on a package's path can put a link in a
// name's place once the place is checked. Played here through the file
// operations, at the worst moment: a backup's folder or a restore's
// preferences folder swapped for a link to another folder, a package's
// file for a link to a secret. Nothing is written there or read from there:
// the backup and the restore work from the folders they hold open.
TEST_F(PrefsArchive, ALinkPutInANamesPlaceAfterTheCheckLeadsNoWriteOrReadElsewhere)
{
    const fs::path shared = world.Scratch() / "shared";
    const fs::path elsewhere = world.Scratch() / "elsewhere";
    fs::create_directories(shared);
    fs::create_directories(elsewhere);
    // The real folder is renamed to `folder.moved` before a link to elsewhere takes its name.
    // unswap removes the link and renames the folder back.
    const auto movedAway = [](const fs::path& folder) { return fs::path(folder.string() + ".moved"); };
    const auto swapForLink = [&](const fs::path& folder) {
        fs::rename(folder, movedAway(folder));
        fs::create_directory_symlink(elsewhere, folder);
    };
    const auto unswap = [&](const fs::path& folder) {
        fs::remove(folder);
        fs::rename(movedAway(folder), folder);
    };

    // The backup: its folder swapped once the temporary folder is made, a
    // folder of that name waiting where the link leads.
    SPrefsFileOps ops = SPrefsFileOps::Real();
    const auto makeTemp = ops.makeTempFolderBeside;
    // The hook runs the real temporary-folder step. Once that succeeds, it swaps `shared` for the
    // link and makes a folder of the temporary's name in elsewhere, so writing by name after the
    // swap would find a folder there.
    ops.makeTempFolderBeside = [&](const SFileAt& at, plat::UniqueFd& lock_O) {
        auto temp = makeTemp(at, lock_O);
        if (temp) {
            swapForLink(shared);
            fs::create_directory(elsewhere / *temp);
        }
        return temp;
    };
    {
        OPrefsArchiveDocument document(ops);
        SDocumentError error;
        // The backup still succeeds.
        EXPECT_TRUE(document.writeToPath((shared / "pkg").string(), &error)) << error.code << " " << error.reason;
    }
    for (const auto& entry : fs::recursive_directory_iterator(elsewhere)) {
        // Anything in elsewhere other than folders would have been written through the link.
        EXPECT_TRUE(entry.is_directory()) << entry.path() << " was written through the link";
    }
    // The package ends up in the real folder, now under its moved name.
    EXPECT_EQ(ReadText(movedAway(shared) / "pkg" / kTouch), kLiveTouch) << "the package is in the folder held";
    // Nor is a folder held through such a link, once the place is resolved.
    errno = 0;
    EXPECT_FALSE(plat::OpenFolder((shared / "pkg").string(), true));
    EXPECT_EQ(errno, ELOOP);
    // shared is put back and elsewhere emptied before the restore cases.
    unswap(shared);
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);

    // A package inside `shared`, and a file outside it holding bytes no preference file holds.
    const fs::path package = MakePackage(shared / "backup");
    const fs::path secret = world.Scratch() / "secret";
    WriteText(secret, "secret");
    struct Case {
        const char* what;
        std::function<void(SPrefsFileOps&)> swapIn;
        std::function<void()> undo;
    };
    const Case cases[] = {
        // Once the restore files' folder is checked, before they are written.
        {"the preferences folder swapped for a link",
         [&](SPrefsFileOps& restoring) {
             // When the restore removes the touch restore file, the preferences folder is swapped
             // for the link. The is_symlink test keeps a second removal from swapping it again.
             const auto remove = restoring.remove;
             restoring.remove = [&, remove](const SFileAt& at) {
                 if (at.name == kTouchRestore && !fs::is_symlink(world.Prefs())) {
                     swapForLink(world.Prefs());
                 }
                 return remove(at);
             };
         },
         [&] { unswap(world.Prefs()); }},
        // Once the package's pen file is checked, as the restore reads it.
        {"a package's file swapped for a link",
         [&](SPrefsFileOps& restoring) {
             const auto read = restoring.readFile;
             // The read count lives in a shared_ptr so every copy of the function counts into one
             // value. Only the first read of the pen file swaps it for a link to the secret.
             auto reads = std::make_shared<int>(0);
             restoring.readFile = [&, read, reads](const SFileAt& at, size_t limit, std::string* why) {
                 if (at.name == kPen && ++*reads == 1) {
                     fs::remove(package / kPen);
                     fs::create_symlink(secret, package / kPen);
                 }
                 return read(at, limit, why);
             };
         },
         [&] {
             fs::remove(package / kPen);
             WriteText(package / kPen, "pen-backup");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SPrefsFileOps restoring = SPrefsFileOps::Real();
        c.swapIn(restoring);
        OPrefsArchiveDocument document(restoring);
        SDocumentError error;
        // Whether the restore succeeds is not checked here, only where it wrote and what it read.
        document.restoreUserPrefs(package.string(), &error, false);
        // Each case is undone before the checks, so the preferences folder is real again when it
        // is snapshotted.
        c.undo();
        // Nothing may appear in elsewhere, and no file in the preferences folder may hold the
        // secret's bytes.
        EXPECT_TRUE(fs::is_empty(elsewhere)) << "written through the link";
        for (const auto& [name, text] : Snapshot(world.Prefs())) {
            EXPECT_NE(text, "secret") << name << " was read through the link";
        }
        // The restore files and the elsewhere folder are reset so the next case starts clean.
        fs::remove(world.Prefs() / kTouchRestore);
        fs::remove(world.Prefs() / kPenRestore);
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere);
    }
}

// A preferences folder that cannot be made is named with the reason.
TEST_F(PrefsArchive, APreferencesFolderThatCannotBeMadeIsNamedWithWhy)
{
    const fs::path package = MakePackage(world.Scratch() / "pkg");
    fs::remove_all(world.Prefs());
    // A link to nowhere holds the name (as root, no mode would stop it).
    fs::create_symlink(world.Scratch() / "nowhere", world.Prefs());
    OPrefsArchiveDocument document;
    SDocumentError error;
    // The link holds the folder's name, so the restore cannot make the folder. It fails with
    // kErrorNotWritable, naming the folder and giving the failed call's reason.
    EXPECT_FALSE(document.restoreUserPrefs(package.string(), &error, false));
    EXPECT_TRUE(error.Is(kCocoaErrorDomain, kErrorNotWritable));
    EXPECT_EQ(error.filePath, world.Prefs().string());
    EXPECT_EQ(error.reason, "the preferences folder cannot be made: File exists");
    // The link is not followed: its target is never created.
    EXPECT_FALSE(fs::exists(world.Scratch() / "nowhere"));
}

TEST_F(PrefsArchive, PackageWithoutTouchPreferencesRestoresTheDefaultsThroughAnEmptyRestoreFile)
{
    // A package without the touch file.
    const fs::path package = MakePackage(world.Scratch() / "pkg", std::nullopt);
    OPrefsArchiveDocument document;
    ASSERT_TRUE(document.restoreUserPrefs(package.string(), nullptr, false));
    // The touch restore file is written empty, the live file keeps its bytes, and the pen restore
    // file holds the package's pen bytes.
    EXPECT_EQ(ReadText(world.Prefs() / kTouchRestore), "");
    EXPECT_EQ(ReadText(world.Prefs() / kTouch), kLiveTouch) << "the driver removes it at its next start";
    EXPECT_EQ(ReadText(world.Prefs() / kPenRestore), "pen-backup");
}

// A backup to the same path replaces the package while a restore reads it:
// the package held is set aside and emptied, so that what is read of it
// after one of its files is no package (read as one without touch or pen
// preferences, it would return the touch ones to their defaults). The
// package now at the path is read instead; one replaced at every read is
// refused, and nothing changes.
TEST_F(PrefsArchive, APackageReplacedWhileARestoreReadsItIsReadFromItsPathAgain)
{
    const fs::path package = world.Scratch() / "backup";
    struct Case {
        const char* after;   // the file read just before each replacement
        int replacements;
    };
    // The package is replaced once after version.plist, the touch file or the pen file is read,
    // twice after the touch file, and three times, which is the case refused.
    const Case cases[] = {{"version.plist", 1}, {kTouch, 1}, {kPen, 1}, {kTouch, 2}, {kTouch, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("replaced after ") + c.after + ", " + std::to_string(c.replacements) + " times");
        WriteText(world.Prefs() / kTouch, kLiveTouch);
        OPrefsArchiveDocument backup;
        ASSERT_TRUE(backup.writeToPath(package.string(), nullptr));
        std::string last = kLiveTouch;
        int left = c.replacements;
        SPrefsFileOps ops = SPrefsFileOps::Real();
        // The hook reads first. Then, while replacements remain after reading c.after, it gives
        // the live touch file a new level, 10 plus what is left, and backs up over the package
        // being restored. With two replacements the levels go 11 then 10, so `last` ends at level
        // 10.
        ops.readFile = [&, read = ops.readFile](const SFileAt& at, size_t limit, std::string* why) {
            auto bytes = read(at, limit, why);
            if (at.name == c.after && left > 0) {
                --left;
                last = TouchPrefsWith("PHRCLevel", std::to_string(10 + left));
                WriteText(world.Prefs() / kTouch, last);
                // A backup over the package being restored must succeed.
                EXPECT_TRUE(backup.writeToPath(package.string(), nullptr));
            }
            return bytes;
        };
        OPrefsArchiveDocument document(ops);
        SDocumentError error;
        const bool restored = document.restoreUserPrefs(package.string(), &error, false);
        // Every planned replacement happened.
        EXPECT_EQ(left, 0);
        if (c.replacements < 3) {
            EXPECT_TRUE(restored) << error.code << " " << error.recoverySuggestion;
            // The restore read a package with touch preferences, so it does not restore the
            // defaults.
            EXPECT_FALSE(document.restoresTouchDefaults());
            EXPECT_EQ(ReadText(world.Prefs() / kTouchRestore), last) << "the package now at the path";
            // The pen restore holds live-pen, the pen bytes every backup here took.
            EXPECT_EQ(ReadText(world.Prefs() / kPenRestore), "live-pen");
        } else {
            // After three replacements the restore gives up with kErrorPackageStructure, names the
            // path and the count, and writes neither restore file.
            EXPECT_FALSE(restored);
            EXPECT_EQ(error.code, kErrorPackageStructure);
            EXPECT_EQ(error.recoverySuggestion,
                      package.string() + " was replaced by another backup each of the 3 times it was read; nothing "
                                         "was restored");
            EXPECT_FALSE(fs::exists(world.Prefs() / kTouchRestore));
            EXPECT_FALSE(fs::exists(world.Prefs() / kPenRestore));
        }
        // The live pen file is never touched.
        EXPECT_EQ(ReadText(world.Prefs() / kPen), "live-pen");
        EXPECT_TRUE(NoTemporaries(world.Scratch()));
        fs::remove(world.Prefs() / kTouchRestore);
        fs::remove(world.Prefs() / kPenRestore);
    }
}

TEST_F(PrefsArchive, DamagedOrRefusedPackagesChangeNothing)
{
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path&)> make;
        const char* domain;
        int64_t code;
    };
    // A null domain means the package must be accepted. One build newer than the running 1.0.0,
    // major 0, major 256 and a record with no keys each give 770. A record that does not parse, or
    // a pipe in its place, gives 771. A missing or wrongly shaped entry, or a plain file instead
    // of a package, gives 259.
    const Case cases[] = {
        {"same version", [](const fs::path& p) { return MakePackage(p); }, nullptr, 0},
        {"one more build", [](const fs::path& p) { return MakePackage(p, kTouchBackup, "p", Version(1, 0, 0, 5, 1)); },
         kUtilityErrorDomain, 770},
        {"major 0", [](const fs::path& p) { return MakePackage(p, kTouchBackup, "p", Version(0, 9, 0, 5, 0)); },
         kUtilityErrorDomain, 770},
        {"major 256", [](const fs::path& p) { return MakePackage(p, kTouchBackup, "p", Version(256, 0, 0, 5, 0)); },
         kUtilityErrorDomain, 770},
        // A record that cannot be read is no version 0.
        {"not a property list", [](const fs::path& p) { return MakePackage(p, kTouchBackup, "p", "garbage"); },
         kUtilityErrorDomain, 771},
        {"version.plist a pipe",
         [](const fs::path& p) {
             MakePackage(p);
             fs::remove(p / "version.plist");
             // mkfifo leaves a named pipe where the record was.
             EXPECT_EQ(::mkfifo((p / "version.plist").c_str(), 0600), 0);
             return p;
         },
         kUtilityErrorDomain, 771},
        {"no keys: 0.0.0", [](const fs::path& p) { return MakePackage(p, kTouchBackup, "p", VersionPlist("")); },
         kUtilityErrorDomain, 770},
        {"version.plist a folder",
         [](const fs::path& p) {
             MakePackage(p);
             fs::remove(p / "version.plist");
             fs::create_directories(p / "version.plist");
             return p;
         },
         kCocoaErrorDomain, 259},
        {"no version.plist",
         [](const fs::path& p) {
             MakePackage(p);
             fs::remove(p / "version.plist");
             return p;
         },
         kCocoaErrorDomain, 259},
        {"no pen file",
         [](const fs::path& p) {
             MakePackage(p);
             fs::remove(p / kPen);
             return p;
         },
         kCocoaErrorDomain, 259},
        {"pen file a folder",
         [](const fs::path& p) {
             MakePackage(p);
             fs::remove(p / kPen);
             fs::create_directories(p / kPen);
             return p;
         },
         kCocoaErrorDomain, 259},
        {"a file, not a folder",
         [](const fs::path& p) {
             WriteText(p, "x");
             return p;
         },
         kCocoaErrorDomain, 259},
        {"touch entry a folder",
         [](const fs::path& p) {
             MakePackage(p, std::nullopt);
             fs::create_directories(p / kTouch);
             return p;
         },
         kCocoaErrorDomain, 259},
    };
    int index = 0;
    for (const Case& c : cases) {
        // A stale touch restore file is written before each case; a refusal must leave it along
        // with everything else in the folder.
        WriteText(world.Prefs() / kTouchRestore, "stale");
        const auto before = Snapshot(world.Prefs());
        // Each case gets its own package folder: pkg0, pkg1 and so on.
        const fs::path package = c.make(world.Scratch() / ("pkg" + std::to_string(index++)));
        OPrefsArchiveDocument document;
        SDocumentError error;
        const bool restored = document.restoreUserPrefs(package.string(), &error, false);
        if (!c.domain) {
            EXPECT_TRUE(restored) << c.name;
            // An accepted restore's files are removed so the next case's snapshot starts the same.
            fs::remove(world.Prefs() / kTouchRestore);
            fs::remove(world.Prefs() / kPenRestore);
            continue;
        }
        EXPECT_FALSE(restored) << c.name;
        EXPECT_TRUE(error.Is(c.domain, c.code)) << c.name << ": " << error.domain << " " << error.code;
        if (c.code != 256) {
            EXPECT_EQ(Snapshot(world.Prefs()), before) << c.name;
        } else {
            EXPECT_EQ(ReadText(world.Prefs() / kTouch), kLiveTouch) << c.name;
            EXPECT_FALSE(fs::exists(world.Prefs() / kPenRestore)) << c.name;
        }
    }
    EXPECT_FALSE(diag.HasAssertion("fileExists && isDirectory")) << "a user's mistake is no broken invariant";
    OPrefsArchiveDocument document;
    SDocumentError error;
    // An empty path is refused with code 0 in the Cocoa domain.
    EXPECT_FALSE(document.restoreUserPrefs("", &error, false));
    EXPECT_TRUE(error.Is(kCocoaErrorDomain, 0));
}

TEST_F(PrefsArchive, APackageWhosePreferenceFilesDoNotReadIsRefusedNamingTheFile)
{
    const fs::path outside = world.Scratch() / "outside.prefs";
    // A file outside the package with good touch preferences, for the links below to point at.
    WriteText(outside, kTouchBackup);
    struct Case {
        const char* what;
        const char* entry;
        std::function<void(const fs::path& entry)> make;
        std::string why;
    };
    // Each case replaces one entry of a good package. The refusal is 259, names that entry, and
    // its suggestion is the entry's path followed by `why`. A link is refused although its target
    // reads well, and so is a pipe. PHRCLevel past 65535 or negative, a timeout of 65536, and
    // 70000 even in a string element are all checked against 0 to 65535.
    const Case cases[] = {
        {"truncated touch file", kTouch,
         [](const fs::path& e) { WriteText(e, kTouchBackup.substr(0, kTouchBackup.size() - 20)); },
         "is damaged: not touch preferences the driver can read"},
        {"garbage touch file", kTouch, [](const fs::path& e) { WriteText(e, "\x7f\x45\x4c\x46 garbage"); },
         "is damaged: not touch preferences the driver can read"},
        {"empty touch file", kTouch, [](const fs::path& e) { WriteText(e, ""); }, "is empty"},
        {"touch file a link out of the package", kTouch,
         [&outside](const fs::path& e) { fs::create_symlink(outside, e); },
         "is a symbolic link, not a file of the package"},
        {"touch file a pipe", kTouch, [](const fs::path& e) { ASSERT_EQ(::mkfifo(e.c_str(), 0600), 0); },
         "is not a regular file"},
        {"pen file a link out of the package", kPen,
         [&outside](const fs::path& e) { fs::create_symlink(outside, e); },
         "is a symbolic link, not a file of the package"},
        {"pen file a pipe", kPen, [](const fs::path& e) { ASSERT_EQ(::mkfifo(e.c_str(), 0600), 0); },
         "is not a regular file"},
        // Numbers the driver's 16-bit and boolean settings cannot hold: cut
        // to their width they would come back as other values.
        {"a level past 64 K", kTouch, [](const fs::path& e) { WriteText(e, TouchPrefsWith("PHRCLevel", "99999999999")); },
         "holds PHRCLevel 99999999999, which does not fit (0 to 65535)"},
        {"a negative level", kTouch, [](const fs::path& e) { WriteText(e, TouchPrefsWith("PHRCLevel", "-7")); },
         "holds PHRCLevel -7, which does not fit (0 to 65535)"},
        {"one past the top", kTouch,
         [](const fs::path& e) { WriteText(e, TouchPrefsWith("GesturesF1F2TimeoutMS", "65536")); },
         "holds GesturesF1F2TimeoutMS 65536, which does not fit (0 to 65535)"},
        {"as text", kTouch,
         [](const fs::path& e) {
             WriteText(e, TouchPrefsWith("TAFClickF1F2TimeoutMS", "70000", "string"));
         },
         "holds TAFClickF1F2TimeoutMS 70000, which does not fit (0 to 65535)"},
        // A saved device's settings, checked on the model the driver makes.
        {"a device's speed past the fastest", kTouch,
         [](const fs::path& e) {
             WriteText(e, TouchPrefsWithDevice("<ScrollingSpeed type=\"double\">1.5</ScrollingSpeed>"));
         },
         "holds ScrollingSpeed 1.5, which does not fit (-1 to 1)"},
        // Every form a number can take in the file, read strictly: one
        // that is no number of the setting's kind is not taken loosely.
        {"an orientation of 2^63", kTouch,
         [](const fs::path& e) {
             WriteText(e, TouchPrefsWithDevice("<TabletOrientation type=\"integer\">9223372036854775808</TabletOrientation>"));
         },
         "holds TabletOrientation 9223372036854775808, which does not fit (0 to 3)"},
        {"an orientation of 2^64-1", kTouch,
         [](const fs::path& e) {
             WriteText(e, TouchPrefsWithDevice("<TabletOrientation type=\"integer\">18446744073709551615</TabletOrientation>"));
         },
         "holds TabletOrientation 18446744073709551615, which does not fit (0 to 3)"},
        {"an orientation of -2^63-1", kTouch,
         [](const fs::path& e) {
             WriteText(e, TouchPrefsWithDevice("<TabletOrientation type=\"integer\">-9223372036854775809</TabletOrientation>"));
         },
         "holds TabletOrientation -9223372036854775809, which does not fit (0 to 3)"},
        {"an orientation of 2.5", kTouch,
         [](const fs::path& e) {
             WriteText(e, TouchPrefsWithDevice("<TabletOrientation type=\"double\">2.5</TabletOrientation>"));
         },
         "holds TabletOrientation 2.5, which does not fit (a form it does not read; it takes 0 to 3)"},
        {"an orientation of 3.0", kTouch,
         [](const fs::path& e) {
             WriteText(e, TouchPrefsWithDevice("<TabletOrientation type=\"double\">3.0</TabletOrientation>"));
         },
         "holds TabletOrientation 3.0, which does not fit (a form it does not read; it takes 0 to 3)"},
        {"a multiplier of 1e400", kTouch,
         [](const fs::path& e) {
             WriteText(e, TouchPrefsWithDevice(
                              "<DoubleClickAssistMultiplier type=\"double\">1e400</DoubleClickAssistMultiplier>"));
         },
         "holds DoubleClickAssistMultiplier 1e400, which does not fit (a number past what a double holds; it takes 0 or more)"},
        {"a speed of -1e400", kTouch,
         [](const fs::path& e) {
             WriteText(e, TouchPrefsWithDevice("<ScrollingSpeed type=\"double\">-1e400</ScrollingSpeed>"));
         },
         "holds ScrollingSpeed -1e400, which does not fit (a number past what a double holds; it takes -1 to 1)"},
        {"a multiplier in hexadecimal", kTouch,
         [](const fs::path& e) {
             WriteText(e, TouchPrefsWithDevice(
                              "<DoubleClickAssistMultiplier type=\"double\">0x10</DoubleClickAssistMultiplier>"));
         },
         "holds DoubleClickAssistMultiplier \"0x10\", which does not fit (a form it does not read; it takes 0 or more)"},
        {"a speed with junk after it", kTouch,
         [](const fs::path& e) {
             WriteText(e, TouchPrefsWithDevice("<ScrollingSpeed>0.5abc</ScrollingSpeed>"));
         },
         "holds ScrollingSpeed \"0.5abc\", which does not fit (a form it does not read; it takes -1 to 1)"},
        {"an orientation between blanks", kTouch,
         [](const fs::path& e) {
             WriteText(e, TouchPrefsWithDevice("<TabletOrientation>  2  </TabletOrientation>"));
         },
         "holds TabletOrientation \"  2  \", which does not fit (a form it does not read; it takes 0 to 3)"},
        {"a manager's level past 64 bits", kTouch,
         [](const fs::path& e) { WriteText(e, TouchPrefsWith("PHRCLevel", "18446744073709551619")); },
         "holds PHRCLevel 18446744073709551619, which does not fit (0 to 65535)"},
        {"a speed of a type the format does not know", kTouch,
         [](const fs::path& e) { WriteText(e, TouchPrefsWithDevice("<CursorSpeed type=\"real\">0.5</CursorSpeed>")); },
         "holds CursorSpeed 0.5, which does not fit (a type it does not read, \"real\"; it takes -1 to 1)"},
        {"a double element past 2^64", kTouch,
         [](const fs::path& e) {
             WriteText(e, TouchPrefsWithDevice("<DoubleClickAssistMultiplier "
                                               "type=\"double\">18446744073709551619</DoubleClickAssistMultiplier>"));
         },
         "holds DoubleClickAssistMultiplier 18446744073709551619, which does not fit (a whole number past 53 bits, "
         "which it cannot hold exactly)"},
        {"a display that is no text", kTouch,
         [](const fs::path& e) { WriteText(e, TouchPrefsWithDevice("<DisplayID type=\"integer\">-1</DisplayID>")); },
         "holds DisplayID -1, which does not fit (text)"},
    };
    int index = 0;
    // Device settings are read strictly. Values past 64 bits, 2.5 or 3.0 for an orientation,
    // values past what a double holds, hexadecimal, trailing junk and surrounding blanks are all
    // refused. So are an unknown type name such as real, and an integer where DisplayID takes
    // text. Elements without a type attribute are checked too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText(world.Prefs() / kTouchRestore, "stale");
        const auto before = Snapshot(world.Prefs());
        // Each case gets a fresh package: bad0, bad1 and so on.
        const fs::path package = MakePackage(world.Scratch() / ("bad" + std::to_string(index++)));
        const fs::path entry = package / c.entry;
        // The entry is removed first so `make` can put a link, a pipe or new bytes in its place.
        fs::remove(entry);
        c.make(entry);
        OPrefsArchiveDocument document;
        SDocumentError error;
        EXPECT_FALSE(document.restoreUserPrefs(package.string(), &error, false));
        EXPECT_TRUE(error.Is(kCocoaErrorDomain, 259)) << error.domain << " " << error.code;
        EXPECT_EQ(error.filePath, entry.string());
        EXPECT_EQ(error.recoverySuggestion, entry.string() + " " + c.why);
        // The preferences folder, stale restore file included, stays as it was.
        EXPECT_EQ(Snapshot(world.Prefs()), before);
    }
}

TEST_F(PrefsArchive, AnOlderPackageIsAcceptedAndANewerOneRefusedNamingBothVersions)
{
    // The running version becomes 3.0.0.
    world.SetVersion("3.0.0");
    const fs::path older = MakePackage(world.Scratch() / "older", kTouchBackup, "p", Version(2, 9, 0, 5, 0));
    // A package from 2.9.0 is older, so it restores.
    EXPECT_TRUE(OPrefsArchiveDocument().restoreUserPrefs(older.string(), nullptr, false));

    const fs::path package = MakePackage(world.Scratch() / "pkg", kTouchBackup, "p", Version(3, 1, 3, 5, 4));
    OPrefsArchiveDocument document;
    SDocumentError error;
    EXPECT_FALSE(document.restoreUserPrefs(package.string(), &error, false));
    // The refusal names the version record and prints each version as major.minor.variation-build
    // with the release kind after it: 3.1.3-4 against 3.0.0-0, both release kind 5.
    EXPECT_EQ(error.filePath, (package / "version.plist").string());
    EXPECT_EQ(error.recoverySuggestion, "This backup file is from driver version 3.1.3-4 (release kind 5) and the "
                                        "running version is 3.0.0-0 (release kind 5).");
}

// A version record's numbers are read whole: cut to eight bits, 257 passed
// for 1 and -1 for 255; a number the record does not write was taken for 0;
// and a number no integer element holds made the record no record. Each is
// refused naming the record and quoting every number as it writes it, the
// release kind too (the running one is 5): a refusal of one that differs
// only there read as two equal versions.
TEST_F(PrefsArchive, AVersionPastWhatAVersionHoldsIsRefusedAsWritten)
{
    world.SetVersion("255.0.0");
    const std::string running = "255.0.0-0 (release kind 5)";
    const std::string cannotTake = ", which this utility cannot take (each of its numbers is 0 to 255); the running "
                                   "version is " + running + ".";
    // Builds the end of the refusal for a record that leaves out `keys`.
    const auto missing = [&](const char* keys) {
        return ", which this utility cannot take (it writes no " + std::string(keys) +
               "; a version record writes all five numbers); the running version is " + running + ".";
    };
    // A record whose major number is written as `element`, with minor and variation 0, release
    // kind 5 and build 0.
    const auto withMajor = [](const std::string& element) {
        return VersionPlist("<key>VersionKeyMajor</key>" + element +
                            "<key>VersionKeyMinor</key><integer>0</integer><key>VersionKeyVariation</key>"
                            "<integer>0</integer><key>VersionKeyRelease</key><integer>5</integer>"
                            "<key>VersionKeyBuild</key><integer>0</integer>");
    };
    const auto without = [](const std::string& key) {
        std::string text = Version(1, 0, 0, 5, 0);
        const size_t at = text.find("<key>" + key + "</key>");
        // Cuts from the key to the end of its "</integer>", whose 10 characters account for the +
        // 10, leaving a record without that number.
        return text.erase(at, text.find("</integer>", at) + 10 - at);
    };
    struct Case {
        std::string version;
        std::string said;   // after "from driver version "; none: taken
    };
    // 255.0.0 equals the running version and is taken. 256, 257, 4294967297 (2^32 + 1), −1 and a
    // release kind of 261 lie outside 0 to 255 and are refused with cannotTake rather than cut
    // down. A real 2.5 and a string "1" are refused too, the string quoted.
    const Case cases[] = {
        {Version(255, 0, 0, 5, 0), ""},
        {Version(256, 0, 0, 5, 0), "256.0.0-0 (release kind 5)" + cannotTake},
        {Version(257, 0, 0, 5, 0), "257.0.0-0 (release kind 5)" + cannotTake},
        {Version(1, 256, 0, 5, 0), "1.256.0-0 (release kind 5)" + cannotTake},
        {Version(4294967297, 0, 0, 5, 0), "4294967297.0.0-0 (release kind 5)" + cannotTake},
        {Version(-1, 0, 0, 5, 0), "-1.0.0-0 (release kind 5)" + cannotTake},
        {Version(1, 0, 0, 261, 0), "1.0.0-0 (release kind 261)" + cannotTake},
        {VersionPlist("<key>VersionKeyMajor</key><real>2.5</real><key>VersionKeyMinor</key><string>1</string>"
                      "<key>VersionKeyVariation</key><integer>0</integer><key>VersionKeyRelease</key>"
                      "<integer>5</integer><key>VersionKeyBuild</key><integer>0</integer>"),
         "2.5.\"1\".0-0 (release kind 5)" + cannotTake},
        // Numbers no integer holds, each quoted as written.
        {withMajor("<integer>18446744073709551616</integer>"), "18446744073709551616.0.0-0 (release kind 5)" + cannotTake},
        {withMajor("<integer>100000000000000000000000</integer>"),
         "100000000000000000000000.0.0-0 (release kind 5)" + cannotTake},
        {withMajor("<integer>0x3</integer>"), "0x3.0.0-0 (release kind 5)" + cannotTake},
        {withMajor("<integer>3.0</integer>"), "3.0.0.0-0 (release kind 5)" + cannotTake},
        {withMajor("<integer></integer>"), "\"\".0.0-0 (release kind 5)" + cannotTake},
        {withMajor("<real>0x3</real>"), "0x3.0.0-0 (release kind 5)" + cannotTake},
        {withMajor("<real>3.0</real>"), ""},
        // Past today's release kind, the rest the same: newer.
        {Version(255, 0, 0, 6, 0), "255.0.0-0 (release kind 6) and the running version is " + running + "."},
        {Version(255, 0, 0, 255, 0), "255.0.0-0 (release kind 255) and the running version is " + running + "."},
        // A number the record does not write is no 0.
        {without("VersionKeyMajor"), "?.0.0-0 (release kind 5)" + missing("VersionKeyMajor")},
        {without("VersionKeyMinor"), "1.?.0-0 (release kind 5)" + missing("VersionKeyMinor")},
        {without("VersionKeyRelease"), "1.0.0-0 (release kind ?)" + missing("VersionKeyRelease")},
        {without("VersionKeyBuild"), "1.0.0-? (release kind 5)" + missing("VersionKeyBuild")},
        {VersionPlist("<key>VersionKeyMajor</key><integer>300</integer>"),
         "300.?.?-? (release kind ?)" + missing("VersionKeyMinor, VersionKeyVariation, VersionKeyRelease, VersionKeyBuild")},
    };
    // An integer element holding 3.0, hexadecimal, empty text or a value past 64 bits is refused
    // as written, while a real 3.0 is taken as 3, older than 255. Release kinds 6 and 255 are
    // readable but newer than the running 5, so they get the plain newer-version message. A
    // missing number shows as ?, and the suggestion lists the keys left out; with only a major of
    // 300 written, the missing keys are what it names.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // The same pkg folder is rewritten for every case.
        const fs::path package = MakePackage(world.Scratch() / "pkg", kTouchBackup, "p", c.version);
        const auto before = Snapshot(world.Prefs());
        OPrefsArchiveDocument document;
        SDocumentError error;
        const bool restored = document.restoreUserPrefs(package.string(), &error, false);
        if (c.said.empty()) {
            EXPECT_TRUE(restored) << error.recoverySuggestion;
            fs::remove(world.Prefs() / kTouchRestore);
            fs::remove(world.Prefs() / kPenRestore);
            continue;
        }
        EXPECT_FALSE(restored);
        // Every refusal here is 770 in the utility's domain and names the version record.
        EXPECT_TRUE(error.Is(kUtilityErrorDomain, 770)) << error.domain << " " << error.code;
        EXPECT_EQ(error.filePath, (package / "version.plist").string());
        EXPECT_EQ(error.recoverySuggestion, "This backup file is from driver version " + c.said);
        EXPECT_EQ(Snapshot(world.Prefs()), before);
    }
}

TEST_F(PrefsArchive, FailuresWhileWritingLeaveNoRestoreFileAndTheLiveFilesAlone)
{
    const fs::path package = MakePackage(world.Scratch() / "pkg");
    struct Case {
        const char* name;
        std::function<void(SPrefsFileOps&)> breakIt;
        int64_t code;
    };
    // A preferences folder reported not writable, or a live file reported not deletable, gives
    // 257. An unreadable touch entry gives 259. A stale pen restore file that cannot be removed,
    // or a pen restore write that fails, gives 256.
    const Case cases[] = {
        {"read-only preferences folder",
         [](SPrefsFileOps& ops) { ops.isWritable = [](const std::string&) { return false; }; }, 257},
        {"live file not deletable",
         [](SPrefsFileOps& ops) { ops.isDeletable = [](const std::string&) { return false; }; }, 257},
        {"unreadable entry",
         [](SPrefsFileOps& ops) {
             const auto read = ops.readFile;
             ops.readFile = [read](const SFileAt& file, size_t limit, std::string* why) {
                 return file.name == kTouch ? std::nullopt : read(file, limit, why);
             };
         },
         259},
        {"stale restore file stays",
         [](SPrefsFileOps& ops) {
             const auto remove = ops.remove;
             ops.remove = [remove](const SFileAt& file) { return file.name == kPenRestore ? false : remove(file); };
         },
         256},
        {"copy failing midway",
         [](SPrefsFileOps& ops) {
             const auto write = ops.writeFile;
             ops.writeFile = [write](const SFileAt& file, std::string_view bytes) {
                 return file.name == kPenRestore ? false : write(file, bytes);
             };
         },
         256},
    };
    for (const Case& c : cases) {
        // A stale pen restore file is put back before each case, so the checks show whether the
        // restore reached it.
        WriteText(world.Prefs() / kPenRestore, "stale-pen");
        SPrefsFileOps ops = SPrefsFileOps::Real();
        c.breakIt(ops);
        OPrefsArchiveDocument document(ops);
        SDocumentError error;
        EXPECT_FALSE(document.restoreUserPrefs(package.string(), &error, false)) << c.name;
        EXPECT_TRUE(error.Is(kCocoaErrorDomain, c.code)) << c.name << ": " << error.code;
        if (c.code != 259) {
            // Except for the unreadable entry, the error names the preferences folder.
            EXPECT_EQ(error.filePath, world.Prefs().string()) << c.name << ": the folder at fault is named";
        }
        EXPECT_EQ(ReadText(world.Prefs() / kTouch), kLiveTouch) << c.name;
        EXPECT_EQ(ReadText(world.Prefs() / kPen), "live-pen") << c.name;
        // No case leaves a touch restore file, even where only the pen restore step fails.
        EXPECT_FALSE(fs::exists(world.Prefs() / kTouchRestore)) << c.name;
        if (c.code == 256) {
            // Both 256 failures share one suggestion.
            EXPECT_EQ(error.recoverySuggestion, "Unable to restore files.") << c.name;
        } else if (c.code == 259) {
            EXPECT_EQ(error.recoverySuggestion, (package / kTouch).string() + " cannot be read") << c.name;
            EXPECT_EQ(ReadText(world.Prefs() / kPenRestore), "stale-pen") << c.name << ": checks change nothing";
        } else {
            EXPECT_EQ(error.recoverySuggestion, "Unable to write to your preference file.") << c.name;
            EXPECT_EQ(ReadText(world.Prefs() / kPenRestore), "stale-pen") << c.name << ": checks change nothing";
        }
    }
}

TEST_F(PrefsArchive, TheConfirmationComesLastAndCancelChangesNothing)
{
    const fs::path package = MakePackage(world.Scratch() / "pkg");
    const auto before = Snapshot(world.Prefs());
    {
        // Answers with the second button, Cancel.
        AlertAnswer cancel(1);
        OPrefsArchiveDocument document;
        SDocumentError error;
        EXPECT_FALSE(document.restoreUserPrefs(package.string(), &error, true));
        // Cancelling fails the restore with 3072 in the Cocoa domain and changes no file.
        EXPECT_TRUE(error.Is(kCocoaErrorDomain, 3072));
        ASSERT_EQ(cancel.asked.size(), 1u);
        const plat::AlertRequest& alert = cancel.asked[0];
        EXPECT_EQ(alert.message, "This will replace your current preferences. Continue?");
        // The test bundle has no string tables: the keys stand for the texts.
        EXPECT_EQ(alert.buttons, (std::vector<std::string>{"ButtonNameReplace", "ButtonNameCancel"}));
        EXPECT_EQ(alert.defaultButton, 1u) << "Return cancels";
        EXPECT_EQ(Snapshot(world.Prefs()), before);
    }
    {
        // A refused package is never asked about.
        AlertAnswer replace(0);
        OPrefsArchiveDocument document;
        const fs::path newer = MakePackage(world.Scratch() / "newer", kTouchBackup, "p", Version(9, 0, 0, 5, 0));
        // A package from 9.0.0 is refused before any question is asked, so no alert appears. The
        // good package is then asked about once and restored.
        EXPECT_FALSE(document.restoreUserPrefs(newer.string(), nullptr, true));
        EXPECT_TRUE(replace.asked.empty());
        EXPECT_TRUE(document.restoreUserPrefs(package.string(), nullptr, true));
        EXPECT_EQ(replace.asked.size(), 1u);
        EXPECT_EQ(ReadText(world.Prefs() / kTouchRestore), kTouchBackup);
    }
}

TEST(PackageVersion, TheFirstDifferingFieldDecides)
{
    struct Case {
        FileVersion a;
        FileVersion b;
        int result;
    };
    // Builds a FileVersion from five bytes, the fourth cast to the release kind.
    const auto v = [](uint8_t ma, uint8_t mi, uint8_t va, uint8_t re, uint8_t bu) {
        return FileVersion(ma, mi, va, static_cast<FileVersion::ERELEASE>(re), bu);
    };
    // Fields are compared in the order major, minor, variation, release kind, build. So 1.0.1 with
    // kind 0 beats 1.0.0 with kind 5, and kind 4 build 9 loses to kind 5 build 0.
    const Case cases[] = {
        {v(1, 0, 0, 5, 0), v(1, 0, 0, 5, 0), 0},  {v(1, 9, 0, 5, 0), v(2, 0, 0, 5, 0), -1},
        {v(2, 0, 0, 0, 0), v(1, 9, 9, 5, 9), 1},  {v(1, 0, 1, 0, 0), v(1, 0, 0, 5, 9), 1},
        {v(1, 0, 0, 4, 9), v(1, 0, 0, 5, 0), -1}, {v(1, 0, 0, 5, 1), v(1, 0, 0, 5, 0), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareVersions(c.a, c.b), c.result) << PackageVersionText(c.a) << " " << PackageVersionText(c.b);
    }
    // A record with a major of 258, a build of −1 and a release kind written as a string.
    const auto read = ReadPackageVersion(
        "<plist><dict><key>VersionKeyMajor</key><integer>258</integer><key>VersionKeyBuild</key>"
        "<integer>-1</integer><key>VersionKeyRelease</key><string>5</string></dict></plist>");
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->version) << "no number cut to eight bits; a text is no number";
    // The text shows each number as written and ? for the missing minor and variation; the dash
    // before the build plus the −1 gives the two dashes.
    EXPECT_EQ(read->written, "258.?.?--1 (release kind \"5\")");
    EXPECT_EQ(read->missing, (std::vector<std::string>{"VersionKeyMinor", "VersionKeyVariation"}));
    // Leading zeros, a plus sign between blanks, and reals holding whole numbers are all read
    // here.
    const auto whole = ReadPackageVersion(
        "<plist><dict><key>VersionKeyMajor</key><integer>255</integer><key>VersionKeyRelease</key><real>5</real>"
        "<key>VersionKeyMinor</key><integer>007</integer><key>VersionKeyVariation</key><integer> +0 </integer>"
        "<key>VersionKeyBuild</key><real>0</real></dict></plist>");
    ASSERT_TRUE(whole && whole->version);
    EXPECT_EQ(*whole->version, v(255, 7, 0, 5, 0));
    // The text keeps 007 and +0 as written, without the blanks.
    EXPECT_EQ(whole->written, "255.007.+0-0 (release kind 5)");
    EXPECT_TRUE(whole->missing.empty());
    // A plist whose top element is an array rather than a dict gives no result.
    EXPECT_FALSE(ReadPackageVersion("<plist><array/></plist>"));
    // Nor does a document whose DOCTYPE declares an external entity.
    EXPECT_FALSE(ReadPackageVersion("<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><plist>&e;</plist>"));
}
