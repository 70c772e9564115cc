// The driver program run as a process: its preference folders and runtime
// folder are the test's, and the test talks to its port as an outside client.

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/FileVersion.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/SettingsMap.h"
#include "Mac/Common/Communication/MacDriverMessageSendPort.h"
#include "Mac/Common/Communication/MessagePortNames.h"
#include "Platform/MessagePort.h"
#include "Platform/Notifications.h"
#include "tests/Platform/ScopedEnv.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kQuitNotification = "OrvelApplicationQuitNotification";

std::string ReadFile(const fs::path& path_I)
{
    std::ifstream in(path_I);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path_I, const std::string& text_I)
{
    fs::create_directories(path_I.parent_path());
    std::ofstream(path_I) << text_I;
}

// One run of the driver with folders of its own.
class DriverProcess {
public:
    DriverProcess()
        : mUser(mRoot.Path() / "user"), mLocal(mRoot.Path() / "local"), mRuntime(mRoot.Path() / "runtime"),
          mRuntimeEnv("ORVEL_RUNTIME_DIR", mRuntime.string())
    {
        fs::create_directories(mUser / "Preferences");
        fs::create_directories(mLocal / "Preferences");
        fs::create_directories(mRuntime);
        fs::permissions(mRuntime, fs::perms::owner_all, fs::perm_options::replace);
    }
    ~DriverProcess()
    {
        if (mPid > 0) {
            ::kill(mPid, SIGKILL);
            Wait();
        }
    }

    const fs::path& User() const { return mUser; }
    const fs::path& Local() const { return mLocal; }
    const fs::path& Runtime() const { return mRuntime; }
    fs::path Scratch() const { return mRoot.Path(); }

    // Starts the driver and waits for its port; `extraEnv` joins its
    // environment, and its standard error goes to `errors_I` when one is named.
    bool Start(const std::vector<std::string>& extraEnv_I = {}, const fs::path& errors_I = {})
    {
        mPid = Spawn(extraEnv_I, errors_I);
        if (mPid < 0) {
            return false;
        }
        // Starting a process is real time; a generous bound only against a hang.
        for (int i = 0; i < 3000; ++i) {
            if (plat::RemoteMessagePort::Lookup(kGlidewellMessageServerName)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Another driver on the same folders, its standard error to `errors_I`.
    pid_t SpawnBeside(const fs::path& errors_I) const { return Spawn({}, errors_I); }

    pid_t Pid() const { return mPid; }
    void Signal(int signal_I) const { ::kill(mPid, signal_I); }

    // The exit code, or -1 for a process that did not exit by itself.
    int Wait()
    {
        int status = 0;
        if (mPid <= 0 || ::waitpid(mPid, &status, 0) != mPid) {
            return -1;
        }
        mPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The same, for a process of ours that must end within 20 s: killed
    // after that, answering -1.
    static int WaitBounded(pid_t pid_I)
    {
        int status = 0;
        for (int i = 0; i < 2000; ++i) {
            const pid_t done = ::waitpid(pid_I, &status, WNOHANG);
            if (done == pid_I) {
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (done < 0) {
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_I, SIGKILL);
        ::waitpid(pid_I, &status, 0);
        return -1;
    }
    int WaitBounded()
    {
        const int code = WaitBounded(mPid);
        mPid = -1;
        return code;
    }

    // Where the running user's touch preferences are: the user's own file
    // with someone at the console, the global one otherwise.
    std::vector<fs::path> PrefsFiles() const
    {
        std::vector<fs::path> found;
        for (const fs::path& path : {mUser / "Preferences" / "com.orvel.touch.prefs",
                                     mLocal / "Preferences" / "Tablet" / "com.orvel.touch.prefs"}) {
            if (fs::exists(path)) {
                found.push_back(path);
            }
        }
        return found;
    }

private:
    pid_t Spawn(const std::vector<std::string>& extraEnv_I, const fs::path& errors_I) const
    {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            if (entry.rfind("ORVEL_", 0) != 0) {
                env.push_back(entry);
            }
        }
        env.push_back("ORVEL_USER_LIBRARY=" + mUser.string());
        env.push_back("ORVEL_LOCAL_LIBRARY=" + mLocal.string());
        env.push_back("ORVEL_RUNTIME_DIR=" + mRuntime.string());
        env.insert(env.end(), extraEnv_I.begin(), extraEnv_I.end());
        std::vector<char*> envp;
        for (std::string& entry : env) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string errors = errors_I.string();
        if (!errors.empty()) {
            posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        std::string program = ORVEL_GLIDEWELL_PROGRAM;
        char* argv[] = {program.data(), nullptr};
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return spawned == 0 ? pid : -1;
    }

    orveltest::TempDir mRoot;
    fs::path mUser;
    fs::path mLocal;
    fs::path mRuntime;
    orveltest::ScopedEnv mRuntimeEnv;
    pid_t mPid = -1;
};

CEventPacket Send(CMacDriverMessageSendPort& port_I, ECommand command_I, std::vector<EEventIdentifier> keys_I)
{
    CEventPacket packet;
    packet.SetCommand(command_I);
    for (EEventIdentifier key : keys_I) {
        packet.AddKey(key);
    }
    port_I.SendOrvelEvent(&packet);
    return packet;
}

} // namespace

TEST(GlidewellProcess, AnswersItsPortAndStopsOnSigtermWithTheFullTermination)
{
    DriverProcess driver;
    plat::DistributedNotificationCenter notices((driver.Runtime() / "notifications").string());
    bool quitPosted = false;
    ASSERT_TRUE(notices.AddObserver(&quitPosted, std::string(kQuitNotification), std::nullopt,
                                    [&quitPosted](const plat::Notification&) { quitPosted = true; }));
    ASSERT_TRUE(driver.Start());
    EXPECT_EQ(driver.PrefsFiles().size(), 1u) << "written once at start";

    CMacDriverMessageSendPort port;
    ASSERT_EQ(port.Init(kGlidewellMessageServerName, true), ORVSTATUS_SUCCESS);
    EXPECT_EQ(port.GetRemoteEndianness(), 1);

    CEventPacket version = Send(port, ECommandGet, {EObjectIDDriver, EParameterIDFileVersion});
    EXPECT_EQ(version.Status(), ORVSTATUS_SUCCESS);
    FileVersion answered;
    EXPECT_TRUE(version.TryUnPackData_(answered));

    for (const fs::path& file : driver.PrefsFiles()) {
        fs::remove(file);
    }
    CEventPacket save = Send(port, ECommandSet, {EObjectIDDriver, EParameterIDSaveAllPrefs});
    EXPECT_EQ(save.Status(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(driver.PrefsFiles().size(), 1u) << "the save request wrote the file again";

    // Only the driver key opens the tree.
    EXPECT_EQ(Send(port, ECommandGet, {EObjectIDTDMgr, EParameterIDFileVersion}).Status(),
              ORVSTATUS_OBJECT_NOT_FOUND);
    EXPECT_EQ(Send(port, ECommandGet, {EObjectIDTDMgr}).Status(), ORVSTATUS_METHOD_NOT_IMPLEMENTED);

    // SIGHUP changes nothing.
    driver.Signal(SIGHUP);
    EXPECT_EQ(Send(port, ECommandGet, {EObjectIDDriver, EParameterIDFileVersion}).Status(), ORVSTATUS_SUCCESS);

    for (const fs::path& file : driver.PrefsFiles()) {
        fs::remove(file);
    }
    driver.Signal(SIGTERM);
    EXPECT_EQ(driver.Wait(), 255);
    EXPECT_EQ(driver.PrefsFiles().size(), 1u) << "saved as the root went";
    notices.ProcessPending();
    EXPECT_TRUE(quitPosted);
    notices.RemoveObserver(&quitPosted);
}

TEST(GlidewellProcess, RestoreFilesAreAppliedBeforeThePreferencesAreRead)
{
    const std::string restored = R"(<?xml version="1.0" encoding="UTF-8"?>
<root type="map">
  <TDManager type="map"><GesturesF1F2TimeoutMS type="integer">250</GesturesF1F2TimeoutMS></TDManager>
  <TouchPrefsVersion type="integer">4</TouchPrefsVersion>
</root>
)";
    struct SCase {
        const char* name;
        std::string restore;
    };
    for (const SCase& c : {SCase{"empty", ""}, SCase{"non-empty", restored}}) {
        SCOPED_TRACE(c.name);
        DriverProcess driver;
        const fs::path prefs = driver.User() / "Preferences" / "com.orvel.touch.prefs";
        const fs::path restore = driver.User() / "Preferences" / "com.orvel.touch.restore.prefs";
        WriteFile(prefs, "old preferences");
        WriteFile(restore, c.restore);
        ASSERT_TRUE(driver.Start());
        driver.Signal(SIGTERM);
        EXPECT_EQ(driver.Wait(), 255);

        EXPECT_FALSE(fs::exists(restore));
        const std::string text = fs::exists(prefs) ? ReadFile(prefs) : std::string();
        EXPECT_EQ(text.find("old preferences"), std::string::npos);
        if (!c.restore.empty()) {
            EXPECT_NE(text.find("<GesturesF1F2TimeoutMS type=\"integer\">250</GesturesF1F2TimeoutMS>"),
                      std::string::npos);
        }
    }
}

TEST(GlidewellProcess, TheOEMDefaultsCanPutThePreferencesElsewhere)
{
    DriverProcess driver;
    const fs::path elsewhere = driver.Scratch() / "elsewhere.prefs";
    WriteFile(driver.Local() / "Preferences" / "com.dovododavar.defaults.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root type=\"map\">\n  <TouchPrefsLocation type=\"string\">" +
                  elsewhere.string() + "</TouchPrefsLocation>\n</root>\n");
    ASSERT_TRUE(driver.Start());
    driver.Signal(SIGTERM);
    EXPECT_EQ(driver.Wait(), 255);
    ASSERT_TRUE(fs::exists(elsewhere));
    EXPECT_NE(ReadFile(elsewhere).find("<TDManager type=\"map\">"), std::string::npos);
    EXPECT_TRUE(driver.PrefsFiles().empty() || ReadFile(driver.PrefsFiles()[0]).find("TDManager") == std::string::npos);
}

// One driver per runtime folder: a second start on the same folders is
// refused at once, saying which driver runs where, and touches nothing of
// the first one's: its port still answers and its preference file is left
// byte for byte.
TEST(GlidewellProcess, ASecondDriverOnTheSameFoldersIsRefusedAndTheFirstKeepsRunning)
{
    DriverProcess first;
    ASSERT_TRUE(first.Start());
    ASSERT_EQ(first.PrefsFiles().size(), 1u);
    const fs::path prefs = first.PrefsFiles()[0];
    // Not what a driver would write, so that any rewrite shows.
    WriteFile(prefs, "the first driver's preferences\n");

    const fs::path errors = first.Scratch() / "second.err";
    const pid_t second = first.SpawnBeside(errors);
    ASSERT_GT(second, 0);
    EXPECT_EQ(DriverProcess::WaitBounded(second), 1);
    const std::string said = ReadFile(errors);
    EXPECT_EQ(said, "glidewell: another glidewell (process " + std::to_string(first.Pid()) +
                        ") is running on the runtime folder " + first.Runtime().string() +
                        "; not starting a second one\n");

    EXPECT_EQ(ReadFile(prefs), "the first driver's preferences\n");
    CMacDriverMessageSendPort port;
    ASSERT_EQ(port.Init(kGlidewellMessageServerName, true), ORVSTATUS_SUCCESS);
    EXPECT_EQ(Send(port, ECommandGet, {EObjectIDDriver, EParameterIDFileVersion}).Status(), ORVSTATUS_SUCCESS);
    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitBounded(), 255);
}

// The lock dies with its driver: after a SIGKILL the next driver starts.
TEST(GlidewellProcess, TheLockOfAKilledDriverIsTakenOver)
{
    DriverProcess driver;
    ASSERT_TRUE(driver.Start());
    driver.Signal(SIGKILL);
    EXPECT_EQ(driver.WaitBounded(), -1);
    const fs::path lock = driver.Runtime() / kGlidewellLockName;
    ASSERT_TRUE(fs::exists(lock)) << "left behind";

    ASSERT_TRUE(driver.Start());
    EXPECT_EQ(ReadFile(lock), std::to_string(driver.Pid()) + "\n");
    driver.Signal(SIGTERM);
    EXPECT_EQ(driver.WaitBounded(), 255);
}

// A runtime folder that cannot be used stops the driver before it starts.
TEST(GlidewellProcess, AnUnusableRuntimeFolderIsOneLineAndAFailure)
{
    DriverProcess driver;
    fs::permissions(driver.Runtime(), fs::perms::owner_all | fs::perms::others_read, fs::perm_options::replace);
    const fs::path errors = driver.Scratch() / "driver.err";
    const pid_t pid = driver.SpawnBeside(errors);
    EXPECT_EQ(DriverProcess::WaitBounded(pid), 1);
    const std::string said = ReadFile(errors);
    EXPECT_EQ(said.rfind("glidewell: the runtime folder " + driver.Runtime().string() + " cannot be used (", 0), 0u)
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
    EXPECT_TRUE(driver.PrefsFiles().empty());
}

// Stopped by a signal while a platform file's sensor is still plugged, the
// driver ends as a stopped driver does, nothing reaching a stand-in that is
// gone (the sanitized build reports and fails any such use).
TEST(GlidewellProcess, StoppedWithASensorPluggedItEndsCleanly)
{
    for (const int signal : {SIGTERM, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal));
        DriverProcess driver;
        const fs::path platform = driver.Scratch() / "sensor.platform.xml";
        WriteFile(platform, std::string("<root type=\"map\"><Sensors type=\"array\"><ArrayElement type=\"map\">"
                                        "<Recording type=\"string\">") +
                                ORVEL_TEST_FIXTURES "/../../../resources/recordings/quarrin-demo.rec" +
                                "</Recording><UnplugAtEnd type=\"bool\">false</UnplugAtEnd>"
                                "</ArrayElement></Sensors>"
                                "<EventLog type=\"string\">events.jsonl</EventLog></root>\n");
        const fs::path errors = driver.Scratch() / "driver.err";
        ASSERT_TRUE(driver.Start({"ORVEL_PLATFORM_FILE=" + platform.string()}, errors));
        driver.Signal(signal);
        EXPECT_EQ(driver.WaitBounded(), 255);
        const std::string said = ReadFile(errors);
        EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
    }
}
