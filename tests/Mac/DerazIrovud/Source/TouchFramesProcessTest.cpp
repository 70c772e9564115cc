// The touchframes client run as a process: what it says on standard error
// and how it ends, before any driver answers it and beside the driver
// playing the demonstration, its runtime folder taken away meanwhile.

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/SettingsMap.h"
#include "Mac/Common/Communication/MacMessagingServer.h"
#include "Mac/Common/Communication/MessagePortNames.h"
#include "Mac/Common/Communication/MultiTouchAPIClient.h"
#include "Mac/Common/Communication/TransitRecord.h"
#include "Platform/MessagePort.h"
#include "Platform/RunLoop.h"
#include "tests/Platform/ScopedEnv.h"
#include "tests/Support/ChildEnvironment.h"
#include "tests/Support/ChildExit.h"
#include "tests/Mac/DerazIrovud/Source/DescriptorRefusal.h"
#include "tests/Support/RunFolders.h"
#include "tests/Support/TestEnvironment.h"
#include "tests/Support/FileText.h"
#include "tests/Support/KeptUpProbe.h"
#include "tests/Support/UnixSockets.h"
#include "tests/Support/UnaskedAssertions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kGone = "touchframes: the touch driver has gone\n";
// The driver went without its closing notice: killed, say.
constexpr const char* kGoneUntold =
    "touchframes: the touch driver has gone; it did not say whether it had sent every frame (it was killed, or could "
    "not reach touchframes as it quit), so frames may be missing\n";
constexpr const char* kFramesWereMissed = "frames were missed";
// touchframes's status when it lost frames, or cannot tell.
constexpr int kLostFrames = 2;
// The frames the demonstration sends a client registered before it plays:
// one a report that touches the pad.
constexpr size_t kDemoFrames = 362;

using orveltest::ReadFile;

size_t Count(const std::string& text_I, const std::string& part_I)
{
    size_t count = 0;
    for (size_t at = text_I.find(part_I); at != std::string::npos; at = text_I.find(part_I, at + 1)) {
        ++count;
    }
    return count;
}

// What touchframes's last line says the driver, gone as a driver quits,
// did not send: 0 for the plain line, N for "; it did not send N frames it
// had for touchframes" (a quit whose time was up on a busy machine); none
// for any other end.
std::optional<size_t> NotSentSaid(const std::string& said_I)
{
    if (said_I.ends_with(kGone)) {
        return 0;
    }
    const std::string head = "touchframes: the touch driver has gone; it did not send ";
    const size_t at = said_I.rfind(head);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const size_t digits = at + head.size();
    const size_t end = said_I.find_first_not_of("0123456789", digits);
    if (end == digits || end == std::string::npos) {
        return std::nullopt;
    }
    const size_t count = std::stoul(said_I.substr(digits, end - digits));
    const std::string tail = count == 1 ? " frame it had for touchframes\n" : " frames it had for touchframes\n";
    return said_I.compare(end, std::string::npos, tail) == 0 ? std::optional<size_t>(count) : std::nullopt;
}

// Waits (60 s at most, a hang guard: these are processes on a machine that
// may be busy) until `ready_I` holds, while `serve_I` (when given) serves
// this thread's run loop.
bool FramesEventually(const std::function<bool()>& ready_I, bool serve_I = false)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready_I()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        if (serve_I) {
            plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0.01, false);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return true;
}

// Where a run's standard output goes: a pipe read as it comes, one held
// open unread (until CloseUnreadOutput), or a file.
struct SOutput {
    bool read = true;
    std::string file;
};

// One run of a program, its standard output and error read as they come.
class ProgramRun {
public:
    ProgramRun(std::string program_I, const std::vector<std::string>& arguments_I, orveltest::ChildEnvironment env_I,
               const SOutput& output_I = {})
        : mProgram(fs::path(program_I).filename().string())
    {
        int out[2];
        int errors[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        if (::pipe2(errors, O_CLOEXEC) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (output_I.file.empty()) {
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, output_I.file.c_str(), O_WRONLY, 0);
        }
        posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
        std::vector<std::string> words = arguments_I;
        std::vector<char*> argv{program_I.data()};
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        // Started with its stop signals blocked, as a parent that handles
        // them itself may start it: it must still stop on them.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGINT);
        sigaddset(&blocked, SIGTERM);
        posix_spawnattr_setsigmask(&attr, &blocked);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
        if (::posix_spawn(&mPid, program_I.c_str(), &actions, &attr, argv.data(), env_I.Pointers()) != 0) {
            mPid = -1;
        }
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(errors[1]);
        if (output_I.read) {
            mReaders[0] = Reader(out[0], mStdout);
        } else {
            mUnread = out[0];
        }
        mReaders[1] = Reader(errors[0], mStderr);
    }
    ~ProgramRun()
    {
        Wait(std::chrono::seconds(0));
        CloseUnreadOutput();
        orveltest::ExpectNoAssertionLines(mProgram, Stderr());
    }
    // Its output's reader goes.
    void CloseUnreadOutput()
    {
        if (mUnread >= 0) {
            ::close(mUnread);
            mUnread = -1;
        }
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Started, and not waited for yet.
    bool Started() const { return mPid > 0; }
    pid_t Pid() const { return mPid; }
    std::string Stdout() const
    {
        std::lock_guard<std::mutex> hold(mLock);
        return mStdout;
    }
    std::string Stderr() const
    {
        std::lock_guard<std::mutex> hold(mLock);
        return mStderr;
    }
    size_t Lines() const
    {
        const std::string out = Stdout();
        return static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
    }
    // Not ended yet (an ended one is not reaped here).
    bool Running() const
    {
        siginfo_t info{};
        return mPid > 0 &&
               ::waitid(P_PID, static_cast<id_t>(mPid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }
    // Whether it still runs once it has said `said_I` (a hang guard only).
    bool RunsAfterSaying(const std::string& said_I) const
    {
        FramesEventually([&] { return Stderr().find(said_I) != std::string::npos || !Running(); });
        return Stderr().find(said_I) != std::string::npos && Running();
    }
    void Signal(int signal_I) const { ::kill(mPid, signal_I); }
    // The exit code; -1 for a run that did not end by itself within `bound_I`
    // (it is killed then).
    int Wait(std::chrono::milliseconds bound_I = std::chrono::seconds(20))
    {
        const int code = mPid > 0 ? orveltest::WaitForExit(mPid, bound_I) : -1;
        mPid = -1;
        for (std::thread& reader : mReaders) {
            if (reader.joinable()) {
                reader.join();
            }
        }
        return code;
    }

private:
    std::thread Reader(int fd_I, std::string& into_I)
    {
        return std::thread([this, fd_I, &into_I] {
            char chunk[4096];
            for (ssize_t n; (n = ::read(fd_I, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR);) {
                std::lock_guard<std::mutex> hold(mLock);
                into_I.append(chunk, static_cast<size_t>(std::max<ssize_t>(n, 0)));
            }
            ::close(fd_I);
        });
    }

    std::string mProgram;
    pid_t mPid = -1;
    int mUnread = -1;
    mutable std::mutex mLock;
    std::string mStdout;
    std::string mStderr;
    std::array<std::thread, 2> mReaders;
};

// touchframes with ORVEL_RUNTIME_DIR at `runtime_I`; with
// `pipeSignalIgnored_I`, started with SIGPIPE ignored, as a shell's trap
// leaves it.
std::unique_ptr<ProgramRun> StartTouchFrames(const fs::path& runtime_I,
                                             const std::vector<std::string>& arguments_I = {},
                                             const SOutput& output_I = {}, bool pipeSignalIgnored_I = false)
{
    orveltest::ChildEnvironment env;
    env.Add("ORVEL_RUNTIME_DIR=" + runtime_I.string());
    if (pipeSignalIgnored_I) {
        std::vector<std::string> words{"-c", "trap '' PIPE; exec \"$0\" \"$@\"", ORVEL_TOUCHFRAMES_PROGRAM};
        words.insert(words.end(), arguments_I.begin(), arguments_I.end());
        return std::make_unique<ProgramRun>("/bin/sh", words, std::move(env), output_I);
    }
    return std::make_unique<ProgramRun>(ORVEL_TOUCHFRAMES_PROGRAM, arguments_I, std::move(env), output_I);
}

// The name of the port touchframes, process `pid_I`, has made in
// `runtime_I` (waited for): "touchframes.", its process id in seven digits,
// a dot and a random part of eight hexadecimal digits; shorter than the
// driver's port's name, which the run scripts make room for.
std::string TouchFramesPortIn(const fs::path& runtime_I, pid_t pid_I)
{
    char id[16];
    std::snprintf(id, sizeof id, "%07d", static_cast<int>(pid_I));
    const std::string prefix = std::string("touchframes.") + id + ".";
    EXPECT_LT(prefix.size() + 8, std::string(kGlidewellMessageServerName).size());
    std::string found;
    FramesEventually([&] {
        std::error_code error;
        for (auto entry = fs::directory_iterator(runtime_I, error); !error && entry != fs::directory_iterator();
             entry.increment(error)) {
            const std::string name = entry->path().filename().string();
            if (name.size() == prefix.size() + 8 && name.rfind(prefix, 0) == 0 &&
                name.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos) {
                found = name;
                return true;
            }
        }
        return false;
    });
    return found;
}

// How often a process's main thread has waited and gone on (its voluntary
// context switches): a wake-up each, however busy the machine.
long WakeUps(pid_t pid_I)
{
    const std::string status = ReadFile("/proc/" + std::to_string(pid_I) + "/task/" + std::to_string(pid_I) + "/status");
    const std::string key = "\nvoluntary_ctxt_switches:";
    const size_t at = status.find(key);
    return at == std::string::npos ? -1 : std::stol(status.substr(at + key.size()));
}

// Words it does not take are one line naming the word, status 64 as the
// other programs end on a usage error, and so is a port name no socket can
// have; a runtime folder that is not there is said once, and touchframes
// waits there for a driver to start, until it is stopped (also when
// started with its stop signals blocked), waking less than once a second;
// one that cannot be made is one line naming it, status 1.
TEST(TouchFramesProcess, EachCaseIsOneLineOnStandardError)
{
    orveltest::TempDir tmp;
    const fs::path runtime = tmp.Path() / "runtime";
    std::ofstream(tmp.Path() / "file") << "not a folder\n";
    struct SCase {
        const char* what;
        std::vector<std::string> arguments;
        fs::path runtime;
        std::string said;   // the whole of standard error
        int status;         // -1: it waits, until SIGTERM ends it with 0
    };
    const std::string missing = (tmp.Path() / "missing" / "runtime").string();
    const std::string tooLong(120, 'p');
    const SCase cases[] = {
        {"an option", {"-x"}, runtime,
         "touchframes: unexpected argument \"-x\"; usage: touchframes [driver port]\n", 64},
        {"a second port", {"one", "two"}, runtime,
         "touchframes: unexpected argument \"two\"; usage: touchframes [driver port]\n", 64},
        {"an empty port name", {""}, runtime,
         "touchframes: \"\" cannot name a message port; usage: touchframes [driver port]\n", 64},
        {"a port name too long for a socket", {tooLong}, runtime,
         "touchframes: the message port " + runtime.string() + "/" + tooLong + " is too long a path for a socket (" +
             std::to_string(runtime.string().size() + 121) + " bytes, at most 107); usage: touchframes [driver port]\n",
         64},
        {"a runtime folder that does not exist", {}, missing,
         "touchframes: the runtime folder " + missing + " did not exist, so no touch driver runs there yet; "
             "waiting for its port " + kGlidewellMessageServerName + "\n",
         -1},
        {"a runtime folder that cannot be made", {}, tmp.Path() / "file" / "runtime",
         "the runtime folder " + (tmp.Path() / "file" / "runtime").string() + " cannot be made", 1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = StartTouchFrames(c.runtime, c.arguments);
        ASSERT_TRUE(run->Started());
        if (c.status < 0) {
            EXPECT_TRUE(run->RunsAfterSaying("waiting")) << run->Stderr();
            const long before = WakeUps(run->Pid());
            const auto from = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(3));
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
            EXPECT_LT(static_cast<double>(WakeUps(run->Pid()) - before), seconds) << "it looked for the driver often";
            run->Signal(SIGTERM);
            EXPECT_EQ(run->Wait(), 0);
            EXPECT_EQ(run->Stderr(), c.said);
            continue;
        }
        EXPECT_EQ(run->Wait(), c.status);
        const std::string said = run->Stderr();
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_EQ(said.rfind("touchframes: ", 0), 0u) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
}

// Takes the runtime folder away under the programs, which may make their
// sockets there again while it goes: what they made meanwhile goes too.
void TakeAway(const fs::path& folder_I)
{
    std::error_code error;
    for (int tries = 0; tries < 1000; ++tries) {
        fs::remove_all(folder_I, error);
        if (!error) {
            return;
        }
    }
    ADD_FAILURE() << folder_I << " could not be taken away: " << error.message();
}

// The driver playing the demonstration (at its own pace, about nine
// seconds of touches, then it quits) and touchframes beside it, in folders
// of their own; this process looks into their runtime folder.
class DemoWithTouchFrames {
public:
    DemoWithTouchFrames() : mFolders(mRoot.Path()), mRuntimeEnv("ORVEL_RUNTIME_DIR", mFolders.runtime.string()) {}
    // The programs end (killed when still running) before their folders go.
    ~DemoWithTouchFrames()
    {
        touchframes.reset();
        driver.reset();
    }

    const fs::path& Runtime() const { return mFolders.runtime; }

    void StartTouchFrames(const SOutput& output_I = {}, bool pipeSignalIgnored_I = false)
    {
        touchframes = ::StartTouchFrames(mFolders.runtime, {}, output_I, pipeSignalIgnored_I);
        mTouchFramesPort = TouchFramesPortIn(mFolders.runtime, touchframes->Pid());
    }
    // At the recording's own pace, or at virtual time; with `awaitClient_I`
    // the recording waits for touchframes's registration; with more `pads_I`
    // the demonstration's pad so many times at once.
    std::unique_ptr<ProgramRun> StartDriver(bool virtualTime_I = false, bool awaitClient_I = false,
                                            int pads_I = 1) const
    {
        orveltest::ChildEnvironment env;
        mFolders.AddTo(env);
        env.Add("ORVEL_PLATFORM_FILE=" +
                (virtualTime_I || pads_I > 1 ? DemoVariant(virtualTime_I, pads_I) : std::string(kDemo)));
        if (awaitClient_I) {
            env.Add("ORVEL_AWAIT_CLIENT=1");
        }
        // No system log: what the driver says lands on its standard error.
        env.Add("ORVEL_SYSLOG_SOCKET=" + (mRoot.Path() / "no-syslog").string());
        return std::make_unique<ProgramRun>(ORVEL_GLIDEWELL_PROGRAM, std::vector<std::string>{}, std::move(env));
    }

    // The demonstration's pad alone, plugged `plugAt_I` seconds after the
    // driver's start, its touches `later_I` seconds later than recorded.
    std::unique_ptr<ProgramRun> StartDriverWithLatePad(int plugAt_I, int later_I) const
    {
        std::string text = ReadFile(kDemo);
        const std::string recording = "../recordings/quarrin-demo.rec";
        text.replace(text.find(recording), recording.size(), ShiftedRecording(later_I));
        text.insert(text.find("      <Pace"), "      <PlugAt type=\"integer\">" + std::to_string(plugAt_I) + "</PlugAt>\n");
        return StartDriverOn(text, "late-pad.xml");
    }

    // The demonstration's pad twice at its own pace (tablet ids 1 and 2),
    // the second's touches `later_I` seconds later than recorded; the
    // recordings wait for touchframes to observe both.
    std::unique_ptr<ProgramRun> StartDriverWithSecondPadLater(int later_I) const
    {
        std::string text = ReadFile(DemoVariant(false, 2));
        const std::string recording = std::string(kRecording);
        text.replace(text.rfind(recording), recording.size(), ShiftedRecording(later_I));
        return StartDriverOn(text, "second-pad-later.xml", true);
    }
    // The demonstration's pad twice at its own pace (tablet ids 1 and 2),
    // the first's touches `later1_I` seconds later than recorded, the
    // second's `later2_I`; the recordings wait for touchframes to observe
    // both.
    std::unique_ptr<ProgramRun> StartDriverWithPadsLater(int later1_I, int later2_I) const
    {
        std::string text = ReadFile(DemoVariant(false, 2));
        const std::string recording = std::string(kRecording);
        text.replace(text.rfind(recording), recording.size(), ShiftedRecording(later2_I));
        text.replace(text.find(recording), recording.size(), ShiftedRecording(later1_I));
        return StartDriverOn(text, "pads-later.xml", true);
    }
    // The driver alone with its recordings waiting for a client, at
    // virtual time, under the descriptor limit `limit_I`.
    std::unique_ptr<ProgramRun> StartDriverUnder(rlim_t limit_I) const
    {
        return std::make_unique<ProgramRun>("/bin/sh", Limited(limit_I, {ORVEL_GLIDEWELL_PROGRAM}),
                                            RunEnvironment(true));
    }
    // tools/run-glidewell --frames with touchframes beside the driver, at
    // virtual time in these folders, under the descriptor limit `limit_I`.
    std::unique_ptr<ProgramRun> StartFramesRunUnder(rlim_t limit_I) const
    {
        const std::string script = ORVEL_TEST_FIXTURES "/../../../../tools/run-glidewell";
        return std::make_unique<ProgramRun>(
            "/bin/sh", Limited(limit_I, {script, "--frames", ORVEL_TOUCHFRAMES_PROGRAM, ORVEL_GLIDEWELL_PROGRAM}),
            RunEnvironment(false));
    }

    const std::string& TouchFramesPort() const { return mTouchFramesPort; }

    // The driver holds the runtime folder again (its lock, then its port:
    // a look-up would make the folder itself) and touchframes's port is
    // there again.
    bool FolderTakenBack() const
    {
        return ReadFile(mFolders.runtime / kGlidewellLockName) == std::to_string(driver->Pid()) + "\n" &&
               plat::MessagePortServerProcess(kGlidewellMessageServerName) == driver->Pid() &&
               plat::MessagePortServerProcess(TouchFramesPort()) == touchframes->Pid();
    }

    // Both programs' standard error, for failure messages.
    std::string Said() const
    {
        return "touchframes:\n" + (touchframes ? touchframes->Stderr() : "") +
               "driver:\n" + (driver ? driver->Stderr() : "");
    }

    std::unique_ptr<ProgramRun> touchframes;
    std::unique_ptr<ProgramRun> driver;

private:
    static constexpr const char* kDemo = ORVEL_TEST_FIXTURES "/../../../../resources/demo/quarrin-demo.xml";
    static constexpr const char* kRecording = ORVEL_TEST_FIXTURES "/../../../../resources/recordings/quarrin-demo.rec";

    // The words that run `command_I` under the descriptor limit `limit_I`
    // from a shell.
    static std::vector<std::string> Limited(rlim_t limit_I, std::vector<std::string> command_I)
    {
        std::vector<std::string> words{"-c", "ulimit -n " + std::to_string(limit_I) + " && exec \"$0\" \"$@\""};
        words.insert(words.end(), command_I.begin(), command_I.end());
        return words;
    }
    // The demonstration at virtual time in these folders; the driver's
    // recordings waiting for a client where `awaitClient_I` (the run script
    // asks that itself).
    orveltest::ChildEnvironment RunEnvironment(bool awaitClient_I) const
    {
        orveltest::ChildEnvironment env;
        mFolders.AddTo(env);
        env.Add("ORVEL_PLATFORM_FILE=" + DemoVariant(true, 1));
        env.Add("ORVEL_RUN_SUPERVISOR=" + std::string(ORVEL_RUN_SUPERVISOR_PROGRAM));
        if (awaitClient_I) {
            env.Add("ORVEL_AWAIT_CLIENT=1");
        }
        env.Add("ORVEL_SYSLOG_SOCKET=" + (mRoot.Path() / "no-syslog").string());
        return env;
    }

    // The demonstration's recording with its touches `later_I` seconds later,
    // made beside the folders; its path.
    std::string ShiftedRecording(int later_I) const
    {
        const fs::path shifted = mRoot.Path() / ("later-" + std::to_string(later_I) + ".rec");
        std::ifstream in(kRecording);
        std::ofstream out(shifted);
        bool reports = false;
        for (std::string line; std::getline(in, line);) {
            if (reports && !line.empty() && line[0] != '#') {
                const size_t space = line.find(' ');
                char at[32];
                std::snprintf(at, sizeof at, "%.6f", std::stod(line.substr(0, space)) + 1000.0 * later_I);
                line = at + line.substr(space);
            }
            reports = reports || line == "reports";
            out << line << "\n";
        }
        return shifted.string();
    }

    // The driver on the platform file `text_I`, written beside the folders.
    std::unique_ptr<ProgramRun> StartDriverOn(const std::string& text_I, const std::string& name_I,
                                              bool awaitClient_I = false) const
    {
        const fs::path file = mRoot.Path() / name_I;
        std::ofstream(file) << text_I;
        orveltest::ChildEnvironment env;
        mFolders.AddTo(env);
        env.Add("ORVEL_PLATFORM_FILE=" + file.string());
        if (awaitClient_I) {
            env.Add("ORVEL_AWAIT_CLIENT=1");
        }
        env.Add("ORVEL_SYSLOG_SOCKET=" + (mRoot.Path() / "no-syslog").string());
        return std::make_unique<ProgramRun>(ORVEL_GLIDEWELL_PROGRAM, std::vector<std::string>{}, std::move(env));
    }

    // The demonstration's platform file at virtual time, or with its pad
    // `pads_I` times (tablet ids 1, 2..., USB places apart), made beside the
    // folders.
    std::string DemoVariant(bool virtualTime_I, int pads_I) const
    {
        std::string text = ReadFile(kDemo);
        const auto replace = [&text](const std::string& from, const std::string& to) {
            const size_t at = text.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos) {
                text.replace(at, from.size(), to);
            }
        };
        if (virtualTime_I) {
            replace("<Pace type=\"string\">Original</Pace>", "<Pace type=\"string\">Virtual</Pace>");
        }
        replace("../recordings/", ORVEL_TEST_FIXTURES "/../../../../resources/recordings/");
        const std::string open = "<Sensors type=\"array\">";
        const size_t from = text.find(open) + open.size();
        const size_t to = text.find("</Sensors>");
        const std::string pad = text.substr(from, to - from);
        std::string pads;
        for (int id = 1; id <= pads_I; ++id) {
            std::string each = pad;
            const std::string tablet = "<TabletSystemID type=\"integer\">1</TabletSystemID>";
            each.replace(each.find(tablet), tablet.size(),
                         "<TabletSystemID type=\"integer\">" + std::to_string(id) +
                             "</TabletSystemID><LocationID type=\"integer\">" + std::to_string(0x14000000 + id * 0x100000) +
                             "</LocationID>");
            pads += each;
        }
        text.replace(from, to - from, pads);
        const fs::path file = mRoot.Path() / "demo-variant.xml";
        std::ofstream(file) << text;
        return file.string();
    }

    orveltest::TempDir mRoot;
    orveltest::SRunFolders mFolders;
    orveltest::ScopedEnv mRuntimeEnv;
    std::string mTouchFramesPort;
};

// A client that stops reading (touchframes held stopped, its output unread)
// holds the quitting driver up for the quit's time only, at the
// recording's own pace and at virtual time, whose clock stands still while
// the driver waits for its delivery: the driver ends by itself, with 0.
TEST(TouchFramesProcess, AClientThatStopsReadingHoldsTheQuitUpForItsTimeOnly)
{
    for (const bool virtualTime : {false, true}) {
        SCOPED_TRACE(virtualTime ? "at virtual time" : "at its own pace");
        DemoWithTouchFrames demo;
        demo.StartTouchFrames(SOutput{false, {}});
        ASSERT_TRUE(demo.touchframes->RunsAfterSaying("waiting")) << demo.Said();
        demo.driver = demo.StartDriver(virtualTime, true);
        // The recording waits for it.
        ASSERT_TRUE(demo.touchframes->RunsAfterSaying("observing device 1")) << demo.Said();
        demo.touchframes->Signal(SIGSTOP);
        // A hang guard: the recording plays, and the quit takes 3 s at most.
        EXPECT_EQ(demo.driver->Wait(std::chrono::seconds(90)), 0) << demo.Said();
        demo.touchframes->Signal(SIGCONT);
    }
}

// Per device of touchframes's lines, what is wrong with its touches: a
// contact whose last state is not "up" (a finger left down for the client),
// or no frame at all; empty when every touch of every device ended.
std::string TouchesLeftDown(const std::string& lines_I, int devices_I)
{
    std::map<int, std::map<int, std::string>> last;   // device, contact: its last state
    for (size_t at = 0; at < lines_I.size();) {
        const size_t end = lines_I.find('\n', at);
        const std::string line = lines_I.substr(at, end - at);
        at = end == std::string::npos ? lines_I.size() : end + 1;
        const int device = std::stoi(line.substr(line.find("\"device\":") + 9));
        auto& contacts = last[device];
        for (size_t id = line.find("{\"id\":"); id != std::string::npos; id = line.find("{\"id\":", id + 1)) {
            const size_t state = line.find("\"state\":\"", id) + 9;
            contacts[std::stoi(line.substr(id + 6))] = line.substr(state, line.find('"', state) - state);
        }
    }
    std::string wrong;
    for (int device = 1; device <= devices_I; ++device) {
        if (last[device].empty()) {
            wrong += "device " + std::to_string(device) + " sent no frame; ";
        }
        for (const auto& [contact, state] : last[device]) {
            if (state != "up") {
                wrong += "device " + std::to_string(device) + " left contact " + std::to_string(contact) + " " +
                         state + "; ";
            }
        }
    }
    return wrong;
}

// The demonstration's pad three times at once, at its own pace, beside
// three touchframes: one prompt, one held stopped and one whose output
// nobody reads. Each pad's touches are its own and each client is sent at
// its own pace: the prompt one shows every touch of each pad to its lift,
// loses nothing (the driver's notice counts none) and ends with 0; the
// stalled ones, dropped in their time, cost it nothing, and the stopped one,
// let go once the driver has ended, cannot tell it had every frame (it had
// not: status 2).
TEST(TouchFramesProcess, ThreePadsAtOnceReachAPromptClientWholeBesideStalledOnes)
{
    constexpr int kPads = 3;
    DemoWithTouchFrames demo;
    demo.StartTouchFrames();
    const auto stopped = ::StartTouchFrames(demo.Runtime());
    const auto deaf = ::StartTouchFrames(demo.Runtime(), {}, SOutput{false, {}});
    for (const ProgramRun* each : {demo.touchframes.get(), stopped.get(), deaf.get()}) {
        ASSERT_TRUE(each->RunsAfterSaying("waiting")) << demo.Said() << each->Stderr();
    }
    demo.driver = demo.StartDriver(false, true, kPads);
    const std::string lastDevice = "observing device " + std::to_string(kPads);
    ASSERT_TRUE(stopped->RunsAfterSaying(lastDevice)) << demo.Said() << stopped->Stderr();
    stopped->Signal(SIGSTOP);
    EXPECT_EQ(demo.driver->Wait(std::chrono::seconds(90)), 0) << demo.Said();

    EXPECT_EQ(demo.touchframes->Wait(), 0) << demo.Said();
    EXPECT_TRUE(demo.touchframes->Stderr().ends_with(kGone)) << demo.Said();
    EXPECT_NE(demo.touchframes->Stderr().find(lastDevice), std::string::npos) << demo.Said();
    EXPECT_EQ(TouchesLeftDown(demo.touchframes->Stdout(), kPads), "");
    for (int pad = 1; pad <= kPads; ++pad) {
        EXPECT_EQ(Count(demo.touchframes->Stdout(), "{\"device\":" + std::to_string(pad) + ",\"frame\":"), kDemoFrames)
            << "device " << pad;
    }

    // It prints what had come and ends by itself: a hang guard, as for the
    // driver, long enough for a machine six runs like this one share a
    // processor of (20 s were not).
    stopped->Signal(SIGCONT);
    EXPECT_EQ(stopped->Wait(std::chrono::seconds(90)), kLostFrames) << stopped->Stderr();
    deaf->Signal(SIGTERM);
    deaf->Wait();
}

// tools/run-glidewell --frames plays the whole run under the smallest
// descriptor limit the driver waiting for its client says it starts at (its
// refusal under a lower one names it): touchframes registers, no connection
// waits for a descriptor, every frame is shown, and the run ends with 0.
TEST(TouchFramesProcess, TheFramesRunIsWholeAtTheSmallestDescriptorLimitTheDriverNames)
{
    DemoWithTouchFrames demo;
    const auto refused = demo.StartDriverUnder(6);
    ASSERT_EQ(refused->Wait(), 1) << refused->Stderr();
    const unsigned long long limit = orveltest::DescriptorLimitsSaid(refused->Stderr()).startsAt;
    ASSERT_GT(limit, 6u) << refused->Stderr();
    EXPECT_NE(refused->Stderr().find("the multi-touch client it waits for"), std::string::npos) << refused->Stderr();

    const auto run = demo.StartFramesRunUnder(static_cast<rlim_t>(limit));
    EXPECT_EQ(run->Wait(std::chrono::seconds(90)), 0) << run->Stderr();
    EXPECT_EQ(Count(run->Stdout(), "{\"device\":1,\"frame\":"), kDemoFrames) << run->Stderr();
    EXPECT_TRUE(run->Stderr().ends_with(kGone)) << run->Stderr();
    EXPECT_EQ(run->Stderr().find("running out of file descriptors"), std::string::npos) << run->Stderr();
}

// A client the driver drops (touchframes held stopped past the send time)
// hears it at once, whatever else registers: the driver hangs up the
// connection that sent its frames as it drops it. Let go, touchframes
// prints what had come, registers again and says once that frames were
// missed; the second pad's touches, later, are shown whole, and the line
// that says the driver has gone says what was missed.
TEST(TouchFramesProcess, DroppedByTheDriverItHearsTheHangUpAndRegistersAgain)
{
    constexpr int kLater = 12;
    DemoWithTouchFrames demo;
    demo.StartTouchFrames();
    ASSERT_TRUE(demo.touchframes->RunsAfterSaying("waiting")) << demo.Said();
    demo.driver = demo.StartDriverWithSecondPadLater(kLater);
    ASSERT_TRUE(demo.touchframes->RunsAfterSaying("observing device 2")) << demo.Said();
    demo.touchframes->Signal(SIGSTOP);
    // Dropped once the driver holds its registration no more.
    MultiTouchAPIClient::Registration held;
    held.port = demo.TouchFramesPort();
    held.app = held.port;
    held.mode = MultiTouchAPIClient::kObserver;
    held.device = 1;
    EXPECT_TRUE(FramesEventually([&] {
        return MultiTouchAPIClient::Send(kGlidewellMessageServerName, ECommandSet, held, &held.rect) ==
                   ORVSTATUS_OBJECT_NOT_FOUND ||
               !demo.driver->Running();
    })) << demo.Said();
    demo.touchframes->Signal(SIGCONT);
    EXPECT_EQ(demo.driver->Wait(std::chrono::seconds(90)), 0) << demo.Said();
    EXPECT_EQ(demo.touchframes->Wait(), kLostFrames) << demo.Said();
    const std::string said = demo.touchframes->Stderr();
    EXPECT_EQ(Count(said, "the touch driver dropped it"), 1u) << said;
    EXPECT_TRUE(said.ends_with("; frames were missed while it had dropped touchframes\n")) << said;
    const std::string frames = demo.touchframes->Stdout();
    EXPECT_LT(Count(frames, "{\"device\":1,\"frame\":"), kDemoFrames);
    EXPECT_EQ(Count(frames, "{\"device\":2,\"frame\":"), kDemoFrames) << said;
}

// Makes clients of the driver go (`go_I`) and expects `dropped_I` to hold
// soon after (within 1.5 s where the driver kept up; a minute at most),
// the driver still running; then stops the driver.
void ExpectDroppedSoonAfter(DemoWithTouchFrames& demo_I, const std::function<void()>& go_I,
                            const std::function<bool()>& dropped_I)
{
    const std::vector<pid_t> pids{demo_I.driver->Pid()};
    orveltest::CKeptUpProbe probe([pids] { return pids; });
    go_I();
    const auto from = std::chrono::steady_clock::now();
    EXPECT_TRUE(FramesEventually([&] { return dropped_I() || !demo_I.driver->Running(); }))
        << "still registered a minute after it went";
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    EXPECT_TRUE(demo_I.driver->Running()) << demo_I.Said();
    if (orveltest::CKeptUpProbe::KeptUp(probe.Stop())) {
        EXPECT_LT(took, 1.5) << "dropped " << took << " s after it went";
    }
    demo_I.driver->Signal(SIGTERM);
    demo_I.driver->Wait(std::chrono::seconds(30));
}

// touchframes killed without a word (SIGKILL) beside the real driver, two
// pads of which one plays at once or later: its registrations are dropped
// within about a second, from its connection's hang-up, whether its pads
// are quiet, one plays, or one has played out (unplugged after its last
// report) and the other is quiet.
TEST(TouchFramesProcess, KilledItIsDroppedWithinASecondItsPadsQuietPlayingOrGone)
{
    constexpr int kQuiet = 60;
    enum class EPads { Quiet, Playing, Gone };
    for (const EPads pads : {EPads::Quiet, EPads::Playing, EPads::Gone}) {
        SCOPED_TRACE(pads == EPads::Quiet ? "its pads quiet" : pads == EPads::Playing ? "a pad playing" : "a pad gone");
        DemoWithTouchFrames demo;
        demo.StartTouchFrames();
        ASSERT_TRUE(demo.touchframes->RunsAfterSaying("waiting")) << demo.Said();
        demo.driver = demo.StartDriverWithPadsLater(pads == EPads::Quiet ? kQuiet : 0, kQuiet);
        ASSERT_TRUE(demo.touchframes->RunsAfterSaying("observing device 2")) << demo.Said();
        const auto shown = [&demo] { return Count(demo.touchframes->Stdout(), "{\"device\":1,\"frame\":"); };
        if (pads == EPads::Playing) {
            ASSERT_TRUE(FramesEventually([&] { return shown() >= 50 || !demo.touchframes->Running(); }));
        } else if (pads == EPads::Gone) {
            // Its last frame shown: the pad is unplugged after its last
            // report.
            ASSERT_TRUE(FramesEventually([&] { return shown() == kDemoFrames || !demo.touchframes->Running(); }))
                << demo.Said();
        }
        MultiTouchAPIClient::Registration held;
        held.port = demo.TouchFramesPort();
        held.app = held.port;
        held.mode = MultiTouchAPIClient::kObserver;
        held.device = 2;
        const auto status = [&held] {
            return MultiTouchAPIClient::Send(kGlidewellMessageServerName, ECommandSet, held, &held.rect);
        };
        ASSERT_TRUE(demo.touchframes->Running()) << demo.Said();
        ASSERT_EQ(status(), ORVSTATUS_SUCCESS) << "not registered before it was killed";
        ExpectDroppedSoonAfter(demo, [&demo] { demo.touchframes->Signal(SIGKILL); },
                               [&status] { return status() == ORVSTATUS_OBJECT_NOT_FOUND; });
        demo.touchframes->Wait();
    }
}

// Eight clients of the real driver, each of an application of its own,
// register before they make their ports (the pads quiet: the recordings
// wait for a client that observes them); once made, each port is connected
// to with no frame to send, and once they go (their ports closed, as by a
// kill) each is dropped within about a second.
TEST(TouchFramesProcess, ClientsWhosePortsCameAfterTheyRegisteredAreDroppedAsTheyGoThePadsQuiet)
{
    constexpr int kClients = 8;
    DemoWithTouchFrames demo;
    demo.driver = demo.StartDriverWithPadsLater(60, 60);
    ASSERT_TRUE(FramesEventually([&] {
        return !MultiTouchAPIClient::DeviceIDs(kGlidewellMessageServerName).empty() || !demo.driver->Running();
    })) << demo.Said();
    struct SLate {
        MultiTouchAPIClient::Registration registration;
        std::string path;
        int listener = -1;
    };
    std::vector<SLate> late(kClients);
    for (int i = 0; i < kClients; ++i) {
        SLate& each = late[static_cast<size_t>(i)];
        each.registration.port = "latecomer." + std::to_string(::getpid()) + "." + std::to_string(i);
        each.registration.app = "com.example.Latecomer." + std::to_string(i);
        each.registration.mode = MultiTouchAPIClient::kObserver;
        each.registration.device = 1;
        each.path = plat::MessagePortPath(each.registration.port);
        ASSERT_EQ(MultiTouchAPIClient::Send(kGlidewellMessageServerName, ECommandCreate, each.registration),
                  ORVSTATUS_SUCCESS);
    }
    for (SLate& each : late) {
        each.listener = orveltest::BoundUnixSocket(SOCK_STREAM, each.path);
        ASSERT_GE(each.listener, 0);
    }
    for (const SLate& each : late) {
        pollfd ready{each.listener, POLLIN, 0};
        ASSERT_TRUE(FramesEventually([&] { return ::poll(&ready, 1, 0) == 1 || !demo.driver->Running(); }) &&
                    demo.driver->Running())
            << each.registration.app << ": its port was never connected to\n"
            << demo.Said();
    }
    ExpectDroppedSoonAfter(
        demo,
        [&late] {
            for (SLate& each : late) {
                ::close(each.listener);
                ::unlink(each.path.c_str());
            }
        },
        [&late] {
            return std::none_of(late.begin(), late.end(), [](const SLate& each) {
                return MultiTouchAPIClient::Send(kGlidewellMessageServerName, ECommandSet, each.registration,
                                                 &each.registration.rect) != ORVSTATUS_OBJECT_NOT_FOUND;
            });
        });
}

// The longest any one thread of a process waited for a processor between
// two counts (a thread new since the first from its start).
std::chrono::milliseconds LongestWait(const std::map<std::string, int64_t>& before_I,
                                      const std::map<std::string, int64_t>& after_I)
{
    int64_t longest = 0;
    for (const auto& [thread, waited] : after_I) {
        const auto then = before_I.find(thread);
        longest = std::max(longest, waited - (then == before_I.end() ? 0 : then->second));
    }
    return std::chrono::milliseconds(longest / 1'000'000);
}

// A pad plugged while touchframes runs, its looks of the driver's first
// seconds over, is observed within about a second: its first touch, three
// seconds after the plug, and every one after are shown whole. Meanwhile,
// nothing changing, it looks once a second: the timer's wake and the
// answers'.
// How soon is counted from the moment the driver lists the pad, as this
// test sees it by asking the driver as the plug comes due. Later than
// about a second (1.5 s) is put down to the machine only as far as the
// machine was late meanwhile (the longest any one thread of the driver, and
// of touchframes, waited for a processor, and this test's own lateness in
// seeing it said), and the test says so, skipped; beyond that it fails.
// Frames missing after an observation in time are put down to the machine
// only where it did not keep up while they came.
TEST(TouchFramesProcess, APadPluggedWhileItRunsIsObservedWithinAboutASecond)
{
    using std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;
    constexpr auto kPlugAt = std::chrono::seconds(5);
    constexpr milliseconds kPrompt{1500};
    DemoWithTouchFrames demo;
    demo.StartTouchFrames();
    ASSERT_TRUE(demo.touchframes->RunsAfterSaying("waiting")) << demo.Said();
    demo.driver = demo.StartDriverWithLatePad(static_cast<int>(kPlugAt.count()), 2);
    const pid_t driver = demo.driver->Pid();
    const pid_t touchframes = demo.touchframes->Pid();
    const auto ended = [&demo] { return !demo.touchframes->Running() || !demo.driver->Running(); };
    const auto said = [&demo] { return demo.touchframes->Stderr().find("observing device 1") != std::string::npos; };
    // The plug is due 5 s after the driver's recordings start, once it has
    // made its port.
    FramesEventually([&] { return fs::exists(demo.Runtime() / kGlidewellMessageServerName) || ended(); });
    std::this_thread::sleep_until(Clock::now() + kPlugAt - milliseconds(500));
    FramesEventually([&] {
        return !MultiTouchAPIClient::DeviceIDs(kGlidewellMessageServerName).empty() || said() || ended();
    });
    const auto listed = Clock::now();
    orveltest::CKeptUpProbe seeing;
    const auto driverWaits = orveltest::ThreadWaits(driver);
    const auto touchframesWaits = orveltest::ThreadWaits(touchframes);
    FramesEventually([&] { return said() || ended(); });
    const auto observed = Clock::now();
    const milliseconds late = LongestWait(driverWaits, orveltest::ThreadWaits(driver)) +
                              LongestWait(touchframesWaits, orveltest::ThreadWaits(touchframes)) +
                              milliseconds(seeing.Stop());
    ASSERT_FALSE(ended()) << demo.Said();
    // The pids as started: the probe runs on its own thread until both have
    // ended, and is stopped before either is reaped.
    const std::vector<pid_t> pids{driver, touchframes};
    orveltest::CKeptUpProbe probe([pids] { return pids; });
    const long before = WakeUps(touchframes);
    const auto from = Clock::now();
    std::this_thread::sleep_for(milliseconds(1500));
    const long wakes = WakeUps(touchframes) - before;
    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    FramesEventually([&demo] { return !demo.driver->Running() && !demo.touchframes->Running(); });
    const bool keptUp = orveltest::CKeptUpProbe::KeptUp(probe.Stop());
    EXPECT_EQ(demo.driver->Wait(std::chrono::seconds(90)), 0) << demo.Said();
    const int status = demo.touchframes->Wait();
    const size_t shown = Count(demo.touchframes->Stdout(), "{\"device\":1,\"frame\":");

    const auto after = std::chrono::duration_cast<milliseconds>(observed - listed);
    const std::string when = "observed " + std::to_string(after.count()) +
                             " ms after the driver listed it, the machine " + std::to_string(late.count()) +
                             " ms late meanwhile";
    if (after > kPrompt) {
        ASSERT_LE(after, kPrompt + late) << when << "\n" << demo.Said();
        GTEST_SKIP() << "the machine did not keep up: " << when;
    }
    if (shown < kDemoFrames && !keptUp) {
        GTEST_SKIP() << "the machine did not keep up while the frames came: " << shown << " of the pad's frames shown, "
                     << when;
    }
    EXPECT_EQ(shown, kDemoFrames) << when << "\n" << demo.Said();
    EXPECT_EQ(status, 0) << demo.Said();
    if (keptUp) {
        EXPECT_LT(static_cast<double>(wakes), 3 * seconds + 2) << "it looked more than once a second";
    }
}

// At virtual time the recordings of two pads wait for the client to have
// registered for both, one device at a time, so that it is sent every frame
// of each, and says so (0).
TEST(TouchFramesProcess, AtVirtualTimeTwoPadsWaitForTheClientToObserveBoth)
{
    constexpr int kPads = 2;
    DemoWithTouchFrames demo;
    demo.StartTouchFrames();
    ASSERT_TRUE(demo.touchframes->RunsAfterSaying("waiting")) << demo.Said();
    demo.driver = demo.StartDriver(true, true, kPads);
    EXPECT_EQ(demo.driver->Wait(std::chrono::seconds(90)), 0) << demo.Said();
    EXPECT_EQ(demo.touchframes->Wait(), 0) << demo.Said();
    EXPECT_EQ(TouchesLeftDown(demo.touchframes->Stdout(), kPads), "");
    for (int pad = 1; pad <= kPads; ++pad) {
        EXPECT_EQ(Count(demo.touchframes->Stdout(), "{\"device\":" + std::to_string(pad) + ",\"frame\":"), kDemoFrames)
            << "device " << pad << "\n" << demo.Said();
    }
}

// The runtime folder cleaned away twice while touchframes prints the
// demonstration's frames: touchframes makes its port there again and waits
// for the driver, which takes the folder back within seconds and goes on
// sending; touchframes says the driver has gone, and what it did not send,
// only once the driver has ended (here by itself, once the recording has
// played): every frame is shown or counted, status 0 when all are shown.
TEST(TouchFramesProcess, FramesGoOnThroughARuntimeFolderTakenAwayAndEndOnlyWithTheDriver)
{
    DemoWithTouchFrames demo;
    demo.StartTouchFrames();
    ASSERT_TRUE(demo.touchframes->RunsAfterSaying("waiting")) << demo.Said();
    demo.driver = demo.StartDriver(false, true);
    ASSERT_TRUE(FramesEventually([&] { return demo.touchframes->Lines() > 0 || !demo.touchframes->Running(); }));
    ASSERT_GT(demo.touchframes->Lines(), 0u) << demo.Said();
    for (int removal = 1; removal <= 2; ++removal) {
        SCOPED_TRACE("removal " + std::to_string(removal));
        TakeAway(demo.Runtime());
        ASSERT_TRUE(FramesEventually([&] { return demo.FolderTakenBack() || !demo.touchframes->Running(); }));
        ASSERT_TRUE(demo.touchframes->Running()) << demo.Said();
        ASSERT_TRUE(demo.FolderTakenBack()) << demo.Said();
    }
    const size_t linesWhenBack = demo.touchframes->Lines();

    EXPECT_EQ(demo.driver->Wait(std::chrono::seconds(90)), 0) << demo.Said();
    const int status = demo.touchframes->Wait();
    const std::string said = demo.touchframes->Stderr();
    EXPECT_EQ(Count(said, "the touch driver has gone"), 1u) << said;
    const std::optional<size_t> notSent = NotSentSaid(said);
    ASSERT_TRUE(notSent.has_value()) << said;
    EXPECT_EQ(status, *notSent == 0 ? 0 : kLostFrames) << said;
    const std::string frames = demo.touchframes->Stdout();
    EXPECT_GT(demo.touchframes->Lines(), linesWhenBack) << "no frame came after the folder was back";
    EXPECT_EQ(Count(frames, "{\"device\":1,\"frame\":"), demo.touchframes->Lines()) << frames;
    EXPECT_EQ(demo.touchframes->Lines() + *notSent, kDemoFrames) << said;
}

// How touchframes beside the playing demonstration ends, or does not:
// a driver killed, also while its folder is away, is gone without its
// closing notice, so that touchframes cannot tell what it missed (status
// 2), and so is one whose port another driver serves by the time
// touchframes looks again (touchframes held stopped meanwhile); one that
// another driver takes the folder over from ends as a driver quits, its
// clients told first (touchframes asks the driver it knows, never the
// other one, and says no drop); a folder taken away before the driver
// starts leaves touchframes's port there again for the driver to send to,
// and its quit is told too; a stop signal ends touchframes alone, with 0.
TEST(TouchFramesProcess, ItEndsWhenTheDriverHasGoneAndOnlyThen)
{
    enum class EEnd { Stopped, Told, Untold };
    struct SCase {
        const char* what;
        bool removedBeforeTheDriver;
        std::function<void(DemoWithTouchFrames&)> act;
        EEnd end;
    };
    const SCase cases[] = {
        // Waited for: touchframes may see its end before it can be reaped.
        {"the driver killed", false,
         [](DemoWithTouchFrames& demo) {
             demo.driver->Signal(SIGKILL);
             EXPECT_EQ(demo.driver->Wait(), -1);
         },
         EEnd::Untold},
        {"the driver killed while its folder is away", false,
         [](DemoWithTouchFrames& demo) {
             TakeAway(demo.Runtime());
             demo.driver->Signal(SIGKILL);
             EXPECT_EQ(demo.driver->Wait(), -1);
         },
         EEnd::Untold},
        {"another driver serving the port", false,
         [](DemoWithTouchFrames& demo) {
             demo.touchframes->Signal(SIGSTOP);
             demo.driver->Signal(SIGKILL);
             EXPECT_EQ(demo.driver->Wait(), -1);
             demo.driver = demo.StartDriver();
             EXPECT_TRUE(FramesEventually([&] {
                 return plat::MessagePortServerProcess(kGlidewellMessageServerName) == demo.driver->Pid();
             })) << demo.Said();
             demo.touchframes->Signal(SIGCONT);
             // Not at the end of the second driver's recording: at its next look.
             EXPECT_TRUE(FramesEventually([&] { return !demo.touchframes->Running() || !demo.driver->Running(); }));
             EXPECT_TRUE(demo.driver->Running()) << demo.Said();
         },
         EEnd::Untold},
        {"another driver taking the folder over", false,
         [](DemoWithTouchFrames& demo) {
             // Held stopped until the second driver holds the lock and the
             // port, so that it finds them taken at its next look.
             demo.driver->Signal(SIGSTOP);
             fs::remove(demo.Runtime() / kGlidewellLockName);
             fs::remove(demo.Runtime() / kGlidewellMessageServerName);
             std::unique_ptr<ProgramRun> second = demo.StartDriver();
             EXPECT_TRUE(FramesEventually([&] {
                 return plat::MessagePortServerProcess(kGlidewellMessageServerName) == second->Pid() ||
                        !second->Running();
             })) << demo.Said() << second->Stderr();
             demo.driver->Signal(SIGCONT);
             EXPECT_EQ(demo.driver->Wait(), 1) << demo.Said();
             EXPECT_NE(demo.driver->Stderr().find("has taken the runtime folder"), std::string::npos) << demo.Said();
             demo.driver = std::move(second);
         },
         EEnd::Told},
        {"the folder taken away before the driver started", true,
         [](DemoWithTouchFrames& demo) { demo.driver->Signal(SIGTERM); }, EEnd::Told},
        {"touchframes stopped", false,
         [](DemoWithTouchFrames& demo) {
             demo.touchframes->Signal(SIGTERM);
             EXPECT_EQ(demo.touchframes->Wait(), 0);
             EXPECT_TRUE(demo.driver->Running()) << demo.Said();
         },
         EEnd::Stopped},
        {"touchframes stopped while the driver does not answer", false,
         [](DemoWithTouchFrames& demo) {
             demo.driver->Signal(SIGSTOP);
             demo.touchframes->Signal(SIGTERM);
             EXPECT_EQ(demo.touchframes->Wait(), 0);
             demo.driver->Signal(SIGCONT);
         },
         EEnd::Stopped},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        DemoWithTouchFrames demo;
        demo.StartTouchFrames();
        ASSERT_TRUE(demo.touchframes->RunsAfterSaying("waiting")) << demo.Said();
        if (c.removedBeforeTheDriver) {
            TakeAway(demo.Runtime());
        }
        demo.driver = demo.StartDriver();
        ASSERT_TRUE(FramesEventually([&] { return demo.touchframes->Lines() > 0 || !demo.touchframes->Running(); }));
        ASSERT_GT(demo.touchframes->Lines(), 0u) << demo.Said();
        const std::unique_ptr<ProgramRun>& touchframes = demo.touchframes;
        c.act(demo);
        const int status = touchframes->Started() ? touchframes->Wait() : 0;
        const std::string said = touchframes->Stderr();
        // Told: what the quitting driver did not send, maybe some on a busy
        // machine, which is then lost frames.
        const std::optional<size_t> notSent = NotSentSaid(said);
        EXPECT_EQ(status, c.end == EEnd::Untold || notSent.value_or(0) > 0 ? kLostFrames : 0) << demo.Said();
        EXPECT_EQ(Count(said, "the touch driver has gone"), c.end == EEnd::Stopped ? 0u : 1u) << demo.Said();
        EXPECT_EQ(notSent.has_value(), c.end == EEnd::Told) << demo.Said();
        EXPECT_EQ(said.ends_with(kGoneUntold), c.end == EEnd::Untold) << demo.Said();
        EXPECT_EQ(Count(said, kFramesWereMissed), 0u) << demo.Said();
        if (demo.driver->Running()) {
            demo.driver->Signal(SIGTERM);
            EXPECT_EQ(demo.driver->Wait(), 255) << demo.Said();
        }
    }
}

// An output that takes no frame (a full disk; a pipe whose reader has gone,
// SIGPIPE ignored) ends touchframes beside the playing driver at its first
// frame: one line naming the output and the system's reason, status 1, and
// nothing said of the driver, which plays on.
TEST(TouchFramesProcess, AnOutputThatTakesNoFrameEndsItWithTheReason)
{
    struct SCase {
        const char* what;
        SOutput output;
        bool pipeSignalIgnored;
        const char* said;
    };
    const SCase cases[] = {
        {"a full disk", {true, "/dev/full"}, false,
         "touchframes: cannot write its frames to standard output (/dev/full): No space left on device\n"},
        {"a reader gone", {false, {}}, true, "touchframes: cannot write its frames to standard output: Broken pipe\n"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        DemoWithTouchFrames demo;
        demo.StartTouchFrames(c.output, c.pipeSignalIgnored);
        demo.touchframes->CloseUnreadOutput();
        ASSERT_TRUE(demo.touchframes->RunsAfterSaying("waiting")) << demo.Said();
        demo.driver = demo.StartDriver();
        EXPECT_TRUE(FramesEventually([&] { return !demo.touchframes->Running(); })) << demo.Said();
        EXPECT_EQ(demo.touchframes->Wait(), 1) << demo.Said();
        const std::string said = demo.touchframes->Stderr();
        EXPECT_TRUE(said.ends_with(c.said)) << said;
        EXPECT_EQ(Count(said, "cannot write"), 1u) << said;
        EXPECT_EQ(Count(said, kGone), 0u) << said;
        EXPECT_NE(said.find("touchframes: observing device 1"), std::string::npos) << said;
    }
}

// A stand-in driver in this process: its device list holds one device of
// tablet system id 1 (none once `device` is cleared), and it counts the
// registrations it is sent (answered `createStatus`) and the looks at its
// device list. Until `holds` is cleared (it has dropped the
// client), it holds what was registered: a rectangle set for it is taken,
// otherwise refused.
class StandInDriver : public CMessagingServerHandler {
public:
    uint16_t HandleEventPacket(CEventPacket& packet_IO) override
    {
        uint16_t status = ORVSTATUS_SUCCESS;
        if (packet_IO.Command() == ECommandGet) {
            looks += packet_IO.ObjectKey(2)->ReferenceInt() == 0 ? 1 : 0;
            if (packet_IO.ObjectKey(2)->ReferenceInt() != 0 || !device) {
                status = ORVSTATUS_API_BAD_PARAMETER;
            } else {
                packet_IO.PackData_<int16_t>(1);
            }
        } else if (packet_IO.Command() == ECommandCreate) {
            ++registrations;
            status = createStatus;
            holds = holds || status == ORVSTATUS_SUCCESS;
        } else if (packet_IO.Command() == ECommandSet) {
            if (!holds) {
                status = ORVSTATUS_OBJECT_NOT_FOUND;
            }
            if (whenAsked) {
                const std::function<void()> once = std::move(whenAsked);
                whenAsked = nullptr;
                once();
            }
        }
        packet_IO.SetStatus(status);
        return status;
    }

    int registrations = 0;
    // Looks at the device list (its first place asked).
    int looks = 0;
    bool holds = false;
    bool device = true;
    // The answer to a registration.
    uint16_t createStatus = ORVSTATUS_SUCCESS;
    // Called once, when a set comes, its answer decided but not sent.
    std::function<void()> whenAsked;
};

// A frame packet as the driver sends it to a client's port.
plat::MessagePortBytes StandInFramePacket(int64_t number_I)
{
    auto frame = CSettingsMap::New();
    frame->SetKeyAndInteger("MultiTouchDeviceID", 1);
    frame->SetKeyAndInteger("MultiTouchFrameNumber", number_I);
    CEventPacket packet;
    packet.SetCommand(ECommandSet).AddKey(EObjectIDMultiTouchAPI).AddKey(EParameterIDMultiTouchEvent);
    packet.PackData_(frame);
    plat::MessagePortBytes bytes(packet.GetSerializedSize());
    EXPECT_TRUE(packet.SerializeToBuffer(bytes.data(), static_cast<uint32_t>(bytes.size())));
    return bytes;
}

// Sends frames 1, 2, ... to `port_I` as the driver does, `most_I` at most,
// until one cannot be written within a second (the client takes none); how
// many went whole. The connection closes after them.
int64_t SendStandInFramesUntilFull(const std::string& port_I, int64_t most_I = 100000)
{
    const auto client = plat::RemoteMessagePort::Lookup(port_I);
    EXPECT_NE(client, nullptr);
    int64_t sent = 0;
    while (client && sent < most_I &&
           client->SendOneWay(kMessageIDEventPacket, StandInFramePacket(sent + 1), 1.0) == plat::MessagePortResult::Success) {
        ++sent;
    }
    return sent;
}

// The stand-in serving the driver's port of a runtime folder of its own.
class StandInDriverRun {
public:
    StandInDriverRun() : mRuntimeEnv("ORVEL_RUNTIME_DIR", Runtime().string())
    {
        CMacMessagingServer* made = nullptr;
        EXPECT_EQ(CMacMessagingServer::AllocateAndInitInstance(kGlidewellMessageServerName, driver, made),
                  ORVSTATUS_SUCCESS);
        server.reset(made);
    }

    fs::path Runtime() const { return mRoot.Path() / "runtime"; }

    StandInDriver driver;
    std::unique_ptr<CMacMessagingServer> server;

private:
    orveltest::TempDir mRoot;
    orveltest::ScopedEnv mRuntimeEnv;
};

// A client the driver drops while it is stopped past the driver's send
// time: once it goes on, it prints every frame that had come whole, asks
// the driver, registers again and says once that frames were missed (the
// hang-ups of the connections that sent them asked about once more each,
// however late they are heard: an answer asked for before it registered
// again is no second drop); then frames come again, and a stop ends it
// with status 2. Stopped for less, its frames come, it says nothing and a
// stop ends it with 0.
TEST(TouchFramesProcess, DroppedWhileStoppedItPrintsWhatCameAndRegistersAgain)
{
    for (const bool dropped : {true, false}) {
        SCOPED_TRACE(dropped ? "dropped" : "not dropped");
        StandInDriverRun run;
        const auto touchframes = StartTouchFrames(run.Runtime());
        const std::string port = TouchFramesPortIn(run.Runtime(), touchframes->Pid());
        ASSERT_TRUE(FramesEventually([&] { return run.driver.holds || !touchframes->Running(); }, true));
        ASSERT_EQ(run.driver.registrations, 1) << touchframes->Stderr();

        touchframes->Signal(SIGSTOP);
        const int64_t sent = SendStandInFramesUntilFull(port, dropped ? 100000 : 5);
        ASSERT_GT(sent, 0);
        // The driver lets the client go with its connection.
        run.driver.holds = !dropped;
        touchframes->Signal(SIGCONT);
        const int expectedRegistrations = dropped ? 2 : 1;
        ASSERT_TRUE(FramesEventually(
            [&] {
                return (run.driver.registrations == expectedRegistrations &&
                        touchframes->Lines() == static_cast<size_t>(sent)) ||
                       !touchframes->Running();
            },
            true))
            << touchframes->Stderr();
        ASSERT_TRUE(touchframes->Running()) << touchframes->Stderr();
        std::string expected;
        for (int64_t frame = 1; frame <= sent; ++frame) {
            expected += "{\"device\":1,\"frame\":" + std::to_string(frame) + ",";
        }
        std::string printed;
        const std::string out = touchframes->Stdout();
        for (size_t at = 0; at < out.size(); at = out.find('\n', at) + 1) {
            printed += out.substr(at, out.find("\"time\"", at) - at);
        }
        EXPECT_EQ(printed, expected);
        // A frame sent now comes: the client's port serves again.
        ASSERT_EQ(plat::RemoteMessagePort::Lookup(port)->SendOneWay(kMessageIDEventPacket, StandInFramePacket(99), 5),
                  plat::MessagePortResult::Success);
        EXPECT_TRUE(FramesEventually([&] { return touchframes->Lines() == static_cast<size_t>(sent) + 1; }, true));

        touchframes->Signal(SIGTERM);
        EXPECT_TRUE(FramesEventually([&] { return !touchframes->Running(); }, true));
        EXPECT_EQ(touchframes->Wait(), dropped ? kLostFrames : 0);
        EXPECT_EQ(Count(touchframes->Stderr(), kFramesWereMissed), dropped ? 1u : 0u) << touchframes->Stderr();
        EXPECT_EQ(run.driver.registrations, expectedRegistrations);
    }
}

// A registration the driver refuses (it takes no more clients of ours)
// is said once, naming the device and why, and asked for again at the pace
// of touchframes's looks at the device list, once a second, never in a
// loop: its tries are counted over a while (a loaded machine only makes
// fewer). The frames of a device refused were not shown: once taken, the
// device is observed, and touchframes ends with status 2, stopped or as the
// driver goes (said in that line too).
TEST(TouchFramesProcess, ARefusedRegistrationIsSaidOnceAndAskedForAgainAtTheLooksPace)
{
    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "stopped" : "the driver gone");
        StandInDriverRun run;
        run.driver.createStatus = ORVSTATUS_RESOURCE_FULL;
        const auto touchframes = StartTouchFrames(run.Runtime());
        ASSERT_TRUE(FramesEventually([&] { return run.driver.registrations > 0 || !touchframes->Running(); }, true));
        const int triesBefore = run.driver.registrations;
        const auto from = std::chrono::steady_clock::now();
        FramesEventually([&] { return std::chrono::steady_clock::now() - from > std::chrono::seconds(3); }, true);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
        const int tries = run.driver.registrations - triesBefore;
        EXPECT_LE(tries, seconds + 2) << "it asked again in a loop";
        EXPECT_GE(tries, 1) << "it did not ask again";
        EXPECT_GE(run.driver.looks, tries);
        const std::string refused = "touchframes: the touch driver refused to register it for device 1 (status "
                                    "0x020A: it takes no more clients of touchframes, or no more programs); it asks "
                                    "again once a second\n";
        EXPECT_EQ(touchframes->Stderr(), refused);

        run.driver.createStatus = ORVSTATUS_SUCCESS;
        ASSERT_TRUE(FramesEventually([&] { return run.driver.holds || !touchframes->Running(); }, true));
        EXPECT_TRUE(touchframes->RunsAfterSaying("observing device 1")) << touchframes->Stderr();
        if (stopped) {
            touchframes->Signal(SIGTERM);
        } else {
            run.server.reset();
        }
        EXPECT_TRUE(FramesEventually([&] { return !touchframes->Running(); }, true));
        EXPECT_EQ(touchframes->Wait(), kLostFrames);
        const std::string said = touchframes->Stderr();
        EXPECT_EQ(Count(said, "refused"), stopped ? 1u : 2u) << said;
        if (!stopped) {
            EXPECT_TRUE(said.ends_with("; it refused to register touchframes for device 1, so frames were missed\n"))
                << said;
        }
    }
}

// The line that says the driver has gone says what touchframes lost, and
// the status says whether it lost anything: the driver's closing notice
// (after the frames, on their connection, also once the driver's port has
// closed) says how many frames it did not send, none for status 0; a
// driver gone without one (killed) leaves touchframes unable to tell, and
// one gone before touchframes observed any device of it leaves it with no
// frame to show: status 2 for these.
TEST(TouchFramesProcess, WhatItLostIsSaidAsTheDriverGoesAndOnlyNothingLostEndsItWithZero)
{
    enum class ENotice { None, BeforeThePortCloses, AfterThePortCloses };
    struct SCase {
        const char* what;
        bool device;
        ENotice notice;
        int64_t notSent;
        std::string said;   // its last line
        int status;
    };
    const SCase cases[] = {
        {"every frame sent", true, ENotice::BeforeThePortCloses, 0, kGone, 0},
        {"told once the port has closed", true, ENotice::AfterThePortCloses, 0, kGone, 0},
        {"four not sent", true, ENotice::BeforeThePortCloses, 4,
         "touchframes: the touch driver has gone; it did not send 4 frames it had for touchframes\n", kLostFrames},
        {"one not sent", true, ENotice::BeforeThePortCloses, 1,
         "touchframes: the touch driver has gone; it did not send 1 frame it had for touchframes\n", kLostFrames},
        {"no notice", true, ENotice::None, 0, kGoneUntold, kLostFrames},
        {"no device observed", false, ENotice::None, 0,
         "touchframes: the touch driver has gone; touchframes observed none of its devices, so it showed no frame\n",
         kLostFrames},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        StandInDriverRun run;
        run.driver.device = c.device;
        const auto touchframes = StartTouchFrames(run.Runtime());
        const std::string port = TouchFramesPortIn(run.Runtime(), touchframes->Pid());
        // It holds its connection to the driver's port, and has registered
        // where there is a device.
        ASSERT_TRUE(FramesEventually(
            [&] {
                return (run.server->GetLocalPort()->ConnectionCount() > 0 && (!c.device || run.driver.holds)) ||
                       !touchframes->Running();
            },
            true))
            << touchframes->Stderr();
        std::shared_ptr<plat::RemoteMessagePort> frames;
        if (c.device) {
            frames = plat::RemoteMessagePort::Lookup(port);
            ASSERT_NE(frames, nullptr);
            for (int64_t number = 1; number <= 3; ++number) {
                ASSERT_EQ(frames->SendOneWay(kMessageIDEventPacket, StandInFramePacket(number), 20),
                          plat::MessagePortResult::Success);
            }
            ASSERT_TRUE(FramesEventually([&] { return touchframes->Lines() == 3 || !touchframes->Running(); }, true))
                << touchframes->Stderr();
        }
        CEventPacket notice;
        MultiTouchAPIClient::FillClosingNotice(notice, c.notSent);
        plat::MessagePortBytes noticeBytes(notice.GetSerializedSize());
        ASSERT_TRUE(notice.SerializeToBuffer(noticeBytes.data(), static_cast<uint32_t>(noticeBytes.size())));
        if (c.notice == ENotice::BeforeThePortCloses) {
            ASSERT_EQ(frames->SendOneWay(kMessageIDEventPacket, noticeBytes, 20), plat::MessagePortResult::Success);
            frames.reset();
        }
        if (c.notice == ENotice::None) {
            frames.reset();
        }
        run.server.reset();
        if (c.notice == ENotice::AfterThePortCloses) {
            ASSERT_EQ(frames->SendOneWay(kMessageIDEventPacket, noticeBytes, 20), plat::MessagePortResult::Success);
            frames.reset();
        }
        EXPECT_TRUE(FramesEventually([&] { return !touchframes->Running(); })) << touchframes->Stderr();
        EXPECT_EQ(touchframes->Wait(), c.status) << touchframes->Stderr();
        EXPECT_EQ(touchframes->Lines(), c.device ? 3u : 0u);
        const std::string said = touchframes->Stderr();
        EXPECT_TRUE(said.ends_with(c.said)) << said;
        EXPECT_EQ(Count(said, "the touch driver has gone"), 1u) << said;
    }
}

// touchframes started beside the stand-in and registered, with two
// connections to its port as the driver keeps: the first hanging up makes
// it ask. False when it did not register.
bool RegisteredWithTwoConnections(StandInDriverRun& run_I, std::unique_ptr<ProgramRun>& touchframes_O,
                                  int (&connections_O)[2])
{
    touchframes_O = StartTouchFrames(run_I.Runtime());
    const std::string path = plat::MessagePortPath(TouchFramesPortIn(run_I.Runtime(), touchframes_O->Pid()));
    FramesEventually([&] { return run_I.driver.holds || !touchframes_O->Running(); }, true);
    if (run_I.driver.registrations != 1) {
        ADD_FAILURE() << "not registered once: " << touchframes_O->Stderr();
        return false;
    }
    connections_O[0] = orveltest::ConnectUnixStream(path);
    connections_O[1] = orveltest::ConnectUnixStream(path);
    return connections_O[0] >= 0 && connections_O[1] >= 0;
}

// A stop ends touchframes, which has said one drop, with status 2.
void StoppedHavingSaidOneDrop(ProgramRun& touchframes_I)
{
    touchframes_I.Signal(SIGTERM);
    EXPECT_TRUE(FramesEventually([&] { return !touchframes_I.Running(); }, true));
    EXPECT_EQ(touchframes_I.Wait(), kLostFrames);
    EXPECT_EQ(Count(touchframes_I.Stderr(), kFramesWereMissed), 1u) << touchframes_I.Stderr();
}

// The connection hangs up, and touchframes has closed its end (then at once
// seen the hang-up).
void HangUpSeen(int connection_I)
{
    ::shutdown(connection_I, SHUT_WR);
    EXPECT_TRUE(FramesEventually([&] {
        pollfd closed{connection_I, POLLIN, 0};
        return ::poll(&closed, 1, 0) > 0;
    }));
}

// A drop that comes while touchframes asks the driver whether it holds it
// (here the driver lets it go just after answering that it does) is asked
// about again: touchframes registers again and says so once, and a stop
// then ends it with status 2.
TEST(TouchFramesProcess, ADropWhileItAsksIsAskedAboutAgain)
{
    StandInDriverRun run;
    std::unique_ptr<ProgramRun> touchframes;
    int connections[2] = {-1, -1};
    ASSERT_TRUE(RegisteredWithTwoConnections(run, touchframes, connections));
    const auto [first, second] = connections;
    run.driver.whenAsked = [&, second = second] {
        // The second hangs up before the answer goes.
        HangUpSeen(second);
        run.driver.holds = false;
    };
    ::close(first);
    EXPECT_TRUE(FramesEventually([&] { return run.driver.registrations == 2 || !touchframes->Running(); }, true))
        << touchframes->Stderr();
    ::close(second);
    EXPECT_EQ(run.driver.whenAsked, nullptr) << "never asked";
    StoppedHavingSaidOneDrop(*touchframes);
}

// A hang-up heard while touchframes asks whether it was dropped is asked
// about once it has registered again, never before: an answer the driver
// decided before that registration (here it serves the registration only
// after deciding it) would tell of a drop already mended. The drop is said
// once, touchframes registers once more, and a later question finds it
// held.
TEST(TouchFramesProcess, AnAnswerDecidedBeforeItRegisteredAgainIsNoSecondDrop)
{
    StandInDriverRun run;
    std::unique_ptr<ProgramRun> touchframes;
    int connections[2] = {-1, -1};
    ASSERT_TRUE(RegisteredWithTwoConnections(run, touchframes, connections));
    const auto [first, second] = connections;
    const std::string path = plat::MessagePortPath(TouchFramesPortIn(run.Runtime(), touchframes->Pid()));
    // Dropped; the first question is answered so, and the second hang-up
    // is heard before the answer goes.
    run.driver.holds = false;
    bool secondAsked = false;
    run.driver.whenAsked = [&, second = second] {
        HangUpSeen(second);
        // The next question's answer is decided as it comes; the driver
        // then serves what else has come before it answers.
        run.driver.whenAsked = [&] {
            secondAsked = true;
            EXPECT_TRUE(FramesEventually([&] { return run.driver.registrations >= 2; }, true));
        };
    };
    ::close(first);
    ASSERT_TRUE(FramesEventually([&] { return secondAsked || !touchframes->Running(); }, true))
        << touchframes->Stderr();
    ::close(second);
    // A third hang-up is asked about only once the second answer is taken.
    bool thirdAsked = false;
    run.driver.whenAsked = [&] { thirdAsked = true; };
    ::close(orveltest::ConnectUnixStream(path));
    ASSERT_TRUE(FramesEventually([&] { return thirdAsked || !touchframes->Running(); }, true))
        << touchframes->Stderr();
    StoppedHavingSaidOneDrop(*touchframes);
    EXPECT_EQ(run.driver.registrations, 2);
}

// With its standard output a pipe nobody reads, touchframes waits to write
// for good, however many frames it is sent; a stop signal still ends it,
// with 0, and it takes its registration back on the way out.
TEST(TouchFramesProcess, AStopSignalEndsItWhileItsOutputIsNotRead)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        StandInDriverRun run;
        const auto touchframes = StartTouchFrames(run.Runtime(), {}, SOutput{false, {}});
        const std::string port = TouchFramesPortIn(run.Runtime(), touchframes->Pid());
        ASSERT_TRUE(FramesEventually([&] { return run.driver.holds || !touchframes->Running(); }, true));
        // Its socket fills once the pipe is full and it waits on it.
        EXPECT_GT(SendStandInFramesUntilFull(port), 0);
        touchframes->Signal(signal);
        EXPECT_TRUE(FramesEventually([&] { return !touchframes->Running(); }, true)) << touchframes->Stderr();
        EXPECT_EQ(touchframes->Wait(), 0);
        EXPECT_EQ(Count(touchframes->Stderr(), kGone), 0u) << touchframes->Stderr();
    }
}

// From a child pid namespace (a sandbox sharing the runtime folder) the
// driver's process id reads 0: touchframes still registers, and knows the
// driver has gone when its port closes (this one sends no closing notice).
// Two of them, each process 1 in a namespace of its own, make two ports and
// both register.
TEST(TouchFramesProcess, InAChildPidNamespaceItRegistersAndKnowsWhenTheDriverHasGone)
{
    const char* const unshare = "/usr/bin/unshare";
    // Killed with unshare, should the test give up on it.
    const std::vector<std::string> namespaced{"--pid", "--fork", "--kill-child", "--map-root-user"};
    {
        std::vector<std::string> probe = namespaced;
        probe.push_back("/bin/true");
        ProgramRun tried(unshare, probe, orveltest::ChildEnvironment());
        if (!tried.Started() || tried.Wait() != 0) {
            GTEST_SKIP() << "this machine makes no child pid namespace here (" << unshare << " " << tried.Stderr()
                         << ")";
        }
    }
    StandInDriverRun run;
    std::vector<std::string> arguments = namespaced;
    arguments.push_back(ORVEL_TOUCHFRAMES_PROGRAM);
    std::vector<std::unique_ptr<ProgramRun>> touchframes;
    for (int started = 0; started < 2; ++started) {
        orveltest::ChildEnvironment env;
        env.Add("ORVEL_RUNTIME_DIR=" + run.Runtime().string());
        touchframes.push_back(std::make_unique<ProgramRun>(unshare, arguments, std::move(env)));
    }
    const auto said = [&] { return touchframes[0]->Stderr() + touchframes[1]->Stderr(); };
    ASSERT_TRUE(FramesEventually(
        [&] { return run.driver.registrations == 2 || !touchframes[0]->Running() || !touchframes[1]->Running(); },
        true))
        << said();
    EXPECT_EQ(run.driver.registrations, 2) << said();
    EXPECT_NE(TouchFramesPortIn(run.Runtime(), 1), "") << "both are process 1";
    run.server.reset();
    for (const auto& each : touchframes) {
        EXPECT_TRUE(FramesEventually([&] { return !each->Running(); })) << each->Stderr();
        EXPECT_EQ(each->Wait(), kLostFrames);
        EXPECT_TRUE(each->Stderr().ends_with(kGoneUntold)) << each->Stderr();
    }
}

// The driver reaches a client it has to connect to again by the client's
// port name, and drops one it cannot reach: with the runtime folder taken
// away touchframes makes its port there again as soon as it can (what is in
// the way said once), asks the driver (whose process runs on) over the
// connection it holds, and, dropped meanwhile, says frames were missed once
// (what it asks while it cannot register again is no news) and once the
// driver's port is back registers again, its port answering frames sent to
// it by name; a stop then ends it with status 2.
TEST(TouchFramesProcess, ItsPortIsMadeAgainAndItRegistersAgainOnceTheDriverIsBack)
{
    orveltest::TempDir root;
    const fs::path runtime = root.Path() / "runtime";
    orveltest::ScopedEnv runtimeEnv("ORVEL_RUNTIME_DIR", runtime.string());
    StandInDriver driver;
    CMacMessagingServer* made = nullptr;
    ASSERT_EQ(CMacMessagingServer::AllocateAndInitInstance(kGlidewellMessageServerName, driver, made),
              ORVSTATUS_SUCCESS);
    const std::unique_ptr<CMacMessagingServer> server(made);
    const auto touchframes = StartTouchFrames(runtime);
    const std::string port = TouchFramesPortIn(runtime, touchframes->Pid());
    ASSERT_TRUE(FramesEventually([&] { return driver.registrations > 0 || !touchframes->Running(); }, true));
    ASSERT_GT(driver.registrations, 0) << touchframes->Stderr();

    // Taken away under it (held stopped meanwhile) with a file put where its
    // port was: that is said once, and the port is made again once it can.
    // The driver drops the client meanwhile.
    touchframes->Signal(SIGSTOP);
    driver.holds = false;
    fs::remove_all(runtime);
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(runtime / port) << "in the way\n";
    touchframes->Signal(SIGCONT);
    const std::string inTheWay = "touchframes: cannot open its port " + port + " again: ";
    ASSERT_TRUE(FramesEventually([&] { return touchframes->Stderr().find(inTheWay) != std::string::npos; }, true))
        << touchframes->Stderr();
    fs::remove(runtime / port);
    ASSERT_TRUE(FramesEventually(
        [&] { return plat::MessagePortServerProcess(port) == touchframes->Pid() || !touchframes->Running(); },
        true));
    ASSERT_TRUE(touchframes->Running()) << touchframes->Stderr();
    EXPECT_EQ(Count(touchframes->Stderr(), inTheWay), 1u) << touchframes->Stderr();
    // Asked, the driver says it holds it no more. A hang-up before it
    // registers again is asked about too: the answer is no second drop.
    ASSERT_TRUE(FramesEventually(
        [&] { return touchframes->Stderr().find(kFramesWereMissed) != std::string::npos || !touchframes->Running(); },
        true))
        << touchframes->Stderr();
    bool askedAgain = false;
    driver.whenAsked = [&] { askedAgain = true; };
    ::close(orveltest::ConnectUnixStream(plat::MessagePortPath(port)));
    ASSERT_TRUE(FramesEventually([&] { return askedAgain || !touchframes->Running(); }, true))
        << touchframes->Stderr();
    // The driver takes its folder back.
    driver.registrations = 0;
    ASSERT_TRUE(server->GetLocalPort()->Rebind());
    ASSERT_TRUE(FramesEventually([&] { return driver.registrations > 0 || !touchframes->Running(); }, true));
    EXPECT_EQ(driver.registrations, 1) << touchframes->Stderr();

    auto frame = CSettingsMap::New();
    frame->SetKeyAndInteger("MultiTouchDeviceID", 1);
    frame->SetKeyAndInteger("MultiTouchFrameNumber", 7);
    CEventPacket packet;
    packet.SetCommand(ECommandSet).AddKey(EObjectIDMultiTouchAPI).AddKey(EParameterIDMultiTouchEvent);
    packet.PackData_(frame);
    plat::MessagePortBytes bytes(packet.GetSerializedSize());
    ASSERT_TRUE(packet.SerializeToBuffer(bytes.data(), static_cast<uint32_t>(bytes.size())));
    const auto client = plat::RemoteMessagePort::Lookup(port);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(client->SendOneWay(kMessageIDEventPacket, bytes, 5), plat::MessagePortResult::Success);
    EXPECT_TRUE(FramesEventually([&] { return touchframes->Lines() > 0; }, true));
    EXPECT_EQ(touchframes->Stdout().rfind("{\"device\":1,\"frame\":7,", 0), 0u) << touchframes->Stdout();

    touchframes->Signal(SIGTERM);
    // Served while it ends: it takes its registration back on the way out.
    EXPECT_TRUE(FramesEventually([&] { return !touchframes->Running(); }, true));
    EXPECT_EQ(touchframes->Wait(), kLostFrames);
    EXPECT_EQ(Count(touchframes->Stderr(), kGone), 0u) << touchframes->Stderr();
    EXPECT_EQ(Count(touchframes->Stderr(), kFramesWereMissed), 1u) << touchframes->Stderr();
}

} // namespace
