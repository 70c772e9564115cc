#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/PacketCommands.h"
#include "Common/Settings/OrvelDefaults.h"
#include "Common/Settings/PrefsLocations.h"
#include "Common/Settings/PrefsManager.h"
#include "Common/Settings/SettingsInteger.h"
#include "Platform/Files.h"
#include "tests/Common/Settings/PrefsTestSupport.h"
#include "tests/Common/Settings/SettingsTextTestSupport.h"
#include "tests/Support/DiagCapture.h"

#include <csignal>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using prefstest::PrefsDomains;
using settingstest::TraceOf;

// A touch preference file as the driver writes it.
const std::string kReadablePrefs = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                   "<root type=\"map\">\n"
                                   "  <TDManager type=\"map\"><PHRCLevel type=\"integer\">2</PHRCLevel></TDManager>\n"
                                   "  <TouchPrefsVersion type=\"integer\">4</TouchPrefsVersion>\n"
                                   "</root>\n";

std::string Fixture(const std::string& name)
{
    return std::string(ORVEL_TEST_FIXTURES) + "/fixtures/prefs/" + name;
}

void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class PrefsManagerTest : public PrefsDomains {
protected:
    ~PrefsManagerTest() override { PrefsLocations::InstallSource({}); }

    // The fixture copied to where a manager reads it.
    std::string Place(const std::string& fixture)
    {
        const fs::path path = Dir().Path() / fixture;
        fs::copy_file(Fixture(fixture), path, fs::copy_options::overwrite_existing);
        return path.string();
    }
};

// Each stored form read back: the trace of the map, and whether migration
// found no version to go by.
TEST_F(PrefsManagerTest, EveryStoredFormReadsBack)
{
    const std::string invalid = "\"Invalid settings version\"";
    struct Case {
        const char* fixture;
        const char* trace;
        bool unversioned;
    } cases[] = {
        {"current.prefs", "map[TDMgr:map[TD_1:map[Enabled:bool[true]]], TouchPrefsVersion:integer[4]]", false},
        // Wrapper cut, bare override tag closed, digit tags renamed.
        {"v1_quoted.prefs", "map[K0:string[a], K1:string[b], Pad:map[K2:string[e], K3:string[d]], TouchOverride:string[]]",
         true},
        {"v0_quoted.prefs", "map[Slot:map[K0:string[z]], TouchOverride:string[]]", true},
        {"v2_unquoted.prefs", "map[Name:string[tap], Speed:integer[7]]", true},
        // No closing tag to cut at: the wrapper stays inside the root.
        {"v2_unclosed.prefs", "map[TouchPrefs:map[Speed:integer[7]]]", true},
        {"v1_broken.prefs", "(none)", false},
        {"no_version.prefs", "(none)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        orveltest::DiagCapture diag;
        const auto manager = CPrefsManager::New(Place(c.fixture));
        EXPECT_EQ(TraceOf(manager->ReadPrefs()), c.trace);
        EXPECT_EQ(diag.HasAssertion(invalid), c.unversioned);
        // A file that does not read is said in one line, naming it.
        EXPECT_EQ(diag.HasSyslog("The touch preferences " + std::string(Place(c.fixture)) +
                                 " cannot be read; the defaults are used."),
                  std::string(c.trace) == "(none)")
            << testing::PrintToString(diag.SyslogMessages());
    }
}

TEST_F(PrefsManagerTest, MissingOrEmptyFileReadsNothing)
{
    const fs::path empty = Dir().Path() / "empty.prefs";
    WriteText(empty, "");
    for (const std::string& path : {empty.string(), (Dir().Path() / "missing").string(), std::string()}) {
        EXPECT_EQ(CPrefsManager::New(path)->ReadPrefs(), nullptr) << path;
    }
    // A folder is no preference file.
    EXPECT_EQ(CPrefsManager::New(Dir().Str())->ReadPrefs(), nullptr);
}

// A manager that reads its text from somewhere else than its file.
class StreamSwappingManager : public CPrefsManager {
public:
    StreamSwappingManager(std::string file, std::string streamSource)
        : CPrefsManager(std::move(file)), mStreamSource(std::move(streamSource))
    {
    }
    bool PrefReadStream(const std::string&, std::ifstream& stream_IO) override
    {
        ++mReads;
        return CPrefsManager::PrefReadStream(mStreamSource, stream_IO);
    }
    int mReads = 0;

private:
    std::string mStreamSource;
};

TEST_F(PrefsManagerTest, CurrentFormIsParsedFromTheFileNotTheStream)
{
    const fs::path stream = Dir().Path() / "stream.prefs";
    WriteText(stream, "<root type=\"map\"><TouchPrefsVersion type=\"integer\">4</TouchPrefsVersion>"
                      "<FromStream type=\"bool\">true</FromStream></root>");
    StreamSwappingManager manager(Place("current.prefs"), stream.string());
    const CSettingsMapPtr map = manager.ReadPrefs();
    EXPECT_EQ(manager.mReads, 1);
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(map->IsKeyPresent("TDMgr"));
    EXPECT_FALSE(map->IsKeyPresent("FromStream"));

    // Older forms are parsed from the text the stream gave.
    WriteText(stream, "<TouchPrefs ver=\"2\"><FromStream type=\"bool\">true</FromStream></TouchPrefs>");
    EXPECT_EQ(TraceOf(manager.ReadPrefs()), "map[FromStream:bool[true]]");
}

TEST_F(PrefsManagerTest, StreamsReopen)
{
    const fs::path file = Dir().Path() / "s.prefs";
    WriteText(file, "abc");
    const auto manager = CPrefsManager::New(file.string());
    std::ifstream in;
    EXPECT_TRUE(manager->PrefReadStream(file.string(), in));
    EXPECT_TRUE(manager->PrefReadStream(file.string(), in));
    std::string text;
    in >> text;
    EXPECT_EQ(text, "abc");
    EXPECT_FALSE(manager->PrefReadStream((Dir().Path() / "none").string(), in));

    std::ofstream out;
    EXPECT_TRUE(manager->PrefWriteStream(file.string(), out));
    out.close();
    EXPECT_EQ(fs::file_size(file), 0u);   // truncated
}

TEST_F(PrefsManagerTest, WritePrefsStampsTheCurrentVersion)
{
    const fs::path file = Dir().Path() / "w.prefs";
    const auto manager = CPrefsManager::New(file.string());
    manager->WritePrefs(nullptr);
    EXPECT_FALSE(fs::exists(file));

    const CSettingsMapPtr map = CSettingsMap::New();
    map->SetKeyAndBool("Enabled", true);
    map->SetKeyAndInteger("TouchPrefsVersion", 2);
    manager->WritePrefs(map);
    // The caller's map carries the version too.
    EXPECT_EQ(map->IntegerForKeyWithDefault("TouchPrefsVersion", int64_t{0}), 4);
    EXPECT_EQ(settingstest::ReadFile(file), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                            "<root type=\"map\">\n"
                                            "  <Enabled type=\"bool\">true</Enabled>\n"
                                            "  <TouchPrefsVersion type=\"integer\">4</TouchPrefsVersion>\n"
                                            "</root>\n");
    EXPECT_EQ(TraceOf(manager->ReadPrefs()), "map[Enabled:bool[true], TouchPrefsVersion:integer[4]]");
}

TEST_F(PrefsManagerTest, WritePrefsIfChangedLeavesAFileHoldingTheSameTextAlone)
{
    const fs::path file = Dir().Path() / "w.prefs";
    const auto manager = CPrefsManager::New(file.string());
    size_t writes = 0;
    const plat::FileWriteObserver previous =
        plat::SetFileWriteObserver([&writes](const std::string&, plat::FileWrite) { ++writes; });
    const CSettingsMapPtr map = CSettingsMap::New();
    map->SetKeyAndBool("Enabled", true);

    manager->WritePrefsIfChanged(map);   // no file yet
    EXPECT_EQ(writes, 1u);
    const std::string written = settingstest::ReadFile(file);
    EXPECT_NE(written.find("<Enabled type=\"bool\">true</Enabled>"), std::string::npos);
    manager->WritePrefsIfChanged(map);
    EXPECT_EQ(writes, 1u) << "the same text was written again";
    manager->WritePrefs(map);   // a plain save always writes
    EXPECT_EQ(writes, 2u);
    EXPECT_EQ(settingstest::ReadFile(file), written);

    map->SetKeyAndBool("Enabled", false);
    manager->WritePrefsIfChanged(map);
    EXPECT_EQ(writes, 3u);
    EXPECT_NE(settingstest::ReadFile(file).find("<Enabled type=\"bool\">false</Enabled>"), std::string::npos);
    // A file in an older form, or not readable as this text, is replaced.
    WriteText(file, "<TouchPrefs ver=\"2\"><Enabled type=\"bool\">false</Enabled></TouchPrefs>");
    manager->WritePrefsIfChanged(map);
    EXPECT_EQ(writes, 4u);
    EXPECT_NE(settingstest::ReadFile(file).find("<TouchPrefsVersion type=\"integer\">4</TouchPrefsVersion>"),
              std::string::npos);
    plat::SetFileWriteObserver(previous);
}

TEST_F(PrefsManagerTest, WritePrefsKeepsTheFileModeAndOwner)
{
    LogIn();
    const std::string path = PrefsLocations::ComputeTouchPrefsLocation();
    const auto manager = CPrefsManager::New(path);
    manager->WritePrefs(CSettingsMap::New());
    EXPECT_EQ(ModeOf(path), 0664u);
    EXPECT_EQ(IdsOf(path), std::make_pair(mUid, mGid));
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path).parent_path()), fs::directory_iterator()), 1);
}

TEST_F(PrefsManagerTest, AFolderRemovedWhileRunningIsMadeAgainBySave)
{
    orveltest::DiagCapture diag;
    const fs::path file = Dir().Path() / "gone" / "Preferences" / "w.prefs";
    CPrefsManager::New(file.string())->WritePrefs(CSettingsMap::New());
    EXPECT_NE(settingstest::ReadFile(file).find("<TouchPrefsVersion type=\"integer\">4</TouchPrefsVersion>"),
              std::string::npos);
    EXPECT_TRUE(diag.Records().empty());
}

TEST_F(PrefsManagerTest, AFailedSaveSaysSoAndKeepsTheOldFile)
{
    struct Case {
        const char* what;
        std::function<bool(const fs::path& folder)> apply;   // false: cannot be shown here
        std::function<void(const fs::path& folder)> undo;
        const char* reason;
    };
    rlimit sizeLimit{};
    ::getrlimit(RLIMIT_FSIZE, &sizeLimit);
    const Case cases[] = {
        {"full: a file-size limit",
         [&](const fs::path&) {
             ::signal(SIGXFSZ, SIG_IGN);
             rlimit small = sizeLimit;
             small.rlim_cur = 16;
             return ::setrlimit(RLIMIT_FSIZE, &small) == 0;
         },
         [&](const fs::path&) {
             ::setrlimit(RLIMIT_FSIZE, &sizeLimit);
             ::signal(SIGXFSZ, SIG_DFL);
         },
         "File too large"},
        {"read-only folder",
         [](const fs::path& folder) {
             fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
             return ::geteuid() != 0;   // root writes anyway
         },
         [](const fs::path& folder) { fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace); },
         "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        orveltest::DiagCapture diag;
        const fs::path folder = Dir().Path() / "prefs";
        const fs::path file = folder / "w.prefs";
        WriteText(file, "the old preferences");
        const bool shown = c.apply(folder);
        CPrefsManager::New(file.string())->WritePrefs(CSettingsMap::New());
        c.undo(folder);
        if (!shown) {
            continue;
        }
        EXPECT_EQ(settingstest::ReadFile(file), "the old preferences");
        EXPECT_EQ(diag.SyslogMessages(),
                  std::vector<std::string>{"Unable to save the touch preferences to " + file.string() + ": " + c.reason +
                                           "."});
        ASSERT_EQ(diag.Records().size(), 1u);
        EXPECT_EQ(diag.Records()[0].level, plat::LogLevel::Error);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    }
}

TEST_F(PrefsManagerTest, RunningAsTheSystemWritesNothing)
{
    PrefsLocations::InstallSource({nullptr, nullptr, [] { return true; }});
    const fs::path file = Dir().Path() / "w.prefs";
    CPrefsManager::New(file.string())->WritePrefs(CSettingsMap::New());
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(PrefsManagerTest, EveryPacketIsNotImplemented)
{
    const auto manager = CPrefsManager::New("x");
    EXPECT_EQ(manager->GetChild(OBJECT_KEY(EObjectIDPrefsMgr, nullptr, EAddrModeByIndex)), nullptr);
    for (ECommand command : {ECommandGet, ECommandSet, ECommandGetDefault, ECommandSubscribe, ECommandUnsubscribe,
                             ECommandCreate, ECommandDestroy, ECommandFlush}) {
        CEventPacket packet;
        packet.SetCommand(command).AddKey(EObjectIDPrefsMgr);
        manager->ProcessEvent(packet);
        EXPECT_EQ(packet.Status(), ORVSTATUS_METHOD_NOT_IMPLEMENTED) << command;
    }
}

TEST_F(PrefsManagerTest, EmptyLocationIsReportedAndKept)
{
    orveltest::DiagCapture diag;
    const auto manager = CPrefsManager::New("x");
    manager->SetPrefsLocation("");
    EXPECT_TRUE(diag.HasAssertion("!prefsLocation_I.empty()"));
    EXPECT_EQ(manager->GetPrefsLocation(), "");
}

TEST_F(PrefsManagerTest, OEMDefaultsMoveThePreferenceFile)
{
    LogIn();
    const std::string computed = PrefsLocations::ComputeTouchPrefsLocation();
    const auto manager = CPrefsManager::New(computed);

    // No defaults file, or no override in it: the computed file stays.
    EXPECT_FALSE(PrefsLocations::ApplyOEMPrefsLocation(*manager));
    WriteText(LocalPrefs() / "com.dovododavar.defaults.xml",
              "<root type=\"map\"><TouchPrefsLocation type=\"string\"></TouchPrefsLocation></root>");
    EXPECT_FALSE(PrefsLocations::ApplyOEMPrefsLocation(*manager));
    EXPECT_EQ(manager->GetPrefsLocation(), computed);

    // A path with characters a shell would act on is only ever a file name.
    const fs::path oem = Dir().Path() / "oem $(touch pwned); prefs";
    fs::copy_file(Fixture("current.prefs"), oem);
    WriteText(LocalPrefs() / "com.dovododavar.defaults.xml",
              "<root type=\"map\"><TouchPrefsLocation type=\"string\">" + oem.string() +
                  "</TouchPrefsLocation></root>");
    EXPECT_TRUE(PrefsLocations::ApplyOEMPrefsLocation(*manager));
    EXPECT_EQ(manager->GetPrefsLocation(), oem.string());
    const CSettingsMapPtr map = manager->ReadPrefs();
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(map->IsKeyPresent("TDMgr"));
    manager->WritePrefs(map);
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_EQ(fs::file_size(computed), 0u);   // the computed file is left alone
}

TEST_F(PrefsManagerTest, DefaultsFilesAreReadOnEveryCall)
{
    EXPECT_EQ(PrefsLocations::GetOEMDLocation(), (LocalPrefs() / "com.dovododavar.defaults.xml").string());
    EXPECT_EQ(PrefsLocations::GetUserDefaultsLocation(), (LocalPrefs() / "com.dovododavar.userdefaults.xml").string());
    EXPECT_EQ(OrvelDefaults::GetOEMDefaults(), nullptr);
    EXPECT_EQ(OrvelDefaults::GetUserDefaults(), nullptr);

    WriteText(LocalPrefs() / "com.dovododavar.defaults.xml", "<root type=\"map\"><A type=\"integer\">1</A></root>");
    WriteText(LocalPrefs() / "com.dovododavar.userdefaults.xml", "<root type=\"map\"><B type=\"integer\">2</B></root>");
    EXPECT_EQ(TraceOf(OrvelDefaults::GetOEMDefaults()), "map[A:integer[1]]");
    EXPECT_EQ(TraceOf(OrvelDefaults::GetUserDefaults()), "map[B:integer[2]]");

    WriteText(LocalPrefs() / "com.dovododavar.defaults.xml", "<root type=\"map\"><A type=\"integer\">3</A></root>");
    EXPECT_EQ(TraceOf(OrvelDefaults::GetOEMDefaults()), "map[A:integer[3]]");

    // Not a map, or not XML: nothing.
    WriteText(LocalPrefs() / "com.dovododavar.defaults.xml", "<root type=\"integer\">3</root>");
    EXPECT_EQ(OrvelDefaults::GetOEMDefaults(), nullptr);
    WriteText(LocalPrefs() / "com.dovododavar.userdefaults.xml", "<root");
    EXPECT_EQ(OrvelDefaults::GetUserDefaults(), nullptr);

    // The system information's own locations win once installed.
    const fs::path elsewhere = Dir().Path() / "oem.xml";
    WriteText(elsewhere, "<root type=\"map\"><C type=\"integer\">5</C></root>");
    PrefsLocations::InstallSource({[elsewhere] { return elsewhere.string(); }, nullptr, nullptr});
    EXPECT_EQ(TraceOf(OrvelDefaults::GetOEMDefaults()), "map[C:integer[5]]");
}

// The restore replaces the file the driver reads: the user's own with a
// user at the console, else the global one; the other stays as it was.
TEST_F(PrefsManagerTest, RestoreFileReplacesThePreferences)
{
    for (const bool user : {true, false}) {
        SCOPED_TRACE(user ? "a user at the console" : "nobody at the console");
        if (user) {
            LogIn();
        } else {
            LogOut();
        }
        const fs::path folder = user ? UserPrefs() : TabletFolder();
        const fs::path other = (user ? TabletFolder() : UserPrefs()) / "com.orvel.touch.prefs";
        const fs::path prefs = folder / "com.orvel.touch.prefs";
        const fs::path restore = folder / "com.orvel.touch.restore.prefs";
        EXPECT_EQ(PrefsLocations::TouchPrefsFileForRestore(), prefs.string());
        EXPECT_FALSE(PrefsLocations::LoadRestoredPreferences());

        WriteText(prefs, "old");
        WriteText(other, "other");
        WriteText(restore, kReadablePrefs);
        WriteText(other.parent_path() / "com.orvel.touch.restore.prefs", "not for this start");
        EXPECT_TRUE(PrefsLocations::LoadRestoredPreferences());
        EXPECT_EQ(settingstest::ReadFile(prefs), kReadablePrefs);
        EXPECT_FALSE(fs::exists(restore));
        EXPECT_EQ(settingstest::ReadFile(other), "other");
        fs::remove(other.parent_path() / "com.orvel.touch.restore.prefs");

        // An empty restore file: back to the defaults.
        WriteText(restore, "");
        EXPECT_TRUE(PrefsLocations::LoadRestoredPreferences());
        EXPECT_FALSE(fs::exists(prefs));
        EXPECT_FALSE(fs::exists(restore));
        fs::remove(other);
    }
}

TEST_F(PrefsManagerTest, ARestoreFileThatDoesNotReadIsSetAsideAndTheLiveFileKept)
{
    LogIn();
    const fs::path prefs = UserPrefs() / "com.orvel.touch.prefs";
    const fs::path restore = UserPrefs() / "com.orvel.touch.restore.prefs";
    const fs::path aside = UserPrefs() / "com.orvel.touch.restore.prefs.unreadable";
    const fs::path outside = Dir().Path() / "elsewhere.prefs";
    WriteText(outside, kReadablePrefs);
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"garbage", [&] { WriteText(restore, "\x01\x02 not preferences"); }},
        {"truncated", [&] { WriteText(restore, kReadablePrefs.substr(0, kReadablePrefs.size() - 12)); }},
        {"a symbolic link", [&] { fs::create_symlink(outside, restore); }},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(restore.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        orveltest::DiagCapture diag;
        fs::remove(aside);
        WriteText(prefs, kReadablePrefs + "<!-- live -->");
        c.make();
        EXPECT_FALSE(PrefsLocations::LoadRestoredPreferences());
        EXPECT_EQ(settingstest::ReadFile(prefs), kReadablePrefs + "<!-- live -->");
        EXPECT_FALSE(fs::exists(fs::symlink_status(restore)));
        EXPECT_TRUE(fs::exists(fs::symlink_status(aside)));
        EXPECT_EQ(diag.SyslogMessages(),
                  std::vector<std::string>{"The restored touch preferences " + restore.string() +
                                           " cannot be read; they were set aside as " + aside.string() +
                                           " and the current preferences kept."});
    }
}

TEST_F(PrefsManagerTest, StartUpRemovesTheTemporaryFilesOfSavesCutShort)
{
    const pid_t dead = ::fork();
    if (dead == 0) {
        ::_exit(0);
    }
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    const std::string name = ".com.orvel.touch.prefs.new-" + std::to_string(dead) + "-0-0badf00d";
    WriteText(UserPrefs() / name, "half");
    WriteText(TabletFolder() / "com.orvel.touch.prefs", kReadablePrefs);
    WriteText(TabletFolder() / name, "half");
    EXPECT_FALSE(PrefsLocations::LoadRestoredPreferences());
    EXPECT_FALSE(fs::exists(UserPrefs() / name));
    EXPECT_FALSE(fs::exists(TabletFolder() / name));
    EXPECT_EQ(settingstest::ReadFile(TabletFolder() / "com.orvel.touch.prefs"), kReadablePrefs);
}

TEST(PrefsManagerText, OnlyTouchPreferencesThisDriverReadsAreTaken)
{
    EXPECT_NE(CPrefsManager::ReadPrefsText(kReadablePrefs), nullptr);
    for (const std::string& text : {std::string(), std::string("garbage"), kReadablePrefs.substr(0, 60),
                                    std::string("<root type=\"map\"></root>")}) {
        EXPECT_EQ(CPrefsManager::ReadPrefsText(text), nullptr) << text;
    }
}

} // namespace
