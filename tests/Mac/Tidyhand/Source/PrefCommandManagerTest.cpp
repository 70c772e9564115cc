// The command-line mode in-process: parsing, statuses, the bundle script's
// arguments and the save requests to both drivers.

#include "Common/Foundation/SingleInstance.h"
#include "Mac/Common/Communication/MessagePortNames.h"
#include "Mac/Tidyhand/Source/CommandLine.h"
#include "Mac/Tidyhand/Source/PrefCommandManager.h"
#include "Platform/Clock.h"
#include "Platform/Users.h"
#include "tests/Mac/Tidyhand/Source/TidyhandTestSupport.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Mac/Common/Communication/PenDriverStandIn.h"

#include <gtest/gtest.h>

namespace {

using namespace tidyhandtest;

// A bundle script that notes its arguments, one a line, and prints `output`.
std::string RecordingScript(const fs::path& argsFile, const std::string& output)
{
    // The script writes each argument it receives on its own line to argsFile. It then uses
    // `output` as a printf format, so the "\\n" sequences the tests pass become line breaks in
    // what it prints.
    return "printf '%s\\n' \"$@\" > '" + argsFile.string() + "'\nprintf '" + output + "'\n";
}

int32_t RunCommand(std::vector<std::string> arguments)
{
    // Each call gets a fresh manager, with the program name put in front so the cases list only
    // the real arguments.
    arguments.insert(arguments.begin(), "tidyhand");
    return OPrefCommandManager(arguments).runCommand();
}

struct ConsoleUserScope {
    explicit ConsoleUserScope(const std::optional<std::string>& name)
    {
        // A named console user gets user id 501 and group id 20; otherwise nobody is at the
        // console. The destructor resets either setting, so each case starts from the default.
        if (name) {
            plat::SetConsoleUser({*name, 501, 20});
        } else {
            plat::SetNoConsoleUser();
        }
    }
    ~ConsoleUserScope() { plat::ResetConsoleUser(); }
};

} // namespace

TEST(PrefCommandLine, ArgumentTable)
{
    struct Case {
        std::vector<std::string> arguments;
        OPrefCommandManager::EAction action;
        std::optional<std::string> path;
        const char* text;
        const char* usageError;
    };
    using M = OPrefCommandManager;
    const char* const kNeither = "-p names a package for -b or -r, and neither was given";
    const char* const kNoPath = "-p needs the package's path after it";
    // Each case gives the arguments and the action, package path, action text and usage error the
    // parse must yield. An empty usage error means the arguments are accepted.
    const Case cases[] = {
        {{"tidyhand"}, M::eNoCommand, std::nullopt, "NoCommandSent", ""},
        {{"tidyhand", "-b", "-p", "/x"}, M::eBackup, "/x", "-b", ""},
        {{"tidyhand", "-p", "/x", "-r"}, M::eRestore, "/x", "-r", ""},
        {{"tidyhand", "-x"}, M::eReset, std::nullopt, "-x", ""},
        // A command for a package needs one, and only one.
        {{"tidyhand", "-b"}, M::eBackup, std::nullopt, "-b", "-b needs -p and the package's path"},
        {{"tidyhand", "-r"}, M::eRestore, std::nullopt, "-r", "-r needs -p and the package's path"},
        {{"tidyhand", "-b", "-p", "/a", "-p", "/b"}, M::eBackup, "/a", "-b", "one package at a time: -p /a and -p /b"},
        {{"-b", "-p", "/first"}, M::eNoCommand, "/first", "NoCommandSent", kNeither},
        // One command per run; a second one is refused, not dropped.
        {{"tidyhand", "-r", "-b"}, M::eRestore, std::nullopt, "-r", "one command at a time: -r and -b"},
        {{"tidyhand", "-r", "-x"}, M::eRestore, std::nullopt, "-r", "one command at a time: -r and -x"},
        {{"tidyhand", "-b", "-b", "-p", "/x"}, M::eBackup, std::nullopt, "-b", "one command at a time: -b and -b"},
        {{"tidyhand", "-x", "-p", "/x"}, M::eReset, "/x", "-x", "-x takes no package"},
        // A value that starts with "-" is an option, never a path.
        {{"tidyhand", "-p", "-b"}, M::eNoCommand, std::nullopt, "NoCommandSent", kNoPath},
        {{"tidyhand", "-b", "-p"}, M::eBackup, std::nullopt, "-b", kNoPath},
        {{"tidyhand", "-b", "-p", "-"}, M::eBackup, std::nullopt, "-b", kNoPath},
        {{"tidyhand", "-b", "-p", ""}, M::eBackup, std::nullopt, "-b", kNoPath},
        // Words are no commands.
        {{"tidyhand", "whatever"}, M::eNoCommand, std::nullopt, "NoCommandSent", "unexpected argument \"whatever\""},
        {{"tidyhand", "-b", "-p", "/x", "extra"}, M::eBackup, "/x", "-b", "unexpected argument \"extra\""},
        {{"tidyhand", "--b", "b", "-B", "-p=/x"}, M::eNoCommand, std::nullopt, "NoCommandSent",
         "unknown option --b"},
        {{"tidyhand", "-b", "-p", "/x", "-f"}, M::eBackup, "/x", "-b", "unknown option -f"},
        {{"tidyhand", "-p"}, M::eNoCommand, std::nullopt, "NoCommandSent", kNoPath},
        {{"tidyhand", "-p", "/x"}, M::eNoCommand, "/x", "NoCommandSent", kNeither},
    };
    for (const Case& c : cases) {
        // The case arguments are passed as they stand, so the first one is always taken as the
        // program's name. For {"-b", "-p", "/first"} this drops -b and leaves only -p /first,
        // giving eNoCommand and kNeither.
        const OPrefCommandManager manager(c.arguments);
        EXPECT_EQ(manager.action(), c.action) << c.arguments.size() << " " << c.text;
        // A refusal ends the parse at the argument that caused it. After "-b -b" the later -p /x
        // is never read, so filePath stays empty. After "-b -p /x extra" the path was already
        // kept.
        EXPECT_EQ(manager.filePath(), c.path) << c.text;
        EXPECT_EQ(manager.getActionString(), c.text);
        // Only the first fault is reported: for "--b b -B -p=/x" the error names --b alone.
        EXPECT_EQ(manager.usageError(), c.usageError) << c.arguments.back();
    }
    // An argument starting -psn_, or a -NSDocumentRevisionsDebugMode pair, keeps the app out of
    // command-line mode. A bare -psn or a plain word does not.
    EXPECT_FALSE(WantsCommandLineMode({"tidyhand"}));
    EXPECT_FALSE(WantsCommandLineMode({"tidyhand", "-psn_0_12345"}));
    EXPECT_FALSE(WantsCommandLineMode({"tidyhand", "-NSDocumentRevisionsDebugMode", "YES"}));
    EXPECT_TRUE(WantsCommandLineMode({"tidyhand", "-psn"}));
    EXPECT_TRUE(WantsCommandLineMode({"tidyhand", "whatever"}));
}

TEST(PrefCommandLine, ExitStatusIsTheLowByteButNeverSuccessForAFailure)
{
    // The exit status is the code's low byte, except that a failing code whose low byte is 0 exits
    // with 1. So 790 (3 × 256 + 22) exits 22, 256 and 512 exit 1, and −1 exits 255.
    const std::pair<int32_t, int> cases[] = {{0, 0},   {2, 2},   {25, 25}, {790, 22},
                                             {256, 1}, {512, 1}, {-1, 255}, {1, 1}};
    for (const auto& [code, exit] : cases) {
        EXPECT_EQ(ExitStatusForCode(code), exit) << code;
    }
}

TEST(PrefCommandLine, BackupAndRestoreStatuses)
{
    UtilityWorld world;
    orveltest::DiagCapture diag;
    // The live touch preferences must exist, or a backup has nothing to save; see the 15 near the
    // end.
    WriteText(world.Prefs() / "com.orvel.touch.prefs", kTouchPrefsText);
    const std::string package = (world.Scratch() / "pkg").string();

    // -b or -r without a package returns 64, the status every usage error gets in the last test.
    EXPECT_EQ(RunCommand({"-b"}), 64);
    EXPECT_EQ(RunCommand({"-r"}), 64);
    // Restoring from a package not yet written returns 25. Backing up into the preferences folder,
    // which exists but is no package, returns 17.
    EXPECT_EQ(RunCommand({"-r", "-p", package}), 25) << "nothing there yet";
    EXPECT_EQ(RunCommand({"-b", "-p", world.Prefs().string()}), 17) << "a folder that is no package";
    EXPECT_EQ(RunCommand({"-b", "-p", package}), 0);
    EXPECT_EQ(RunCommand({"-r", "-p", package}), 0) << "no script: nothing to restart";
    // The restore writes the touch restore file, not the live one, with the bytes the backup took
    // from the live file.
    EXPECT_EQ(ReadText(world.Prefs() / "com.orvel.touch.restore.prefs"), kTouchPrefsText);

    // With the running version at 0.9.0, the package's 1.0.0 is newer, so the restore returns 2.
    // The version is then set back for the next check.
    world.SetVersion("0.9.0");
    EXPECT_EQ(RunCommand({"-r", "-p", package}), 2);
    world.SetVersion("1.0.0");
    fs::remove(fs::path(package) / "com.orvel.pentablet.prefs");
    // A package missing its pen-tablet preferences is refused with 19.
    EXPECT_EQ(RunCommand({"-r", "-p", package}), 19);
    fs::remove(world.Prefs() / "com.orvel.touch.prefs");
    // With the live touch preferences gone, a backup to a new path has nothing to save and returns
    // 15.
    EXPECT_EQ(RunCommand({"-b", "-p", (world.Scratch() / "other").string()}), 15);
    // No arguments at all is not an error: the status is 0, and a syslog line says no action is
    // needed.
    EXPECT_EQ(RunCommand({}), 0);
    EXPECT_TRUE(diag.HasSyslog("No Action Required"));
}

TEST(PrefCommandLine, RestoreRestartsTheDriversThroughTheScriptAndTakesItsStatus)
{
    UtilityWorld world;
    WriteText(world.Prefs() / "com.orvel.touch.prefs", kTouchPrefsText);
    const std::string package = (world.Scratch() / "pkg").string();
    // The restores below need a package, so this backup must succeed first.
    ASSERT_EQ(RunCommand({"-b", "-p", package}), 0);
    const fs::path args = world.Scratch() / "args";
    world.SetScript(RecordingScript(args, "0\\n12\\n7\\n"));
    EXPECT_EQ(RunCommand({"-r", "-p", package}), 12);
    EXPECT_EQ(ReadText(args), "--restartdrivers\n--silentMode\n");
    world.SetScript(RecordingScript(args, "0\\n"));
    // When the script prints only 0, the restore succeeds.
    EXPECT_EQ(RunCommand({"-r", "-p", package}), 0);
}

TEST(PrefCommandLine, ResetRunsTheScriptForTheConsoleUser)
{
    UtilityWorld world;
    plat::ScopedManualClock clock;   // the pause for the control panel
    const fs::path args = world.Scratch() / "args";
    struct Case {
        std::optional<std::string> consoleUser;
        const char* output;
        int32_t status;
        const char* arguments;
    };
    // Each case sets who is at the console and what the script prints. A named user is passed as
    // --currentprefsonly=<name>. Empty output gives 0, unreadable output gives 1, and 256 is
    // returned as it stands, not cut to a byte.
    const Case cases[] = {
        {"alice", "0\\n", 0, "--currentprefsonly=alice\n--silentMode\n"},
        {std::nullopt, "0\\n", 0, " ERROR\n--silentMode\n"},
        {"alice", "", 0, "--currentprefsonly=alice\n--silentMode\n"},
        {"alice", "0\\n5\\n", 5, "--currentprefsonly=alice\n--silentMode\n"},
        {"alice", "oops\\n", 1, "--currentprefsonly=alice\n--silentMode\n"},
        {"alice", "256\\n", 256, "--currentprefsonly=alice\n--silentMode\n"},
    };
    for (const Case& c : cases) {
        ConsoleUserScope user(c.consoleUser);
        world.SetScript(RecordingScript(args, c.output));
        // Each -x run must move the manual clock forward by exactly 1'500'000'000 of its units,
        // the wait for the control panel.
        const int64_t before = clock.Now();
        EXPECT_EQ(RunCommand({"-x"}), c.status) << c.output;
        EXPECT_EQ(ReadText(args), c.arguments) << c.output;
        EXPECT_EQ(clock.Now() - before, 1'500'000'000) << "waited for the control panel";
    }
    // The script of the usual name is removed and one of another type put in its place. -x then
    // returns 790, which ExitStatusForCode turns into exit status 22.
    fs::remove(world.Bundle() / "Contents" / "Resources" / "uninstall.pl");
    world.SetScript(RecordingScript(args, "0\\n"), "script");
    EXPECT_EQ(RunCommand({"-x"}), 790) << "the command line looks for no other type";
}

TEST(PrefCommandLine, BackupAsksBothDriversToSaveEvenWhenThePenDriverIsAbsent)
{
    UtilityWorld world;
    orveltest::DiagCapture diag;
    WriteText(world.Prefs() / "com.orvel.touch.prefs", kTouchPrefsText);
    // Built from the program name alone, the manager has no action; notifyDriversToSave is called
    // on it directly.
    OPrefCommandManager manager({"tidyhand"});
    {
        // Only the touch driver serves in this block. Each driver object stops serving when its
        // block ends.
        orveltest::PenDriverStandIn touchDriver(kGlidewellMessageServerName);
        ASSERT_TRUE(touchDriver.Serving());
        // The save counts as done although the pen-tablet driver is absent; its absence is only
        // logged.
        EXPECT_TRUE(manager.notifyDriversToSave());
        ASSERT_EQ(touchDriver.Packets().size(), 1u);
        const auto packet = touchDriver.Packets()[0];
        // The touch driver's save request has command 2, keys 1 and 102, and no data.
        EXPECT_EQ(packet.command, 2);
        ASSERT_EQ(packet.keys.size(), 2u);
        EXPECT_EQ(packet.keys[0].identifier, 1);
        EXPECT_EQ(packet.keys[1].identifier, 102);
        EXPECT_TRUE(packet.data.empty());
        EXPECT_TRUE(diag.Assertions().empty());
        EXPECT_TRUE(diag.HasSyslog("The pen-tablet driver is not running; its preferences are taken as last saved."));
    }
    {
        orveltest::PenDriverStandIn penDriver;
        orveltest::PenDriverStandIn touchDriver(kGlidewellMessageServerName);
        penDriver.replyStatus = 0xFFFF;   // the answer's status is not looked at
        EXPECT_TRUE(manager.notifyDriversToSave());
        // Each driver gets exactly one save request.
        EXPECT_EQ(penDriver.Packets().size(), 1u);
        EXPECT_EQ(touchDriver.Packets().size(), 1u);
    }
    EXPECT_FALSE(manager.notifyDriversToSave()) << "neither runs";
    {
        // The touch driver answers that its save failed: the backup must
        // not pass for its current settings.
        orveltest::PenDriverStandIn touchDriver(kGlidewellMessageServerName);
        touchDriver.replyStatus = ORVSTATUS_FAILURE;
        std::string why;
        // The free function reports why it failed through its out-parameter. A touch driver
        // answering ORVSTATUS_FAILURE makes the whole request fail.
        EXPECT_FALSE(NotifyDriversToSave(&why));
        EXPECT_EQ(why, "could not save its preferences");
        EXPECT_EQ(touchDriver.Packets().size(), 1u);
        EXPECT_TRUE(diag.HasSyslog("The touch driver could not save its preferences."));
    }
}

TEST(PrefCommandLine, ArgumentErrorsAreSaidOnStandardErrorBeforeAnyDriverIsAsked)
{
    UtilityWorld world;
    orveltest::DiagCapture diag;
    orveltest::PenDriverStandIn touchDriver(kGlidewellMessageServerName);
    ASSERT_TRUE(touchDriver.Serving());
    // Every message is the program name, the fault and a line break, followed by the whole usage
    // text.
    const std::string usage = OPrefCommandManager::kUsage;
    struct Case {
        std::vector<std::string> arguments;
        int32_t status;
        std::string message;
    };
    const Case cases[] = {
        {{"-b"}, 64, "tidyhand: -b needs -p and the package's path\n" + usage},
        {{"-r"}, 64, "tidyhand: -r needs -p and the package's path\n" + usage},
        {{"-b", "-p", "/a", "-p", "/b"}, 64, "tidyhand: one package at a time: -p /a and -p /b\n" + usage},
        {{"-z"}, 64, "tidyhand: unknown option -z\n" + usage},
        {{"-p"}, 64, "tidyhand: -p needs the package's path after it\n" + usage},
        {{"-p", "/some/package"}, 64, "tidyhand: -p names a package for -b or -r, and neither was given\n" + usage},
        {{"-b", "-p", "/some/package", "--force"}, 64, "tidyhand: unknown option --force\n" + usage},
        {{"whatever"}, 64, "tidyhand: unexpected argument \"whatever\"\n" + usage},
        {{"-b", "-r", "-p", "/some/package"}, 64, "tidyhand: one command at a time: -b and -r\n" + usage},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.begin(), "tidyhand");
        CSingleInstance<OPrefCommandManager>::Holder().Dispose();   // parsed afresh for each run
        ::testing::internal::CaptureStderr();
        // RunCommandLineMode writes the message to standard error, which is captured around the
        // call. It returns 64 for each of these faults.
        const int32_t status = RunCommandLineMode(arguments);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message) << c.arguments[0];
        EXPECT_EQ(status, c.status) << c.arguments[0];
        // The exit status is zero exactly when the status is zero, so none of these faults exits
        // as success.
        EXPECT_NE(ExitStatusForCode(status) == 0, status != 0);
    }
    CSingleInstance<OPrefCommandManager>::Holder().Dispose();
    EXPECT_TRUE(touchDriver.Packets().empty()) << "a driver was asked to save";
    // Nor was the pen-tablet driver looked for, since its absence would have been logged.
    EXPECT_FALSE(diag.HasSyslog("The pen-tablet driver is not running; its preferences are taken as last saved."));
}
