/*
 * Tests CPrefsManager's reading and saving of touch preference files, and the PrefsLocations
 * helpers around them. The tests cover recognising the current and older stored forms and their
 * version, setting aside files that do not parse, and refusing to save over files that cannot be
 * read. They also cover saves that keep mode and owner and leave no temporary file, OEM
 * relocation, the defaults files, and restore files applied at start. PrefsManagerTest builds on
 * PrefsDomains for folders and login state, and clears any installed PrefsLocations source when
 * each test ends. ErrorLines keeps only the error-level syslog text that the message checks
 * compare. Two CPrefsManager subclasses override PrefReadStream to show that a read works from one
 * opened stream.
 */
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
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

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

// The fixture root is fixed when the tests are compiled.
std::string Fixture(const std::string& name)
{
    return std::string(ORVEL_TEST_FIXTURES) + "/fixtures/prefs/" + name;
}

// Parent folders are made first, and the text is written in binary so the bytes are exactly those
// given.
void WritePrefsText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The lines a person reads (the parser's own go to the log as warnings).
std::vector<std::string> ErrorLines(const orveltest::DiagCapture& diag)
{
    std::vector<std::string> lines;
    for (const plat::DiagRecord& record : diag.Records()) {
        // Keeps syslog records whose level is Error or earlier in the level enum's order, and
        // drops every other kind of record, such as assertions.
        if (record.kind == plat::DiagKind::Syslog && record.level <= plat::LogLevel::Error) {
            lines.push_back(record.text);
        }
    }
    return lines;
}

class PrefsManagerTest : public PrefsDomains {
protected:
    // Clearing the source undoes overrides such as the system-run callback and the OEM-location
    // callback, so they do not carry into the next test.
    ~PrefsManagerTest() override { PrefsLocations::InstallSource({}); }

    // The fixture copied to where a manager reads it.
    std::string Place(const std::string& fixture)
    {
        const fs::path path = Dir().Path() / fixture;
        // The copy, not the shared fixture, is what a failed read renames aside, and overwriting
        // lets the same name be placed again.
        fs::copy_file(Fixture(fixture), path, fs::copy_options::overwrite_existing);
        return path.string();
    }
};

// Each stored form read back: the trace of the map, and, where the file is
// of the current form but gives no usable version, what its line says of
// it (the older forms keep theirs outside the settings, and say nothing).
TEST_F(PrefsManagerTest, EveryStoredFormReadsBack)
{
    // nullptr in unversioned means no "no usable version" line is expected. An empty string means
    // the line is expected with nothing between the phrase and the semicolon.
    const char* const kNone = nullptr;
    struct Case {
        const char* fixture;
        const char* trace;
        const char* unversioned;
    } cases[] = {
        {"current.prefs", "map[TDMgr:map[TD_1:map[Enabled:bool[true]]], TouchPrefsVersion:integer[4]]", kNone},
        {"current_version_negative.prefs", "map[Speed:integer[7], TouchPrefsVersion:integer[-1]]",
         ": TouchPrefsVersion -1 does not fit (1 to 2147483647)"},
        {"current_version_nested.prefs", "map[Pad:map[TouchPrefsVersion:integer[4]], Speed:integer[7]]", ""},
        // Wrapper cut, bare override tag closed, digit tags renamed.
        {"v1_quoted.prefs", "map[K0:string[a], K1:string[b], Pad:map[K2:string[e], K3:string[d]], TouchOverride:string[]]",
         kNone},
        {"v0_quoted.prefs", "map[Slot:map[K0:string[z]], TouchOverride:string[]]", kNone},
        {"v2_unquoted.prefs", "map[Name:string[tap], Speed:integer[7]]", kNone},
        // A wrapper that is a document is read as parsed, however its
        // tags are spaced.
        {"v2_unclosed.prefs", "map[Speed:integer[7]]", kNone},
        {"v1_broken.prefs", "(none)", kNone},
        // Today's form without a version is read as it is, and said so.
        {"no_version.prefs", "map[Speed:integer[7]]", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        orveltest::DiagCapture diag;
        const std::string path = Place(c.fixture);
        const auto manager = CPrefsManager::New(path);
        EXPECT_EQ(TraceOf(manager->ReadPrefs()), c.trace);
        // The file is the user's: never an assertion.
        EXPECT_TRUE(diag.Assertions().empty()) << testing::PrintToString(diag.Assertions());
        // For current_version_negative the expected line is "The touch preferences <path> give no
        // usable version: TouchPrefsVersion -1 does not fit (1 to 2147483647); they are read as
        // they are."
        EXPECT_EQ(diag.HasSyslog("The touch preferences " + path + " give no usable version" +
                                 (c.unversioned != kNone ? c.unversioned : "") + "; they are read as they are."),
                  c.unversioned != kNone)
            << testing::PrintToString(diag.SyslogMessages());
        // A file that does not read is set aside whole, and said in one
        // line naming where.
        const bool unread = std::string(c.trace) == "(none)";
        EXPECT_EQ(diag.HasSyslog("The touch preferences " + path + " cannot be read; they were set aside as " + path +
                                 ".unreadable and the defaults are used."),
                  unread)
            << testing::PrintToString(diag.SyslogMessages());
        if (unread) {
            EXPECT_EQ(settingstest::ReadFile(path), "");
            EXPECT_EQ(settingstest::ReadFile(path + ".unreadable"), settingstest::ReadFile(Fixture(c.fixture)));
        }
    }
}

// A file of today's form is judged by its own version element, with or
// without the declaration: 1 and 2 are versions it migrates from (a
// tablet model becomes a sensor), 0 and none are read as they are, said in
// one line; none is taken for an older form, nor set aside. The driver's
// reader of its file and the reader of the same bytes agree.
TEST_F(PrefsManagerTest, TodaysFormIsJudgedByItsOwnVersionWithOrWithoutTheDeclaration)
{
    // Versions 1 and 2 replace Pad's TabletModel with a SensorID and stamp version 4. kAsItIs is
    // left unclosed so each case appends its own ending.
    const char* const kMigrated =
        "map[GesturesEnabled:bool[false], Pad:map[SensorID:integer[4087414916]], TouchPrefsVersion:integer[4]]";
    const char* const kAsItIs = "map[GesturesEnabled:bool[false], Pad:map[TabletModel:integer[50]]";
    struct Case {
        const char* version;
        std::string trace;
        const char* said;
    } cases[] = {
        {"1", kMigrated, nullptr},
        {"2", kMigrated, nullptr},
        {"0", std::string(kAsItIs) + ", TouchPrefsVersion:integer[0]]", ": TouchPrefsVersion 0 does not fit (1 to 2147483647)"},
        {nullptr, std::string(kAsItIs) + "]", ""},
    };
    for (const Case& c : cases) {
        for (const char* declaration : {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", ""}) {
            // Each version runs twice, once with the declaration and once without, and the trace
            // label says which.
            SCOPED_TRACE(std::string(c.version != nullptr ? c.version : "none") + (*declaration ? " declared" : ""));
            const std::string text =
                std::string(declaration) +
                "<root type=\"map\"><GesturesEnabled type=\"bool\">false</GesturesEnabled>"
                "<Pad type=\"map\"><TabletModel type=\"integer\">50</TabletModel></Pad>" +
                (c.version != nullptr ? "<TouchPrefsVersion type=\"integer\">" + std::string(c.version) +
                                            "</TouchPrefsVersion>"
                                      : std::string()) +
                "</root>\n";
            const fs::path path = Dir().Path() / "today.prefs";
            WritePrefsText(path, text);
            orveltest::DiagCapture diag;
            EXPECT_EQ(TraceOf(CPrefsManager::New(path.string())->ReadPrefs()), c.trace);
            // A null said expects no error lines. Otherwise it expects exactly one, built like the
            // one in the stored-form test.
            const std::vector<std::string> said =
                c.said == nullptr ? std::vector<std::string>()
                                  : std::vector<std::string>{"The touch preferences " + path.string() +
                                                             " give no usable version" + c.said +
                                                             "; they are read as they are."};
            EXPECT_EQ(ErrorLines(diag), said);
            // Reading never rewrites the file, even when it migrates the map, nor sets it aside.
            EXPECT_EQ(settingstest::ReadFile(path), text);
            EXPECT_FALSE(fs::exists(path.string() + ".unreadable"));

            std::optional<SettingsMigration::SUnusableVersion> unusable;
            // ReadPrefsText on the same bytes must give the same map, and report an unusable
            // version exactly when the manager logged one.
            EXPECT_EQ(TraceOf(CPrefsManager::ReadPrefsText(text, &unusable)), c.trace);
            EXPECT_EQ(unusable.has_value(), c.said != nullptr);
        }
    }
}

// A touch preference file compressed by hand, with the version mark in its
// header's comment where a look at the raw text finds it.
std::string GzipWithVersionInItsComment(const std::string& text)
{
    z_stream stream{};
    // windowBits of 15 + 16 makes zlib write a gzip wrapper, which is what lets deflateSetHeader
    // place a comment in the header.
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The header needs a non-const pointer, and the comment must stay alive until deflate has
    // written it, so it is static storage.
    static char comment[] = "<TouchPrefsVersion>4</TouchPrefsVersion>";
    gz_header header{};
    header.time = 0x01010101;   // no zero byte before the comment
    header.os = 3;
    header.comment = reinterpret_cast<Bytef*>(comment);
    EXPECT_EQ(deflateSetHeader(&stream, &header), Z_OK);
    // The buffer is the deflateBound estimate plus a margin, so one Z_FINISH call can finish. The
    // string is then cut to total_out.
    std::string out(deflateBound(&stream, text.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Whatever holds something this driver cannot read is moved out of the way
// before a save could take its place: byte for byte, under a name nothing
// has yet, and the next save writes a fresh file.
TEST_F(PrefsManagerTest, AFileThatDoesNotReadIsSetAsideUnderAFreshNameBeforeAnySave)
{
    LogOut();
    const fs::path prefs = TabletFolder() / "com.orvel.touch.prefs";
    // A control byte is spliced in after the first 60 characters of otherwise valid text.
    const std::string stray = kReadablePrefs.substr(0, 60) + "\x16" + kReadablePrefs.substr(60);
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"a stray control byte", stray},
        {"a NUL first", std::string(1, '\0') + kReadablePrefs},
        // Only the bytes count: a compressed file is no preference file.
        {"compressed", GzipWithVersionInItsComment(kReadablePrefs)},
    };
    ASSERT_EQ(PrefsLocations::ComputeTouchPrefsLocation(), prefs.string());
    // Because .unreadable-2 is already taken, the cases get .unreadable, then .unreadable-3, then
    // .unreadable-4: each takes the first free name in that sequence.
    WritePrefsText(prefs.string() + ".unreadable-2", "an earlier one\n");
    const std::string names[] = {".unreadable", ".unreadable-3", ".unreadable-4"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        orveltest::DiagCapture diag;
        WritePrefsText(prefs, c.bytes);
        // Mode 0640 and these ids are set on the bad file. The checks after the save expect the
        // same, so the empty file left in its place carries them over.
        fs::permissions(prefs, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                        fs::perm_options::replace);
        ASSERT_EQ(::chown(prefs.c_str(), mUid, mGid), 0);
        // The text reader refuses the same bytes without touching any file.
        EXPECT_EQ(CPrefsManager::ReadPrefsText(c.bytes), nullptr);
        const auto manager = CPrefsManager::New(prefs.string());
        EXPECT_EQ(manager->ReadPrefs(), nullptr);
        const std::string aside = prefs.string() + names[i];
        EXPECT_EQ(ErrorLines(diag), std::vector<std::string>{"The touch preferences " + prefs.string() +
                                                             " cannot be read; they were set aside as " + aside +
                                                             " and the defaults are used."});
        EXPECT_EQ(settingstest::ReadFile(aside), c.bytes);
        // In its place, as on a first start: an empty file, whose mode and
        // owner the saves keep.
        EXPECT_EQ(settingstest::ReadFile(prefs), "");
        // The save over the empty replacement succeeds and stamps version 4.
        EXPECT_EQ(manager->WritePrefs(CSettingsMap::New()), ORVSTATUS_SUCCESS);
        EXPECT_NE(settingstest::ReadFile(prefs).find("<TouchPrefsVersion type=\"integer\">4</TouchPrefsVersion>"),
                  std::string::npos);
        EXPECT_EQ(ModeOf(prefs), 0640u);
        EXPECT_EQ(IdsOf(prefs), std::make_pair(mUid, mGid));
    }
    // The earlier aside file is untouched, and the first case's bytes remain under the plain
    // .unreadable name.
    EXPECT_EQ(settingstest::ReadFile(prefs.string() + ".unreadable-2"), "an earlier one\n");
    EXPECT_EQ(settingstest::ReadFile(prefs.string() + ".unreadable"), stray);

    // An empty or blank file holds nothing to keep.
    for (const std::string& blank : {std::string(), std::string(" \n\t")}) {
        orveltest::DiagCapture diag;
        WritePrefsText(prefs, blank);
        // A blank file reads as nothing, logs nothing and is left as it was.
        EXPECT_EQ(CPrefsManager::New(prefs.string())->ReadPrefs(), nullptr);
        EXPECT_TRUE(diag.Records().empty());
        EXPECT_EQ(settingstest::ReadFile(prefs), blank);
    }
}

// What is there but cannot be opened, or cannot be set aside, stays where
// it is, and no save of that run replaces it: the save answers why not.
// Once its owner moves it away, saves go on.
TEST_F(PrefsManagerTest, AFileThatCannotBeReadNorSetAsideIsKeptAndNotSavedOver)
{
    // Root ignores file permissions, so the permission case cannot be shown when running as root.
    const bool root = ::geteuid() == 0;
    const fs::path folder = Dir().Path() / "prefs";
    const fs::path prefs = folder / "com.orvel.touch.prefs";
    struct Case {
        const char* what;
        std::function<bool()> make;   // false: cannot be shown here
        std::function<void()> undo;
        std::string said;
        uint16_t status;
        std::string bytes;   // of a regular file
    };
    const Case cases[] = {
        {"no permission to read",
         [&] {
             WritePrefsText(prefs, kReadablePrefs);
             fs::permissions(prefs, fs::perms::none, fs::perm_options::replace);
             // The mode-0 file is restored in undo, even when the case is skipped, so remove_all
             // can clear the folder for the next case.
             return !root;   // root reads it anyway
         },
         [&] { fs::permissions(prefs, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace); },
         "cannot be opened (Permission denied)", ORVSTATUS_PREFS_ACCESS_DENIED, kReadablePrefs},
        {"a pipe, which is not waited on",
         [&] {
             fs::create_directories(folder);
             return ::mkfifo(prefs.c_str(), 0600) == 0;
         },
         [] {}, "are not a regular file", ORVSTATUS_PREFS_BAD_OPEN, ""},
        {"damaged, and every name to set it aside taken",
         [&] {
             WritePrefsText(prefs, "\x16 damaged");
             // n = 1 writes the plain .unreadable name and n = 2 to 100 write .unreadable-2
             // through .unreadable-100, so every name the set-aside tries is taken and the failure
             // reads File exists.
             for (int n = 1; n <= 100; ++n) {
                 WritePrefsText(prefs.string() + ".unreadable" + (n == 1 ? std::string() : "-" + std::to_string(n)), "");
             }
             return true;
         },
         [] {}, "cannot be read, nor set aside (File exists)", ORVSTATUS_PREFS_BAD, "\x16 damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        orveltest::DiagCapture diag;
        // A case that cannot be set up here still runs its undo before being skipped.
        if (!c.make()) {
            c.undo();
            continue;
        }
        // The type is taken without following links, so the check after the saves shows the same
        // kind of entry is still there.
        const fs::file_type type = fs::symlink_status(prefs).type();
        const auto manager = CPrefsManager::New(prefs.string());
        EXPECT_EQ(manager->ReadPrefs(), nullptr);
        // Both save calls refuse with the case's status, so nothing replaces the kept entry during
        // this manager's life.
        EXPECT_EQ(manager->WritePrefs(CSettingsMap::New()), c.status);
        EXPECT_EQ(manager->WritePrefsIfChanged(CSettingsMap::New()), c.status);
        // Undo runs before the byte check, so the mode-0 file can be read again.
        c.undo();
        EXPECT_EQ(fs::symlink_status(prefs).type(), type);
        if (type == fs::file_type::regular) {
            EXPECT_EQ(settingstest::ReadFile(prefs), c.bytes);
        }
        EXPECT_EQ(ErrorLines(diag),
                  std::vector<std::string>{"The touch preferences " + prefs.string() + " " + c.said +
                                           "; the defaults are used and nothing is saved over them."});

        // Moving the entry away frees the path, and the same manager's next save then makes a
        // regular file.
        fs::rename(prefs, folder / "moved away");
        EXPECT_EQ(manager->WritePrefs(CSettingsMap::New()), ORVSTATUS_SUCCESS);
        EXPECT_TRUE(fs::is_regular_file(prefs));
    }
}

TEST_F(PrefsManagerTest, MissingOrEmptyFileReadsNothing)
{
    const fs::path empty = Dir().Path() / "empty.prefs";
    WritePrefsText(empty, "");
    // An empty file, a missing path and an empty path all read as nothing.
    for (const std::string& path : {empty.string(), (Dir().Path() / "missing").string(), std::string()}) {
        EXPECT_EQ(CPrefsManager::New(path)->ReadPrefs(), nullptr) << path;
    }
    // A folder is no preference file, and is left alone.
    orveltest::DiagCapture diag;
    // The test's own folder is passed as the file, to show that a folder is refused and left
    // alone.
    EXPECT_EQ(CPrefsManager::New(Dir().Str())->ReadPrefs(), nullptr);
    EXPECT_EQ(ErrorLines(diag), std::vector<std::string>{"The touch preferences " + Dir().Str() +
                                                         " are not a regular file; the defaults are used and "
                                                         "nothing is saved over them."});
}

// A manager that reads its text from somewhere else than its file.
class StreamSwappingManager : public CPrefsManager {
public:
    StreamSwappingManager(std::string file, std::string streamSource)
        : CPrefsManager(std::move(file)), mStreamSource(std::move(streamSource))
    {
    }
    // Each call is counted and opens mStreamSource instead of the path asked for. ReadPrefs is
    // expected to call it once.
    bool PrefReadStream(const std::string&, std::ifstream& stream_IO) override
    {
        ++mReads;
        return CPrefsManager::PrefReadStream(mStreamSource, stream_IO);
    }
    int mReads = 0;

private:
    std::string mStreamSource;
};

TEST_F(PrefsManagerTest, EveryFormIsReadFromTheOneTextTheStreamGives)
{
    const fs::path stream = Dir().Path() / "stream.prefs";
    WritePrefsText(stream, "<root type=\"map\"><TouchPrefsVersion type=\"integer\">4</TouchPrefsVersion>"
                      "<FromStream type=\"bool\">true</FromStream></root>");
    StreamSwappingManager manager(Place("current.prefs"), stream.string());
    const CSettingsMapPtr map = manager.ReadPrefs();
    // A single open per read shows that the older-form checks did not open the file a second time.
    EXPECT_EQ(manager.mReads, 1);
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(map->IsKeyPresent("FromStream"));
    EXPECT_FALSE(map->IsKeyPresent("TDMgr")) << "the file's own text is not read besides";

    // The file holds an older form whose ver attribute is unquoted, so it is not a well-formed
    // document, while the stream holds a well-formed older form. Only the stream's key appears in
    // the result.
    WritePrefsText(manager.GetPrefsLocation(), "<TouchPrefs ver=2><FromFile type=\"bool\">true</FromFile></TouchPrefs>");
    WritePrefsText(stream, "<TouchPrefs ver=\"2\"><FromStream type=\"bool\">true</FromStream></TouchPrefs>");
    EXPECT_EQ(TraceOf(manager.ReadPrefs()), "map[FromStream:bool[true]]");
}

// A manager whose file is replaced (renamed over, as a restore does) the
// moment it has been opened for reading.
class ReplacedOnOpenManager : public CPrefsManager {
public:
    ReplacedOnOpenManager(std::string file, std::string replacement)
        : CPrefsManager(std::move(file)), mReplacement(std::move(replacement))
    {
    }
    // The real file is opened before the new text is renamed over its path. The open stream keeps
    // the first text, while any later open would see the replacement.
    bool PrefReadStream(const std::string& path_I, std::ifstream& stream_IO) override
    {
        const bool opened = CPrefsManager::PrefReadStream(path_I, stream_IO);
        WritePrefsText(path_I + ".new", mReplacement);
        fs::rename(path_I + ".new", path_I);
        return opened;
    }

private:
    std::string mReplacement;
};

// The file is read once and that text judged whole: opened again, a file
// replaced after the first read was parsed from the second text and its
// older form's marks looked for in the first.
TEST_F(PrefsManagerTest, AFileReplacedOnceOpenedIsJudgedFromTheTextRead)
{
    const std::string olderForm = "<TouchPrefs ver=\"2\"><FromOld type=\"bool\">true</FromOld></TouchPrefs>";
    const std::string unversioned =
        "<root type=\"map\"><TDManager type=\"map\"><PHRCLevel type=\"integer\">1</PHRCLevel></TDManager></root>";
    struct Case {
        const char* what;
        std::string first;
        std::string then;
    };
    // Each case pairs the text first read with the one renamed over it. The first case changes
    // kReadablePrefs' PHRCLevel from 2 to 3.
    const Case cases[] = {
        {"today's form by another", kReadablePrefs, std::string(kReadablePrefs).replace(kReadablePrefs.find(">2<"), 3, ">3<")},
        {"an older form by today's", olderForm, kReadablePrefs},
        // No document: only its marks say what it is, and they are the
        // first text's.
        {"an older form that is no document by today's",
         "<TouchPrefs ver=2><FromOld type=\"bool\">true</FromOld></TouchPrefs>", kReadablePrefs},
        {"today's form without a version by one with", unversioned, kReadablePrefs},
    };
    // The lines a read says, its file's name left out.
    const auto said = [](const orveltest::DiagCapture& diag, const fs::path& file) {
        // Each line has its path replaced with FILE, so that lines naming alone.prefs and
        // replaced.prefs can be compared.
        std::vector<std::string> lines = ErrorLines(diag);
        for (std::string& line : lines) {
            if (const size_t at = line.find(file.string()); at != std::string::npos) {
                line.replace(at, file.string().size(), "FILE");
            }
        }
        return lines;
    };
    for (const Case& c : cases) {
        // What the first text read alone gives.
        const fs::path alone = Dir().Path() / "alone.prefs";
        WritePrefsText(alone, c.first);
        std::string due;
        std::vector<std::string> dueLines;
        {
            orveltest::DiagCapture diag;
            due = TraceOf(CPrefsManager::New(alone.string())->ReadPrefs());
            dueLines = said(diag, alone);
        }
        const fs::path file = Dir().Path() / "replaced.prefs";
        WritePrefsText(file, c.first);
        orveltest::DiagCapture diag;
        ReplacedOnOpenManager manager(file.string(), c.then);
        EXPECT_EQ(TraceOf(manager.ReadPrefs()), due) << c.what;
        EXPECT_EQ(said(diag, file), dueLines) << c.what;
        std::ifstream now(file, std::ios::binary);
        // After the read the file holds exactly the replacing text, so the read neither rewrote it
        // nor set it aside.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(now), {}), c.then) << c.what << ": the file as replaced";
    }
}

TEST_F(PrefsManagerTest, StreamsReopen)
{
    const fs::path file = Dir().Path() / "s.prefs";
    WritePrefsText(file, "abc");
    const auto manager = CPrefsManager::New(file.string());
    std::ifstream in;
    EXPECT_TRUE(manager->PrefReadStream(file.string(), in));
    // Calling it again on an already open stream still succeeds, and the text read afterwards is
    // "abc" from the start.
    EXPECT_TRUE(manager->PrefReadStream(file.string(), in));
    std::string text;
    in >> text;
    EXPECT_EQ(text, "abc");
    // A missing file makes the open fail.
    EXPECT_FALSE(manager->PrefReadStream((Dir().Path() / "none").string(), in));

    std::ofstream out;
    // Opening for writing empties the existing file.
    EXPECT_TRUE(manager->PrefWriteStream(file.string(), out));
    out.close();
    EXPECT_EQ(fs::file_size(file), 0u);   // truncated
}

TEST_F(PrefsManagerTest, WritePrefsStampsTheCurrentVersion)
{
    const fs::path file = Dir().Path() / "w.prefs";
    const auto manager = CPrefsManager::New(file.string());
    // A null map writes nothing, not even an empty file.
    manager->WritePrefs(nullptr);
    EXPECT_FALSE(fs::exists(file));

    const CSettingsMapPtr map = CSettingsMap::New();
    map->SetKeyAndBool("Enabled", true);
    // The stored version 2 is replaced by 4, both in the written text and in the caller's map.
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
    // SetFileWriteObserver returns the observer it replaced, and that observer is put back at the
    // end of the test. Meanwhile the counter sees each file write.
    const plat::FileWriteObserver previous =
        plat::SetFileWriteObserver([&writes](const std::string&, plat::FileWrite) { ++writes; });
    const CSettingsMapPtr map = CSettingsMap::New();
    map->SetKeyAndBool("Enabled", true);

    manager->WritePrefsIfChanged(map);   // no file yet
    EXPECT_EQ(writes, 1u);
    const std::string written = settingstest::ReadFile(file);
    EXPECT_NE(written.find("<Enabled type=\"bool\">true</Enabled>"), std::string::npos);
    // The file already holds the text this map would produce, so no write happens.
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
    WritePrefsText(file, "<TouchPrefs ver=\"2\"><Enabled type=\"bool\">false</Enabled></TouchPrefs>");
    // The older-form file is rewritten in today's form with version 4, even though the map itself
    // is unchanged.
    manager->WritePrefsIfChanged(map);
    EXPECT_EQ(writes, 4u);
    EXPECT_NE(settingstest::ReadFile(file).find("<TouchPrefsVersion type=\"integer\">4</TouchPrefsVersion>"),
              std::string::npos);
    plat::SetFileWriteObserver(previous);
}

TEST_F(PrefsManagerTest, WritePrefsKeepsTheFileModeAndOwner)
{
    LogIn();
    // ComputeTouchPrefsLocation creates the user file, and the save is then checked against that
    // file's mode and owner.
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
    // Both missing folder levels are made by the save, and nothing is logged.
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
        uint16_t status;   // what the save answers
    };
    rlimit sizeLimit{};
    ::getrlimit(RLIMIT_FSIZE, &sizeLimit);
    const Case cases[] = {
        {"full: a file-size limit",
         [&](const fs::path&) {
             ::signal(SIGXFSZ, SIG_IGN);
             // A 16-byte size limit makes writing the new text fail with EFBIG. SIGXFSZ is ignored
             // so that going over the limit does not end the test process.
             rlimit small = sizeLimit;
             small.rlim_cur = 16;
             return ::setrlimit(RLIMIT_FSIZE, &small) == 0;
         },
         [&](const fs::path&) {
             ::setrlimit(RLIMIT_FSIZE, &sizeLimit);
             ::signal(SIGXFSZ, SIG_DFL);
         },
         "File too large", ORVSTATUS_PREFS_BAD_WRITE},
        {"read-only folder",
         [](const fs::path& folder) {
             // Read and execute only, so no file can be made inside the folder.
             fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
             return ::geteuid() != 0;   // root writes anyway
         },
         [](const fs::path& folder) { fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace); },
         "Permission denied", ORVSTATUS_PREFS_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        orveltest::DiagCapture diag;
        const fs::path folder = Dir().Path() / "prefs";
        const fs::path file = folder / "w.prefs";
        WritePrefsText(file, "the old preferences");
        const bool shown = c.apply(folder);
        const uint16_t status = CPrefsManager::New(file.string())->WritePrefs(CSettingsMap::New());
        // Undo runs before the skip, so a case that could not be shown still restores the limit or
        // the permissions.
        c.undo(folder);
        if (!shown) {
            continue;
        }
        EXPECT_EQ(status, c.status);
        // The old text survives, exactly one error-level record is logged, and the folder holds
        // only the file, with no leftover temporary.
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
    // The third callback reports running as the system, and the save then creates no file.
    PrefsLocations::InstallSource({nullptr, nullptr, [] { return true; }});
    const fs::path file = Dir().Path() / "w.prefs";
    CPrefsManager::New(file.string())->WritePrefs(CSettingsMap::New());
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(PrefsManagerTest, EveryPacketIsNotImplemented)
{
    const auto manager = CPrefsManager::New("x");
    // The manager has no child for its own object id.
    EXPECT_EQ(manager->GetChild(OBJECT_KEY(EObjectIDPrefsMgr, nullptr, EAddrModeByIndex)), nullptr);
    for (ECommand command : {ECommandGet, ECommandSet, ECommandGetDefault, ECommandSubscribe, ECommandUnsubscribe,
                             ECommandCreate, ECommandDestroy, ECommandFlush}) {
        CEventPacket packet;
        packet.SetCommand(command).AddKey(EObjectIDPrefsMgr);
        manager->ProcessEvent(packet);
        // Each command listed leaves METHOD_NOT_IMPLEMENTED on the packet.
        EXPECT_EQ(packet.Status(), ORVSTATUS_METHOD_NOT_IMPLEMENTED) << command;
    }
}

TEST_F(PrefsManagerTest, EmptyLocationIsReportedAndKept)
{
    orveltest::DiagCapture diag;
    const auto manager = CPrefsManager::New("x");
    manager->SetPrefsLocation("");
    // The empty argument raises an assertion but is still stored.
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
    WritePrefsText(LocalPrefs() / "com.dovododavar.defaults.xml",
              "<root type=\"map\"><TouchPrefsLocation type=\"string\"></TouchPrefsLocation></root>");
    // An empty TouchPrefsLocation also applies nothing and keeps the computed location.
    EXPECT_FALSE(PrefsLocations::ApplyOEMPrefsLocation(*manager));
    EXPECT_EQ(manager->GetPrefsLocation(), computed);

    // A path with characters a shell would act on is only ever a file name.
    const fs::path oem = Dir().Path() / "oem $(touch pwned); prefs";
    fs::copy_file(Fixture("current.prefs"), oem);
    WritePrefsText(LocalPrefs() / "com.dovododavar.defaults.xml",
              "<root type=\"map\"><TouchPrefsLocation type=\"string\">" + oem.string() +
                  "</TouchPrefsLocation></root>");
    EXPECT_TRUE(PrefsLocations::ApplyOEMPrefsLocation(*manager));
    EXPECT_EQ(manager->GetPrefsLocation(), oem.string());
    const CSettingsMapPtr map = manager->ReadPrefs();
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(map->IsKeyPresent("TDMgr"));
    manager->WritePrefs(map);
    EXPECT_FALSE(fs::exists("pwned"));
    // The computed user file, created empty by ComputeTouchPrefsLocation, stays empty because the
    // saves went to the OEM file.
    EXPECT_EQ(fs::file_size(computed), 0u);   // the computed file is left alone
}

TEST_F(PrefsManagerTest, DefaultsFilesAreReadOnEveryCall)
{
    EXPECT_EQ(PrefsLocations::GetOEMDLocation(), (LocalPrefs() / "com.dovododavar.defaults.xml").string());
    EXPECT_EQ(PrefsLocations::GetUserDefaultsLocation(), (LocalPrefs() / "com.dovododavar.userdefaults.xml").string());
    // With neither defaults file present, both getters return nothing.
    EXPECT_EQ(OrvelDefaults::GetOEMDefaults(), nullptr);
    EXPECT_EQ(OrvelDefaults::GetUserDefaults(), nullptr);

    WritePrefsText(LocalPrefs() / "com.dovododavar.defaults.xml", "<root type=\"map\"><A type=\"integer\">1</A></root>");
    WritePrefsText(LocalPrefs() / "com.dovododavar.userdefaults.xml", "<root type=\"map\"><B type=\"integer\">2</B></root>");
    EXPECT_EQ(TraceOf(OrvelDefaults::GetOEMDefaults()), "map[A:integer[1]]");
    EXPECT_EQ(TraceOf(OrvelDefaults::GetUserDefaults()), "map[B:integer[2]]");

    WritePrefsText(LocalPrefs() / "com.dovododavar.defaults.xml", "<root type=\"map\"><A type=\"integer\">3</A></root>");
    // A changed file is seen on the next call, with no cached copy.
    EXPECT_EQ(TraceOf(OrvelDefaults::GetOEMDefaults()), "map[A:integer[3]]");

    // Not a map, or not XML: nothing.
    WritePrefsText(LocalPrefs() / "com.dovododavar.defaults.xml", "<root type=\"integer\">3</root>");
    // A root that is not a map, or text that does not parse, gives nothing.
    EXPECT_EQ(OrvelDefaults::GetOEMDefaults(), nullptr);
    WritePrefsText(LocalPrefs() / "com.dovododavar.userdefaults.xml", "<root");
    EXPECT_EQ(OrvelDefaults::GetUserDefaults(), nullptr);

    // The system information's own locations win once installed.
    const fs::path elsewhere = Dir().Path() / "oem.xml";
    WritePrefsText(elsewhere, "<root type=\"map\"><C type=\"integer\">5</C></root>");
    // The first callback supplies the OEM defaults location, which replaces the LocalPrefs path.
    PrefsLocations::InstallSource({[elsewhere] { return elsewhere.string(); }, nullptr, nullptr});
    EXPECT_EQ(TraceOf(OrvelDefaults::GetOEMDefaults()), "map[C:integer[5]]");
}

// The restore replaces the file the driver reads: the one the OEM defaults
// name, else the user's own with a user at the console, else the global
// one; the others stay as they were.
TEST_F(PrefsManagerTest, RestoreFileReplacesThePreferences)
{
    const fs::path oemFile = Dir().Path() / "oem" / "touch.oem.prefs";
    const fs::path oemDefaults = LocalPrefs() / "com.dovododavar.defaults.xml";
    struct Case {
        const char* what;
        bool atConsole;
        bool oem;
    };
    const Case cases[] = {
        {"a user at the console", true, false},
        {"nobody at the console", false, false},
        {"an OEM location, a user at the console", true, true},
        {"an OEM location, nobody at the console", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.atConsole) {
            LogIn();
        } else {
            LogOut();
        }
        if (c.oem) {
            WritePrefsText(oemDefaults, "<root type=\"map\"><TouchPrefsLocation type=\"string\">" + oemFile.string() +
                                       "</TouchPrefsLocation></root>");
        }
        // The target is the OEM file when one is named; otherwise it is the user's file with a
        // user at the console, or the tablet folder's file with nobody there.
        const fs::path own = (c.atConsole ? UserPrefs() : TabletFolder()) / "com.orvel.touch.prefs";
        const fs::path prefs = c.oem ? oemFile : own;
        const fs::path restore = prefs.parent_path() / "com.orvel.touch.restore.prefs";
        // others collects the preference files in the folders other than the target's. In the OEM
        // cases both the user and tablet files are collected.
        std::vector<fs::path> others;
        for (const fs::path& folder : {UserPrefs(), TabletFolder()}) {
            if (folder != prefs.parent_path()) {
                others.push_back(folder / "com.orvel.touch.prefs");
            }
        }
        // The target is named before any restore file exists, and with no restore file the load
        // returns false.
        EXPECT_EQ(PrefsLocations::TouchPrefsFileForRestore(), prefs.string());
        EXPECT_FALSE(PrefsLocations::LoadRestoredPreferences());

        WritePrefsText(prefs, "old");
        for (const fs::path& other : others) {
            WritePrefsText(other, "other");
            // Each other folder also gets its own restore file. None of them may be applied, and
            // they are removed afterwards.
            WritePrefsText(other.parent_path() / "com.orvel.touch.restore.prefs", "not for this start");
        }
        WritePrefsText(restore, kReadablePrefs);
        EXPECT_TRUE(PrefsLocations::LoadRestoredPreferences());
        EXPECT_EQ(settingstest::ReadFile(prefs), kReadablePrefs);
        EXPECT_FALSE(fs::exists(restore));
        for (const fs::path& other : others) {
            EXPECT_EQ(settingstest::ReadFile(other), "other");
            fs::remove(other.parent_path() / "com.orvel.touch.restore.prefs");
        }

        // An empty restore file: back to the defaults.
        WritePrefsText(restore, "");
        EXPECT_TRUE(PrefsLocations::LoadRestoredPreferences());
        EXPECT_FALSE(fs::exists(prefs));
        EXPECT_FALSE(fs::exists(restore));
        for (const fs::path& other : others) {
            // The other files and the defaults file are removed so the next case starts clean.
            fs::remove(other);
        }
        fs::remove(oemDefaults);
    }
}

TEST_F(PrefsManagerTest, ARestoreFileThatDoesNotReadIsSetAsideAndTheLiveFileKept)
{
    LogIn();
    const fs::path prefs = UserPrefs() / "com.orvel.touch.prefs";
    const fs::path restore = UserPrefs() / "com.orvel.touch.restore.prefs";
    const fs::path aside = UserPrefs() / "com.orvel.touch.restore.prefs.unreadable";
    const fs::path outside = Dir().Path() / "elsewhere.prefs";
    WritePrefsText(outside, kReadablePrefs);
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    // The truncated case cuts the last 12 characters, which breaks the closing of the root
    // element. The link and pipe cases are not regular files at all.
    const Case cases[] = {
        {"garbage", [&] { WritePrefsText(restore, "\x01\x02 not preferences"); }},
        {"truncated", [&] { WritePrefsText(restore, kReadablePrefs.substr(0, kReadablePrefs.size() - 12)); }},
        {"a symbolic link", [&] { fs::create_symlink(outside, restore); }},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(restore.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        orveltest::DiagCapture diag;
        // The aside name is freed before each case so the set-aside uses it.
        fs::remove(aside);
        WritePrefsText(prefs, kReadablePrefs + "<!-- live -->");
        c.make();
        EXPECT_FALSE(PrefsLocations::LoadRestoredPreferences());
        EXPECT_EQ(settingstest::ReadFile(prefs), kReadablePrefs + "<!-- live -->");
        // The bad restore entry itself was moved, so the link is gone and a link now sits at the
        // aside name, checked without following it. The file it points to is untouched.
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
    // The child exits at once and is reaped, giving a pid whose process has ended. The temporary
    // names below embed it.
    const pid_t dead = ::fork();
    if (dead == 0) {
        ::_exit(0);
    }
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    const std::string name = ".com.orvel.touch.prefs.new-" + std::to_string(dead) + "-0-0badf00d";
    WritePrefsText(UserPrefs() / name, "half");
    WritePrefsText(TabletFolder() / "com.orvel.touch.prefs", kReadablePrefs);
    WritePrefsText(TabletFolder() / name, "half");
    // And beside the file the OEM defaults name.
    const fs::path oem = Dir().Path() / "oem" / "touch.oem.prefs";
    const fs::path oemHalf = oem.parent_path() / (".touch.oem.prefs.new-" + std::to_string(dead) + "-0-0badf00d");
    WritePrefsText(oemHalf, "half");
    WritePrefsText(LocalPrefs() / "com.dovododavar.defaults.xml",
              "<root type=\"map\"><TouchPrefsLocation type=\"string\">" + oem.string() +
                  "</TouchPrefsLocation></root>");
    // With no restore file the call returns false, yet it still removes the leftovers in the user,
    // tablet and OEM folders, and leaves the real file as it was.
    EXPECT_FALSE(PrefsLocations::LoadRestoredPreferences());
    EXPECT_FALSE(fs::exists(UserPrefs() / name));
    EXPECT_FALSE(fs::exists(TabletFolder() / name));
    EXPECT_FALSE(fs::exists(oemHalf));
    EXPECT_EQ(settingstest::ReadFile(TabletFolder() / "com.orvel.touch.prefs"), kReadablePrefs);
}

TEST(PrefsManagerText, OnlyTouchPreferencesThisDriverReadsAreTaken)
{
    // Today's form without a version is read as it is (the driver says so).
    for (const std::string& text : {kReadablePrefs, std::string("<root type=\"map\"></root>")}) {
        // A versioned file and an empty root map both read.
        EXPECT_NE(CPrefsManager::ReadPrefsText(text), nullptr) << text;
    }
    for (const std::string& text : {std::string(), std::string("garbage"), kReadablePrefs.substr(0, 60),
                                    std::string("<root type=\"string\">x</root>")}) {
        // Empty text, non-XML text, a cut-off document and a non-map root all give nothing.
        EXPECT_EQ(CPrefsManager::ReadPrefsText(text), nullptr) << text;
    }
}

} // namespace
