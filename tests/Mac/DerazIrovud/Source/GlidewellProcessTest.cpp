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

#include <chrono>
#include <cstdio>
#include <csignal>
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

    // With a platform file, the driver plays what it sets up.
    bool Start(const fs::path& platformFile_I = {})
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
        if (!platformFile_I.empty()) {
            env.push_back("ORVEL_PLATFORM_FILE=" + platformFile_I.string());
        }
        std::vector<char*> envp;
        for (std::string& entry : env) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        std::string program = ORVEL_GLIDEWELL_PROGRAM;
        char* argv[] = {program.data(), nullptr};
        if (::posix_spawn(&mPid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
            mPid = -1;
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

    // The exit code once the process ends within the bound, -1 for an end
    // by a signal, -2 when it has not ended.
    int WaitAtMost(std::chrono::seconds bound_I)
    {
        const auto until = std::chrono::steady_clock::now() + bound_I;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            const pid_t done = ::waitpid(mPid, &status, WNOHANG);
            if (done == mPid) {
                mPid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -2;
    }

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

namespace {

// A Tessel pad's 20-byte report: slot 0 touching at (x, y), or no touch.
std::string TesselReport(bool touching_I, int x_I = 0, int y_I = 0)
{
    uint8_t r[20] = {0x01};
    if (touching_I) {
        r[2] = 100;
        r[3] = static_cast<uint8_t>(((x_I >> 8) & 0x7F) | 0x80);
        r[4] = static_cast<uint8_t>(x_I & 0xFF);
        r[5] = static_cast<uint8_t>((y_I >> 8) & 0x7F);
        r[6] = static_cast<uint8_t>(y_I & 0xFF);
    }
    std::string text;
    char byte[4];
    for (uint8_t b : r) {
        std::snprintf(byte, sizeof(byte), " %02x", b);
        text += byte;
    }
    return text;
}

// A tap, then the finger down again and dragging for `dragReports` reports
// 16 ms apart; the recording ends with the finger still down.
std::string TapAndDragCut(int dragReports_I)
{
    std::string text = "OrvelRecording 1\n"
                       "device vendor=0xf3a1 product=0xd0 location=0x14100000 usage=1 usage-page=0xff00\n"
                       "max-input-report-size 20\nversion 0x0105\nreports\n";
    double at = 300.0;
    auto add = [&](const std::string& bytes) {
        text += std::to_string(at) + bytes + "\n";
        at += 16.0;
    };
    for (int i = 0; i < 3; ++i) {
        add(TesselReport(true, 200, 160));
    }
    add(TesselReport(false));
    at += 34.0;
    for (int i = 0; i < dragReports_I; ++i) {
        add(TesselReport(true, 200 + 6 * (i % 40), 160));
    }
    return text;
}

std::string PlatformFile(const fs::path& log_I)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<root type="map">
  <ConsoleUser type="string">self</ConsoleUser>
  <SessionActive type="bool">true</SessionActive>
  <Sensors type="array">
    <ArrayElement type="map">
      <Recording type="string">drag.rec</Recording>
      <Pace type="string">Original</Pace>
      <UnplugAtEnd type="bool">true</UnplugAtEnd>
    </ArrayElement>
  </Sensors>
  <EventLog type="string">)" + log_I.string() + R"(</EventLog>
  <QuitWhenRecordingsEnd type="bool">true</QuitWhenRecordingsEnd>
</root>
)";
}

// The types of the left button's posts in the log, in order ("1" down, "2"
// up), and how many drags ("6") came between.
struct SLeft {
    std::vector<std::string> presses;
    int drags = 0;
};

SLeft LeftButtonOf(const std::string& log_I)
{
    SLeft left;
    std::istringstream lines(log_I);
    std::string line;
    while (std::getline(lines, line)) {
        for (const char* type : {"1", "2", "6"}) {
            if (line.find("\"type\":" + std::string(type) + ",") == std::string::npos) {
                continue;
            }
            if (std::string(type) == "6") {
                ++left.drags;
            } else {
                left.presses.push_back(type);
            }
        }
    }
    return left;
}

// Starts the driver on a Tessel pad replaying TapAndDragCut, posted
// events to the log in the driver's scratch folder.
bool StartTapAndDrag(DriverProcess& driver_I, int dragReports_I, fs::path& log_O)
{
    log_O = driver_I.Scratch() / "events.jsonl";
    WriteFile(driver_I.Scratch() / "drag.rec", TapAndDragCut(dragReports_I));
    WriteFile(driver_I.Scratch() / "platform.xml", PlatformFile(log_O));
    return driver_I.Start(driver_I.Scratch() / "platform.xml");
}

} // namespace

TEST(GlidewellProcess, ARecordingCutMidDragEndsWithTheButtonReleased)
{
    DriverProcess driver;
    fs::path log;
    ASSERT_TRUE(StartTapAndDrag(driver, 24, log));
    // The recording unplugs the pad as it ends, and the driver quits.
    EXPECT_EQ(driver.WaitAtMost(std::chrono::seconds(60)), 0);
    const SLeft left = LeftButtonOf(ReadFile(log));
    EXPECT_GT(left.drags, 5);
    ASSERT_FALSE(left.presses.empty());
    EXPECT_EQ(left.presses.front(), "1");
    EXPECT_EQ(left.presses.back(), "2") << "the drag ended with the button held";
}

TEST(GlidewellProcess, ASignalMidDragEndsWithTheButtonReleased)
{
    for (int signal : {SIGTERM, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(signal);
        DriverProcess driver;
        fs::path log;
        // Long enough that the signal always comes in the middle of the drag.
        ASSERT_TRUE(StartTapAndDrag(driver, 3000, log));
        for (int i = 0; i < 3000 && LeftButtonOf(ReadFile(log)).drags < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GE(LeftButtonOf(ReadFile(log)).drags, 5) << "the drag never started";
        driver.Signal(signal);
        EXPECT_NE(driver.WaitAtMost(std::chrono::seconds(60)), -2);
        const SLeft left = LeftButtonOf(ReadFile(log));
        ASSERT_FALSE(left.presses.empty());
        EXPECT_EQ(left.presses.back(), "2") << "the drag ended with the button held";
    }
}
