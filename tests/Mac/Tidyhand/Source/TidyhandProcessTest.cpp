// The utility run as a process from its bundle, as a shell user runs it: exit
// statuses and the finished notice, and a backup that comes back through the
// driver's next start.

#include "tests/Mac/Tidyhand/Source/TidyhandTestSupport.h"
#include "Mac/Common/Communication/MessagePortNames.h"
#include "Platform/MessagePort.h"
#include "Platform/Notifications.h"
#include "tests/Support/ChildEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace tidyhandtest;

constexpr const char* kProgram = ORVEL_TIDYHAND_BUNDLE "/Contents/MacOS/Tidyhand";

// Folders of the run's own; every program started here gets them.
class Machine {
public:
    Machine()
        : mUser(mRoot.Path() / "user"), mLocal(mRoot.Path() / "local"), mRuntime(mRoot.Path() / "runtime"),
          mRuntimeEnv("ORVEL_RUNTIME_DIR", mRuntime.string())
    {
        fs::create_directories(mUser / "Preferences");
        fs::create_directories(mLocal / "Preferences");
        fs::create_directories(mRuntime);
        fs::permissions(mRuntime, fs::perms::owner_all, fs::perm_options::replace);
    }

    fs::path Prefs() const { return mUser / "Preferences"; }
    fs::path Scratch() const { return mRoot.Path(); }
    fs::path Runtime() const { return mRuntime; }

    pid_t Spawn(const std::string& program, const std::vector<std::string>& arguments,
                const std::vector<std::string>& extraEnv = {}) const
    {
        orveltest::ChildEnvironment env;
        env.Add("ORVEL_USER_LIBRARY=" + mUser.string());
        env.Add("ORVEL_LOCAL_LIBRARY=" + mLocal.string());
        env.Add("ORVEL_RUNTIME_DIR=" + mRuntime.string());
        env.Add(extraEnv);
        std::vector<std::string> argvStore{program};
        argvStore.insert(argvStore.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : argvStore) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), env.Pointers()) != 0) {
            return -1;
        }
        return pid;
    }

    // The exit code; -1 for a process that did not exit by itself, or that
    // is still running after a minute (it is killed then).
    static int Wait(pid_t pid)
    {
        int status = 0;
        for (int i = 0; pid > 0 && i < 6000; ++i) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (done < 0) {
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        return -1;
    }

    int Tidyhand(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnv = {}) const
    {
        return Wait(Spawn(kProgram, arguments, extraEnv));
    }

private:
    orveltest::TempDir mRoot;
    fs::path mUser;
    fs::path mLocal;
    fs::path mRuntime;
    orveltest::ScopedEnv mRuntimeEnv;
};

// Collects the "com.orvel.tidyhand.cmdFinished" notices.
class FinishedNotices {
public:
    explicit FinishedNotices(const Machine& machine) : mCenter((machine.Runtime() / "notifications").string())
    {
        EXPECT_TRUE(mCenter.AddObserver(this, std::string("com.orvel.tidyhand.cmdFinished"), std::nullopt,
                                        [this](const plat::Notification& n) { mSeen.push_back(n); }));
    }
    ~FinishedNotices() { mCenter.RemoveObserver(this); }

    // The last notice's code and command.
    std::pair<int64_t, std::string> Last()
    {
        mCenter.ProcessPending();
        if (mSeen.empty()) {
            return {-12345, "none"};
        }
        const plat::NotificationInfo& info = mSeen.back().userInfo;
        const auto code = info.find("OrvelUtilityErrorKey");
        const auto command = info.find("Command");
        return {code != info.end() && std::holds_alternative<int64_t>(code->second) ? std::get<int64_t>(code->second)
                                                                                    : -1,
                command != info.end() && std::holds_alternative<std::string>(command->second)
                    ? std::get<std::string>(command->second)
                    : ""};
    }

private:
    plat::DistributedNotificationCenter mCenter;
    std::vector<plat::Notification> mSeen;
};

} // namespace

TEST(TidyhandProcess, BackupThenRestoreComesBackAtTheDriversNextStart)
{
    Machine machine;
    FinishedNotices notices(machine);
    const std::string saved = "<root type=\"map\"><TD_0 type=\"map\"/>"
                              "<TouchPrefsVersion type=\"integer\">4</TouchPrefsVersion></root>\n";
    WriteText(machine.Prefs() / "com.orvel.touch.prefs", saved);
    const std::string package = (machine.Scratch() / "touch-backup").string();

    EXPECT_EQ(machine.Tidyhand({"-b", "-p", package}), 0);
    EXPECT_EQ(notices.Last(), (std::pair<int64_t, std::string>{0, "-b"}));
    EXPECT_EQ(ReadText(fs::path(package) / "com.orvel.touch.prefs"), saved);

    WriteText(machine.Prefs() / "com.orvel.touch.prefs", "changed since");
    EXPECT_EQ(machine.Tidyhand({"-r", "-p", package}), 0);
    EXPECT_EQ(notices.Last(), (std::pair<int64_t, std::string>{0, "-r"}));
    EXPECT_EQ(ReadText(machine.Prefs() / "com.orvel.touch.restore.prefs"), saved);

    // The driver takes the restore file over first thing. With nobody at the
    // console it then keeps the global file, so the user's file shows exactly
    // what was restored.
    const fs::path platformFile = machine.Scratch() / "nobody.platform.xml";
    WriteText(platformFile, "<root type=\"map\"><ConsoleUser type=\"string\">nobody</ConsoleUser></root>\n");
    const pid_t driver =
        machine.Spawn(ORVEL_GLIDEWELL_PROGRAM, {}, {"ORVEL_PLATFORM_FILE=" + platformFile.string()});
    ASSERT_GT(driver, 0);
    bool up = false;
    for (int i = 0; i < 3000 && !up; ++i) {
        up = plat::RemoteMessagePort::Lookup(kGlidewellMessageServerName) != nullptr;
        if (!up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_TRUE(up);
    ::kill(driver, SIGTERM);
    Machine::Wait(driver);
    EXPECT_FALSE(fs::exists(machine.Prefs() / "com.orvel.touch.restore.prefs"));
    EXPECT_EQ(ReadText(machine.Prefs() / "com.orvel.touch.prefs"), saved);
}

TEST(TidyhandProcess, StatusTableRows)
{
    Machine machine;
    FinishedNotices notices(machine);
    WriteText(machine.Prefs() / "com.orvel.touch.prefs", kTouchPrefsText);
    const std::string package = (machine.Scratch() / "pkg").string();
    ASSERT_EQ(machine.Tidyhand({"-b", "-p", package}), 0);

    // A bundle without its script, and one of a version that refuses the package.
    const fs::path bare = machine.Scratch() / "Bare.app";
    WriteText(bare / "Contents" / "Info.plist", InfoPlist("1.0.0"));
    const fs::path old = machine.Scratch() / "Old.app";
    WriteText(old / "Contents" / "Info.plist", InfoPlist("0.9.0"));
    const fs::path nobody = machine.Scratch() / "nobody.platform.xml";
    WriteText(nobody, "<root type=\"map\"><ConsoleUser type=\"string\">nobody</ConsoleUser></root>\n");

    struct Row {
        std::vector<std::string> arguments;
        std::vector<std::string> env;
        int exit;
        int64_t code;
        const char* command;
    };
    const Row rows[] = {
        {{"whatever"}, {}, 0, 0, "NoCommandSent"},
        {{"-b"}, {}, 25, 25, "-b"},
        {{"-z"}, {}, 64, 64, "NoCommandSent"},
        {{"-p"}, {}, 64, 64, "NoCommandSent"},
        {{"-p", package}, {}, 64, 64, "NoCommandSent"},
        {{"-r", "-p", (machine.Scratch() / "missing").string()}, {}, 25, 25, "-r"},
        {{"-b", "-p", machine.Prefs().string()}, {}, 17, 17, "-b"},
        {{"-r", "-p", package}, {"ORVEL_MAIN_BUNDLE=" + old.string()}, 2, 2, "-r"},
        {{"-x"}, {"ORVEL_MAIN_BUNDLE=" + bare.string()}, 22, 790, "-x"},
        {{"-x"}, {"ORVEL_PLATFORM_FILE=" + nobody.string()}, 3, 3, "-x"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(machine.Tidyhand(row.arguments, row.env), row.exit) << row.arguments[0];
        EXPECT_EQ(notices.Last(), (std::pair<int64_t, std::string>{row.code, row.command})) << row.arguments[0];
    }
    fs::remove(fs::path(package) / "version.plist");
    EXPECT_EQ(machine.Tidyhand({"-r", "-p", package}), 19);
    EXPECT_EQ(machine.Tidyhand({"-psn_0_42", "-b", "-p", package}), 0) << "the window mode starts instead";
    EXPECT_FALSE(fs::exists(fs::path(package) / "version.plist"));
}

// A platform file that plugs a sensor: the utility ends as it does without
// one, nothing reaching a stand-in that is gone at its exit (the sanitized
// build fails any such use).
TEST(TidyhandProcess, APlatformFileWithASensorEndsCleanly)
{
    Machine machine;
    const fs::path platform = machine.Scratch() / "sensor.platform.xml";
    WriteText(platform, std::string("<root type=\"map\"><Sensors type=\"array\"><ArrayElement type=\"map\">"
                                    "<Recording type=\"string\">") +
                            ORVEL_TEST_FIXTURES "/../../../../resources/recordings/quarrin-demo.rec" +
                            "</Recording></ArrayElement></Sensors></root>\n");
    EXPECT_EQ(machine.Tidyhand({"whatever"}, {"ORVEL_PLATFORM_FILE=" + platform.string()}), 0);
    WriteText(machine.Prefs() / "com.orvel.touch.prefs", "touch");
    const std::string package = (machine.Scratch() / "pkg").string();
    EXPECT_EQ(machine.Tidyhand({"-b", "-p", package}, {"ORVEL_PLATFORM_FILE=" + platform.string()}), 0);
}

TEST(TidyhandProcess, TheProgramOutsideItsBundleRefusesToStart)
{
    Machine machine;
    // The bundle's program alone in a folder (a link where the file system
    // allows one: the program finds its own path, not the bundle's).
    const fs::path lone = machine.Scratch() / "tidyhand";
    std::error_code ec;
    fs::create_hard_link(kProgram, lone, ec);
    if (ec) {
        fs::copy_file(kProgram, lone, ec);
    }
    ASSERT_FALSE(ec) << ec.message();
    const fs::path package = machine.Scratch() / "backup";
    EXPECT_EQ(Machine::Wait(machine.Spawn(lone.string(), {"-b", "-p", package.string()})), 1);
    EXPECT_FALSE(fs::exists(package)) << "nothing was done";
}
