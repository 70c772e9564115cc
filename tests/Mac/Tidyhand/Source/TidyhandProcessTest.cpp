// The utility run as a process from its bundle, as a shell user runs it: exit
// statuses and the finished notice, and a backup that comes back through the
// driver's next start.

#include "tests/Mac/Tidyhand/Source/TidyhandTestSupport.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvStatus.h"
#include "Mac/Common/Communication/MacDriverMessageSendPort.h"
#include "Mac/Common/Communication/MessagePortNames.h"
#include "Platform/MessagePort.h"
#include "Platform/Notifications.h"
#include "tests/Mac/Common/Communication/PenDriverStandIn.h"
#include "tests/Support/ChildEnvironment.h"
#include "tests/Support/ChildExit.h"
#include "tests/Support/RunFolders.h"
#include "tests/Support/UnaskedAssertions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <map>
#include <csignal>
#include <fcntl.h>
#include <linux/capability.h>
#include <optional>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace tidyhandtest;

constexpr const char* kProgram = ORVEL_TIDYHAND_BUNDLE "/Contents/MacOS/Tidyhand";

// How a started program is held: a cap on the size of any file it writes
// (a write past it fails with "File too large", as a full disk fails), and
// for root the capabilities dropped that let it pass over file modes, so
// that a mode stops it as it stops a user.
struct SLimits {
    rlim_t fileSize = RLIM_INFINITY;
    bool heedModes = false;
};

// Folders of the run's own; every program started here gets them.
class Machine {
public:
    Machine()
        : mFolders(mRoot.Path()), mRuntimeEnv("ORVEL_RUNTIME_DIR", mFolders.runtime.string())
    {
        WriteText(mUserPlatform, "<root type=\"map\"><ConsoleUser type=\"map\"><Name type=\"string\">tester</Name>"
                                 "<UID type=\"integer\">501</UID><GID type=\"integer\">20</GID></ConsoleUser></root>\n");
        WriteText(mNobodyPlatform,
                  "<root type=\"map\"><ConsoleUser type=\"string\">nobody</ConsoleUser></root>\n");
    }

    // The user's own preferences, the global ones, the local Library.
    fs::path GlobalPrefs() const { return mFolders.local / "Preferences" / "Tablet" / "com.orvel.touch.prefs"; }
    // The OEM defaults name the touch preferences file; "" names none.
    void SetOEMPrefsLocation(const std::string& location) const
    {
        const fs::path defaults = mFolders.local / "Preferences" / "com.dovododavar.defaults.xml";
        if (location.empty()) {
            fs::remove(defaults);
            return;
        }
        WriteText(defaults, "<root type=\"map\"><TouchPrefsLocation type=\"string\">" + location +
                                "</TouchPrefsLocation></root>\n");
    }
    // The platform file with nobody at the console (as when run as root); a
    // program started without a platform file of its own has a user there.
    std::string AsRoot() const { return "ORVEL_PLATFORM_FILE=" + mNobodyPlatform.string(); }

    fs::path Prefs() const { return mFolders.user / "Preferences"; }
    fs::path Scratch() const { return mRoot.Path(); }
    fs::path Runtime() const { return mFolders.runtime; }

    // With `errors`, standard error goes to that file; with `folder`, the
    // program starts there.
    pid_t Spawn(const std::string& program, const std::vector<std::string>& arguments,
                const std::vector<std::string>& extraEnv = {}, const std::string& errors = {},
                const std::string& folder = {}, const SLimits& limits = {}) const
    {
        orveltest::ChildEnvironment env;
        mFolders.AddTo(env);
        if (std::none_of(extraEnv.begin(), extraEnv.end(),
                         [](const std::string& e) { return e.starts_with("ORVEL_PLATFORM_FILE="); })) {
            env.Add("ORVEL_PLATFORM_FILE=" + mUserPlatform.string());
        }
        env.Add(extraEnv);
        std::vector<std::string> argvStore{program};
        argvStore.insert(argvStore.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : argvStore) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        char** envp = env.Pointers();
        const int errorsFd =
            errors.empty() ? -1 : ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only calls a child of a threaded process may make.
            if ((errorsFd >= 0 && ::dup2(errorsFd, 2) < 0) || (!folder.empty() && ::chdir(folder.c_str()) != 0)) {
                ::_exit(127);
            }
            // The stop signals as a shell's foreground command gets them,
            // whatever this process ignores or blocks (a test program a
            // script started in the background ignores SIGINT and SIGQUIT).
            struct sigaction byDefault {};
            byDefault.sa_handler = SIG_DFL;
            sigset_t stops;
            sigemptyset(&stops);
            for (const int stop : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
                sigaddset(&stops, stop);
                if (::sigaction(stop, &byDefault, nullptr) != 0) {
                    ::_exit(127);
                }
            }
            if (::sigprocmask(SIG_UNBLOCK, &stops, nullptr) != 0) {
                ::_exit(127);
            }
            if (limits.fileSize != RLIM_INFINITY) {
                const rlimit cap{limits.fileSize, limits.fileSize};
                struct sigaction ignore {};
                ignore.sa_handler = SIG_IGN;
                if (::setrlimit(RLIMIT_FSIZE, &cap) != 0 || ::sigaction(SIGXFSZ, &ignore, nullptr) != 0) {
                    ::_exit(127);
                }
            }
            for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
                if (limits.heedModes && ::geteuid() == 0 && ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) {
                    ::_exit(126);
                }
            }
            ::execve(program.c_str(), argv.data(), envp);
            ::_exit(127);
        }
        if (errorsFd >= 0) {
            ::close(errorsFd);
        }
        return pid;
    }

    // The exit code; -1 for a process that did not exit by itself, or that
    // is still running after a minute (it is killed then).
    static int Wait(pid_t pid) { return orveltest::WaitForExit(pid, std::chrono::minutes(1)); }

    int Tidyhand(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnv = {}) const
    {
        return Wait(Spawn(kProgram, arguments, extraEnv));
    }

    // The utility started in the scratch folder, its standard error going
    // to Said().
    pid_t StartTidyhand(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnv = {},
                        const SLimits& limits = {}) const
    {
        return Spawn(kProgram, arguments, extraEnv, Errors().string(), mRoot.Path().string(), limits);
    }
    fs::path Errors() const { return mRoot.Path() / "stderr.txt"; }
    std::string Said() const { return ReadText(Errors()).value_or(""); }

    // The first whole line the utility started by StartTidyhand says, once
    // it has said it (the process runs on); none when it ends first, then
    // reaped, its wait status in `status_O`. Only a utility that neither
    // says a line nor ends for two minutes is killed, as one that hangs.
    std::optional<std::string> FirstLineOrEnd(pid_t pid, int& status_O) const
    {
        const auto hung = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        for (;;) {
            const std::string said = Said();
            if (const auto end = said.find('\n'); end != std::string::npos) {
                return said.substr(0, end + 1);
            }
            if (::waitpid(pid, &status_O, WNOHANG) == pid) {
                return std::nullopt;
            }
            if (std::chrono::steady_clock::now() > hung) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status_O, 0);
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // The utility's status and what it wrote on standard error, started in
    // `folder` (the scratch folder when none).
    std::pair<int, std::string> TidyhandSaying(const std::vector<std::string>& arguments,
                                               const std::vector<std::string>& extraEnv = {},
                                               const fs::path& folder = {}, const SLimits& limits = {}) const
    {
        const int status = Wait(Spawn(kProgram, arguments, extraEnv, Errors().string(),
                                      (folder.empty() ? mRoot.Path() : folder).string(), limits));
        orveltest::ExpectNoAssertionLines("Tidyhand", Said());
        return {status, Said()};
    }

    // Starts the driver and stops it once its port answers (it saves at
    // start and as it stops); its exit status.
    int RunDriverOnce(const std::vector<std::string>& extraEnv) const
    {
        const pid_t driver = Spawn(ORVEL_GLIDEWELL_PROGRAM, {}, extraEnv);
        if (driver <= 0) {
            return -1;
        }
        bool up = false;
        for (int i = 0; i < 3000 && !up; ++i) {
            up = plat::RemoteMessagePort::Lookup(kGlidewellMessageServerName) != nullptr;
            if (!up) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        ::kill(driver, SIGTERM);
        const int status = Wait(driver);
        return up ? status : -2;
    }

private:
    orveltest::TempDir mRoot;
    orveltest::SRunFolders mFolders;
    fs::path mUserPlatform = mRoot.Path() / "user.platform.xml";
    fs::path mNobodyPlatform = mRoot.Path() / "nobody.platform.xml";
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

// Every file below a folder with its bytes, less what the runs themselves
// leave (standard error, the runtime folder's sockets and notices).
std::map<std::string, std::string> Files(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().lexically_relative(folder).string();
        if (name == "runtime" || name == "stderr.txt") {
            it.disable_recursion_pending();
            continue;
        }
        files[name] = it->is_symlink()        ? "<link to " + fs::read_symlink(it->path()).string() + ">"
                      : it->is_regular_file() ? ReadText(it->path()).value_or("?")
                                              : "<other>";
    }
    return files;
}

// A chain of folders, ending in "pkg", whose path is longer than the system
// takes: made and removed a folder at a time, as no call takes the whole.
class DeepFolder {
public:
    explicit DeepFolder(const fs::path& root) : mRoot(root)
    {
        std::string path = root.string();
        int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        while (fd >= 0 && path.size() <= PATH_MAX) {
            ::mkdirat(fd, kName.c_str(), 0755);
            const int next = ::openat(fd, kName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
            path += "/" + kName;
            ++mDepth;
        }
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::mkdirat(fd, "pkg", 0755), 0);
        ::close(fd);
        mPackage = path + "/pkg";
    }
    ~DeepFolder()
    {
        std::vector<int> fds{::open(mRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        for (int i = 0; i < mDepth; ++i) {
            fds.push_back(::openat(fds.back(), kName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        ::unlinkat(fds.back(), "pkg", AT_REMOVEDIR);
        for (int i = mDepth; i > 0; --i) {
            ::close(fds[static_cast<size_t>(i)]);
            ::unlinkat(fds[static_cast<size_t>(i) - 1], kName.c_str(), AT_REMOVEDIR);
        }
        ::close(fds.front());
    }
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;

    const std::string& Package() const { return mPackage; }

private:
    const std::string kName = std::string(200, 'd');
    fs::path mRoot;
    int mDepth = 0;
    std::string mPackage;
};

// One run of the real driver, asked over its port as any client asks it;
// stopped (and so saved) when the object goes.
class DriverRun {
public:
    DriverRun(const Machine& machine, const std::vector<std::string>& extraEnv)
        : mPid(machine.Spawn(ORVEL_GLIDEWELL_PROGRAM, {}, extraEnv))
    {
        for (int i = 0; i < 3000 && mPid > 0 && !mUp; ++i) {
            mUp = plat::RemoteMessagePort::Lookup(kGlidewellMessageServerName) != nullptr;
            if (!mUp) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
    ~DriverRun() { Stop(); }
    DriverRun(const DriverRun&) = delete;
    DriverRun& operator=(const DriverRun&) = delete;

    bool Up() const { return mUp; }
    pid_t Pid() const { return mPid; }
    // Its exit status; -1 for one that did not end by itself.
    int Stop()
    {
        const pid_t pid = std::exchange(mPid, -1);
        if (pid <= 0) {
            return -1;
        }
        ::kill(pid, SIGCONT);
        ::kill(pid, SIGTERM);
        return Machine::Wait(pid);
    }

    // The device manager's "PHRCLevel", read or set over the port; none
    // when the driver does not answer it.
    static std::optional<uint16_t> Level(std::optional<uint16_t> set = std::nullopt)
    {
        CMacDriverMessageSendPort port;
        if (port.Init(kGlidewellMessageServerName, true) != ORVSTATUS_SUCCESS) {
            return std::nullopt;
        }
        CEventPacket packet;
        packet.SetCommand(set ? ECommandSet : ECommandGet);
        packet.AddKey(EObjectIDDriver);
        packet.AddKey(EObjectIDTDMgr);
        packet.AddKey(EParameterIDPHRCLevel);
        if (set) {
            packet.PackData_<uint16_t>(*set);
        }
        if (port.SendOrvelEvent(&packet) != ORVSTATUS_SUCCESS || packet.Status() != ORVSTATUS_SUCCESS) {
            return std::nullopt;
        }
        return set ? set : std::optional<uint16_t>(packet.UnPackData_<uint16_t>(0));
    }

private:
    pid_t mPid;
    bool mUp = false;
};

} // namespace

// A value set in the driver, backed up, changed and restored comes back at
// the driver's next start: for a user at the console, and as root (nobody
// at the console), where the driver reads the global file and the restore
// must go beside that one; where the OEM defaults name the file the driver
// reads, beside that one for both; and where they name one without a full
// path, which the driver does not follow, the file the driver reads all the
// same (not one of that name in the utility's folder), each command saying
// so in one line.
TEST(TidyhandProcess, BackupThenRestoreComesBackAtTheDriversNextStart)
{
    Machine machine;
    FinishedNotices notices(machine);
    const fs::path oem = machine.Scratch() / "oem" / "touch.oem.prefs";
    const fs::path relative = "touch.oem.prefs";
    // What a utility that looked for the relative name in its own folder
    // would find.
    WriteText(machine.Scratch() / relative, kTouchPrefsText);
    const fs::path userPrefs = machine.Prefs() / "com.orvel.touch.prefs";
    const std::string lastSaved = "tidyhand: the touch driver is not running or its port cannot be reached; the "
                                  "backup holds its preferences as last saved\n";
    const auto notFollowed = [](const std::string& what) {
        return "tidyhand: the OEM defaults name the touch preferences touch.oem.prefs without a full path, which "
               "the driver does not follow: " + what + "\n";
    };
    struct Case {
        const char* who;
        std::vector<std::string> env;
        fs::path restoreFile;
        fs::path oem;
        fs::path live;   // under a relative OEM name: the file the driver reads
    };
    const Case cases[] = {
        {"a user", {}, machine.Prefs() / "com.orvel.touch.restore.prefs", {}, {}},
        {"root", {machine.AsRoot()}, machine.GlobalPrefs().parent_path() / "com.orvel.touch.restore.prefs", {}, {}},
        {"a user under an OEM location", {}, oem.parent_path() / "com.orvel.touch.restore.prefs", oem, {}},
        {"root under an OEM location", {machine.AsRoot()}, oem.parent_path() / "com.orvel.touch.restore.prefs",
         oem, {}},
        {"a user under an OEM name without a full path", {}, machine.Prefs() / "com.orvel.touch.restore.prefs",
         relative, userPrefs},
        {"root under an OEM name without a full path", {machine.AsRoot()},
         machine.GlobalPrefs().parent_path() / "com.orvel.touch.restore.prefs", relative, machine.GlobalPrefs()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        machine.SetOEMPrefsLocation(c.oem.string());
        if (c.oem.is_absolute()) {
            fs::create_directories(c.oem.parent_path());
            fs::remove(c.oem);
        }
        const std::string package = (machine.Scratch() / (std::string(c.who) + " backup")).string();
        {
            DriverRun driver(machine, c.env);
            ASSERT_TRUE(driver.Up());
            EXPECT_EQ(DriverRun::Level(7), 7);
        }
        const auto [backedUp, backupSaid] = machine.TidyhandSaying({"-b", "-p", package}, c.env);
        EXPECT_EQ(backedUp, 0);
        EXPECT_EQ(notices.Last(), (std::pair<int64_t, std::string>{0, "-b"}));
        if (!c.live.empty()) {
            EXPECT_EQ(backupSaid, notFollowed("the backup holds the file it reads, " + c.live.string()) + lastSaved);
            EXPECT_EQ(ReadText(fs::path(package) / "com.orvel.touch.prefs"), ReadText(c.live));
        }
        {
            DriverRun driver(machine, c.env);
            ASSERT_TRUE(driver.Up());
            EXPECT_EQ(DriverRun::Level(), 7);
            EXPECT_EQ(DriverRun::Level(3), 3) << "changed since the backup";
        }
        const auto [restored, restoreSaid] = machine.TidyhandSaying({"-r", "-p", package}, c.env);
        EXPECT_EQ(restored, 0);
        EXPECT_EQ(notices.Last(), (std::pair<int64_t, std::string>{0, "-r"}));
        EXPECT_TRUE(fs::exists(c.restoreFile));
        if (!c.live.empty()) {
            EXPECT_EQ(restoreSaid, notFollowed("the restore replaces the file it reads, " + c.live.string() +
                                               ", at its next start"));
        }
        {
            DriverRun driver(machine, c.env);
            ASSERT_TRUE(driver.Up());
            EXPECT_EQ(DriverRun::Level(), 7) << "the restore took effect";
        }
        EXPECT_FALSE(fs::exists(c.restoreFile));
        if (c.oem.is_absolute()) {
            EXPECT_NE(ReadText(c.oem).value_or("").find("<PHRCLevel type=\"integer\">7</PHRCLevel>"),
                      std::string::npos);
        }
    }
    EXPECT_EQ(ReadText(machine.Scratch() / relative), kTouchPrefsText);
    machine.SetOEMPrefsLocation("");
}

// A backup waits for a driver that does not answer (stopped here) as long
// as the time-outs say, but says so once a few seconds in, naming the
// driver's process; Ctrl-C then leaves nothing behind.
TEST(TidyhandProcess, ABackupWaitingForAStoppedDriverSaysSoAndCtrlCLeavesNothing)
{
    Machine machine;
    WriteText(machine.Prefs() / "com.orvel.touch.prefs", kTouchPrefsText);
    DriverRun driver(machine, {});
    ASSERT_TRUE(driver.Up());
    ASSERT_EQ(::kill(driver.Pid(), SIGSTOP), 0);
    const auto before = Files(machine.Scratch());
    const pid_t tidyhand = machine.StartTidyhand({"-b", "-p", (machine.Scratch() / "backup").string()});
    ASSERT_GT(tidyhand, 0);
    const std::string waiting = "tidyhand: waiting for the touch driver (process " + std::to_string(driver.Pid()) +
                                ") to save its preferences; Ctrl-C stops here and leaves nothing behind\n";
    // Its first line is the one checked, whenever it comes; a utility that
    // ends first, or says something else, fails here with what it said.
    int status = 0;
    const std::optional<std::string> firstLine = machine.FirstLineOrEnd(tidyhand, status);
    ASSERT_TRUE(firstLine) << "the utility ended (wait status " << status << ") having said: " << machine.Said();
    EXPECT_EQ(*firstLine, waiting);
    EXPECT_EQ(::kill(tidyhand, SIGINT), 0);
    EXPECT_EQ(::waitpid(tidyhand, &status, 0), tidyhand);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    EXPECT_EQ(machine.Said(), waiting) << "said once";
    EXPECT_EQ(Files(machine.Scratch()), before) << "nothing left behind";
    EXPECT_GE(driver.Stop(), 0);
}

// A backup taken elsewhere restores onto an account that has never run the
// driver: no preferences folder yet. A folder that cannot be made is named.
TEST(TidyhandProcess, ARestoreOnAFreshAccountMakesThePreferencesFolder)
{
    Machine machine;
    WriteText(machine.Prefs() / "com.orvel.touch.prefs", kTouchPrefsText);
    const std::string package = (machine.Scratch() / "touch-backup").string();
    ASSERT_EQ(machine.Tidyhand({"-b", "-p", package}), 0);

    fs::remove_all(machine.Prefs());
    const auto [status, said] = machine.TidyhandSaying({"-r", "-p", package});
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(ReadText(machine.Prefs() / "com.orvel.touch.restore.prefs"), kTouchPrefsText);

    fs::remove_all(machine.Prefs());
    WriteText(machine.Prefs(), "a file where the folder goes");
    const auto [refused, line] = machine.TidyhandSaying({"-r", "-p", package});
    EXPECT_EQ(refused, 17);
    EXPECT_EQ(line, "tidyhand: the preferences folder or files are not writable (status 17): " +
                        machine.Prefs().string() + "\n");
    EXPECT_EQ(ReadText(machine.Prefs()), "a file where the folder goes");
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
        {{"whatever"}, {}, 64, 64, "NoCommandSent"},
        {{"-b"}, {}, 64, 64, "-b"},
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
    WriteText(platform, std::string("<root type=\"map\"><ConsoleUser type=\"map\"><Name type=\"string\">tester</Name>"
                                    "<UID type=\"integer\">501</UID><GID type=\"integer\">20</GID></ConsoleUser>"
                                    "<Sensors type=\"array\"><ArrayElement type=\"map\">"
                                    "<Recording type=\"string\">") +
                            ORVEL_TEST_FIXTURES "/../../../../resources/recordings/quarrin-demo.rec" +
                            "</Recording></ArrayElement></Sensors></root>\n");
    EXPECT_EQ(machine.Tidyhand({"whatever"}, {"ORVEL_PLATFORM_FILE=" + platform.string()}), 64);
    WriteText(machine.Prefs() / "com.orvel.touch.prefs", kTouchPrefsText);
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

namespace {

// A folder with the mode given, another user's where this run may give it
// away (as root).
void SharedFolder(const fs::path& folder, mode_t mode)
{
    fs::create_directories(folder);
    EXPECT_EQ(::chmod(folder.c_str(), mode), 0);
    if (::geteuid() == 0) {
        EXPECT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
}

// A socket left behind by a driver that is gone: connecting is refused.
bool MakeStalePort(const fs::path& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

} // namespace

// The command lines a user types, and the ones a careless user or an
// adversary types, each with its status and one plain line on standard error
// (the usage after it for the arguments that make no sense); nothing is
// removed or made that the row did not ask for.
TEST(TidyhandProcess, CommandLinesGiveTheirStatusAndOnePlainLine)
{
    Machine machine;
    const fs::path scratch = machine.Scratch();
    const fs::path userPrefs = machine.Prefs() / "com.orvel.touch.prefs";
    const std::string package = (scratch / "touch-backup").string();
    const fs::path regular = scratch / "a-file.txt";
    WriteText(regular, "keep me");
    const std::string usage = "usage: tidyhand -b -p <package>   back up the drivers' preferences\n"
                              "       tidyhand -r -p <package>   restore them at the drivers' next start\n"
                              "       tidyhand -x                remove your own preferences\n";
    std::string userText = kTouchPrefsText;
    userText.replace(userText.find("\">2<"), 4, "\">5<");
    const std::string nothing = "nothing to back up: no touch preferences are saved yet (the driver runs on its "
                                "defaults) (status 15): ";
    const std::string lastSaved = "tidyhand: the touch driver is not running or its port cannot be reached; the "
                                  "backup holds its preferences as last saved\n";

    struct Row {
        const char* what;
        std::function<void()> before;
        std::vector<std::string> arguments;
        std::vector<std::string> env;
        int status;
        std::string line;   // the whole of standard error, less the usage
        bool usage = false;
        SLimits limits = {};
        std::function<void()> after = [] {};
    };
    const auto none = [] {};
    const SLimits heedModes{RLIM_INFINITY, true};
    // What earlier runs killed mid-write left: a package's folder and a
    // restore file's temporary, of a writer that is gone.
    const fs::path deadBuild = scratch / ".touch-backup.build-123-0-0badf00d";
    const fs::path deadRestore = machine.Prefs() / ".com.orvel.touch.restore.prefs.new-123-0-0badf00d";
    const fs::path deadAside = scratch / ".touch-backup.old-123-0-0badf00d";
    const std::string unreadable = (scratch / "unreadable-backup").string();
    const std::string pastVersion = (scratch / "past-version-backup").string();
    const fs::path keptPrefs = machine.Prefs().string() + ".kept";
    const std::string noTouch = (scratch / "no-touch-backup").string();
    const fs::path lockedOEM = scratch / "oem-locked" / "touch.oem.prefs";
    // Touch preferences larger than a file may grow in the row that runs
    // out of room.
    const std::string large =
        std::string(kTouchPrefsText).insert(kTouchPrefsText.find("</root>"), std::string(8192, ' '));
    std::optional<orveltest::PenDriverStandIn> touchDriver;

    // The places a package, a restore or a removal is named by: through the
    // package itself, through links, past the system's length, and where a
    // driver keeps its preferences.
    const auto noTemporaries = [&] {
        for (const auto& entry : fs::directory_iterator(scratch)) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".touch-backup.")) << entry.path();
        }
    };
    const fs::path toPackage = scratch / "link-to-backup";
    const fs::path unmounted = scratch / "unmounted" / "backup";
    const fs::path dangling = scratch / "link-to-unmounted";
    const fs::path selfLink = scratch / "link-to-itself";
    std::string dotted = scratch.string();
    while (dotted.size() <= PATH_MAX) {
        dotted += "/.";
    }
    dotted += "/touch-backup";
    const orveltest::TempDir deepRoot;
    const DeepFolder deep(deepRoot.Path());
    const std::string tooLong =
        "the path has " + std::to_string(deep.Package().size()) + " bytes, more than the system allows (4095)";
    const std::string overLongName = (scratch / std::string(300, 'n')).string();
    const fs::path restoreName = machine.Prefs() / "com.orvel.touch.restore.prefs";
    const fs::path globalRestoreName = machine.GlobalPrefs().parent_path() / "com.orvel.touch.restore.prefs";
    // -x as the user running the tests (root counts as nobody, so a user id
    // of its own), each with a Library of its own.
    const fs::path selfPlatform = scratch / "self.platform.xml";
    WriteText(selfPlatform, "<root type=\"map\"><ConsoleUser type=\"map\"><Name type=\"string\">" +
                                plat::ProcessUser().name + "</Name><UID type=\"integer\">" +
                                std::to_string(::getuid() == 0 ? 501 : ::getuid()) +
                                "</UID><GID type=\"integer\">20</GID></ConsoleUser></root>\n");
    const auto asSelfWith = [&](const fs::path& library) {
        return std::vector<std::string>{"ORVEL_PLATFORM_FILE=" + selfPlatform.string(),
                                        "ORVEL_USER_LIBRARY=" + library.string()};
    };
    // A Library whose path echo or a command substitution would change
    // into `changed`: its files go, those of `changed` stay.
    const auto oddLibrary = [&](const char* what, const fs::path& library, const fs::path& changed) {
        const auto file = [](const fs::path& folder) { return folder / "Preferences" / "com.orvel.touch.prefs"; };
        return Row{what,
                   [=] {
                       WriteText(file(library), kTouchPrefsText);
                       WriteText(file(changed), kTouchPrefsText);
                   },
                   {"-x"}, asSelfWith(library), 0, "", false, {},
                   [=] {
                       EXPECT_FALSE(fs::exists(file(library)));
                       EXPECT_EQ(ReadText(file(changed)), kTouchPrefsText);
                   }};
    };
    const fs::path xLibrary = scratch / "x-library";
    const fs::path folderAtListedName = xLibrary / "Preferences" / "com.orvel.pentablet.restore.prefs";
    const fs::path oemToRemove = scratch / "oem-x" / "touch.oem.prefs";
    const fs::path othersFolder = scratch / "others";
    const fs::path stickyFolder = scratch / "sticky";
    const Row rows[] = {
        {"the README's backup on a fresh account", none, {"-b", "-p", package}, {}, 15,
         "tidyhand: " + nothing + userPrefs.string() + "\n"},
        {"the same as root", none, {"-b", "-p", package}, {machine.AsRoot()}, 15,
         "tidyhand: " + nothing + machine.GlobalPrefs().string() + "\n"},
        {"no arguments: the window's hint", none, {}, {}, 0,
         "tidyhand: no window system here; use -b -p PATH, -r -p PATH or -x\n"},
        {"-x takes no package", none, {"-x", "-p", package}, {}, 64, "tidyhand: -x takes no package\n", true},
        {"an option is no path", none, {"-p", "-b"}, {}, 64, "tidyhand: -p needs the package's path after it\n",
         true},
        {"a lone dash is no path", none, {"-b", "-p", "-"}, {}, 64,
         "tidyhand: -p needs the package's path after it\n", true},
        {"two commands", none, {"-b", "-r", "-p", package}, {}, 64, "tidyhand: one command at a time: -b and -r\n",
         true},
        {"two commands the other way", none, {"-r", "-x"}, {}, 64, "tidyhand: one command at a time: -r and -x\n",
         true},
        {"a bare word", none, {"backup"}, {}, 64, "tidyhand: unexpected argument \"backup\"\n", true},
        {"an extra word", none, {"-b", "-p", package, "now"}, {}, 64, "tidyhand: unexpected argument \"now\"\n",
         true},
        {"a backup into a folder that is not there", none, {"-b", "-p", (scratch / "typo" / "pkg").string()}, {},
         17, "tidyhand: the backup could not be written: the folder it goes in does not exist (status 17): " +
                 (scratch / "typo" / "pkg").string() + "\n"},
        {"a backup into a file", none, {"-b", "-p", (regular / "pkg").string()}, {}, 17,
         "tidyhand: the backup could not be written: the path it goes in is not a folder (status 17): " +
             (regular / "pkg").string() + "\n"},
        {"a restore from a regular file", none, {"-r", "-p", regular.string()}, {}, 19,
         "tidyhand: not a complete backup package (status 19): " + regular.string() + "\n"},
        // After a driver ran as root, the backup as root takes the file it saved.
        {"as root after a driver run",
         [&] {
             WriteText(machine.GlobalPrefs(), kTouchPrefsText);
             EXPECT_GE(machine.RunDriverOnce({machine.AsRoot()}), 0);
         },
         {"-b", "-p", package}, {machine.AsRoot()}, 0, lastSaved},
        // A folder that another user may write, and one everyone may write
        // but only the owner empty, as /tmp: root backs up into each and
        // restores from there (what such a user may change meanwhile is
        // held off by the folder being worked from, not refused).
        {"as root, into a folder another user may write", [&] { SharedFolder(othersFolder, 0777); },
         {"-b", "-p", (othersFolder / "pkg").string()}, {machine.AsRoot()}, 0, lastSaved, false, {},
         [&] { EXPECT_EQ(ReadText(othersFolder / "pkg" / "com.orvel.touch.prefs"), ReadText(machine.GlobalPrefs())); }},
        {"as root, a restore from there", none, {"-r", "-p", (othersFolder / "pkg").string()}, {machine.AsRoot()}, 0,
         "", false, {},
         [&] {
             EXPECT_EQ(ReadText(globalRestoreName), ReadText(machine.GlobalPrefs()));
             fs::remove(globalRestoreName);
         }},
        {"as root, into a folder everyone may write, as /tmp", [&] { SharedFolder(stickyFolder, 01777); },
         {"-b", "-p", (stickyFolder / "pkg").string()}, {machine.AsRoot()}, 0, lastSaved, false, {},
         [&] { EXPECT_EQ(ReadText(stickyFolder / "pkg" / "com.orvel.touch.prefs"), ReadText(machine.GlobalPrefs())); }},
        {"a user after a driver run",
         [&] {
             EXPECT_EQ(ReadText(fs::path(package) / "com.orvel.touch.prefs"), ReadText(machine.GlobalPrefs()));
             WriteText(userPrefs, userText);
             EXPECT_GE(machine.RunDriverOnce({}), 0);
         },
         {"-b", "-p", package}, {}, 0, lastSaved},
        {"over a package holding a note", [&] { WriteText(fs::path(package) / "my-notes.txt", "mine"); },
         {"-b", "-p", package}, {}, 17,
         "tidyhand: something other than a backup is in the way (it holds \"my-notes.txt\", which a backup does "
         "not write) (status 17): " + package + "\n"},
        {"a driver's port left behind", [&] {
             fs::remove(fs::path(package) / "my-notes.txt");
             EXPECT_TRUE(MakeStalePort(machine.Runtime() / "com.orvel.GlidewellMessageServer"));
         },
         {"-b", "-p", package}, {}, 0, lastSaved},
        {"a trailing slash over an earlier package", none, {"-b", "-p", package + "/"}, {}, 0, lastSaved},
        {"a trailing dot over an earlier package", none, {"-b", "-p", package + "/."}, {}, 0, lastSaved},
        {"a path through the package itself", none, {"-b", "-p", package + "/../touch-backup"}, {}, 0, lastSaved,
         false, {}, noTemporaries},
        {"the same, relative", none, {"-b", "-p", "touch-backup/../touch-backup"}, {}, 0, lastSaved, false, {},
         noTemporaries},
        {"a link to an earlier package",
         [&] {
             fs::create_directory_symlink(package, toPackage);
             WriteText(fs::path(package) / "com.orvel.touch.prefs", "stale");
         },
         {"-b", "-p", toPackage.string()}, {}, 0, lastSaved, false, {},
         [&] {
             EXPECT_TRUE(fs::is_symlink(toPackage));
             EXPECT_EQ(ReadText(fs::path(package) / "com.orvel.touch.prefs"), ReadText(userPrefs));
             noTemporaries();
         }},
        {"a link into a drive that is not mounted", [&] { fs::create_directory_symlink(unmounted, dangling); },
         {"-b", "-p", dangling.string()}, {}, 17,
         "tidyhand: the backup could not be written: the folder the link leads into does not exist (status 17): " +
             unmounted.string() + "\n"},
        {"a link to itself", [&] { fs::create_symlink(selfLink.filename(), selfLink); },
         {"-b", "-p", selfLink.string()}, {}, 17,
         "tidyhand: the backup could not be written: Too many levels of symbolic links (status 17): " +
             selfLink.string() + "\n"},
        {"a path longer than the system takes to an earlier package", none, {"-b", "-p", dotted}, {}, 0, lastSaved,
         false, {}, noTemporaries},
        {"a restore from that path", none, {"-r", "-p", dotted}, {}, 0, "", false, {},
         [&] { EXPECT_EQ(ReadText(restoreName), ReadText(userPrefs)); }},
        {"a backup into a folder deeper than the system takes", none, {"-b", "-p", deep.Package()}, {}, 17,
         "tidyhand: the backup could not be written: " + tooLong + " (status 17): " + deep.Package() + "\n"},
        {"a restore from there", none, {"-r", "-p", deep.Package()}, {}, 25,
         "tidyhand: " + tooLong + " (status 25): " + deep.Package() + "\n"},
        {"a name longer than the system takes", none, {"-b", "-p", overLongName}, {}, 17,
         "tidyhand: the backup could not be written: File name too long (status 17): " + overLongName + "\n"},
        {"a restore from such a name", none, {"-r", "-p", overLongName}, {}, 25,
         "tidyhand: the backup cannot be reached: File name too long (status 25): " + overLongName + "\n"},
        {"a backup with HOME unset", none, {"-b", "-p", (scratch / "pk").string()},
         {"ORVEL_USER_LIBRARY=", "XDG_CONFIG_HOME=", "HOME="}, 15,
         "tidyhand: where your preferences are cannot be told: HOME is not set (status 15)\n"},
        {"a backup named as the touch restore file", [&] { fs::remove(restoreName); },
         {"-b", "-p", restoreName.string()}, {}, 17,
         "tidyhand: the backup could not be written: it is where a driver keeps its preferences (status 17): " +
             restoreName.string() + "\n"},
        {"a restore where a folder holds the restore file's name",
         [&] {
             fs::remove_all(restoreName);
             fs::copy(package, restoreName);
         },
         {"-r", "-p", package}, {}, 17,
         "tidyhand: a folder is where the restore file goes; it is left as it is (status 17): " +
             restoreName.string() + "\n",
         false, {}, [&] { fs::remove_all(restoreName); }},
        {"a folder at the global restore file's name, as root", [&] { fs::copy(package, globalRestoreName); },
         {"-r", "-p", package},
         {machine.AsRoot()}, 17,
         "tidyhand: a folder is where the restore file goes; it is left as it is (status 17): " +
             globalRestoreName.string() + "\n",
         false, {}, [&] { fs::remove_all(globalRestoreName); }},
        oddLibrary("-x with \\c in the Library's path", scratch / "odd\\c" / "lib", scratch / "odd"),
        oddLibrary("-x with \\t in the Library's path", scratch / "tab\\tlib", scratch / "tab\tlib"),
        oddLibrary("-x with a newline ending the Library's path", scratch / "nl\n", scratch / "nl"),
        {"-x with a folder at a listed name",
         [&] {
             WriteText(xLibrary / "Preferences" / "com.orvel.touch.prefs", kTouchPrefsText);
             WriteText(xLibrary / "Preferences" / "com.orvel.pentablet.prefs", "pen");
             WriteText(folderAtListedName / "kept", "mine");
         },
         {"-x"}, asSelfWith(xLibrary), 6,
         "tidyhand: the preferences were not removed: not a file: " + folderAtListedName.string() +
             "; nothing was removed (status 6)\n",
         false, {}, [&] { fs::remove_all(folderAtListedName); }},
        {"-x under an OEM location",
         [&] {
             machine.SetOEMPrefsLocation(oemToRemove.string());
             WriteText(oemToRemove, kTouchPrefsText);
             WriteText(oemToRemove.parent_path() / "com.orvel.touch.restore.prefs", kTouchPrefsText);
         },
         {"-x"}, asSelfWith(xLibrary), 0, "", false, {},
         [&] {
             EXPECT_FALSE(fs::exists(oemToRemove.parent_path() / "com.orvel.touch.restore.prefs"));
             EXPECT_FALSE(fs::exists(xLibrary / "Preferences" / "com.orvel.touch.prefs"));
             EXPECT_EQ(ReadText(oemToRemove), kTouchPrefsText) << "shared by every account";
             machine.SetOEMPrefsLocation("");
         }},
        {"two packages", none, {"-b", "-p", package, "-p", package + "-2"}, {}, 64,
         "tidyhand: one package at a time: -p " + package + " and -p " + package + "-2\n", true},
        {"a backup without a package", none, {"-b"}, {}, 64, "tidyhand: -b needs -p and the package's path\n", true},
        {"a restore without a package", none, {"-r"}, {}, 64, "tidyhand: -r needs -p and the package's path\n",
         true},
        {"a version record that cannot be read",
         [&] {
             fs::copy(package, unreadable);
             fs::permissions(fs::path(unreadable) / "version.plist", fs::perms::none, fs::perm_options::replace);
         },
         {"-r", "-p", unreadable}, {}, 2,
         "tidyhand: the backup's version cannot be read: cannot open " + unreadable +
             "/version.plist (Permission denied) (status 2)\n",
         false, heedModes},
        // Read whole: cut to eight bits, it was restored as 1.0.0; every
        // number quoted, the release kind too.
        {"a version record of a version past what a version holds",
         [&] {
             fs::copy(package, pastVersion);
             WriteText(fs::path(pastVersion) / "version.plist",
                       "<plist><dict><key>VersionKeyMajor</key><integer>257</integer><key>VersionKeyMinor</key>"
                       "<integer>0</integer><key>VersionKeyVariation</key><integer>0</integer><key>VersionKeyRelease"
                       "</key><integer>5</integer><key>VersionKeyBuild</key><integer>0</integer></dict></plist>");
         },
         {"-r", "-p", pastVersion}, {}, 2,
         "tidyhand: the backup's version is refused: This backup file is from driver version 257.0.0-0 (release kind "
         "5), which this utility cannot take (each of its numbers is 0 to 255); the running version is 1.0.0-0 "
         "(release kind 5). (status 2): " + pastVersion + "/version.plist\n"},
        // Taken for 0, a missing number restored a version never written.
        {"a version record without its minor number",
         [&] {
             WriteText(fs::path(pastVersion) / "version.plist",
                       "<plist><dict><key>VersionKeyMajor</key><integer>1</integer><key>VersionKeyVariation</key>"
                       "<integer>0</integer><key>VersionKeyRelease</key><integer>5</integer><key>VersionKeyBuild"
                       "</key><integer>0</integer></dict></plist>");
         },
         {"-r", "-p", pastVersion}, {}, 2,
         "tidyhand: the backup's version is refused: This backup file is from driver version 1.?.0-0 (release kind "
         "5), which this utility cannot take (it writes no VersionKeyMinor; a version record writes all five "
         "numbers); the running version is 1.0.0-0 (release kind 5). (status 2): " + pastVersion + "/version.plist\n"},
        {"a backup that runs out of room", [&] { WriteText(userPrefs, large); }, {"-b", "-p", package}, {}, 17,
         "tidyhand: the backup could not be written: File too large (status 17): " + package + "\n", false,
         SLimits{4096, false}, [&] { WriteText(userPrefs, ReadText(fs::path(package) / "com.orvel.touch.prefs").value_or("")); }},
        {"a backup killed mid-write before",
         [&] { WriteText(deadBuild / "com.orvel.touch.prefs", "half a package"); }, {"-b", "-p", package}, {}, 0,
         lastSaved, false, {}, [&] { EXPECT_FALSE(fs::exists(deadBuild)); }},
        {"a backup killed before with the earlier package set aside and the new one in place",
         [&] { WriteText(deadAside / "com.orvel.touch.prefs", "half an earlier package"); }, {"-b", "-p", package},
         {}, 0, lastSaved, false, {}, noTemporaries},
        {"a backup killed before with the earlier package set aside and none in its place",
         [&] { fs::rename(package, deadAside); }, {"-b", "-p", package}, {}, 0, lastSaved, false, {},
         noTemporaries},
        // A restore after such a backup finds the package under its name,
        // as the backup does, also through a link to it.
        {"a restore after a backup killed with the earlier package set aside and none in its place",
         [&] { fs::rename(package, deadAside); }, {"-r", "-p", package}, {}, 0, "", false, {},
         [&] {
             noTemporaries();
             EXPECT_EQ(ReadText(restoreName), ReadText(fs::path(package) / "com.orvel.touch.prefs"));
         }},
        {"the same through a link to the package", [&] { fs::rename(package, deadAside); },
         {"-r", "-p", toPackage.string() + "/"}, {}, 0, "", false, {},
         [&] {
             noTemporaries();
             EXPECT_TRUE(fs::is_symlink(toPackage));
             EXPECT_EQ(ReadText(restoreName), ReadText(fs::path(package) / "com.orvel.touch.prefs"));
         }},
        {"a restore after a backup killed with the earlier package set aside and the new one in place",
         [&] { WriteText(deadAside / "com.orvel.touch.prefs", "half an earlier package"); }, {"-r", "-p", package},
         {}, 0, "", false, {}, noTemporaries},
        {"a restore killed mid-write before", [&] { WriteText(deadRestore, "half a restore file"); },
         {"-r", "-p", package}, {}, 0, "", false, {}, [&] { EXPECT_FALSE(fs::exists(deadRestore)); }},
        {"a restore of a package without touch preferences",
         [&] {
             fs::copy(package, noTouch);
             fs::remove(fs::path(noTouch) / "com.orvel.touch.prefs");
         },
         {"-r", "-p", noTouch}, {}, 0,
         "tidyhand: the backup holds no touch preferences: they return to their defaults at the touch driver's "
         "next start\n",
         false, {}, [&] {
             EXPECT_EQ(ReadText(machine.Prefs() / "com.orvel.touch.restore.prefs"), "");
             fs::remove(machine.Prefs() / "com.orvel.touch.restore.prefs");
         }},
        {"a restore where the OEM defaults keep the touch preferences in a folder the user cannot write",
         [&] {
             WriteText(lockedOEM, kTouchPrefsText);
             fs::permissions(lockedOEM.parent_path(), static_cast<fs::perms>(0555), fs::perm_options::replace);
             machine.SetOEMPrefsLocation(lockedOEM.string());
         },
         {"-r", "-p", package}, {}, 17,
         "tidyhand: the OEM defaults keep the touch preferences where this account cannot replace them (status "
         "17): " + lockedOEM.string() + "\n",
         false, heedModes,
         [&] {
             machine.SetOEMPrefsLocation("");
             fs::permissions(lockedOEM.parent_path(), static_cast<fs::perms>(0755), fs::perm_options::replace);
         }},
        {"-x as root", none, {"-x"}, {machine.AsRoot()}, 3,
         "tidyhand: the preferences were not removed: nobody is logged in at the console (status 3)\n"},
        {"a user Library the preferences folder cannot be made in",
         [&] {
             fs::rename(machine.Prefs(), keptPrefs);
             fs::permissions(machine.Prefs().parent_path(), static_cast<fs::perms>(0500), fs::perm_options::replace);
         },
         {"-r", "-p", package}, {}, 17,
         "tidyhand: the preferences folder cannot be made: Permission denied (status 17): " +
             machine.Prefs().string() + "\n",
         false, heedModes,
         [&] {
             fs::permissions(machine.Prefs().parent_path(), static_cast<fs::perms>(0755), fs::perm_options::replace);
             fs::rename(keptPrefs, machine.Prefs());
         }},
        {"a touch driver whose save failed",
         [&] {
             touchDriver.emplace(kGlidewellMessageServerName);
             touchDriver->replyStatus = ORVSTATUS_FAILURE;
         },
         {"-b", "-p", package}, {}, 0,
         "tidyhand: the touch driver could not save its preferences; the backup holds its preferences as last "
         "saved\n",
         false, {}, [&] {
             EXPECT_EQ(touchDriver->Packets().size(), 1u);
             touchDriver.reset();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.before();
        const auto before = Files(scratch);
        const auto [status, said] = machine.TidyhandSaying(row.arguments, row.env, {}, row.limits);
        EXPECT_EQ(status, row.status);
        EXPECT_EQ(said, row.line + (row.usage ? usage : ""));
        EXPECT_EQ(said.find("Assert:"), std::string::npos);
        EXPECT_EQ(said.find("Exception"), std::string::npos);
        if (status != 0) {
            EXPECT_EQ(Files(scratch), before) << "a refused command changes nothing";
        }
        row.after();
    }
    // The backups took the file each driver saved.
    EXPECT_EQ(ReadText(fs::path(package) / "com.orvel.touch.prefs"), ReadText(userPrefs));
    EXPECT_NE(ReadText(userPrefs).value_or("").find("<PHRCLevel type=\"integer\">5</PHRCLevel>"), std::string::npos);
    EXPECT_FALSE(fs::exists(scratch / "-b"));
}
