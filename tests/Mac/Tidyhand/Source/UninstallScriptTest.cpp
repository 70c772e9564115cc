// The shipped bundle script: which files each job removes, who may ask for
// it, and what it prints in both protocols.

#include "Mac/Tidyhand/Source/ScriptOutput.h"
#include "Platform/Tasks.h"
#include "Platform/Users.h"
#include "tests/Mac/Tidyhand/Source/TidyhandTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace tidyhandtest;

// The four names the script is expected to remove. Each folder also gets an "other.prefs" that
// must survive every job.
const char* const kListed[] = {"com.orvel.touch.prefs", "com.orvel.pentablet.prefs",
                               "com.orvel.touch.restore.prefs", "com.orvel.pentablet.restore.prefs"};

// Each test starts from a UtilityWorld with the listed files in a user preferences folder, a local
// Preferences folder and its Tablet subfolder.
class UninstallScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const fs::path& folder : {world.Prefs(), world.Local() / "Preferences",
                                       world.Local() / "Preferences" / "Tablet"}) {
            for (const char* name : kListed) {
                WriteText(folder / name, "x");
            }
            // Written with "keep", so a test can tell by content that this file was left alone.
            WriteText(folder / "other.prefs", "keep");
        }
    }

    // Runs the script with the arguments, through `launcher` when given
    // (to run it as another user); its output lines.
    std::vector<std::string> Run(std::vector<std::string> arguments, std::vector<std::string> launcher = {})
    {
        std::string program = kScript;
        // With a launcher, its first element becomes the program, then its other elements and the
        // script path go before the arguments. For example, {"/usr/bin/setpriv", "--reuid=1"} and
        // {"--prefsonly"} give setpriv with {"--reuid=1", kScript, "--prefsonly"}.
        if (!launcher.empty()) {
            program = launcher.front();
            launcher.erase(launcher.begin());
            launcher.push_back(kScript);
            arguments.insert(arguments.begin(), launcher.begin(), launcher.end());
        }
        auto child = plat::SpawnWithOutputPipe(program, arguments);
        // A non-fatal check: if spawning fails the test goes on and compares an empty line list,
        // which fails the caller's expectation as well.
        EXPECT_TRUE(child);
        std::vector<std::string> lines;
        if (child) {
            // The stream takes the pipe and the pid. ReadLine returns each line with its "\n"
            // until the output ends.
            CScriptStream stream(std::move(child->output), child->pid);
            std::string line;
            while (stream.ReadLine(line)) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    // Counts only the four listed names in the folder, 0 to 4. "other.prefs" is checked by its
    // content instead.
    size_t Remaining(const fs::path& folder) const
    {
        size_t count = 0;
        for (const char* name : kListed) {
            count += fs::exists(folder / name) ? 1 : 0;
        }
        return count;
    }

    UtilityWorld world;
    // The macro must expand to a string literal for this concatenation to compile.
    const std::string kScript = ORVEL_TIDYHAND_SOURCE_BUNDLE "/Contents/Resources/uninstall.pl";
};

} // namespace

TEST_F(UninstallScript, CurrentUserJobRemovesOnlyTheListedFilesOfTheInvokingUser)
{
    // The invoking user's own name is the only one the script accepts for this job.
    const std::string self = plat::ProcessUser().name;
    ASSERT_FALSE(self.empty());
    // Silent mode prints a numeric status alone, "0" for success, instead of a line per file.
    EXPECT_EQ(Run({"--currentprefsonly=" + self, "--silentMode"}), (std::vector<std::string>{"0\n"}));
    EXPECT_EQ(Remaining(world.Prefs()), 0u);
    EXPECT_EQ(ReadText(world.Prefs() / "other.prefs"), "keep");
    EXPECT_EQ(Remaining(world.Local() / "Preferences"), 4u) << "the system domain is not touched";

    // The window's protocol: a line per file and "Done.:".
    WriteText(world.Prefs() / kListed[0], "x");
    // Only the first listed file exists again, so exactly one "Removed:" line comes before
    // "Done.:".
    const auto lines = Run({"--currentprefsonly=" + self});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Removed:" + (world.Prefs() / kListed[0]).string() + "\n");
    EXPECT_EQ(lines[1], "Done.:\n");
}

TEST_F(UninstallScript, RefusedJobsRemoveNothingAndSayWhy)
{
    const std::string self = plat::ProcessUser().name;
    struct Case {
        std::vector<std::string> arguments;
        const char* error;
    };
    // A name that climbs out of the user folders is refused as another user, and a blank or "
    // ERROR" console name counts as nobody logged in. Silent errors are a code and a message: 4, 3
    // and 7 here.
    const Case cases[] = {
        {{"--currentprefsonly=someone-else", "--silentMode"}, "4 refusing to remove the preferences of another user\n"},
        {{"--currentprefsonly=../../etc", "--silentMode"}, "4 refusing to remove the preferences of another user\n"},
        {{" ERROR", "--silentMode"}, "3 nobody is logged in at the console\n"},
        {{"--currentprefsonly=", "--silentMode"}, "3 nobody is logged in at the console\n"},
        {{"--bogus", "--silentMode"}, "7 unknown argument\n"},
        // Only a touch restore file is ever named, and only for the user's job.
        {{"--touchrestore=" + (world.Prefs() / "other.prefs").string(), "--currentprefsonly=" + self, "--silentMode"},
         "7 unknown argument\n"},
        {{"--touchrestore=com.orvel.touch.restore.prefs", "--currentprefsonly=" + self, "--silentMode"},
         "7 unknown argument\n"},
        {{"--touchrestore=" + (world.Prefs() / "com.orvel.touch.restore.prefs").string(), "--prefsonly",
          "--silentMode"},
         "7 unknown argument\n"},
    };
    for (const Case& c : cases) {
        // Streaming the first argument names the failing case.
        EXPECT_EQ(Run(c.arguments), (std::vector<std::string>{c.error})) << c.arguments[0];
    }
    // Without silent mode the same refusal comes as "Error:" plus the message.
    EXPECT_EQ(Run({"--currentprefsonly=someone-else"}),
              (std::vector<std::string>{"Error:refusing to remove the preferences of another user\n"}));
    // Restarting drivers removes no files yet reports success in both protocols; the checks after
    // it confirm that every folder is untouched after all the runs.
    EXPECT_EQ(Run({"--restartdrivers", "--silentMode"}), (std::vector<std::string>{"0\n"}));
    EXPECT_EQ(Run({"--restartdrivers"}), (std::vector<std::string>{"Done.:\n"}));
    EXPECT_EQ(Remaining(world.Prefs()), 4u);
    EXPECT_EQ(Remaining(world.Local() / "Preferences"), 4u);
    EXPECT_EQ(ReadText(world.Prefs() / "other.prefs"), "keep");
}

TEST_F(UninstallScript, AllUsersJobNeedsRoot)
{
    if (::geteuid() != 0) {
        // Without root only the refusal, code 5, is checked, and the removal part is skipped. A
        // failure of the checks before the skip still counts.
        EXPECT_EQ(Run({"--prefsonly", "--silentMode"}), (std::vector<std::string>{"5 needs root\n"}));
        EXPECT_EQ(Remaining(world.Local() / "Preferences"), 4u);
        GTEST_SKIP() << "the removal itself needs root";
    }
    // As another user first: refused.
    const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                               "--clear-groups"};
    // Runs as another user only where setpriv exists.
    if (fs::exists(asNobody[0])) {
        // The script must be reachable for that user.
        const fs::path copy = fs::path("/tmp") / ("uninstall-" + std::to_string(::getpid()) + ".pl");
        fs::copy_file(kScript, copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, fs::perms(0755), fs::perm_options::replace);
        std::vector<std::string> launcher = asNobody;
        launcher.push_back(copy.string());
        // The copy's path is the last argument, so the script gets no arguments of its own.
        auto child = plat::SpawnWithOutputPipe(launcher[0], {launcher.begin() + 1, launcher.end()});
        ASSERT_TRUE(child);
        CScriptStream stream(std::move(child->output), child->pid);
        std::string line;
        // With no arguments: the all-users job.
        ASSERT_TRUE(stream.ReadLine(line));
        EXPECT_EQ(line, "Error:needs root\n");
        stream.Finish();
        fs::remove(copy);
        EXPECT_EQ(Remaining(world.Local() / "Preferences"), 4u);
    }
    // As root the all-users job empties the local Preferences folder and its Tablet subfolder,
    // leaving "other.prefs" in place.
    EXPECT_EQ(Run({"--prefsonly", "--silentMode"}), (std::vector<std::string>{"0\n"}));
    EXPECT_EQ(Remaining(world.Local() / "Preferences"), 0u);
    EXPECT_EQ(Remaining(world.Local() / "Preferences" / "Tablet"), 0u);
    EXPECT_EQ(ReadText(world.Local() / "Preferences" / "other.prefs"), "keep");
    EXPECT_EQ(Remaining(world.Prefs()), 4u) << "the user's own files are another job";
}
